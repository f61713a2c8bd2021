#include "platform/xdg_user_dirs.h"

#include <gtest/gtest.h>

namespace ta {
namespace {

TEST(XdgDocumentsDir, Values) {
  const struct {
    std::string_view text;
    std::optional<std::string> expected;
  } cases[] = {
      {"XDG_DOCUMENTS_DIR=\"$HOME/Documentos\"\n", "/home/ana/Documentos"},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Escritorio\"\nXDG_DOCUMENTS_DIR=\"/data/docs/\"\n", "/data/docs"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/Mis \\\"docs\\\"\"", "/home/ana/Mis \"docs\""},
      {"XDG_DOCUMENTS_DIR=\"relative/docs\"\n", std::nullopt},
      {"XDG_DOCUMENTS_DIR=$HOME/unquoted\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"/a\"\nXDG_DOCUMENTS_DIR=\"/b\"\n", "/b"},
      // A NUL cuts no path short: such a value is not used at all.
      {std::string_view("XDG_DOCUMENTS_DIR=\"/data/do\0cs\"\n", 32), std::nullopt},
      {std::string_view("XDG_DOCUMENTS_DIR=\"$HOME/\\\0x\"\n", 30), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(xdg_documents_dir(c.text, "/home/ana"), c.expected);
  }
}

}  // namespace
}  // namespace ta
