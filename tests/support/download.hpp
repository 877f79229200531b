#pragma once
// The client and the download as the network tests drive them: options that
// trust a test server's own CA, and a download from one host in one round.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "provision/fetch/download.hpp"
#include "provision/fetch/http.hpp"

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

}  // namespace testing_support
