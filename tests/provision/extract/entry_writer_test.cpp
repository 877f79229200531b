// The one writer of unpacked entries under the two formats' rules: the same
// folder and file entries, and where tar and zip are meant to differ.

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

#include "provision/extract/paths.hpp"
#include "provision/extract/writer.hpp"
#include "support/runtime_workspace.hpp"

namespace valdrenhof {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

constexpr time_t kStamp = 1234567890;

struct Item {
  Entry::Kind kind;
  std::string path;     // below the runtime folder, "" for the folder itself
  std::string content;  // a file's
  mode_t permissions;
};

struct Expect {
  std::string error;  // empty: success; {rt} stands for the runtime folder
  std::map<std::string, std::string> tree;
};

struct WriterCase {
  const char* name;
  std::function<void(const Workspace&)> before;
  std::vector<Item> items;
  Expect tar;
  Expect zip;
};
void PrintTo(const WriterCase& c, std::ostream* os) { *os << c.name; }

// Per path from the runtime folder ("" itself): kind, permission bits,
// " stamped" where the recorded time was restored, and a file's content.
std::map<std::string, std::string> view(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  auto add = [&](const fs::path& p, const std::string& rel) {
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0) return;
    char bits[8];
    std::snprintf(bits, sizeof bits, "%04o", st.st_mode & 07777);
    std::string line = S_ISDIR(st.st_mode) ? "dir " : "file ";
    line += bits;
    if (st.st_mtim.tv_sec == kStamp) line += " stamped";
    if (S_ISREG(st.st_mode)) line += " " + read_file(p);
    out[rel] = line;
  };
  add(root, "");
  for (const auto& e : fs::recursive_directory_iterator(root)) add(e.path(), e.path().lexically_relative(root).string());
  return out;
}

Status write_all_items(const Workspace& w, const WriteRules& rules, const std::vector<Item>& items) {
  EntryWriter writer(w.runtime.string(), rules);
  for (const Item& item : items) {
    std::vector<std::string> names;
    for (const auto& part : fs::path(item.path)) names.push_back(part.string());
    Entry e;
    e.kind = item.kind;
    e.recorded = item.path;
    e.names = names;
    e.permissions = item.permissions;
    e.mtime = {kStamp, 0};
    Status s;
    if (item.kind == Entry::Kind::file) {
      bool given = false;
      s = writer.file(e, [&]() -> Result<std::optional<DataPiece>> {
        if (std::exchange(given, true)) return std::nullopt;
        return DataPiece{item.content.data(), item.content.size(), 0};
      });
    } else {
      s = writer.write(e);
    }
    if (!s) return s;
  }
  return {};
}

class EntryWriting : public ::testing::TestWithParam<WriterCase> {};

TEST_P(EntryWriting, FollowsEachFormatsRules) {
  const auto& c = GetParam();
  ScopedUmask umask(022);
  for (const auto& [format, rules, expect] : {std::tuple{"tar", kTarRules, c.tar}, std::tuple{"zip", kZipRules, c.zip}}) {
    Workspace w;
    if (c.before) c.before(w);
    const auto outside = snapshot(w.outside);

    const Status got = write_all_items(w, rules, c.items);

    if (expect.error.empty()) {
      EXPECT_TRUE(got) << format << ": " << got.error();
    } else if (got) {
      ADD_FAILURE() << format << ": succeeded";
    } else {
      EXPECT_EQ(got.error(), w.fill(expect.error)) << format;
    }
    EXPECT_EQ(view(w.runtime), expect.tree) << format;
    EXPECT_EQ(snapshot(w.outside), outside) << format;
  }
}

void make_runtime(const Workspace& w) {
  fs::create_directories(w.runtime);
  fs::permissions(w.runtime, fs::perms(0755));
}

using F = Entry::Kind;
const std::string kRoot = "dir 0755";

