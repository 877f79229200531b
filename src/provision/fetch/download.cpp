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
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "core/util.hpp"
#include "provision/fetch/pace.hpp"

namespace valdrenhof {
namespace {

constexpr std::size_t kChunkSize = 8192;

// The digest (SHA-1 or SHA-256) of the archive file as it grows, computed on a thread of its own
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
class FileDigest {
 public:
  explicit FileDigest(const EVP_MD* md) : md_(md) {}
  FileDigest(const FileDigest&) = delete;
  FileDigest& operator=(const FileDigest&) = delete;
  ~FileDigest() { stop_worker(); }

  // `fd` must be readable and stay open until finish() or destruction; its
  // first `written` bytes are there already.
  bool start(int fd, std::uint64_t written) {
    fd_ = fd;
    ctx_.reset(EVP_MD_CTX_new());
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), md_, nullptr) != 1) return false;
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
    if (EVP_DigestFinal_ex(ctx_.get(), md, &len) != 1) return fail("the digest failed");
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
    // Under SCHED_IDLE on a busy machine the thread may wait seconds for a
    // turn to see the stop; at the usual priority it gets one at once.
    sched_param usual{};
    pthread_setschedparam(worker_.native_handle(), SCHED_OTHER, &usual);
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
      error_ = "the digest failed";
      ok_ = false;
    } else {
      position_ += static_cast<std::uint64_t>(n);
      hashed_.store(position_, std::memory_order_release);
    }
    return ok_;
  }

  const EVP_MD* md_;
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

using Clock = std::chrono::steady_clock;

// Set from the build's VENDOR_DOWNLOAD_MIRRORS (space-separated), empty for
// none; there is no default here.
#ifndef VALDRENHOF_VENDOR_DOWNLOAD_MIRRORS
#error "VALDRENHOF_VENDOR_DOWNLOAD_MIRRORS must be defined by the build"
#endif

// Ends a connection's stream once its part is on disk; never shown.
constexpr std::string_view kPartDone = "\x01part complete";

std::string request_failed(const std::string& url, const std::string& why) { return http::failed_for(url, why); }

// What a failed attempt means for the hosts still to try.
enum class Blame {
  connection,  // worth another try, here or elsewhere
  host,        // this host will answer the same way: skip it from now on
  local,       // the file: no host can help
};

struct Failure {
  std::string text;
  Blame blame = Blame::connection;
};

using Attempt = std::expected<void, Failure>;

Attempt failed(std::string text, Blame blame) { return std::unexpected(Failure{std::move(text), blame}); }

// What vouches for the archive; `md` is null when nothing does.
struct Check {
  const EVP_MD* md = nullptr;
  std::string name;
  std::string expected;
};

Check check_for(const ArchiveSource& source) {
  if (!source.sha1.empty()) return {EVP_sha1(), "SHA-1", ascii_lower(source.sha1)};
  if (!source.sha256.empty()) return {EVP_sha256(), "SHA-256", ascii_lower(source.sha256)};
  return {};
}

// Whether a connection brings too little: fewer than the floor in any
// stretch of the stall limit.
class StallWatch {
 public:
  StallWatch(const DownloadBounds& bounds, std::uint64_t at) : bounds_(bounds), since_(Clock::now()), from_(at) {}

  bool too_slow(std::uint64_t at) {
    const auto now = Clock::now();
    if (now - since_ < bounds_.stall_limit) return false;
    if (at - from_ < bounds_.floor_bytes) return true;
    since_ = now;
    from_ = at;
    return false;
  }

  std::string text() const {
    return "fewer than " + std::to_string(bounds_.floor_bytes) + " bytes arrived in " +
           std::to_string(bounds_.stall_limit.count()) + " ms";
  }

 private:
  const DownloadBounds& bounds_;
  Clock::time_point since_;
  std::uint64_t from_;
};

std::string short_body(const std::string& url, std::uint64_t have, std::uint64_t size) {
  return request_failed(url, "the body ended after " + std::to_string(have) + " of the listed " +
                                 std::to_string(size) + " bytes");
}

// The archive file, and where the body's first byte goes in it.
struct Target {
  UniqueFd file;
  std::uint64_t from = 0;
};

