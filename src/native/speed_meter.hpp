#pragma once
// Turns "bytes so far of total" reports into the figures the window shows: a
// smoothed speed text, a percentage and a size label. The same arithmetic as
// the page's meter (web/src/meter/speed-meter.ts), number for number, so that
// both windows show the same figures for the same reports.

#include <cstddef>
#include <deque>
#include <functional>
#include <string>

namespace valdrenhof::native {

// Wall-clock milliseconds, as the page's Date.now().
using Clock = std::function<double()>;
double wall_clock_ms();

struct MeterReading {
  std::string speed;
  double percentage = 0;
};

class SpeedMeter {
 public:
  // Least spacing of speed recomputations, in milliseconds.
  static constexpr double kUpdateInterval = 200;

  explicit SpeedMeter(std::size_t max_samples, Clock now = wall_clock_ms);

  MeterReading update(double downloaded, double total);
  // Starts a fresh sample window. The displayed speed is kept; the first
  // report after a reset sets where counting starts, and the samples after
  // it blend from whatever was shown before.
  void reset();

  static std::string format_speed(double speed);
  static std::string format_total_label(double total_bytes);
  static double percentage_calculation(double done, double total);

 private:
  std::size_t max_samples_;
  Clock now_;
  double last_progress_ = 0;
  double last_timestamp_;
  std::deque<double> speed_samples_;
  double last_displayed_speed_ = 0;
  double last_update_time_ = 0;
  bool awaiting_first_ = true;  // the next report is the first of a run
};

// JavaScript's Number.prototype.toFixed(digits) read back as a number:
// rounds the exact binary value, an exact tie away from zero.
double round_half_away_from_zero(double value, int digits);

// JavaScript's Math.round: the nearest integer, an exact half upward.
double js_round(double value);

// A number as JavaScript's String() writes it, for the magnitudes the meter
// produces (no exponent form), with -0 written as "0".
std::string js_number_text(double value);

}  // namespace valdrenhof::native
