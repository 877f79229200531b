#pragma once
// Who the program is and how its one window looks. Fixed at build time.

#include <string_view>

namespace valdrenhof::identity {

// The product's version is CMake's project version. Its identifier,
// com.morvask.velmorant, is deliberately not handed to GTK as an application
// id: with an id a second copy would only activate the first one's window.

inline constexpr std::string_view kMainWindowTitle = "Valdrenhof";
inline constexpr int kMainWindowWidth = 512;
inline constexpr int kMainWindowHeight = 300;

}  // namespace valdrenhof::identity
