#pragma once
// The rest of a slow download fetched over more connections at once, each
// writing its own range of the one file.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "provision/fetch/http.hpp"
#include "provision/fetch/range.hpp"

namespace valdrenhof::fetch {

// The first connection goes on meanwhile; only when every other one has a
// proper ranged answer, and the first has not yet reached the second part,
// is its end moved in ("go"). Anything else calls the split off and the
// first connection fetches all.
class Split {
 public:
  enum Decision : int { undecided, go, called_off };

  // One connection for each of `begins` (ascending), each fetching up to
  // the next one, the last up to `end`; the first connection stops at the
  // first of them once they go, and at `end` otherwise.
  Split(std::string url, ArchiveFile file, std::vector<std::uint64_t> begins, std::uint64_t end,
        const http::Options& options, const DownloadBounds& bounds);
  ~Split();
  Split(const Split&) = delete;
  Split& operator=(const Split&) = delete;

  // Called by the first connection at `have`: the end it must stop at.
  std::uint64_t first_end(std::uint64_t have);

  bool going() const { return decision_.load() == go; }
  bool broken() const { return broken_.load(); }
  void give_up() {
    broken_.store(true);
    decide(called_off);
  }

  // Where the first of the other connections begins.
  std::uint64_t begin() const { return parts_.front()->begin; }
  // Bytes the other connections have put on disk.
  std::uint64_t on_disk() const;
  bool finished() const;
  // After finished(): the first failure, if any.
  std::optional<Failure> failure() const;
  // After finished(): how far the file is whole from where the first
  // connection stopped on.
  std::uint64_t whole_to(std::uint64_t first_reached) const;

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

  void decide(Decision d);
  void end_part(Part& part, int state, Failure failure = {});
  void fetch(Part& part);

  const std::string url_;
  const ArchiveFile file_;
  const std::uint64_t end_;
  const http::Options options_;
  const DownloadBounds& bounds_;
  std::vector<std::unique_ptr<Part>> parts_;
  std::atomic<int> decision_{undecided};
  std::atomic<bool> broken_{false};
};

// A slow first connection is joined first by one trial connection for the
// archive's last bytes. Only when the two together bring clearly more than
// the first did alone (the host holds each connection back, not the link
// the whole download) is the rest before those bytes spread over more
// connections. On a link that is itself the limit a second flow only takes
// the first one's share, more flows only overflow the link's queue, and the
// unpacking, which follows the first connection, would fall behind: there
// the two stay two, and nothing the trial brought is fetched twice.
class Splits {
 public:
  // At the probe: the first connection, at `at`, brought `rate`.
  Splits(std::string url, const ArchiveFile& file, std::uint64_t at, std::uint64_t rate, const http::Options& options,
         const DownloadBounds& bounds);

  // Called by the first connection at `have`: the end it must stop at.
  std::uint64_t first_end(std::uint64_t have);

  bool going() const { return trial_.going(); }
  bool broken() const { return trial_.broken() || (wide_ && wide_->broken()); }
  void give_up() {
    trial_.give_up();
    if (wide_) wide_->give_up();
  }
  std::uint64_t on_disk() const { return trial_.on_disk() + (wide_ ? wide_->on_disk() : 0); }
  bool finished() const { return trial_.finished() && (!wide_ || wide_->finished()); }
  std::optional<Failure> failure() const;
  std::uint64_t whole_to(std::uint64_t first_reached) const;

 private:
  // Whether the trial has shown that more connections bring more; decided
  // once.
  void judge(std::uint64_t have);

  const std::string url_;
  const ArchiveFile file_;
  const std::uint64_t rate_;
  const http::Options options_;
  const DownloadBounds& bounds_;
  Split trial_;
  std::optional<Split> wide_;
  bool judged_ = false;
  std::optional<std::chrono::steady_clock::time_point> since_;  // when the trial went
  std::uint64_t first_from_ = 0;  // where the first connection was then
};

}  // namespace valdrenhof::fetch
