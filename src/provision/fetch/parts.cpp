/*
 * Fetches the tail of an archive over extra connections while a first connection, run by the
 * caller, goes on writing the same file. Each extra part asks for its range on its own thread,
 * publishes whether the answer fits, then sleeps until one shared decision says go or called off.
 * That decision normally falls when the first connection reports its position, which is also how
 * it learns where it must stop. A small trial at the file's end runs first; its rate together with
 * the first connection's settles whether the stretch before it is split further.
 */
#include "provision/fetch/parts.hpp"

#include <algorithm>
#include <system_error>

#include "core/util/trace.hpp"
#include "provision/fetch/download.hpp"

namespace valdrenhof::fetch {

Split::Split(std::string url, ArchiveFile file, std::vector<std::uint64_t> begins, std::uint64_t end,
             const http::Options& options, const DownloadBounds& bounds)
    : url_(std::move(url)), file_(std::move(file)), end_(end), options_(options), bounds_(bounds) {
  for (std::size_t i = 0; i < begins.size(); ++i) {
    auto part = std::make_unique<Part>();
    part->begin = begins[i];
    part->end = i + 1 == begins.size() ? end : begins[i + 1];
    part->at.store(part->begin);
    parts_.push_back(std::move(part));
  }
  try {
    for (auto& part : parts_) part->thread = std::thread([this, p = part.get()] { fetch(*p); });
  } catch (const std::system_error&) {
    // An exception leaving here would destroy joinable threads and end the program. Calling off
    // instead wakes the threads that did start, and the first connection fetches up to end_.
    decide(called_off);
  }
}

Split::~Split() {
  // Wakes the parts still waiting, while broken_ stops those already writing at their next piece;
  // without both, the joins could block.
  decide(called_off);
  broken_.store(true);
  for (auto& part : parts_) {
    if (part->thread.joinable()) part->thread.join();
  }
}

std::uint64_t Split::first_end(std::uint64_t have) {
  if (decision_.load() == undecided) {
    bool all = true;
    for (const auto& part : parts_) {
      const int state = part->state.load();
      if (state == Part::refused) {
        decide(called_off);
        return end_;
      }
      all = all && state != Part::asking;
    }
    // From the first extra part's begin on, the end can no longer be moved in without two
    // connections writing the same bytes.
    if (have >= parts_.front()->begin) decide(called_off);
    else if (all) decide(go);
  }
  return decision_.load() == go ? parts_.front()->begin : end_;
}

std::uint64_t Split::on_disk() const {
  std::uint64_t n = 0;
  for (const auto& part : parts_) n += part->at.load() - part->begin;
  return n;
}

bool Split::finished() const {
  for (const auto& part : parts_) {
    const int state = part->state.load();
    if (state != Part::complete && state != Part::stopped && state != Part::failed) return false;
  }
  return true;
}

std::optional<Failure> Split::failure() const {
  for (const auto& part : parts_) {
    if (part->state.load() == Part::failed) return part->failure;
  }
  return std::nullopt;
}

// Follows the chain in file order: from 600, a part for 600 to 800 that stopped at 700 gives 700,
// whatever later parts wrote.
std::uint64_t Split::whole_to(std::uint64_t first_reached) const {
  std::uint64_t whole = first_reached;
  for (const auto& part : parts_) {
    if (whole != part->begin) break;
    whole = part->at.load();
  }
  return whole;
}

void Split::decide(Decision d) {
  int expected = undecided;
  if (decision_.compare_exchange_strong(expected, d)) decision_.notify_all();
}

void Split::end_part(Part& part, int state, Failure failure) {
  part.failure = std::move(failure);
  // Stored after the failure, since other threads read the failure once they see this state.
  part.state.store(state);
  if (state == Part::failed) broken_.store(true);
}

void Split::fetch(Part& part) {
  auto response = http::get_from(url_, part.begin, options_);
  const bool ranged = response && response->status() == 206 && is_the_rest(response->content_range(), part.begin, file_.size);
  // Published before the wait: first_end says go only once no part is still asking.
  part.state.store(ranged ? Part::ready : Part::refused);
  decision_.wait(undecided);
  if (!ranged || decision_.load() != go) return end_part(part, Part::stopped);
  std::uint64_t at = part.begin;
  const RangeHooks hooks{
      [&](std::uint64_t) -> std::optional<std::uint64_t> {
        if (broken_.load()) return std::nullopt;
        return part.end;
      },
      [&](std::uint64_t reached) -> Attempt {
        part.at.store(reached);
        return {};
      },
  };
  const auto written = write_range(*response, url_, file_, at, bounds_, hooks);
  // Checked before broken_, so a part that got its whole range counts as complete even when
  // another failed.
  if (written && *written == RangeEnd::reached) return end_part(part, Part::complete);
  // Another part's failure stopped this one, whatever it met meanwhile.
  if (broken_.load()) return end_part(part, Part::stopped);
  if (!written) return end_part(part, Part::failed, written.error());
  end_part(part, Part::failed, {http::failed_for(url_, "the range ended early"), Blame::connection});
}

namespace {

// A quarter of a probe's worth at the first connection's rate: enough for a
// new connection to show what it brings beside the first, and little
// enough that, on a line that is itself the limit, the two flows share it
// only briefly (each such moment costs some loss in the line's queue) and
// the unpacking has not much left to catch up on at the end. A quarter of
// the rest at most.
std::uint64_t trial_bytes(std::uint64_t rest, std::uint64_t rate, const DownloadBounds& bounds) {
  const auto probe_ms = static_cast<std::uint64_t>(bounds.probe.count());
  // Bytes per second times milliseconds over 1000, then a quarter: 1000000 bytes/s and a 2000 ms
  // probe give 500000.
  const std::uint64_t worth = rate * probe_ms / 4000;
  // The lower bound is itself held to rest / 4, as std::clamp needs it no higher than the upper
  // one.
  return std::clamp<std::uint64_t>(worth, std::min<std::uint64_t>(kChunkSize, rest / 4), rest / 4);
}

std::vector<std::uint64_t> even_begins(std::uint64_t from, std::uint64_t end, unsigned count) {
  std::vector<std::uint64_t> begins;
  // The first connection keeps the stretch starting at from: 100 to 1000 in 3 gives 400 and 700.
  for (unsigned i = 1; i < count; ++i) begins.push_back(from + (end - from) * i / count);
  return begins;
}

}  // namespace

Splits::Splits(std::string url, const ArchiveFile& file, std::uint64_t at, std::uint64_t rate,
               const http::Options& options, const DownloadBounds& bounds)
    : url_(std::move(url)),
      file_(file),
      rate_(rate),
      options_(options),
      bounds_(bounds),
      trial_(url_, file_, {file.size - trial_bytes(file.size - at, rate, bounds)}, file.size, options, bounds) {}

std::uint64_t Splits::first_end(std::uint64_t have) {
  if (wide_) return wide_->first_end(have);
  const std::uint64_t end = trial_.first_end(have);
  if (trial_.going() && !judged_) judge(have);
  return wide_ ? wide_->first_end(have) : end;
}

void Splits::judge(std::uint64_t have) {
  const auto now = std::chrono::steady_clock::now();
  if (!since_) {
    since_ = now;
    first_from_ = have;
    return;
  }
  const auto ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - *since_).count());
  const std::uint64_t probe_ms = static_cast<std::uint64_t>(bounds_.probe.count());
  const bool done = trial_.finished() || ms >= probe_ms;
  // Short of half a probe the two rates are still too rough to compare.
  if (!done && ms * 2 < probe_ms) return;
  const std::uint64_t together = (have - first_from_ + trial_.on_disk()) * 1000 / std::max<std::uint64_t>(ms, 1);
  // A third more is needed: 900000 bytes/s alone asks for 1200000 together.
  const bool gain = !trial_.broken() && together * 3 >= rate_ * 4;
  if (!gain && !done) return;
  judged_ = true;
  const std::uint64_t before_trial = trial_.begin();
  // Testing have < before_trial first keeps the unsigned difference from wrapping.
  const bool split = gain && bounds_.max_parts >= 3 && have < before_trial && before_trial - have >= bounds_.split_min;
  if (tracing()) {
    trace("download", url_ + ": with the trial " + std::to_string(together) + " bytes/s against " +
                          std::to_string(rate_) + " alone: " +
                          (split ? "the rest in " + std::to_string(bounds_.max_parts) + " ranged parts"
                                 : std::string(gain ? "no room for more parts" : "no gain, no split")));
  }
  if (!split) return;
  // Ends at the trial's begin, so the trial's bytes are kept; if this split is called off, the
  // first connection still stops there.
  wide_.emplace(url_, file_, even_begins(have, before_trial, bounds_.max_parts), before_trial, options_, bounds_);
}

std::optional<Failure> Splits::failure() const {
  if (auto f = trial_.failure()) return f;
  return wide_ ? wide_->failure() : std::nullopt;
}

std::uint64_t Splits::whole_to(std::uint64_t first_reached) const {
  return trial_.whole_to(wide_ ? wide_->whole_to(first_reached) : first_reached);
}

}  // namespace valdrenhof::fetch
