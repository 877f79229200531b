// The shipped file from an empty store, as a user meets it: the window on a
// real X server, the page in a real web view, the runtime from the local
// vendor stand-in, a real JVM running the appended launcher. Screenshots go
// to the artifacts folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "e2e/shipped_window.hpp"
#include "support/desktop.hpp"
#include "support/fs.hpp"
#include "support/lines.hpp"
#include "support/process.hpp"
#include "support/standin.hpp"

namespace {

using testing_support::Geometry;
using testing_support::lines_with;
using testing_support::read_file;
using testing_support::red_share;
using testing_support::run_shell;
using testing_support::TempDir;
using testing_support::wait_for;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using e2e::kArchiveName;
using e2e::kTitle;
using e2e::shipped;

// The shipped file running in the background, its standard error in a file.
class Program : public testing_support::Program {
 public:
  Program(const std::vector<std::string>& args,
          const std::map<std::string, std::optional<std::string>>& env, const fs::path& err)
      : testing_support::Program(with_shipped(args), env, err) {}

 private:
  static std::vector<std::string> with_shipped(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {shipped()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
};

class WindowedStart : public e2e::ShippedWindow {
 protected:
  e2e::Env env(bool with_display = true) const {
    auto e = ShippedWindow::env(with_display);
    // The player's own values: the window changes them for itself only.
    e["__GL_THREADED_OPTIMIZATIONS"] = "1";
    e["__NV_DISABLE_EXPLICIT_SYNC"] = std::nullopt;
    e["WEBKIT_DISABLE_DMABUF_RENDERER"] = std::nullopt;
    e["WEBKIT_DISABLE_COMPOSITING_MODE"] = "0";
    return e;
  }

  std::string x(const std::string& command) const { return screen_.x(command); }
};

TEST_F(WindowedStart, FromAnEmptyStoreThenQuickStart) {
  // Slowed down so the window is seen while it downloads.
  testing_support::Standin vendor(standin_args({"--chunk", "524288", "--delay", "0.1"}));
  Program first({"--debug", "a path with spaces"}, env(), stderr_);
  ASSERT_TRUE(first.started());

  const auto window = window_of(first);
  ASSERT_TRUE(window) << "no window; stderr: " << read_file(stderr_);
  EXPECT_EQ(window->width, 512);
  EXPECT_EQ(window->height, 300);
  // The pictures built into the program are the window's icon, in every
  // size GTK can hand the desktop.
  EXPECT_EQ(screen_.icon_sides(kTitle),
            testing_support::icon_sides_x11_takes(testing_support::icon_sides_in(VALDRENHOF_SOURCE_DIR "/icons")));
  // Task managers show the file the player started, not the memory file the
  // window runs from.
  EXPECT_EQ(read_file("/proc/" + std::to_string(first.pid()) + "/comm"),
            fs::path(shipped()).filename().string().substr(0, 15) + "\n");
  // Pictures until it closes, so the download and unpacking are on record.
  EXPECT_GT(testing_support::photograph_while_running(first, screen_, ARTIFACTS_DIR, "first-run-",
                                                     *window, 200),
            0)
      << "the page never showed";

  ASSERT_EQ(first.wait(), 0) << read_file(stderr_);
  EXPECT_EQ(read_file(stderr_), "");

  // The launcher ran from the new runtime, with our arguments and settings;
  // record, marker, and no archive left behind.
  expect_launcher_started({"--debug", "a path with spaces"});
  const std::string report = launcher_report();
  EXPECT_EQ(lines_with(report, "launcher.noJavaCheck="), std::vector<std::string>{"true"});
  // The game gets the environment the player gave us, as on every quick
  // start: what the window set for WebKit (the renderer switch too, where
  // the machine has no render node) stays with the window.
  EXPECT_EQ(lines_with(report, "env.__GL_THREADED_OPTIMIZATIONS="), std::vector<std::string>{"1"});
  EXPECT_EQ(lines_with(report, "env.__NV_DISABLE_EXPLICIT_SYNC="), std::vector<std::string>{"<unset>"});
  EXPECT_EQ(lines_with(report, "env.WEBKIT_DISABLE_DMABUF_RENDERER="),
            std::vector<std::string>{"<unset>"});
  EXPECT_EQ(lines_with(report, "env.WEBKIT_DISABLE_COMPOSITING_MODE="), std::vector<std::string>{"0"});
  // How the shipped file told the full program its path is ours alone.
  EXPECT_EQ(lines_with(report, "env.VALDRENHOF_FILE="), std::vector<std::string>{"<unset>"});
  EXPECT_NE(read_file(store_ + "/velmorant-config.json").find("\"java_feature_version\": 25"),
            std::string::npos);

  // Next time: the quick start. Without a display a window could not open,
  // so ending well here means none was tried.
  fs::remove(report_);
  const auto second = testing_support::run_process({shipped(), "again"}, env(false));
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.err, "");
  const std::string again = launcher_report();
  EXPECT_EQ(lines_with(again, "arg="), std::vector<std::string>{"again"});
  EXPECT_EQ(lines_with(again, "env.__GL_THREADED_OPTIMIZATIONS="), std::vector<std::string>{"1"});
}

// A desktop in a language the system never generated a locale for: GTK, in
// our process and in WebKit's web process, would say so on standard error.
// The window runs without a word there, and the game gets the player's
// locale settings as they were.
TEST_F(WindowedStart, ALocaleNeverGeneratedLeavesStandardErrorClean) {
  testing_support::Standin vendor({"--port", VENDOR_PORT, "--state", VENDOR_STATE, "--archive",
                                   runtime_archive().string(), "--archive-name", e2e::kArchiveName});
  auto e = env();
  e["LANG"] = "xx_YY.UTF-8";
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LANGUAGE"}) e[variable] = std::nullopt;
  Program program({}, e, stderr_);
  ASSERT_TRUE(program.started());
  ASSERT_EQ(program.wait(), 0) << read_file(stderr_);
  EXPECT_EQ(read_file(stderr_), "");
  const std::string report = testing_support::wait_for_file(report_);
  EXPECT_EQ(lines_with(report, "env.LANG="), std::vector<std::string>{"xx_YY.UTF-8"});
  EXPECT_EQ(lines_with(report, "env.LC_ALL="), std::vector<std::string>{"<unset>"});
}

TEST_F(WindowedStart, DoubleClickOnAFreshStoreInstallsOnceAndBothHandOver) {
  testing_support::Standin vendor(standin_args({"--chunk", "524288", "--delay", "0.05"}));
  struct Copy {
    std::string arg;
    fs::path report, err;
  };
  const Copy copies[] = {{"first", data_ / "first-report.txt", data_ / "first-stderr.txt"},
                         {"second", data_ / "second-report.txt", data_ / "second-stderr.txt"}};
  std::vector<std::unique_ptr<Program>> programs;
  for (const auto& c : copies) {
    auto e = env();
    e["SAMPLE_LAUNCHER_REPORT"] = c.report.string();
    programs.push_back(std::make_unique<Program>(std::vector<std::string>{c.arg}, e, c.err));
  }
  for (std::size_t i = 0; i < programs.size(); ++i) {
    SCOPED_TRACE(copies[i].arg);
    const auto status = programs[i]->wait();
    EXPECT_EQ(status, 0) << read_file(copies[i].err);
    EXPECT_EQ(read_file(copies[i].err), "");
    if (status != 0) continue;
    // Each copy's launcher ran from the one runtime, with that copy's arguments.
    const std::string report = testing_support::wait_for_file(copies[i].report);
    EXPECT_EQ(lines_with(report, "arg="), std::vector<std::string>{copies[i].arg});
    EXPECT_EQ(lines_with(report, "java.home="), std::vector<std::string>{store_ + "/JRE-25"});
  }
  const std::string log = read_file(request_log_);
  EXPECT_EQ(requests_for("/v1/liberica/releases").size(), 1u) << log;
  EXPECT_EQ(requests_for("/files/").size(), 1u) << log;
  EXPECT_TRUE(fs::exists(store_ + "/JRE-25/success-extracted-mark"));
}

TEST_F(WindowedStart, UnreachableVendorShowsTheErrorAndCloseButtonEndsWithZero) {
  // No stand-in: both the vendor's API and the fallback's host refuse.
  Program program({}, env(), stderr_);
  ASSERT_TRUE(program.started());
  const auto window = window_of(program);
  ASSERT_TRUE(window) << "no window; stderr: " << read_file(stderr_);
  ASSERT_TRUE(shows_error(program, *window, "unreachable-vendor")) << "no error shown";

  click_close(*window);
  EXPECT_EQ(program.wait(), 0) << read_file(stderr_);
  EXPECT_EQ(read_file(stderr_), "");
  EXPECT_FALSE(fs::exists(report_)) << "a launcher was started";
  // Nothing was put in place, and no record names anything.
  EXPECT_FALSE(fs::exists(store_ + "/velmorant-config.json"));
  EXPECT_FALSE(fs::exists(store_ + "/JRE-25"));
}

TEST_F(WindowedStart, SecondCopyOpensItsOwnWindow) {
  // No vendor, so both stay on their error until closed.
  TempDir other_data;
  auto other_env = env();
  other_env["XDG_DATA_HOME"] = other_data.str();
  Program first({}, env(), stderr_);
  ASSERT_TRUE(window_of(first));
  Program second({}, other_env, other_data / "stderr.txt");
  auto count = [&] {
    const std::string ids = x("xdotool search --onlyvisible --name '^Valdrenhof$'");
    return std::count(ids.begin(), ids.end(), '\n');
  };
  ASSERT_TRUE(wait_for([&] { return count() == 2 || !second.running(); }))
      << "stderr: " << read_file(other_data / "stderr.txt");
  EXPECT_TRUE(first.running());
  // Both sit on the centre of the screen. Each is raised and clicked until
  // it ends; a window already gone is not clicked again, so a slow exit
  // cannot make a second click close the other copy.
  for (Program* p : {&second, &first}) {
    std::optional<int> status;
    ASSERT_TRUE(wait_for([&] {
      if (const auto g = screen_.find_window(kTitle, p->pid())) {
        screen_.x("xdotool windowraise " + screen_.window_id(kTitle, p->pid()));
        click_close(*g);
      }
      status = p->wait(std::chrono::seconds(2));
      return status.has_value();
    }));
    EXPECT_EQ(status, 0);
  }
}

TEST_F(WindowedStart, StartUpFailuresAreReportedWithNonZeroStatus) {
  // A broken GTK found first on the library path, standing in for a machine
  // without GTK 3 (the mount-namespace tests make it truly unloadable).
  TempDir broken_libs;
  testing_support::write_file(broken_libs / "libgtk-3.so.0", "not a library");
  auto no_gtk = env();
  no_gtk["LD_LIBRARY_PATH"] = broken_libs.str();

  const struct {
    const char* name;
    std::map<std::string, std::optional<std::string>> env;
    const char* says;
  } cases[] = {
      {"no display", env(false), "Failed to initialize gtk backend!"},
      {"no GTK", no_gtk,
       "GTK 3 (libgtk-3.so.0) is not installed; install your distribution's GTK 3 package (libgtk-3-0 on Debian and Ubuntu)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = testing_support::run_process({shipped()}, c.env);
    EXPECT_NE(run.exit_code, 0);
    EXPECT_NE(run.exit_code, -1) << "did not end by itself";
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(store_ + "/velmorant-config.json"));
  }
}

// ---- Trying again after a failed download ---------------------------------

class RetryAfterFailure : public WindowedStart {
 protected:
  // The stand-in serving the real runtime, logging each request.
  std::unique_ptr<testing_support::Standin> vendor(const std::vector<std::string>& faults) {
    return std::make_unique<testing_support::Standin>(standin_args(faults));
  }

