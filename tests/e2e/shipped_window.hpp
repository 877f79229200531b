#pragma once
// What the end-to-end tests of the windowed start share: the shipped file
// of the stand-in build, a private X server with a screen to look at, a
// store of the test's own, and the runtime the stand-in serves.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/desktop.hpp"
#include "support/fs.hpp"
#include "support/xvfb.hpp"

namespace e2e {

namespace fs = std::filesystem;

inline constexpr const char* kTitle = "Valdrenhof";
inline constexpr const char* kArchiveName = "bellsoft-jre25+37-linux-amd64.tar.gz";

inline std::string shipped() { return fs::canonical(SHIPPED_FILE).string(); }

using Env = std::map<std::string, std::optional<std::string>>;

class ShippedWindow : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(xvfb_.display().empty()) << "Xvfb did not start";
    fs::create_directories(ARTIFACTS_DIR);
  }

  // The player's environment: our display or none, this test's store, and
  // the sample launcher's report in this test's folder.
  Env env(bool with_display = true) const {
    return {{"DISPLAY", with_display ? std::optional(xvfb_.display()) : std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"XDG_DATA_HOME", data_.str()},
            {"SAMPLE_LAUNCHER_REPORT", report_.string()}};
  }

  fs::path screenshot(const std::string& name) const { return screen_.screenshot(ARTIFACTS_DIR, name); }

  // The test runtime packed once for all end-to-end tests of this build.
  static fs::path runtime_archive() {
    return testing_support::packed_runtime(TEST_JRE_DIR,
                                           fs::path(ARTIFACTS_DIR).parent_path() / "e2e-jre.tar.gz");
  }

  testing_support::Xvfb xvfb_;
  testing_support::Screen screen_{xvfb_.display()};
  testing_support::TempDir data_;
  fs::path report_ = data_ / "launcher-report.txt";
  fs::path stderr_ = data_ / "stderr.txt";
  std::string store_ = (data_ / "Valdrenhof/jre").string();
};

}  // namespace e2e
