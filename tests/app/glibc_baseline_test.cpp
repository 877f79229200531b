// What the full program and the window module use in place of the entry
// points glibc 2.31 lacks, held against the C library's own where this one
// has them.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using FindObject = int (*)(void*, dl_find_object*);

int local_function() { return 42; }
int local_data = 7;

TEST(GlibcStandIns, FindsTheSameObjectAndFrameTablesAsTheCLibrary) {
  const auto native = reinterpret_cast<FindObject>(dlvsym(RTLD_NEXT, "_dl_find_object", "GLIBC_2.35"));
  if (native == nullptr) GTEST_SKIP() << "this C library has no _dl_find_object to compare with";
  struct Case {
    const char* what;
    void* address;
  };
  for (const Case& c : std::vector<Case>{
           {"our code", reinterpret_cast<void*>(&local_function)},
           {"our data", &local_data},
           {"the C library", reinterpret_cast<void*>(&std::fputs)},
           {"libstdc++", reinterpret_cast<void*>(&std::__throw_runtime_error)},
       }) {
    SCOPED_TRACE(c.what);
    dl_find_object ours{}, theirs{};
    ASSERT_EQ(_dl_find_object(c.address, &ours), 0);
    ASSERT_EQ(native(c.address, &theirs), 0);
    EXPECT_EQ(ours.dlfo_map_start, theirs.dlfo_map_start);
    EXPECT_EQ(ours.dlfo_map_end, theirs.dlfo_map_end);
    EXPECT_EQ(ours.dlfo_eh_frame, theirs.dlfo_eh_frame);
  }
  dl_find_object none{};
  EXPECT_EQ(_dl_find_object(reinterpret_cast<void*>(16), &none), -1);
}

TEST(GlibcStandIns, ExceptionsUnwindThroughIt) {
  // The unwinder of this process asks ours, which the executable exports.
  std::string caught;
  try {
    std::vector<int>().at(3);
  } catch (const std::out_of_range& e) {
    caught = "out_of_range";
  }
  EXPECT_EQ(caught, "out_of_range");
}

TEST(GlibcStandIns, RandomBytesAreFilledWhole) {
  // Two 64-byte draws that agree, or one left all zero, would be a fill that stopped short.
  unsigned char a[64] = {}, b[64] = {};
  arc4random_buf(a, sizeof a);
  arc4random_buf(b, sizeof b);
  EXPECT_NE(std::string(reinterpret_cast<char*>(a), sizeof a), std::string(reinterpret_cast<char*>(b), sizeof b));
  EXPECT_NE(std::string(reinterpret_cast<char*>(a + 48), 16), std::string(16, '\0'));
}

}  // namespace
