// Unpacking tar.gz archives: where entries land, what they carry, and that
// no archive reaches outside the runtime folder.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "provision/extract/extract.hpp"
#include "provision/extract/tar.hpp"
#include "support/archives.hpp"
#include "support/runtime_workspace.hpp"

namespace valdrenhof {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// Overwrites the workspace's archive but leaves the runtime folder as it is, so a second call on
// the same workspace unpacks over the first result. The TarAgain tests depend on that. Progress
// events go to a sink that is thrown away.
Status unpack(const Workspace& w, const std::string& tar, Inflation how = Inflation::ahead) {
  write_file(w.archive, gzip(tar));
  RecordingSink sink;
  return unpack_tar_gz_with(w.archive.string(), w.runtime.string(), sink, how);
}

// ---------------------------------------------------------------------------
// Layout: the first component dropped, what is skipped, what fails.

struct LayoutCase {
  // Used as the test's name, so it must be unique among the rows and hold only letters, digits and
  // underscores.
  const char* name;
  std::vector<TarEntry> entries;
  TarFormat format;
  std::string error;  // empty: success; {rt} stands for the runtime folder
  // Compared after a failure as well: what was unpacked before the failing entry stays, and
  // nothing after it may appear.
  std::map<std::string, std::string> tree;
};
// GoogleTest finds this by argument type and prints the row's name on a failure, where it would
// otherwise dump the struct's bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }


// 60 + 1 + 70 = 131 bytes. The rows using it add a folder entry for the first 60 bytes before the
// whole path, since tar entries do not get missing parents made for them.
const std::string kLong = std::string(60, 'a') + "/" + std::string(70, 'b');  // past ustar's 100 bytes

class TarLayout : public ::testing::TestWithParam<LayoutCase> {};

// The outside folder is recorded before unpacking and compared after it, whether the run succeeds
// or fails.
TEST_P(TarLayout, PlacesEntriesBelowTheRuntimeFolder) {
  const auto& c = GetParam();
  Workspace w;
  const auto before = snapshot(w.outside);

  const Status got = unpack(w, make_tar(c.entries, c.format));

  if (c.error.empty()) {
    EXPECT_TRUE(got) << got.error();
  } else {
    // An unexpected success ends the test here, since there is then no error text to compare.
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), w.fill(c.error));
  }
  EXPECT_EQ(tree_of(w.runtime), c.tree);
  EXPECT_EQ(snapshot(w.outside), before);
  // Nothing but the archive and the runtime folder appears in the store.
  for (const auto& e : fs::directory_iterator(w.store))
    EXPECT_TRUE(e.path() == w.archive || e.path() == w.runtime) << e.path();
}

