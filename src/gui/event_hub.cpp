/*
 * Checks an event's name, then posts it to a queue that was given the window's delivery callback;
 * exit requests skip that queue and call their own callback at once. Detaching closes the one and
 * clears the other, so later exit requests do nothing.
 */
#include "gui/event_hub.hpp"

#include <glib.h>

namespace valdrenhof::gui {

bool valid_event_name(std::string_view name) {
  const char* end = nullptr;
  if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), &end)) return false;
  // Stepping by whole characters relies on the validation above; an empty name never enters the
  // loop and is accepted.
  for (const char* p = name.data(); p < name.data() + name.size(); p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (!(g_unichar_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  }
  return true;
}

std::shared_ptr<EventHub> EventHub::create(Deliver deliver, Exit exit) {
  return std::shared_ptr<EventHub>(new EventHub(std::move(deliver), std::move(exit)));
}

EventHub::EventHub(Deliver deliver, Exit exit)
    : queue_(MainQueue::create(std::move(deliver))), exit_(std::move(exit)) {}

void EventHub::emit(std::string_view name, std::string payload_json) noexcept {
  if (!valid_event_name(name)) return;
  try {
    queue_->post(name, std::move(payload_json));
  } catch (...) {
    // Out of memory: the event is lost, which emission may do.
  }
}

void EventHub::request_exit(int status) noexcept {
  if (exit_) exit_(status);
}

void EventHub::detach() {
  queue_->close();
  exit_ = nullptr;
}

}  // namespace valdrenhof::gui
