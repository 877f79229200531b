#include "shell/shell.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <utility>
#include <nlohmann/json.hpp>

#include "core/util.hpp"
#include "gui/embedded.hpp"
#include "gui/window.hpp"
#include "shell/origin.hpp"

// The page bridge, linked in from bridge.js at build time.
namespace valdrenhof::embedded {
Bytes bridge_js();
}

namespace valdrenhof::shell {

using gui::GCharPtr;
using gui::GObjectPtr;

namespace {

constexpr const char* kMessageHandler = "valdrenhof";

void reply_text(WebKitScriptMessageReply* reply, JSCValue* message, const std::string& text) {
  auto value = GObjectPtr<JSCValue>::adopt(
      jsc_value_new_string(jsc_value_get_context(message), text.c_str()));
  webkit_script_message_reply_return_value(reply, value.get());
}

}  // namespace

Shell::Shell(ShellConfig config) : config_(std::move(config)) {}

Result<std::unique_ptr<Shell>> Shell::create(ShellConfig config) {
  if (config.bundle == nullptr) return fail("no page bundle");
  std::unique_ptr<Shell> shell(new Shell(std::move(config)));
  Shell* self = shell.get();
  shell->hub_ = gui::EventHub::create(
      [self](std::string_view name, std::string_view payload) { self->deliver(name, payload); },
      [self](int status) { self->request_exit(status); });
  shell->build_context();
  if (auto bridge = shell->build_bridge(); !bridge) return fail(bridge.error());
  shell->build_view();
  shell->build_window();
  webkit_web_view_load_uri(shell->view_, private_url(shell->config_.entry_path).c_str());
  return shell;
}

Shell::~Shell() {
  hub_->detach();
  if (show_deadline_ != 0) g_source_remove(show_deadline_);
  if (paint_deadline_ != 0) g_source_remove(paint_deadline_);
  // Every handler given `this` goes before anything is torn down. Destroying
  // the window still emits signals on it and on the view (the window's
  // "destroy", the view's load signals as its page closes); the content
  // manager is shared with WebKit, which keeps it as long as the view lives;
  // and a pending script call keeps the view itself alive past
  // gtk_widget_destroy. A handler that ran then would reach members that are
  // being or have been destroyed.
  auto disconnect = [this](gpointer instance) {
    if (instance != nullptr) g_signal_handlers_disconnect_by_data(instance, this);
  };
  disconnect(application_.get());
  disconnect(content_.get());
  disconnect(view_);
  disconnect(window_);
  if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
}

std::shared_ptr<AppHandle> Shell::app() const { return hub_; }

void Shell::build_context() {
  // Ephemeral: no cookies, storage or caches survive the run.
  context_ = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
  // The handler needs only the table, which outlives every request; a
  // scheme cannot be unregistered, so it must not be given this object.
  webkit_web_context_register_uri_scheme(
      context_.get(), std::string(kScheme).c_str(), &Shell::on_scheme_request,
      const_cast<bundle::Table*>(config_.bundle), nullptr);
  // Secure, so the origin counts as a secure context; CORS-enabled, because
  // module scripts are fetched in CORS mode and would otherwise be refused.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(kScheme).c_str());
}

Status Shell::build_bridge() {
  content_ = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  // Top frame only, and only documents of our origin get the bridge.
  const std::string allow_pattern = std::string(kOrigin) + "/*";
  const gchar* allow_list[] = {allow_pattern.c_str(), nullptr};
  // The embedded bytes end in a NUL.
  WebKitUserScript* script = webkit_user_script_new(
      embedded::text(embedded::bridge_js()).data(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content_.get(), script);
  webkit_user_script_unref(script);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          content_.get(), kMessageHandler, nullptr)) {
    return fail("cannot register the page bridge");
  }
  g_signal_connect(content_.get(), "script-message-with-reply-received::valdrenhof",
                   G_CALLBACK(&Shell::on_message), this);
  return {};
}

