#pragma once
// The client and the download as the network tests drive them: options that
// trust a test server's own CA, and a download from one host in one round.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "provision/fetch/download.hpp"
#include "provision/fetch/http.hpp"
#include "support/fs.hpp"
#include "support/lines.hpp"

namespace testing_support {

// Options that trust the CAs in the PEM bundle `ca_file` (a test server's
// own, or several joined), with `wait_limit` for each wait.
inline valdrenhof::http::Options trusting(const std::string& ca_file,
                                          std::chrono::milliseconds wait_limit = std::chrono::seconds(30)) {
  valdrenhof::http::Options options;
  options.ca_file = ca_file;
  options.wait_limit = wait_limit;
  return options;
}

// The download from `url` alone, no mirrors, one round: how a single
// server's answers turn into the download's outcome.
inline valdrenhof::Status download_one_host(const std::string& url, const std::string& archive_path,
                                            std::uint64_t size, valdrenhof::EventSink& events,
                                            std::string_view expected_sha1 = {},
                                            const valdrenhof::http::Options& options = {}) {
  valdrenhof::DownloadBounds one_round;
  one_round.rounds = 1;
  return valdrenhof::download_archive(
      valdrenhof::ArchiveSource{url, archive_path, size, std::string(expected_sha1), {}, {}}, events, options,
      one_round);
}

// The Range header of each request the stand-in logged (--request-log),
// "" for none.
inline std::vector<std::string> ranges_asked(const std::string& log) {
  std::vector<std::string> out;
  for (const auto& line : lines_with(read_file(log), "")) {
    std::string range;
    const auto request = nlohmann::json::parse(line);
    for (const auto& h : request.at("headers")) {
      if (h.at(0) == "Range") range = h.at(1).get<std::string>();
    }
    out.push_back(range);
  }
  return out;
}

}  // namespace testing_support
