#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

#include "core/util.hpp"
#include "provision/fetch/attempt.hpp"
#include "provision/fetch/body_kind.hpp"
#include "provision/fetch/parts.hpp"

namespace valdrenhof::fetch {
namespace {

std::string short_body(const std::string& url, std::uint64_t have, std::uint64_t size) {
  return http::failed_for(url, "the body ended after " + std::to_string(have) + " of the listed " +
                                 std::to_string(size) + " bytes");
}

// The archive file, and where the body's first byte goes in it.
struct Target {
  UniqueFd file;
  std::uint64_t from = 0;
};

// The file's first bytes, as many as `at` and at most a few kilobytes.
std::string head_of(int fd, std::uint64_t at) {
  std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(at, 4096)), '\0');
  const ssize_t n = ::pread(fd, head.data(), head.size(), 0);
  head.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return head;
}

// Whether a file of `at` bytes begins as `magic` does, as far as it goes.
bool begins_as(int fd, std::uint64_t at, std::string_view magic) {
  const std::string head = head_of(fd, std::min<std::uint64_t>(at, magic.size()));
  return magic.starts_with(head) && head.size() == std::min<std::uint64_t>(at, magic.size());
}

// A shorter file from an earlier attempt is continued only when the digest
// will vouch for the whole; without one, a stale or foreign prefix could not
// be told apart from a good one. Nor is one whose first bytes are not an
// archive's (a login page an older version kept): a range would only add
// to it. Only a contiguous prefix is ever left behind by a failed attempt
// (split parts are cut back to it).
Target earlier_part(const std::string& archive_path, std::uint64_t size, bool checked, std::string_view magic) {
  if (!checked) return {};
  auto file = open_regular(archive_path, O_RDWR);
  if (!file) return {};
  const auto have = file_size(file->get());
  if (!have || *have == 0 || *have >= size) return {};
  if (*have < magic.size() || !begins_as(file->get(), *have, magic)) return {};
  return {std::move(*file), *have};
}

// Asks for the rest when `target` holds a part already; an answer that
// cannot continue it drops the part, and the file is fetched whole. A
// failure that asking again would meet too rules the host out.
std::expected<http::Response, Failure> request(const std::string& url, Target& target, std::uint64_t size,
                                               const http::Options& options) {
  const auto sent = [&](std::optional<std::uint64_t> from) -> std::expected<http::Response, Failure> {
    auto response = http::request(url, from, options);
    if (response) return std::move(*response);
    return failed(http::failed_for(url, response.error().text), response.error().lasting ? Blame::host : Blame::connection);
  };
  auto response = sent(target.from > 0 ? std::optional(target.from) : std::nullopt);
  if (!response || target.from == 0) return response;
  const RangeAnswer answer = answer_to_range(*response, target.from, size);
  if (answer != RangeAnswer::rest) target = {};
  if (answer == RangeAnswer::again) response = sent(std::nullopt);
  return response;
}

// A client error is the server's last word on this address, but for the
// two that say "not now": a request timeout and too many requests.
Blame blame_for_status(unsigned status) {
  if (status >= 500 || status == 408 || status == 429) return Blame::connection;
  return Blame::host;
}

