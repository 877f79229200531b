#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "core/util/trace.hpp"
#include "provision/fetch/attempt.hpp"

// Set from the build's VENDOR_DOWNLOAD_MIRRORS (space-separated), empty for
// none; there is no default here.
#ifndef VALDRENHOF_VENDOR_DOWNLOAD_MIRRORS
#error "VALDRENHOF_VENDOR_DOWNLOAD_MIRRORS must be defined by the build"
#endif

namespace valdrenhof {

using fetch::Blame;
using fetch::Clock;
using fetch::Failure;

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

namespace {

// "name[:port]" of `url`, as the page names a host.
std::string host_of(std::string_view url) {
  if (const auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  if (const auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  return std::string(url);
}

// The hosts in order, tried in rounds with growing pauses between; a host
// whose failure would come again is left out from then on.
class HostRounds {
 public:
  HostRounds(const ArchiveSource& source, const fetch::Check& check, EventSink& events, const http::Options& options,
             const DownloadBounds& bounds, Arrival* arrival)
      : source_(source), check_(check), events_(events), options_(options), bounds_(bounds), arrival_(arrival) {
    hosts_.push_back(source.url);
    if (check.md) {
      for (const auto& base : source.mirrors) hosts_.push_back(mirror_url(base, source.url));
    }
    last_.resize(hosts_.size());
    rate_.resize(hosts_.size());
    left_slow_.resize(hosts_.size());
    started_with_ = on_disk();
  }

  Status run() {
    auto pause = bounds_.first_pause;
    for (unsigned round = 0; round < std::max(1u, bounds_.rounds); ++round) {
      auto next = next_host(0);
      if (!next) break;
      if (round > 0) {
        // Once per round, before its first attempt.
        if (Clock::now() + pause >= options_.give_up_at || brought_nothing_in_time()) break;
        tell_retry(pause, *next);
        std::this_thread::sleep_for(pause);
        pause *= 2;
      }
      while (next) {
        const std::size_t i = *next;
        const fetch::Elsewhere elsewhere = [this, i](std::uint64_t rate) {
          return !left_slow_[i] && faster_than(i, rate).has_value();
        };
        auto got = fetch::fetch_from(hosts_[i], source_, check_, events_, pace_, options_, bounds_, elsewhere, arrival_);
        if (got) return {};
        if (got.error().blame == Blame::local) return fail(std::move(got.error().text));
        tried_ = i;
        if (got.error().blame == Blame::slow) {
          rate_[i] = got.error().rate;
          left_slow_[i] = true;
          next = faster_than(i, got.error().rate);
        } else {
          next = next_host(i + 1);
        }
        if (tracing()) trace("download", "left " + hosts_[i] + ", " + left_why(got.error()) + ": " + got.error().text);
        last_[i] = std::move(got.error());
        if (next && brought_nothing_in_time()) return fail(failure_text());
        if (next) tell_retry(std::chrono::milliseconds(0), *next);
      }
    }
    return fail(failure_text());
  }

 private:
  std::uint64_t on_disk() const {
    struct stat st;
    return ::stat(source_.archive_path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  }

  bool brought_nothing_in_time() const { return Clock::now() >= bounds_.nothing_by && on_disk() <= started_with_; }

  // The first host from `from` on that is still worth asking.
  std::optional<std::size_t> next_host(std::size_t from) const {
    for (std::size_t i = from; i < hosts_.size(); ++i) {
      if (!last_[i] || last_[i]->blame != Blame::host) return i;
    }
    return std::nullopt;
  }

  // The host to try on the rest instead of `current`, which brings `rate`:
  // the first whose speed is not known yet, else the fastest known to be
  // `faster_by` times faster.
  std::optional<std::size_t> faster_than(std::size_t current, std::uint64_t rate) const {
    std::optional<std::size_t> best;
    for (std::size_t j = 0; j < hosts_.size(); ++j) {
      if (j == current || (last_[j] && last_[j]->blame == Blame::host)) continue;
      if (!rate_[j]) return j;
      if (*rate_[j] >= rate * bounds_.faster_by && (!best || *rate_[j] > *rate_[*best])) best = j;
    }
    return best;
  }

  // Why a host was left, as the trace says it.
  static std::string left_why(const Failure& f) {
    switch (f.blame) {
      case Blame::host: return "not to be asked again";
      case Blame::slow: return "too slow at " + std::to_string(f.rate) + " bytes/s";
      default: return "for this round";
    }
  }

  void tell_retry(std::chrono::milliseconds delay, std::size_t next) {
    if (tracing()) {
      const std::string after = delay.count() > 0 ? " after " + std::to_string(delay.count()) + " ms" : "";
      trace("download", "next " + hosts_[next] + after);
    }
    const std::string failed = host_of(hosts_[tried_]);
    std::string then = host_of(hosts_[next]);
    if (then == failed) then.clear();
    emit_event(events_, RetryEvent{static_cast<std::uint64_t>(delay.count()), failed, std::move(then)});
  }

  // The release host's last failure, followed by the mirrors'.
  std::string failure_text() const {
    std::string text = last_.front() ? last_.front()->text : std::string("Download failed for " + source_.url);
    for (std::size_t i = 1; i < last_.size(); ++i) {
      if (last_[i]) text += "; " + last_[i]->text;
    }
    return text;
  }

  const ArchiveSource& source_;
  const fetch::Check& check_;
  EventSink& events_;
  const http::Options& options_;
  const DownloadBounds& bounds_;
  Arrival* arrival_;
  std::vector<std::string> hosts_;
  std::vector<std::optional<Failure>> last_;
  std::vector<std::optional<std::uint64_t>> rate_;  // what a host brought when it was left for being slow
  std::vector<bool> left_slow_;                      // once per download
  std::size_t tried_ = 0;  // the host asked last
  std::uint64_t started_with_ = 0;  // the file's length when the download began
  DownloadPace pace_;
};

}  // namespace

Status download_archive(const ArchiveSource& source, EventSink& events, const http::Options& options,
                        const DownloadBounds& bounds, Arrival* arrival) {
  const fetch::Check check = fetch::check_for(source);
  if (fetch::already_whole(source, check)) {
    if (arrival) arrival->begin_at(source.size);
    emit_event(events, ProgressEvent{source.size, source.size});
    return {};
  }
  return HostRounds(source, check, events, options, bounds, arrival).run();
}

}  // namespace valdrenhof
