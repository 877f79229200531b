// The meter against the page's own cases (web/tests/speed-meter.test.ts):
// the same reports at the same times must give the same texts, down to how
// a near-tie rounds.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "native/speed_meter.hpp"

namespace {

using namespace valdrenhof::native;

constexpr double T = 1'700'000'000'000;

// A meter on a clock the test moves by hand; reset at T like the page does,
// and the run's first report (nothing yet) arriving at T too.
struct MeterAt {
  double now = T;
  SpeedMeter meter{30, [this] { return now; }};
  MeterAt() {
    meter.reset();
    meter.update(0, 0);
  }
  MeterReading at(double ms, double downloaded, double total) {
    now = T + ms;
    return meter.update(downloaded, total);
  }
};

TEST(SpeedMeter, FollowsTheWorkedExample) {
  const double total = 52'428'800;
  const struct {
    double at, downloaded;
    const char* speed;
    double percentage;
  } rows[] = {
      {300, 1'048'576, "8", 2},
      // 100 ms after the last recompute: speed held, percentage fresh.
      {400, 1'572'864, "8", 3},
      // Spans bytes and time since T+300, not since the skipped call at T+400.
      {600, 2'097'152, "13.6", 4},
      {900, 4'194'304, "20.2", 8},
      {1200, 6'291'456, "26.1", 12},
      {1500, 8'388'608, "31.1", 16},
  };
  MeterAt m;
  for (const auto& row : rows) {
    SCOPED_TRACE("call at T+" + std::to_string(row.at));
    const auto reading = m.at(row.at, row.downloaded, total);
    EXPECT_EQ(reading.speed, row.speed);
    EXPECT_EQ(reading.percentage, row.percentage);
  }
}

TEST(SpeedMeter, RecomputesAtExactly200MsAfterTheLastRecomputeButNotBefore) {
  MeterAt m;
  EXPECT_EQ(m.at(300, 1'048'576, 0).speed, "8");
  EXPECT_EQ(m.at(499, 2'097'152, 0).speed, "8");
  EXPECT_NE(m.at(500, 2'097'152, 0).speed, "8");
}

TEST(SpeedMeter, CountsFromARunsFirstReportSoBytesAlreadyOnDiskMakeNoSpike) {
  double now = T;
  SpeedMeter meter(30, [&] { return now; });
  meter.reset();
  const double total = 104'857'600;
  // A continued download: its first report already stands at 60 %.
  now = T + 300;
  const auto first = meter.update(62'914'560, total);
  EXPECT_EQ(first.speed, "0");
  EXPECT_EQ(first.percentage, 60);
  // 1 MiB in the next 300 ms is 26.667, blended to 8; counted from zero
  // instead, the 60 MiB would have shown as about 500.
  now = T + 600;
  EXPECT_EQ(meter.update(63'963'136, total).speed, "8");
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

TEST(SpeedMeter, SignsAndNearTiesRoundAsThePagesDo) {
  const struct {
    const char* name;
    std::vector<std::pair<double, double>> calls;  // at, downloaded
    const char* speed;
  } cases[] = {
      // 26.667 (8 shown), then 3 MiB fewer in 300 ms: -80, average -26.667
      {"a drop in bytes gives a negative speed", {{300, 1'048'576}, {600, -2'097'152}}, "-2.4"},
      // 3 bytes over 2 s, then the same 3 back in 200 ms: the average is a
      // hair below zero and the blend rounds to -0.0
      {"a blend just below zero shows as 0", {{2000, 3}, {2200, 0}}, "0"},
      // 64 KiB in 1 s is 0.5 Mbit/s; the blend 0.3 * 0.5 is stored just
      // below 0.15, so it is no exact half and rounds down (scaling by 10
      // first would make it 1.5 and round up)
      {"a blend stored just below a half rounds down", {{1000, 65'536}}, "0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MeterAt m;
    std::string last;
    for (const auto& [at, downloaded] : c.calls) last = m.at(at, downloaded, 0).speed;
    EXPECT_EQ(last, c.speed);
  }
}

TEST(SpeedMeter, KeepsTheShownSpeedAcrossAResetAndBlendsFromIt) {
  MeterAt m;
  m.at(300, 1'048'576, 0);  // 8
  m.meter.reset();          // at T+300
  // The next run's first report sets where it counts from and shows the
  // held figure; samples then start afresh: 1 MiB in 300 ms is 26.667,
  // blended with the held 8 gives 13.6.
  EXPECT_EQ(m.at(300, 0, 0).speed, "8");
  EXPECT_EQ(m.at(600, 1'048'576, 0).speed, "13.6");
}

TEST(SpeedMeter, FormatsSpeeds) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},      {-0.0, "0"},    {0.3, "0.3"},    {8, "8"},     {99.9, "99.9"},
      {100, "100"},  {100.4, "100"}, {100.5, "101"},  {250.7, "251"}, {-1.2, "-1.2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SpeedMeter::format_speed(c.value), c.text) << c.value;
  }
}

TEST(SpeedMeter, LabelsTotalsInDecimalMegabytes) {
  const struct {
    double total;
    const char* label;
  } cases[] = {
      {45'678'901, "46 MB"}, {499'999, "0 MB"}, {500'000, "1 MB"},
      {2'500'000, "3 MB"},   {0, "0 MB"},       {52'428'800, "52 MB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SpeedMeter::format_total_label(c.total), c.label) << c.total;
  }
}

TEST(SpeedMeter, CalculatesPercentages) {
  const struct {
    double done, total, percentage;
  } cases[] = {
      {5, 0, 0},
      {0, 0, 0},
      {150, 100, 100},
      {93, 200, 46.5},
      // divided first: 1/3*100, not 100/3 (they differ in the last bit)
      {1, 3, 33.33333333333333},
      // no lower limit here; the bar clamps
      {-10, 100, -10},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SpeedMeter::percentage_calculation(c.done, c.total), c.percentage)
        << c.done << " of " << c.total;
  }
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
