#include "provision/fetch/download.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <thread>

#include "core/util.hpp"
#include "provision/fetch/pace.hpp"

namespace valdrenhof {
namespace {

constexpr std::size_t kChunkSize = 8192;

// The SHA-1 of the archive file as it grows, computed on a thread of its own
// that reads back what has been written. On the downloading thread the
// hashing would add its whole time to the download's. Read back from the
// page cache, the bytes can fall megabytes behind when the scheduler runs the
// hashing late, with no buffer of ours to fill up and hold the download (a
// 512 KiB ring in memory did: about 65 ms of waiting in every 100 MB on two
// cores), and the copy this takes is the hashing thread's, not the
// downloader's. What is checked is the file itself, a continued download's
// first part included.
//
// The hashing thread runs only when a core would otherwise be idle
// (SCHED_IDLE), so it never takes time from the download or from anything
// else on the machine. When it falls too far behind there is no idle core (a
// busy machine), and the downloader takes the hashing over, as it does when
// no second thread can be had.
class FileSha1 {
 public:
  FileSha1() = default;
  FileSha1(const FileSha1&) = delete;
  FileSha1& operator=(const FileSha1&) = delete;
  ~FileSha1() { stop_worker(); }

  // `fd` must be readable and stay open until finish() or destruction; its
  // first `written` bytes are there already.
  bool start(int fd, std::uint64_t written) {
    fd_ = fd;
    ctx_.reset(EVP_MD_CTX_new());
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha1(), nullptr) != 1) return false;
    buffer_.reset(new (std::nothrow) char[kPiece]);
    if (!buffer_) return false;
    total_ = written;
    notified_at_ = written;
    allowed_lag_ = kMaxLag + written;
    written_.store(written, std::memory_order_relaxed);
    try {
      worker_ = std::thread([this] { work(); });
    } catch (const std::system_error&) {
      // No second thread to be had: written() hashes on this one.
    }
    return true;
  }

  // The file now holds `total` bytes from the start, all final.
  void written(std::uint64_t total) {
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

  // The digest in lower-case hex once everything written is hashed, or the
  // reason there is none. What the hashing thread has not reached yet is
  // hashed here.
  Result<std::string> finish() {
    stop_worker();
    if (!catch_up(total_)) return fail(error_);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), md, &len) != 1) return fail("SHA-1 failed");
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
      out += kDigits[md[i] >> 4];
      out += kDigits[md[i] & 0xf];
    }
    return out;
  }

 private:
  // Small, so that a stop is seen soon even when the thread is kept waiting
  // for an idle core between pieces.
  static constexpr std::size_t kPiece = 128 * 1024;
  // Still in the page cache when read back, and hashed in a few
  // milliseconds when the downloader has to take it over.
  static constexpr std::uint64_t kMaxLag = 16 * 1024 * 1024;
  static constexpr std::uint64_t kStop = std::uint64_t{1} << 63;  // in written_

  void stop_worker() {
    if (!worker_.joinable()) return;
    written_.fetch_or(kStop, std::memory_order_release);
    written_.notify_one();
    worker_.join();
  }

  void work() {
    // Refused only by unusual sandboxes; the usual priority then.
    sched_param none{};
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &none);
    for (;;) {
      const std::uint64_t w = written_.load(std::memory_order_acquire);
      if ((w & kStop) != 0) return;
      if (w - position_ < kPiece) {
        written_.wait(w, std::memory_order_acquire);
        continue;
      }
      if (!hash_piece(w)) return;
    }
  }

  // Hashes the file up to `total`; false once something failed.
  bool catch_up(std::uint64_t total) {
    while (ok_ && position_ < total) hash_piece(total);
    return ok_;
  }

  // Hashes the next piece of at most kPiece bytes below `total`.
  bool hash_piece(std::uint64_t total) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(total - position_, kPiece));
    const ssize_t n = ::pread(fd_, buffer_.get(), want, static_cast<off_t>(position_));
    if (n < 0 && errno == EINTR) return true;
    if (n < 0) {
      error_ = last_os_error();
      ok_ = false;
    } else if (n == 0) {
      error_ = "it became shorter while being checked";
      ok_ = false;
    } else if (EVP_DigestUpdate(ctx_.get(), buffer_.get(), static_cast<std::size_t>(n)) != 1) {
      error_ = "SHA-1 failed";
      ok_ = false;
    } else {
      position_ += static_cast<std::uint64_t>(n);
      hashed_.store(position_, std::memory_order_release);
    }
    return ok_;
  }

  int fd_ = -1;
  CPtr<EVP_MD_CTX, EVP_MD_CTX_free> ctx_;
  std::unique_ptr<char[]> buffer_;
  std::thread worker_;

  // The hashing's state: the hashing thread's while it runs, the
  // downloader's after it was joined or when there is none.
  std::uint64_t position_ = 0;
  bool ok_ = true;
  std::string error_;

  // The downloader's.
  std::uint64_t total_ = 0;
  std::uint64_t allowed_lag_ = kMaxLag;  // plus a continued file's first part
  std::uint64_t notified_at_ = 0;

  std::atomic<std::uint64_t> written_{0};
  std::atomic<std::uint64_t> hashed_{0};
};

