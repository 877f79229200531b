#pragma once
// What the native window shows, word for word the page's texts: both come
// from ui/theme.json, which the build turns into these constants
// (valdrenhof::native::texts::kInitializing and so on; ui/theme.cmake).

#include "native/theme_texts.hpp"
