#include "provision/fetch/download.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <thread>

#include "core/util.hpp"

namespace valdrenhof {
namespace {

constexpr std::size_t kChunkSize = 8192;
constexpr std::uint64_t kProgressIntervalMs = 300;

// Whole milliseconds since the Unix epoch. The wall clock, not a monotonic
// one: the page's pacing is defined in wall-clock time.
std::uint64_t wall_clock_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000;
}

// The SHA-1 of everything written, in order, computed on a thread of its own.
// On the reading thread the hashing would add its whole time to the
// download's; on the second core it hides behind the network and the writes.
// The reader fills a small ring of slots in place (the ring is its read
// buffer), so no byte is copied for the hashing and at most the ring's
// 512 KiB wait for it. Only atomics pass between the two threads.
class StreamingSha1 {
 public:
  StreamingSha1() = default;
  StreamingSha1(const StreamingSha1&) = delete;
  StreamingSha1& operator=(const StreamingSha1&) = delete;
  ~StreamingSha1() { stop(/*abandon=*/true); }

  bool start() {
    ctx_.reset(EVP_MD_CTX_new());
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha1(), nullptr) != 1) return false;
    ring_.reset(new (std::nothrow) char[kSlots * kSlotSize]);
    if (!ring_) return false;
    try {
      worker_ = std::thread([this] { work(); });
    } catch (const std::system_error&) {
      // No second thread to be had: publish() then hashes on this one.
    }
    return true;
  }

  // Room for at most `limit` bytes in the current slot, once one is free.
  std::span<char> room(std::size_t limit) {
    if (fill_ == 0) {
      for (std::uint64_t h = hashed_.load(std::memory_order_acquire); published_count_ - h >= kSlots;
           h = hashed_.load(std::memory_order_acquire)) {
        hashed_.wait(h, std::memory_order_acquire);
      }
    }
    char* slot = ring_.get() + (published_count_ % kSlots) * kSlotSize;
    return {slot + fill_, std::min(limit, kSlotSize - fill_)};
  }

  // `n` bytes of the last room() now hold data; hashed in order.
  void filled(std::size_t n) {
    fill_ += n;
    if (fill_ == kSlotSize) publish();
  }

  // The digest in lower-case hex, once all that was filled has been hashed.
  std::optional<std::string> finish() {
    if (fill_ > 0) publish();
    stop(/*abandon=*/false);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), md, &len) != 1) return std::nullopt;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
      out += kDigits[md[i] >> 4];
      out += kDigits[md[i] & 0xf];
    }
    return out;
  }

 private:
  static constexpr std::size_t kSlotSize = 64 * 1024;
  static constexpr std::size_t kSlots = 8;
  // Set in published_ once nothing more will come.
  static constexpr std::uint64_t kClosed = std::uint64_t{1} << 63;

  void publish() {
    lengths_[published_count_ % kSlots] = fill_;
    fill_ = 0;
    ++published_count_;
    if (!worker_.joinable()) {
      hash_slot(published_count_ - 1);
      hashed_.store(published_count_, std::memory_order_relaxed);
      return;
    }
    published_.store(published_count_, std::memory_order_release);
    published_.notify_one();
  }

  void stop(bool abandon) {
    if (!worker_.joinable()) return;
    if (abandon) abandoned_.store(true, std::memory_order_relaxed);
    published_.fetch_or(kClosed, std::memory_order_release);
    published_.notify_one();
    worker_.join();
  }

  void work() {
    for (std::uint64_t next = 0;; ++next) {
      std::uint64_t p = published_.load(std::memory_order_acquire);
      while ((p & ~kClosed) == next) {
        if (p & kClosed) return;
        published_.wait(p, std::memory_order_acquire);
        p = published_.load(std::memory_order_acquire);
      }
      if (abandoned_.load(std::memory_order_relaxed)) return;
      hash_slot(next);
      hashed_.store(next + 1, std::memory_order_release);
      hashed_.notify_one();
    }
  }

  void hash_slot(std::uint64_t index) {
    const std::size_t at = index % kSlots;
    if (EVP_DigestUpdate(ctx_.get(), ring_.get() + at * kSlotSize, lengths_[at]) != 1) ok_ = false;
  }

  CPtr<EVP_MD_CTX, EVP_MD_CTX_free> ctx_;
  std::unique_ptr<char[]> ring_;
  std::array<std::size_t, kSlots> lengths_{};
  bool ok_ = true;  // the worker's until it is joined
  std::thread worker_;

  // The reader's side.
  std::uint64_t published_count_ = 0;
  std::size_t fill_ = 0;

  std::atomic<std::uint64_t> published_{0};
  std::atomic<std::uint64_t> hashed_{0};
  std::atomic<bool> abandoned_{false};
};