// A shorter file from an earlier attempt is continued only when the digest
// will vouch for the whole; without one, a stale or foreign prefix could not
// be told apart from a good one. Only a contiguous prefix is ever left
// behind by a failed attempt (split parts are cut back to it).
Target earlier_part(const std::string& archive_path, std::uint64_t size, bool checked) {
  if (!checked) return {};
  auto file = open_regular(archive_path, O_RDWR);
  if (!file) return {};
  if (auto have = file_size(file->get()); have && *have > 0 && *have < size) return {std::move(*file), *have};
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

// The rest of a slow download fetched over more connections, each writing
// its own range of the file at its offset. The first connection goes on
// meanwhile; only when every other one has a proper ranged answer, and the
// first has not yet reached the second part, is its end moved in ("go").
// Anything else calls the split off and the first connection fetches all.
class Split {
 public:
  enum Decision : int { undecided, go, called_off };

  Split(std::string url, int fd, std::uint64_t from, std::uint64_t size, unsigned count, const http::Options& options,
        const DownloadBounds& bounds)
      : url_(std::move(url)), fd_(fd), size_(size), options_(options), bounds_(bounds) {
    const std::uint64_t rest = size - from;
    for (unsigned i = 1; i < count; ++i) {
      auto part = std::make_unique<Part>();
      part->begin = from + rest * i / count;
      part->end = i + 1 == count ? size : from + rest * (i + 1) / count;
      part->at.store(part->begin);
      parts_.push_back(std::move(part));
    }
    try {
      for (auto& part : parts_) part->thread = std::thread([this, p = part.get()] { fetch(*p); });
    } catch (const std::system_error&) {
      decide(called_off);
    }
  }
  ~Split() {
    decide(called_off);
    broken_.store(true);
    for (auto& part : parts_) {
      if (part->thread.joinable()) part->thread.join();
    }
  }
  Split(const Split&) = delete;
  Split& operator=(const Split&) = delete;

  // Called by the first connection at `have`: the end it must stop at.
  std::uint64_t first_end(std::uint64_t have) {
    if (decision_.load() == undecided) {
      bool all = true;
      for (const auto& part : parts_) {
        const int state = part->state.load();
        if (state == Part::refused) {
          decide(called_off);
          return size_;
        }
        all = all && state != Part::asking;
      }
      if (have >= parts_.front()->begin) decide(called_off);
      else if (all) decide(go);
    }
    return decision_.load() == go ? parts_.front()->begin : size_;
  }

  bool going() const { return decision_.load() == go; }
  bool broken() const { return broken_.load(); }
  void give_up() {
    broken_.store(true);
    decide(called_off);
  }

  // Bytes the other connections have put on disk.
  std::uint64_t on_disk() const {
    std::uint64_t n = 0;
    for (const auto& part : parts_) n += part->at.load() - part->begin;
    return n;
  }

  bool finished() const {
    for (const auto& part : parts_) {
      const int state = part->state.load();
      if (state != Part::complete && state != Part::stopped && state != Part::failed) return false;
    }
    return true;
  }

  // After finished(): the first failure, if any, and how far the file is
  // whole from `first_end` on (where the first connection stopped).
  std::optional<Failure> failure() const {
    for (const auto& part : parts_) {
      if (part->state.load() == Part::failed) return part->failure;
    }
    return std::nullopt;
  }
  std::uint64_t whole_to(std::uint64_t first_reached) const {
    std::uint64_t whole = first_reached;
    for (const auto& part : parts_) {
      if (whole != part->begin) break;
      whole = part->at.load();
    }
    return whole;
  }

 private:
  struct Part {
    enum State : int { asking, ready, refused, complete, stopped, failed };
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    std::atomic<std::uint64_t> at{0};
    std::atomic<int> state{asking};
    Failure failure;  // the part's own thread's until it is complete or failed
    std::thread thread;
  };

  void decide(Decision d) {
    int expected = undecided;
    if (decision_.compare_exchange_strong(expected, d)) decision_.notify_all();
  }

  void end_part(Part& part, int state, Failure failure = {}) {
    part.failure = std::move(failure);
    part.state.store(state);
    if (state == Part::failed) broken_.store(true);
  }

  void fetch(Part& part) {
    auto response = http::get_from(url_, part.begin, options_);
    const bool ranged = response && response->status() == 206 && is_the_rest(response->content_range(), part.begin, size_);
    part.state.store(ranged ? Part::ready : Part::refused);
    decision_.wait(undecided);
    if (!ranged || decision_.load() != go) return end_part(part, Part::stopped);
    StallWatch watch(bounds_, part.begin);
    std::uint64_t at = part.begin;
    Blame blame = Blame::connection;
    bool refused = false;  // by the taker below, whose failures say what they are
    const auto take = [&](std::span<const char> chunk) -> Status {
      refused = true;
      if (broken_.load()) return fail("stopped");
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), part.end - at));
      if (auto w = pwrite_all(fd_, chunk.data(), n, static_cast<off_t>(at)); !w) {
        blame = Blame::local;
        return w;
      }
      at += n;
      part.at.store(at);
      if (at == part.end) return fail(std::string(kPartDone));
      if (watch.too_slow(at)) return fail(request_failed(url_, watch.text()));
      refused = false;
      return {};
    };
    const auto streamed = response->stream(kChunkSize, take);
    if (at == part.end) return end_part(part, Part::complete);
    if (!streamed && broken_.load()) return end_part(part, Part::stopped);
    std::string why = streamed  ? request_failed(url_, "the range ended early")
                      : refused ? streamed.error()
                                : request_failed(url_, streamed.error());
    end_part(part, Part::failed, {std::move(why), blame});
  }

  const std::string url_;
  const int fd_;
  const std::uint64_t size_;
  const http::Options options_;
  const DownloadBounds& bounds_;
  std::vector<std::unique_ptr<Part>> parts_;
  std::atomic<int> decision_{undecided};
  std::atomic<bool> broken_{false};
};

