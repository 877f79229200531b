/*
 * Gathers posted events under a lock and hands them over in batches from a GLib idle callback,
 * outside the lock.
 */
#include "gui/main_queue.hpp"

#include <glib.h>

namespace valdrenhof::gui {

std::shared_ptr<MainQueue> MainQueue::create(Deliver deliver) {
  // std::make_shared could not reach the private constructor.
  return std::shared_ptr<MainQueue>(new MainQueue(std::move(deliver)));
}

void MainQueue::post(std::string_view name, std::string payload_json) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    pending_.push_back({std::string(name), std::move(payload_json)});
    if (drain_scheduled_) return;
    drain_scheduled_ = true;
  }
  // The heap-held reference keeps the queue alive until GLib destroys the source.
  g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain,
                  new std::shared_ptr<MainQueue>(shared_from_this()),
                  [](gpointer p) { delete static_cast<std::shared_ptr<MainQueue>*>(p); });
}

void MainQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  pending_.clear();
}

int MainQueue::drain(void* p) {
  MainQueue& queue = **static_cast<std::shared_ptr<MainQueue>*>(p);
  std::deque<Event> batch;
  {
    std::lock_guard lock(queue.mutex_);
    batch.swap(queue.pending_);
    // Reset under the same lock as the swap, so a later post schedules its own drain.
    queue.drain_scheduled_ = false;
  }
  // A delivery may close the queue (the window ends); the rest of the batch
  // then has nowhere to go.
  for (const auto& e : batch) {
    {
      std::lock_guard lock(queue.mutex_);
      if (queue.closed_) break;
    }
    // Unlocked, since a delivery may call post() or close(), which lock the non-recursive mutex.
    queue.deliver_(e.name, e.payload);
  }
  return G_SOURCE_REMOVE;
}

}  // namespace valdrenhof::gui
