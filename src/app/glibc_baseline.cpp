// Linked into the full program and the window module only, which are linked
// against glibc 2.31 (third_party/glibc-baseline.sh) so that they load on
// every C library since. They are compiled with the build machine's newer
// headers and libraries, which lead to a few entry points that 2.31 lacks;
// each is supplied here in a form every glibc serves. A definition here
// takes precedence over the C library's for everything linked into the same
// file, and neither file exports it.

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <spawn.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/util.hpp"

extern "C" {

// libstdc++ skips atomic reference counts while this says the process has a
// single thread (glibc 2.32 keeps it). Never claiming so is always correct.
char __libc_single_threaded = 0;

// The unwinder's way (glibc 2.35) to find the frame tables of the object
// that holds a code address; before it, the unwinder walked the loaded
// objects, as this does.
int _dl_find_object(void* address, dl_find_object* result) noexcept {
  struct Search {
    std::uintptr_t pc;
    dl_find_object* found;
    bool hit;
  } search{reinterpret_cast<std::uintptr_t>(address), result, false};
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto& s = *static_cast<Search*>(data);
        std::uintptr_t start = UINTPTR_MAX, end = 0;
        const void* eh_frame = nullptr;
        bool inside = false;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          const std::uintptr_t at = info->dlpi_addr + ph.p_vaddr;
          if (ph.p_type == PT_GNU_EH_FRAME) eh_frame = reinterpret_cast<const void*>(at);
          if (ph.p_type != PT_LOAD) continue;
          start = std::min(start, at);
          end = std::max(end, at + ph.p_memsz);
          inside = inside || (s.pc >= at && s.pc < at + ph.p_memsz);
        }
        if (!inside) return 0;
        *s.found = {};
        s.found->dlfo_map_start = reinterpret_cast<void*>(start);
        s.found->dlfo_map_end = reinterpret_cast<void*>(end);
        s.found->dlfo_eh_frame = const_cast<void*>(eh_frame);
        s.hit = true;
        return 1;
      },
      &search);
  return search.hit ? 0 : -1;
}

// std::random_device's source (glibc 2.36).
void arc4random_buf(void* buffer, std::size_t size) noexcept {
  auto* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t got = getrandom(out, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::abort();  // what glibc's own does when the kernel gives nothing
    }
    out += got;
    size -= static_cast<std::size_t>(got);
  }
}

std::uint32_t arc4random() noexcept {
  std::uint32_t value;
  arc4random_buf(&value, sizeof value);
  return value;
}

// Closing every descriptor from `from` on in the child (glibc 2.34). Where
// the C library lacks it, each descriptor open now gets a close of its own;
// glibc's child ignores a close of one that has been closed since.
int posix_spawn_file_actions_addclosefrom_np(posix_spawn_file_actions_t* actions, int from) noexcept {
  using Addclosefrom = int (*)(posix_spawn_file_actions_t*, int);
  static const auto native =
      reinterpret_cast<Addclosefrom>(dlvsym(RTLD_DEFAULT, "posix_spawn_file_actions_addclosefrom_np", "GLIBC_2.34"));
  if (native != nullptr) return native(actions, from);

  valdrenhof::CPtr<DIR, ::closedir> dir(::opendir("/proc/self/fd"));
  if (!dir) return errno;
  while (const dirent* entry = ::readdir(dir.get())) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd < from || fd == ::dirfd(dir.get())) continue;
    if (const int err = ::posix_spawn_file_actions_addclose(actions, static_cast<int>(fd)); err != 0) return err;
  }
  return 0;
}

}  // extern "C"
