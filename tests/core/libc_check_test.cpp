// The check the shipped executable makes before it runs the full program:
// the release read from a real libc.so.6, and the line a player reads when
// that release is older than the one the full program was linked against.

#include <gnu/libc-version.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/libc_check.hpp"
#include "support/fs.hpp"
#include "support/old_libc.hpp"

namespace valdrenhof {
namespace {

using testing_support::TempDir;

using testing_support::libc_claiming;
using testing_support::system_libc;

TEST(LibcCheck, ReadsTheReleaseTheLibraryItselfReports) {
  ASSERT_FALSE(system_libc().empty());
  EXPECT_EQ(glibc_release_of(system_libc()), std::string(gnu_get_libc_version()));
}

TEST(LibcCheck, FilesThatAreNoGlibcHaveNoRelease) {
  TempDir dir;
  const std::string banner = "GNU C Library (fake) stable release version 2.99.";
  testing_support::write_file(dir / "text", banner);
  // The banner outside an ELF file, another program, a folder.
  for (const std::string& path : {(dir / "text").string(), std::string("/proc/self/exe"), dir.str()}) {
    EXPECT_EQ(glibc_release_of(path), std::nullopt) << path;
  }
  EXPECT_EQ(glibc_release(banner), "2.99");
}

TEST(LibcCheck, ComparesReleasesAsNumbers) {
  struct Case {
    const char* have;
    const char* need;
    bool older;
  };
  for (const Case& c : std::vector<Case>{{"2.28", "2.31", true},
                                         {"2.9", "2.31", true},
                                         {"1.99", "2.31", true},
                                         {"2.31", "2.31", false},
                                         {"2.100", "2.31", false},
                                         {"3.0", "2.31", false},
                                         {"", "2.31", false},
                                         {"2.x", "2.31", false},
                                         {"2.28.1", "2.31", false},
                                         {"2.28", "", false}}) {
    EXPECT_EQ(older_release(c.have, c.need), c.older) << c.have << " against " << c.need;
  }
}

TEST(LibcCheck, AnOlderLibraryIsNamedInOneLineWithWhatIsNeeded) {
  TempDir dir;
  const std::string old = libc_claiming(dir, "2.28");
  ASSERT_FALSE(old.empty());
  const std::array<const char*, 1> candidates = {old.c_str()};
  EXPECT_EQ(c_library_too_old("2.31", candidates),
            "Valdrenhof needs the GNU C library (glibc) 2.31 or newer; this system has 2.28 (" + old + ")");
  EXPECT_EQ(c_library_too_old("2.28", candidates), std::nullopt);
}

TEST(LibcCheck, TheFirstLibraryThatExistsDecides) {
  TempDir dir;
  const std::string old = libc_claiming(dir, "2.28"), fresh = libc_claiming(dir, "2.99");
  const std::string missing = (dir / "missing.so.6").string();
  const std::array<const char*, 3> old_first = {missing.c_str(), old.c_str(), fresh.c_str()};
  const std::array<const char*, 3> fresh_first = {missing.c_str(), fresh.c_str(), old.c_str()};
  EXPECT_NE(c_library_too_old("2.31", old_first), std::nullopt);
  EXPECT_EQ(c_library_too_old("2.31", fresh_first), std::nullopt);
  // Nothing to go by: the loader is left to say what it says.
  const std::array<const char*, 1> none = {missing.c_str()};
  EXPECT_EQ(c_library_too_old("2.31", none), std::nullopt);
}

}  // namespace
}  // namespace valdrenhof
