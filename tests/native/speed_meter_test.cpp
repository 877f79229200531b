// The meter against the cases the page's meter is checked with
// (ui/display-cases.json): the same reports at the same times must give the
// same texts, down to how a near-tie rounds.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "native/display_cases.hpp"
#include "native/speed_meter.hpp"
#include "native/texts.hpp"

namespace {

using namespace valdrenhof::native;
using valdrenhof::native::cases::case_name;
using valdrenhof::native::cases::display_cases;

constexpr double T = 1'700'000'000'000;

// A meter on a clock the test moves by hand; reset at T like the page does,
// and the run's first report (nothing yet) arriving at T too.
struct MeterAt {
  double now = T;
  SpeedMeter meter{texts::kSpeedSamples, [this] { return now; }};
  explicit MeterAt(bool report_at_start = true) {
    meter.reset();
    if (report_at_start) meter.update(0, 0);
  }
  MeterReading at(double ms, double downloaded, double total) {
    now = T + ms;
    return meter.update(downloaded, total);
  }
};

// Each run: reports (or a reset) at times after the start, and the texts the
// meter gives back where the table names them.
TEST(SpeedMeter, FollowsTheSharedRuns) {
  for (const auto& run : display_cases()["meterRuns"]) {
    SCOPED_TRACE(case_name(run));
    MeterAt m(run.value("reportAtStart", true));
    const double total = run.value("total", 0.0);
    for (const auto& call : run["calls"]) {
      const double at = call["at"].get<double>();
      SCOPED_TRACE("call at T+" + std::to_string(at) + " " + case_name(call));
      if (call.value("reset", false)) {
        m.now = T + at;
        m.meter.reset();
        continue;
      }
      const auto reading = m.at(at, call["downloaded"].get<double>(), total);
      if (call.contains("speed")) {
        EXPECT_EQ(reading.speed, call["speed"].get<std::string>());
      }
      if (call.contains("percentage")) {
        EXPECT_EQ(reading.percentage, call["percentage"].get<double>());
      }
    }
  }
}

TEST(SpeedMeter, DropsTheOldestSampleOnce30AreHeld) {
  // One huge sample, then 30 of zero: while the huge one is averaged in,
  // every recompute adds at least 0.3 * 1e6/30; once it leaves, the shown
  // speed only decays by 0.7.
  MeterAt m;
  const double huge = 1'000'000.0 * 1024 * 1024 * 0.3 / 8;  // 1e6 Mbit/s over 300 ms
  std::vector<double> speeds;
  for (int i = 1; i <= 31; ++i) speeds.push_back(std::stod(m.at(300 * i, huge, 0).speed));
  const double thirtieth = speeds[29];
  const double thirty_first = speeds[30];
  EXPECT_GT(thirtieth - speeds[28] * 0.7, 9'000);
  EXPECT_LE(std::fabs(thirty_first - thirtieth * 0.7), 1);
}

TEST(SpeedMeter, FormatsSpeeds) {
  for (const auto& c : display_cases()["speedTexts"]) {
    const double value = c[0].get<double>();
    EXPECT_EQ(SpeedMeter::format_speed(value), c[1].get<std::string>()) << c[0];
  }
}

TEST(SpeedMeter, LabelsTotalsInRussianUnitsThatFit) {
  for (const auto& c : display_cases()["totalLabels"]) {
    EXPECT_EQ(SpeedMeter::format_total_label(c[0].get<double>()), c[1].get<std::string>()) << c[0];
  }
}

TEST(SpeedMeter, CalculatesPercentages) {
  for (const auto& c : display_cases()["percentages"]["cases"]) {
    EXPECT_EQ(SpeedMeter::percentage_calculation(c[0].get<double>(), c[1].get<double>()), c[2].get<double>())
        << c[0] << " of " << c[1];
  }
  // JSON has no NaN: a report without numbers passes it through.
  EXPECT_TRUE(std::isnan(SpeedMeter::percentage_calculation(std::nan(""), 100)));
}

// The page's rounding comes from JavaScript's toFixed and Math.round, which
// work on the exact binary value; printf and std::round do not agree with
// them on ties.
TEST(JavaScriptNumbers, RoundLikeToFixedAndMathRound) {
  const struct {
    double value;
    int digits;
    double fixed;  // Number(value.toFixed(digits))
    double round;  // Math.round(value)
  } cases[] = {
      {0.25, 1, 0.3, 0},     // an exact tie: away from zero (printf gives 0.2)
      {-0.25, 1, -0.3, -0},  // and for negatives too
      {0.15, 1, 0.1, 0},     // stored just below .15: no tie
      {0.35, 1, 0.3, 0},     // stored just below .35
      {2.5, 0, 3, 3},
      {-2.5, 0, -3, -2},  // Math.round takes a half upward, toFixed away from zero
      {0.49999999999999994, 0, 0, 0},  // the largest double below a half
      {46.5, 0, 47, 47},
      {8.04999, 1, 8, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(round_half_away_from_zero(c.value, c.digits), c.fixed);
    EXPECT_EQ(js_round(c.value), c.round);
  }
}

TEST(JavaScriptNumbers, WriteNumbersAsStringDoes) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {8, "8"},
      {13.6, "13.6"},
      {-2.4, "-2.4"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e20, "100000000000000000000"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(js_number_text(c.value), c.text) << c.value;
}

}  // namespace
