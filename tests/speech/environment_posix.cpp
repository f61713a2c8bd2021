#include <cstdlib>

#include "fake_library_fixture.h"

namespace ta::test_support {

void set_environment(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

}  // namespace ta::test_support
