#include "gui/look.hpp"

#include <cmath>

namespace valdrenhof::gui {

double page_zoom_for_resolution(double dpi) {
  // GDK reports -1 for a resolution it does not know.
  if (!std::isfinite(dpi) || dpi <= 0.0) return 1.0;
  const double zoom = dpi / 96.0;
  return std::abs(zoom - 1.0) > 0.02 ? zoom : 1.0;
}

Size window_size(Size design, double zoom) {
  // Rounded up, so the page never gets less than it was laid out for; the
  // small allowance keeps 512 x 1.25 at 640 when the product is 640.0000001.
  auto scale = [zoom](int length) {
    return static_cast<int>(std::ceil(static_cast<double>(length) * zoom - 1e-6));
  };
  return {scale(design.width), scale(design.height)};
}

}  // namespace valdrenhof::gui