// "bytes <from>-<size - 1>/<size>", or "/*" for an untold total: exactly the
// rest of the archive, nothing more or less.
bool is_the_rest(std::string_view range, std::uint64_t from, std::uint64_t size) {
  constexpr std::string_view kUnit = "bytes ";
  if (range.size() < kUnit.size() || ascii_lower(range.substr(0, kUnit.size())) != kUnit) return false;
  range.remove_prefix(kUnit.size());
  const auto number = [&range](std::uint64_t& out) {
    const auto [end, err] = std::from_chars(range.data(), range.data() + range.size(), out);
    if (err != std::errc() || end == range.data()) return false;
    range.remove_prefix(static_cast<std::size_t>(end - range.data()));
    return true;
  };
  const auto skip = [&range](char c) {
    if (!range.starts_with(c)) return false;
    range.remove_prefix(1);
    return true;
  };
  std::uint64_t first = 0, last = 0, total = 0;
  if (!number(first) || !skip('-') || !number(last) || !skip('/')) return false;
  if (first != from || last + 1 != size) return false;
  if (range == "*") return true;
  return number(total) && range.empty() && total == size;
}

enum class RangeAnswer {
  rest,   // 206 with exactly the missing part: append it
  whole,  // the range was ignored: this body is the whole archive
  again,  // an unusable answer to the range: ask once more for all of it
};

RangeAnswer answer_to_range(const http::Response& response, std::uint64_t from, std::uint64_t size) {
  if (response.status() == 206) {
    return is_the_rest(response.content_range(), from, size) ? RangeAnswer::rest : RangeAnswer::again;
  }
  if (response.status() == 416) return RangeAnswer::again;
  // Everything else, error statuses included, is judged as an answer to a
  // plain request.
  return RangeAnswer::whole;
}

std::string request_failed(const std::string& url, const std::string& why) { return http::failed_for(url, why); }

// The archive file, and where the body's first byte goes in it.
struct Target {
  UniqueFd file;
  std::uint64_t from = 0;
};

// A shorter file from an earlier attempt is continued only when the digest
// will vouch for the whole; without one, a stale or foreign prefix could not
// be told apart from a good one.
Target earlier_part(const std::string& archive_path, std::uint64_t size, bool checked) {
  if (!checked) return {};
  UniqueFd file(::open(archive_path.c_str(), O_RDWR | O_CLOEXEC));
  struct stat st{};
  if (file && ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
      static_cast<std::uint64_t>(st.st_size) < size) {
    return {std::move(file), static_cast<std::uint64_t>(st.st_size)};
  }
  return {};
}

