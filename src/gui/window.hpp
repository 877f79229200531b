#pragma once
// The toplevel both windows build their content in. Main thread only; GTK
// must have been initialised.

#include <gtk/gtk.h>

#include <functional>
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

// Called with whether the window's frame is rounded: once when the window
// is made, and again whenever the screen starts or stops compositing.
using FrameShapeChanged = std::function<void(bool rounded)>;

// A new toplevel, hidden: titled, with the icon, no decorations, not
// resizable, `size` by default, centred. Where the screen composites it has
// the alpha visual and is clear wherever its content leaves it so: the page
// draws its own frame with rounded corners. Where it does not, clear pixels
// would show black, so the window takes the screen's plain visual, paints
// its whole rectangle in the frame's background and carries the style class
// "square" (the frame's corners are square then). It follows the screen
// while it lives, made again where it was when its visual has to change;
// `on_shape` hears of each state.
GtkWindow* new_window(const WindowLook& look, Size size, FrameShapeChanged on_shape = {});

// Whether `window` has the alpha visual, so that its clear pixels show what
// lies behind it.
bool frame_is_rounded(GtkWindow* window);

// Paints the page's frame (its rounded rectangle, or the whole window where
// the frame is square, background and border in the palette's colours,
// grown by page_zoom()) on `window` under its
// content, and leaves everything outside it clear. A content that has not
// painted yet, such as a web view still starting its page, then shows the
// frame instead of an unpainted window, which is black on a desktop that
// does not composite.
void paint_frame_under_content(GtkWindow* window);

}  // namespace valdrenhof::gui
