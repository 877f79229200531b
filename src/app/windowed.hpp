#pragma once
// The windowed start: loads the window module carried inside this file.

namespace valdrenhof {

// Opens the window and provisions a runtime; returns the exit status when
// the module could not be started at all (it ends the process itself
// otherwise). argv is handed on unchanged, for the launcher.
int run_windowed(int argc, char** argv);

}  // namespace valdrenhof
