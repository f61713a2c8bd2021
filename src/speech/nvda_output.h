// Speech and braille through the NVDA screen reader: its controller client library
// when one is beside the bridge, else the bridge's own client of NVDA's interface.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>

#include "platform/nvda_rpc.h"
#include "platform/reader_window.h"
#include "speech/speech_output.h"

namespace ta {

class ReaderNotices;

// The bridge's own way to NVDA besides its controller library: whether NVDA shows its
// window, and a binding to the controller interface it serves. A test puts doubles in
// their place; by default they are the platform's.
struct NvdaOwnClient {
  std::function<bool()> window_present = nvda_window_present;
  std::function<std::expected<std::unique_ptr<NvdaRpcClient>, std::uint32_t>()> connect = connect_nvda_rpc;
};

// Loads the first controller client library, of "nvdaControllerClient.dll",
// "nvdaControllerClient64.dll" and "nvdaControllerClient32.dll", that has the three
// required exports and under which NVDA answers as running. When none does and NVDA's
// window is there, reaches NVDA through `own`, the bridge's own client, and keeps it
// while NVDA answers as running; without the window no call is made to NVDA at all.
// nullptr, with every library and binding released again, when neither way yields.
// With `notices`, and only when neither way yields, a library that is beside the
// bridge but cannot be used, or NVDA's window with none of them there, is told there.
[[nodiscard]] std::unique_ptr<SpeechOutput> probe_nvda(bool braille, ReaderNotices* notices = nullptr,
                                                       const NvdaOwnClient& own = {});

}  // namespace ta
