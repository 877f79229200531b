// The size rule both windows open by: the zoom WebKitGTK gives a page for
// the desktop's text size, and the window that makes room for it.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gui/look.hpp"

namespace valdrenhof::gui {
void PrintTo(const Size& size, std::ostream* out) { *out << size.width << "x" << size.height; }
}  // namespace valdrenhof::gui

namespace {

using valdrenhof::gui::Size;

TEST(TextScale, ZoomIsWebKitsAndTheWindowMakesRoomForIt) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double dpi;
    double zoom;
    Size window;  // for a 512 x 300 page
  } cases[] = {
      {96.0, 1.0, {512, 300}},
      {120.0, 1.25, {640, 375}},  // GDK_DPI_SCALE=1.25, a desktop's "large text"
      {144.0, 1.5, {768, 450}},
      {72.0, 0.75, {384, 225}},
      // WebKit leaves a page alone within 2 % of 96 dpi, and so must we.
      {97.0, 1.0, {512, 300}},
      {97.8, 1.0, {512, 300}},
      {94.3, 1.0, {512, 300}},
      {98.5, 98.5 / 96.0, {526, 308}},  // 525.3 x 307.8: rounded up, never cut off
      {100.8, 1.05, {538, 315}},        // 537.6 rounded up
      {105.6, 1.1, {564, 330}},         // 300 x 1.1 is 330.00000000000006
      // Unknown or broken: no zoom rather than a window of no size.
      {-1.0, 1.0, {512, 300}},
      {0.0, 1.0, {512, 300}},
      {nan, 1.0, {512, 300}},
      {inf, 1.0, {512, 300}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dpi);
    const double zoom = valdrenhof::gui::page_zoom_for_resolution(c.dpi);
    EXPECT_NEAR(zoom, c.zoom, 1e-9);
    EXPECT_EQ(valdrenhof::gui::window_size({512, 300}, zoom), c.window);
  }
}

}  // namespace
