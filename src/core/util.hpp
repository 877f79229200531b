#pragma once
// The one home of the small system helpers every layer shares: owned
// descriptors and C handles, whole reads and writes, the error text of the
// operating system, and a few text helpers.

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "result.hpp"

namespace valdrenhof {

// ---- Owned handles --------------------------------------------------------

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);
  // Closes now and reports what close said, since a full disk may show only here.
  Status close();

 private:
  int fd_ = -1;
};

// A pointer owned through the C library's own release function:
// `CPtr<CURL, curl_easy_cleanup>`.
template <auto Release>
struct CRelease {
  template <class T>
  void operator()(T* p) const {
    Release(p);
  }
};
template <class T, auto Release>
using CPtr = std::unique_ptr<T, CRelease<Release>>;

// ---- Operating-system errors ----------------------------------------------

// The system's own description of errno `err` followed by " (os error N)",
// the form in which file-system and process failures are shown everywhere.
std::string os_error_text(int err);

// Same, for the current errno.
std::string last_os_error();

// "<path>: " and os_error_text(err): how failures of the store's own files
// read, so that a player can tell which file is in the way.
std::string path_error_text(std::string_view path, int err);

// ---- Whole reads and writes -----------------------------------------------

// One line on standard error, written directly: the quick start keeps
// iostreams out, and the other callers are about to end the process.
void print_error_line(std::string_view text);

// Writes every byte, retrying interrupted and partial writes. A write that
// makes no progress fails with "failed to write whole buffer".
Status write_all(int fd, const void* data, std::size_t size);
// The same at `offset`, leaving the file position alone.
Status pwrite_all(int fd, const void* data, std::size_t size, off_t offset);

// Reads until end of file, retrying interrupted reads. More than `limit`
// bytes fail with "file too large", without reading further.
Result<std::string> read_all(int fd, std::size_t limit);

// Opens the regular file `path` for reading, following links, without ever
// waiting in open() (a FIFO put at the path) and without taking a terminal.
// Anything that is not a regular file fails with "<path>: not a regular
// file"; other failures read "<path>: <the system's text>".
Result<UniqueFd> open_regular_file(const std::string& path);

// Opens `path` with `flags` (O_WRONLY | O_TRUNC, O_RDWR, say), creating it
// with permission bits 0666 before the umask, as a regular file and never
// through a symbolic link: a link, FIFO, socket or device at `path` is
// removed and a regular file made in its place, so that whatever a link
// pointed at stays as it was. Never waits in open() either. Fails with the
// errno value (a folder at `path`: EISDIR).
std::expected<UniqueFd, int> open_own_file(const std::string& path, int flags);
// The same, failing with "<path>: <the system's text>".
Result<UniqueFd> create_own_file(const std::string& path, int flags);

// ---- Locks -----------------------------------------------------------------

// Takes flock `operation` (LOCK_SH or LOCK_EX, with LOCK_NB not to wait) on
// `fd`, retrying interrupted waits. The lock lasts as long as the open file
// description, and the kernel drops it when the holder dies. On a file
// system whose locks do not work it succeeds without one: what the lock
// guards then goes unguarded rather than not at all. That is ENOLCK and
// EOPNOTSUPP, and EBADF on a descriptor that is open: an NFS client refuses
// an exclusive lock on a file not open for writing, and a lock on a file
// opened only as a path, that way.
Status lock_file(int fd, int operation);
// lock_file with LOCK_NB added: false, and no lock, while another open file
// description holds a lock in the way.
Result<bool> try_lock_file(int fd, int operation);

// ---- Replacing what is in the way ------------------------------------------

// Removes the file or link `name` in `dir`; whether something was removed.
bool unlink_at(int dir, const char* name);

// Runs `attempt` (0 or an errno value) to create `name` in `dir`. When it
// fails with `in_the_way`, whatever is at the name (a file or a link, never
// a folder) is removed, `removed` is told, and `attempt` runs once more.
// Returns the last attempt's result.
template <class Attempt, class Removed>
int replacing(int dir, const char* name, int in_the_way, Attempt attempt, Removed removed) {
  int err = attempt();
  if (err != in_the_way) return err;
  if (unlink_at(dir, name)) removed();
  return attempt();
}

// ---- Text ------------------------------------------------------------------

// One JSON string with standard escaping; bytes that are not UTF-8 become U+FFFD.
std::string json_string(std::string_view text);

// ASCII letters lowered; every other byte kept.
std::string ascii_lower(std::string_view text);

}  // namespace valdrenhof
