#pragma once
// Loading a shared object that we carry as bytes rather than as a file.

#include "core/result.hpp"
#include "core/util.hpp"

namespace valdrenhof {

// dlopen()s the object in `file`, a sealed file (sealed_file.hpp), and keeps
// the descriptor open for as long as the object is loaded. The failure text
// is the loader's, which names the object or the library it could not open.
Result<void*> load_module(UniqueFd file);

}  // namespace valdrenhof
