#include "platform/paths.h"

#include <type_traits>

#include "text/utf8.h"

namespace ta {

namespace {

using PathChar = std::filesystem::path::value_type;

bool is_separator(PathChar c) { return c == std::filesystem::path::preferred_separator || c == PathChar('/'); }

// Templated so that only the branch of this platform's path form is instantiated.
template <typename Native>
constexpr bool NARROW = std::is_same_v<typename Native::value_type, char>;

template <typename Native>
std::u16string_view as_utf16(const Native& native) {
  return {reinterpret_cast<const char16_t*>(native.data()), native.size()};
}

template <typename Native>
std::string lossy_text(const Native& native) {
  if constexpr (NARROW<Native>) {
    return decode_utf8_lossy(native);
  } else {
    return utf16_to_utf8_lossy(as_utf16(native));
  }
}

template <typename Native>
std::optional<std::string> exact_text(const Native& native) {
  if constexpr (NARROW<Native>) {
    std::string text = decode_utf8_lossy(native);
    // Valid text decodes to itself; anything ill-formed gains a U+FFFD in its place.
    if (text != native) return std::nullopt;
    return text;
  } else {
    if (!is_valid_utf16(as_utf16(native))) return std::nullopt;
    return utf16_to_utf8_lossy(as_utf16(native));
  }
}

}  // namespace

std::filesystem::path join_path(const std::filesystem::path& folder, std::string_view name) {
  auto joined = folder.native();
  if (!joined.empty() && !is_separator(joined.back())) joined.push_back(std::filesystem::path::preferred_separator);
  for (const char c : name) joined.push_back(static_cast<PathChar>(c));
  return std::filesystem::path(std::move(joined));
}

std::string display_text(const std::filesystem::path& path) { return lossy_text(path.native()); }

std::optional<std::string> path_as_text(const std::filesystem::path& path) { return exact_text(path.native()); }

std::optional<std::filesystem::path> find_program_in(std::span<const std::filesystem::path> folders,
                                                     std::string_view name,
                                                     bool (*usable)(const std::filesystem::path&)) {
  for (const auto& folder : folders) {
    if (folder.empty()) continue;
    auto candidate = join_path(folder, name);
    if (usable(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace ta
