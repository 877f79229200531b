#include "core/util/fd.hpp"

#include <fcntl.h>
#include <poll.h>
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

void open_closed_standard_streams() noexcept {
  pollfd streams[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  // A zero timeout only asks: a closed descriptor answers POLLNVAL.
  if (::poll(streams, 3, 0) < 0) return;
  for (const pollfd& s : streams) {
    if ((s.revents & POLLNVAL) == 0) continue;
    // The lowest free number is the closed one itself, since lower closed
    // ones were filled first.
    const int fd = ::open("/dev/null", O_RDWR);
    if (fd >= 0 && fd != s.fd) {
      ::dup2(fd, s.fd);
      ::close(fd);
    }
  }
}

}  // namespace valdrenhof
