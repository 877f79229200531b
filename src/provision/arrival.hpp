#pragma once
// The archive file while the download writes it, as a reader that follows
// the download sees it: how far its beginning is complete, and whether what
// was read of it still stands.
//
// The download tells every change before it makes it: a file about to be
// truncated, removed or written anew from an earlier place starts a new
// generation, and only then is it touched. A reader reads nothing beyond
// `reached`, and after each read checks that the generation it read in is
// still the current one; when it is not, what it read may be gone or other
// bytes, and it starts over in the new one.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace valdrenhof {

class Arrival {
 public:
  struct View {
    std::uint64_t generation = 0;
    std::uint64_t reached = 0;  // bytes from the start, complete and final
    bool over = false;          // the download has ended, well or not
    bool verified = false;      // ...well: the whole file matched its digest
  };

  // Download side. The file's first `from` bytes stay as they are and the
  // rest is written from there: a new generation unless they were all
  // there already in this one.
  void begin_at(std::uint64_t from);
  // The first `end` bytes are in the file, final for this generation.
  void reached(std::uint64_t end);
  // The file is about to be cut back to `length` bytes or removed (0).
  void cut_to(std::uint64_t length);
  // The download has ended; `verified` when the file is the whole archive.
  void finish(bool verified);

  // Reader side. Stops every wait for good: the reader is no longer wanted.
  void cancel();
  bool cancelled() const;
  View now() const;
  // Waits until more than `at` bytes are there in `generation`, the
  // generation changes, the download ends or the reader is cancelled.
  View wait_beyond(std::uint64_t generation, std::uint64_t at) const;
  // Waits until the download ends, the generation moves on from
  // `generation` or the reader is cancelled.
  View wait_past(std::uint64_t generation) const;

 private:
  void changed();

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  View view_;
  bool cancelled_ = false;
};

}  // namespace valdrenhof
