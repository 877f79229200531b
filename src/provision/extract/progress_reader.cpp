#include "provision/extract/progress_reader.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace valdrenhof {

ProgressReader::ProgressReader(int fd, std::string path, std::uint64_t total, OnProgress on_progress)
    : fd_(fd), path_(std::move(path)), total_(total), on_progress_(std::move(on_progress)) {}

ProgressReader::ProgressReader(const Arrival& arrival, std::string path, std::uint64_t total,
                               OnProgress on_progress)
    : fd_(-1),
      path_(std::move(path)),
      total_(total),
      on_progress_(std::move(on_progress)),
      arrival_(&arrival),
      generation_(arrival.now().generation) {}

Result<std::size_t> ProgressReader::counted(std::size_t n) {
  processed_ += n;
  if (on_progress_) on_progress_(processed_, total_);
  return n;
}

Result<std::size_t> ProgressReader::read(std::span<std::uint8_t> buf) {
  if (arrival_ != nullptr) return read_arriving(buf);
  ssize_t n;
  do {
    n = ::read(fd_, buf.data(), buf.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return fail(failure_text("Cannot read the archive", path_, errno));
  return counted(static_cast<std::size_t>(n));
}

Result<std::size_t> ProgressReader::read_arriving(std::span<std::uint8_t> buf) {
  const auto written_anew = [this] { return fail("Cannot read the archive " + path_ + ": it is being written anew"); };
  const Arrival::View view = arrival_->wait_beyond(generation_, processed_);
  if (view.generation != generation_ || arrival_->cancelled()) return written_anew();
  // Over, and nothing more came: the file ends where the download left it.
  if (view.reached <= processed_) return counted(0);
  if (!own_) {
    // Opened only now: until its first bytes were told, the file may not
    // have existed, or may have been an earlier generation's.
    own_ = UniqueFd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!own_) {
      const int err = errno;
      if (arrival_->now().generation != generation_) return written_anew();
      return fail(failure_text("Cannot open the archive", path_, err));
    }
    ::posix_fadvise(own_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), view.reached - processed_));
  ssize_t n;
  do {
    n = ::pread(own_.get(), buf.data(), want, static_cast<off_t>(processed_));
  } while (n < 0 && errno == EINTR);
  const int err = errno;
  // Checked after the read: a change told meanwhile may have cut or
  // replaced what was read.
  if (arrival_->now().generation != generation_) return written_anew();
  if (n < 0) return fail(failure_text("Cannot read the archive", path_, err));
  if (n == 0) return fail("Cannot read the archive " + path_ + ": it ends before the " +
                          std::to_string(view.reached) + " bytes downloaded");
  return counted(static_cast<std::size_t>(n));
}

}  // namespace valdrenhof
