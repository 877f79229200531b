#pragma once
// The pieces the native window is made of: its widgets, the page's line
// icons drawn with cairo, the logo, and small GTK helpers shared by the
// window's set-up and its updates.

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "gui/gobject_ptr.hpp"
#include "native/native_view.hpp"

namespace valdrenhof::native {

struct NativeView::Widgets {
  GtkWidget* frame = nullptr;
  GtkWidget* status = nullptr;
  GtkWidget* speed_value = nullptr;
  GtkWidget* speed_unit = nullptr;
  GtkWidget* percent = nullptr;
  GtkWidget* total = nullptr;
  GtkWidget* bar = nullptr;
  GtkWidget* banner = nullptr;
  GtkWidget* error_hint = nullptr;  // what happened and what to do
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
  gui::GObjectPtr<GdkPixbuf> logo_picture;
  // Widgets whose signal handlers point at the view.
  std::vector<GtkWidget*> connected;
};

namespace parts {

// The page's line icons: paths on a square grid, drawn `size` pixels wide in
// the widget's text colour, 2 grid units thick with round ends and joins.
struct LineIcon {
  double grid;
  int size;
  void (*path)(cairo_t*);
};

extern const LineIcon kMinimizeIcon;
extern const LineIcon kCloseIcon;
extern const LineIcon kErrorIcon;
extern const LineIcon kCopyIcon;
extern const LineIcon kCopiedIcon;

// A drawing area showing `icon` at its size times `scale`.
GtkWidget* icon_widget(const LineIcon& icon, double scale);
// Changes what an icon widget shows.
void set_icon(GtkWidget* area, const LineIcon& icon);

// The logo as the page shows it: contained in the widget's square, centred.
// A "draw" handler whose data is the picture.
gboolean draw_logo(GtkWidget* widget, cairo_t* cr, gpointer picture);

void add_class(GtkWidget* widget, const char* name);
void set_class(GtkWidget* widget, const char* name, bool on);
// Names let tests find what a player reads.
GtkWidget* named(GtkWidget* widget, const char* name, const char* css_class = nullptr);
GtkWidget* text_label(const char* name, const char* css_class, float xalign = 0.5F);
// Sets a label's text only when it changes, which spares a relayout.
void set_text(GtkWidget* label, const std::string& text);
// The page shows its unit texts in capitals through its style sheet; GTK's
// has no such property.
std::string upper(const std::string& text);
// An empty box that takes a share of the height left over.
GtkWidget* spacer();
int scaled(double px, double scale);

}  // namespace parts
}  // namespace valdrenhof::native
