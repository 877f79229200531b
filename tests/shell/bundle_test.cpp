// The page bundle as built into the program: every file of the page's build
// output comes back byte for byte with its type, and requests find their
// files the way the web view asks for them.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>

#include "shell/bundle.hpp"
#include "shell/origin.hpp"
#include "shell/page_bundle.hpp"
#include "support/fs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace valdrenhof;
using testing_support::read_file;

// Works the type out from the extension alone, without asking the bundle, so the two are compared
// independently. The extension keeps its dot and its case, and only the last one counts:
// "a.min.js" is looked up as ".js". A name without an extension looks up "" and falls to
// application/octet-stream.
std::string expected_type(const fs::path& p) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html"},        {".js", "text/javascript"},
      {".css", "text/css"},          {".json", "application/json"},
      {".png", "image/png"},         {".ttf", "application/font-sfnt"},
      {".txt", "text/plain"},        {".svg", "image/svg+xml"},
  };
  const auto it = types.find(p.extension().string());
  return it == types.end() ? "application/octet-stream" : it->second;
}

TEST(PageBundle, EveryBuiltFileRoundTripsWithItsType) {
  const fs::path root = VALDRENHOF_PAGE_DIR;
  std::size_t files = 0;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (!item.is_regular_file()) continue;
    ++files;
    // Keys are absolute, with forward slashes, whatever folder the build used:
    // licenses/Comfortaa-OFL.txt under the root becomes "/licenses/Comfortaa-OFL.txt".
    const std::string key = "/" + fs::relative(item.path(), root).generic_string();
    SCOPED_TRACE(key);
    const bundle::Entry* entry = bundle::find(bundle::kPageBundle, key);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->content_type, expected_type(item.path()));
    auto bytes = bundle::decompress(*entry);
    ASSERT_TRUE(bytes) << bytes.error();
    // Compared inside EXPECT_TRUE, so a mismatch does not print two whole files into the log.
    EXPECT_TRUE(*bytes == read_file(item.path())) << "content differs";
    // Served through its URL as well, not only looked up.
    auto served = bundle::serve(bundle::kPageBundle, shell::private_url(key.substr(1)));
    ASSERT_TRUE(served) << served.error();
    EXPECT_EQ(served->status, 200);
    EXPECT_EQ(served->content_type, expected_type(item.path()));
    // An unknown path is also answered with status 200, carrying the entry document, so only the
    // type and body show that the URL reached this very file.
    EXPECT_TRUE(served->body == *bytes);
  }
  // An empty folder would skip the loop and pass without checking anything.
  EXPECT_GT(files, 0u);
  // The loop proves that no file is missing from the table; equal counts prove the reverse, that
  // no entry is left without a file behind it.
  EXPECT_EQ(bundle::kPageBundle.entry_count, files);
}

TEST(PageBundle, StoresCompressedBytesOnly) {
  // Nothing in the table is the plain file: the entry document must differ
  // from its stored form, or compression was skipped.
  const bundle::Entry* index = bundle::find(bundle::kPageBundle, "/index.html");
  ASSERT_NE(index, nullptr);
  const std::string plain = read_file(fs::path(VALDRENHOF_PAGE_DIR) / "index.html");
  // The size is passed explicitly because compressed bytes may contain zeros, which would end a C
  // string early.
  EXPECT_NE(std::string(reinterpret_cast<const char*>(index->data), index->size), plain);
}

struct ServeCase {
  // Becomes the last part of the test's name, so it must be unique in the list and made of letters
  // and digits.
  const char* name;
  const char* uri;
  const char* file;  // relative to the page folder
  const char* type;
};

class Serving : public testing::TestWithParam<ServeCase> {};

TEST_P(Serving, AnswersWithTheRightFile) {
  const auto& c = GetParam();
  auto served = bundle::serve(bundle::kPageBundle, c.uri);
  ASSERT_TRUE(served) << served.error();
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(served->content_type, c.type);
  EXPECT_TRUE(served->body == read_file(fs::path(VALDRENHOF_PAGE_DIR) / c.file))
      << "wrong body for " << c.uri;
}

// Each row ends in a key lookup. "%6Cicenses" decodes to "licenses" and "%2F" to a slash, so both
// escaped forms reach the licence file. With "//" at the end, dropping one slash leaves
// "Comfortaa-OFL.txt/", which is no key, and the entry document answers.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, Serving,
    testing::Values(
        ServeCase{"BareOrigin", "valdrenhof://localhost", "index.html", "text/html"},
        ServeCase{"RootSlash", "valdrenhof://localhost/", "index.html", "text/html"},
        ServeCase{"QueryAndFragment", "valdrenhof://localhost/index.html?x=1&y=2#top", "index.html", "text/html"},
        ServeCase{"EmptyPathWithQuery", "valdrenhof://localhost/?q#f", "index.html", "text/html"},
        ServeCase{"TrailingSlash", "valdrenhof://localhost/licenses/Comfortaa-OFL.txt/",
                  "licenses/Comfortaa-OFL.txt", "text/plain"},
        ServeCase{"PercentEncoded", "valdrenhof://localhost/%6Cicenses/Comfortaa-OFL.txt",
                  "licenses/Comfortaa-OFL.txt", "text/plain"},
        ServeCase{"LowerCaseEscapes", "valdrenhof://localhost/%6cicenses%2FComfortaa-OFL.txt?v=1",
                  "licenses/Comfortaa-OFL.txt", "text/plain"},
        // Keys are case-sensitive; unknown paths get the entry document.
        ServeCase{"CaseDiffers", "valdrenhof://localhost/Index.html", "index.html", "text/html"},
        ServeCase{"UnknownPath", "valdrenhof://localhost/no/such/file.js", "index.html", "text/html"},
        // Only one trailing slash is dropped.
        ServeCase{"OnlyOneSlashDropped", "valdrenhof://localhost/licenses/Comfortaa-OFL.txt//", "index.html",
                  "text/html"}),
    [](const testing::TestParamInfo<ServeCase>& info) { return std::string(info.param.name); });

