#pragma once
// What the progress window shows, as values: the page's five values, the
// events that change them, and the forms they are drawn in. Free of GTK, so
// that the native window and its tests share one account of the display.

#include <string>
#include <string_view>

#include "native/speed_meter.hpp"

namespace valdrenhof::native {

struct PageValues {
  std::string status;
  std::string error;  // non-empty: the error forms
  std::string speed_mb;
  double percentage = 0;
  std::string total_label;
  std::string hint;  // what the last failure means for the player
};

enum class SpeedForm { value, neutral, error };

// The values turned into what each widget shows.
struct Display {
  std::string status;
  SpeedForm speed_form = SpeedForm::neutral;
  std::string speed_value;
  std::string speed_unit;
  std::string percent;      // "47%", or the failure badge
  std::string total;        // empty: not shown
  double bar_fraction = 0;  // 0 to 1, not rounded
  bool errored = false;
  std::string error;        // the banner's text; empty: no banner
  std::string hint;         // the sentence above it; empty: none
};

class ProgressModel {
 public:
  explicit ProgressModel(Clock clock = wall_clock_ms);

  // The start routine: checking, no error, a fresh sample window.
  void start();
  // After a failure, back to the preparing state for a new run: the bar,
  // the size and the meter start over, so nothing of the failed run's speed
  // shows in the new run's figures.
  void retry();

  // Applies one event as the run emitted it (name and JSON payload).
  // Returns true for "done": the window should close.
  bool apply(std::string_view name, std::string_view payload_json);

  const PageValues& values() const { return values_; }
  Display display() const;

 private:
  void on_download_progress(double downloaded, double total);
  void on_extract_progress(double processed, double total);
  void on_error(std::string text);
  void on_retrying(double delay_ms, const std::string& host, const std::string& next_host);

  Clock clock_;
  SpeedMeter meter_;
  PageValues values_;
  double last_total_label_time_ = 0;
};

// The sentence a "failure" event's kind and subject stand for: what happened
// and what the player can do.
std::string failure_hint(std::string_view kind, std::string_view subject);

// The status while the run waits to try again, or moves to another server.
std::string retrying_text(double delay_ms, std::string_view host, std::string_view next_host);

// The badge's whole-number percentage: an exact half goes up, NaN shows 0.
std::string percent_text(double percentage);

}  // namespace valdrenhof::native
