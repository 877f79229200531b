/*
 * Draws the line icons and the logo with cairo, and wraps the GTK calls for labels, names and
 * style classes. An icon widget is a drawing area whose object data points at a LineIcon;
 * draw_icon looks it up on each draw, so set_icon can change the picture of a widget already on
 * screen. Paths are given in grid units and stroked in the widget's style colour, so the style
 * sheet decides how an icon is tinted.
 */
#include "native/view_parts.hpp"

#include <algorithm>
#include <cmath>

namespace valdrenhof::native::parts {
namespace {

void segment(cairo_t* cr, double x1, double y1, double x2, double y2) {
  cairo_move_to(cr, x1, y1);
  cairo_line_to(cr, x2, y2);
}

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
  // FALSE lets the remaining draw handlers run.
  return FALSE;
}

}  // namespace

const LineIcon kMinimizeIcon{16, 12, [](cairo_t* cr) { segment(cr, 2, 12, 14, 12); }};
const LineIcon kCloseIcon{16, 12, [](cairo_t* cr) {
                            segment(cr, 3, 3, 13, 13);
                            segment(cr, 13, 3, 3, 13);
                          }};
// The dot of the "!" is a stroke a hundredth long that only round caps show.
const LineIcon kErrorIcon{24, 14, [](cairo_t* cr) {
                            cairo_new_sub_path(cr);
                            cairo_arc(cr, 12, 12, 10, 0, 2 * M_PI);
                            segment(cr, 12, 8, 12, 12);
                            segment(cr, 12, 16, 12.01, 16);
                          }};
// Two sheets, the front one with rounded corners.
const LineIcon kCopyIcon{24, 13, [](cairo_t* cr) {
                           // cairo_arc joins each corner to the one before with a straight line,
                           // and closing the path adds the top edge from (11, 9) to (18, 9).
                           cairo_new_sub_path(cr);
                           cairo_arc(cr, 18, 11, 2, -M_PI / 2, 0);
                           cairo_arc(cr, 18, 18, 2, 0, M_PI / 2);
                           cairo_arc(cr, 11, 18, 2, M_PI / 2, M_PI);
                           cairo_arc(cr, 11, 11, 2, M_PI, 3 * M_PI / 2);
                           cairo_close_path(cr);
                           // The back sheet stays open: just its left and top edges, which the
                           // front one does not cover.
                           cairo_move_to(cr, 5, 15);
                           cairo_line_to(cr, 5, 6);
                           cairo_arc(cr, 6, 6, 1, M_PI, 3 * M_PI / 2);
                           cairo_line_to(cr, 15, 5);
                         }};
const LineIcon kCopiedIcon{24, 13, [](cairo_t* cr) {
                             cairo_move_to(cr, 20, 6);
                             cairo_line_to(cr, 9, 17);
                             cairo_line_to(cr, 4, 12);
                           }};

// Stores the pointer without a copy, so `icon` must outlive the widget. New object data alone
// causes no redraw, hence the queued one.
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
  // draw_icon needs the pointer, so it is stored before the handler is connected.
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

// Returns the widget so that calls can nest; a null `css_class` sets the name alone.
GtkWidget* named(GtkWidget* widget, const char* name, const char* css_class) {
  gtk_widget_set_name(widget, name);
  if (css_class != nullptr) add_class(widget, css_class);
  return widget;
}

GtkWidget* text_label(const char* name, const char* css_class, float xalign) {
  GtkWidget* label = named(gtk_label_new(""), name, css_class);
  gtk_label_set_xalign(GTK_LABEL(label), xalign);
  return label;
}

void set_text(GtkWidget* label, const std::string& text) {
  // Setting equal text would still make GTK lay the label out again.
  if (text != gtk_label_get_text(GTK_LABEL(label))) gtk_label_set_text(GTK_LABEL(label), text.c_str());
}

std::string upper(const std::string& text) {
  // Works on whole UTF-8 characters, so Cyrillic is raised too; the result is a new buffer to
  // free.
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

gboolean draw_logo(GtkWidget* widget, cairo_t* cr, gpointer picture) {
  auto* logo = static_cast<GdkPixbuf*>(picture);
  const double width = gtk_widget_get_allocated_width(widget);
  const double height = gtk_widget_get_allocated_height(widget);
  // The smaller ratio keeps the proportions: a 200x100 picture in a 100x100 widget gets 0.5 and is
  // drawn 100x50, 25 down.
  const double fit = std::min(width / gdk_pixbuf_get_width(logo), height / gdk_pixbuf_get_height(logo));
  cairo_save(cr);
  cairo_translate(cr, (width - fit * gdk_pixbuf_get_width(logo)) / 2,
                  (height - fit * gdk_pixbuf_get_height(logo)) / 2);
  cairo_scale(cr, fit, fit);
  // The source takes the scale in force when it is set, and the filter belongs to that source, so
  // this order matters.
  gdk_cairo_set_source_pixbuf(cr, logo, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

}  // namespace valdrenhof::native::parts
