#pragma once
// The toplevel both windows build their content in. Main thread only; GTK
// must have been initialised.

#include <gtk/gtk.h>

#include <span>

#include "gui/gobject_ptr.hpp"
#include "gui/look.hpp"

namespace valdrenhof::gui {

// The zoom WebKitGTK applies now, read where it reads it: the default
// screen's font resolution (page_zoom_for_resolution).
double page_zoom();

// The window's size for `look` on this screen: its design size grown with
// the desktop's text scale (window_size).
Size size_on_screen(const WindowLook& look);

// The image of a PNG file's bytes; empty for no bytes or no image.
GObjectPtr<GdkPixbuf> load_icon(std::span<const unsigned char> png);

// A new toplevel, hidden: titled, with the icon, no decorations, not
// resizable, `size` by default, centred, and clear wherever its content
// leaves it so where the screen composites. The page draws its own frame
// with rounded corners; the window around it shows nothing of its own.
GtkWindow* new_window(const WindowLook& look, Size size);

// Paints the page's frame (its rounded rectangle, background and border in
// the palette's colours, grown by page_zoom()) on `window` under its
// content, and leaves everything outside it clear. A content that has not
// painted yet, such as a web view still starting its page, then shows the
// frame instead of an unpainted window, which is black on a desktop that
// does not composite.
void paint_frame_under_content(GtkWindow* window);

}  // namespace valdrenhof::gui