// One attempt on one host: continues what is on disk, writes the body (split
// when slow), checks the whole file.
class Fetch {
 public:
  Fetch(const ArchiveSource& source, const Check& check, EventSink& events, DownloadPace& pace,
        const http::Options& options, const DownloadBounds& bounds)
      : source_(source), check_(check), events_(events), pace_(pace), options_(options), bounds_(bounds) {
    options_.wait_limit = std::min(options_.wait_limit, bounds.stall_limit);
  }

  Attempt run(const std::string& url) {
    const std::string& path = source_.archive_path;
    const std::uint64_t size = source_.size;
    Target target = earlier_part(path, size, check_.md != nullptr);
    auto response = request(url, target, size, options_);
    if (!response) return failed(response.error(), Blame::connection);
    if (auto status = response->error_for_status(); !status) {
      return failed(status.error(), response->status() < 500 ? Blame::host : Blame::connection);
    }
    const std::uint64_t missing = size - target.from;
    if (const auto announced = response->content_length(); announced && *announced > missing) {
      return failed(request_failed(url, std::to_string(*announced) + " bytes announced, more than the listed size of " +
                                            std::to_string(size) + " allows"),
                    Blame::host);
    }
    if (auto opened = open_target(path, target); !opened) return failed(opened.error(), Blame::local);

    // Made after the file, so that it is gone before the file closes.
    std::optional<FileDigest> digest;
    if (check_.md) {
      digest.emplace(check_.md);
      if (!digest->start(target.file.get(), target.from)) {
        return failed(check_.name + " is not available to check " + path, Blame::local);
      }
    }
    if (auto received = receive(*response, url, target, digest ? &*digest : nullptr); !received) return received;

    // Without a checksum to compare, nothing is hashed and "" matches.
    const Result<std::string> actual = digest ? digest->finish() : std::string();
    if (auto closed = target.file.close(); !closed) return failed(closed.error(), Blame::local);
    // A continued file may be what spoiled the digest (a run that ended
    // while ranged parts were being written leaves gaps): the file is gone
    // then, and the host gets another chance from the start.
    return compare(actual, target.from > 0 ? Blame::connection : Blame::host);
  }

