#include "native/native_view.hpp"

#include <fontconfig/fontconfig.h>
#include <pango/pangofc-fontmap.h>
#include <sys/mman.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/util.hpp"
#include "gui/embedded.hpp"
#include "gui/gobject_ptr.hpp"
#include "gui/window.hpp"
#include "native/texts.hpp"

// The window's style sheet, linked in from native.css at build time, and the
// page's faces and logo.
namespace valdrenhof::embedded {
Bytes native_css();
Bytes comfortaa_400();
Bytes comfortaa_500();
Bytes comfortaa_600();
Bytes comfortaa_700();
Bytes logo_png();
}

namespace valdrenhof::native {

using gui::GObjectPtr;

struct NativeView::Widgets {
  GtkWidget* frame = nullptr;
  GtkWidget* status = nullptr;
  GtkWidget* speed_value = nullptr;
  GtkWidget* speed_unit = nullptr;
  GtkWidget* percent = nullptr;
  GtkWidget* total = nullptr;
  GtkWidget* bar = nullptr;
  GtkWidget* banner = nullptr;
  GtkWidget* error_text = nullptr;
  GtkWidget* error_scroller = nullptr;
  GtkWidget* error_icon = nullptr;
  GtkWidget* retry = nullptr;
  GtkWidget* copy = nullptr;
  GtkWidget* copy_icon = nullptr;
  GtkWidget* header = nullptr;
  GtkWidget* heading = nullptr;  // the title over the status
  GtkWidget* title = nullptr;
  GtkWidget* logo = nullptr;
  GObjectPtr<GdkPixbuf> logo_picture;
  // Widgets whose signal handlers point at the view.
  std::vector<GtkWidget*> connected;
};

namespace {

// Lines of a failure's text shown before it scrolls.
constexpr int kErrorLines = 5;
// How long the copy button shows that it worked.
constexpr guint kCopiedForMs = 1500;

// The page's line icons: paths on a square grid, drawn `size` pixels wide in
// the widget's text colour, 2 grid units thick with round ends and joins.
struct LineIcon {
  double grid;
  int size;
  void (*path)(cairo_t*);
};

void segment(cairo_t* cr, double x1, double y1, double x2, double y2) {
  cairo_move_to(cr, x1, y1);
  cairo_line_to(cr, x2, y2);
}

constexpr LineIcon kMinimizeIcon{16, 12, [](cairo_t* cr) { segment(cr, 2, 12, 14, 12); }};
constexpr LineIcon kCloseIcon{16, 12, [](cairo_t* cr) {
                                segment(cr, 3, 3, 13, 13);
                                segment(cr, 13, 3, 3, 13);
                              }};
// The dot of the "!" is a stroke a hundredth long that only round caps show.
constexpr LineIcon kErrorIcon{24, 14, [](cairo_t* cr) {
                                cairo_new_sub_path(cr);
                                cairo_arc(cr, 12, 12, 10, 0, 2 * M_PI);
                                segment(cr, 12, 8, 12, 12);
                                segment(cr, 12, 16, 12.01, 16);
                              }};
// Two sheets, the front one with rounded corners.
constexpr LineIcon kCopyIcon{24, 13, [](cairo_t* cr) {
                               cairo_new_sub_path(cr);
                               cairo_arc(cr, 18, 11, 2, -M_PI / 2, 0);
                               cairo_arc(cr, 18, 18, 2, 0, M_PI / 2);
                               cairo_arc(cr, 11, 18, 2, M_PI / 2, M_PI);
                               cairo_arc(cr, 11, 11, 2, M_PI, 3 * M_PI / 2);
                               cairo_close_path(cr);
                               cairo_move_to(cr, 5, 15);
                               cairo_line_to(cr, 5, 6);
                               cairo_arc(cr, 6, 6, 1, M_PI, 3 * M_PI / 2);
                               cairo_line_to(cr, 15, 5);
                             }};
constexpr LineIcon kCopiedIcon{24, 13, [](cairo_t* cr) {
                                 cairo_move_to(cr, 20, 6);
                                 cairo_line_to(cr, 9, 17);
                                 cairo_line_to(cr, 4, 12);
                               }};

// Which icon an icon widget draws now.
constexpr const char* kIconKey = "valdrenhof-icon";

gboolean draw_icon(GtkWidget* widget, cairo_t* cr, gpointer) {
  const auto* icon = static_cast<const LineIcon*>(g_object_get_data(G_OBJECT(widget), kIconKey));
  GtkStyleContext* style = gtk_widget_get_style_context(widget);
  GdkRGBA colour;
  gtk_style_context_get_color(style, gtk_style_context_get_state(style), &colour);
  const double width = gtk_widget_get_allocated_width(widget);
  const double height = gtk_widget_get_allocated_height(widget);
  const double side = std::min(width, height);
  cairo_save(cr);
  cairo_translate(cr, (width - side) / 2, (height - side) / 2);
  cairo_scale(cr, side / icon->grid, side / icon->grid);
  gdk_cairo_set_source_rgba(cr, &colour);
  cairo_set_line_width(cr, 2);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  icon->path(cr);
  cairo_stroke(cr);
  cairo_restore(cr);
  return FALSE;
}

void set_icon(GtkWidget* area, const LineIcon& icon) {
  g_object_set_data(G_OBJECT(area), kIconKey, const_cast<LineIcon*>(&icon));
  gtk_widget_queue_draw(area);
}

GtkWidget* icon_widget(const LineIcon& icon, double scale) {
  GtkWidget* area = gtk_drawing_area_new();
  const int side = static_cast<int>(std::lround(icon.size * scale));
  gtk_widget_set_size_request(area, side, side);
  gtk_widget_set_halign(area, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(area, GTK_ALIGN_CENTER);
  set_icon(area, icon);
  g_signal_connect(area, "draw", G_CALLBACK(draw_icon), nullptr);
  return area;
}

void add_class(GtkWidget* widget, const char* name) {
  gtk_style_context_add_class(gtk_widget_get_style_context(widget), name);
}

void set_class(GtkWidget* widget, const char* name, bool on) {
  GtkStyleContext* style = gtk_widget_get_style_context(widget);
  if (on) gtk_style_context_add_class(style, name);
  else gtk_style_context_remove_class(style, name);
}

// Names let tests find what a player reads.
GtkWidget* named(GtkWidget* widget, const char* name, const char* css_class = nullptr) {
  gtk_widget_set_name(widget, name);
  if (css_class != nullptr) add_class(widget, css_class);
  return widget;
}

GtkWidget* text_label(const char* name, const char* css_class, float xalign = 0.5F) {
  GtkWidget* label = named(gtk_label_new(""), name, css_class);
  gtk_label_set_xalign(GTK_LABEL(label), xalign);
  return label;
}

void set_text(GtkWidget* label, const std::string& text) {
  if (text != gtk_label_get_text(GTK_LABEL(label))) gtk_label_set_text(GTK_LABEL(label), text.c_str());
}

// The page shows its unit texts in capitals through its style sheet; GTK's
// has no such property.
std::string upper(const std::string& text) {
  char* up = g_utf8_strup(text.c_str(), static_cast<gssize>(text.size()));
  std::string out(up);
  g_free(up);
  return out;
}

GtkWidget* spacer() {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_vexpand(box, TRUE);
  return box;
}

int scaled(double px, double scale) { return static_cast<int>(std::lround(px * scale)); }

// The page's faces, for this process only. Fontconfig adds fonts from files,
// so each goes into a memory file, named by its descriptor, which stays open
// as long as the program runs: the faces are read from it whenever text is
// drawn. Without them the text falls back to the desktop's face.
void add_page_fonts() {
  static auto* files = new std::vector<UniqueFd>();  // never closed
  FcConfig* config = FcConfigGetCurrent();
  for (embedded::Bytes face : {embedded::comfortaa_400(), embedded::comfortaa_500(),
                               embedded::comfortaa_600(), embedded::comfortaa_700()}) {
    UniqueFd fd(::memfd_create("comfortaa", MFD_CLOEXEC));
    if (!fd || !write_all(fd.get(), face.data(), face.size())) continue;
    const std::string path = "/proc/self/fd/" + std::to_string(fd.get());
    if (FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(path.c_str())) != FcFalse) {
      files->push_back(std::move(fd));
    }
  }
  // Pango may already have listed the fonts it knows.
  PangoFontMap* fonts = pango_cairo_font_map_get_default();
  if (PANGO_IS_FC_FONT_MAP(fonts)) pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(fonts));
}

// The logo as the page shows it: contained in the widget's square, centred.
gboolean draw_logo(GtkWidget* widget, cairo_t* cr, gpointer picture) {
  auto* logo = static_cast<GdkPixbuf*>(picture);
  const double width = gtk_widget_get_allocated_width(widget);
  const double height = gtk_widget_get_allocated_height(widget);
  const double fit = std::min(width / gdk_pixbuf_get_width(logo), height / gdk_pixbuf_get_height(logo));
  cairo_save(cr);
  cairo_translate(cr, (width - fit * gdk_pixbuf_get_width(logo)) / 2,
                  (height - fit * gdk_pixbuf_get_height(logo)) / 2);
  cairo_scale(cr, fit, fit);
  gdk_cairo_set_source_pixbuf(cr, logo, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

void install_style_once() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  add_page_fonts();
  auto provider = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
  const std::string_view css = embedded::text(embedded::native_css());
  gtk_css_provider_load_from_data(provider.get(), css.data(), static_cast<gssize>(css.size()),
                                  nullptr);
  // Above the theme, so the page's colours win over the desktop's.
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(),
                                            GTK_STYLE_PROVIDER(provider.get()),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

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
  install_style_once();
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

  w_->error_text = text_label("error-text", "error-text", 0.0F);
  gtk_label_set_line_wrap(GTK_LABEL(w_->error_text), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(w_->error_text), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_max_width_chars(GTK_LABEL(w_->error_text), 30);
  gtk_label_set_selectable(GTK_LABEL(w_->error_text), TRUE);
  gtk_widget_set_hexpand(w_->error_text, TRUE);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
  // A scroll bar that shows only under the pointer would not tell that the
  // text goes on.
  gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(scroller), FALSE);
  gtk_widget_set_hexpand(scroller, TRUE);
  gtk_container_add(GTK_CONTAINER(scroller), w_->error_text);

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
  gtk_widget_set_visible(w_->banner, d.errored);
  if (d.errored && !showed_error_) {
    // Enter retries at once.
    showed_error_ = true;
    gtk_widget_grab_focus(w_->retry);
  }
}

}  // namespace valdrenhof::native