  // Enter, as a player would press it: the retry button has the focus once
  // the error shows.
  void press_enter() const {
    const std::string id = x("xdotool search --onlyvisible --name '^Valdrenhof$' | head -n1");
    const std::string window = id.substr(0, id.find('\n'));
    x("xdotool windowfocus --sync " + window + " key --clearmodifiers Return");
  }

  // The figure of the speed label (the blue number left in the panel), read
  // from a picture of the screen; nothing when no number can be read there.
  // A decimal point that the reading misses makes a figure ten times larger,
  // so a figure read without one counts as the smaller of its two readings:
  // an error can then only hide a leap, never invent one.
  std::optional<double> shown_speed(const fs::path& shot, const Geometry& g) const {
    const fs::path crop = shot.parent_path() / (shot.stem().string() + "-speed.png");
    run_shell("convert " + shot.string() + " -crop 200x40+" + std::to_string(g.x + 36) + "+" +
              std::to_string(g.y + 205) + " +repage -fx '(b>0.55&&r<0.45)?0:1' -resize 400% " + crop.string() +
              " 2>/dev/null");
    const std::string text = run_shell("tesseract " + crop.string() +
                                       " - --psm 7 -c tessedit_char_whitelist=0123456789. 2>/dev/null");
    fs::remove(crop);
    std::size_t length = 0;
    while (length < text.size() && (std::isdigit(static_cast<unsigned char>(text[length])) || text[length] == '.')) {
      ++length;
    }
    const std::string figure = text.substr(0, length);
    if (figure.empty() || figure.front() == '.' || std::count(figure.begin(), figure.end(), '.') > 1) {
      return std::nullopt;
    }
    const double value = std::stod(figure);
    return figure.find('.') == std::string::npos && figure.size() >= 2 ? value / 10 : value;
  }

