// Unpacking zip archives, and which method a package type selects.

#include <gtest/gtest.h>

#include "provision/extract/extract.hpp"
#include "provision/extract/zip.hpp"
#include "support/archives.hpp"
#include "support/runtime_workspace.hpp"

namespace valdrenhof {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;
using Progress = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Packs small zip archives, unpacks them into a fresh workspace and checks the status, the
// resulting tree and the progress events. Each ZipCase row runs through one test body: make_zip
// packs the entries, unpack_zip runs, and the outcome is compared with the row. Single tests cover
// what a row cannot express, such as a second extraction or links planted beforehand. The last
// part goes one level up to extract_archive, where the package type string chooses between the zip
// and tar.gz readers.
struct ZipCase {
  const char* name;
  // The NulInName row gives its name a length of 21, because a plain C string would end at the NUL
  // after `top/x.txt` and lose the 11 characters behind it.
  std::vector<ZipEntry> entries;
  bool zip64_end;
  std::string error;  // empty: success
  // Paths relative to the runtime folder, mapped to `dir`, `file:` plus the contents, or `link:`
  // plus the target. Rows with an error list what stays behind: a wrong checksum is noticed after
  // the data is written, so `bad` remains with `data`, while a broken deflate stream leaves it
  // empty.
  std::map<std::string, std::string> tree;
  // Entries finished, then entries in the archive. The failing entry sends no event, so
  // WrongChecksum ends at {1, 2}.
  Progress events;
};
void PrintTo(const ZipCase& c, std::ostream* os) { *os << c.name; }


class ZipLayout : public ::testing::TestWithParam<ZipCase> {};

TEST_P(ZipLayout, WritesEntriesAndCountsThem) {
  const auto& c = GetParam();
  Workspace w;
  const fs::path archive = w.store / "runtime.zip";
  write_file(archive, make_zip(c.entries, c.zip64_end));
  const auto before = snapshot(w.outside);
  RecordingSink sink;

  const Status got = unpack_zip(archive.string(), w.runtime.string(), sink);

  if (c.error.empty()) {
    EXPECT_TRUE(got) << got.error();
  } else {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
  }
  EXPECT_EQ(tree_of(w.runtime), c.tree);
  EXPECT_EQ(progress_of(sink), c.events);
  EXPECT_EQ(snapshot(w.outside), before);
}

const std::string kJava = "#!/bin/java\n" + noise(20000);

// The first name component is dropped when another follows it: `jdk/bin/java` becomes `bin/java`,
// but `jdk/` alone stays a folder `jdk`. The root, `.` and `..` do not count as components, and
// `..` does not step back: `./x/./y/../z` is x, y, z and gives `y/z`, where resolving it would
// give `z`. Missing parents are created, as `bin` is. Encrypted and OtherMethod fail before their
// file is made.
INSTANTIATE_TEST_SUITE_P(
    Rows, ZipLayout,
    ::testing::Values(
        ZipCase{"TopFolderAndFile",
                {{"jdk/", ""}, {"jdk/bin/java", kJava}},
                false,
                "",
                {{"jdk", "dir"}, {"bin", "dir"}, {"bin/java", "file:" + kJava}},
                {{1, 2}, {2, 2}}},
        ZipCase{"StoredAndDeflated",
                {{"jdk/a.txt", "stored", 0}, {"jdk/lib/b.txt", "deflated", 8}},
                false,
                "",
                {{"a.txt", "file:stored"}, {"lib", "dir"}, {"lib/b.txt", "file:deflated"}},
                {{1, 2}, {2, 2}}},
        ZipCase{"BackslashesSeparate",
                {{"a\\b\\c.txt", "c"}},
                false,
                "",
                {{"b", "dir"}, {"b/c.txt", "file:c"}},
                {{1, 1}}},
        ZipCase{"RootDotAndParentLeftOut",
                {{"/abs/dir/f", "f"}, {"./x/./y/../z", "z"}, {"../../../../escape", "e"}},
                false,
                "",
                {{"dir", "dir"}, {"dir/f", "file:f"}, {"y", "dir"}, {"y/z", "file:z"}, {"escape", "file:e"}},
                {{1, 3}, {2, 3}, {3, 3}}},
        // libzip hands out names with inner NULs turned into spaces; what
        // follows the NUL stays part of the name, still contained.
        ZipCase{"NulInName",
                {{std::string("top/x.txt\0/../../evil", 21), "x"}},
                false,
                "",
                {{"x.txt ", "dir"}, {"x.txt /evil", "file:x"}},
                {{1, 1}}},
        ZipCase{"Zip64EndRecords",
                {{"jdk/", ""}, {"jdk/one", "1"}, {"jdk/two", "2"}},
                true,
                "",
                {{"jdk", "dir"}, {"one", "file:1"}, {"two", "file:2"}},
                {{1, 3}, {2, 3}, {3, 3}}},
        ZipCase{"Empty", {}, false, "", {}, {}},
        ZipCase{"WrongChecksum",
                {{"jdk/ok", "fine"}, {"jdk/bad", "data", 8, false, true}},
                false,
                "Invalid checksum",
                {{"ok", "file:fine"}, {"bad", "file:data"}},
                {{1, 2}}},
        ZipCase{"BrokenDeflate",
                {{"jdk/bad", "data", 8, false, false, true}},
                false,
                "corrupt deflate stream",
                {{"bad", "file:"}},
                {}},
        ZipCase{"Encrypted",
                {{"jdk/ok", "fine"}, {"jdk/secret", "data", 0, true}},
                false,
                "unsupported Zip archive: Password required to decrypt file",
                {{"ok", "file:fine"}},
                {{1, 2}}},
        ZipCase{"OtherMethod",
                {{"jdk/x", "data", 12}},
                false,
                "compression method not supported: 12",
                {},
                {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ZipArchive, NotAZipFailsWithTheReadersText) {
  Workspace w;
  write_file(w.archive, gzip(make_tar({dir("jre/")})));
  RecordingSink sink;
  const Status got = unpack_zip(w.archive.string(), w.runtime.string(), sink);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "invalid Zip archive: Not a zip archive");
  // The reader rejects the file before the runtime folder is created.
  EXPECT_FALSE(fs::exists(w.runtime));
}

TEST(ZipArchive, MissingArchiveFailsNamingItWithTheSystemsText) {
  Workspace w;
  RecordingSink sink;
  const Status got = unpack_zip((w.store / "absent.zip").string(), w.runtime.string(), sink);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(),
            "Cannot open the archive " + (w.store / "absent.zip").string() + ": No such file or directory (os error 2)");
}

TEST(ZipArchive, SecondExtractionReplacesContent) {
  Workspace w;
  const fs::path archive = w.store / "runtime.zip";
  RecordingSink sink;
  // The first contents have to be the longer ones: overwriting them without truncating would leave
  // `second longer first version`, which the last check catches.
  write_file(archive, make_zip({{"jdk/bin/java", "a much longer first version"}, {"jdk/keep", "k"}}));
  ASSERT_TRUE(unpack_zip(archive.string(), w.runtime.string(), sink));
  // `jdk/keep` is absent here, yet the file survives: extraction replaces files by name and does
  // not empty the folder first.
  write_file(archive, make_zip({{"jdk/bin/java", "second"}}));
  ASSERT_TRUE(unpack_zip(archive.string(), w.runtime.string(), sink));
  EXPECT_EQ(tree_of(w.runtime), (std::map<std::string, std::string>{
                                    {"bin", "dir"}, {"bin/java", "file:second"}, {"keep", "file:k"}}));
}

// Zip entries cannot make links, but the runtime folder may hold some from
// an earlier tar.gz: they never lead a zip entry outside either.
TEST(ZipArchive, LinksAlreadyInTheFolderLeadNowhereOutside) {
  Workspace w;
  // Also creates the runtime folder, which has to exist before links can be put in it.
  fs::create_directories(w.runtime / "d");
  fs::create_symlink(w.outside / "room", w.runtime / "room");
  fs::create_symlink(w.outside / "secret", w.runtime / "secret");
  // A relative target inside the runtime folder: this link is followed, so `jdk/inside/f` ends up
  // as `d/f`.
  fs::create_symlink("d", w.runtime / "inside");
  const fs::path archive = w.archive;
  write_file(archive, make_zip({{"jdk/room/pwned", "x"},
                                 {"jdk/room/sub/", ""},
                                 {"jdk/secret", "overwritten"},
                                 {"jdk/inside/f", "F"}}));
  const auto before = w.around();
  RecordingSink sink;

  ASSERT_TRUE(unpack_zip(archive.string(), w.runtime.string(), sink));

  EXPECT_EQ(w.around(), before);
  // `secret` is the last component of its entry, so the link itself is replaced by a regular file
  // and its old target keeps its contents.
  EXPECT_EQ(tree_of(w.runtime), (std::map<std::string, std::string>{{"d", "dir"},
                                                                     {"d/f", "file:F"},
                                                                     {"inside", "link:d"},
                                                                     {"room", "link:" + (w.outside / "room").string()},
                                                                     {"secret", "file:overwritten"}}));
  // The two entries below `room` are skipped without failing the extraction, and they still count
  // towards the 4.
  EXPECT_EQ(progress_of(sink), (Progress{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
}

// ---------------------------------------------------------------------------
// The package type picks the method, byte for byte.

struct DispatchCase {
  // Handed to extract_archive unchanged; case, a trailing space or an empty string is enough to
  // end up at the zip reader.
  const char* package_type;
  bool zip_archive;
  const char* error;  // empty: success
};
void PrintTo(const DispatchCase& c, std::ostream* os) { *os << c.package_type; }


class PackageType : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(PackageType, OnlyExactlyTarGzMeansTarball) {
  const auto& c = GetParam();
  Workspace w;
  if (c.zip_archive) {
    const std::vector<ZipEntry> entries{{"jdk/bin/java", "J"}};
    write_file(w.archive, make_zip(entries));
  } else {
    write_file(w.archive, gzip(make_tar({dir("jdk/"), dir("jdk/bin/"), file("jdk/bin/java", "J")})));
  }
  RecordingSink sink;
  const Status got = extract_archive(w.archive.string(), w.runtime.string(), c.package_type, sink);
  if (*c.error == '\0') {
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(read_file(w.runtime / "bin/java"), "J");
  } else {
    ASSERT_FALSE(got);
    // Compares the end alone, because the gzip reader puts the step and the archive path before
    // the cause.
    EXPECT_TRUE(got.error().ends_with(c.error)) << got.error();
  }
}

// Rows with a tar.gz file and a near miss such as `tgz` fail with the zip reader's text, which
// shows where they were sent. The last row is the reverse: a zip declared as `tar.gz` fails in the
// gzip header check, so the contents do not decide.
INSTANTIATE_TEST_SUITE_P(Rows, PackageType,
                         ::testing::Values(DispatchCase{"tar.gz", false, ""}, DispatchCase{"zip", true, ""},
                                           DispatchCase{"", true, ""},
                                           DispatchCase{"TAR.GZ", false, "invalid Zip archive: Not a zip archive"},
                                           DispatchCase{"tgz", false, "invalid Zip archive: Not a zip archive"},
                                           DispatchCase{"tar.gz ", false, "invalid Zip archive: Not a zip archive"},
                                           DispatchCase{"tar.gz", true, "invalid gzip header"}));

}  // namespace
}  // namespace valdrenhof