// Readies the file for writing at target.from: a part kept, or a new or
// truncated file, readable too, since the checksum is taken from the file
// itself.
Status open_target(const std::string& archive_path, Target& target) {
  if (target.file) return {};
  target.file = UniqueFd(::open(archive_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!target.file) return fail(failure_text("Cannot create", archive_path, errno));
  return {};
}

using Written = std::expected<RangeEnd, Failure>;

// One attempt on one host: continues what is on disk, writes the body (split
// when slow), checks the whole file.
class Fetch {
 public:
  Fetch(const ArchiveSource& source, const Check& check, EventSink& events, DownloadPace& pace,
        const http::Options& options, const DownloadBounds& bounds, const Elsewhere& elsewhere, Arrival* arrival)
      : source_(source),
        check_(check),
        events_(events),
        pace_(pace),
        options_(options),
        bounds_(bounds),
        elsewhere_(elsewhere),
        arrival_(arrival) {
    options_.wait_limit = std::min(options_.wait_limit, bounds.stall_limit);
  }

  Attempt run(const std::string& url) {
    auto got = attempt(url, true);
    if (got || got.error().blame != Blame::connection || !mismatch_after_continuing_) return got;
    // Either the bytes already on disk or this host's rest were not the
    // archive's. This host's whole copy, once, tells which: when it is
    // wrong too, the host is ruled out; when it is right, the download is
    // done.
    return attempt(url, false);
  }

 private:
  Attempt attempt(const std::string& url, bool may_continue) {
    const std::string& path = source_.archive_path;
    const std::uint64_t size = source_.size;
    foreign_ = mismatch_after_continuing_ = false;
    Target target = may_continue ? earlier_part(path, size, check_.md != nullptr, magic_) : Target{};
    auto response = request(url, target, size, options_);
    if (!response) return std::unexpected(std::move(response.error()));
    if (auto status = response->error_for_status(); !status) {
      return failed(status.error(), blame_for_status(response->status()));
    }
    const std::uint64_t missing = size - target.from;
    if (const auto announced = response->content_length(); announced && *announced > missing) {
      return failed(http::failed_for(url, std::to_string(*announced) + " bytes announced, more than the listed size of " +
                                            std::to_string(size) + " allows"),
                    Blame::host);
    }
    // What is before target.from stays; the rest is written anew.
    if (arrival_) arrival_->begin_at(target.from);
    if (auto opened = open_target(path, target); !opened) return failed(opened.error(), Blame::local);

    // Made after the file, so that it is gone before the file closes.
    std::optional<FileDigest> digest;
    if (check_.md) {
      digest.emplace(check_.md);
      if (!digest->start(target.file.get(), target.from)) {
        return failed(check_.name + " is not available to check " + path, Blame::local);
      }
    }
    if (auto received = receive(*response, url, target, digest ? &*digest : nullptr); !received) {
      // Not a byte of what is no archive stays, to be continued later.
      if (foreign_) {
        digest.reset();
        target.file.reset();
        cut_to(0);
        ::unlink(path.c_str());
      }
      return received;
    }

    // Without a checksum to compare, nothing is hashed and "" matches.
    const Result<std::string> actual = digest ? digest->finish() : std::string();
    if (auto closed = target.file.close(); !closed) return failed(failure_text("Cannot close", path, closed.error()), Blame::local);
    // A continued file may be what spoiled the digest (a run that ended
    // while ranged parts were being written leaves gaps, or another host
    // served other bytes): the file is gone then, and run() asks this host
    // for all of it.
    mismatch_after_continuing_ = target.from > 0;
    return compare(actual, target.from > 0 ? Blame::connection : Blame::host);
  }

  // Writes the body into the file piece by piece, each before the next is
  // taken, and reports how far it got.
  Attempt receive(http::Response& response, const std::string& url, const Target& target, FileDigest* digest) {
    const std::uint64_t size = source_.size;
    std::uint64_t have = target.from;
    std::optional<Splits> split;
    const ArchiveFile file{target.file.get(), source_.archive_path, size};
    const auto progress = [&] {
      if (pace_.due()) emit_event(events_, ProgressEvent{have + (split ? split->on_disk() : 0), size});
    };
    const auto started = Clock::now();
    const std::uint64_t started_at = have;
    // Where the connection was half-way through the probe: its rate since
    // then, past the handshake's and slow start's ramp and a server's first
    // burst, is what a second connection is measured against.
    std::optional<std::pair<Clock::time_point, std::uint64_t>> half_way;
    // Without a digest nothing on disk could be continued elsewhere, nor
    // put together from parts.
    bool probed = digest == nullptr;
    // A continued file was judged before it was.
    bool judged = target.from > 0 || magic_.empty();
    const RangeHooks hooks{
        [&](std::uint64_t at) -> std::optional<std::uint64_t> {
          if (!split) return size;
          const std::uint64_t end = split->first_end(at);
          if (split->broken()) return std::nullopt;
          return end;
        },
        [&](std::uint64_t at) -> Attempt {
          if (!judged && at >= magic_.size()) {
            judged = true;
            if (auto archive = is_archive(url, target.file.get(), at); !archive) return archive;
          }
          if (digest) digest->written(at);
          if (arrival_) arrival_->reached(at);
          progress();
          if (probed) return {};
          const auto now = Clock::now();
          if (!half_way && now - started >= bounds_.probe / 2) half_way.emplace(now, at);
          if (now - started < bounds_.probe) return {};
          probed = true;
          const std::uint64_t rate = rate_since(started, at - started_at);
          const std::uint64_t lately = half_way ? rate_since(half_way->first, at - half_way->second) : rate;
          return after_probe(response, url, file, at, rate, lately, split);
        },
    };
    const Written written = write_range(response, url, file, have, bounds_, hooks);
    // A body too short to judge by its first bytes is judged by what came.
    if (!judged && have > target.from) {
      if (auto archive = is_archive(url, target.file.get(), have); !archive) return archive;
    }
    if (!split || !split->going()) {
      // The first connection stops early only once the split is going.
      if (!written) return std::unexpected(written.error());
      // A body that ends before the listed size is a cut connection, not a
      // download: without a digest nothing else would notice the archive
      // is short until unpacking it fails half-way.
      if (*written != RangeEnd::reached) return failed(short_body(url, have, size), Blame::connection);
      return {};
    }
    if (auto joined = join_parts(*split, target, url, have, written, progress); !joined) return joined;
    if (digest) digest->written(size);
    if (arrival_) arrival_->reached(size);
    return {};
  }

  // A connection found slow over the probe (`rate`; `lately` over its
  // second half) is left for another host when one may do far better, or
  // else is joined by ranged parts.
  Attempt after_probe(const http::Response& response, const std::string& url, const ArchiveFile& file,
                      std::uint64_t at, std::uint64_t rate, std::uint64_t lately, std::optional<Splits>& split) {
    if (too_slow_to_keep(rate, file.size - at)) {
      return std::unexpected(
          Failure{http::failed_for(url, "slow at " + std::to_string(rate) + " bytes/s, left for another host"),
                  Blame::slow, rate});
    }
    if (bounds_.max_parts >= 2 && rate < bounds_.split_below && file.size - at >= bounds_.split_min) {
      if (tracing()) {
        trace("download", response.url() + ": " + std::to_string(rate) + " bytes/s over the probe, below " +
                              std::to_string(bounds_.split_below) + ": a trial connection joins it");
      }
      split.emplace(response.url(), file, at, lately, options_, bounds_);
    }
    return {};
  }

  // After the first connection has stopped where the other parts begin:
  // waits for them, reporting progress meanwhile; on any failure only the
  // file's whole prefix stays.
  Attempt join_parts(Splits& split, const Target& target, const std::string& url, std::uint64_t have,
                     const Written& written, const std::function<void()>& progress) {
    if (!written) return cut_back(split, target, have, written.error());
    if (*written == RangeEnd::body_ended) {
      // A gap before the rest.
      return cut_back(split, target, have, {http::failed_for(url, "the body ended early"), Blame::connection});
    }
    if (*written == RangeEnd::stopped) {
      // A part failed; its failure is the cause.
      const std::string why = "the connection was stopped when a ranged part of the rest failed";
      return cut_back(split, target, have, {http::failed_for(url, why), Blame::connection});
    }
    while (!split.finished()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      progress();
      // The parts after this one's end, as far as each is whole in turn.
      if (arrival_) arrival_->reached(split.whole_to(have));
    }
    if (auto failure = split.failure()) return cut_back(split, target, have, *failure);
    return {};
  }

  // Whether the body's first bytes, now in the file, begin an archive of
  // the listed type; a login or block page, say, fails with what it is.
  Attempt is_archive(const std::string& url, int fd, std::uint64_t at) {
    if (begins_as(fd, at, magic_)) return {};
    foreign_ = true;
    return failed(http::failed_for(url, "the answer is not a " + source_.package_type + " archive but " +
                                          body_kind(head_of(fd, at))),
                  Blame::host);
  }

  static std::uint64_t rate_since(Clock::time_point started, std::uint64_t bytes) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    return ms > 0 ? bytes * 1000 / static_cast<std::uint64_t>(ms) : bytes * 1000;
  }

  // The rest would take longer than the bound at `rate`, and another host
  // may do better.
  bool too_slow_to_keep(std::uint64_t rate, std::uint64_t rest) const {
    const auto bound = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(bounds_.slow_rest).count());
    return elsewhere_ && rest / std::max<std::uint64_t>(rate, 1) > bound && elsewhere_(rate);
  }

  // Leaves only the file's whole prefix behind, which the next attempt
  // continues: the parts beyond a gap are dropped.
  Attempt cut_back(Splits& split, const Target& target, std::uint64_t first_reached, Failure failure) {
    split.give_up();
    while (!split.finished()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::uint64_t whole = split.whole_to(first_reached);
    cut_to(whole);
    if (::ftruncate(target.file.get(), static_cast<off_t>(whole)) != 0) {
      return failed(failure_text("Cannot cut back", source_.archive_path, errno), Blame::local);
    }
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
    cut_to(0);
    if (::unlink(path.c_str()) == 0) text += "; the download was removed";
    return failed(std::move(text), mismatch);
  }

  const ArchiveSource& source_;
  // Told before the file shrinks, so that a reader following it starts over.
  void cut_to(std::uint64_t length) {
    if (arrival_) arrival_->cut_to(length);
  }

  const Check& check_;
  EventSink& events_;
  DownloadPace& pace_;
  http::Options options_;
  const DownloadBounds& bounds_;
  const Elsewhere& elsewhere_;
  Arrival* arrival_;
  const std::string_view magic_ = archive_magic(source_.package_type);
  bool foreign_ = false;  // the body is no archive
  bool mismatch_after_continuing_ = false;
};

}  // namespace

Attempt fetch_from(const std::string& url, const ArchiveSource& source, const Check& check, EventSink& events,
                   DownloadPace& pace, const http::Options& options, const DownloadBounds& bounds,
                   const Elsewhere& elsewhere, Arrival* arrival) {
  return Fetch(source, check, events, pace, options, bounds, elsewhere, arrival).run(url);
}

}  // namespace valdrenhof::fetch
