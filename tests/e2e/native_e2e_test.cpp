// The shipped file on machines that lack part of the desktop stack, made so
// for real: in a private mount namespace the missing libraries are replaced
// by /dev/null, so the dynamic loader fails on them exactly as where they
// are not installed. Without WebKitGTK the program must show its native
// window and do everything the web window does; without GTK 3 it must say
// what to install. Screenshots go to the artifacts folder.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include "e2e/shipped_window.hpp"
#include "support/desktop.hpp"
#include "support/fs.hpp"
#include "support/lines.hpp"
#include "support/process.hpp"
#include "support/standin.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::Geometry;
using testing_support::lines_with;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::wait_for;

using e2e::kTitle;
using e2e::shipped;

const std::vector<std::string> kWebKit = {"libwebkit2gtk-4.1.so.0", "libjavascriptcoregtk-4.1.so.0"};
const std::vector<std::string> kGtk = {"libgtk-3.so.0"};

// Where the loader finds `soname`, with links resolved, from its cache.
std::vector<std::string> library_files(const std::string& soname) {
  std::vector<std::string> files;
  for (const auto& line : lines_with(testing_support::run_shell("/sbin/ldconfig -p"), "\t" + soname + " ")) {
    const auto arrow = line.find("=> ");
    if (arrow == std::string::npos) continue;
    std::error_code ec;
    const auto file = fs::canonical(line.substr(arrow + 3), ec);
    if (!ec) files.push_back(file.string());
  }
  return files;
}