 private:
  // Writes the body into the file piece by piece, each before the next is
  // taken, and reports how far it got.
  Attempt receive(http::Response& response, const std::string& url, const Target& target, FileDigest* digest) {
    const std::uint64_t size = source_.size;
    std::uint64_t have = target.from;
    std::optional<Split> split;
    const auto progress = [&] {
      if (pace_.due()) emit_event(events_, ProgressEvent{have + (split ? split->on_disk() : 0), size});
    };
    StallWatch watch(bounds_, have);
    const auto started = Clock::now();
    const std::uint64_t started_at = have;
    bool probed = digest == nullptr || bounds_.max_parts < 2;
    Blame blame = Blame::connection;
    bool refused = false;  // by the taker below, whose failures say what they are

    const auto take = [&](std::span<const char> chunk) -> Status {
      refused = true;
      const std::uint64_t end = split ? split->first_end(have) : size;
      if (split && split->broken()) return fail("stopped");
      const bool past = chunk.size() > end - have;
      if (past && end == size) {
        blame = Blame::host;
        return fail(request_failed(url, "more bytes than the listed size of " + std::to_string(size)));
      }
      const std::size_t n = past ? static_cast<std::size_t>(end - have) : chunk.size();
      if (auto w = write_all(target.file.get(), chunk.data(), n); !w) {
        blame = Blame::local;
        return w;
      }
      have += n;
      if (digest) digest->written(have);
      progress();
      if (past) return fail(std::string(kPartDone));
      if (watch.too_slow(have)) return fail(request_failed(url, watch.text()));
      if (!probed && Clock::now() - started >= bounds_.probe) {
        probed = true;
        if (slow_since(started, have - started_at) && size - have >= bounds_.split_min) {
          split.emplace(response.url(), target.file.get(), have, size, bounds_.max_parts, options_, bounds_);
        }
      }
      refused = false;
      return {};
    };
    auto streamed = response.stream(kChunkSize, take);
    if (!streamed && !refused) streamed = fail(request_failed(url, streamed.error()));
    if (!split || !split->going()) {
      // The first connection stops early only once the split is going.
      if (!streamed) return failed(streamed.error(), blame);
      // A body that ends before the listed size is a cut connection, not a
      // download: without a digest nothing else would notice the archive
      // is short until unpacking it fails half-way.
      if (have < size) return failed(short_body(url, have, size), Blame::connection);
      return {};
    }
    if (auto joined = join_parts(*split, target, url, have, streamed, blame, progress); !joined) return joined;
    have = size;
    if (digest) digest->written(size);
    split.reset();
    return {};
  }

  // After the first connection has stopped where the other parts begin:
  // waits for them, reporting progress meanwhile; on any failure only the
  // file's whole prefix stays.
  Attempt join_parts(Split& split, const Target& target, const std::string& url, std::uint64_t have,
                     const Status& streamed, Blame blame, const std::function<void()>& progress) {
    if (streamed) {
      // The body ended before the first part's end: a gap before the rest.
      return cut_back(split, target, have, {request_failed(url, "the body ended early"), Blame::connection});
    }
    if (streamed.error() != kPartDone) return cut_back(split, target, have, {streamed.error(), blame});
    while (!split.finished()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      progress();
    }
    if (auto failure = split.failure()) return cut_back(split, target, have, *failure);
    return {};
  }

  bool slow_since(Clock::time_point started, std::uint64_t bytes) const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    return ms > 0 && bytes * 1000 / static_cast<std::uint64_t>(ms) < bounds_.split_below;
  }

  // Leaves only the file's whole prefix behind, which the next attempt
  // continues: the parts beyond a gap are dropped.
  Attempt cut_back(Split& split, const Target& target, std::uint64_t first_reached, Failure failure) {
    split.give_up();
    while (!split.finished()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::uint64_t whole = split.whole_to(first_reached);
    if (::ftruncate(target.file.get(), static_cast<off_t>(whole)) != 0) return failed(last_os_error(), Blame::local);
    // A part's own failure is the cause; the first connection then only
    // stopped.
    return std::unexpected(split.failure().value_or(std::move(failure)));
  }

  Attempt compare(const Result<std::string>& actual, Blame mismatch) {
    const std::string& path = source_.archive_path;
    if (!actual) return failed("Cannot check " + path + ": " + actual.error(), Blame::local);
    if (*actual == check_.expected) return {};
    std::string text = "Checksum mismatch for " + path + ": expected " + check_.name + " " + check_.expected +
                       ", got " + *actual;
    // Kept, a file shorter than the listed size would be continued next time
    // and fail the same way.
    if (::unlink(path.c_str()) == 0) text += "; the download was removed";
    return failed(std::move(text), mismatch);
  }

  const ArchiveSource& source_;
  const Check& check_;
  EventSink& events_;
  DownloadPace& pace_;
  http::Options options_;
  const DownloadBounds& bounds_;
};

