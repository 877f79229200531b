#pragma once
// Who the program is and how its one window looks. Fixed at build time.

#include <string_view>

namespace valdrenhof::identity {

inline constexpr std::string_view kProductName = "Valdrenhof";
inline constexpr std::string_view kVersion = "2.1.0";
// Ours, but deliberately not handed to GTK as an application id: with an id
// a second copy would only activate the first one's window.
inline constexpr std::string_view kIdentifier = "com.morvask.velmorant";

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMainWindowTitle = "Valdrenhof";
inline constexpr int kMainWindowWidth = 512;
inline constexpr int kMainWindowHeight = 300;

}  // namespace valdrenhof::identity