// Why libraries cannot be made unloadable here, or empty when they can.
std::string namespace_refused() {
  if (::geteuid() != 0) return "needs root to bind-mount over libraries in a private mount namespace";
  if (testing_support::run_process({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/true"})
          .exit_code != 0) {
    return "unshare --mount was refused here";
  }
  return {};
}

// argv run in a mount namespace of its own where each of `files` is
// /dev/null: empty, and not executable.
std::vector<std::string> hiding(const std::vector<std::string>& files,
                                const std::vector<std::string>& argv) {
  std::string script = "set -e; ";
  for (std::size_t i = 1; i <= files.size(); ++i) {
    script += "mount --bind /dev/null \"$" + std::to_string(i) + "\"; ";
  }
  script += "shift " + std::to_string(files.size()) + "; exec \"$@\"";
  std::vector<std::string> out = {"/usr/bin/unshare", "--mount", "--propagation", "private",
                                  "/bin/sh", "-c", script, "sh"};
  out.insert(out.end(), files.begin(), files.end());
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

// argv run where every file of `sonames` reads as empty, as a library that
// is not there.
std::vector<std::string> without(const std::vector<std::string>& sonames,
                                 const std::vector<std::string>& argv) {
  std::vector<std::string> files;
  for (const auto& soname : sonames) {
    for (auto& f : library_files(soname)) files.push_back(std::move(f));
  }
  EXPECT_GE(files.size(), sonames.size()) << "a library to hide is not installed";
  return hiding(files, argv);
}

// The program's child running `comm` (as /proc shows the name, cut to 15
// characters), or 0.
pid_t child_named(pid_t parent, const std::string& comm) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file(entry.path() / "stat");
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    if (stat.substr(open + 1, close - open - 1) != comm) continue;
    // After the name: the state, then the parent's id.
    if (std::stol(stat.substr(close + 4)) == parent) return std::stoi(stat.substr(0, open));
  }
  return 0;
}

// Whether `program` has WebKit mapped: the native window never has.
bool webkit_mapped(const testing_support::Program& program) {
  return read_file("/proc/" + std::to_string(program.pid()) + "/maps").find("libwebkit2gtk") != std::string::npos;
}

class NativeWindow : public e2e::ShippedWindow {
 protected:
  e2e::Env env(bool with_display = true) const {
    auto e = ShippedWindow::env(with_display);
    e["GDK_DPI_SCALE"] = std::nullopt;
    e["GDK_SCALE"] = std::nullopt;
    return e;
  }
};

class MissingLibraries : public NativeWindow {
 protected:
  void SetUp() override {
    if (auto why = namespace_refused(); !why.empty()) GTEST_SKIP() << why;
    NativeWindow::SetUp();
  }
};

TEST_F(MissingLibraries, WithoutWebKitTheNativeWindowProvisionsAndHandsOver) {
  // Slowed down so the window is seen while it downloads.
  testing_support::Standin vendor(standin_args({"--chunk", "524288", "--delay", "0.1"}));
  testing_support::Program program(without(kWebKit, {shipped(), "--debug", "a path with spaces"}),
                                   env(), stderr_);
  ASSERT_TRUE(program.started());

  const auto window = window_of(program);
  ASSERT_TRUE(window) << "no window; stderr: " << read_file(stderr_);
  EXPECT_EQ(window->width, 512);
  EXPECT_EQ(window->height, 300);
  EXPECT_EQ(screen_.icon_sides(kTitle),
            testing_support::icon_sides_x11_takes(testing_support::icon_sides_in(VALDRENHOF_SOURCE_DIR "/icons")));
  EXPECT_FALSE(webkit_mapped(program)) << "it is not the native window";

  // Pictures until it closes, so the download and unpacking are on record.
  EXPECT_GT(testing_support::photograph_while_running(program, screen_, ARTIFACTS_DIR, "native-run-",
                                                     *window, 100),
            0)
      << "the window never showed its content";

  ASSERT_EQ(program.wait(), 0) << read_file(stderr_);
  EXPECT_EQ(read_file(stderr_), "");

  expect_launcher_started({"--debug", "a path with spaces"});
}

TEST_F(MissingLibraries, WithoutWebKitTheErrorsCloseButtonEndsWithZeroAtLargeText) {
  // No stand-in: the vendor's API and the fallback's host both refuse.
  auto large_text = env();
  large_text["GDK_DPI_SCALE"] = "1.25";
  testing_support::Program program(without(kWebKit, {shipped()}), large_text, stderr_);
  const auto window = window_of(program);
  ASSERT_TRUE(window) << "no window; stderr: " << read_file(stderr_);
  // Grown with the text, as the web window does.
  EXPECT_EQ(window->width, 640);
  EXPECT_EQ(window->height, 375);
  ASSERT_TRUE(shows_error(program, *window, "native-error-125")) << read_file(stderr_);

  // The close button: right end of the 36px title bar, 0.75em in, 28px wide,
  // all grown by 1.25.
  screen_.click(window->x + window->width - 33, window->y + 22);
  EXPECT_EQ(program.wait(), 0) << read_file(stderr_);
  EXPECT_EQ(read_file(stderr_), "");
  EXPECT_FALSE(fs::exists(report_)) << "a launcher was started";
  EXPECT_FALSE(fs::exists(store_ + "/JRE-25/success-extracted-mark"));
}

TEST_F(MissingLibraries, WithoutWebKitRetryAfterAFailureStartsASecondRun) {
  // The first run finds nobody at the vendor's addresses.
  testing_support::Program program(without(kWebKit, {shipped()}), env(), stderr_);
  const auto window = window_of(program);
  ASSERT_TRUE(window) << "no window; stderr: " << read_file(stderr_);
  ASSERT_TRUE(shows_error(program, *window, "native-before-retry")) << read_file(stderr_);

  // Now the vendor answers; Enter on the window presses the focused retry.
  testing_support::Standin vendor(standin_args());
  screen_.key(kTitle, "Return");

  EXPECT_EQ(program.wait(), 0) << read_file(stderr_);
  EXPECT_EQ(read_file(stderr_), "");
  EXPECT_EQ(requests_for("/v1/liberica/releases").size(), 1u);
  EXPECT_EQ(downloads_of(std::string("/files/") + e2e::kArchiveName), 1u);
  expect_launcher_started({});
}

// WebKit's own processes, from the library's folder; the loader's cache
// names the library.
std::string webkit_helper(const std::string& name) {
  const auto libs = library_files("libwebkit2gtk-4.1.so.0");
  return libs.empty() ? std::string() : (fs::path(libs[0]).parent_path() / "webkit2gtk-4.1" / name).string();
}

// WebKit loads, but its web process cannot start: WebKit would end the
// whole program. The native window does the run instead.
TEST_F(MissingLibraries, AWebProcessThatCannotStartLeavesTheRunToTheNativeWindow) {
  const std::string web_process = webkit_helper("WebKitWebProcess");
  ASSERT_TRUE(fs::exists(web_process)) << web_process;
  // Slow enough that the run, begun with the window, is still under way
  // when the window is looked for.
  testing_support::Standin vendor(standin_args({"--chunk", "524288", "--delay", "0.1"}));
  testing_support::Program program(hiding({web_process}, {shipped(), "--debug"}), env(), stderr_);
  ASSERT_TRUE(program.started());
  const auto window = window_of(program);
  ASSERT_TRUE(window) << "no window; stderr: " << read_file(stderr_);
  EXPECT_EQ(window->width, 512);
  screenshot("unstartable-web-process");
  ASSERT_EQ(program.wait(), 0) << read_file(stderr_);
  expect_launcher_started({"--debug"});
  EXPECT_EQ(downloads_of("/files/"), 1u);
}

// The web process dies mid-download, as a crash would end it: the native
// window takes over the same run, which goes on to hand over; no second
// download starts.
TEST_F(NativeWindow, AWebProcessKilledMidDownloadHandsTheRunToTheNativeWindow) {
  testing_support::Standin vendor(standin_args({"--chunk", "524288", "--delay", "0.1"}));
  testing_support::Program program({shipped(), "--debug"}, env(), stderr_);
  ASSERT_TRUE(program.started());
  // The page is on screen and the download under way.
  std::string web_window;
  ASSERT_TRUE(wait_for([&] {
    return (!requests_for("/files/").empty() && !(web_window = screen_.window_id(kTitle)).empty()) ||
           !program.running();
  })) << read_file(stderr_);
  pid_t web_process = 0;
  ASSERT_TRUE(wait_for([&] {
    return (web_process = child_named(program.pid(), "WebKitWebProces")) != 0 || !program.running();
  }));
  ASSERT_TRUE(program.running()) << "ended before the download; stderr: " << read_file(stderr_);
  ASSERT_GT(web_process, 0);
  ASSERT_EQ(::kill(web_process, SIGKILL), 0);

  // Another window under the same title: the native one.
  std::string native;
  EXPECT_TRUE(wait_for([&] {
    native = screen_.window_id(kTitle);
    return (!native.empty() && native != web_window) || !program.running();
  }));
  if (const auto window = screen_.find_window(kTitle)) {
    testing_support::photograph_while_running(program, screen_, ARTIFACTS_DIR, "taken-over-",
                                              *window, 100);
  }
  ASSERT_EQ(program.wait(), 0) << read_file(stderr_);
  expect_launcher_started({"--debug"});
  // The download may have been split into ranged parts; it started once.
  EXPECT_EQ(downloads_of("/files/"), 1u) << "a second run downloaded again";
  EXPECT_EQ(requests_for("/v1/liberica/releases").size(), 1u);
}

// An address-space limit (ulimit -v) too small for WebKit's JavaScript
// engine, which would end the program at its start without a word: the
// native window does the run. Java cannot start under such limits either, so
// the run ends with the launcher spawned and the runtime complete.
TEST_F(NativeWindow, AnAddressSpaceLimitTooSmallForWebKitLeavesTheRunToTheNativeWindow) {
  for (const char* limit : {"1073741824", "2147483648", "5368709120"}) {
    SCOPED_TRACE(std::string("prlimit --as=") + limit);
    fs::remove_all(store_);
    // Slow enough that the run, begun with the window, is still under way
    // when the window is looked for.
    testing_support::Standin vendor(standin_args({"--chunk", "524288", "--delay", "0.1"}));
    testing_support::Program program({"/usr/bin/prlimit", std::string("--as=") + limit, shipped()}, env(),
                                     stderr_);
    ASSERT_TRUE(program.started());
    const auto window = window_of(program);
    ASSERT_TRUE(window) << "no window; stderr: " << read_file(stderr_);
    EXPECT_EQ(window->width, 512);
    EXPECT_FALSE(webkit_mapped(program)) << "the web view was loaded";
    EXPECT_EQ(program.wait(), 0) << read_file(stderr_);
    EXPECT_TRUE(fs::exists(store_ + "/JRE-25/success-extracted-mark"));
    EXPECT_FALSE(fs::exists(store_ + "/JRE-25.new")) << "the archive and the staging folder are gone";
  }
}

// A limit too small for any window, under which GTK's threads would end the
// program with a crash at some point of the run: it says so at once.
TEST_F(NativeWindow, AnAddressSpaceLimitTooSmallForAnyWindowIsSaidAtOnce) {
  for (const char* limit : {"134217728", "402653184"}) {
    SCOPED_TRACE(std::string("prlimit --as=") + limit);
    const auto run = testing_support::run_process({"/usr/bin/prlimit", std::string("--as=") + limit, shipped()},
                                                  env(), std::chrono::seconds(120));
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_EQ(run.err.rfind("Failed to load the installer window: reserving ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(" under the address-space limit (ulimit -v) of " +
                           std::to_string(std::stoull(limit) >> 20) + " MiB: Cannot allocate memory (os error 12)\n"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(store_ + "/velmorant-config.json"));
  }
}

TEST_F(MissingLibraries, StartUpFailuresSayWhatIsMissing) {
  const std::string no_gtk =
      "GTK 3 (libgtk-3.so.0) is not installed; install your distribution's GTK 3 package (libgtk-3-0 on Debian and Ubuntu)\n";
  const struct {
    const char* name;
    std::vector<std::string> missing;
    bool display;
    std::string says;  // all of standard error, or its start
    bool whole;
  } cases[] = {
      {"no GTK", kGtk, true, no_gtk, true},
      // GTK's absence is told first: no display would not help either.
      {"no GTK, no display", kGtk, false, no_gtk, true},
      // A display failure is no reason to fall back: the native window
      // could not open either.
      {"no WebKit, no display", kWebKit, false, "Failed to initialize gtk backend! ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = testing_support::run_process(without(c.missing, {shipped()}), env(c.display),
                                                  std::chrono::seconds(120));
    EXPECT_NE(run.exit_code, 0);
    EXPECT_NE(run.exit_code, -1) << "did not end by itself";
    if (c.whole) {
      EXPECT_EQ(run.err, c.says);
    } else {
      EXPECT_EQ(run.err.rfind(c.says, 0), 0u) << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    EXPECT_FALSE(fs::exists(store_ + "/velmorant-config.json"));
  }
}

}  // namespace
