#pragma once
// The "download-progress" events a download sent, read back from a sink.

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "support/recording_sink.hpp"

namespace testing_support {

struct Progress {
  std::uint64_t downloaded;
  std::uint64_t total;
};

// Every event must be "download-progress"; returns their payloads in order.
inline std::vector<Progress> progress_of(const RecordingSink& sink) {
  std::vector<Progress> out;
  for (const auto& e : sink.events()) {
    EXPECT_EQ(e.name, "download-progress");
    const auto j = nlohmann::json::parse(e.payload);
    out.push_back({j.at("downloaded").get<std::uint64_t>(), j.at("total").get<std::uint64_t>()});
  }
  return out;
}

}  // namespace testing_support
