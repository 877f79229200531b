// The system helpers: what each kind of object at a path opens as, and
// the trace of decisions.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <thread>

#include "core/util.hpp"
#include "support/child.hpp"
#include "support/fs.hpp"

using namespace valdrenhof;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

namespace fs = std::filesystem;

// What sits at "x" in the case's folder.
enum class Kind { file, link_to_file, dangling_link, folder, fifo, missing };

void make(const TempDir& dir, Kind kind) {
  const fs::path at = dir / "x";
  switch (kind) {
    case Kind::file: write_file(at, "bytes"); break;
    case Kind::link_to_file:
      write_file(dir / "target", "bytes");
      fs::create_symlink(dir / "target", at);
      break;
    case Kind::dangling_link: fs::create_symlink(dir / "nowhere", at); break;
    case Kind::folder: fs::create_directory(at); break;
    case Kind::fifo: ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); break;
    case Kind::missing: break;
  }
}

struct OpenCase {
  const char* name;
  Kind kind;
  int flags;
  int expected;  // 0: opens; else the errno or kNotRegularFile
};

class OpenRegular : public ::testing::TestWithParam<OpenCase> {};

// A FIFO nobody writes would hang a plain open() for reading forever: the
// case finishing at all is part of what it shows.
TEST_P(OpenRegular, OpensOnlyARegularFile) {
  const auto& c = GetParam();
  TempDir dir;
  make(dir, c.kind);
  auto fd = open_regular((dir / "x").string(), c.flags);
  if (c.expected == 0) {
    ASSERT_TRUE(fd.has_value()) << fd.error();
    auto size = file_size(fd->get());
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(*size, 5u);
  } else {
    ASSERT_FALSE(fd.has_value());
    EXPECT_EQ(fd.error(), c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, OpenRegular,
    ::testing::Values(OpenCase{"File", Kind::file, O_RDONLY, 0},
                      OpenCase{"FileForWriting", Kind::file, O_RDWR, 0},
                      OpenCase{"LinkFollowed", Kind::link_to_file, O_RDONLY, 0},
                      OpenCase{"LinkRefusedWithNoFollow", Kind::link_to_file, O_RDONLY | O_NOFOLLOW, ELOOP},
                      OpenCase{"DanglingLink", Kind::dangling_link, O_RDONLY, ENOENT},
                      OpenCase{"Folder", Kind::folder, O_RDONLY, kNotRegularFile},
                      OpenCase{"FifoWithoutWaiting", Kind::fifo, O_RDONLY, kNotRegularFile},
                      OpenCase{"Missing", Kind::missing, O_RDONLY, ENOENT}),
    [](const auto& info) { return info.param.name; });

TEST(OpenRegularFile, TextsNameThePath) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  const std::string folder = (dir / "folder").string(), missing = (dir / "missing").string();
  EXPECT_EQ(open_regular_file(folder).error(), folder + ": not a regular file");
  EXPECT_EQ(open_regular_file(missing).error(), missing + ": No such file or directory (os error 2)");
}

TEST(ReadLink, ReadsTargetsOfEveryLength) {
  TempDir dir;
  // The longest target a link may hold, and one that needs no room at all.
  for (const std::string& target : {std::string("t"), std::string(4095, 'a')}) {
    fs::remove(dir / "link");
    fs::create_symlink(target, dir / "link");
    auto read = read_link_at(AT_FDCWD, (dir / "link").string());
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, target);
  }
  const std::string file = (dir / "file").string();
  write_file(file, "");
  EXPECT_EQ(read_link_at(AT_FDCWD, file).error(), file + ": Invalid argument (os error 22)");
}

TEST(RealPath, ResolvesLinksAndDots) {
  TempDir dir;
  fs::create_directories(dir / "a/b");
  fs::create_symlink(dir / "a", dir / "l");
  const std::string real = fs::canonical(dir.path()).string();
  EXPECT_EQ(real_path((dir / "l/b/../b").string()), real + "/a/b");
  EXPECT_EQ(real_path((dir / "l/missing").string()), std::nullopt);
}

// The trace in a child of its own, since the variable is read once per
// process: off, not a byte; on, whole lines from two threads at once, and
// a change of the variable afterwards changes nothing.
TEST(Trace, WritesWholeLinesOnlyWhenTheVariableIsSet) {
  const struct {
    const char* name;
    std::optional<const char*> value;
    bool on;
  } cases[] = {{"unset", std::nullopt, false}, {"empty", "", false}, {"set", "1", true}};
  constexpr int kLines = 200;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::Child child([&](int out) {
      if (c.value) {
        ::setenv(kTraceVariable, *c.value, 1);
      } else {
        ::unsetenv(kTraceVariable);
      }
      if (::dup2(out, STDERR_FILENO) < 0) return 2;
      const bool on = tracing();
      // Read once: what the variable says later is not looked at.
      if (c.value) {
        ::unsetenv(kTraceVariable);
      } else {
        ::setenv(kTraceVariable, "1", 1);
      }
      const auto lines = [](char thread) {
        for (int i = 0; i < kLines; ++i) trace("topic", std::string(300, thread) + std::to_string(i));
      };
      std::thread a(lines, 'a'), b(lines, 'b');
      a.join();
      b.join();
      return on ? 1 : 0;
    });
    const auto ended = child.finish();
    EXPECT_EQ(ended.status, c.on ? 1 : 0);
    if (!c.on) {
      EXPECT_EQ(ended.out, "");
      continue;
    }
    std::size_t count = 0;
    for (std::size_t at = 0; at < ended.out.size(); ++count) {
      const std::size_t end = ended.out.find('\n', at);
      ASSERT_NE(end, std::string::npos) << "an unfinished line";
      const std::string line = ended.out.substr(at, end - at);
      const std::string prefix = "valdrenhof: topic: ";
      ASSERT_TRUE(line.starts_with(prefix)) << line;
      const char thread = line[prefix.size()];
      EXPECT_EQ(line.substr(prefix.size(), 300), std::string(300, thread)) << "lines interleaved: " << line;
      at = end + 1;
    }
    EXPECT_EQ(count, 2u * kLines);
  }
}

}  // namespace
