// Loading a module held in memory, both ways, and what a failure says.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <vector>

#include "app/module_loader.hpp"
#include "support/fs.hpp"

namespace {

using namespace valdrenhof;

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
    {"memfd", &load_module_from_memfd},
    {"temp file", [](std::span<const unsigned char> image) {
       return load_module_from_temp_file(image, testing::TempDir());
     }},
    {"either", &load_module_image},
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

TEST(ModuleLoader, UnwritableDirectoryIsReported) {
  auto handle = load_module_from_temp_file(bytes_of(ANSWER_MODULE), "/nonexistent/dir");
  ASSERT_FALSE(handle);
  EXPECT_NE(handle.error().find("(os error 2)"), std::string::npos) << handle.error();
}

}  // namespace