void Shell::build_view() {
  auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                       "user-content-manager", content_.get(), "settings",
                                       settings.get(), nullptr));
  // The page paints its own rounded frame; everything outside stays clear.
  const GdkRGBA clear{0.0, 0.0, 0.0, 0.0};
  webkit_web_view_set_background_color(view_, &clear);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&Shell::on_decide_policy), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(&Shell::on_permission_request),
                   nullptr);
  g_signal_connect(view_, "context-menu", G_CALLBACK(&Shell::on_context_menu), nullptr);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&Shell::on_load_changed), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(&Shell::on_button_press), this);
}

void Shell::build_window() {
  // WebKitGTK zooms the page by the desktop's text scale; a window of the
  // page's own size would cut the zoomed page off. So the window takes the
  // zoomed size and the page lays out as at 100 %. A window that is not
  // resizable takes its size from its content, so the web view asks for the
  // size as well as the window. (A change of text size while the window is
  // open is not followed: the view's natural size is the laid-out page, so
  // the window could grow with it but never shrink back.)
  const gui::Size size = gui::size_on_screen(config_.window);
  window_ = gui::new_window(config_.window, size, [this](bool rounded) { square_frame(!rounded); });
  // Shown at the latest after a deadline, possibly before the page's first
  // paint: the frame is there from the window's first picture.
  gui::paint_frame_under_content(window_);
  gtk_widget_set_size_request(GTK_WIDGET(view_), size.width, size.height);
  g_signal_connect(window_, "destroy", G_CALLBACK(&Shell::on_window_destroy), this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));  // the window itself stays hidden until shown
}

void Shell::square_frame(bool square) {
  // Where the screen does not composite, the window is a plain rectangle in
  // the frame's colours; the page's rounded border would sit inside it.
  static constexpr const char* kSquareFrame = ".app-window { border-radius: 0 !important; }";
  if (square == (square_sheet_ != nullptr)) return;
  if (square) {
    square_sheet_.reset(webkit_user_style_sheet_new(kSquareFrame, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr));
    webkit_user_content_manager_add_style_sheet(content_.get(), square_sheet_.get());
  } else {
    webkit_user_content_manager_remove_style_sheet(content_.get(), square_sheet_.get());
    square_sheet_.reset();
  }
}

void Shell::show_window_on_first_paint(std::chrono::milliseconds at_latest) {
  if (show_deadline_ != 0) g_source_remove(show_deadline_);
  show_deadline_ = g_timeout_add(static_cast<guint>(std::max<std::int64_t>(at_latest.count(), 0)),
                                 &Shell::on_show_deadline, this);
}

void Shell::show_now() {
  if (show_deadline_ != 0) {
    g_source_remove(show_deadline_);
    show_deadline_ = 0;
  }
  if (window_ != nullptr) gtk_widget_show(GTK_WIDGET(window_));
}

gboolean Shell::on_show_deadline(gpointer p) {
  auto* self = static_cast<Shell*>(p);
  self->show_deadline_ = 0;  // this source ends with the return below
  self->show_now();
  return G_SOURCE_REMOVE;
}

std::size_t Shell::listener_count(std::string_view event) const {
  const auto it = listeners_.find(event);
  return it == listeners_.end() ? 0 : it->second.size();
}

void Shell::request_exit(int status) {
  exit_status_ = status;
  if (running_ && application_) g_application_quit(G_APPLICATION(application_.get()));
}

Result<int> Shell::run() {
  // No application id: GTK then neither registers on the session bus nor
  // hands a second copy's start to the first, so copies run side by side.
  application_ = GObjectPtr<GtkApplication>::adopt(
      gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE));
  g_signal_connect(application_.get(), "activate", G_CALLBACK(&Shell::on_activate), this);
  running_ = true;
  g_application_run(G_APPLICATION(application_.get()), 0, nullptr);
  running_ = false;
  if (setup_failure_) return fail(*setup_failure_);
  return exit_status_.value_or(0);
}

