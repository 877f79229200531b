#pragma once
// Pictures of a window compared with reference pictures kept in the
// repository. A differing pixel is one whose channels differ by more than 5 %;
// a picture matches while at most 0.1 % of its pixels differ: enough for a
// stray edge of anti-aliasing, far too little for a changed word, colour or
// position. Beside a picture that does not match, a map of the differing
// pixels goes to the artifacts.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "gui/gobject_ptr.hpp"

namespace testing_support {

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

// Saves `shot` as `<artifacts>/<name>.png` and compares it with
// `<references>/<name>.png`.
inline void expect_like_reference(GdkPixbuf* shot, const std::filesystem::path& references,
                                  const std::filesystem::path& artifacts, const std::string& name,
                                  const char* refresh_hint) {
  namespace fs = std::filesystem;
  fs::create_directories(artifacts);
  const fs::path artifact = artifacts / (name + ".png");
  const fs::path diff = artifacts / (name + ".diff.png");
  fs::remove(diff);
  ASSERT_TRUE(save_png(shot, artifact));

  const fs::path reference = references / (name + ".png");
  ASSERT_TRUE(fs::exists(reference)) << "no reference picture " << reference << "; " << refresh_hint
                                     << " makes it";
  GError* error = nullptr;
  auto want = valdrenhof::gui::GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_file(reference.c_str(), &error));
  ASSERT_TRUE(want) << error->message;
  ASSERT_TRUE(same_layout(shot, want.get()))
      << gdk_pixbuf_get_width(shot) << "x" << gdk_pixbuf_get_height(shot) << " against "
      << gdk_pixbuf_get_width(want.get()) << "x" << gdk_pixbuf_get_height(want.get());
  auto map = valdrenhof::gui::GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_copy(shot));
  const long differing = differing_pixels(shot, want.get(), map.get());
  const long allowed =
      static_cast<long>(kMaxDifferingShare * gdk_pixbuf_get_width(shot) * gdk_pixbuf_get_height(shot));
  if (differing > allowed) save_png(map.get(), diff);
  EXPECT_LE(differing, allowed) << "pixels differ from " << reference << "; this run: " << artifact
                                << ", where: " << diff;
}

}  // namespace testing_support
