#include "native/speed_meter.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>

#include "native/texts.hpp"

namespace valdrenhof::native {
namespace {

constexpr double kBitsPerByte = 8;
constexpr double kMebi = 1024 * 1024;
constexpr double kRecentWeight = 0.3;
constexpr double kHeldWeight = 0.7;
// A size label changes to the next unit where the smaller one would show
// 1000 or more: 999,499 bytes are 999 КБ, 999,500 are 1 МБ.
constexpr double kKiloFrom = 999.5;

// Decimals the shown speed keeps: a crawl below 0.1 Mbit/s would read as a
// stopped download with one, so it gets a second.
int speed_digits(double speed) { return std::fabs(speed) < 0.1 ? 2 : 1; }

// A double times 10^3 or less needs at most 53 + 10 mantissa bits, so in
// x87's 64-bit mantissa it is exact and its tie test needs no care.
static_assert(std::numeric_limits<long double>::digits >= 64);
constexpr double kMaxExactInteger = 9007199254740992.0;  // 2^53

}  // namespace

double wall_clock_ms() {
  using namespace std::chrono;
  return static_cast<double>(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

double round_half_away_from_zero(double value, int digits) {
  // toFixed leaves NaN, infinities and magnitudes from 1e21 on as they are.
  if (!std::isfinite(value) || std::fabs(value) >= 1e21) return value;
  double scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  const long double scaled = static_cast<long double>(std::fabs(value)) * scale;
  long double n = std::floor(scaled);
  if (scaled - n >= 0.5L) n += 1;
  if (n >= kMaxExactInteger) return value;
  // The nearest double to n / 10^digits, as reading toFixed's text back gives.
  const double magnitude = static_cast<double>(n) / scale;
  return std::signbit(value) ? -magnitude : magnitude;
}

double js_round(double value) {
  if (!std::isfinite(value) || std::fabs(value) >= kMaxExactInteger) return value;
  if (value < 0 && value >= -0.5) return -0.0;
  return static_cast<double>(std::floor(static_cast<long double>(value) + 0.5L));
}

std::string js_number_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  if (value == 0) return "0";  // -0 as well, as String(-0) gives
  // The shortest text that reads back as the same double, in plain decimal
  // notation; JavaScript switches to exponent form only below 1e-6 and from
  // 1e21 on, which no speed, percentage or size here reaches.
  char buf[400];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

SpeedMeter::SpeedMeter(std::size_t max_samples, Clock now)
    : max_samples_(max_samples), now_(std::move(now)), last_timestamp_(now_()) {}

MeterReading SpeedMeter::update(double downloaded, double total) {
  const double now = now_();
  const double percentage = percentage_calculation(downloaded, total);

  // A run measures from its own first report: a download continued from
  // bytes already on disk starts its count there, and those bytes must not
  // read as arriving in the first interval.
  if (awaiting_first_) {
    awaiting_first_ = false;
    last_progress_ = downloaded;
    last_timestamp_ = now;
    last_update_time_ = now;
    return {format_speed(last_displayed_speed_), percentage};
  }

  // Reports can come far more often than a reader can follow the figure.
  if (now - last_update_time_ < kUpdateInterval) {
    return {format_speed(last_displayed_speed_), percentage};
  }

  const double elapsed = now - last_timestamp_;
  if (elapsed > 0) {
    // Left to right, as the page evaluates it: the last bits of the result
    // decide how a near-tie rounds.
    const double sample = (downloaded - last_progress_) / (elapsed / 1000) * kBitsPerByte / kMebi;
    speed_samples_.push_back(sample);
    if (speed_samples_.size() > max_samples_) speed_samples_.pop_front();
    double sum = 0;
    for (double s : speed_samples_) sum += s;
    const double average = sum / static_cast<double>(speed_samples_.size());
    const double blended = last_displayed_speed_ * kHeldWeight + average * kRecentWeight;
    last_displayed_speed_ = round_half_away_from_zero(blended, speed_digits(blended));
  }

  last_progress_ = downloaded;
  last_timestamp_ = now;
  last_update_time_ = now;
  return {format_speed(last_displayed_speed_), percentage};
}

void SpeedMeter::reset() {
  last_progress_ = 0;
  last_timestamp_ = now_();
  speed_samples_.clear();
  awaiting_first_ = true;
}

std::string SpeedMeter::format_speed(double speed) {
  // Above 100 the tenth is noise.
  if (speed > 100) return js_number_text(js_round(speed));
  return js_number_text(speed);
}

std::string SpeedMeter::format_total_label(double total_bytes) {
  // Each unit from where the one below would round to a thousand.
  if (total_bytes < kKiloFrom * 1000) {
    return js_number_text(round_half_away_from_zero(total_bytes / 1000, 0)) + " " + std::string(texts::kKilobytes);
  }
  if (total_bytes >= kKiloFrom * 1000 * 1000) {
    return js_number_text(round_half_away_from_zero(total_bytes / 1000 / 1000 / 1000, 1)) + " " +
           std::string(texts::kGigabytes);
  }
  return js_number_text(round_half_away_from_zero(total_bytes / 1000 / 1000, 0)) + " " +
         std::string(texts::kMegabytes);
}

double SpeedMeter::percentage_calculation(double done, double total) {
  if (!(total > 0)) return 0;
  // Math.min passes NaN through; std::min would too with the NaN first.
  const double p = done / total * 100;
  return std::isnan(p) ? p : std::min(p, 100.0);
}

}  // namespace valdrenhof::native
