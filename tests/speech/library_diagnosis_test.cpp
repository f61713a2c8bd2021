#include "speech/library_diagnosis.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <vector>

#include "fake_library_fixture.h"
#include "speech/nvda_output.h"
#include "speech/tolk_output.h"

namespace ta {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<unsigned char> elf(unsigned char elf_class) {
  std::vector<unsigned char> bytes(64, 0);
  bytes[0] = 0x7F, bytes[1] = 'E', bytes[2] = 'L', bytes[3] = 'F', bytes[4] = elf_class;
  return bytes;
}

// A Windows image: "MZ", the offset of its own header at 0x3C, "PE\0\0" and the machine.
std::vector<unsigned char> image(std::uint16_t machine, std::uint32_t header_at = 0x80) {
  std::vector<unsigned char> bytes(header_at + 24, 0);
  bytes[0] = 'M', bytes[1] = 'Z';
  for (int i = 0; i < 4; ++i) bytes[0x3C + i] = static_cast<unsigned char>(header_at >> (8 * i));
  bytes[header_at] = 'P', bytes[header_at + 1] = 'E';
  bytes[header_at + 4] = static_cast<unsigned char>(machine);
  bytes[header_at + 5] = static_cast<unsigned char>(machine >> 8);
  return bytes;
}

TEST(BinaryWidth, FromTheHeaderOfEitherKind) {
  struct Case {
    const char* label;
    std::vector<unsigned char> bytes;
    std::optional<int> width;
  };
  auto cut = image(0x8664);
  cut.resize(0x80 + 5);  // the machine field is cut in half
  auto bad_signature = image(0x8664);
  bad_signature[0x81] = 'X';
  auto offset_past_end = image(0x8664);
  offset_past_end[0x3C] = 0xF0;  // the header would lie at 0xF0, beyond these bytes
  const Case cases[] = {
      {"ELF 32-bit", elf(1), 32},
      {"ELF 64-bit", elf(2), 64},
      {"ELF of no class", elf(0), std::nullopt},
      {"x86 image", image(0x014C), 32},
      {"x64 image", image(0x8664), 64},
      {"ARM64 image", image(0xAA64), 64},
      {"unknown machine", image(0x1234), std::nullopt},
      {"header cut short", cut, std::nullopt},
      {"no PE signature", bad_signature, std::nullopt},
      {"header offset past the end", offset_past_end, std::nullopt},
      {"text", {'h', 'o', 'l', 'a'}, std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(binary_width(c.bytes), c.width) << c.label;
}

TEST(BinaryWidth, AnImageWhoseHeaderLiesBeyondTheFirstRead) {
  std::random_device random;
  const auto path = std::filesystem::temp_directory_path() /
                    ("ta-width-" + std::to_string(random()) + "-" + std::to_string(random()) + ".dll");
  const auto bytes = image(0x014C, 10000);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  EXPECT_EQ(library_file_width(path), 32);
  // Far beyond any real image: not read.
  const auto far = image(0x014C, 2 << 20);
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(far.data()), static_cast<std::streamsize>(far.size()));
  EXPECT_EQ(library_file_width(path), std::nullopt);
  std::filesystem::remove(path);
  EXPECT_EQ(library_file_width(path), std::nullopt);
}

TEST(ReasonLines, NameTheFileWhatIsWrongAndWhatToDo) {
  const int other = BRIDGE_WIDTH == 64 ? 32 : 64;
  const LibraryError with_code{LibraryError::Step::load, 193, {}, {}};
  const LibraryError with_message{LibraryError::Step::load, std::nullopt, "invalid ELF header", {}};
  struct Case {
    const char* label;
    LibraryError error;
    std::optional<int> file_width;
    std::string line;
  };
  const Case cases[] = {
      {"other width", with_code, other,
       BRIDGE_WIDTH == 64 ? "a.dll es de 32 bits; ponga la de 64 bits." : "a.dll es de 64 bits; ponga la de 32 bits."},
      {"own width, refused", with_code, BRIDGE_WIDTH, "a.dll no carga (error 193); ponga otra."},
      {"width unknown", with_code, std::nullopt, "a.dll no carga (error 193); ponga otra."},
      // The loader's message names a whole path: the line keeps to the file's name.
      {"a message only", with_message, std::nullopt, "a.dll no carga; ponga otra."},
      {"nothing known", LibraryError{}, std::nullopt, "a.dll no carga; ponga otra."},
  };
  for (const Case& c : cases) EXPECT_EQ(load_failure_line("a.dll", c.error, c.file_width), c.line) << c.label;
  EXPECT_EQ(missing_function_line("Tolk.dll"), "Tolk.dll est\xC3\xA1 incompleta; ponga otra m\xC3\xA1s nueva.");
}

TEST(ReaderNoticesTest, EachLineOnceAndOnlySoManyRemembered) {
  ReaderNotices notices;
  notices.add("a");
  notices.add("b");
  notices.add("a");
  EXPECT_THAT(notices.take(), ElementsAre("a", "b"));
  notices.add("b");
  EXPECT_THAT(notices.take(), IsEmpty());
  for (std::size_t i = 0; i < ReaderNotices::MOST_REMEMBERED; ++i) notices.add(std::to_string(i) + "n");
  EXPECT_EQ(notices.take().size(), ReaderNotices::MOST_REMEMBERED);
  // "a" and "b" were the oldest and are forgotten; the newest are still known.
  notices.add("31n");
  notices.add("a");
  EXPECT_THAT(notices.take(), ElementsAre("a"));
}

// Beside the test program sit the doubles "Tolk.dll" and "nvdaControllerClient.dll";
// no "nvdaControllerClient64.dll" does.
TEST(ReaderFindingsTest, OnlyPresentNamesOfAReaderNoNameOfWhichCouldBeUsed) {
  const LibraryError refused{LibraryError::Step::load, 193, "refused", {}};
  struct Case {
    const char* label;
    void (*record)(ReaderFindings&, const LibraryError&);
    std::vector<std::string> said;
    bool none_present;
  };
  const Case cases[] = {
      {"absent name",
       [](ReaderFindings& f, const LibraryError& e) { f.load_failed("nvdaControllerClient64.dll", e); },
       {},
       true},
      {"present name refused",
       [](ReaderFindings& f, const LibraryError& e) { f.load_failed("nvdaControllerClient.dll", e); },
       {"nvdaControllerClient.dll no carga (error 193); ponga otra."},
       false},
      {"refused, but a sibling loaded without a function",
       [](ReaderFindings& f, const LibraryError& e) {
         f.load_failed("nvdaControllerClient.dll", e);
         f.function_missing("nvdaControllerClient64.dll");
       },
       {"nvdaControllerClient64.dll est\xC3\xA1 incompleta; ponga otra m\xC3\xA1s nueva."},
       false},
      {"refused, but a sibling is usable",
       [](ReaderFindings& f, const LibraryError& e) {
         f.load_failed("nvdaControllerClient.dll", e);
         f.function_missing("nvdaControllerClient64.dll");
         f.usable();
       },
       {},
       false},
  };
  for (const Case& c : cases) {
    ReaderFindings findings;
    c.record(findings, refused);
    ReaderNotices notices;
    findings.report(notices);
    EXPECT_EQ(notices.take(), c.said) << c.label;
    EXPECT_EQ(findings.none_present(), c.none_present) << c.label;
  }
}

class ProbeNoticesTest : public test_support::FakeLibraryTest {};

TEST_F(ProbeNoticesTest, AReaderThatMerelyDoesNotRunIsNoReason) {
  ReaderNotices notices;
  EXPECT_EQ(probe_nvda(false, &notices), nullptr);
  EXPECT_EQ(probe_tolk(&notices), nullptr);  // its initialisation fails
  EXPECT_THAT(notices.take(), IsEmpty());
}

}  // namespace
}  // namespace ta
