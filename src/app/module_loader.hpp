#pragma once
// Loading a shared object that we carry as bytes rather than as a file
// (sealed_file.hpp).

#include <span>
#include <string>

#include "core/result.hpp"

namespace valdrenhof {

// dlopen()s `image` from a sealed file (sealed_file.hpp). The failure text
// carries the loader's reason.
Result<void*> load_module_image(std::span<const unsigned char> image,
                                const char* name = "valdrenhof-module");

// The two ways, separately.
Result<void*> load_module_from_memfd(std::span<const unsigned char> image,
                                     const char* name = "valdrenhof-module");
Result<void*> load_module_from_temp_file(std::span<const unsigned char> image,
                                         const std::string& directory);

}  // namespace valdrenhof