void Shell::on_activate(GApplication* app, gpointer p) {
  auto* self = static_cast<Shell*>(p);
  if (self->window_ == nullptr) return;
  // The application stays alive while the window does; closing it through
  // the window manager therefore ends the loop.
  gtk_application_add_window(GTK_APPLICATION(app), self->window_);
  if (self->exit_status_) {
    g_application_quit(app);
    return;
  }
  if (self->config_.setup) {
    if (auto done = self->config_.setup(*self); !done) {
      self->setup_failure_ = done.error();
      g_application_quit(app);
    }
  }
}

void Shell::on_scheme_request(WebKitURISchemeRequest* request, gpointer table) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto fail_request = [&](GIOErrorEnum code, const std::string& text) {
    GError* error = g_error_new_literal(G_IO_ERROR, code, text.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  };
  if (uri == nullptr || !is_private_origin(uri)) {
    fail_request(G_IO_ERROR_NOT_FOUND, "not part of this application");
    return;
  }
  auto response = bundle::serve(*static_cast<const bundle::Table*>(table), uri);
  if (!response) {
    fail_request(G_IO_ERROR_FAILED, response.error());
    return;
  }
  auto* body = new std::string(std::move(response->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer b) { delete static_cast<std::string*>(b); }, body);
  const auto length = static_cast<gint64>(g_bytes_get_size(bytes));
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  auto answer =
      GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), length));
  const std::string type(response->content_type);
  webkit_uri_scheme_response_set_status(answer.get(), 200, nullptr);
  webkit_uri_scheme_response_set_content_type(answer.get(), type.c_str());
  // Only the type: no caching or policy headers.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(answer.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

gboolean Shell::on_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer p) {
  auto* self = static_cast<Shell*>(p);
  // The handler is reachable from whatever document the view shows, so the
  // document's origin decides; foreign documents get no answer of substance.
  const char* uri = self->view_ != nullptr ? webkit_web_view_get_uri(self->view_) : nullptr;
  if (uri == nullptr || !is_private_origin(uri)) {
    webkit_script_message_reply_return_error_message(reply, "not allowed");
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "malformed request");
    return TRUE;
  }
  GCharPtr text(jsc_value_to_string(value));
  auto answer = self->handle_request(text.get() != nullptr ? text.get() : "");
  if (answer) {
    reply_text(reply, value, *answer);
  } else {
    webkit_script_message_reply_return_error_message(reply, answer.error().c_str());
  }
  return TRUE;
}

