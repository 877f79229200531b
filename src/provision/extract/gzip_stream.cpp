#include "provision/extract/gzip_stream.hpp"

#include <array>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

namespace valdrenhof {
namespace {

// Big enough that the tar reader hands whole files of a runtime to the
// writer in few pieces, small enough to stay in the caches.
constexpr std::size_t kPiece = 512 * 1024;
// One piece with the reader, one being filled, the rest queued.
constexpr std::size_t kPieces = 4;

class InLineStream final : public DecodedStream {
 public:
  explicit InLineStream(GzipDecoder& decoder) : decoder_(decoder), buf_(new std::uint8_t[kPiece]) {}

  Result<std::span<const std::uint8_t>> next() override {
    auto n = decoder_.read({buf_.get(), kPiece});
    if (!n) return fail(n.error());
    return std::span<const std::uint8_t>(buf_.get(), *n);
  }

 private:
  GzipDecoder& decoder_;
  std::unique_ptr<std::uint8_t[]> buf_;
};

class AheadStream final : public DecodedStream {
 public:
  explicit AheadStream(GzipDecoder& decoder) : decoder_(decoder) {
    for (auto& p : pieces_) p.data.reset(new std::uint8_t[kPiece]);
  }

  // Separate from the constructor: a thread that cannot be started is a
  // value here, not an exception.
  bool start() noexcept {
    try {
      worker_ = std::thread([this] { produce(); });
      return true;
    } catch (...) {
      return false;
    }
  }

  ~AheadStream() override {
    {
      std::lock_guard lock(mutex_);
      stop_.store(true, std::memory_order_relaxed);
    }
    has_room_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

  Result<std::span<const std::uint8_t>> next() override {
    std::unique_lock lock(mutex_);
    if (holding_) {
      // The reader is done with the piece it had: give it back.
      holding_ = false;
      take_ = (take_ + 1) % kPieces;
      has_room_.notify_one();
    }
    if (ended_) return std::span<const std::uint8_t>();
    if (!failure_.empty()) return fail(failure_);

    has_data_.wait(lock, [this] { return ready_ > 0; });
    --ready_;
    holding_ = true;
    Piece& p = pieces_[take_];
    // What stopped the worker after this piece is for the next call.
    ended_ = p.end;
    failure_ = std::move(p.error);
    if (p.size == 0) {
      if (!failure_.empty()) return fail(failure_);
      return std::span<const std::uint8_t>();
    }
    return std::span<const std::uint8_t>(p.data.get(), p.size);
  }

 private:
  struct Piece {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
    bool end = false;
    std::string error;
  };

  void produce() noexcept {
    std::size_t fill = 0;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        has_room_.wait(lock, [this] { return stop_.load(std::memory_order_relaxed) || ready_ + holding_ < kPieces; });
        if (stop_.load(std::memory_order_relaxed)) return;
      }
      // Only this thread touches a piece between here and handing it over.
      Piece& p = pieces_[fill];
      p.size = 0;
      p.end = false;
      p.error.clear();
      try {
        while (p.size < kPiece) {
          if (stop_.load(std::memory_order_relaxed)) return;
          auto n = decoder_.read({p.data.get() + p.size, kPiece - p.size});
          if (!n) {
            p.error = n.error();
            break;
          }
          if (*n == 0) {
            p.end = true;
            break;
          }
          p.size += *n;
        }
      } catch (const std::exception& e) {
        // Only allocation can throw here (a failure text being built).
        p.error = e.what();
      }
      const bool last = p.end || !p.error.empty();
      {
        std::lock_guard lock(mutex_);
        ++ready_;
      }
      has_data_.notify_one();
      if (last) return;
      fill = (fill + 1) % kPieces;
    }
  }

  GzipDecoder& decoder_;
  std::array<Piece, kPieces> pieces_;
  std::thread worker_;

  std::mutex mutex_;
  std::condition_variable has_data_;
  std::condition_variable has_room_;
  std::atomic<bool> stop_{false};
  std::size_t ready_ = 0;  // filled pieces the reader has not taken yet
  bool holding_ = false;   // the reader holds pieces_[take_]
  std::size_t take_ = 0;

  // The reader's view of how the stream ended, once it has seen it.
  bool ended_ = false;
  std::string failure_;
};

}  // namespace

std::unique_ptr<DecodedStream> open_decoded_stream(GzipDecoder& decoder, Inflation how) {
  if (how == Inflation::ahead) {
    auto ahead = std::make_unique<AheadStream>(decoder);
    if (ahead->start()) return ahead;
  }
  return std::make_unique<InLineStream>(decoder);
}

}  // namespace valdrenhof
