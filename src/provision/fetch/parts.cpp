#include "provision/fetch/parts.hpp"

#include <system_error>

namespace valdrenhof::fetch {

Split::Split(std::string url, ArchiveFile file, std::uint64_t from, unsigned count, const http::Options& options,
             const DownloadBounds& bounds)
    : url_(std::move(url)), file_(std::move(file)), options_(options), bounds_(bounds) {
  const std::uint64_t size = file_.size;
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

Split::~Split() {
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
        return file_.size;
      }
      all = all && state != Part::asking;
    }
    if (have >= parts_.front()->begin) decide(called_off);
    else if (all) decide(go);
  }
  return decision_.load() == go ? parts_.front()->begin : file_.size;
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
  part.state.store(state);
  if (state == Part::failed) broken_.store(true);
}

void Split::fetch(Part& part) {
  auto response = http::get_from(url_, part.begin, options_);
  const bool ranged = response && response->status() == 206 && is_the_rest(response->content_range(), part.begin, file_.size);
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
  if (written && *written == RangeEnd::reached) return end_part(part, Part::complete);
  // Another part's failure stopped this one, whatever it met meanwhile.
  if (broken_.load()) return end_part(part, Part::stopped);
  if (!written) return end_part(part, Part::failed, written.error());
  end_part(part, Part::failed, {request_failed(url_, "the range ended early"), Blame::connection});
}

}  // namespace valdrenhof::fetch
