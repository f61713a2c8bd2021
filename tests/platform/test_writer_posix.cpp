#include <fcntl.h>
#include <unistd.h>


#include "test_writer.h"

namespace ta::testing {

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

}  // namespace ta::testing
