// The fakes read their variables through the C runtime's getenv, so the C runtime's
// copy of the environment is the one to change.
#include <cstdlib>

#include "fake_library_fixture.h"

namespace ta::test_support {

void set_environment(const char* name, const std::string& value) { ::_putenv_s(name, value.c_str()); }

}  // namespace ta::test_support
