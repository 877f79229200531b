#pragma once
// The handle either window gives the commands and the provisioning run:
// events emitted on any thread reach the window on its main loop, in the
// order they were emitted; an exit request goes straight to the window.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "gui/main_queue.hpp"
#include "provision/events.hpp"

namespace valdrenhof::gui {

// Whether events may be sent under `name`: letters or digits of any script,
// and "-", "/", ":", "_".
bool valid_event_name(std::string_view name);

class EventHub final : public AppHandle {
 public:
  // Both are called on the main loop's thread only.
  using Deliver = MainQueue::Deliver;
  using Exit = std::function<void(int status)>;

  static std::shared_ptr<EventHub> create(Deliver deliver, Exit exit);

  // Any thread. An event under a name valid_event_name refuses is dropped.
  void emit(std::string_view name, std::string payload_json) noexcept override;
  void request_exit(int status) noexcept override;

  // The window is going away (main thread): nothing reaches it any more,
  // not even the events already queued.
  void detach();

 private:
  EventHub(Deliver deliver, Exit exit);

  std::shared_ptr<MainQueue> queue_;
  Exit exit_;  // read and cleared on the main thread only
};

}  // namespace valdrenhof::gui
