#pragma once
// The progress window in plain GTK 3 widgets, for desktops where the web
// view cannot be loaded: the page's texts, figures and colours, driven by
// the same provisioning events. Everything here runs on the main thread
// except AppHandle::emit.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "gui/event_hub.hpp"
#include "gui/look.hpp"
#include "native/progress_model.hpp"
#include "provision/events.hpp"

namespace valdrenhof::native {

// Starts one provisioning run that reports to `app`; called on the main
// thread, once when the window is on screen and again on every retry.
using StartRun = std::function<void(const std::shared_ptr<AppHandle>& app)>;

class NativeView {
 public:
  // Builds the window, hidden. GTK must have been initialised.
  static Result<std::unique_ptr<NativeView>> create(gui::WindowLook look, StartRun start_run,
                                                    Clock clock = wall_clock_ms);
  ~NativeView();
  NativeView(const NativeView&) = delete;
  NativeView& operator=(const NativeView&) = delete;

  // Shows the window, starts the first run once it is mapped, and runs the
  // loop until an exit is requested; returns that status. Closing the window
  // through the window manager ends it with 0.
  int run();

  // Ends the loop with `status`.
  void request_exit(int status);

  // The handle runs report through.
  std::shared_ptr<AppHandle> app() const;
  GtkWindow* window() const { return window_; }

 private:
  struct Widgets;

  NativeView(gui::WindowLook look, StartRun start_run, Clock clock);
  void build();
  GtkWidget* build_title_row();
  GtkWidget* build_header();
  void fold_header(bool errored);
  GtkWidget* build_panel();
  GtkWidget* build_banner();
  void fit_error_lines();
  void deliver(std::string_view name, std::string_view payload_json);
  void start();
  void retry();
  void render();

  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer self);
  void copy_error();

  gui::WindowLook look_;
  StartRun start_run_;
  ProgressModel model_;
  std::shared_ptr<gui::EventHub> hub_;
  GtkWindow* window_ = nullptr;  // owned by GTK's toplevel list until destroyed
  std::unique_ptr<Widgets> w_;
  double scale_ = 1;  // of the design size, with the text
  bool started_ = false;
  bool running_ = false;
  bool showed_error_ = false;
  guint copied_timer_ = 0;
  std::optional<int> exit_status_;
};

}  // namespace valdrenhof::native
