// What the window shows after a sequence of events, as the page shows it
// (Russian texts, error forms, bar width), on a clock moved by hand.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native/progress_model.hpp"

namespace {

using namespace valdrenhof::native;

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
};

constexpr double T = 1'700'000'000'000;

// The page's start routine at T, then the steps.
struct Played {
  double now = T;
  ProgressModel model{[this] { return now; }};
  bool closed = false;

  explicit Played(const std::vector<Step>& steps) {
    model.start();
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
}

std::string progress(long downloaded, long total) {
  return "{\"downloaded\":" + std::to_string(downloaded) + ",\"total\":" + std::to_string(total) + "}";
}
std::string extract(long processed, long total) {
  return "{\"processed\":" + std::to_string(processed) + ",\"total\":" + std::to_string(total) + "}";
}

const SpeedForm kValue = SpeedForm::value;
const SpeedForm kNeutral = SpeedForm::neutral;
const SpeedForm kError = SpeedForm::error;

TEST(ProgressModel, StartsInitialising) {
  ProgressModel model;
  expect_display(model.display(),
                 {"Инициализация...", kNeutral, "--", "Подготовка", "0%", "", 0, ""});
}

TEST(ProgressModel, ShowsEachStateAsThePageDoes) {
  const std::string failure = "Download failed: \"quoted\"\\ and\na second line";
  const struct {
    const char* name;
    std::vector<Step> steps;
    Expected shown;
  } cases[] = {
      {"checking", {}, {"Проверка компонентов...", kNeutral, "--", "Подготовка", "0%", "", 0, ""}},
      // The run's first report sets where the meter counts from.
      {"downloading",
       {{0, "download-progress", progress(0, 52'428'800)},
        {300, "download-progress", progress(1'048'576, 52'428'800)}},
       {"Загрузка Java Runtime...", kValue, "8", "MB/s", "2%", "52 MB", 0.02, ""}},
      {"a total of 0",
       {{300, "download-progress", progress(5, 0)}},
       {"Загрузка Java Runtime...", kValue, "0", "MB/s", "0%", "0 MB", 0, ""}},
      {"more than the total",
       {{300, "download-progress", progress(150, 100)}},
       {"Загрузка Java Runtime...", kValue, "0", "MB/s", "100%", "0 MB", 1, ""}},
      {"a half rounds up on the badge only",
       {{1, "extract-progress", extract(93, 200)}},
       {"Распаковка компонентов...", kNeutral, "--", "Подготовка", "47%", "0 MB", 0.465, ""}},
      {"unpacking after downloading",
       {{0, "download-progress", progress(0, 52'428'800)},
        {300, "download-progress", progress(1'048'576, 52'428'800)},
        {600, "extract-progress", extract(10, 40)}},
       {"Распаковка компонентов...", kNeutral, "--", "Подготовка", "25%", "0 MB", 0.25, ""}},
      {"launching keeps the last size",
       {{1, "extract-progress", extract(40, 45'678'901)}, {2, "running", "null"}},
       {"Запуск лаунчера...", kNeutral, "--", "Подготовка", "100%", "46 MB", 1, ""}},
      {"an error before any progress",
       {{5, "error", "\"boom\""}},
       {"Ошибка", kError, "ERR", "Ошибка", "Сбой", "", 0, "boom"}},
      {"the error text arrives unchanged",
       {{5, "error", "\"Download failed: \\\"quoted\\\"\\\\ and\\na second line\""}},
       {"Ошибка", kError, "ERR", "Ошибка", "Сбой", "", 0, failure}},
      {"an empty error text still shows a reason",
       {{5, "error", "\"\""}},
       {"Ошибка", kError, "ERR", "Ошибка", "Сбой", "", 0, "Ошибка"}},
      {"progress after an error keeps the error forms",
       {{5, "error", "\"boom\""}, {300, "download-progress", progress(30, 100)}},
       {"Загрузка Java Runtime...", kError, "ERR", "Ошибка", "Сбой", "", 0.3, "boom"}},
      {"a later error replaces the text",
       {{5, "error", "\"first\""}, {6, "error", "\"second\""}},
       {"Ошибка", kError, "ERR", "Ошибка", "Сбой", "", 0, "second"}},
      {"a negative percentage leaves the bar empty",
       {{1, "extract-progress", extract(-10, 100)}},
       {"Распаковка компонентов...", kNeutral, "--", "Подготовка", "-10%", "0 MB", 0, ""}},
      {"a payload without numbers",
       {{0, "download-progress", progress(0, 100)}, {300, "download-progress", "null"}},
       {"Загрузка Java Runtime...", kValue, "NaN", "MB/s", "0%", "NaN MB", 0, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Played run(c.steps);
    expect_display(run.model.display(), c.shown);
    EXPECT_FALSE(run.closed);
  }
}

TEST(ProgressModel, ReportsWithin200MsChangeOnlyThePercentage) {
  Played run({{0, "download-progress", progress(0, 52'428'800)},
              {300, "download-progress", progress(1'048'576, 52'428'800)},
              {400, "download-progress", progress(20'000'000, 99'000'000)}});
  const Display d = run.model.display();
  EXPECT_EQ(d.speed_value, "8");
  EXPECT_EQ(d.total, "52 MB");
  EXPECT_EQ(d.percent, "20%");
}

TEST(ProgressModel, DoneClosesWithOrWithoutRunning) {
  for (const auto& steps : {std::vector<Step>{{1, "running", "null"}, {2, "done", "null"}},
                            std::vector<Step>{{1, "done", "null"}}}) {
    EXPECT_TRUE(Played(steps).closed);
  }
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
  EXPECT_EQ(d.total, "52 MB");
}

}  // namespace