// Asks for the rest when `target` holds a part already; an answer that
// cannot continue it drops the part, and the file is fetched whole.
Result<http::Response> request(const std::string& url, Target& target, std::uint64_t size,
                               const http::Options& options) {
  auto response = target.from > 0 ? http::get_from(url, target.from, options) : http::get(url, options);
  if (!response) return fail(request_failed(url, response.error()));
  if (target.from == 0) return response;
  const RangeAnswer answer = answer_to_range(*response, target.from, size);
  if (answer != RangeAnswer::rest) target = {};
  if (answer == RangeAnswer::again) {
    response = http::get(url, options);
    if (!response) return fail(request_failed(url, response.error()));
  }
  return response;
}

// Readies the file for writing at target.from: a part kept, or a new or
// truncated file, readable too, since the checksum is taken from the file
// itself.
Status open_target(const std::string& archive_path, Target& target) {
  if (!target.file) {
    target.file = UniqueFd(::open(archive_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!target.file) return fail(last_os_error());
  } else if (::lseek(target.file.get(), static_cast<off_t>(target.from), SEEK_SET) < 0) {
    return fail(last_os_error());
  }
  return {};
}

// Writes the body into the file piece by piece, each before the next is
// taken, and reports how far it got.
Status receive(http::Response& response, const std::string& url, const Target& target, std::uint64_t size,
               FileSha1* digest, EventSink& events) {
  std::uint64_t have = target.from;
  DownloadPace pace;
  bool refused = false;  // by the taker below, whose failures say what they are
  const auto take = [&](std::span<const char> chunk) -> Status {
    refused = true;
    if (chunk.size() > size - have) {
      return fail(request_failed(url, "more bytes than the listed size of " + std::to_string(size)));
    }
    if (auto w = write_all(target.file.get(), chunk.data(), chunk.size()); !w) return w;
    refused = false;
    have += chunk.size();
    if (digest) digest->written(have);
    if (pace.due()) emit_event(events, ProgressEvent{have, size});
    return {};
  };
  auto streamed = response.stream(kChunkSize, take);
  if (!streamed && !refused) return fail(request_failed(url, streamed.error()));
  return streamed;
}

Status compare_digest(const std::string& archive_path, const Result<std::string>& actual,
                      const std::string& expected) {
  if (!actual) return fail("Cannot check " + archive_path + ": " + actual.error());
  if (*actual == expected) return {};
  std::string text = "Checksum mismatch for " + archive_path + ": expected SHA-1 " + expected + ", got " + *actual;
  // Kept, a file shorter than the listed size would be continued next time
  // and fail the same way.
  if (::unlink(archive_path.c_str()) == 0) text += "; the download was removed";
  return fail(text);
}

}  // namespace

Status download_archive(const std::string& url, const std::string& archive_path, std::uint64_t size,
                        EventSink& events, std::string_view expected_sha1, const http::Options& options) {
  const std::string expected = ascii_lower(expected_sha1);
  Target target = earlier_part(archive_path, size, !expected.empty());
  auto response = request(url, target, size, options);
  if (!response) return fail(response.error());
  if (auto status = response->error_for_status(); !status) return status;

  const std::uint64_t missing = size - target.from;
  if (const auto announced = response->content_length(); announced && *announced > missing) {
    return fail(request_failed(url, std::to_string(*announced) + " bytes announced, more than the listed size of " +
                                        std::to_string(size) + " allows"));
  }
  if (auto opened = open_target(archive_path, target); !opened) return opened;

  // Made after the file, so that it is gone before the file closes.
  std::optional<FileSha1> digest;
  if (!expected.empty()) {
    digest.emplace();
    if (!digest->start(target.file.get(), target.from)) return fail("SHA-1 is not available to check " + archive_path);
  }
  FileSha1* const hashing = digest ? &*digest : nullptr;
  if (auto received = receive(*response, url, target, size, hashing, events); !received) return received;

  // Without a checksum to compare, nothing is hashed and "" matches.
  const Result<std::string> actual = digest ? digest->finish() : std::string();
  if (auto closed = target.file.close(); !closed) return closed;
  return compare_digest(archive_path, actual, expected);
}

Status download_archive(const std::string& url, const std::string& archive_path, std::uint64_t size,
                        EventSink& events, std::string_view expected_sha1) {
  return download_archive(url, archive_path, size, events, expected_sha1, http::Options{});
}

}  // namespace valdrenhof
