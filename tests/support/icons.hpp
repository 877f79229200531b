#pragma once
// The window icon's sizes: those icons/ has, and those a window offers the
// desktop in _NET_WM_ICON, as xprop prints them.

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace testing_support {

// The sides of the square PNGs named <side>x<side>.png in `folder`: 32 first,
// the rest from small to large, as the window should offer them.
inline std::vector<int> icon_sides_in(const std::filesystem::path& folder) {
  std::vector<int> sides;
  const std::regex name(R"(([0-9]+)x\1\.png)");
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::smatch m;
    const std::string file = entry.path().filename().string();
    if (std::regex_match(file, m, name)) sides.push_back(std::stoi(m[1]));
  }
  std::sort(sides.begin(), sides.end(), [](int a, int b) { return (a == 32) != (b == 32) ? a == 32 : a < b; });
  return sides;
}

// The leading ones of `sides` that GTK 3 hands an X11 desktop: it writes
// _NET_WM_ICON in one core request, at most 65,535 32-bit words, each
// icon taking its two sides and a word per pixel, and drops the first icon
// that no longer fits and all after it.
inline std::vector<int> icon_sides_x11_takes(const std::vector<int>& sides) {
  std::vector<int> taken;
  long words = 0;
  for (int side : sides) {
    words += 2 + static_cast<long>(side) * side;
    if (words > 65535) break;
    taken.push_back(side);
  }
  return taken;
}

// The sides of the icons in xprop's print of _NET_WM_ICON, in its order; a
// picture that is not square counts as -1.
inline std::vector<int> icon_sides_in_xprop(const std::string& xprop) {
  std::vector<int> sides;
  const std::regex size(R"(Icon \(([0-9]+) x ([0-9]+)\))");
  for (auto it = std::sregex_iterator(xprop.begin(), xprop.end(), size); it != std::sregex_iterator(); ++it) {
    const int width = std::stoi((*it)[1]);
    sides.push_back(width == std::stoi((*it)[2]) ? width : -1);
  }
  return sides;
}

}  // namespace testing_support
