#pragma once
// One connection's body written into a range of the archive file, and what
// a failed attempt means for the hosts still to try.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "provision/fetch/http.hpp"

namespace valdrenhof {
struct DownloadBounds;
}

namespace valdrenhof::fetch {

using Clock = std::chrono::steady_clock;

// The piece the body is taken in.
inline constexpr std::size_t kChunkSize = 8192;

// What a failed attempt means for the hosts still to try.
enum class Blame {
  connection,  // worth another try, here or elsewhere
  host,        // this host will answer the same way: skip it from now on
  local,       // the file: no host can help
  slow,        // left for another host that may be faster; `rate` says how slow
};

struct Failure {
  std::string text;
  Blame blame = Blame::connection;
  std::uint64_t rate = 0;  // bytes per second, for Blame::slow
};

// Whether another host is worth trying on the rest instead of one that
// brings `rate` bytes per second.
using Elsewhere = std::function<bool(std::uint64_t rate)>;

using Attempt = std::expected<void, Failure>;

inline std::unexpected<Failure> failed(std::string text, Blame blame) {
  return std::unexpected(Failure{std::move(text), blame});
}

// Whether a connection brings too little: fewer than the floor in any
// stretch of the stall limit.
class StallWatch {
 public:
  StallWatch(const DownloadBounds& bounds, std::uint64_t at);
  bool too_slow(std::uint64_t at);
  std::string text() const;

 private:
  const DownloadBounds& bounds_;
  Clock::time_point since_;
  std::uint64_t from_;
};

// "bytes <from>-<size - 1>/<size>", or "/*" for an untold total: exactly the
// rest of the archive, nothing more or less.
bool is_the_rest(std::string_view range, std::uint64_t from, std::uint64_t size);

enum class RangeAnswer {
  rest,   // 206 with exactly the missing part: append it
  whole,  // the range was ignored: this body is the whole archive
  again,  // an unusable answer to the range: ask once more for all of it
};
RangeAnswer answer_to_range(const http::Response& response, std::uint64_t from, std::uint64_t size);

// The archive file as the connections write it.
struct ArchiveFile {
  int fd = -1;
  std::string path;
  std::uint64_t size = 0;  // the listed size
};

// How one body's writing ended, when it did not fail.
enum class RangeEnd {
  reached,  // the range is on disk up to its end
  stopped,  // the caller called it off
  body_ended,  // the body ended before the range did
};

// What steers a range as it is written.
struct RangeHooks {
  // The offset to stop at, as things stand at `at`; none to stop at once.
  // The archive's size means: the body must end there, and a byte more is
  // the host's fault.
  std::function<std::optional<std::uint64_t>(std::uint64_t at)> end;
  // After each piece is on disk, with the offset reached; a failure ends
  // the range with it.
  std::function<Attempt(std::uint64_t at)> wrote;
};

// Writes `response`'s body into `file` at `at` onwards (`at` follows the
// bytes on disk), piece by piece, each written before the next is taken.
// Fails on the file (blamed locally), on bytes beyond the listed size (the
// host's), on a transfer failure or a connection too slow for the bounds
// (the connection's).
std::expected<RangeEnd, Failure> write_range(http::Response& response, const std::string& url, const ArchiveFile& file,
                                             std::uint64_t& at, const DownloadBounds& bounds, const RangeHooks& hooks);

}  // namespace valdrenhof::fetch
