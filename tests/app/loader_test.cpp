// Loading a module held in memory, both ways, and what a failure says.

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "support/fs.hpp"
#include "support/module_loading.hpp"
#include "support/namespaces.hpp"

namespace {

using namespace valdrenhof;
using testing_support::load_module_from_memfd;
using testing_support::load_module_from_temp_file;
using testing_support::load_module_image;

std::vector<unsigned char> bytes_of(const char* path) {
  const std::string s = testing_support::read_file(path);
  return {s.begin(), s.end()};
}

int call_answer(void* handle) {
  auto fn = reinterpret_cast<int (*)()>(::dlsym(handle, "valdrenhof_test_answer"));
  return fn != nullptr ? fn() : -1;
}

struct Way {
  const char* name;
  Result<void*> (*load)(std::span<const unsigned char>);
};

const Way kWays[] = {
    {"memfd", [](std::span<const unsigned char> image) { return load_module_from_memfd(image); }},
    {"temp file", [](std::span<const unsigned char> image) {
       return load_module_from_temp_file(image, testing::TempDir());
     }},
    {"either", [](std::span<const unsigned char> image) { return load_module_image(image); }},
};

TEST(ModuleLoader, LoadsARealModuleEveryWay) {
  const auto image = bytes_of(ANSWER_MODULE);
  ASSERT_FALSE(image.empty());
  for (const auto& way : kWays) {
    SCOPED_TRACE(way.name);
    auto handle = way.load(image);
    ASSERT_TRUE(handle) << handle.error();
    EXPECT_EQ(call_answer(*handle), 42);
  }
}

TEST(ModuleLoader, TempFileLeavesNothingBehind) {
  testing_support::TempDir dir;
  auto handle = load_module_from_temp_file(bytes_of(ANSWER_MODULE), dir.str());
  ASSERT_TRUE(handle) << handle.error();
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(ModuleLoader, FailuresCarryTheLoadersReason) {
  const std::vector<unsigned char> junk(4096, 0x5a);
  const struct {
    const char* name;
    std::vector<unsigned char> image;
    const char* reason;
  } cases[] = {
      {"not an object file", junk, "invalid ELF header"},
      {"dependency missing", bytes_of(NEEDS_MISSING_MODULE), "libvaldrenhof-missing-dep.so"},
  };
  for (const auto& c : cases) {
    for (const auto& way : kWays) {
      SCOPED_TRACE(std::string(c.name) + " / " + way.name);
      auto handle = way.load(c.image);
      ASSERT_FALSE(handle);
      EXPECT_NE(handle.error().find(c.reason), std::string::npos) << handle.error();
    }
  }
}

// Every descriptor of this process open on the file that `handle` was
// loaded from.
std::vector<int> descriptors_of(void* handle) {
  link_map* map = nullptr;
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return {};
  struct stat loaded {};
  if (::stat(map->l_name, &loaded) != 0) return {};
  std::vector<int> fds;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) == 0 && st.st_dev == loaded.st_dev &&
        st.st_ino == loaded.st_ino) {
      fds.push_back(std::stoi(entry.path().filename().string()));
    }
  }
  return fds;
}

// The open flags of a descriptor as the kernel reports them.
int open_flags(int fd) {
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
  std::string key;
  while (info >> key) {
    if (key == "flags:") {
      std::string octal;
      info >> octal;
      return std::stoi(octal, nullptr, 8);
    }
  }
  return -1;
}

std::string proc_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

TEST(ModuleLoader, LoadedFileCannotBeWrittenAnyMore) {
  const auto image = bytes_of(ANSWER_MODULE);
  for (const auto& way : kWays) {
    SCOPED_TRACE(way.name);
    auto handle = way.load(image);
    ASSERT_TRUE(handle) << handle.error();
    const auto fds = descriptors_of(*handle);
    // The one kept so that the loader's name for the object stays unique.
    ASSERT_EQ(fds.size(), 1u);
    const int fd = fds[0];
    EXPECT_EQ(open_flags(fd) & O_ACCMODE, O_RDONLY);

    // What another process of ours could try through /proc/<pid>/fd.
    const int seals = ::fcntl(fd, F_GET_SEALS);
    if (seals >= 0) {
      EXPECT_EQ(seals, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL);
      const int rw = ::open(proc_path(fd).c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(rw, 0) << "a sealed memory file still opens for writing";
      EXPECT_EQ(::pwrite(rw, "x", 1, 0), -1);
      EXPECT_EQ(errno, EPERM);
      EXPECT_NE(::ftruncate(rw, 0), 0);
      EXPECT_EQ(::fcntl(rw, F_ADD_SEALS, 0), -1) << "the seals can still be changed";
      ::close(rw);
    } else {
      // A temporary file: nameless, and for its owner to read and run but
      // not to write (the full program is executed from it). Only the
      // seals above keep the owner from changing its mode; that is why the
      // memory file comes first.
      struct stat st {};
      ASSERT_EQ(::fstat(fd, &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0500u);
      EXPECT_EQ(st.st_nlink, 0u);
      if (::geteuid() != 0) {
        EXPECT_EQ(::open(proc_path(fd).c_str(), O_WRONLY | O_CLOEXEC), -1);
        EXPECT_EQ(errno, EACCES);
      }
    }
    EXPECT_EQ(call_answer(*handle), 42);
  }
}

TEST(ModuleLoader, UnwritableDirectoryIsReportedWithItsPath) {
  auto handle = load_module_from_temp_file(bytes_of(ANSWER_MODULE), "/nonexistent/dir");
  ASSERT_FALSE(handle);
  EXPECT_EQ(handle.error(),
            "Failed to make a temporary file for valdrenhof-module in /nonexistent/dir: "
            "No such file or directory (os error 2)");
}

// Where memory files may not run code (vm.memfd_noexec=2, in a pid
// namespace of its own), a module still loads, from a temporary file.
TEST(ModuleLoader, LoadsWhereMemoryFilesMayNotRunCode) {
  const auto image = bytes_of(ANSWER_MODULE);
  const auto outcome = testing_support::in_memfd_noexec_namespace([&]() -> std::string {
    if (load_module_from_memfd(image)) return "a memory file ran code under memfd_noexec=2";
    auto handle = load_module_image(image);
    if (!handle) return handle.error();
    return call_answer(*handle) == 42 ? "" : "the module loaded but does not answer";
  });
  if (outcome.skipped) GTEST_SKIP() << outcome.text;
  EXPECT_EQ(outcome.text, "");
}

}  // namespace
