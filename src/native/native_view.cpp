#include "native/native_view.hpp"

#include <algorithm>
#include <string>

#include "gui/embedded.hpp"
#include "gui/gobject_ptr.hpp"
#include "gui/window.hpp"
#include "native/page_style.hpp"
#include "native/texts.hpp"
#include "native/view_parts.hpp"

// The page's logo.
namespace valdrenhof::embedded {
Bytes logo_png();
}

namespace valdrenhof::native {

using gui::GObjectPtr;
using namespace parts;

namespace {

// Lines of a failure's text, with the sentence that explains it above,
// shown before it scrolls.
constexpr int kErrorLines = 5;

}  // namespace

NativeView::NativeView(gui::WindowLook look, StartRun start_run, Clock clock)
    : look_(std::move(look)), start_run_(std::move(start_run)), model_(std::move(clock)),
      w_(std::make_unique<Widgets>()) {}

Result<std::unique_ptr<NativeView>> NativeView::create(gui::WindowLook look, StartRun start_run,
                                                       Clock clock) {
  if (gdk_screen_get_default() == nullptr) return fail("GTK has not been initialised");
  std::unique_ptr<NativeView> view(new NativeView(std::move(look), std::move(start_run), std::move(clock)));
  NativeView* self = view.get();
  view->hub_ = gui::EventHub::create(
      [self](std::string_view name, std::string_view payload) { self->deliver(name, payload); },
      [self](int status) { self->request_exit(status); });
  view->build();
  return view;
}

NativeView::~NativeView() {
  hub_->detach();
  if (copied_timer_ != 0) g_source_remove(copied_timer_);
  // Destroying the widgets can still emit signals (a focus change, the
  // pointer leaving); none may reach a view that is half gone.
  for (GtkWidget* widget : w_->connected) g_signal_handlers_disconnect_by_data(widget, this);
  if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
}

std::shared_ptr<AppHandle> NativeView::app() const { return hub_; }

void NativeView::build() {
  install_page_style();
  // The web window's size; what is inside grows with the text, as the page
  // does there.
  const gui::Size size = gui::size_on_screen(look_);
  scale_ = static_cast<double>(size.width) / look_.size.width;

  window_ = gui::new_window(look_, size);
  GtkWidget* window = GTK_WIDGET(window_);
  add_class(window, "valdrenhof");
  gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(window, "map-event", G_CALLBACK(&NativeView::on_map), this);
  g_signal_connect(window, "delete-event", G_CALLBACK(&NativeView::on_delete), this);
  g_signal_connect(window, "button-press-event", G_CALLBACK(&NativeView::on_press), this);
  g_signal_connect(window, "key-press-event", G_CALLBACK(&NativeView::on_key), this);
  w_->connected.push_back(window);

  // The frame; its size is the window's, as it cannot be resized.
  w_->frame = named(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0), "app-window", "app-window");
  gtk_widget_set_size_request(w_->frame, size.width, size.height);
  gtk_container_add(GTK_CONTAINER(window_), w_->frame);
  gtk_box_pack_start(GTK_BOX(w_->frame), build_title_row(), FALSE, FALSE, 0);

  // Heading and status, then the panel, with equal space around each.
  GtkWidget* content = named(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0), "content", "content-layout");
  gtk_widget_set_vexpand(content, TRUE);
  for (GtkWidget* part : {spacer(), build_header(), spacer(), spacer(), build_panel(), spacer()}) {
    gtk_box_pack_start(GTK_BOX(content), part, FALSE, FALSE, 0);
  }
  gtk_box_pack_start(GTK_BOX(w_->frame), content, TRUE, TRUE, 0);

  fit_error_lines();
  gtk_widget_show_all(w_->frame);  // the window itself stays hidden until run()
  render();
}

// Whole lines only, measured in the text's own font, which it has only once
// it is inside the window; the icon is centred on the first of them.
void NativeView::fit_error_lines() {
  auto line = GObjectPtr<PangoLayout>::adopt(gtk_widget_create_pango_layout(w_->error_text, "Xy"));
  int line_height = 0;
  pango_layout_get_pixel_size(line.get(), nullptr, &line_height);
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(w_->error_scroller),
                                             kErrorLines * line_height);
  gtk_widget_set_margin_top(w_->error_icon,
                            std::max(0, (line_height - scaled(kErrorIcon.size, scale_)) / 2));
}

