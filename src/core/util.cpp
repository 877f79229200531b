#include "core/util.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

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

std::string os_error_text(int err) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  std::string out(text);
  out += " (os error ";
  out += std::to_string(err);
  out += ')';
  return out;
}

std::string last_os_error() { return os_error_text(errno); }

std::string path_error_text(std::string_view path, int err) {
  std::string out(path);
  out += ": ";
  out += os_error_text(err);
  return out;
}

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
    if (n == 0) return fail("failed to write whole buffer");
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
    if (static_cast<std::size_t>(n) > limit - text.size()) return fail("file too large");
    text.append(buf, static_cast<std::size_t>(n));
  }
}

Result<UniqueFd> open_regular_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return fail(path_error_text(path, errno));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail(path_error_text(path, errno));
  if (!S_ISREG(st.st_mode)) return fail(path + ": not a regular file");
  return fd;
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

bool unlink_at(int dir, const char* name) { return ::unlinkat(dir, name, 0) == 0; }

std::string json_string(std::string_view text) {
  // Replacement keeps a malformed byte from turning into an exception.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace valdrenhof
