#pragma once
// The rest of a slow download fetched over more connections at once, each
// writing its own range of the one file.

#include <atomic>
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

  Split(std::string url, ArchiveFile file, std::uint64_t from, unsigned count, const http::Options& options,
        const DownloadBounds& bounds);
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
  const http::Options options_;
  const DownloadBounds& bounds_;
  std::vector<std::unique_ptr<Part>> parts_;
  std::atomic<int> decision_{undecided};
  std::atomic<bool> broken_{false};
};

}  // namespace valdrenhof::fetch
