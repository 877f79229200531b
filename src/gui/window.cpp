#include "gui/window.hpp"

#include <cmath>

#include "gui/theme_colors.hpp"

namespace valdrenhof::gui {

namespace {

// The page's frame in CSS pixels (.app-window in web/src/styles/app.css).
constexpr double kFrameRadius = 16;
constexpr double kFrameBorder = 1;

void set_source(cairo_t* cr, const theme::Rgba& c) {
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
}

void add_stop(cairo_pattern_t* pattern, double offset, const theme::Rgba& c) {
  cairo_pattern_add_color_stop_rgba(pattern, offset, c.r / 255.0, c.g / 255.0, c.b / 255.0,
                                    c.a / 255.0);
}

void rounded_rectangle(cairo_t* cr, double x, double y, double width, double height, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + width - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + width - r, y + height - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + height - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

gboolean draw_frame(GtkWidget* widget, cairo_t* cr, gpointer) {
  const double zoom = page_zoom();
  const double width = gtk_widget_get_allocated_width(widget);
  const double height = gtk_widget_get_allocated_height(widget);
  const double radius = kFrameRadius * zoom;
  const double border = kFrameBorder * zoom;
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  rounded_rectangle(cr, 0, 0, width, height, radius);
  auto fill = cairo_pattern_create_linear(0, 0, 0, height);
  add_stop(fill, 0, theme::kFrameTop);
  add_stop(fill, 1, theme::kFrameBottom);
  cairo_set_source(cr, fill);
  cairo_pattern_destroy(fill);
  cairo_fill(cr);
  rounded_rectangle(cr, border / 2, border / 2, width - border, height - border, radius - border / 2);
  set_source(cr, theme::kFrameBorder);
  cairo_set_line_width(cr, border);
  cairo_stroke(cr);
  cairo_restore(cr);
  return FALSE;  // the content draws on top
}

}  // namespace

double page_zoom() {
  GdkDisplay* display = gdk_display_get_default();
  GdkScreen* screen = display != nullptr ? gdk_display_get_default_screen(display) : nullptr;
  return page_zoom_for_resolution(screen != nullptr ? gdk_screen_get_resolution(screen) : -1.0);
}

Size size_on_screen(const WindowLook& look) { return window_size(look.size, page_zoom()); }

GObjectPtr<GdkPixbuf> load_icon(std::span<const unsigned char> png) {
  if (png.empty()) return {};
  auto loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
  const bool written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr);
  // Closed whatever the write did: a loader freed unclosed complains.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
  if (!written || !closed) return {};
  return GObjectPtr<GdkPixbuf>::retain(gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

GtkWindow* new_window(const WindowLook& look, Size size) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, look.title.c_str());
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_default_size(window, size.width, size.height);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  // Without an alpha visual the clear pixels would show as black; where the
  // screen offers none we keep the default and the corners stay dark.
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) {
    gtk_widget_set_visual(GTK_WIDGET(window), rgba);
  }
  gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
  if (auto icon = load_icon(look.icon_png)) gtk_window_set_icon(window, icon.get());
  return window;
}

void paint_frame_under_content(GtkWindow* window) {
  g_signal_connect(window, "draw", G_CALLBACK(draw_frame), nullptr);
}

}  // namespace valdrenhof::gui
