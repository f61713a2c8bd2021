#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "test_writer.h"

namespace ta::test_support {

TestWriter::TestWriter(const std::filesystem::path& path)
    : handle_(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)) {}

TestWriter::~TestWriter() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool TestWriter::append(std::string_view bytes) {
  return ::write(static_cast<int>(handle_), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

bool TestWriter::truncate(std::uint64_t size) {
  return ::ftruncate(static_cast<int>(handle_), static_cast<off_t>(size)) == 0;
}

PrivateLockPlace::PrivateLockPlace(const std::filesystem::path& folder) {
  if (const char* value = std::getenv("XDG_RUNTIME_DIR")) previous_ = value;
  ::chmod(folder.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
}

PrivateLockPlace::~PrivateLockPlace() {
  if (previous_) {
    ::setenv("XDG_RUNTIME_DIR", previous_->c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

const bool NAMES_IGNORE_CASE = false;

}  // namespace ta::test_support
