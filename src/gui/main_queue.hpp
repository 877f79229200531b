#pragma once
// Hands events from any thread to the main loop, in the order they were
// posted: one queue, drained by one idle source at a time on the default
// main context.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace valdrenhof::gui {

class MainQueue : public std::enable_shared_from_this<MainQueue> {
 public:
  // Called on the main loop's thread for each event.
  using Deliver = std::function<void(std::string_view name, std::string_view payload_json)>;

  // Shared, because a drain already scheduled keeps the queue alive.
  static std::shared_ptr<MainQueue> create(Deliver deliver);

  // Any thread. Events posted after close() are dropped.
  void post(std::string_view name, std::string payload_json);

  // Main thread: nothing more is delivered, including what is still queued.
  void close();

 private:
  explicit MainQueue(Deliver deliver) : deliver_(std::move(deliver)) {}
  static int drain(void* self);

  struct Event {
    std::string name;
    std::string payload;
  };

  Deliver deliver_;  // called on the main thread only
  std::mutex mutex_;
  std::deque<Event> pending_;
  bool drain_scheduled_ = false;
  bool closed_ = false;
};

}  // namespace valdrenhof::gui
