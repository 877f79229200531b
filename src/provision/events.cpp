/*
 * Turns the run's events into a name and a JSON payload and hands both to the sink. Payloads are
 * built inside the guarded call, so an exception while building one drops that event instead of
 * ending the program at a noexcept boundary.
 */
#include "provision/events.hpp"

#include "core/util.hpp"

namespace valdrenhof {
namespace {

template <class Fn>
void guarded(Fn&& fn) noexcept {
  // Building the payload allocates; an allocation failure must not reach
  // the run either.
  try {
    fn();
  } catch (...) {
  }
}

// The keys are copied without escaping, so they must be plain text; ("downloaded", 5, "total", 10)
// gives {"downloaded":5,"total":10}.
std::string pair_json(std::string_view a, std::uint64_t av, std::string_view b, std::uint64_t bv) {
  std::string out = "{\"";
  out += a;
  out += "\":";
  out += std::to_string(av);
  out += ",\"";
  out += b;
  out += "\":";
  out += std::to_string(bv);
  out += '}';
  return out;
}

}  // namespace

bool ends_run(std::string_view name) noexcept { return name == event::error || name == event::done; }

std::string to_json(const ProgressEvent& e) {
  return pair_json("downloaded", e.downloaded, "total", e.total);
}

std::string to_json(const ExtractEvent& e) {
  return pair_json("processed", e.processed, "total", e.total);
}

// An empty next_host still gets its key, with an empty string as the value, so the payload has the
// same three keys either way.
std::string to_json(const RetryEvent& e) {
  return "{\"delayMs\":" + std::to_string(e.delay_ms) + ",\"host\":" + json_string(e.host) +
         ",\"nextHost\":" + json_string(e.next_host) + "}";
}

void emit_event(EventSink& sink, const ProgressEvent& e) noexcept {
  guarded([&] { sink.emit(event::download_progress, to_json(e)); });
}

void emit_event(EventSink& sink, const ExtractEvent& e) noexcept {
  guarded([&] { sink.emit(event::extract_progress, to_json(e)); });
}

void emit_event(EventSink& sink, const RetryEvent& e) noexcept {
  guarded([&] { sink.emit(event::retrying, to_json(e)); });
}

void emit_error(EventSink& sink, std::string_view text) noexcept {
  // The payload is the text alone as a JSON string, not an object.
  guarded([&] { sink.emit(event::error, json_string(text)); });
}

void emit_running(EventSink& sink) noexcept {
  guarded([&] { sink.emit(event::running, "null"); });
}

void emit_done(EventSink& sink) noexcept {
  guarded([&] { sink.emit(event::done, "null"); });
}

void emit_waiting(EventSink& sink) noexcept {
  guarded([&] { sink.emit(event::waiting, "null"); });
}

}  // namespace valdrenhof
