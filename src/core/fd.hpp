#pragma once
// An owned file descriptor, and the write loop every file writer shares.

#include <cstddef>
#include <string_view>
#include <utility>

#include "result.hpp"

namespace valdrenhof {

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

// One line on standard error, written directly: the quick start keeps
// iostreams out, and the other callers are about to end the process.
void print_error_line(std::string_view text);

// Writes every byte, retrying interrupted and partial writes. A write that
// makes no progress fails with "failed to write whole buffer".
Status write_all(int fd, const void* data, std::size_t size);

}  // namespace valdrenhof