INSTANTIATE_TEST_SUITE_P(
    Rows, EntryWriting,
    ::testing::Values(
        WriterCase{"RecordedBitsAndTimes",
                   make_runtime,
                   {{F::folder, "d", "", 0700}, {F::file, "d/f", "F", 04750}},
                   {"", {{"", kRoot}, {"d", "dir 0700"}, {"d/f", "file 0750 stamped F"}}},
                   {"", {{"", kRoot}, {"d", "dir 0755"}, {"d/f", "file 0644 F"}}}},
        WriterCase{"FolderWithoutItsParent",
                   make_runtime,
                   {{F::folder, "a/b", "", 0755}},
                   {"No such file or directory (os error 2) when creating dir {rt}/a/b", {{"", kRoot}}},
                   {"", {{"", kRoot}, {"a", "dir 0755"}, {"a/b", "dir 0755"}}}},
        WriterCase{"FileWithoutItsFolder",
                   make_runtime,
                   {{F::file, "a/f", "F", 0644}},
                   {"failed to unpack `a/f` into `{rt}/a/f`: No such file or directory (os error 2)", {{"", kRoot}}},
                   {"", {{"", kRoot}, {"a", "dir 0755"}, {"a/f", "file 0644 F"}}}},
        // Created anew under tar, so the old file's other name keeps its
        // content; truncated in place under zip, so both names show the new.
        WriterCase{"FileThatHasASecondName",
                   [](const Workspace& w) {
                     make_runtime(w);
                     write_file(w.runtime / "x", "old");
                     fs::create_hard_link(w.runtime / "x", w.runtime / "y");
                   },
                   {{F::file, "x", "new", 0644}},
                   {"", {{"", kRoot}, {"x", "file 0644 stamped new"}, {"y", "file 0644 old"}}},
                   {"", {{"", kRoot}, {"x", "file 0644 new"}, {"y", "file 0644 new"}}}},
        WriterCase{"FolderWhereAFileIs",
                   [](const Workspace& w) {
                     make_runtime(w);
                     write_file(w.runtime / "x", "file");
                   },
                   {{F::folder, "x", "", 0755}},
                   {"File exists (os error 17) when creating dir {rt}/x", {{"", kRoot}, {"x", "file 0644 file"}}},
                   {"Cannot create the folder {rt}/x: Not a directory (os error 20)",
                    {{"", kRoot}, {"x", "file 0644 file"}}}},
        WriterCase{"FileOntoTheRuntimeFolder",
                   make_runtime,
                   {{F::file, "", "F", 0644}},
                   {"failed to unpack `` into `{rt}`: File exists (os error 17)", {{"", kRoot}}},
                   {"Cannot create {rt}: Is a directory (os error 21)", {{"", kRoot}}}},
        // Tar makes the runtime folder from the archive's top folder entry,
        // with its bits; zip makes it, parents included, before any entry.
        WriterCase{"RuntimeFolderMissing",
                   nullptr,
                   {{F::folder, "", "", 0700}, {F::file, "f", "F", 0644}},
                   {"", {{"", "dir 0700"}, {"f", "file 0644 stamped F"}}},
                   {"", {{"", kRoot}, {"f", "file 0644 F"}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A failure to read an entry's data is the reader's, in its own words,
// under either format's rules; what was written stays.
TEST(EntryData, ReadersFailureIsPassedOnUnchanged) {
  for (const WriteRules& rules : {kTarRules, kZipRules}) {
    Workspace w;
    make_runtime(w);
    EntryWriter writer(w.runtime.string(), rules);
    const std::vector<std::string> names{"f"};
    Entry e;
    e.names = names;
    int calls = 0;
    const Status got = writer.file(e, [&]() -> Result<std::optional<DataPiece>> {
      if (calls++ == 0) return DataPiece{"abc", 3, 0};
      return fail("archive truncated");
    });
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "archive truncated");
    EXPECT_EQ(read_file(w.runtime / "f"), "abc");
  }
}

}  // namespace
}  // namespace valdrenhof
