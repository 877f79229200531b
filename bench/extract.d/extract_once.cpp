// Unpacks one tar.gz the way the installer does, for the benchmark to time
// as a whole process like the tar tools it is compared with.
//   extract_once ARCHIVE RUNTIME_FOLDER [ahead|in_line]

#include <cstdio>
#include <cstring>

#include "provision/extract/tar.hpp"

namespace {

// Counts events instead of sending them anywhere.
class CountingSink : public valdrenhof::EventSink {
 public:
  void emit(std::string_view, std::string) noexcept override { ++count_; }
  unsigned long count() const { return count_; }

 private:
  unsigned long count_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ARCHIVE RUNTIME_FOLDER [ahead|in_line]\n", argv[0]);
    return 2;
  }
  const auto how = argc > 3 && std::strcmp(argv[3], "in_line") == 0 ? valdrenhof::Inflation::in_line
                                                                     : valdrenhof::Inflation::ahead;
  CountingSink sink;
  const auto done = valdrenhof::unpack_tar_gz_with(argv[1], argv[2], sink, how);
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().c_str());
    return 1;
  }
  return sink.count() > 0 ? 0 : 1;
}
