#include <windows.h>

#include "test_writer.h"

namespace ta::test_support {

TestWriter::TestWriter(const std::filesystem::path& path)
    : handle_(reinterpret_cast<std::intptr_t>(::CreateFileW(path.c_str(), FILE_APPEND_DATA | GENERIC_WRITE | DELETE,
                                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr))) {}

TestWriter::~TestWriter() { ::CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

bool TestWriter::append(std::string_view bytes) {
  const HANDLE handle = reinterpret_cast<HANDLE>(handle_);
  LARGE_INTEGER zero{};
  DWORD written = 0;
  return ::SetFilePointerEx(handle, zero, nullptr, FILE_END) &&
         ::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

bool TestWriter::truncate(std::uint64_t size) {
  const HANDLE handle = reinterpret_cast<HANDLE>(handle_);
  LARGE_INTEGER position{};
  position.QuadPart = static_cast<LONGLONG>(size);
  return ::SetFilePointerEx(handle, position, nullptr, FILE_BEGIN) && ::SetEndOfFile(handle);
}

// A session's named objects need no setting.
PrivateLockPlace::PrivateLockPlace(const std::filesystem::path&) {}
PrivateLockPlace::~PrivateLockPlace() = default;

const bool NAMES_IGNORE_CASE = true;

}  // namespace ta::test_support
