// A real runtime made by jlink, packed by the system's tar tools, unpacked
// by us: the tree must come out as it went in, and its java must run.

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

#include "provision/extract/extract.hpp"
#include "support/archives.hpp"
#include "support/runtime_workspace.hpp"

namespace valdrenhof {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// Type, permission bits, size, modification time (not for folders: those
// keep the time of their creation) and content or link text, per path.
std::map<std::string, std::string> inventory(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st{};
    if (::lstat(it->path().c_str(), &st) != 0) {
      ADD_FAILURE() << it->path();
      continue;
    }
    std::ostringstream line;
    line << std::oct << (st.st_mode & 07777) << std::dec << ' ';
    if (S_ISDIR(st.st_mode)) {
      line << "dir";
    } else if (S_ISLNK(st.st_mode)) {
      line << "link " << fs::read_symlink(it->path(), ec).string() << ' ' << st.st_mtim.tv_sec;
    } else {
      line << "file " << st.st_size << ' ' << st.st_mtim.tv_sec << ' ' << std::hash<std::string>{}(read_file(it->path()));
    }
    out[it->path().lexically_relative(root).string()] = line.str();
  }
  return out;
}

class RealRuntime : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() {
    jre_ = fs::path(VALDRENHOF_BINARY_DIR) / "extract-test-jre" / "jre-17";
    fs::create_directories(jre_.parent_path());
    const std::string cmd = "bash '" VALDRENHOF_SOURCE_DIR "/tests/support/make-jre.sh' '" + jre_.string() + "'";
    ASSERT_EQ(shell(cmd), 0) << cmd;
  }
  static fs::path jre_;
};
fs::path RealRuntime::jre_;

TEST_P(RealRuntime, ComesOutAsItWentInAndRuns) {
  Workspace w;
  // The packer's command with {src} for the folder holding jre-17 and
  // {out} for the archive.
  std::string cmd = GetParam();
  for (auto [key, value] : {std::pair<std::string, std::string>{"{src}", jre_.parent_path().string()},
                            std::pair<std::string, std::string>{"{out}", w.archive.string()}})
    cmd.replace(cmd.find(key), key.size(), value);
  ASSERT_EQ(shell(cmd), 0) << cmd;
  RecordingSink sink;

  const Status got = extract_archive(w.archive.string(), w.runtime.string(), "tar.gz", sink);

  ASSERT_TRUE(got) << got.error();
  auto want = inventory(jre_);
  want.erase(".modules");  // the fixture's own bookkeeping, packed too
  auto have = inventory(w.runtime);
  have.erase(".modules");
  EXPECT_EQ(have, want);
  const auto events = progress_of(sink);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().first, fs::file_size(w.archive));
  EXPECT_EQ(shell("'" + (w.runtime / "bin/java").string() + "' -version >/dev/null 2>&1"), 0);
}

INSTANTIATE_TEST_SUITE_P(Packers, RealRuntime,
                         ::testing::Values("tar -C '{src}' -czf '{out}' jre-17",
                                           "bsdtar -C '{src}' --format pax -czf '{out}' jre-17"),
                         [](const auto& info) { return info.index == 0 ? "GnuTar" : "Bsdtar"; });

}  // namespace
}  // namespace valdrenhof
