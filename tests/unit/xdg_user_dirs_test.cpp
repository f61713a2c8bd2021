#include "platform/xdg_user_dirs.h"

#include <gtest/gtest.h>

namespace ta {
namespace {

TEST(XdgDocumentsDir, Values) {
  const struct {
    const char* text;
    std::optional<std::string> expected;
  } cases[] = {
      {"XDG_DOCUMENTS_DIR=\"$HOME/Documentos\"\n", "/home/ana/Documentos"},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Escritorio\"\nXDG_DOCUMENTS_DIR=\"/data/docs/\"\n", "/data/docs"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/Mis \\\"docs\\\"\"", "/home/ana/Mis \"docs\""},
      {"XDG_DOCUMENTS_DIR=\"relative/docs\"\n", std::nullopt},
      {"XDG_DOCUMENTS_DIR=$HOME/unquoted\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"/a\"\nXDG_DOCUMENTS_DIR=\"/b\"\n", "/b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(xdg_documents_dir(c.text, "/home/ana"), c.expected);
  }
}

}  // namespace
}  // namespace ta
