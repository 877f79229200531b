// Runs one download_archive, as the provisioning run would, for timing.
//
//   download-driver URL OUT CA_FILE SIZE [SHA1]

#include <cstdio>
#include <cstdlib>
#include <string>

#include "provision/fetch/download.hpp"

namespace {

class CountingSink : public valdrenhof::EventSink {
 public:
  void emit(std::string_view, std::string) noexcept override { ++count; }
  unsigned count = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: %s URL OUT CA_FILE SIZE [SHA1]\n", argv[0]);
    return 2;
  }
  valdrenhof::http::Options options;
  options.ca_file = argv[3];
  CountingSink sink;
  // One host, one round: the timing is of the transfer, not of retries.
  valdrenhof::DownloadBounds one_round;
  one_round.rounds = 1;
  const valdrenhof::ArchiveSource source{argv[1], argv[2], std::strtoull(argv[4], nullptr, 10),
                                         argc == 6 ? argv[5] : "", {}, {}};
  const auto done = valdrenhof::download_archive(source, sink, options, one_round);
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().c_str());
    return 1;
  }
  return 0;
}