// Minimise, then close, at the right end.
GtkWidget* NativeView::build_title_row() {
  // Not "titlebar": themes paint that class as a header bar.
  GtkWidget* row = named(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), "titlebar", "title-row");
  auto control = [&](const char* name, const LineIcon& icon, std::string_view tip) {
    GtkWidget* button = named(gtk_button_new(), name, "ctrl-btn");
    gtk_widget_set_tooltip_text(button, std::string(tip).c_str());
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    gtk_container_add(GTK_CONTAINER(button), icon_widget(icon, scale_));
    w_->connected.push_back(button);
    return button;
  };
  GtkWidget* close = control("close", kCloseIcon, texts::kClose);
  add_class(close, "close-btn");
  GtkWidget* minimize = control("minimize", kMinimizeIcon, texts::kMinimize);
  g_signal_connect_swapped(close, "clicked",
                           G_CALLBACK(+[](NativeView* self) { self->request_exit(0); }), this);
  g_signal_connect_swapped(minimize, "clicked", G_CALLBACK(+[](NativeView* self) {
                             gtk_window_iconify(self->window_);
                           }), this);
  gtk_box_pack_end(GTK_BOX(row), close, FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(row), minimize, FALSE, FALSE, 0);
  return row;
}

GtkWidget* NativeView::build_header() {
  w_->header = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_halign(w_->header, GTK_ALIGN_CENTER);
  w_->logo_picture = gui::load_icon(embedded::logo_png());
  if (w_->logo_picture) {
    w_->logo = named(gtk_drawing_area_new(), "logo", "app-logo");
    gtk_widget_set_halign(w_->logo, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(w_->logo, GTK_ALIGN_CENTER);
    g_signal_connect(w_->logo, "draw", G_CALLBACK(draw_logo), w_->logo_picture.get());
    gtk_box_pack_start(GTK_BOX(w_->header), w_->logo, FALSE, FALSE, 0);
  }
  w_->heading = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_valign(w_->heading, GTK_ALIGN_CENTER);
  w_->title = text_label("title", "brand-title");
  set_text(w_->title, look_.title);
  w_->status = text_label("status", "status-subtitle");
  gtk_label_set_ellipsize(GTK_LABEL(w_->status), PANGO_ELLIPSIZE_END);
  gtk_box_pack_start(GTK_BOX(w_->heading), w_->title, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(w_->heading), w_->status, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(w_->header), w_->heading, FALSE, FALSE, 0);
  fold_header(false);
  return w_->header;
}

// As the page lays its header out: the logo (68 pixels square) over the
// centred heading; beside a failure, which needs the room, a smaller logo
// (44) at the left of the heading, aligned left.
void NativeView::fold_header(bool errored) {
  gtk_orientable_set_orientation(GTK_ORIENTABLE(w_->header), errored ? GTK_ORIENTATION_HORIZONTAL
                                                                     : GTK_ORIENTATION_VERTICAL);
  gtk_box_set_spacing(GTK_BOX(w_->header), scaled(errored ? 13.6 : 5.6, scale_));
  gtk_box_set_spacing(GTK_BOX(w_->heading), scaled(errored ? 4.8 : 5.6, scale_));
  for (GtkWidget* label : {w_->title, w_->status}) {
    gtk_label_set_xalign(GTK_LABEL(label), errored ? 0.0F : 0.5F);
  }
  if (w_->logo != nullptr) {
    const int side = scaled(errored ? 44 : 68, scale_);
    gtk_widget_set_size_request(w_->logo, side, side);
    gtk_widget_set_margin_bottom(w_->logo, errored ? 0 : scaled(3.2, scale_));
  }
}

GtkWidget* NativeView::build_panel() {
  GtkWidget* panel = named(gtk_box_new(GTK_ORIENTATION_VERTICAL, scaled(12, scale_)), "panel",
                           "download-container");
  gtk_widget_set_size_request(panel, scaled(440, scale_), -1);
  gtk_widget_set_halign(panel, GTK_ALIGN_CENTER);

  // Speed with its unit at the left, percentage over the size at the right,
  // their bottoms on one line.
  GtkWidget* stats = named(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), "stats", "stats-row");
  GtkWidget* speed = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, scaled(5.6, scale_));
  gtk_widget_set_valign(speed, GTK_ALIGN_END);
  w_->speed_value = text_label("speed-value", "speed-val");
  w_->speed_unit = text_label("speed-unit", "speed-unit");
  for (GtkWidget* part : {w_->speed_value, w_->speed_unit}) {
    gtk_widget_set_valign(part, GTK_ALIGN_BASELINE);
    gtk_box_pack_start(GTK_BOX(speed), part, FALSE, FALSE, 0);
  }
  GtkWidget* badge = gtk_box_new(GTK_ORIENTATION_VERTICAL, scaled(2.4, scale_));
  gtk_widget_set_valign(badge, GTK_ALIGN_END);
  w_->percent = text_label("percent", "percent-val", 1.0F);
  w_->total = text_label("total", "total-val", 1.0F);
  gtk_box_pack_start(GTK_BOX(badge), w_->percent, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(badge), w_->total, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(stats), speed, FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(stats), badge, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(panel), stats, FALSE, FALSE, 0);

  w_->bar = named(gtk_progress_bar_new(), "progress", "progress-track");
  gtk_box_pack_start(GTK_BOX(panel), w_->bar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(panel), build_banner(), FALSE, FALSE, 0);
  return panel;
}

