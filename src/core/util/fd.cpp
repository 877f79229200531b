#include "core/util/fd.hpp"

#include <unistd.h>

#include <cerrno>

#include "core/util/error.hpp"

namespace valdrenhof {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Status UniqueFd::close() {
  const int fd = std::exchange(fd_, -1);
  // Linux releases the descriptor even when close fails, so no retry.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return fail(last_os_error());
  return {};
}

}  // namespace valdrenhof
