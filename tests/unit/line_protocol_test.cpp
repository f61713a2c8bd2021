#include "bridge/line_protocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/recording_output.h"

namespace ta {
namespace {

using test_support::OutputJournal;
using test_support::RecordingOutput;
using ::testing::ElementsAreArray;

struct DispatchCase {
  const char* line;
  std::vector<std::string> calls;   // on the output
  std::vector<std::string> opened;  // arguments given to the opener
};

TEST(DispatchLine, EachKindOfLine) {
  const DispatchCase cases[] = {
      {"@cancel", {"cancel"}, {}},
      {"@cancel ", {}, {}},
      {"@CANCEL", {}, {}},
      {"@ping", {}, {}},
      {"@ping ", {}, {}},
      {"@pingx", {}, {}},
      {"@open", {}, {}},
      {"@open\t", {}, {""}},
      {"@open\t manual_es ", {}, {" manual_es "}},
      {"@open https://x", {}, {}},
      {"x\t1\thola", {"speak(1):hola"}, {}},
      {"x\t0\thola", {"speak(0):hola"}, {}},
      {"x\t\thola", {"speak(0):hola"}, {}},
      {"x\t1 \thola", {"speak(0):hola"}, {}},
      {"x\t01\thola", {"speak(0):hola"}, {}},
      {"x\tsi\thola", {"speak(0):hola"}, {}},
      {"\t1\thola", {"speak(1):hola"}, {}},
      {"x\t1\t a\tb\tc ", {"speak(1): a\tb\tc "}, {}},
      {"1\thola", {}, {}},
      {"sin tabuladores", {}, {}},
      {"x\t1\t", {}, {}},
      {"@cancel\t1\thola", {"speak(1):hola"}, {}},
      {"@open\t1\thola", {}, {"1\thola"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto journal = std::make_shared<OutputJournal>();
    RecordingOutput output("rec", journal);
    std::vector<std::string> opened;
    dispatch_line(c.line, output, [&](std::string_view argument) { opened.emplace_back(argument); });
    EXPECT_THAT(journal->calls, ElementsAreArray(c.calls));
    EXPECT_THAT(opened, ElementsAreArray(c.opened));
  }
}

}  // namespace
}  // namespace ta