  // The Range header of every archive request the stand-in saw, "" for none.
  std::vector<std::string> archive_ranges() const {
    std::vector<std::string> out;
    for (const auto& line : requests_for("\"/files/")) {
      const auto at = line.find("[\"Range\", \"");
      out.push_back(at == std::string::npos ? "" : line.substr(at + 11, line.find('"', at + 11) - at - 11));
    }
    return out;
  }

  // The launcher ran from the installed runtime, which is complete.
  void expect_installed_and_started() {
    expect_launcher_started({});
    const fs::path jre = fs::canonical(TEST_JRE_DIR);
    for (const auto& entry : fs::recursive_directory_iterator(jre)) {
      if (!entry.is_regular_file()) continue;
      const fs::path installed = fs::path(store_) / "JRE-25" / fs::relative(entry.path(), jre);
      ASSERT_TRUE(fs::exists(installed)) << installed;
      EXPECT_EQ(fs::file_size(installed), entry.file_size()) << installed;
    }
    EXPECT_TRUE(read_file(store_ + "/JRE-25/lib/modules") == read_file(jre / "lib/modules"));
  }
};

TEST_F(RetryAfterFailure, EnterOnTheErrorStartsTheRunAgainAndItCompletes) {
  // The archive's host fails for every round a run tries it in (four), then
  // serves.
  auto standin = vendor({"--download-status", "503", "--faulty-requests", "4"});
  Program program({}, env(), stderr_);
  ASSERT_TRUE(program.started());
  const auto window = window_of(program);
  ASSERT_TRUE(window) << "no window; stderr: " << read_file(stderr_);
  ASSERT_TRUE(shows_error(program, *window, "retry-error")) << "no error shown";

  press_enter();
  ASSERT_EQ(program.wait(), 0) << read_file(stderr_);
  EXPECT_EQ(read_file(stderr_), "");
  EXPECT_EQ(archive_ranges(), (std::vector<std::string>(5, "")));
  expect_installed_and_started();
}

// The archive's connection breaks at 60 %: the run goes on by itself from
// what arrived, asking only for the rest, and installs an intact runtime.
TEST_F(RetryAfterFailure, ConnectionLostAtSixtyPercentThenTheRunContinuesFromWhatArrived) {
  const std::uintmax_t cut = fs::file_size(runtime_archive()) * 6 / 10;
  auto standin = vendor({"--truncate-after", std::to_string(cut), "--faulty-requests", "1"});
  Program program({}, env(), stderr_);
  ASSERT_TRUE(program.started());
  ASSERT_EQ(program.wait(), 0) << read_file(stderr_);
  EXPECT_EQ(read_file(stderr_), "");
  EXPECT_EQ(archive_ranges(), (std::vector<std::string>{"", "bytes=" + std::to_string(cut) + "-"}));
  expect_installed_and_started();
}

// The archive's connection freezes at 60 % and the player closes the window;
// the next start asks only for the rest. Its speed, as the page shows it,
// counts what arrives, not the part already there.
TEST_F(RetryAfterFailure, ConnectionFrozenAtSixtyPercentThenNextStartContinuesFromWhatArrived) {
  const std::uintmax_t cut = fs::file_size(runtime_archive()) * 6 / 10;
  auto standin = vendor({"--stall-after", std::to_string(cut), "--faulty-requests", "1"});
  Program first({}, env(), stderr_);
  ASSERT_TRUE(first.started());
  const auto window = window_of(first);
  ASSERT_TRUE(window) << "no window; stderr: " << read_file(stderr_);
  // The run keeps the archive beside the runtime it is making.
  const std::string archive = store_ + "/JRE-25.new/" + kArchiveName;
  ASSERT_TRUE(wait_for([&] { return (fs::exists(archive) && fs::file_size(archive) == cut) || !first.running(); }));
  ASSERT_TRUE(first.running()) << read_file(stderr_);
  click_close(*window);
  ASSERT_EQ(first.wait(), 0) << read_file(stderr_);
  EXPECT_EQ(fs::file_size(archive), cut);

  // Slow enough to be seen (at most 1.3 MB/s a connection), and held short
  // of the end until the pictures have shown the speed: a quick machine
  // would otherwise finish before the first picture could read a figure.
  standin.reset();
  const fs::path seen = data_ / "speed-seen";
  standin = vendor({"--chunk", "131072", "--delay", "0.1", "--hold-at",
                    std::to_string(fs::file_size(runtime_archive()) * 9 / 10), "--hold-until", seen.string()});
  Program second({}, env(), stderr_);
  ASSERT_TRUE(second.started());
  std::vector<double> speeds;
  for (int shot = 1; second.running() && shot <= 120; ++shot) {
    const auto picture = screenshot("cut-restart-continued-" + std::to_string(shot));
    if (const auto g = screen_.find_window(kTitle); g && second.running()) {
      if (const auto speed = shown_speed(picture, *g)) speeds.push_back(*speed);
    }
    // Two figures above zero: the meter has counted what arrived.
    if (std::count_if(speeds.begin(), speeds.end(), [](double s) { return s > 0; }) >= 2) break;
    std::this_thread::sleep_for(300ms);
  }
  testing_support::write_file(seen, "");
  ASSERT_EQ(second.wait(), 0) << read_file(stderr_);
  // The rest may come over several ranged connections, four at most: still
  // well below this. A meter that counted the part already there as just
  // received would show well over a hundred.
  std::string shown;
  for (const double speed : speeds) shown += " " + std::to_string(speed);
  EXPECT_FALSE(speeds.empty()) << "no speed could be read from the pictures";
  for (const double speed : speeds) EXPECT_LE(speed, 60.0) << "the speed leapt when the download went on:" << shown;
  EXPECT_EQ(read_file(stderr_), "");
  fs::copy_file(request_log_, fs::path(ARTIFACTS_DIR) / "cut-restart-requests.log",
                fs::copy_options::overwrite_existing);
  const auto ranges = archive_ranges();
  ASSERT_GE(ranges.size(), 2u);
  EXPECT_EQ(ranges[0], "");
  EXPECT_EQ(ranges[1], "bytes=" + std::to_string(cut) + "-");
  EXPECT_EQ(std::count(ranges.begin(), ranges.end(), ""), 1) << "a download started again from the start";
  expect_installed_and_started();
}

// The shipped executable needs no shared library at all (not even a
// dynamic loader); the full program it carries only the C runtime, the rest
// being in its modules.
TEST_F(WindowedStart, ExecutableNeedsNothingAndTheFullProgramOnlyTheCRuntime) {
  const fs::path app = fs::path(SHIPPED_FILE).parent_path() / "src/app";
  const std::string exe = (app / "valdrenhof").string();
  EXPECT_EQ(run_shell("readelf -lW " + exe + " | grep -c INTERP || true"), "0\n");
  EXPECT_EQ(run_shell("readelf -d " + exe + " | grep -c NEEDED || true"), "0\n");

  const std::string full = (app / "valdrenhof-full").string();
  const std::string needed = run_shell("readelf -d " + full + " | grep NEEDED");
  ASSERT_FALSE(needed.empty());
  // Threads and dlopen have libraries of their own in the glibc linked against (2.31).
  for (const auto& line : lines_with(needed, " ")) {
    bool c_runtime = false;
    for (const char* library : {"[libc.so.6]", "[ld-linux-x86-64.so.2]", "[libpthread.so.0]", "[libdl.so.2]"}) {
      c_runtime = c_runtime || line.find(library) != std::string::npos;
    }
    EXPECT_TRUE(c_runtime) << line;
  }
}

}  // namespace
