#pragma once
// What the player reads when the window module cannot be loaded.

#include <string>
#include <string_view>

namespace valdrenhof {

// `loader_error` is the dynamic loader's text. A library of the player's
// machine that cannot be loaded (GTK 3 and what it brings, OpenSSL 3, zlib)
// is named with the package to install; anything else is shown as the
// loader put it.
std::string window_load_failure(std::string_view loader_error);

}  // namespace valdrenhof
