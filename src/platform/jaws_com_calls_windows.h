// The COM functions behind JawsApi, so that a test can stand in for COM and for the
// object it creates.
#pragma once

#include <objbase.h>
#include <oleauto.h>

#include <memory>

#include "platform/com_calls_windows.h"
#include "platform/jaws_api.h"

namespace ta {

// The ProgID JAWS registers its automation object under.
inline constexpr wchar_t JAWS_API_PROG_ID[] = L"FreedomSci.JawsApi";

// As create_jaws_api(), through `com`, which must outlive the object.
[[nodiscard]] std::unique_ptr<JawsApi> create_jaws_api(const ComCalls& com);

}  // namespace ta
