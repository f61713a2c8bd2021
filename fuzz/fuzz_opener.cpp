// open_target on any well-formed argument, over an in-memory platform whose executable
// path, per-user folder and existing candidates come from the input: exactly one
// console line, the one the argument asks for, and at most the one launch it names.
// The trimming is checked against the White_Space list by code point, and the
// interpreter's command line against its quoting rule.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/opener.h"
#include "fakes/fake_platform.h"
#include "platform/start_command_line.h"
#include "text/utf8.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point at `at` of well-formed text, and its length.
std::pair<char32_t, std::size_t> code_point(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  return {c, length};
}

// A console line's text as the user sees it: ill-formed bytes as U+FFFD, and every
// control character but TAB (C0, DEL, C1) as U+FFFD too.
std::string shown(std::string_view raw) {
  const std::string text = ta::decode_utf8_lossy(raw);
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const auto [c, length] = code_point(text, at);
    const bool control = (c < 0x20 && c != '\t') || (c >= 0x7F && c <= 0x9F);
    out += control ? std::string("\xEF\xBF\xBD") : text.substr(at, length);
    at += length;
  }
  return out;
}

std::string_view trimmed(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto [c, length] = code_point(text, begin);
    if (!is_white_space(c)) break;
    begin += length;
  }
  std::size_t end = begin;
  for (std::size_t at = begin; at < text.size();) {
    const auto [c, length] = code_point(text, at);
    at += length;
    if (!is_white_space(c)) end = at;
  }
  return text.substr(begin, end - begin);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  ta::test_support::FakePlatform platform;
  const auto places = input.ConsumeIntegral<std::uint8_t>();
  const std::string executable = input.ConsumeRandomLengthString(24);
  const std::string user_data = input.ConsumeRandomLengthString(24);
  platform.executable = (places & 1) ? std::optional<std::filesystem::path>("/" + executable) : std::nullopt;
  platform.user_data = (places & 2) ? std::optional<std::filesystem::path>(user_data) : std::nullopt;
  // Lines reach the opener well-formed: the follower decoded them.
  const std::string argument = ta::decode_utf8_lossy(input.ConsumeRemainingBytesAsString());
  const std::string_view target = trimmed(argument);
  check(ta::trim_white_space(argument) == target);

  const ta::KnownDocument* document = nullptr;
  for (const auto& known : ta::KNOWN_DOCUMENTS) {
    if (known.key == target) document = &known;
  }
  std::vector<std::filesystem::path> candidates;
  if (document != nullptr) {
    candidates = ta::document_candidates(document->file_name, platform.executable_path(), platform.user_data_folder());
    check(candidates.size() <= 2);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      check(candidates[i].native().ends_with(document->file_name));
      if (places & (4 << i)) platform.folders.insert(candidates[i]);
    }
  }

  ta::open_target(argument, platform);

  check(platform.console.size() == 1);
  const std::string& line = platform.console[0];
  if (target.starts_with("http://") || target.starts_with("https://")) {
    check(line == "[ta-bridge] Abriendo URL en el navegador: " + shown(target));
    check(platform.launched.size() == 1 && platform.launched[0] == target);
  } else if (document == nullptr) {
    check(line == "[ta-bridge] @open: documento desconocido '" + shown(target) + "'");
    check(platform.launched.empty());
  } else {
    const std::filesystem::path* found = nullptr;
    for (const auto& candidate : candidates) {
      if (found == nullptr && platform.folders.contains(candidate)) found = &candidate;
    }
    if (found != nullptr) {
      check(line == "[ta-bridge] Abriendo en el navegador: " + shown(ta::display_text(*found)));
      const auto text = ta::path_as_text(*found);
      check(platform.launched.size() == (text ? 1u : 0u));
      if (text) check(platform.launched[0] == *text);
    } else {
      check(line == "[ta-bridge] @open: no se encontro '" + std::string(document->file_name) + "' (buscado en " +
                        std::to_string(candidates.size()) + " rutas)");
      check(platform.launched.empty());
    }
  }

  // The interpreter's command line: the target always quoted, and refused when it
  // holds what could end the quoting or the command.
  const std::u16string program = u"C:\\Windows\\system32\\cmd.exe";
  const auto command = ta::start_command_line(program, target);
  const bool refused = target.find_first_of(std::string_view("\"\r\n\0", 4)) != std::string_view::npos;
  check(command.has_value() != refused);
  if (command) {
    const std::u16string head = u"\"" + program + u"\" /C start \"\" \"";
    check(command->starts_with(head) && command->ends_with(u"\""));
    const std::u16string quoted = command->substr(head.size(), command->size() - head.size() - 1);
    check(quoted.find(u'"') == std::u16string::npos);
  }
  return 0;
}
