// How recorded names become places below the runtime folder.

#include <gtest/gtest.h>

#include "provision/extract/paths.hpp"

namespace valdrenhof {
namespace {

using Kind = EntryPath::Kind;

// One recorded tar path and its mapping; names stays empty for both root and skip, so kind is what
// tells those two apart.
struct TarCase {
  const char* recorded;
  Kind kind;
  std::vector<std::string> names;
};

class TarPathMapping : public ::testing::TestWithParam<TarCase> {};

TEST_P(TarPathMapping, DropsTheFirstComponentAndSkipsParentSteps) {
  const auto& c = GetParam();
  const EntryPath got = map_tar_path(c.recorded);
  EXPECT_EQ(got.kind, c.kind) << c.recorded;
  EXPECT_EQ(got.names, c.names) << c.recorded;
}

// "jre//lib/./x" loses jre, and the empty and "." parts vanish, leaving lib and x. A ".." after
// the first component skips the whole entry, even in "jre/a/..", which would not leave the folder.
INSTANTIATE_TEST_SUITE_P(
    Rows, TarPathMapping,
    ::testing::Values(
        TarCase{"jre-25/bin/java", Kind::inside, {"bin", "java"}},
        TarCase{"jre-25/", Kind::root, {}},
        TarCase{"jre-25", Kind::root, {}},
        // Only the leading "." goes: everything stays in its top folder.
        TarCase{"./jre-25/bin/java", Kind::inside, {"jre-25", "bin", "java"}},
        TarCase{"./", Kind::root, {}},
        TarCase{".", Kind::root, {}},
        // The root of an absolute path is the component that goes.
        TarCase{"/etc/passwd", Kind::inside, {"etc", "passwd"}},
        TarCase{"/", Kind::root, {}},
        TarCase{"jre//lib/./x", Kind::inside, {"lib", "x"}},
        TarCase{"jre/lib/", Kind::inside, {"lib"}},
        TarCase{"", Kind::skip, {}},
        TarCase{"jre-25/../../x", Kind::skip, {}},
        TarCase{"jre/a/..", Kind::skip, {}},
        TarCase{"../x", Kind::inside, {"x"}},  // the ".." is the first component
        TarCase{"..", Kind::root, {}},
        TarCase{"jre/..x/y..", Kind::inside, {"..x", "y.."}}));

// The name is a std::string because one row holds a NUL byte, where a plain C string would end.
struct ZipCase {
  std::string recorded;
  std::vector<std::string> names;
};

class ZipNameMapping : public ::testing::TestWithParam<ZipCase> {};

TEST_P(ZipNameMapping, KeepsOrdinaryComponents) {
  const auto& c = GetParam();
  EXPECT_EQ(map_zip_name(c.recorded), c.names) << c.recorded;
}

// Parent steps go before the first component does: "../../etc/passwd" becomes etc, passwd and then
// passwd alone. A ".." does not cancel its neighbour, so "./a/./b/../c" keeps b. In the last row
// the name ends at the NUL byte, so the steps after it count for nothing.
INSTANTIATE_TEST_SUITE_P(
    Rows, ZipNameMapping,
    ::testing::Values(
        ZipCase{"jdk/bin/java", {"bin", "java"}},
        // Fewer than two components: the name is used whole.
        ZipCase{"jdk/", {"jdk"}},
        ZipCase{"README", {"README"}},
        ZipCase{"a\\b\\c.txt", {"b", "c.txt"}},
        ZipCase{"/abs/dir/f", {"dir", "f"}},
        ZipCase{"../../etc/passwd", {"passwd"}},
        ZipCase{"./a/./b/../c", {"b", "c"}},
        ZipCase{"..", {}},
        ZipCase{std::string("top/x.txt\0/../../evil", 21), {"x.txt"}}));

// A slash already ending the folder is not doubled, and no names at all give the folder back with
// no slash added.
TEST(DestinationText, AppendsNamesToTheFolderAsGiven) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(destination_text("/data/JRE-25", Names{"bin", "java"}), "/data/JRE-25/bin/java");
  EXPECT_EQ(destination_text("/data/JRE-25/", Names{"bin"}), "/data/JRE-25/bin");
  EXPECT_EQ(destination_text("/data/JRE-25", Names{}), "/data/JRE-25");
}

}  // namespace
}  // namespace valdrenhof
