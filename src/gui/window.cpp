#include "gui/window.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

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

// What the palette's frame gradient is, on a window `height` pixels high.
void set_frame_gradient(cairo_t* cr, double height) {
  auto fill = cairo_pattern_create_linear(0, 0, 0, height);
  add_stop(fill, 0, theme::kFrameTop);
  add_stop(fill, 1, theme::kFrameBottom);
  cairo_set_source(cr, fill);
  cairo_pattern_destroy(fill);
}

// Under everything: clear where the screen blends the window's alpha, and
// the frame's background over the whole rectangle where it does not, so
// that no pixel is left to show black.
gboolean draw_backdrop(GtkWidget* widget, cairo_t* cr, gpointer) {
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  if (frame_is_rounded(GTK_WINDOW(widget))) {
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
  } else {
    set_frame_gradient(cr, gtk_widget_get_allocated_height(widget));
  }
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

gboolean draw_frame(GtkWidget* widget, cairo_t* cr, gpointer) {
  const double zoom = page_zoom();
  const double width = gtk_widget_get_allocated_width(widget);
  const double height = gtk_widget_get_allocated_height(widget);
  const double radius = frame_is_rounded(GTK_WINDOW(widget)) ? kFrameRadius * zoom : 0;
  const double border = kFrameBorder * zoom;
  cairo_save(cr);
  rounded_rectangle(cr, 0, 0, width, height, radius);
  set_frame_gradient(cr, height);
  cairo_fill(cr);
  rounded_rectangle(cr, border / 2, border / 2, width - border, height - border,
                    std::max(radius - border / 2, 0.0));
  set_source(cr, theme::kFrameBorder);
  cairo_set_line_width(cr, border);
  cairo_stroke(cr);
  cairo_restore(cr);
  return FALSE;  // the content draws on top
}

constexpr const char* kSquareClass = "square";
constexpr const char* kShapeKey = "valdrenhof-frame-shape";

// The alpha visual only where a compositing manager blends it: without one
// the X server shows a clear pixel as black.
GdkVisual* visual_for(GdkScreen* screen) {
  GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
  if (rgba != nullptr && gdk_screen_is_composited(screen)) return rgba;
  return gdk_screen_get_system_visual(screen);
}

void announce_shape(GtkWidget* window) {
  const bool rounded = frame_is_rounded(GTK_WINDOW(window));
  GtkStyleContext* style = gtk_widget_get_style_context(window);
  if (rounded) {
    gtk_style_context_remove_class(style, kSquareClass);
  } else {
    gtk_style_context_add_class(style, kSquareClass);
  }
  auto* on_shape = static_cast<FrameShapeChanged*>(g_object_get_data(G_OBJECT(window), kShapeKey));
  if (on_shape != nullptr && *on_shape) (*on_shape)(rounded);
  gtk_widget_queue_draw(window);
}

// A realised window keeps the visual it was made with, so it is made again:
// hidden, given the visual, and shown where and as it was.
void follow_screen(GtkWidget* window) {
  GdkVisual* wanted = visual_for(gtk_widget_get_screen(window));
  if (wanted == gtk_widget_get_visual(window)) return;
  if (!gtk_widget_get_realized(window)) {
    gtk_widget_set_visual(window, wanted);
    announce_shape(window);
    return;
  }
  const bool shown = gtk_widget_get_visible(window);
  const bool minimised =
      (gdk_window_get_state(gtk_widget_get_window(window)) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  int x = 0;
  int y = 0;
  gtk_window_get_position(GTK_WINDOW(window), &x, &y);
  gtk_widget_hide(window);
  gtk_widget_unrealize(window);
  gtk_widget_set_visual(window, wanted);
  announce_shape(window);
  gtk_window_move(GTK_WINDOW(window), x, y);
  if (minimised) gtk_window_iconify(GTK_WINDOW(window));
  if (shown) gtk_widget_show(window);
}

// Every size, so that docks and task switchers scale nothing up. On X11
// GTK writes them in one core request and keeps those that fit (32 to 128
// pixels here); Wayland gets none from GTK 3.
void set_icons(GtkWindow* window, const std::vector<std::span<const unsigned char>>& pngs) {
  std::vector<GObjectPtr<GdkPixbuf>> pictures;
  GList* list = nullptr;
  for (const auto& png : pngs) {
    if (auto picture = load_icon(png)) {
      list = g_list_append(list, picture.get());
      pictures.push_back(std::move(picture));
    }
  }
  gtk_window_set_icon_list(window, list);  // takes references of its own
  g_list_free(list);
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

GtkWindow* new_window(const WindowLook& look, Size size, FrameShapeChanged on_shape) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, look.title.c_str());
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_default_size(window, size.width, size.height);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  GtkWidget* widget = GTK_WIDGET(window);
  gtk_widget_set_app_paintable(widget, TRUE);
  g_signal_connect(window, "draw", G_CALLBACK(draw_backdrop), nullptr);
  g_object_set_data_full(G_OBJECT(window), kShapeKey, new FrameShapeChanged(std::move(on_shape)),
                         [](gpointer p) { delete static_cast<FrameShapeChanged*>(p); });
  gtk_widget_set_visual(widget, visual_for(gtk_widget_get_screen(widget)));
  announce_shape(widget);
  // Compositing managers come and go while the window is up (a desktop's
  // effects switched off, a compositor started by hand). Disconnected when
  // the window goes.
  g_signal_connect_object(gtk_widget_get_screen(widget), "composited-changed",
                          G_CALLBACK(follow_screen), widget, G_CONNECT_SWAPPED);
  set_icons(window, look.icons);
  return window;
}

bool frame_is_rounded(GtkWindow* window) {
  GdkVisual* visual = gtk_widget_get_visual(GTK_WIDGET(window));
  return visual != nullptr && visual == gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(window)));
}

void paint_frame_under_content(GtkWindow* window) {
  g_signal_connect(window, "draw", G_CALLBACK(draw_frame), nullptr);
}

}  // namespace valdrenhof::gui
