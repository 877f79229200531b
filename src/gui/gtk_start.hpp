#pragma once
// GTK's start-up, shared by both windows: it happens once, before the
// window module knows which of them will open.

#include "core/result.hpp"

namespace valdrenhof::gui {

// Initialises GTK with the reason when there is no usable display. GTK gets
// only our name: the rest of argv is the launcher's.
Status init_gtk(int argc, char** argv);

}  // namespace valdrenhof::gui
