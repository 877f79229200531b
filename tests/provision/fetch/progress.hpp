#pragma once
// The "download-progress" and "retrying" events a download sent, read back
// from a sink.

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/recording_sink.hpp"

namespace testing_support {

struct Progress {
  std::uint64_t downloaded;
  std::uint64_t total;
};

// Every event must be "download-progress" or "retrying"; returns the
// progress payloads in order.
inline std::vector<Progress> progress_of(const RecordingSink& sink) {
  std::vector<Progress> out;
  for (const auto& e : sink.events()) {
    if (e.name == "retrying") continue;
    EXPECT_EQ(e.name, "download-progress");
    const auto j = nlohmann::json::parse(e.payload);
    out.push_back({j.at("downloaded").get<std::uint64_t>(), j.at("total").get<std::uint64_t>()});
  }
  return out;
}

struct Retry {
  std::uint64_t delay_ms;
  std::string host;
  std::string next_host;
  bool operator==(const Retry&) const = default;
};

inline void PrintTo(const Retry& r, std::ostream* os) {
  *os << "{" << r.delay_ms << ", " << r.host << " -> " << (r.next_host.empty() ? "same" : r.next_host) << "}";
}

// The "retrying" payloads in order.
inline std::vector<Retry> retries_of(const RecordingSink& sink) {
  std::vector<Retry> out;
  for (const auto& e : sink.events()) {
    if (e.name != "retrying") continue;
    const auto j = nlohmann::json::parse(e.payload);
    EXPECT_EQ(j.size(), 3u) << e.payload;
    out.push_back({j.at("delayMs").get<std::uint64_t>(), j.at("host").get<std::string>(),
                   j.at("nextHost").get<std::string>()});
  }
  return out;
}

}  // namespace testing_support