Result<std::string> Shell::handle_request(std::string_view text) {
  const auto request = nlohmann::json::parse(text, nullptr, false);
  if (request.is_discarded() || !request.is_object()) return fail("malformed request");
  auto field = [&](const char* key) -> std::optional<std::string> {
    const auto it = request.find(key);
    if (it == request.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  const auto kind = field("kind");
  if (!kind) return fail("malformed request");

  if (*kind == "invoke") {
    const auto cmd = field("cmd");
    if (!cmd) return fail("malformed request");
    std::optional<std::string> reply;
    if (config_.on_command) reply = config_.on_command(*cmd, hub_);
    if (!reply) return fail("unknown command " + *cmd);
    return *reply;
  }
  if (*kind == "listen") {
    const auto event = field("event");
    if (!event || !gui::valid_event_name(*event)) {
      return fail("invalid event name: " + event.value_or(""));
    }
    const std::uint64_t id = next_listener_id_++;
    listeners_[*event].insert(id);
    return "{\"id\":" + std::to_string(id) + "}";
  }
  if (*kind == "unlisten") {
    const auto event = field("event");
    const auto it = request.find("id");
    if (!event || it == request.end() || !it->is_number_unsigned()) {
      return fail("malformed request");
    }
    if (auto l = listeners_.find(*event); l != listeners_.end()) {
      l->second.erase(it->get<std::uint64_t>());
      if (l->second.empty()) listeners_.erase(l);
    }
    return std::string("null");
  }
  if (*kind == "window") {
    const auto op = field("op");
    if (!op) return fail("malformed request");
    return window_operation(*op);
  }
  return fail("malformed request");
}

Result<std::string> Shell::window_operation(std::string_view op) {
  if (window_ == nullptr) return fail("the window is gone");
  if (op == "show") {
    // The page's first picture is ready (show_window_on_first_paint).
    page_shown_ = true;
    show_now();
  } else if (op == "minimize") {
    gtk_window_iconify(window_);
  } else if (op == "start_dragging") {
    // The request arrives after the press it belongs to; the window manager
    // needs that press's button, position and time to take over the move.
    if (last_press_) {
      gtk_window_begin_move_drag(window_, static_cast<gint>(last_press_->button),
                                 last_press_->x_root, last_press_->y_root, last_press_->time);
    }
  } else {
    return fail("window operation not allowed: " + std::string(op));
  }
  return std::string("null");
}

void Shell::deliver(std::string_view name, std::string_view payload_json) {
  if (view_ == nullptr || listener_count(name) == 0) return;
  // The payload travels as a JSON string and is parsed once on the page.
  const std::string script = "window.__valdrenhof.__deliver(" + json_string(name) + "," +
                             json_string(payload_json) + ")";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // No document of another origin may ever load here, in any frame:
      // the bridge's message handler is visible to every document.
      auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(navigation);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri != nullptr && is_private_origin(uri)) webkit_policy_decision_use(decision);
      else webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

gboolean Shell::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

gboolean Shell::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                WebKitHitTestResult*, gpointer) {
  return TRUE;  // no menu
}

void Shell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer p) {
  // Listeners belong to a document; a new one starts with none.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Shell*>(p)->listeners_.clear();
}

gboolean Shell::on_button_press(GtkWidget*, GdkEventButton* event, gpointer p) {
  if (event->type == GDK_BUTTON_PRESS) {
    static_cast<Shell*>(p)->last_press_ =
        Press{event->button, static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
              event->time};
  }
  return FALSE;  // the page still gets the press
}

void Shell::on_window_destroy(GtkWidget*, gpointer p) {
  auto* self = static_cast<Shell*>(p);
  self->window_ = nullptr;
  self->view_ = nullptr;
}

// A web view that never paints is WebKitGTK's commonest failure: the DMA-BUF
// renderer on a driver that cannot share its buffers, a GPU-less virtual
// machine, a web process that crashes or is killed. The window stays empty,
// so the caller is told and can show the run another way.
void Shell::watch_renderer(std::chrono::milliseconds bound, std::function<void(std::string_view why)> give_up) {
  give_up_ = std::move(give_up);
  if (paint_deadline_ != 0) g_source_remove(paint_deadline_);
  paint_deadline_ = g_timeout_add(static_cast<guint>(std::max<std::int64_t>(bound.count(), 0)),
                                  &Shell::on_paint_deadline, this);
  if (view_ != nullptr) {
    g_signal_connect(view_, "web-process-terminated",
                     G_CALLBACK(&Shell::on_web_process_terminated), this);
  }
}

gboolean Shell::on_paint_deadline(gpointer p) {
  auto* self = static_cast<Shell*>(p);
  self->paint_deadline_ = 0;  // this source ends with the return below
  if (!self->page_shown_) self->renderer_failed("its page had not asked to be shown by the bound");
  return G_SOURCE_REMOVE;
}

void Shell::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                      gpointer p) {
  static_cast<Shell*>(p)->renderer_failed("its web process ended");
}

void Shell::renderer_failed(std::string_view why) {
  if (paint_deadline_ != 0) {
    g_source_remove(paint_deadline_);
    paint_deadline_ = 0;
  }
  // Once: the caller takes the run elsewhere and this window is done.
  if (auto give_up = std::exchange(give_up_, nullptr)) give_up(why);
}

}  // namespace valdrenhof::shell
