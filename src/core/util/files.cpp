#include "core/util/files.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <string_view>

#include "core/util/error.hpp"

namespace valdrenhof {

std::expected<UniqueFd, int> open_regular(const std::string& path, int flags) {
  UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return std::unexpected(errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(kNotRegularFile);
  return fd;
}

Result<UniqueFd> open_regular_file(const std::string& path, int flags) {
  auto fd = open_regular(path, flags);
  if (fd) return std::move(*fd);
  if (fd.error() == kNotRegularFile) return fail(path + ": not a regular file");
  return fail(path_error_text(path, fd.error()));
}

Result<std::uint64_t> file_size(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(last_os_error());
  return static_cast<std::uint64_t>(st.st_size);
}

std::expected<UniqueFd, int> open_own_file(const std::string& path, int flags) {
  const int all = flags | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  for (bool replaced = false;; replaced = true) {
    UniqueFd fd(::open(path.c_str(), all, 0666));
    // O_NOFOLLOW reports a link at the last name as ELOOP; a FIFO nobody
    // reads, a socket or a device without a driver say ENXIO.
    int err = fd ? 0 : errno;
    if (fd) {
      struct stat st;
      if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
      if (S_ISREG(st.st_mode)) return fd;
      err = ENXIO;  // a FIFO or a device that opened: not ours either
    }
    if (replaced || (err != ELOOP && err != ENXIO) || !unlink_at(AT_FDCWD, path.c_str())) {
      return std::unexpected(err);
    }
  }
}

Result<UniqueFd> create_own_file(const std::string& path, int flags) {
  auto fd = open_own_file(path, flags);
  if (!fd) return fail(path_error_text(path, fd.error()));
  return std::move(*fd);
}

Result<std::string> read_link_at(int dir, const std::string& name) {
  // A link's size in its metadata may be 0 (/proc) or stale, so the buffer
  // grows until the target fits with room to spare.
  std::string buf(PATH_MAX, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(dir, name.c_str(), buf.data(), buf.size());
    if (n < 0) return fail(path_error_text(name, errno));
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

bool unlink_at(int dir, const char* name) { return ::unlinkat(dir, name, 0) == 0; }

namespace {

using DirPtr = std::unique_ptr<DIR, int (*)(DIR*)>;

// Empties the open folder `dir` (which it takes), named `path` in failures.
Status empty_folder(int dir, const std::string& path) {
  // A folder the archive made read-only would keep its entries.
  ::fchmod(dir, 0700);
  DirPtr listing(::fdopendir(dir), ::closedir);
  if (!listing) {
    const int err = errno;
    ::close(dir);
    return fail(failure_text("Cannot list", path, err));
  }
  while (dirent* e = ::readdir(listing.get())) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string where = path + "/" + e->d_name;
    struct stat st;
    if (::fstatat(dirfd(listing.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return fail(failure_text("Cannot remove", where, errno));
    }
    if (S_ISDIR(st.st_mode)) {
      const int sub = ::openat(dirfd(listing.get()), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) return fail(failure_text("Cannot open", where, errno));
      if (auto emptied = empty_folder(sub, where); !emptied) return emptied;
      if (::unlinkat(dirfd(listing.get()), e->d_name, AT_REMOVEDIR) != 0) {
        return fail(failure_text("Cannot remove", where, errno));
      }
    } else if (::unlinkat(dirfd(listing.get()), e->d_name, 0) != 0 && errno != ENOENT) {
      return fail(failure_text("Cannot remove", where, errno));
    }
  }
  return {};
}

}  // namespace

Status remove_tree(const std::string& path) {
  const int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) {
    if (errno == ENOENT) return {};
    return fail(failure_text("Cannot open", path, errno));
  }
  if (auto emptied = empty_folder(dir, path); !emptied) return emptied;
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return fail(failure_text("Cannot remove", path, errno));
  return {};
}

}  // namespace valdrenhof
