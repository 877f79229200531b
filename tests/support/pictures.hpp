#pragma once
// Pictures of windows compared with reference pictures kept in the source
// tree. A differing pixel is one whose channels differ by more than 5 %, and
// a picture matches while at most 0.1 % of its pixels differ: enough for a
// stray edge of anti-aliasing, far too little for a changed word, colour or
// position. The picture of the run goes to an artifacts folder, with a map
// of the differing pixels beside any that did not match.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "gui/gobject_ptr.hpp"
#include "support/private_desktop.hpp"

namespace testing_support {

using Picture = valdrenhof::gui::GObjectPtr<GdkPixbuf>;

inline constexpr int kChannelFuzz = 13;
inline constexpr double kMaxDifferingShare = 0.001;

inline const guchar* pixel(const GdkPixbuf* p, int x, int y) {
  return gdk_pixbuf_read_pixels(p) + y * gdk_pixbuf_get_rowstride(p) + x * gdk_pixbuf_get_n_channels(p);
}

inline bool same_layout(const GdkPixbuf* a, const GdkPixbuf* b) {
  return gdk_pixbuf_get_width(a) == gdk_pixbuf_get_width(b) &&
         gdk_pixbuf_get_height(a) == gdk_pixbuf_get_height(b) &&
         gdk_pixbuf_get_n_channels(a) == gdk_pixbuf_get_n_channels(b);
}

// Pixels of `got` that differ from `want` by more than the fuzz in any
// channel; each is painted red on `map`, a dimmed copy of `got`.
inline long differing_pixels(const GdkPixbuf* got, const GdkPixbuf* want, GdkPixbuf* map) {
  const int channels = gdk_pixbuf_get_n_channels(got);
  long differing = 0;
  for (int y = 0; y < gdk_pixbuf_get_height(got); ++y) {
    for (int x = 0; x < gdk_pixbuf_get_width(got); ++x) {
      const guchar* a = pixel(got, x, y);
      const guchar* b = pixel(want, x, y);
      bool differs = false;
      for (int c = 0; c < channels; ++c) differs = differs || std::abs(a[c] - b[c]) > kChannelFuzz;
      guchar* m = gdk_pixbuf_get_pixels(map) + y * gdk_pixbuf_get_rowstride(map) + x * channels;
      for (int c = 0; c < 3; ++c) m[c] = differs ? (c == 0 ? 255 : 0) : a[c] / 3;
      if (channels == 4) m[3] = 255;
      differing += differs;
    }
  }
  return differing;
}

inline bool identical(const GdkPixbuf* a, const GdkPixbuf* b) {
  if (!same_layout(a, b)) return false;
  const auto row = static_cast<std::size_t>(gdk_pixbuf_get_width(a) * gdk_pixbuf_get_n_channels(a));
  for (int y = 0; y < gdk_pixbuf_get_height(a); ++y) {
    if (std::memcmp(pixel(a, 0, y), pixel(b, 0, y), row) != 0) return false;
  }
  return true;
}

inline bool save_png(GdkPixbuf* picture, const std::filesystem::path& path) {
  GError* error = nullptr;
  const bool ok = gdk_pixbuf_save(picture, path.c_str(), "png", &error, nullptr);
  if (!ok) ADD_FAILURE() << "cannot write " << path << ": " << error->message;
  g_clear_error(&error);
  return ok;
}

// Black pixels in the four `side` by `side` squares at the corners of
// `shot`, where a window that leaves its corners clear on a screen that
// does not composite shows black.
inline int black_corner_pixels(const GdkPixbuf* shot, int side = 6) {
  const int width = gdk_pixbuf_get_width(shot);
  const int height = gdk_pixbuf_get_height(shot);
  int black = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool corner = (x < side || x >= width - side) && (y < side || y >= height - side);
      const guchar* p = pixel(shot, x, y);
      black += corner && p[0] <= 4 && p[1] <= 4 && p[2] <= 4;
    }
  }
  return black;
}

// What the screen shows where `window` is: through the compositing manager
// where there is one, so clear pixels show what lies behind them.
inline Picture screen_at(GtkWidget* window) {
  GdkWindow* w = gtk_widget_get_window(window);
  if (w == nullptr) return {};
  int x = 0;
  int y = 0;
  gdk_window_get_origin(w, &x, &y);
  return Picture::adopt(gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y,
                                                   gdk_window_get_width(w), gdk_window_get_height(w)));
}

// The same picture twice in a row, `apart` from each other, turning the
// loop meanwhile; empty when the window never held still.
inline Picture still_picture(const std::function<Picture()>& take,
                             std::chrono::milliseconds apart = std::chrono::milliseconds(700)) {
  Picture shot = take();
  const bool still = wait_until([&] {
    pump_for(apart);
    Picture again = take();
    const bool same = shot && again && identical(shot.get(), again.get());
    shot = std::move(again);
    return same;
  });
  return still ? std::move(shot) : Picture();
}

// Checks `shot` against `reference_dir`/`name`.png, keeping it in
// `artifacts`/`prefix``name`.png (tests that run at once give different
// prefixes); `refresh` names what renews the references.
inline void expect_like_reference(GdkPixbuf* shot, const std::string& name,
                                  const std::filesystem::path& reference_dir,
                                  const std::filesystem::path& artifacts, const std::string& refresh,
                                  const std::string& prefix = "") {
  namespace fs = std::filesystem;
  fs::create_directories(artifacts);
  const fs::path artifact = artifacts / (prefix + name + ".png");
  const fs::path diff = artifacts / (prefix + name + ".diff.png");
  fs::remove(diff);
  ASSERT_TRUE(save_png(shot, artifact));
  const fs::path reference = reference_dir / (name + ".png");
  ASSERT_TRUE(fs::exists(reference)) << "no reference picture " << reference << "; " << refresh
                                     << " makes it";
  GError* error = nullptr;
  auto want = Picture::adopt(gdk_pixbuf_new_from_file(reference.c_str(), &error));
  ASSERT_TRUE(want) << error->message;
  ASSERT_TRUE(same_layout(shot, want.get()))
      << gdk_pixbuf_get_width(shot) << "x" << gdk_pixbuf_get_height(shot) << " against "
      << gdk_pixbuf_get_width(want.get()) << "x" << gdk_pixbuf_get_height(want.get());
  auto map = Picture::adopt(gdk_pixbuf_copy(shot));
  const long differing = differing_pixels(shot, want.get(), map.get());
  const long allowed =
      static_cast<long>(kMaxDifferingShare * gdk_pixbuf_get_width(shot) * gdk_pixbuf_get_height(shot));
  if (differing > allowed) save_png(map.get(), diff);
  EXPECT_LE(differing, allowed) << "pixels differ from " << reference << "; this run: " << artifact
                                << ", where: " << diff;
}

}  // namespace testing_support
