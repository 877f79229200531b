/*
 * Writes one ranged body into its place in the archive file and judges what a server answered to a
 * range request. For each piece, write_range asks its hook for the current end, writes at the
 * reached offset, reports the progress and checks the pace, so the end may move while the body is
 * streaming. Failures keep a blame beside their text, telling host, connection and local trouble
 * apart.
 */
#include "provision/fetch/range.hpp"

#include <algorithm>
#include <charconv>
#include <span>

#include "core/util.hpp"
#include "provision/fetch/download.hpp"

namespace valdrenhof::fetch {

StallWatch::StallWatch(const DownloadBounds& bounds, std::uint64_t at) : bounds_(bounds), since_(Clock::now()), from_(at) {}

// Judges window by window: nothing is said before stall_limit has passed, then at least
// floor_bytes must have arrived for a new window to start. write_range calls it only after a
// piece, so silence is left to the response's wait limit.
bool StallWatch::too_slow(std::uint64_t at) {
  const auto now = Clock::now();
  if (now - since_ < bounds_.stall_limit) return false;
  if (at - from_ < bounds_.floor_bytes) return true;
  since_ = now;
  from_ = at;
  return false;
}

std::string StallWatch::text() const {
  return "fewer than " + std::to_string(bounds_.floor_bytes) + " bytes arrived in " +
         std::to_string(bounds_.stall_limit.count()) + " ms";
}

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
  // The last byte is inclusive: for from 500 and size 1000, "bytes 500-999/1000" passes and "bytes
  // 500-998/1000" does not.
  if (first != from || last + 1 != size) return false;
  if (range == "*") return true;
  return number(total) && range.empty() && total == size;
}

RangeAnswer answer_to_range(const http::Response& response, std::uint64_t from, std::uint64_t size) {
  if (response.status() == 206) {
    // A 206 for other bytes cannot be written at this offset.
    return is_the_rest(response.content_range(), from, size) ? RangeAnswer::rest : RangeAnswer::again;
  }
  if (response.status() == 416) return RangeAnswer::again;
  // Everything else, error statuses included, is judged as an answer to a
  // plain request.
  return RangeAnswer::whole;
}


std::expected<RangeEnd, Failure> write_range(http::Response& response, const std::string& url, const ArchiveFile& file,
                                             std::uint64_t& at, const DownloadBounds& bounds, const RangeHooks& hooks) {
  const std::uint64_t size = file.size;
  StallWatch watch(bounds, at);
  // If no piece comes, end stays at size, and an empty body short of it reads as body_ended.
  std::optional<std::uint64_t> end = size;
  // The taker's own failure, which the stream hands back as text alone.
  Failure refused;
  const auto take = [&](std::span<const char> chunk) -> Result<http::Take> {
    end = hooks.end(at);
    if (!end) return http::Take::stop;
    // The hook's end must not lie below at, or this difference wraps. With at 900, end 1000 and a
    // piece of 300 bytes, only 100 are written, provided the archive goes on past 1000.
    const bool past = chunk.size() > *end - at;
    if (past && *end == size) {
      refused = {http::failed_for(url, "more bytes than the listed size of " + std::to_string(size)), Blame::host};
      return fail(refused.text);
    }
    const std::size_t n = past ? static_cast<std::size_t>(*end - at) : chunk.size();
    if (auto w = pwrite_all(file.fd, chunk.data(), n, static_cast<off_t>(at)); !w) {
      refused = {failure_text("Cannot write", file.path, w.error()), Blame::local};
      return fail(refused.text);
    }
    // Advanced only after the write succeeded, so on failure the caller's at still marks how far
    // the range is written.
    at += n;
    if (auto judged = hooks.wrote ? hooks.wrote(at) : Attempt(); !judged) {
      refused = std::move(judged.error());
      return fail(refused.text);
    }
    // At the archive's end the body must end by itself; before it, the
    // range is done.
    if (at == *end && *end < size) return http::Take::stop;
    if (watch.too_slow(at)) {
      refused = {http::failed_for(url, watch.text()), Blame::connection};
      return fail(refused.text);
    }
    return http::Take::more;
  };
  const auto streamed = response.stream(kChunkSize, take);
  if (!streamed && streamed.error().side == http::StreamFailure::Side::taker) return std::unexpected(std::move(refused));
  if (!streamed) return std::unexpected(Failure{http::failed_for(url, streamed.error().text), Blame::connection});
  if (!end) return RangeEnd::stopped;
  return at == *end ? RangeEnd::reached : RangeEnd::body_ended;
}

}  // namespace valdrenhof::fetch