// The failure, where the bar was: the icon and the whole text (selectable,
// scrolling past five lines rather than pushing the panel out of the
// window), then copy and retry at the right.
GtkWidget* NativeView::build_banner() {
  w_->banner = named(gtk_box_new(GTK_ORIENTATION_VERTICAL, scaled(5.6, scale_)), "error-banner",
                     "error-banner");

  w_->error_hint = text_label("error-hint", "error-hint", 0.0F);
  w_->error_text = text_label("error-text", "error-text", 0.0F);
  for (GtkWidget* label : {w_->error_hint, w_->error_text}) {
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 30);
    gtk_widget_set_hexpand(label, TRUE);
  }
  gtk_label_set_selectable(GTK_LABEL(w_->error_text), TRUE);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
  // A scroll bar that shows only under the pointer would not tell that the
  // text goes on.
  gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(scroller), FALSE);
  gtk_widget_set_hexpand(scroller, TRUE);
  // The sentence first, then the technical text: the sentence is in sight
  // whatever the text's length, and the banner keeps its height.
  GtkWidget* words = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(words), w_->error_hint, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(words), w_->error_text, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(scroller), words);

  w_->error_scroller = scroller;

  w_->error_icon = icon_widget(kErrorIcon, scale_);
  gtk_widget_set_valign(w_->error_icon, GTK_ALIGN_START);
  GtkWidget* icon = w_->error_icon;
  GtkWidget* message = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, scaled(8, scale_));
  gtk_box_pack_start(GTK_BOX(message), icon, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(message), scroller, TRUE, TRUE, 0);

  w_->copy = named(gtk_button_new(), "copy", "copy-btn");
  gtk_widget_set_tooltip_text(w_->copy, std::string(texts::kCopy).c_str());
  w_->copy_icon = icon_widget(kCopyIcon, scale_);
  gtk_container_add(GTK_CONTAINER(w_->copy), w_->copy_icon);
  g_signal_connect_swapped(w_->copy, "clicked",
                           G_CALLBACK(+[](NativeView* self) { self->copy_error(); }), this);
  w_->retry = named(gtk_button_new_with_label(std::string(texts::kRetry).c_str()), "retry",
                    "retry-btn");
  g_signal_connect_swapped(w_->retry, "clicked",
                           G_CALLBACK(+[](NativeView* self) { self->retry(); }), this);
  w_->connected.push_back(w_->copy);
  w_->connected.push_back(w_->retry);
  GtkWidget* actions = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, scaled(5.6, scale_));
  gtk_box_pack_end(GTK_BOX(actions), w_->retry, FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(actions), w_->copy, FALSE, FALSE, 0);

  gtk_box_pack_start(GTK_BOX(w_->banner), message, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(w_->banner), actions, FALSE, FALSE, 0);
  return w_->banner;
}

}  // namespace valdrenhof::native
