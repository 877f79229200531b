// What the window shows after a sequence of events, as the page shows it
// (Russian texts, error forms, bar width), on a clock moved by hand; the
// sequences and what they show are the page's too (ui/display-cases.json).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native/display_cases.hpp"
#include "native/progress_model.hpp"

namespace {

using namespace valdrenhof::native;
using valdrenhof::native::cases::case_name;
using valdrenhof::native::cases::display_cases;

struct Step {
  double at;  // ms after the start routine
  std::string name;
  std::string payload;
};

struct Expected {
  std::string status;
  SpeedForm speed_form;
  std::string speed_value;
  std::string speed_unit;
  std::string percent;
  std::string total;
  double bar_fraction;
  std::string error;  // empty: no banner, no error forms
  std::string hint = {};  // the sentence above the error; empty: none
};

constexpr double T = 1'700'000'000'000;

// The page's start routine at T (unless told otherwise), then the steps.
struct Played {
  double now = T;
  ProgressModel model{[this] { return now; }};
  bool closed = false;

  explicit Played(const std::vector<Step>& steps, bool start = true) {
    if (start) model.start();
    for (const auto& s : steps) {
      now = T + s.at;
      closed = model.apply(s.name, s.payload) || closed;
    }
  }
};

void expect_display(const Display& d, const Expected& e) {
  EXPECT_EQ(d.status, e.status);
  EXPECT_EQ(d.speed_form, e.speed_form);
  EXPECT_EQ(d.speed_value, e.speed_value);
  EXPECT_EQ(d.speed_unit, e.speed_unit);
  EXPECT_EQ(d.percent, e.percent);
  EXPECT_EQ(d.total, e.total);
  EXPECT_DOUBLE_EQ(d.bar_fraction, e.bar_fraction);
  EXPECT_EQ(d.error, e.error);
  EXPECT_EQ(d.errored, !e.error.empty());
  EXPECT_EQ(d.hint, e.hint);
}

std::string progress(long downloaded, long total) {
  return "{\"downloaded\":" + std::to_string(downloaded) + ",\"total\":" + std::to_string(total) + "}";
}

const SpeedForm kValue = SpeedForm::value;
const SpeedForm kNeutral = SpeedForm::neutral;
const SpeedForm kError = SpeedForm::error;

SpeedForm speed_form(const std::string& name) {
  if (name == "value") return kValue;
  if (name == "error") return kError;
  EXPECT_EQ(name, "neutral");
  return kNeutral;
}

TEST(ProgressModel, ShowsEachStateAsThePageDoes) {
  for (const auto& c : display_cases()["display"]["cases"]) {
    SCOPED_TRACE(case_name(c));
    std::vector<Step> steps;
    for (const auto& s : c["steps"]) {
      steps.push_back({s["at"].get<double>(), s["event"].get<std::string>(), s["payload"].dump()});
    }
    Played run(steps, c.value("start", true));
    const auto& shows = c["shows"];
    const auto& speed = shows["speed"];
    expect_display(run.model.display(),
                   {shows["status"].get<std::string>(), speed_form(speed[0].get<std::string>()),
                    speed[1].get<std::string>(), speed[2].get<std::string>(),
                    shows["percent"].get<std::string>(), shows["total"].get<std::string>(),
                    shows["bar"].get<double>() / 100, shows["error"].get<std::string>(),
                    shows.value("hint", std::string())});
    EXPECT_EQ(run.closed, c.value("closes", false));
  }
}

TEST(ProgressModel, ReportsWithin200MsChangeOnlyThePercentage) {
  Played run({{0, "download-progress", progress(0, 52'428'800)},
              {300, "download-progress", progress(1'048'576, 52'428'800)},
              {400, "download-progress", progress(20'000'000, 99'000'000)}});
  const Display d = run.model.display();
  EXPECT_EQ(d.speed_value, "8");
  EXPECT_EQ(d.total, "52 МБ");
  EXPECT_EQ(d.percent, "20%");
}

TEST(ProgressModel, RetryStartsOverWithoutTheFailedRunsSpeed) {
  // A fast first run, then a failure and a retry.
  Played run({{0, "download-progress", progress(0, 60'000'000)},
              {300, "download-progress", progress(30'000'000, 60'000'000)},
              {600, "download-progress", progress(60'000'000, 60'000'000)},
              {700, "error", "\"boom\""}});
  run.now = T + 1000;
  run.model.retry();
  expect_display(run.model.display(),
                 {"Проверка компонентов...", kNeutral, "--", "Подготовка", "0%", "", 0, ""});

  // 1 MiB in the 300 ms after the new run's first report gives 8, as at the
  // very start; blended with the failed run's 389.1 held figure it would
  // read 280, averaged with its samples too, 428.
  run.model.apply("download-progress", progress(0, 52'428'800));
  run.now = T + 1300;
  run.model.apply("download-progress", progress(1'048'576, 52'428'800));
  const Display d = run.model.display();
  EXPECT_EQ(d.speed_value, "8");
  EXPECT_EQ(d.percent, "2%");
  EXPECT_EQ(d.total, "52 МБ");
}

}  // namespace
