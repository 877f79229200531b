#include "app/module_loader.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/util.hpp"

#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U  // Linux 6.3: asks for an executable memfd explicitly
#endif

namespace valdrenhof {
namespace {

std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// After a successful dlopen the descriptor is deliberately kept open: the
// loader knows the object by the name "/proc/self/fd/N", and a later dlopen
// through a reused N would be handed this object instead of its own.
Result<void*> open_written(UniqueFd fd, std::span<const unsigned char> image) {
  if (auto written = write_all(fd.get(), image.data(), image.size()); !written) {
    return fail(written.error());
  }
  void* handle = ::dlopen(fd_path(fd.get()).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return fail(why != nullptr ? why : "dlopen failed");
  }
  fd.release();
  return handle;
}

}  // namespace

Result<void*> load_module_from_memfd(std::span<const unsigned char> image) {
  // Kernels with vm.memfd_noexec know MFD_EXEC; older ones reject the flag.
  int fd = ::memfd_create("valdrenhof-window", MFD_CLOEXEC | MFD_EXEC);
  if (fd < 0 && errno == EINVAL) fd = ::memfd_create("valdrenhof-window", MFD_CLOEXEC);
  if (fd < 0) return fail(last_os_error());
  return open_written(UniqueFd(fd), image);
}

Result<void*> load_module_from_temp_file(std::span<const unsigned char> image,
                                         const std::string& directory) {
  // O_TMPFILE has no name at all; where the file system lacks it, a named
  // file that is unlinked as soon as it is mapped.
  int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0700);
  if (fd >= 0) return open_written(UniqueFd(fd), image);
  std::string name = directory + "/.valdrenhof-window-XXXXXX";
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return fail(last_os_error());
  auto loaded = open_written(UniqueFd(fd), image);
  ::unlink(name.c_str());
  return loaded;
}

Result<void*> load_module_image(std::span<const unsigned char> image) {
  auto loaded = load_module_from_memfd(image);
  if (loaded) return loaded;
  std::string reason = loaded.error();
  std::string dirs[] = {"", "/tmp", "/var/tmp", "/dev/shm"};
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') dirs[0] = tmp;
  for (const auto& dir : dirs) {
    if (dir.empty()) continue;
    loaded = load_module_from_temp_file(image, dir);
    if (loaded) return loaded;
    reason = loaded.error();
  }
  return fail(reason);
}

}  // namespace valdrenhof