// An escape needs two hex digits after the percent sign; otherwise its characters stay as they
// are, as in "100%", "%zz" and the cut-off "%4". Decoding works on bytes: %E2%82%AC gives the
// three UTF-8 bytes of the euro sign. The path ends at the first "?" or "#", whichever comes
// first.
TEST(KeyForUri, DecodesOnlyWellFormedEscapes) {
  const std::pair<const char*, const char*> cases[] = {
      {"valdrenhof://localhost/a%20b.js", "/a b.js"},
      {"valdrenhof://localhost/100%", "/100%"},
      {"valdrenhof://localhost/%zz/%4", "/%zz/%4"},
      {"valdrenhof://localhost/%E2%82%AC", "/\xE2\x82\xAC"},
      {"valdrenhof://localhost/a#b?c", "/a"},
      {"valdrenhof://localhost/a?b#c", "/a"},
  };
  for (const auto& [uri, key] : cases) EXPECT_EQ(bundle::key_for_uri(uri), key) << uri;
}

// Matching the beginning of the text is not enough: "localhost.evil.example" starts the same way,
// and before an "@" "localhost" is only user information. After the host these cases accept the
// end, "/" or "?", and refuse a port.
TEST(Origin, OnlyOurSchemeAndHostArePrivate) {
  const std::pair<const char*, bool> cases[] = {
      {"valdrenhof://localhost/index.html", true},
      {"valdrenhof://localhost", true},
      {"valdrenhof://localhost?x", true},
      {"valdrenhof://localhost.evil.example/", false},
      {"valdrenhof://localhost@evil.example/", false},
      {"valdrenhof://localhost:8080/", false},
      {"valdrenhof://other/", false},
      {"http://localhost/", false},
      {"data:text/html,valdrenhof://localhost/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& [uri, ok] : cases) EXPECT_EQ(shell::is_private_origin(uri), ok) << uri;
}

TEST(BrokenEntry, IsAFailureNotAShortFile) {
  // A stream cut short, and bytes that are no Brotli stream at all: both
  // must fail rather than serve whatever came out before the damage.
  const bundle::Entry* index = bundle::find(bundle::kPageBundle, "/index.html");
  ASSERT_NE(index, nullptr);
  static const unsigned char junk[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x13, 0x37};
  // The first entry keeps the real bytes but claims half their length, so its start decodes
  // normally and only the missing end gives it away.
  const bundle::Entry broken[] = {
      {"/index.html", "text/html", index->data, index->size / 2},
      {"/index.html", "text/html", junk, sizeof junk},
  };
  for (const auto& entry : broken) {
    auto bytes = bundle::decompress(entry);
    // The message is evaluated only when the expectation fails, which is when there is a value to
    // take the size of.
    EXPECT_FALSE(bytes) << "decoded " << bytes->size() << " bytes";
    // A table of just this entry, pointing at the loop's element. The request for "/" resolves to
    // /index.html, so serve has to decompress the broken bytes and pass the failure on.
    const bundle::Table table{0, 0, &entry, 1};
    EXPECT_FALSE(bundle::serve(table, "valdrenhof://localhost/"));
  }
}

// Three ways to lack index.html: a folder with another file in it, an empty folder, and a path
// that was never created.
TEST(BundleGenerator, RefusesAFolderWithoutEntryDocument) {
  testing_support::TempDir dir;
  testing_support::write_file(dir / "page/app.js", "export {}");
  std::filesystem::create_directories(dir / "empty");
  for (const char* input : {"page", "empty", "missing"}) {
    const std::string cmd = std::string(VALDRENHOF_BUNDLEGEN) + " " + (dir / input).string() + " " +
                            (dir / "out.cpp").string() + " kTable 2>/dev/null";
    const int status = std::system(cmd.c_str());
    // std::system returns a wait status, not the exit code; WEXITSTATUS means something only once
    // WIFEXITED holds.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << input;
  }
  // All the runs share this output path, so one check at the end covers them: a refusal must not
  // leave a file that a build could pick up.
  EXPECT_FALSE(fs::exists(dir / "out.cpp"));
}

}  // namespace
