// dispatch_line on any line, against the line protocol spelled out by fields: at most
// one call, and exactly the one the line asks for.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/line_protocol.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

class Journal final : public ta::SpeechOutput {
 public:
  std::string_view name() const override { return "journal"; }
  void speak(std::string_view text, bool interrupt) override {
    calls.push_back((interrupt ? "1:" : "0:") + std::string(text));
  }
  void cancel() override { calls.emplace_back("cancel"); }
  bool is_active() override { return true; }
  std::vector<std::string> calls;
};

std::vector<std::string> expected_calls(std::string_view line) {
  if (line == "@cancel") return {"cancel"};
  if (line == "@ping") return {};
  if (line.size() >= 6 && line.substr(0, 5) == "@open" && line[5] == '\t')
    return {"open:" + std::string(line.substr(6))};
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (fields.size() < 2) {
    const std::size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) return {};
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
  const std::string_view text = line.substr(start);
  if (text.empty()) return {};
  return {(fields[1] == "1" ? "1:" : "0:") + std::string(text)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  Journal output;
  ta::dispatch_line(line, output,
                    [&](std::string_view argument) { output.calls.push_back("open:" + std::string(argument)); });
  check(output.calls == expected_calls(line));
  // Without an opener an "@open" line is dropped, and nothing else changes.
  Journal quiet;
  ta::dispatch_line(line, quiet, nullptr);
  check(quiet.calls.size() == output.calls.size() - (output.calls.size() == 1 && output.calls[0].starts_with("open:")));
  return 0;
}
