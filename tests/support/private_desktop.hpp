#pragma once
// One private X server per test process with GTK on it, bare or under a
// compositing manager that the test can stop and start again, and the
// turning of GTK's main loop while a test waits.

#include <glib.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "gui/gtk_start.hpp"
#include "support/xvfb.hpp"

namespace testing_support {

// Generous: the machine may be loaded, and these waits only guard against hangs.
inline constexpr std::chrono::seconds kPagePatience{90};

// Runs the main loop until `done` holds; false when `limit` passed first.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = kPagePatience) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!g_main_context_pending(nullptr)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Runs the main loop for `span` whatever happens.
inline void pump_for(std::chrono::milliseconds span) {
  const auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// What the private X server shows around the window.
enum class Desktop {
  bare,        // a black screen, nothing composited
  composited,  // under a compositing manager, xcompmgr, which paints the screen grey
};

// xcompmgr on one display, for as long as this lives or until stopped.
class Compositor {
 public:
  explicit Compositor(std::string display) : display_(std::move(display)) {}
  ~Compositor() { stop(); }
  Compositor(const Compositor&) = delete;
  Compositor& operator=(const Compositor&) = delete;

  bool start() {
    if (pid_ > 0) return true;
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(1);
      ::execlp("xcompmgr", "xcompmgr", "-d", display_.c_str(), nullptr);
      ::_exit(127);
    }
    return pid_ > 0;
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  std::string display_;
  pid_t pid_ = -1;
};

// Whether GTK sees the screen composited as `desktop` asks, after turning the
// loop until it does.
inline bool screen_becomes(Desktop desktop) {
  return wait_until([desktop] {
    return (gdk_screen_is_composited(gdk_screen_get_default()) != FALSE) == (desktop == Desktop::composited);
  });
}

// The compositor of the display open_private_display started.
inline Compositor*& private_compositor() {
  static Compositor* compositor = nullptr;
  return compositor;
}

// Starts one private X server for this process and GTK on it; the reason
// when that failed, empty when all is well. GTK reads its display settings
// (GDK_SCALE, GDK_DPI_SCALE) here, once per process, so the first call
// decides the desktop; a later one asking for another cannot have it. Where
// the desktop composites, GTK has seen the compositing manager arrive.
inline std::string open_private_display(Desktop desktop = Desktop::bare) {
  static const Desktop opened = desktop;
  static const std::string failure = [desktop] {
    auto* server = new Xvfb();  // lives as long as the process
    if (server->display().empty()) return std::string("Xvfb did not start");
    private_compositor() = new Compositor(server->display());  // as long as the server
    if (desktop == Desktop::composited && !private_compositor()->start()) {
      return std::string("cannot start xcompmgr");
    }
    ::setenv("DISPLAY", server->display().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    static char name[] = "valdrenhof-tests";
    static char* args[] = {name, nullptr};
    auto ok = valdrenhof::gui::init_gtk(1, args);
    if (!ok) return "no display: " + ok.error();
    if (!screen_becomes(desktop)) return std::string("xcompmgr never took over the screen");
    return std::string();
  }();
  if (failure.empty() && opened != desktop) return "this process opened another desktop; run the test alone";
  return failure;
}

}  // namespace testing_support
