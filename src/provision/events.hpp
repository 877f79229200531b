#pragma once
// What the provisioning run tells the page, and the handle it tells it through.

#include <cstdint>
#include <string>
#include <string_view>

namespace valdrenhof {

namespace event {
inline constexpr std::string_view download_progress = "download-progress";
inline constexpr std::string_view extract_progress = "extract-progress";
inline constexpr std::string_view error = "error";
inline constexpr std::string_view running = "running";
inline constexpr std::string_view done = "done";
// Another copy of the program holds the store; the run waits for it.
inline constexpr std::string_view waiting = "waiting";
// The download failed on a host and is about to try again.
inline constexpr std::string_view retrying = "retrying";
}  // namespace event

// Whether an event under `name` is a run's last word ("error" or "done"):
// nothing of that run follows it, so the next "start_download" may begin a
// new run at once, while the old thread is still on its way out.
bool ends_run(std::string_view name) noexcept;

struct ProgressEvent {
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
};

struct ExtractEvent {
  std::uint64_t processed = 0;
  std::uint64_t total = 0;
};

// The download tries again after `delay_ms` (0: at once), on `next_host`,
// or on `host` again when `next_host` is empty. Hosts as "name[:port]".
struct RetryEvent {
  std::uint64_t delay_ms = 0;
  std::string host;
  std::string next_host;
};

// {"downloaded":N,"total":M} and {"processed":N,"total":M}, keys in that order.
std::string to_json(const ProgressEvent& e);
std::string to_json(const ExtractEvent& e);
// {"delayMs":N,"host":"…","nextHost":"…"}, keys in that order.
std::string to_json(const RetryEvent& e);

// Where events go. Emission is a broadcast that may be called from any
// thread; its outcome is never reported back, so a failed delivery cannot
// change the course of whoever emitted.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view name, std::string payload_json) noexcept = 0;
};

// The running application as provisioning and the commands see it: the
// window's event handle, reached through the relay that lets another window
// take the run over (gui/run_relay.hpp); shared by reference count between
// the window and the run.
class AppHandle : public EventSink {
 public:
  // Ends the event loop with `status`; callable from the loop's thread.
  virtual void request_exit(int status) noexcept = 0;
};

void emit_event(EventSink& sink, const ProgressEvent& e) noexcept;
void emit_event(EventSink& sink, const ExtractEvent& e) noexcept;
void emit_event(EventSink& sink, const RetryEvent& e) noexcept;
void emit_error(EventSink& sink, std::string_view text) noexcept;
void emit_running(EventSink& sink) noexcept;
void emit_done(EventSink& sink) noexcept;
void emit_waiting(EventSink& sink) noexcept;

}  // namespace valdrenhof
