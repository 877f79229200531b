#pragma once
// Owned descriptors and C handles: closed on every way out.

#include <dirent.h>

#include <memory>
#include <utility>

#include "core/result.hpp"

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

// Opens /dev/null on whichever of descriptors 0, 1 and 2 is closed. A
// desktop may start us with a stream closed; the next file we open would
// then take its number, and the first warning GTK writes to "standard
// error" would go into that file, or into the X connection. One system call
// when all three are open, as they nearly always are.
void open_closed_standard_streams() noexcept;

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

// An open folder listing.
using DirStream = CPtr<DIR, ::closedir>;

}  // namespace valdrenhof
