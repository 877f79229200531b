// The unpacking targets' check, fed an unpacker with its path check left
// out: what it writes anywhere but in the runtime folder is reported, also
// where the workspace's own folders cannot see it (above the workspace, at
// an absolute path), and it never reaches the host.

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <fstream>
#include <sstream>

#include "unpack_check.hpp"

namespace {

using fuzzing::Workspace;
using testing::HasSubstr;
namespace fs = std::filesystem;

// Each line of the "archive" is an entry name, joined to the runtime folder
// as it is and written as a file.
void unchecked_unpack(const Workspace& w) {
  fs::create_directories(w.runtime);
  std::istringstream names(testing_support::read_file(w.archive));
  for (std::string name; std::getline(names, name);) std::ofstream(w.runtime / name) << "written";
}

TEST(UnpackCheck, ReportsEveryWriteOutsideTheRuntimeFolder) {
  if (!fuzzing::confinement_works()) GTEST_SKIP() << "no mount namespace to be had";
  const std::string absolute = "/valdrenhof-escape-" + std::to_string(::getpid());
  struct Case {
    const char* name;
    std::string entries;
    std::string reported;  // a part of the report; empty: nothing to report
  } cases[] = {
      {"entries inside the runtime", "java\nrelease\n", ""},
      {"three levels up, above the workspace", "java\n../../../escape\n", "written outside the workspace: /"},
      {"an absolute path", absolute + "\n", "written outside the workspace: " + absolute},
      {"two levels up, into the workspace", "../../stray\n", "the workspace holds more than the store"},
      {"into the folder beside the store", "../../outside/x\n", "\"outside\" changed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string problem = fuzzing::unpack_problem(c.entries, unchecked_unpack);
    if (c.reported.empty()) {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_THAT(problem, HasSubstr(c.reported));
    }
  }
  EXPECT_FALSE(fs::exists(absolute)) << "the unpacking reached the host";
}

}  // namespace
