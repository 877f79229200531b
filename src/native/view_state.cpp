// The native window's life after its set-up: the loop, the player's input,
// and turning the run's events into what the widgets show.

#include "native/native_view.hpp"
#include "native/texts.hpp"
#include "native/view_parts.hpp"

namespace valdrenhof::native {

using namespace parts;

namespace {

// How long the copy button shows that it worked.
constexpr guint kCopiedForMs = 1500;

}  // namespace

int NativeView::run() {
  if (!exit_status_) {
    gtk_widget_show(GTK_WIDGET(window_));
    running_ = true;
    gtk_main();
    running_ = false;
  }
  return exit_status_.value_or(0);
}

void NativeView::request_exit(int status) {
  if (exit_status_) return;  // the first request decides
  exit_status_ = status;
  if (running_) gtk_main_quit();
}

gboolean NativeView::on_map(GtkWidget*, GdkEvent*, gpointer p) {
  auto* self = static_cast<NativeView*>(p);
  // The first run starts as soon as the player can see the window; mapping
  // again after a minimise starts nothing.
  if (!self->started_) {
    self->started_ = true;
    // GTK gives the first button the focus on showing; Enter would then
    // minimise. Like the page, nothing has it until a failure offers retry.
    gtk_window_set_focus(self->window_, nullptr);
    self->start();
  }
  return FALSE;
}

gboolean NativeView::on_delete(GtkWidget*, GdkEvent*, gpointer p) {
  static_cast<NativeView*>(p)->request_exit(0);
  return TRUE;  // the loop's end takes the window down
}

gboolean NativeView::on_press(GtkWidget*, GdkEventButton* event, gpointer p) {
  auto* self = static_cast<NativeView*>(p);
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
  // Buttons and the failure text (which selects) keep their presses; the
  // rest of the window moves it, as the page's drag areas do.
  for (GtkWidget* w = gtk_get_event_widget(reinterpret_cast<GdkEvent*>(event)); w != nullptr;
       w = gtk_widget_get_parent(w)) {
    if (GTK_IS_BUTTON(w) || w == self->w_->error_text) return FALSE;
  }
  gtk_window_begin_move_drag(self->window_, static_cast<gint>(event->button),
                             static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                             event->time);
  return TRUE;
}

gboolean NativeView::on_key(GtkWidget*, GdkEventKey* event, gpointer p) {
  auto* self = static_cast<NativeView*>(p);
  const bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter ||
                     event->keyval == GDK_KEY_ISO_Enter;
  if (!enter || !self->showed_error_) return FALSE;
  // While a failure shows, Enter retries wherever the focus is (in the text
  // too, after a selection), except on another button, which keeps its own.
  GtkWidget* focus = gtk_window_get_focus(self->window_);
  if (focus != nullptr && GTK_IS_BUTTON(focus) && focus != self->w_->retry) return FALSE;
  self->retry();
  return TRUE;
}

void NativeView::copy_error() {
  // The whole text as it came; the banner may show only part of it.
  GtkClipboard* clipboard = gtk_widget_get_clipboard(w_->copy, GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, model_.values().error.c_str(), -1);
  set_icon(w_->copy_icon, kCopiedIcon);
  gtk_widget_set_tooltip_text(w_->copy, std::string(texts::kCopied).c_str());
  if (copied_timer_ != 0) g_source_remove(copied_timer_);
  copied_timer_ = g_timeout_add(kCopiedForMs, [](gpointer p) {
    auto* self = static_cast<NativeView*>(p);
    self->copied_timer_ = 0;
    set_icon(self->w_->copy_icon, kCopyIcon);
    gtk_widget_set_tooltip_text(self->w_->copy, std::string(texts::kCopy).c_str());
    return G_SOURCE_REMOVE;
  }, this);
}

void NativeView::start() {
  model_.start();
  render();
  start_run_(hub_);
}

void NativeView::retry() {
  model_.retry();
  showed_error_ = false;
  render();
  start_run_(hub_);
}

void NativeView::deliver(std::string_view name, std::string_view payload_json) {
  if (model_.apply(name, payload_json)) {
    request_exit(0);
    return;
  }
  render();
}

void NativeView::render() {
  const Display d = model_.display();
  // The failed layout gives the panel's padding to the banner.
  set_class(w_->frame, "errored", d.errored);
  fold_header(d.errored);
  set_text(w_->status, d.status);

  set_text(w_->speed_value, d.speed_value);
  set_class(w_->speed_value, "neutral", d.speed_form == SpeedForm::neutral);
  set_class(w_->speed_value, "error", d.speed_form == SpeedForm::error);
  set_text(w_->speed_unit, upper(d.speed_unit));

  set_text(w_->percent, d.percent);
  set_class(w_->percent, "error", d.errored);
  set_text(w_->total, d.total);
  gtk_widget_set_visible(w_->total, !d.total.empty());

  // In the failure the bar says nothing; the banner takes its place.
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(w_->bar), d.bar_fraction);
  gtk_widget_set_visible(w_->bar, !d.errored);
  set_text(w_->error_text, d.error);
  set_text(w_->error_hint, d.hint);
  gtk_widget_set_visible(w_->error_hint, !d.hint.empty());
  gtk_widget_set_visible(w_->banner, d.errored);
  if (d.errored && !showed_error_) {
    // Enter retries at once.
    showed_error_ = true;
    gtk_widget_grab_focus(w_->retry);
  }
}

}  // namespace valdrenhof::native
