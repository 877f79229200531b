#pragma once
// How the one window looks, and the size rule both windows share. Free of
// GTK, so that the executable can hand a look to the window modules.

#include <span>
#include <string>
#include <vector>

namespace valdrenhof::gui {

struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// What varies between windows; everything else (frameless, fixed size,
// transparent, centred) is the same for both (gui/window.hpp).
struct WindowLook {
  std::string title;
  // The page's layout size in CSS pixels. The window grows with the
  // desktop's text scale so that the page gets this much room.
  Size size;
  // The icon as PNG files, one per size, the 32x32 one first: it is the
  // one window lists ask for most, and some take the first they are given.
  // None: no icon.
  std::vector<std::span<const unsigned char>> icons;
};

// How far WebKitGTK zooms every page for a screen of font resolution `dpi`
// (dots per inch, GDK_DPI_SCALE and Xft.dpi included): dpi / 96, with 2 % or
// less either way counting as no zoom, and 1 for a resolution GDK does not
// know. The integer window scale (GDK_SCALE) is not part of it: it maps
// logical pixels to device pixels and leaves logical sizes alone. The native
// window follows the same rule, so that both open at the same size.
double page_zoom_for_resolution(double dpi);

// The logical size that gives a page zoomed by `zoom` at least `design`
// CSS pixels.
Size window_size(Size design, double zoom);

}  // namespace valdrenhof::gui
