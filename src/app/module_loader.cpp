#include "app/module_loader.hpp"

#include <dlfcn.h>

#include "app/sealed_file.hpp"
#include "core/util.hpp"

namespace valdrenhof {
namespace {

// After a successful dlopen the descriptor is deliberately kept open: the
// loader knows the object by the name "/proc/self/fd/N", and a later dlopen
// through a reused N would be handed this object instead of its own.
Result<void*> open_loaded(UniqueFd fd) {
  const std::string path = "/proc/self/fd/" + std::to_string(fd.get());
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return fail(why != nullptr ? why : "dlopen failed");
  }
  fd.release();
  return handle;
}

}  // namespace

Result<void*> load_module_from_memfd(std::span<const unsigned char> image, const char* name) {
  auto fd = sealed_memory_file(image, name);
  if (!fd) return fail(fd.error());
  return open_loaded(std::move(*fd));
}

Result<void*> load_module_from_temp_file(std::span<const unsigned char> image,
                                         const std::string& directory) {
  auto fd = sealed_temporary_file(image, directory);
  if (!fd) return fail(fd.error());
  return open_loaded(std::move(*fd));
}

Result<void*> load_module_image(std::span<const unsigned char> image, const char* name) {
  // A module that fails to load (a library it needs is missing) would fail
  // from any file, so that failure is returned as it is.
  auto fd = sealed_file(image, name);
  if (!fd) return fail(fd.error());
  return open_loaded(std::move(*fd));
}

}  // namespace valdrenhof
