#include "core/util/locks.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "core/util/error.hpp"

namespace valdrenhof {

Status lock_file(int fd, int operation) {
  while (::flock(fd, operation) != 0) {
    if (errno == ENOLCK || errno == EOPNOTSUPP) return {};
    if (errno == EBADF && ::fcntl(fd, F_GETFD) != -1) return {};
    if (errno != EINTR) return fail(last_os_error());
  }
  return {};
}

Result<bool> try_lock_file(int fd, int operation) {
  if (::flock(fd, operation | LOCK_NB) != 0 && errno == EWOULDBLOCK) return false;
  // Anything else the flock said (done, interrupted, refused) is lock_file's
  // to judge, without waiting.
  auto locked = lock_file(fd, operation | LOCK_NB);
  if (!locked) return fail(locked.error());
  return true;
}

}  // namespace valdrenhof
