#include "speech/library_diagnosis.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <utility>

#include "speech/own_lines.h"

namespace ta {

namespace {

// Enough of a header for both kinds; a Windows image whose own header lies further on
// is read there with one more small read.
constexpr std::size_t HEADER_BYTES = 4096;
// A Windows image's header beyond this offset is no image worth reading.
constexpr std::uint32_t MOST_IMAGE_HEADER_OFFSET = 1 << 20;

std::uint32_t little_endian(std::span<const unsigned char> bytes, std::size_t at, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t i = count; i-- > 0;) value = (value << 8) | bytes[at + i];
  return value;
}

std::optional<int> machine_width(std::uint32_t machine) {
  switch (machine) {
    case 0x014C:  // x86
    case 0x01C4:  // ARM Thumb-2
      return 32;
    case 0x8664:  // x64
    case 0xAA64:  // ARM64
      return 64;
    default:
      return std::nullopt;
  }
}

// The machine field of a Windows image's own header at `offset` of `bytes`.
std::optional<int> image_width_at(std::span<const unsigned char> bytes, std::size_t offset) {
  if (offset + 6 > bytes.size()) return std::nullopt;
  if (bytes[offset] != 'P' || bytes[offset + 1] != 'E' || bytes[offset + 2] != 0 || bytes[offset + 3] != 0) {
    return std::nullopt;
  }
  return machine_width(little_endian(bytes, offset + 4, 2));
}

}  // namespace

std::optional<int> binary_width(std::span<const unsigned char> header) {
  if (header.size() >= 5 && header[0] == 0x7F && header[1] == 'E' && header[2] == 'L' && header[3] == 'F') {
    if (header[4] == 1) return 32;
    if (header[4] == 2) return 64;
    return std::nullopt;
  }
  if (header.size() >= 0x40 && header[0] == 'M' && header[1] == 'Z') {
    return image_width_at(header, little_endian(header, 0x3C, 4));
  }
  return std::nullopt;
}

std::optional<int> library_file_width(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::array<unsigned char, HEADER_BYTES> header{};
  file.read(reinterpret_cast<char*>(header.data()), header.size());
  const auto length = static_cast<std::size_t>(file.gcount());
  const std::span<const unsigned char> read(header.data(), length);
  if (auto width = binary_width(read)) return width;
  if (length < 0x40 || header[0] != 'M' || header[1] != 'Z') return std::nullopt;
  const std::uint32_t offset = little_endian(read, 0x3C, 4);
  if (offset + 6 <= length || offset > MOST_IMAGE_HEADER_OFFSET) return std::nullopt;
  file.clear();
  file.seekg(offset);
  std::array<unsigned char, 6> image{};
  file.read(reinterpret_cast<char*>(image.data()), image.size());
  if (file.gcount() != static_cast<std::streamsize>(image.size())) return std::nullopt;
  return image_width_at(image, 0);
}

std::string load_failure_line(std::string_view file_name, const LibraryError& error, std::optional<int> file_width) {
  if (file_width && *file_width != BRIDGE_WIDTH) {
    return fill_line(OTHER_WIDTH_LINE, {{"{file}", file_name},
                                        {"{bits}", std::to_string(*file_width)},
                                        {"{bridge_bits}", std::to_string(BRIDGE_WIDTH)}});
  }
  // The POSIX loader's message names the whole path and runs long: the player can act on
  // the file name alone, so the line keeps to that and stays on one console row.
  if (error.code) return fill_line(LOAD_ERROR_LINE, {{"{file}", file_name}, {"{code}", std::to_string(*error.code)}});
  return fill_line(LOAD_FAILURE_LINE, {{"{file}", file_name}});
}

std::string missing_function_line(std::string_view file_name) {
  return fill_line(MISSING_FUNCTION_LINE, {{"{file}", file_name}});
}

std::string nvda_without_library_line() { return std::string(NVDA_WITHOUT_LIBRARY_LINE); }

std::string jaws_without_object_line() { return std::string(JAWS_WITHOUT_OBJECT_LINE); }

void ReaderNotices::add(std::string line) {
  const std::lock_guard lock(mutex_);
  if (std::find(said_.begin(), said_.end(), line) != said_.end()) return;
  if (said_.size() == MOST_REMEMBERED) said_.pop_front();
  said_.push_back(line);
  fresh_.push_back(std::move(line));
}

std::vector<std::string> ReaderNotices::take() {
  const std::lock_guard lock(mutex_);
  return std::exchange(fresh_, {});
}

void ReaderFindings::load_failed(std::string_view file_name, const LibraryError& error) {
  // A name that is not beside the bridge is simply absent: nothing to say of it.
  const auto path = library_beside_executable(file_name);
  if (!path) return;
  load_lines_.push_back(load_failure_line(file_name, error, library_file_width(*path)));
}

// Which function is missing tells the player nothing they can act on: the line names
// the file alone.
void ReaderFindings::function_missing(std::string_view file_name) {
  loaded_ = true;
  function_lines_.push_back(missing_function_line(file_name));
}

void ReaderFindings::report(ReaderNotices& notices) const {
  if (usable_) return;
  // One name loaded: a sibling of the other width beside it is expected, not a fault.
  for (const std::string& line : loaded_ ? function_lines_ : load_lines_) notices.add(line);
}

}  // namespace ta
