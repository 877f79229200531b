#pragma once
// What the end-to-end tests of the windowed start share: the shipped file
// of the stand-in build, a private X server with a screen to look at, a
// store of the test's own, the runtime the stand-in serves, and the
// questions both windows' tests ask of them: is the window there, does it
// show the error, what did the stand-in serve, did the launcher start.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/desktop.hpp"
#include "support/fs.hpp"
#include "support/lines.hpp"
#include "support/xvfb.hpp"

namespace e2e {

namespace fs = std::filesystem;

inline constexpr const char* kTitle = "Valdrenhof";
inline constexpr const char* kArchiveName = "bellsoft-jre25+37-linux-amd64.tar.gz";

inline std::string shipped() { return fs::canonical(SHIPPED_FILE).string(); }

using Env = std::map<std::string, std::optional<std::string>>;
using testing_support::Geometry;
using testing_support::Program;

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

  // The stand-in's arguments: it serves the test runtime and logs every
  // request; `more` adds pacing or faults.
  std::vector<std::string> standin_args(const std::vector<std::string>& more = {}) const {
    std::vector<std::string> args = {"--port", VENDOR_PORT, "--state", VENDOR_STATE, "--archive",
                                     runtime_archive().string(), "--archive-name", kArchiveName,
                                     "--request-log", request_log_.string()};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  // The requests the stand-in logged that name `part`.
  std::vector<std::string> requests_for(const std::string& part) const {
    std::vector<std::string> out;
    for (auto& line : testing_support::lines_with(testing_support::read_file(request_log_), "")) {
      if (line.find(part) != std::string::npos) out.push_back(std::move(line));
    }
    return out;
  }

  // Requests for `part` from its first byte: each is a download started
  // anew, where ranged ones continue a download or fetch a part of it.
  std::size_t downloads_of(const std::string& part) const {
    const auto lines = requests_for(part);
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find("[\"Range\", ") == std::string::npos;
    }));
  }

  // Our window, once it is on screen; nothing when the program ended first.
  std::optional<Geometry> window_of(Program& program) const {
    std::optional<Geometry> window;
    testing_support::wait_for(
        [&] { return (window = screen_.find_window(kTitle)).has_value() || !program.running(); });
    return window;
  }

  // Until the window shows the error's red (pictures named `shot_name`), or
  // the program has ended.
  bool shows_error(Program& program, const Geometry& window, const std::string& shot_name) const {
    return testing_support::wait_for([&] {
             const auto shot = screenshot(shot_name);
             return testing_support::red_share(shot, window) > 0.002 || !program.running();
           }) &&
           program.running();
  }

  // The close button at 100 % text: the title bar's right end, 0.75rem in,
  // 28 px wide, in the middle of the 36 px bar.
  void click_close(const Geometry& window) const { screen_.click(window.x + window.width - 26, window.y + 18); }

  // The sample launcher's report once it has written it, or "" when it never
  // does.
  std::string launcher_report() const {
    testing_support::wait_for([&] { return fs::exists(report_) && !testing_support::read_file(report_).empty(); });
    return fs::exists(report_) ? testing_support::read_file(report_) : std::string();
  }

  // The launcher ran from the new runtime with `args`, and the run marked the
  // runtime complete and left no archive.
  void expect_launcher_started(const std::vector<std::string>& args) const {
    const std::string report = launcher_report();
    ASSERT_FALSE(report.empty()) << "the launcher never reported";
    EXPECT_EQ(testing_support::lines_with(report, "arg="), args);
    EXPECT_EQ(testing_support::lines_with(report, "jar="), std::vector<std::string>{shipped()});
    EXPECT_EQ(testing_support::lines_with(report, "java.home="), std::vector<std::string>{store_ + "/JRE-25"});
    EXPECT_TRUE(fs::exists(store_ + "/JRE-25/success-extracted-mark"));
    EXPECT_FALSE(fs::exists(store_ + "/" + kArchiveName));
  }

  testing_support::Xvfb xvfb_;
  testing_support::Screen screen_{xvfb_.display()};
  testing_support::TempDir data_;
  fs::path report_ = data_ / "launcher-report.txt";
  fs::path stderr_ = data_ / "stderr.txt";
  fs::path request_log_ = data_ / "requests.jsonl";
  std::string store_ = (data_ / "Valdrenhof/jre").string();
};

}  // namespace e2e
