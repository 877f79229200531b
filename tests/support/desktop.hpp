#pragma once
// The shipped program on a private X server, as end-to-end tests drive it:
// started in the background, its window found and photographed, the pointer
// and keyboard driven through xdotool, ImageMagick measuring the pictures.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/icons.hpp"
#include "support/lines.hpp"

extern char** environ;

namespace testing_support {

// Generous: a busy machine builds, tests and runs a JVM meanwhile.
inline constexpr auto kDesktopPatience = std::chrono::seconds(240);

inline std::string run_shell(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

inline bool wait_for(const std::function<bool()>& done,
                     std::chrono::seconds limit = kDesktopPatience) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// A program running in the background (argv[0] a path), its standard error
// in a file. `env` entries replace or (nullopt) remove our own variables.
class Program {
 public:
  Program(const std::vector<std::string>& argv,
          const std::map<std::string, std::optional<std::string>>& env,
          const std::filesystem::path& err) {
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry(*e);
      if (env.count(entry.substr(0, entry.find('='))) == 0) env_strings.push_back(entry);
    }
    for (const auto& [k, v] : env) {
      if (v) env_strings.push_back(k + "=" + *v);
    }
    std::vector<std::string> args = argv;
    std::vector<char*> cargv, cenv;
    for (auto& a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env_strings) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (::posix_spawn(&pid_, cargv[0], &actions, nullptr, cargv.data(), cenv.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  bool running() {
    if (status_) return false;
    int st;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return false;
    }
    return true;
  }
  // The exit status, or nullopt if it is still running after `limit`.
  std::optional<int> wait(std::chrono::seconds limit = kDesktopPatience) {
    wait_for([&] { return !running(); }, limit);
    return status_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;

  std::string crop() const {
    return std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" +
           std::to_string(y);
  }
};

// One X display as the tests look at it.
class Screen {
 public:
  explicit Screen(std::string display) : display_(std::move(display)) {}

  // A command run against this display; its standard output.
  std::string x(const std::string& command) const {
    return run_shell("DISPLAY=" + display_ + " " + command + " 2>/dev/null");
  }

  // The X id of the visible window with this exact title (of the process
  // `pid`, when given), or empty.
  std::string window_id(const std::string& title, std::optional<pid_t> pid = std::nullopt) const {
    const std::string of_pid = pid ? "--all --pid " + std::to_string(*pid) + " " : "";
    const std::string ids = x("xdotool search --onlyvisible " + of_pid + "--name '^" + title + "$' | head -n1");
    return ids.substr(0, ids.find('\n'));
  }

  std::optional<Geometry> find_window(const std::string& title, std::optional<pid_t> pid = std::nullopt) const {
    const std::string id = window_id(title, pid);
    if (id.empty()) return std::nullopt;
    const std::string shell = x("xdotool getwindowgeometry --shell " + id);
    Geometry g;
    for (const auto& [key, field] : {std::pair{"X=", &g.x}, std::pair{"Y=", &g.y},
                                     std::pair{"WIDTH=", &g.width}, std::pair{"HEIGHT=", &g.height}}) {
      auto v = lines_with(shell, key);
      if (v.empty()) return std::nullopt;
      *field = std::stoi(v[0]);
    }
    return g;
  }

  // The sides of the icons the window offers the desktop, in its order.
  std::vector<int> icon_sides(const std::string& title) const {
    const std::string id = window_id(title);
    return id.empty() ? std::vector<int>{} : icon_sides_in_xprop(x("xprop -id " + id + " _NET_WM_ICON"));
  }

  std::filesystem::path screenshot(const std::filesystem::path& dir, const std::string& name) const {
    std::filesystem::create_directories(dir);
    const auto out = dir / (name + ".png");
    x("import -window root " + out.string());
    return out;
  }

  void click(int x_pos, int y_pos) const {
    x("xdotool mousemove " + std::to_string(x_pos) + " " + std::to_string(y_pos) + " click 1");
  }

  // Gives the window the keyboard (there is no window manager to do it) and
  // presses `key` there.
  void key(const std::string& title, const std::string& key) const {
    const std::string id = window_id(title);
    if (!id.empty()) x("xdotool windowfocus --sync " + id + " key " + key);
  }

  const std::string& display() const { return display_; }

 private:
  std::string display_;
};

// Share of the window's pixels that are of the page's error reds.
inline double red_share(const std::filesystem::path& shot, const Geometry& g) {
  const std::string out = run_shell(
      "convert " + shot.string() + " -crop " + g.crop() +
      " +repage -fx '(r>0.8&&g>0.25&&g<0.55&&b>0.2&&b<0.5)?1:0' -format '%[fx:mean]' info: "
      "2>/dev/null");
  return out.empty() ? 0.0 : std::stod(out);
}

// How many colours the window's area shows: a blank or black window has few.
inline int colours(const std::filesystem::path& shot, const Geometry& g) {
  const std::string out = run_shell("convert " + shot.string() + " -crop " + g.crop() +
                                    " +repage -format %k info: 2>/dev/null");
  return out.empty() ? 0 : std::stoi(out);
}

// Pictures every 300 ms while `program` runs (at most `most`), so what it
// showed is on record; returns how many, taken while it still ran, show more
// than `min_colours` colours in `window` (a blank or black window has few).
inline int photograph_while_running(Program& program, const Screen& screen,
                                    const std::filesystem::path& dir, const std::string& prefix,
                                    const Geometry& window, int min_colours, int most = 40) {
  int shots = 0, drawn = 0;
  while (program.running() && shots < most) {
    const auto shot = screen.screenshot(dir, prefix + std::to_string(++shots));
    if (program.running() && colours(shot, window) > min_colours) ++drawn;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  return drawn;
}

// A real runtime packed as the vendor packs it, a tar.gz with one top
// folder, made once at `archive` (written aside and renamed, so a reader
// never sees half of it).
inline std::filesystem::path packed_runtime(const std::filesystem::path& jre_dir,
                                            const std::filesystem::path& archive) {
  if (!std::filesystem::exists(archive)) {
    const auto jre = std::filesystem::canonical(jre_dir);
    const std::string tmp = archive.string() + ".tmp" + std::to_string(::getpid());
    const std::string cmd = "tar -C " + jre.parent_path().string() + " -czf " + tmp + " " +
                            jre.filename().string() + " && mv " + tmp + " " + archive.string();
    if (std::system(cmd.c_str()) != 0) return {};
  }
  return archive;
}

}  // namespace testing_support
