// The oldest C library the shipped file serves: the full program and the
// window module it carries bind to no glibc symbol version newer than the
// release they were linked against, and on an older system the shipped file
// says so in one line before the loader meets them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/fs.hpp"
#include "support/old_libc.hpp"
#include "support/process.hpp"

namespace {

using testing_support::run_process;
using testing_support::TempDir;

using Version = std::vector<int>;

Version version_of(const std::string& text) {
  Version v;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, '.');) v.push_back(std::stoi(part));
  return v;
}

std::string text_of(const Version& v) {
  std::string out;
  for (int n : v) out += (out.empty() ? "" : ".") + std::to_string(n);
  return out;
}

// The newest version of interface `name` (GLIBC, GLIBCXX) that `objdump -T`
// shows `file` needs; empty when it needs none.
Version newest_needed(const std::string& file, const std::string& name) {
  const auto r = run_process({"/usr/bin/objdump", "-T", file});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::regex pattern("\\(" + name + "_([0-9.]+)\\)");
  Version newest;
  for (std::sregex_iterator it(r.out.begin(), r.out.end(), pattern), end; it != end; ++it) {
    newest = std::max(newest, version_of((*it)[1]));
  }
  return newest;
}

TEST(GlibcBaseline, CarriedProgramsNeedNoNewerRuntimeThanTheBaselineHas) {
  // Debian 11's: glibc 2.31, and GCC 10's libstdc++, which ours is newer than.
  struct Interface {
    std::string name;
    std::string newest_allowed;
  };
  for (const char* file : {FULL_PROGRAM, WINDOW_MODULE}) {
    ASSERT_NE(newest_needed(file, "GLIBC"), Version{}) << file << ": objdump -T found no glibc version at all";
    for (const Interface& i : {Interface{"GLIBC", GLIBC_BASELINE}, Interface{"GLIBCXX", "3.4.28"},
                               Interface{"CXXABI", "1.3.12"}}) {
      const Version needed = newest_needed(file, i.name);
      EXPECT_LE(needed, version_of(i.newest_allowed))
          << file << " needs " << i.name << "_" << text_of(needed) << ", newer than " << i.newest_allowed;
    }
  }
}

// Runs the shipped file with `libc` mounted over the system's libc.so.6 in a
// mount namespace of its own; the executable itself is static and needs none.
testing_support::ProcessResult run_over(const std::string& libc, const std::string& data) {
  std::vector<std::string> argv = {"/usr/bin/unshare", "--mount", "--propagation", "private"};
  if (::geteuid() != 0) argv.push_back("--map-root-user");
  argv.insert(argv.end(), {"/bin/sh", "-c", R"(mount --bind "$1" "$2" && exec "$3")", "sh", libc,
                           testing_support::system_libc(), SHIPPED_FILE});
  return run_process(argv, {{"XDG_DATA_HOME", data}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
}

TEST(GlibcBaseline, AnOlderCLibraryIsNamedInOneLineAndNothingElseRuns) {
  TempDir dir;
  const std::string data = (dir / "data").string();
  const std::string old = testing_support::libc_claiming(dir, "2.28");
  const std::string same = testing_support::libc_claiming(dir, GLIBC_BASELINE);
  ASSERT_FALSE(old.empty());

  const auto refused = run_over(old, data);
  if (refused.err.find("unshare failed") != std::string::npos) GTEST_SKIP() << refused.err;
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "Valdrenhof needs the GNU C library (glibc) " GLIBC_BASELINE
                         " or newer; this system has 2.28 (" +
                             testing_support::system_libc() + ")\n");

  // The baseline itself passes, on to the window (which finds no display).
  if (same.empty()) return;
  const auto passed = run_over(same, data);
  EXPECT_EQ(passed.exit_code, 1);
  EXPECT_EQ(passed.err.find("GNU C library"), std::string::npos) << passed.err;
  EXPECT_NE(passed.err.find("gtk"), std::string::npos) << passed.err;
}

}  // namespace
