#pragma once
// An application handle for tests: remembers every event and exit request.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "provision/events.hpp"

namespace testing_support {

class RecordingSink : public valdrenhof::AppHandle {
 public:
  struct Event {
    std::string name;
    std::string payload;
  };

  void emit(std::string_view name, std::string payload_json) noexcept override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(name), std::move(payload_json)});
  }
  void request_exit(int status) noexcept override {
    std::lock_guard lock(mutex_);
    exit_requests_.push_back(status);
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<int> exit_requests() const {
    std::lock_guard lock(mutex_);
    return exit_requests_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<int> exit_requests_;
};

}  // namespace testing_support
