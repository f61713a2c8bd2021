/*
 * Runs open_target against a fake platform and checks the two things it leaves there: the lines on
 * the console and the targets handed to a launcher. Each case fills in a new platform with the
 * folders it reports and the files that exist, makes one call and compares the lists exactly, so
 * an extra line or launch fails too. No real file is touched and nothing is started. The cases
 * follow the argument through trimming, the choice between web address and document key, and the
 * search through the candidate folders in order.
 */
#include "bridge/opener.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/fake_platform.h"

namespace ta {
namespace {

using test_support::FakePlatform;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The separator that the bridge puts between the parts of a path it builds.
const std::string SEP(1, static_cast<char>(std::filesystem::path::preferred_separator));

const std::string EXE_FOLDER = "/opt/ta";
const std::string USER_DATA = "/home/ana/.local/share";

// These build the expected paths the way the bridge does: directly in the executable's folder, but
// inside a TarvikRavora folder under the user's data. The joins use SEP because the text is
// compared as it is printed, and on Windows the bridge adds a backslash even after a folder
// written with slashes.
std::string beside(const std::string& file) { return EXE_FOLDER + SEP + file; }
std::string per_user(const std::string& file) { return USER_DATA + SEP + "TarvikRavora" + SEP + file; }

// Gives the two usual places to look, beside the executable and per user, with no document in
// either until a test adds one.
struct Fixture {
  FakePlatform platform;
  Fixture() {
    platform.executable = std::filesystem::path(EXE_FOLDER + "/ta-bridge");
    platform.user_data = std::filesystem::path(USER_DATA);
  }
};

// Every character with the White_Space property, and two that only look like space.
constexpr std::string_view WHITE_SPACE[] = {
    "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00A0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};
// None of these has the White_Space property, so they stay part of the argument and the key no
// longer matches.
constexpr std::string_view NOT_WHITE_SPACE[] = {"\u200B", "\uFEFF", "\u180E"};

TEST(OpenTarget, WhiteSpaceOfEveryKindIsTrimmedFromEitherEnd) {
  for (const auto space : WHITE_SPACE) {
    // Three characters in front, with a plain space in the middle, show that trimming repeats and
    // copes with a mix. Most of these spaces take two or three bytes in UTF-8 (U+3000 is E3 80
    // 80), so they must be recognised whole, at the end of the text as well as at its start.
    const std::string padded = std::string(space) + " " + std::string(space) + "manual_es" + std::string(space);
    SCOPED_TRACE(padded);
    Fixture f;
    f.platform.files[beside("MANUAL-USUARIO-ES.html")] = {};
    open_target(padded, f.platform);
    EXPECT_THAT(f.platform.console,
                ElementsAre("[ta-bridge] Abriendo en el navegador: " + beside("MANUAL-USUARIO-ES.html")));

    // A second platform keeps the launch of the address apart from the document opened above.
    Fixture url;
    open_target(std::string(space) + "https://example.org/" + std::string(space), url.platform);
    EXPECT_THAT(url.platform.launched, ElementsAre("https://example.org/"));
  }
  for (const auto other : NOT_WHITE_SPACE) {
    SCOPED_TRACE(other);
    Fixture f;
    const std::string argument = std::string(other) + "manual_es";
    open_target(argument, f.platform);
    // The message quotes the argument with the odd character still in front, which shows that
    // nothing was cut off.
    EXPECT_THAT(f.platform.console, ElementsAre("[ta-bridge] @open: documento desconocido '" + argument + "'"));
  }
}

struct TargetCase {
  std::string_view argument;
  std::string_view line;      // after "[ta-bridge] "
  std::string_view launched;  // empty: nothing started
};

TEST(OpenTarget, WebAddressesAndUnknownTargets) {
  const TargetCase cases[] = {
      {"https://example.org/a b", "Abriendo URL en el navegador: https://example.org/a b", "https://example.org/a b"},
      {" \t http://x.org/?q=1&r=2|3^4<5>6 \u00A0", "Abriendo URL en el navegador: http://x.org/?q=1&r=2|3^4<5>6",
       "http://x.org/?q=1&r=2|3^4<5>6"},
      {"https://ejemplo.es/año", "Abriendo URL en el navegador: https://ejemplo.es/año", "https://ejemplo.es/año"},
      {"http://", "Abriendo URL en el navegador: http://", "http://"},
      {"https://", "Abriendo URL en el navegador: https://", "https://"},
      {"HTTP://x.org", "@open: documento desconocido 'HTTP://x.org'", ""},
      {"Https://x.org", "@open: documento desconocido 'Https://x.org'", ""},
      {"ftp://x.org", "@open: documento desconocido 'ftp://x.org'", ""},
      {"file:///etc/passwd", "@open: documento desconocido 'file:///etc/passwd'", ""},
      {"http:/x.org", "@open: documento desconocido 'http:/x.org'", ""},
      {"", "@open: documento desconocido ''", ""},
      {" \t\u3000 ", "@open: documento desconocido ''", ""},
      {"Manual_es", "@open: documento desconocido 'Manual_es'", ""},
      {" MANUAL_ES ", "@open: documento desconocido 'MANUAL_ES'", ""},
      {"manual_es.html", "@open: documento desconocido 'manual_es.html'", ""},
      {"MANUAL-USUARIO-ES.html", "@open: documento desconocido 'MANUAL-USUARIO-ES.html'", ""},
      {"manual\tes", "@open: documento desconocido 'manual\tes'", ""},
      {"manual_es manual_en", "@open: documento desconocido 'manual_es manual_en'", ""},
      {"manual_es\t1\thola", "@open: documento desconocido 'manual_es\t1\thola'", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    Fixture f;
    // Every document is there: only the argument decides.
    for (const auto& document : KNOWN_DOCUMENTS) f.platform.files[beside(std::string(document.file_name))] = {};
    open_target(c.argument, f.platform);
    EXPECT_THAT(f.platform.console, ElementsAre("[ta-bridge] " + std::string(c.line)));
    if (c.launched.empty()) {
      EXPECT_THAT(f.platform.launched, IsEmpty());
    } else {
      EXPECT_THAT(f.platform.launched, ElementsAre(std::string(c.launched)));
    }
  }
}

TEST(OpenTarget, EachKeyOpensItsOwnDocument) {
  // The pairs are written out here instead of being read from KNOWN_DOCUMENTS, so that a mix-up in
  // that table fails the test.
  const std::pair<std::string_view, std::string> keys[] = {
      {"manual_es", "MANUAL-USUARIO-ES.html"},
      {"manual_en", "MANUAL-USUARIO-EN.html"},
      {"teclas_es", "TECLAS-ES.html"},
      {"teclas_en", "TECLAS-EN.html"},
  };
  for (const auto& [key, file] : keys) {
    SCOPED_TRACE(key);
    Fixture f;
    // All the documents exist, so a key tied to the wrong one would open that file and show up in
    // both checks below.
    for (const auto& document : KNOWN_DOCUMENTS) f.platform.files[beside(std::string(document.file_name))] = {};
    open_target(key, f.platform);
    EXPECT_THAT(f.platform.console, ElementsAre("[ta-bridge] Abriendo en el navegador: " + beside(file)));
    // A document is handed over as its plain path, not as a file: address.
    EXPECT_THAT(f.platform.launched, ElementsAre(beside(file)));
  }
}

// Used for files and for folders independently, so one case can put a folder in one place and a
// file in the other.
enum class Place { none, beside, per_user, both };

struct CandidateCase {
  const char* name;
  // nullopt stands for a platform that cannot name this path, which takes away the candidate built
  // from it.
  std::optional<std::string> executable;
  std::optional<std::string> user_data;
  Place document;        // where a file of the document's name exists
  Place folder;          // where a folder of that name exists
  std::string line;      // after "[ta-bridge] "
  std::string launched;  // empty: nothing started
};

TEST(OpenTarget, CandidatesInOrderAndTheirCount) {
  const std::string file = "TECLAS-EN.html";
  const std::string exe = EXE_FOLDER + "/ta-bridge";
  // The first candidate that exists wins, whether it is a file or a folder. The count in the
  // message is of the paths that could be built, not of those that exist: with no executable path
  // only the per-user candidate is left, so a document that lies beside is not found and the count
  // is 1. An executable given as "ta-bridge" has no folder part and gives no candidate, so without
  // user data the count is 0.
  const CandidateCase cases[] = {
      {"beside wins", exe, USER_DATA, Place::both, Place::none, "Abriendo en el navegador: " + beside(file),
       beside(file)},
      {"per-user only", exe, USER_DATA, Place::per_user, Place::none, "Abriendo en el navegador: " + per_user(file),
       per_user(file)},
      {"a folder counts", exe, USER_DATA, Place::none, Place::beside, "Abriendo en el navegador: " + beside(file),
       beside(file)},
      {"a folder beside before a file per user", exe, USER_DATA, Place::per_user, Place::beside,
       "Abriendo en el navegador: " + beside(file), beside(file)},
      {"both missing", exe, USER_DATA, Place::none, Place::none,
       "@open: no se encontro 'TECLAS-EN.html' (buscado en 2 rutas)", ""},
      {"no per-user folder", exe, std::nullopt, Place::both, Place::none, "Abriendo en el navegador: " + beside(file),
       beside(file)},
      {"no per-user folder, missing", exe, std::nullopt, Place::per_user, Place::none,
       "@open: no se encontro 'TECLAS-EN.html' (buscado en 1 rutas)", ""},
      {"no executable path", std::nullopt, USER_DATA, Place::both, Place::none,
       "Abriendo en el navegador: " + per_user(file), per_user(file)},
      {"no executable path, missing", std::nullopt, USER_DATA, Place::beside, Place::none,
       "@open: no se encontro 'TECLAS-EN.html' (buscado en 1 rutas)", ""},
      {"executable without a folder", "ta-bridge", std::nullopt, Place::both, Place::none,
       "@open: no se encontro 'TECLAS-EN.html' (buscado en 0 rutas)", ""},
      {"nothing to build", std::nullopt, std::nullopt, Place::both, Place::both,
       "@open: no se encontro 'TECLAS-EN.html' (buscado en 0 rutas)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform platform;
    if (c.executable) platform.executable = std::filesystem::path(*c.executable);
    else platform.executable.reset();
    // There is no reset for the missing case: a new fake has no user data folder, and the cases
    // that count one path or none depend on that.
    if (c.user_data) platform.user_data = std::filesystem::path(*c.user_data);
    if (c.document == Place::beside || c.document == Place::both) platform.files[beside(file)] = {};
    if (c.document == Place::per_user || c.document == Place::both) platform.files[per_user(file)] = {};
    // The folder takes the document's own name, so it sits at the very path that the search tests.
    if (c.folder == Place::beside || c.folder == Place::both) platform.folders.insert(beside(file));
    if (c.folder == Place::per_user || c.folder == Place::both) platform.folders.insert(per_user(file));
    open_target("teclas_en", platform);
    EXPECT_THAT(platform.console, ElementsAre("[ta-bridge] " + c.line));
    if (c.launched.empty()) {
      EXPECT_THAT(platform.launched, IsEmpty());
    } else {
      EXPECT_THAT(platform.launched, ElementsAre(c.launched));
    }
  }
}

TEST(OpenTarget, SharedDataFoldersComeLastAndAreCounted) {
  const std::string file = "MANUAL-USUARIO-ES.html";
  const std::string local = "/usr/local/share";
  const std::string system = "/usr/share";
  // Shared folders hold the document inside a TarvikRavora folder, as the user's data folder does.
  auto shared = [&](const std::string& folder) { return folder + SEP + "TarvikRavora" + SEP + file; };
  struct Case {
    const char* name;
    std::vector<std::string> present;
    std::string line;
  };
  // The order is beside, per user, then the shared folders as the platform lists them. In the
  // second case both shared copies exist and the local one wins because it is listed first below;
  // the order within `present` plays no part. The count when all are missing is 1 + 1 + 2 = 4.
  const Case cases[] = {
      {"only in the last shared folder", {shared(system)}, "Abriendo en el navegador: " + shared(system)},
      {"shared folders in their order", {shared(system), shared(local)}, "Abriendo en el navegador: " + shared(local)},
      {"per-user before shared", {shared(local), per_user(file)}, "Abriendo en el navegador: " + per_user(file)},
      {"beside before shared", {shared(local), beside(file)}, "Abriendo en el navegador: " + beside(file)},
      {"missing everywhere", {}, "@open: no se encontro 'MANUAL-USUARIO-ES.html' (buscado en 4 rutas)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.platform.shared_data = {local, system};
    for (const auto& path : c.present) f.platform.files[path] = {};
    open_target("manual_es", f.platform);
    EXPECT_THAT(f.platform.console, ElementsAre("[ta-bridge] " + c.line));
  }

  // With neither an executable path nor user data, the shared folder is the only candidate, so it
  // is searched without the others and the count is 1.
  FakePlatform platform;
  platform.executable.reset();
  platform.shared_data = {system};
  open_target("manual_es", platform);
  EXPECT_THAT(platform.console,
              ElementsAre("[ta-bridge] @open: no se encontro 'MANUAL-USUARIO-ES.html' (buscado en 1 rutas)"));
}

TEST(OpenTarget, FoldersThatEndInASeparatorGetNoSecondOne) {
  FakePlatform platform;
  // The folder of "/ta-bridge" is the root, "/", which is itself a separator, so the document
  // beside it is "/X.html".
  platform.executable = std::filesystem::path("/ta-bridge");
  platform.user_data = std::filesystem::path("/datos/");
  open_target("manual_en", platform);
  EXPECT_THAT(platform.console,
              ElementsAre("[ta-bridge] @open: no se encontro 'MANUAL-USUARIO-EN.html' (buscado en 2 rutas)"));
  // The message gives only the number of paths, so the paths themselves are checked by calling
  // document_candidates directly. SEP appears only where the bridge adds a separator, after
  // TarvikRavora; the one after "/datos" was already there.
  EXPECT_EQ(document_candidates("X.html", platform.executable, platform.user_data),
            (std::vector<std::filesystem::path>{"/X.html", "/datos/TarvikRavora" + SEP + "X.html"}));
}

TEST(OpenTarget, AFoundPathThatIsNotTextIsShownButNotStarted) {
  // A folder name that no text can spell: a stray byte on Linux, a lone surrogate on Windows.
  std::filesystem::path::string_type folder;
  // The path is built one unit at a time because its native character type differs: char on Linux,
  // wchar_t on Windows.
  for (const char c : std::string_view("/juegos/")) folder.push_back(static_cast<std::filesystem::path::value_type>(c));
  using Unit = std::filesystem::path::value_type;
  // The size of a unit picks the bad value: the byte 0xFF occurs nowhere in UTF-8, and 0xD800 is
  // half of a surrogate pair that has no other half here.
  folder.push_back(static_cast<Unit>(sizeof(Unit) == 1 ? 0xFF : 0xD800));
  FakePlatform platform;
  platform.executable = std::filesystem::path(folder) / "ta-bridge";
  // The key is made with join_path from the same folder, so that the fake finds the file under the
  // exact path the search builds.
  platform.files[join_path(std::filesystem::path(folder), "TECLAS-ES.html")] = {};
  open_target("teclas_es", platform);
  // The bad unit is printed as one replacement character, U+FFFD, and the rest of the path stays
  // readable.
  EXPECT_THAT(platform.console,
              ElementsAre("[ta-bridge] Abriendo en el navegador: /juegos/\uFFFD" + SEP + "TECLAS-ES.html"));
  // The document was found, yet nothing is launched: a target is text, and text with U+FFFD in it
  // would name a different path.
  EXPECT_THAT(platform.launched, IsEmpty());
}

}  // namespace
}  // namespace ta
