#pragma once
// What the player reads when the window module cannot be loaded.

#include <string>
#include <string_view>

namespace valdrenhof {

// `loader_error` is the dynamic loader's text. A GTK 3 library that cannot
// be loaded is named with what to do about it; anything else is shown as
// the loader put it.
std::string window_load_failure(std::string_view loader_error);

}  // namespace valdrenhof
