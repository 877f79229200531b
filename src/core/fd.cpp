/*
 * Closes owned descriptors and carries a buffer through as many writes as it takes.
 */
#include "fd.hpp"

#include <cerrno>
#include <unistd.h>

#include <string>

namespace valdrenhof {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Status UniqueFd::close() {
  // Cleared first, so the destructor cannot close the same number again after another open has
  // reused it.
  const int fd = std::exchange(fd_, -1);
  // Linux releases the descriptor even when close fails, so no retry.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return fail(last_os_error());
  return {};
}

void print_error_line(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  (void)write_all(STDERR_FILENO, line.data(), line.size());
}

Status write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    // Without this, a write that takes nothing would be repeated forever.
    if (n == 0) return fail("failed to write whole buffer");
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace valdrenhof
