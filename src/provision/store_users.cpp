/*
 * Answers two questions from /proc: which process holds a flock on an open file, and which process
 * of the same user runs from a folder. The first matches device and inode against the kernel's
 * lock table; the second walks the process entries, trying the executable's link before the memory
 * map. Both give an empty result when nothing matches and also when /proc cannot be read, so empty
 * does not prove that nobody is there.
 */
#include "provision/store_users.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/util.hpp"

namespace valdrenhof {
namespace {

// Whether `text` names a file below `prefix` (which ends in "/") as a path
// field, that is after white space.
bool names_below(std::string_view text, std::string_view prefix) {
  for (auto at = text.find(prefix); at != std::string_view::npos; at = text.find(prefix, at + 1)) {
    // With prefix "/s/JRE-21/", a map line holding "/mnt/s/JRE-21/lib" has a "t" before the match,
    // so the search goes on.
    if (at > 0 && (text[at - 1] == ' ' || text[at - 1] == '\t')) return true;
  }
  return false;
}

bool runs_from(int proc, const char* pid, const std::string& prefix) {
  if (auto exe = read_link_at(proc, std::string(pid) + "/exe"); exe && exe->starts_with(prefix)) return true;
  UniqueFd maps(::openat(proc, (std::string(pid) + "/maps").c_str(), O_RDONLY | O_CLOEXEC));
  if (!maps) return false;
  // A large program's map is a few hundred KiB.
  auto text = read_all(maps.get(), 64u << 20);
  return text && names_below(*text, prefix);
}

}  // namespace

std::optional<pid_t> flock_holder(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  std::ifstream locks("/proc/locks");
  // "1: FLOCK  ADVISORY  WRITE 4242 08:02:1234 0 EOF"; waiters show "->".
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") != std::string::npos || line.find("FLOCK") == std::string::npos) continue;
    char kind[16], mode[16], access[16];
    long pid = 0;
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    // Device numbers are hexadecimal and the inode decimal: "08:02:1234" gives 8, 2 and 1234. The
    // width 15 leaves room for the terminator.
    if (std::sscanf(line.c_str(), "%*[^:]: %15s %15s %15s %ld %x:%x:%llu", kind, mode, access, &pid, &major,
                    &minor, &inode) != 7) {
      continue;
    }
    if (inode == st.st_ino && major == ::major(st.st_dev) && minor == ::minor(st.st_dev) && pid > 0) {
      return static_cast<pid_t>(pid);
    }
  }
  return std::nullopt;
}

std::optional<pid_t> process_using(std::string_view folder) {
  // /proc shows resolved paths; the store's may pass through links.
  auto real = real_path(std::string(folder));
  if (!real) return std::nullopt;
  // The closing slash keeps "JRE-2" from matching "JRE-21".
  const std::string prefix = *real + "/";
  UniqueFd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!proc) return std::nullopt;
  // The stream takes over its descriptor, so it gets a duplicate; `proc` stays usable for the
  // lookups below.
  DirStream dir(::fdopendir(::dup(proc.get())));
  if (!dir) return std::nullopt;
  const uid_t me = ::getuid();
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(dir.get())) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == self) continue;
    struct stat st{};
    // A process that ended since it was listed fails here and is passed over.
    if (::fstatat(proc.get(), entry->d_name, &st, 0) != 0 || st.st_uid != me) continue;
    if (runs_from(proc.get(), entry->d_name, prefix)) return static_cast<pid_t>(pid);
  }
  return std::nullopt;
}

}  // namespace valdrenhof
