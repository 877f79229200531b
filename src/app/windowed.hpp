#pragma once
// The windowed start: loads the window module carried in the shipped file.

#include "app/carried.hpp"

namespace valdrenhof {

// Opens the window and provisions a runtime; returns the exit status when
// the module could not be started at all (it ends the process itself
// otherwise). argv is handed on unchanged, for the launcher; `shipped` is
// our own file, which java opens and which carries the modules.
int run_windowed(int argc, char** argv, const HandedFile& shipped);

}  // namespace valdrenhof
