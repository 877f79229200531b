#pragma once
// Loading a shared object that we carry as bytes rather than as a file.

#include <span>
#include <string>

#include "core/result.hpp"

namespace valdrenhof {

// dlopen()s `image` from an anonymous memory file; where the system refuses
// to map such files executable, from a private temporary file that no other
// process can open by name. The failure text carries the loader's reason.
//
// Either way the file can no longer be written once it is loaded: the
// memory file is sealed against writes and changes of size, the temporary
// file is read-only, and the only descriptor kept is read-only. Another
// process of the same user therefore cannot change the code we run through
// /proc/<pid>/fd.
Result<void*> load_module_image(std::span<const unsigned char> image,
                                const char* name = "valdrenhof-module");

// The two ways, separately.
Result<void*> load_module_from_memfd(std::span<const unsigned char> image,
                                     const char* name = "valdrenhof-module");
Result<void*> load_module_from_temp_file(std::span<const unsigned char> image,
                                         const std::string& directory);

}  // namespace valdrenhof
