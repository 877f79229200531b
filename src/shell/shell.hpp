#pragma once
// The desktop shell: one GTK window holding one WebKit web view that shows
// the embedded page from the private origin, the page bridge, and the event
// loop. Everything here runs on the main thread except AppHandle::emit.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/util.hpp"
#include "gui/event_hub.hpp"
#include "gui/gobject_ptr.hpp"
#include "gui/look.hpp"
#include "provision/events.hpp"
#include "shell/bundle.hpp"

namespace valdrenhof::shell {

class Shell;

// Answers one page command: the reply as JSON text, or nullopt when the name
// is not a command (the page then gets "unknown command <name>").
using CommandHandler =
    std::function<std::optional<std::string>(std::string_view, const std::shared_ptr<AppHandle>&)>;
// Runs once the window exists, before the loop; a failure ends the program.
using SetupStep = std::function<Status(Shell&)>;

struct ShellConfig {
  const bundle::Table* bundle = nullptr;
  gui::WindowLook window;
  std::string entry_path = "index.html";
  CommandHandler on_command;
  SetupStep setup;
};

class Shell {
 public:
  // Builds the window, hidden, with its web view loading the entry document.
  // GTK must have been initialised.
  static Result<std::unique_ptr<Shell>> create(ShellConfig config);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // The handle the commands and the provisioning run see.
  std::shared_ptr<AppHandle> app() const;

  // The window; nullptr once it has been destroyed.
  GtkWindow* window() const { return window_; }
  // Shows the window when its page asks for it (the bridge's window
  // operation "show", sent once the page has what its first picture needs),
  // and at the latest `at_latest` from now, so that a page that never asks
  // still gets seen. Until then the page is laid out and run, but not drawn.
  void show_window_on_first_paint(std::chrono::milliseconds at_latest);
  WebKitWebView* web_view() const { return view_; }

  // Calls `give_up` once, on the main loop, when the page has not asked to
  // be shown (see above) within `bound` from now, or when its web process
  // ends, whenever that is: the window then shows nothing and never will.
  void watch_renderer(std::chrono::milliseconds bound, std::function<void(std::string_view why)> give_up);

  // Runs the setup step and the event loop on the calling (main) thread.
  // Returns the status passed to request_exit, 0 when the window was closed,
  // or the setup step's failure.
  Result<int> run();

  // Ends the loop with `status` (main thread).
  void request_exit(int status);
  std::optional<int> exit_requested() const { return exit_status_; }

  // Listener ids the current document has registered for `event`.
  std::size_t listener_count(std::string_view event) const;

 private:
  explicit Shell(ShellConfig config);
  void build_context();
  Status build_bridge();
  void build_view();
  void build_window();
  void show_now();
  void square_frame(bool square);

  // Signal handlers.
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer table);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static void on_window_destroy(GtkWidget*, gpointer self);
  static void on_activate(GApplication*, gpointer self);
  static gboolean on_show_deadline(gpointer self);
  static gboolean on_paint_deadline(gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                        gpointer self);
  void renderer_failed(std::string_view why);

  // One bridge request; the reply text or a rejection reason.
  Result<std::string> handle_request(std::string_view text);
  Result<std::string> window_operation(std::string_view op);

  void deliver(std::string_view name, std::string_view payload_json);

  ShellConfig config_;
  gui::GObjectPtr<GtkApplication> application_;
  gui::GObjectPtr<WebKitWebContext> context_;
  gui::GObjectPtr<WebKitUserContentManager> content_;
  // The page's frame made square, while the window is (gui::new_window).
  CPtr<WebKitUserStyleSheet, webkit_user_style_sheet_unref> square_sheet_;
  GtkWindow* window_ = nullptr;  // owned by GTK's toplevel list until destroyed
  WebKitWebView* view_ = nullptr;  // owned by window_
  std::shared_ptr<gui::EventHub> hub_;
  std::map<std::string, std::set<std::uint64_t>, std::less<>> listeners_;
  std::uint64_t next_listener_id_ = 1;
  std::optional<int> exit_status_;
  std::optional<std::string> setup_failure_;
  bool running_ = false;
  guint show_deadline_ = 0;  // timer source of show_window_on_first_paint
  // watch_renderer's: its timer source, whether the page asked to be shown,
  // and what to call, until it has been called.
  guint paint_deadline_ = 0;
  bool page_shown_ = false;
  std::function<void(std::string_view why)> give_up_;

  struct Press {
    guint button;
    gint x_root, y_root;
    guint32 time;
  };
  std::optional<Press> last_press_;
};

}  // namespace valdrenhof::shell
