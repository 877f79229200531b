/*
 * Chooses the digest that vouches for an archive and computes it from the file while the download
 * still writes it. start() launches a worker, written() tells it how far the file is final, and
 * finish() joins it, hashes what is left and returns the hex text. The file position, error and
 * digest context belong to one thread at a time, and the join in stop_worker() hands them over.
 */
#include "provision/fetch/digest.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>

#include "core/util.hpp"
#include "provision/fetch/download.hpp"

namespace valdrenhof::fetch {

Check check_for(const ArchiveSource& source) {
  if (!source.sha1.empty()) return {EVP_sha1(), "SHA-1", ascii_lower(source.sha1)};
  if (!source.sha256.empty()) return {EVP_sha256(), "SHA-256", ascii_lower(source.sha256)};
  return {};
}

// An archive that is whole already, from a run that stopped while unpacking
// it, is used as it is; anything else is fetched anew.
bool already_whole(const ArchiveSource& source, const Check& check) {
  if (!check.md || source.size == 0) return false;
  auto file = open_regular(source.archive_path, O_RDONLY | O_NOFOLLOW);
  if (!file) return false;
  if (auto have = file_size(file->get()); !have || *have != source.size) return false;
  FileDigest digest(check.md);
  // The whole size counts as written from the start, so finish() can follow without a call to
  // written().
  if (!digest.start(file->get(), source.size)) return false;
  const auto actual = digest.finish();
  return actual && *actual == check.expected;
}

bool FileDigest::start(int fd, std::uint64_t written) {
  fd_ = fd;
  ctx_.reset(EVP_MD_CTX_new());
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), md_, nullptr) != 1) return false;
  buffer_.reset(new (std::nothrow) char[kPiece]);
  if (!buffer_) return false;
  total_ = written;
  notified_at_ = written;
  // A continued file's first part is all unhashed at the start, so it widens the bound: with 100
  // MiB on disk the limit is 116 MiB, where 16 MiB alone would stop the worker at the first
  // written().
  allowed_lag_ = kMaxLag + written;
  written_.store(written, std::memory_order_relaxed);
  try {
    worker_ = std::thread([this] { work(); });
  } catch (const std::system_error&) {
    // No second thread to be had: written() hashes on this one.
  }
  return true;
}

void FileDigest::written(std::uint64_t total) {
  total_ = total;
  if (!worker_.joinable()) {
    catch_up(total);
    return;
  }
  written_.store(total, std::memory_order_release);
  if (total - notified_at_ >= kPiece) {
    notified_at_ = total;
    written_.notify_one();
  }
  if (total - hashed_.load(std::memory_order_acquire) > allowed_lag_) {
    stop_worker();
    catch_up(total);
  }
}

Result<std::string> FileDigest::finish() {
  stop_worker();
  // A failure met by the worker leaves ok_ false, so nothing more is read and its error_ is
  // returned here.
  if (!catch_up(total_)) return fail(error_);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx_.get(), md, &len) != 1) return fail("the digest failed");
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += kDigits[md[i] >> 4];
    out += kDigits[md[i] & 0xf];
  }
  return out;
}

void FileDigest::stop_worker() {
  if (!worker_.joinable()) return;
  // Under SCHED_IDLE on a busy machine the thread may wait seconds for a
  // turn to see the stop; at the usual priority it gets one at once.
  sched_param usual{};
  pthread_setschedparam(worker_.native_handle(), SCHED_OTHER, &usual);
  // The stop bit sits in the word the worker waits on, so setting it changes the value and ends
  // the wait, while the byte count below it is kept.
  written_.fetch_or(kStop, std::memory_order_release);
  written_.notify_one();
  worker_.join();
}

void FileDigest::work() {
  // Refused only by unusual sandboxes; the usual priority then.
  sched_param none{};
  pthread_setschedparam(pthread_self(), SCHED_IDLE, &none);
  for (;;) {
    const std::uint64_t w = written_.load(std::memory_order_acquire);
    if ((w & kStop) != 0) return;
    // With 300 KiB written and full reads, two pieces are hashed and the last 44 KiB wait for more
    // data or for finish().
    if (w - position_ < kPiece) {
      written_.wait(w, std::memory_order_acquire);
      continue;
    }
    if (!hash_piece(w)) return;
  }
}

bool FileDigest::catch_up(std::uint64_t total) {
  while (ok_ && position_ < total) hash_piece(total);
  return ok_;
}

bool FileDigest::hash_piece(std::uint64_t total) {
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(total - position_, kPiece));
  const ssize_t n = ::pread(fd_, buffer_.get(), want, static_cast<off_t>(position_));
  // Nothing was read and position_ is unchanged, so the caller's loop tries the same piece again.
  if (n < 0 && errno == EINTR) return true;
  if (n < 0) {
    error_ = last_os_error();
    ok_ = false;
  } else if (n == 0) {
    error_ = "it became shorter while being checked";
    ok_ = false;
  } else if (EVP_DigestUpdate(ctx_.get(), buffer_.get(), static_cast<std::size_t>(n)) != 1) {
    error_ = "the digest failed";
    ok_ = false;
  } else {
    position_ += static_cast<std::uint64_t>(n);
    hashed_.store(position_, std::memory_order_release);
  }
  return ok_;
}

}  // namespace valdrenhof::fetch