// Feeds the first `length` bytes already in `fd` to the digest, so that the
// continued file is checked as a whole.
Status hash_prefix(StreamingSha1& digest, int fd, std::uint64_t length, const std::string& path) {
  for (std::uint64_t at = 0; at < length;) {
    const auto room = digest.room(static_cast<std::size_t>(std::min<std::uint64_t>(length - at, 1 << 20)));
    const ssize_t n = ::pread(fd, room.data(), room.size(), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(last_os_error());
    if (n == 0) return fail("Cannot continue " + path + ": it became shorter while being read");
    digest.filled(static_cast<std::size_t>(n));
    at += static_cast<std::uint64_t>(n);
  }
  return {};
}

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

std::string request_failed(const std::string& url, const std::string& why) {
  return "Download failed for " + url + ": " + why;
}

}  // namespace

Status download_archive(const std::string& url, const std::string& archive_path, std::uint64_t size,
                        EventSink& events, std::string_view expected_sha1, const http::Options& options) {
  const std::string expected = ascii_lower(expected_sha1);

  // A shorter file from an earlier attempt is continued only when the digest
  // will vouch for the whole; without one, a stale or foreign prefix could
  // not be told apart from a good one.
  UniqueFd file;
  std::uint64_t from = 0;
  if (!expected.empty()) {
    file = UniqueFd(::open(archive_path.c_str(), O_RDWR | O_CLOEXEC));
    struct stat st{};
    if (file && ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        static_cast<std::uint64_t>(st.st_size) < size) {
      from = static_cast<std::uint64_t>(st.st_size);
    } else {
      file.reset();
    }
  }

  auto response = from > 0 ? http::get_from(url, from, options) : http::get(url, options);
  if (!response) return fail(request_failed(url, response.error()));
  if (from > 0) {
    const RangeAnswer answer = answer_to_range(*response, from, size);
    if (answer != RangeAnswer::rest) {
      from = 0;
      file.reset();
    }
    if (answer == RangeAnswer::again) {
      response = http::get(url, options);
      if (!response) return fail(request_failed(url, response.error()));
    }
  }
  if (auto status = response->error_for_status(); !status) return status;

  const std::uint64_t missing = size - from;
  if (const auto announced = response->content_length(); announced && *announced > missing) {
    return fail(request_failed(url, std::to_string(*announced) + " bytes announced, more than the listed size of " +
                                        std::to_string(size) + " allows"));
  }

  if (!file) {
    file = UniqueFd(::open(archive_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!file) return fail(last_os_error());
  } else if (::lseek(file.get(), static_cast<off_t>(from), SEEK_SET) < 0) {
    return fail(last_os_error());
  }

  std::optional<StreamingSha1> digest;
  if (!expected.empty()) {
    digest.emplace();
    if (!digest->start()) return fail("SHA-1 is not available to check " + archive_path);
    if (auto hashed = hash_prefix(*digest, file.get(), from, archive_path); !hashed) return hashed;
  }

  char chunk[kChunkSize];
  std::uint64_t have = from;
  std::uint64_t last_event_ms = 0;
  for (;;) {
    const std::span<char> room = digest ? digest->room(kChunkSize) : std::span<char>(chunk);
    auto got = response->read(room.data(), room.size());
    if (!got) return fail(got.error());
    if (*got == 0) break;
    if (*got > size - have) {
      return fail(request_failed(url, "more bytes than the listed size of " + std::to_string(size)));
    }
    if (auto w = write_all(file.get(), room.data(), *got); !w) return w;
    if (digest) digest->filled(*got);
    have += *got;
    const std::uint64_t now = wall_clock_ms();
    if (now > last_event_ms + kProgressIntervalMs) {
      emit_event(events, ProgressEvent{have, size});
      last_event_ms = now;
    }
  }
  if (auto closed = file.close(); !closed) return closed;

  if (digest) {
    const auto actual = digest->finish();
    if (!actual) return fail("SHA-1 failed while checking " + archive_path);
    if (*actual != expected) {
      std::string text = "Checksum mismatch for " + archive_path + ": expected SHA-1 " + expected + ", got " + *actual;
      // Kept, a file shorter than the listed size would be continued next
      // time and fail the same way.
      if (::unlink(archive_path.c_str()) == 0) text += "; the download was removed";
      return fail(text);
    }
  }
  return {};
}

Status download_archive(const std::string& url, const std::string& archive_path, std::uint64_t size,
                        EventSink& events, std::string_view expected_sha1) {
  return download_archive(url, archive_path, size, events, expected_sha1, http::Options{});
}

}  // namespace valdrenhof
