#include "provision/extract/progress_reader.hpp"

#include <cerrno>
#include <unistd.h>

#include "core/util.hpp"

namespace valdrenhof {

ProgressReader::ProgressReader(int fd, std::string path, std::uint64_t total, OnProgress on_progress)
    : fd_(fd), path_(std::move(path)), total_(total), on_progress_(std::move(on_progress)) {}

Result<std::size_t> ProgressReader::read(std::span<std::uint8_t> buf) {
  ssize_t n;
  do {
    n = ::read(fd_, buf.data(), buf.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return fail(failure_text("Cannot read the archive", path_, errno));
  processed_ += static_cast<std::uint64_t>(n);
  if (on_progress_) on_progress_(processed_, total_);
  return static_cast<std::size_t>(n);
}

}  // namespace valdrenhof