// Rows with an empty error must succeed even when entries are skipped: ParentStepsSkipped drops a
// file, a folder and a link and still unpacks "ok". FileBeforeItsFolder stops at the failing
// entry, so "a" is there and "z" is not. In NoTopFolderEntry nothing has made the runtime folder
// by the time bin needs it. The two long-name rows hold the same entries, so the GNU and pax
// encodings must give the same tree.
INSTANTIATE_TEST_SUITE_P(
    Rows, TarLayout,
    ::testing::Values(
        LayoutCase{"TopFolderDropped",
                   {dir("jre-25/"), dir("jre-25/bin/"), file("jre-25/bin/java", "JAVA", 0755), dir("jre-25/lib/"),
                    file("jre-25/lib/modules", "MODULES")},
                   TarFormat::pax,
                   "",
                   {{"bin", "dir"}, {"bin/java", "file:JAVA"}, {"lib", "dir"}, {"lib/modules", "file:MODULES"}}},
        LayoutCase{"LeadingDotOnlyDropped",
                   {dir("./"), dir("./jre-25/"), dir("./jre-25/bin/"), file("./jre-25/bin/java", "J")},
                   TarFormat::ustar,
                   "",
                   {{"jre-25", "dir"}, {"jre-25/bin", "dir"}, {"jre-25/bin/java", "file:J"}}},
        LayoutCase{"ParentStepsSkipped",
                   {dir("jre/"), file("jre/../../escaped", "x"), file("jre/ok", "ok"), dir("jre/d/.."),
                    symlink_to("jre/l/../../up", "x")},
                   TarFormat::pax,
                   "",
                   {{"ok", "file:ok"}}},
        LayoutCase{"AbsolutePathsStayInside",
                   {dir("/"), dir("/etc/"), file("/etc/passwd", "p")},
                   TarFormat::pax,
                   "",
                   {{"etc", "dir"}, {"etc/passwd", "file:p"}}},
        LayoutCase{"FileBeforeItsFolder",
                   {dir("jre/"), file("jre/a", "a"), file("jre/bin/java", "J"), file("jre/z", "z")},
                   TarFormat::pax,
                   "failed to unpack `jre/bin/java` into `{rt}/bin/java`: No such file or directory (os error 2)",
                   {{"a", "file:a"}}},
        LayoutCase{"TopLevelFile", {file("README", "r")}, TarFormat::pax, "failed to unpack `README` into `{rt}`: File exists (os error 17)", {}},
        LayoutCase{"NoTopFolderEntry",
                   {dir("jre/bin/")},
                   TarFormat::pax,
                   "No such file or directory (os error 2) when creating dir {rt}/bin",
                   {}},
        LayoutCase{"LinksKeepTheirTargets",
                   {dir("jre/"), dir("jre/legal/"), dir("jre/legal/base/"), file("jre/legal/base/LICENSE", "L"),
                    dir("jre/legal/desktop/"), symlink_to("jre/legal/desktop/LICENSE", "../base/LICENSE"),
                    symlink_to("jre/env", "/usr/bin/env"), symlink_to("jre/dangling", "no/such/thing")},
                   TarFormat::pax,
                   "",
                   {{"legal", "dir"},
                    {"legal/base", "dir"},
                    {"legal/base/LICENSE", "file:L"},
                    {"legal/desktop", "dir"},
                    {"legal/desktop/LICENSE", "link:../base/LICENSE"},
                    {"env", "link:/usr/bin/env"},
                    {"dangling", "link:no/such/thing"}}},
        LayoutCase{"GnuLongNamesAndLinks",
                   {dir("jre/"), dir("jre/" + kLong.substr(0, 60) + "/"), dir("jre/" + kLong + "/"),
                    file("jre/" + kLong + "/" + std::string(80, 'c'), "deep"),
                    symlink_to("jre/far", kLong + "/" + std::string(80, 'c'))},
                   TarFormat::gnu,
                   "",
                   {{kLong.substr(0, 60), "dir"},
                    {kLong, "dir"},
                    {kLong + "/" + std::string(80, 'c'), "file:deep"},
                    {"far", "link:" + kLong + "/" + std::string(80, 'c')}}},
        LayoutCase{"PaxLongNamesAndLinks",
                   {dir("jre/"), dir("jre/" + kLong.substr(0, 60) + "/"), dir("jre/" + kLong + "/"),
                    file("jre/" + kLong + "/" + std::string(80, 'c'), "deep"),
                    symlink_to("jre/far", kLong + "/" + std::string(80, 'c'))},
                   TarFormat::pax,
                   "",
                   {{kLong.substr(0, 60), "dir"},
                    {kLong, "dir"},
                    {kLong + "/" + std::string(80, 'c'), "file:deep"},
                    {"far", "link:" + kLong + "/" + std::string(80, 'c')}}},
        LayoutCase{"NonAsciiNames",
                   {dir("jre/"), file("jre/\xc3\xbcnicode-\xe2\x9c\x93.txt", "u")},
                   TarFormat::pax,
                   "",
                   {{"\xc3\xbcnicode-\xe2\x9c\x93.txt", "file:u"}}},
        LayoutCase{"HardLinkInside",
                   {dir("jre/"), file("jre/a", "A"), hardlink_to("jre/b", "jre/a")},
                   TarFormat::pax,
                   "",
                   {{"a", "file:A"}, {"b", "file:A"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Hostile archives: whatever they hold, nothing outside the runtime folder
// is created, changed, chmod-ed, stamped or linked to.

struct HostileCase {
  // The same naming rule as for the layout rows: unique, and only letters, digits and underscores.
  const char* name;
  // A function, because some link targets hold the workspace's own path, which is known only once
  // the workspace exists.
  std::function<std::vector<TarEntry>(const Workspace&)> entries;
  std::string error;  // empty: success; otherwise the start of the text
  // Left empty, it checks nothing, so it does not claim an empty runtime folder; such rows rest on
  // the error text and on the surroundings staying unchanged.
  std::map<std::string, std::string> tree;  // checked when not empty
};
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }


class TarHostile : public ::testing::TestWithParam<HostileCase> {};

// Each row runs once per way of inflating, each time in a fresh workspace, so links left by the
// first run cannot affect the second and both must end alike.
TEST_P(TarHostile, LeavesEverythingOutsideAlone) {
  const auto& c = GetParam();
  for (Inflation how : {Inflation::ahead, Inflation::in_line}) {
    Workspace w;
    fs::create_directories(w.runtime);
    const std::string tar = make_tar(c.entries(w));
    write_file(w.archive, gzip(tar));
    // Taken after the runtime folder and the archive are in place, so neither can show up as a
    // change made by unpacking.
    const auto before = w.around();
    RecordingSink sink;

    const Status got = unpack_tar_gz_with(w.archive.string(), w.runtime.string(), sink, how);

    if (c.error.empty()) {
      EXPECT_TRUE(got) << got.error();
    } else {
      ASSERT_FALSE(got);
      // Only the start is compared, cut to the length of the expected text. An error shorter than
      // that compares unequal, as substr stops at the end of the string.
      EXPECT_EQ(got.error().substr(0, w.fill(c.error).size()), w.fill(c.error)) << got.error();
    }
    EXPECT_EQ(w.around(), before);
    if (!c.tree.empty()) {
      std::map<std::string, std::string> want;
      // Only the values are filled in, because link targets may hold {out} or {rt}; the keys are
      // already relative to the runtime folder.
      for (const auto& [k, v] : c.tree) want[k] = w.fill(v);
      EXPECT_EQ(tree_of(w.runtime), want);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TarHostile,
    ::testing::Values(
        HostileCase{"AbsoluteLinkThenWriteThroughIt",
                    [](const Workspace& w) {
                      // The link itself is kept as recorded. The file, the folder and the link
                      // recorded below it would all land outside, so they are skipped and the run
                      // still succeeds.
                      return std::vector<TarEntry>{dir("jre/"), symlink_to("jre/evil", w.outside.string() + "/room"),
                                         file("jre/evil/pwned", "x", 0777), dir("jre/evil/sub/"),
                                         symlink_to("jre/evil/l", "x")};
                    },
                    "",
                    {{"evil", "link:{out}/room"}}},
        HostileCase{"RelativeLinkClimbingOut",
                    [](const Workspace&) {
                      // From the runtime folder, ".." is the store and "../.." the folder that
                      // also holds outside, so this link leads to the same place as an absolute
                      // one.
                      return std::vector<TarEntry>{dir("jre/"), symlink_to("jre/evil", "../../outside/room"),
                                         file("jre/evil/pwned", "x")};
                    },
                    "",
                    {{"evil", "link:../../outside/room"}}},
        HostileCase{"ChainOfLinksClimbingOut",
                    [](const Workspace&) {
                      // Judged as text, "d/up/../../outside/room" shrinks to "outside/room", which
                      // looks as if it were inside. Followed on disk, d/up is the runtime folder
                      // itself, and the two parent steps then lead out of the store. Only
                      // resolving the links as the system does gives the right answer.
                      return std::vector<TarEntry>{dir("jre/"), dir("jre/d/"), symlink_to("jre/d/up", ".."),
                                         symlink_to("jre/l", "d/up/../../outside/room"), file("jre/l/pwned", "x")};
                    },
                    "",
                    {{"d", "dir"}, {"d/up", "link:.."}, {"l", "link:d/up/../../outside/room"}}},
        HostileCase{"LinkReplacingACheckedFolder",
                    [](const Workspace& w) {
                      // The earlier entries have shown jre/room to be a real folder. If a link
                      // could take its place, anything remembered about that folder would be out
                      // of date and pwned would land outside. The link fails instead, and the run
                      // ends before pwned is reached.
                      return std::vector<TarEntry>{dir("jre/"), dir("jre/room/"), file("jre/room/a", "a"),
                                         symlink_to("jre/room", w.outside.string() + "/room"),
                                         file("jre/room/pwned", "x")};
                    },
                    "File exists (os error 17) when symlinking {out}/room to {rt}/room",
                    {{"room", "dir"}, {"room/a", "file:a"}}},
        HostileCase{"FolderEntryOnALinkToOutside",
                    [](const Workspace& w) {
                      // A folder entry on an existing folder also sets its bits, so following the
                      // link here would change the mode of a folder outside even though nothing is
                      // created there.
                      return std::vector<TarEntry>{dir("jre/"), symlink_to("jre/evil", w.outside.string() + "/room"),
                                         dir("jre/evil/", 0700), dir("jre/evil/sub/", 0777)};
                    },
                    "",
                    {{"evil", "link:{out}/room"}}},
        HostileCase{"FileEntryOnALinkToOutside",
                    [](const Workspace& w) {
                      // When the link is the entry's own last component it is replaced, not
                      // followed: x becomes a plain file and the secret keeps its content and
                      // mode.
                      return std::vector<TarEntry>{dir("jre/"), symlink_to("jre/x", w.outside.string() + "/secret"),
                                         file("jre/x", "overwritten", 0777)};
                    },
                    "",
                    {{"x", "file:overwritten"}}},
        HostileCase{"HardLinkThroughALinkToOutside",
                    [](const Workspace& w) {
                      // Here the hard link's target is reached through a link. It resolves to a
                      // file outside, so h is not made; a second name for that file would let
                      // later entries change it.
                      return std::vector<TarEntry>{dir("jre/"), symlink_to("jre/evil", w.outside.string()),
                                         hardlink_to("jre/h", "jre/evil/secret")};
                    },
                    "",
                    {{"evil", "link:{out}"}}},
        HostileCase{"HardLinkByParentSteps",
                    [](const Workspace&) {
                      // The target's name follows the same rule as an entry's own path: a ".."
                      // after the first component means the entry is skipped, without an error.
                      return std::vector<TarEntry>{dir("jre/"), hardlink_to("jre/h", "jre/../../outside/secret")};
                    },
                    "",
                    {}},
        HostileCase{"HardLinkByAbsoluteName",
                    [](const Workspace& w) {
                      // The root counts as the first component and is dropped, so the target is
                      // looked for below the runtime folder, where it does not exist. The expected
                      // text stops at "{rt}/" because what follows depends on the workspace's
                      // path.
                      return std::vector<TarEntry>{dir("jre/"), hardlink_to("jre/h", w.outside.string() + "/secret")};
                    },
                    "No such file or directory (os error 2) when hard linking {rt}/",
                    {}},
        HostileCase{"HardLinkToAnOutwardLink",
                    [](const Workspace& w) {
                      return std::vector<TarEntry>{dir("jre/"), symlink_to("jre/l", w.outside.string() + "/secret"),
                                                   hardlink_to("jre/h", "jre/l")};
                    },
                    "",
                    // a second name of the link, not of the file it points to
                    {{"l", "link:{out}/secret"}, {"h", "link:{out}/secret"}}},
        HostileCase{"HardLinkToAnOutwardLinkThenWritten",
                    [](const Workspace& w) {
                      // After the hard link, h and l are two names of one symbolic link. Writing h
                      // replaces that name alone, so l still points outside and the file there is
                      // untouched.
                      return std::vector<TarEntry>{dir("jre/"), symlink_to("jre/l", w.outside.string() + "/secret"),
                                         hardlink_to("jre/h", "jre/l"), file("jre/h", "new")};
                    },
                    "",
                    {{"l", "link:{out}/secret"}, {"h", "file:new"}}},
        HostileCase{"LinkLoop",
                    [](const Workspace&) {
                      // a leads to b and b back to a, so the path has no end. The run must report
                      // a failure instead of following it forever; the expected text leaves out
                      // the system's reason.
                      return std::vector<TarEntry>{dir("jre/"), symlink_to("jre/a", "b"), symlink_to("jre/b", "a"),
                                         file("jre/a/x", "x")};
                    },
                    "failed to unpack `jre/a/x` into `{rt}/a/x`",
                    {}},
        HostileCase{"LinkToTheStoreThenFolders",
                    [](const Workspace&) {
                      // The store is the runtime folder's parent and counts as outside too:
                      // through "up", an archive could otherwise add another runtime next to this
                      // one or overwrite a file kept there.
                      return std::vector<TarEntry>{dir("jre/"), symlink_to("jre/up", ".."), dir("jre/up/JRE-26/"),
                                         file("jre/up/velmorant-config.json", "{}")};
                    },
                    "",
                    {{"up", "link:.."}}},
        // Links that stay inside are followed like any resolved path.
        HostileCase{"RelativeLinkInside",
                    [](const Workspace&) {
                      return std::vector<TarEntry>{dir("jre/"), dir("jre/d/"), symlink_to("jre/l", "d"), file("jre/l/f", "F")};
                    },
                    "",
                    {{"d", "dir"}, {"d/f", "file:F"}, {"l", "link:d"}}},
        HostileCase{"AbsoluteLinkInside",
                    [](const Workspace& w) {
                      // An absolute target is not refused for being absolute; what counts is where
                      // it resolves to, and here that is d in the runtime folder.
                      return std::vector<TarEntry>{dir("jre/"), dir("jre/d/"), symlink_to("jre/l", w.runtime.string() + "/d"),
                                         file("jre/l/f", "F")};
                    },
                    "",
                    {{"d", "dir"}, {"d/f", "file:F"}, {"l", "link:{rt}/d"}}},
        HostileCase{"LinkOutAndBackIn",
                    [](const Workspace&) {
                      // The path steps out to the store and returns by the runtime folder's own
                      // name, JRE-25. Its end point is inside, so the file is written to d/f.
                      return std::vector<TarEntry>{dir("jre/"), dir("jre/d/"), symlink_to("jre/l", "../JRE-25/d"),
                                         file("jre/l/f", "F")};
                    },
                    "",
                    {{"d", "dir"}, {"d/f", "file:F"}, {"l", "link:../JRE-25/d"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The counterpart of FolderEntryOnALinkToOutside: l resolves to d inside the runtime folder, so
// the entry's 0700 replaces the 0755 that d was given before.
TEST(TarHostileExtra, FolderEntryOnALinkInsideSetsTheFoldersBits) {
  Workspace w;
  ASSERT_TRUE(unpack(w, make_tar({dir("jre/"), dir("jre/d/", 0755), symlink_to("jre/l", "d"), dir("jre/l/", 0700)})));
  EXPECT_EQ(testing_support::mode_of(w.runtime / "d"), 0700u);
}

// ---------------------------------------------------------------------------
// What entries carry: permission bits, times, links, holes.

TEST(TarMetadata, PermissionBitsAreTheLowestNineAndTimesAreRestored) {
  Workspace w;
  // A umask of 077 would turn 0755 into 0700 and 0640 into 0600, so the rows below fail if the
  // bits are left to the umask when a file or folder is created.
  ScopedUmask umask(077);  // the recorded bits are applied as they are
  TarEntry old_file = file("jre/epoch", "e");
  // A recorded time of 0 is the special case here: it comes out as 1, as checked below.
  old_file.mtime = 0;
  TarEntry stamped = file("jre/stamped", "s", 0644);
  stamped.mtime = 1234567890;
  TarEntry link = symlink_to("jre/link", "stamped");
  link.mtime = 1111111111;
  const std::string tar = make_tar({dir("jre/", 0755), file("jre/exec", "x", 0755), file("jre/private", "p", 0640),
                                    file("jre/setuid", "u", 04755), file("jre/open", "o", 0777),
                                    dir("jre/closed/", 0750), dir("jre/sticky/", 01777), old_file, stamped, link});

  ASSERT_TRUE(unpack(w, tar));

  struct Row {
    const char* path;
    mode_t mode;
  };
  // Bits above the lowest nine are dropped: setuid's 04755 becomes 0755 and sticky's 01777 becomes
  // 0777. The "" row is the runtime folder itself, which takes its bits from the "jre/" entry.
  for (const Row& r : {Row{"", 0755}, Row{"exec", 0755}, Row{"private", 0640}, Row{"setuid", 0755},
                       Row{"open", 0777}, Row{"closed", 0750}, Row{"sticky", 0777}})
    EXPECT_EQ(testing_support::mode_of(w.runtime / r.path), r.mode) << r.path;

  struct stat st{};
  ASSERT_EQ(::lstat((w.runtime / "stamped").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
  ASSERT_EQ(::lstat((w.runtime / "epoch").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1);
  // lstat reads the link's own time; the stat below follows it to "stamped" and shows that setting
  // the link's time left its target's alone.
  ASSERT_EQ(::lstat((w.runtime / "link").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1111111111);
  ASSERT_EQ(::stat((w.runtime / "link").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1234567890) << "the link's own time, not its target's";
}

// Equal content would not tell a link from a copy, so the inode numbers are compared, and the
// count of 3 stands for lib/a, b and c. "other-top/lib/a" still finds lib/a because the first
// component is dropped whatever it is called.
TEST(TarMetadata, HardLinkIsAFurtherNameOfTheSameFile) {
  Workspace w;
  ASSERT_TRUE(unpack(w, make_tar({dir("jre/"), dir("jre/lib/"), file("jre/lib/a", "A", 0755),
                                  hardlink_to("jre/b", "jre/lib/a"), hardlink_to("jre/c", "other-top/lib/a")})));
  struct stat a{}, b{}, c{};
  ASSERT_EQ(::stat((w.runtime / "lib/a").c_str(), &a), 0);
  ASSERT_EQ(::stat((w.runtime / "b").c_str(), &b), 0);
  ASSERT_EQ(::stat((w.runtime / "c").c_str(), &c), 0);
  EXPECT_EQ(a.st_ino, b.st_ino);
  EXPECT_EQ(a.st_ino, c.st_ino);
  EXPECT_EQ(a.st_nlink, 3u);
}

// Sparse files as the system's tar writes them, in both of its encodings.
class TarSparse : public ::testing::TestWithParam<const char*> {};

TEST_P(TarSparse, HolesAreRecreated) {
  Workspace w;
  const fs::path src = w.tmp.path() / "src" / "jre";
  fs::create_directories(src);
  // 8 MiB in size but holding only ten bytes of data: 4 at the start and 6 at the 3 MiB mark, with
  // holes between them and after them.
  constexpr off_t kSize = 8 << 20;
  {
    testing_support::write_file(src / "sparse", "");
    const int fd = ::open((src / "sparse").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
    ASSERT_EQ(::pwrite(fd, "middle", 6, 3 << 20), 6);
    // Extends the file without writing to it. An unpacker that only skips over holes would leave
    // the file ending after "middle", which the size check below would catch.
    ASSERT_EQ(::ftruncate(fd, kSize), 0);  // a hole at the end too
    ::close(fd);
  }
  // Needs a tar on the machine that knows --sparse. The archive's top folder is jre, so the file
  // comes out as "sparse" directly in the runtime folder.
  const std::string cmd = "tar -C '" + (w.tmp.path() / "src").string() + "' --format=" + GetParam() +
                          " --sparse -czf '" + w.archive.string() + "' jre";
  ASSERT_EQ(shell(cmd), 0);
  RecordingSink sink;

  ASSERT_TRUE(unpack_tar_gz(w.archive.string(), w.runtime.string(), sink));

  const std::string got = read_file(w.runtime / "sparse");
  // Holes read back as zeros, so this comparison passes whether or not they were recreated; the
  // block count below is what tells the difference.
  EXPECT_EQ(got, read_file(src / "sparse"));
  struct stat st{};
  ASSERT_EQ(::stat((w.runtime / "sparse").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, kSize);
  // st_blocks counts units of 512 bytes. Written out in full, 8 MiB would take 16384 of them; the
  // limit of 1 MiB allows fewer than 2048, ample for two small pieces of data.
  EXPECT_LT(st.st_blocks * 512, 1 << 20) << "holes were written out as zeros";
}

INSTANTIATE_TEST_SUITE_P(Formats, TarSparse, ::testing::Values("gnu", "posix"));

// ---------------------------------------------------------------------------
// A second extraction into an existing runtime folder.

TEST(TarAgain, ReplacesFilesAndLinksAndKeepsFolders) {
  Workspace w;
  // x and y are one file under two names, which lets the second run show whether x is created anew
  // or overwritten in place.
  ASSERT_TRUE(unpack(w, make_tar({dir("jre/"), dir("jre/d/"), file("jre/x", "old"), hardlink_to("jre/y", "jre/x"),
                                  symlink_to("jre/l", "x"), file("jre/d/keep", "k")})));

  // The second archive names neither y nor d/keep, and both must survive: unpacking does not clear
  // the folder first. The link l is recorded again with another target and must be replaced, not
  // followed.
  ASSERT_TRUE(unpack(w, make_tar({dir("jre/"), dir("jre/d/"), file("jre/x", "new"), symlink_to("jre/l", "d"),
                                  file("jre/y2", "2")})));

  EXPECT_EQ(tree_of(w.runtime), (std::map<std::string, std::string>{{"d", "dir"},
                                                                     {"d/keep", "file:k"},
                                                                     {"x", "file:new"},
                                                                     // the old file's other name keeps its content
                                                                     {"y", "file:old"},
                                                                     {"l", "link:d"},
                                                                     {"y2", "file:2"}}));
}

// Files and links give way to a new file, but a folder does not: replacing it would mean deleting
// what it holds. The file d/in is there to show that the failed run left the folder's content
// alone.
TEST(TarAgain, FileWhereAFolderIsFails) {
  Workspace w;
  ASSERT_TRUE(unpack(w, make_tar({dir("jre/"), dir("jre/d/"), file("jre/d/in", "i")})));
  const Status got = unpack(w, make_tar({dir("jre/"), file("jre/d", "file now")}));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), w.fill("failed to unpack `jre/d` into `{rt}/d`: File exists (os error 17)"));
  EXPECT_EQ(read_file(w.runtime / "d/in"), "i");
}

}  // namespace
}  // namespace valdrenhof
