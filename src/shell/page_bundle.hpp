#pragma once
// The page's files as built into the program.

#include "shell/bundle.hpp"

namespace valdrenhof::bundle {
extern const Table kPageBundle;
}