// An archive that is whole already, from a run that stopped while unpacking
// it, is used as it is when its digest vouches for it; anything else is
// fetched anew.
bool already_whole(const ArchiveSource& source, const Check& check) {
  if (!check.md || source.size == 0) return false;
  auto file = open_regular(source.archive_path, O_RDONLY | O_NOFOLLOW);
  if (!file) return false;
  if (auto have = file_size(file->get()); !have || *have != source.size) return false;
  FileDigest digest(check.md);
  if (!digest.start(file->get(), source.size)) return false;
  const auto actual = digest.finish();
  return actual && *actual == check.expected;
}

}  // namespace

std::string mirror_url(std::string_view mirror_base, std::string_view url) {
  std::string_view path = "/";
  if (const auto scheme = url.find("://"); scheme != std::string_view::npos) {
    const auto slash = url.find_first_of("/?#", scheme + 3);
    if (slash != std::string_view::npos) path = url.substr(slash);
  }
  while (mirror_base.ends_with('/')) mirror_base.remove_suffix(1);
  std::string out(mirror_base);
  if (!path.starts_with('/')) out += '/';
  out += path;
  return out;
}

std::vector<std::string> build_download_mirrors() {
  std::vector<std::string> out;
  std::string_view all = VALDRENHOF_VENDOR_DOWNLOAD_MIRRORS;
  while (!all.empty()) {
    const auto space = all.find(' ');
    const std::string_view one = all.substr(0, space);
    if (!one.empty()) out.emplace_back(one);
    if (space == std::string_view::npos) break;
    all.remove_prefix(space + 1);
  }
  return out;
}

Status download_archive(const ArchiveSource& source, EventSink& events, const http::Options& options,
                        const DownloadBounds& bounds) {
  const Check check = check_for(source);
  if (already_whole(source, check)) {
    emit_event(events, ProgressEvent{source.size, source.size});
    return {};
  }
  std::vector<std::string> hosts = {source.url};
  if (check.md) {
    for (const auto& base : source.mirrors) hosts.push_back(mirror_url(base, source.url));
  }
  std::vector<std::optional<Failure>> last(hosts.size());
  DownloadPace pace;
  auto pause = bounds.first_pause;
  for (unsigned round = 0; round < std::max(1u, bounds.rounds); ++round) {
    bool any = false;
    for (std::size_t i = 0; i < hosts.size(); ++i) {
      if (last[i] && last[i]->blame == Blame::host) continue;
      if (round > 0 && !any) {
        // Once per round, before its first attempt.
        if (Clock::now() + pause >= options.give_up_at) break;
        std::this_thread::sleep_for(pause);
        pause *= 2;
      }
      any = true;
      auto got = Fetch(source, check, events, pace, options, bounds).run(hosts[i]);
      if (got) return {};
      if (got.error().blame == Blame::local) return fail(std::move(got.error().text));
      last[i] = std::move(got.error());
    }
    if (!any) break;
  }
  std::string text = last.front() ? last.front()->text : std::string("Download failed for " + source.url);
  for (std::size_t i = 1; i < last.size(); ++i) {
    if (last[i]) text += "; " + last[i]->text;
  }
  return fail(text);
}

Status download_archive(const std::string& url, const std::string& archive_path, std::uint64_t size,
                        EventSink& events, std::string_view expected_sha1, const http::Options& options) {
  DownloadBounds one_round;
  one_round.rounds = 1;
  return download_archive(ArchiveSource{url, archive_path, size, std::string(expected_sha1), {}, {}}, events, options,
                          one_round);
}

Status download_archive(const std::string& url, const std::string& archive_path, std::uint64_t size,
                        EventSink& events, std::string_view expected_sha1) {
  return download_archive(url, archive_path, size, events, expected_sha1, http::Options{});
}

}  // namespace valdrenhof
