/*
 * Repeats read, write and pwrite until the whole job is done or fails. Both writers hand one
 * shared loop a callable that makes the system call, while the loop counts the bytes, resumes
 * after partial writes and repeats interrupted ones.
 */
#include "core/util/io.hpp"

#include <unistd.h>

#include <cerrno>

#include "core/util/error.hpp"

namespace valdrenhof {

void print_error_line(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  (void)write_all(STDERR_FILENO, line.data(), line.size());
}

namespace {

// write() and pwrite() share everything but where the bytes go.
template <class WriteSome>
Status write_fully(const void* data, std::size_t size, WriteSome write_some) {
  const char* p = static_cast<const char*>(data);
  off_t done = 0;
  while (size > 0) {
    const ssize_t n = write_some(p, size, done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    // Without this, a call that keeps returning 0 would loop forever.
    if (n == 0) return fail(std::string(kShortWriteText));
    p += n;
    done += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

Status write_all(int fd, const void* data, std::size_t size) {
  return write_fully(data, size, [fd](const char* p, std::size_t n, off_t) { return ::write(fd, p, n); });
}

Status pwrite_all(int fd, const void* data, std::size_t size, off_t offset) {
  return write_fully(data, size, [fd, offset](const char* p, std::size_t n, off_t done) {
    return ::pwrite(fd, p, n, offset + done);
  });
}

Result<std::string> read_all(int fd, std::size_t limit) {
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return text;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    // text never grows past limit, so the subtraction cannot wrap: with limit 10 and 8 bytes held,
    // a read of 3 fails and one of 2 is kept.
    if (static_cast<std::size_t>(n) > limit - text.size()) return fail("file too large");
    text.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace valdrenhof
