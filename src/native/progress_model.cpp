#include "native/progress_model.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "native/texts.hpp"
#include "provision/events.hpp"
#include "provision/failure_kind.hpp"

namespace valdrenhof::native {
namespace {

// Least time between two refreshes of the size label during a download.
constexpr double kTotalLabelInterval = 200;

// A payload field as the page's Number(payload?.field) reads it: anything
// but a number is not a number.
double number_field(const nlohmann::json& payload, const char* key) {
  if (!payload.is_object()) return std::nan("");
  const auto it = payload.find(key);
  if (it == payload.end() || !it->is_number()) return std::nan("");
  return it->get<double>();
}

std::string text_field(const nlohmann::json& payload, const char* key) {
  if (!payload.is_object()) return {};
  const auto it = payload.find(key);
  return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// `text` with each `{name}` replaced by `value`.
std::string filled(std::string_view text, std::string_view name, std::string_view value) {
  const std::string mark = "{" + std::string(name) + "}";
  std::string out(text);
  for (auto at = out.find(mark); at != std::string::npos; at = out.find(mark, at + value.size())) {
    out.replace(at, mark.size(), value);
  }
  return out;
}

// A run announces its retries by this name; the page listens for it too.
constexpr std::string_view kRetrying = "retrying";

struct KindText {
  std::string_view kind;
  std::string_view text;
};

constexpr KindText kFailureTexts[] = {
    {"offline", texts::kFailureOffline},         {"dns", texts::kFailureDns},
    {"unreachable", texts::kFailureUnreachable}, {"timeout", texts::kFailureTimeout},
    {"intercepted", texts::kFailureIntercepted}, {"clock", texts::kFailureClock},
    {"certificate", texts::kFailureCertificate}, {"proxy-auth", texts::kFailureProxyAuth},
    {"proxy", texts::kFailureProxy},             {"login-page", texts::kFailureLoginPage},
    {"http-status", texts::kFailureHttpStatus},  {"disk-full", texts::kFailureDiskFull},
    {"not-writable", texts::kFailureNotWritable}, {"store-busy", texts::kFailureStoreBusy},
};

}  // namespace

std::string failure_hint(std::string_view kind, std::string_view subject) {
  for (const auto& [name, text] : kFailureTexts) {
    if (name != kind) continue;
    // A sentence about a server or a path that is not known would name none.
    if (subject.empty() && text.find("{subject}") != std::string_view::npos) break;
    return filled(text, "subject", subject);
  }
  return std::string(texts::kFailureOther);
}

std::string retrying_text(double delay_ms, std::string_view host, std::string_view next_host) {
  if (!next_host.empty() && next_host != host) return std::string(texts::kSwitchingServer);
  if (!(delay_ms > 0)) return std::string(texts::kRetrying);
  // Whole seconds, rounded up: "in 0 s" would be a promise already broken.
  const double seconds = std::ceil(std::min(delay_ms, 1e12) / 1000);
  return filled(texts::kRetryingIn, "seconds", js_number_text(seconds));
}

std::string percent_text(double percentage) {
  return js_number_text(js_round(std::isnan(percentage) ? 0 : percentage)) + "%";
}

ProgressModel::ProgressModel(Clock clock)
    : clock_(std::move(clock)),
      meter_(texts::kSpeedSamples, clock_) {
  values_.status = texts::kInitializing;
}

void ProgressModel::start() {
  values_.status = texts::kChecking;
  values_.error.clear();
  values_.hint.clear();
  values_.speed_mb.clear();
  meter_.reset();
}

void ProgressModel::retry() {
  // A fresh meter: the failed run's held speed would blend into the new
  // run's first figure.
  meter_ = SpeedMeter(texts::kSpeedSamples, clock_);
  last_total_label_time_ = 0;
  start();
  values_.percentage = 0;
  values_.total_label.clear();
}

bool ProgressModel::apply(std::string_view name, std::string_view payload_json) {
  const auto payload = nlohmann::json::parse(payload_json, nullptr, false);
  if (name == event::download_progress) {
    on_download_progress(number_field(payload, "downloaded"), number_field(payload, "total"));
  } else if (name == event::extract_progress) {
    on_extract_progress(number_field(payload, "processed"), number_field(payload, "total"));
  } else if (name == event::error) {
    on_error(payload.is_string() ? payload.get<std::string>() : std::string());
  } else if (name == event::running) {
    values_.status = texts::kLaunching;
    values_.percentage = 100;
  } else if (name == event::done) {
    return true;
  } else if (name == event::waiting) {
    values_.status = texts::kWaiting;
  } else if (name == event::failure) {
    values_.hint = failure_hint(text_field(payload, "kind"), text_field(payload, "subject"));
  } else if (name == kRetrying) {
    on_retrying(number_field(payload, "delayMs"), text_field(payload, "host"), text_field(payload, "nextHost"));
  }
  return false;
}

void ProgressModel::on_download_progress(double downloaded, double total) {
  const double now = clock_();
  const MeterReading reading = meter_.update(downloaded, total);
  values_.status = texts::kDownloading;
  values_.speed_mb = reading.speed;
  values_.percentage = reading.percentage;
  if (now - last_total_label_time_ > kTotalLabelInterval) {
    values_.total_label = SpeedMeter::format_total_label(total);
    last_total_label_time_ = now;
  }
}

void ProgressModel::on_extract_progress(double processed, double total) {
  values_.status = texts::kUnpacking;
  values_.speed_mb = texts::kNoSpeed;
  values_.percentage = SpeedMeter::percentage_calculation(processed, total);
  values_.total_label = SpeedMeter::format_total_label(total);
}

void ProgressModel::on_retrying(double delay_ms, const std::string& host, const std::string& next_host) {
  // The figures of the attempt that stopped say nothing about the next one;
  // the next report brings the download's own status back.
  values_.status = retrying_text(delay_ms, host, next_host);
  values_.speed_mb = texts::kNoSpeed;
}

void ProgressModel::on_error(std::string text) {
  // An empty reason would leave the normal forms showing under a status
  // that says it failed; the status itself stands in for it.
  values_.error = text.empty() ? std::string(texts::kFailed) : std::move(text);
  values_.speed_mb = texts::kErrorValue;
  values_.status = texts::kFailed;
}

Display ProgressModel::display() const {
  Display d;
  d.status = values_.status;
  d.errored = !values_.error.empty();
  if (d.errored) {
    d.speed_form = SpeedForm::error;
    d.speed_value = texts::kErrorValue;
    d.speed_unit = texts::kErrorUnit;
    d.percent = texts::kErrorBadge;
    d.error = values_.error;
    d.hint = values_.hint;
  } else {
    if (!values_.speed_mb.empty() && values_.speed_mb != texts::kNoSpeed) {
      d.speed_form = SpeedForm::value;
      d.speed_value = values_.speed_mb;
      d.speed_unit = texts::kSpeedUnit;
    } else {
      d.speed_form = SpeedForm::neutral;
      d.speed_value = texts::kNoSpeed;
      d.speed_unit = texts::kPreparing;
    }
    d.percent = percent_text(values_.percentage);
    d.total = values_.total_label;
  }
  // The bar takes the exact value; NaN draws nothing, as a NaN width does.
  const double p = std::isnan(values_.percentage) ? 0 : values_.percentage;
  d.bar_fraction = std::clamp(p, 0.0, 100.0) / 100;
  return d;
}

}  // namespace valdrenhof::native
