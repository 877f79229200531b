#include "app/module_loader.hpp"

#include <dlfcn.h>

#include <string>

namespace valdrenhof {

Result<void*> load_module(UniqueFd file) {
  // After a successful dlopen the descriptor is deliberately kept open: the
  // loader knows the object by the name "/proc/self/fd/N", and a later dlopen
  // through a reused N would be handed this object instead of its own.
  const std::string path = "/proc/self/fd/" + std::to_string(file.get());
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return fail(why != nullptr ? std::string(why) : "Failed to load " + path);
  }
  file.release();
  return handle;
}

}  // namespace valdrenhof
