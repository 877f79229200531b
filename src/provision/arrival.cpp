/*
 * Keeps one view of the growing file under a mutex: the download side changes it and wakes the
 * waiters once the lock is released, while readers get copies, so a view can be outdated as soon
 * as it is returned.
 */
#include "provision/arrival.hpp"

namespace valdrenhof {

void Arrival::changed() { cv_.notify_all(); }

void Arrival::begin_at(std::uint64_t from) {
  {
    std::lock_guard lock(mutex_);
    // With 100 bytes reached, begin_at(40) opens a new generation, while begin_at(100) keeps the
    // current one.
    if (from < view_.reached) ++view_.generation;
    view_.reached = from;
  }
  changed();
}

void Arrival::reached(std::uint64_t end) {
  {
    std::lock_guard lock(mutex_);
    if (end <= view_.reached) return;
    view_.reached = end;
  }
  changed();
}

void Arrival::cut_to(std::uint64_t length) {
  {
    std::lock_guard lock(mutex_);
    if (length >= view_.reached) return;
    ++view_.generation;
    view_.reached = length;
  }
  changed();
}

void Arrival::finish(bool verified) {
  {
    std::lock_guard lock(mutex_);
    view_.over = true;
    view_.verified = verified;
  }
  changed();
}

void Arrival::cancel() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  changed();
}

bool Arrival::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

Arrival::View Arrival::now() const {
  std::lock_guard lock(mutex_);
  return view_;
}

Arrival::View Arrival::wait_beyond(std::uint64_t generation, std::uint64_t at) const {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] {
    return cancelled_ || view_.over || view_.generation != generation || view_.reached > at;
  });
  // A cancel also ends the wait but leaves no mark in the view, so callers ask cancelled() to
  // tell.
  return view_;
}

Arrival::View Arrival::wait_past(std::uint64_t generation) const {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return cancelled_ || view_.over || view_.generation != generation; });
  return view_;
}

}  // namespace valdrenhof
