#pragma once
// The module loader fed each way a carried module can take, for tests that
// load the same object from a memory file, a temporary file, or whichever
// the system allows.

#include <span>
#include <string>
#include <utility>

#include "app/module_loader.hpp"
#include "app/sealed_file.hpp"

namespace testing_support {

inline constexpr const char* kTestModuleName = "valdrenhof-module";

inline valdrenhof::Result<void*> load_from(valdrenhof::Result<valdrenhof::UniqueFd> file) {
  if (!file) return valdrenhof::fail(file.error());
  return valdrenhof::load_module(std::move(*file));
}

inline valdrenhof::Result<void*> load_module_from_memfd(std::span<const unsigned char> image) {
  return load_from(valdrenhof::sealed_memory_file(image, kTestModuleName));
}

inline valdrenhof::Result<void*> load_module_from_temp_file(std::span<const unsigned char> image,
                                                            const std::string& directory) {
  return load_from(valdrenhof::sealed_temporary_file(image, kTestModuleName, directory));
}

inline valdrenhof::Result<void*> load_module_image(std::span<const unsigned char> image) {
  return load_from(valdrenhof::sealed_file(image, kTestModuleName));
}

}  // namespace testing_support
