// A small coverage-guided fuzzer for targets written against the libFuzzer
// entry point (LLVMFuzzerTestOneInput), for g++ builds, which have no
// libFuzzer of their own.
//
//   fuzz_X [--seconds N] [--seed S] [--max-len BYTES] [--timeout SECONDS]
//          [--dict FILE] [--save DIR] [--artifacts DIR] CORPUS_DIR_OR_FILE...
//
// Every given input is run once. Then, for N seconds, inputs from the corpus
// are mutated (bit flips, interesting values, dictionary words, erasures,
// duplications, splices, truncations) and run; an input that reaches code
// paths not seen before joins the corpus (and, with --save, is written to
// DIR). Without --seconds only the given inputs run, which is how a found
// crash is replayed.
//
// Coverage comes from -fsanitize-coverage=trace-pc on the code under test:
// every basic block calls __sanitizer_cov_trace_pc below, which counts the
// pair (previous block, this block). This file itself is compiled without
// it. A crash, sanitizer report or time-out writes the input that caused it
// to "crash-<hash>" in the artifacts folder (default: the current one).

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

constexpr std::size_t kMapSize = 1 << 16;
std::uint8_t g_hits[kMapSize];
std::uintptr_t g_previous = 0;

}  // namespace

extern "C" void __sanitizer_cov_trace_pc() {
  auto here = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  here = (here ^ (here >> 17)) * 0x9E3779B97F4A7C15ull;
  here >>= 48;
  std::uint8_t& hits = g_hits[(here ^ g_previous) & (kMapSize - 1)];
  if (hits != 255) ++hits;
  g_previous = here >> 1;
}

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __sanitizer_set_death_callback(void (*callback)(void));
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

// Hit counts in the buckets AFL uses: a loop that runs 5 times instead of 4
// is not new, one that runs 8 times is.
std::uint8_t bucket(std::uint8_t hits) {
  if (hits <= 3) return hits == 0 ? 0 : static_cast<std::uint8_t>(1u << (hits - 1));
  if (hits <= 7) return 8;
  if (hits <= 15) return 16;
  if (hits <= 31) return 32;
  if (hits <= 127) return 64;
  return 128;
}

std::uint8_t g_seen[kMapSize];

// Folds this run's counts into what was seen; whether anything was new.
bool take_coverage() {
  bool fresh = false;
  for (std::size_t i = 0; i < kMapSize; ++i) {
    if (g_hits[i] == 0) continue;
    const std::uint8_t b = bucket(g_hits[i]);
    if ((g_seen[i] & b) == 0) {
      g_seen[i] |= b;
      fresh = true;
    }
    g_hits[i] = 0;
  }
  g_previous = 0;
  return fresh;
}

std::size_t coverage_count() {
  std::size_t n = 0;
  for (std::uint8_t s : g_seen) n += s != 0;
  return n;
}

std::uint64_t fnv1a(const Bytes& b) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::uint8_t c : b) h = (h ^ c) * 1099511628211ull;
  return h;
}

// ---- What the crash handlers write out ---------------------------------------

const Bytes* g_current = nullptr;
char g_crash_path[4096];
// The artifacts folder, opened at the start: an unpacking target changes the
// process's root while it unpacks, and a crash there must still land here.
int g_artifacts = AT_FDCWD;

void write_current_input() {
  if (g_current == nullptr) return;
  const std::uint64_t h = fnv1a(*g_current);
  char name[64];
  std::snprintf(name, sizeof name, "crash-%016llx", static_cast<unsigned long long>(h));
  std::size_t len = std::strlen(g_crash_path);
  std::snprintf(g_crash_path + len, sizeof g_crash_path - len, "%s", name);
  const int fd = ::openat(g_artifacts, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    [[maybe_unused]] auto n = ::write(fd, g_current->data(), g_current->size());
    ::close(fd);
  }
  const char lead[] = "\nthe input is in ";
  [[maybe_unused]] auto n1 = ::write(2, lead, sizeof lead - 1);
  [[maybe_unused]] auto n2 = ::write(2, g_crash_path, std::strlen(g_crash_path));
  [[maybe_unused]] auto n3 = ::write(2, "\n", 1);
  g_crash_path[len] = '\0';
}

void on_fatal_signal(int sig) {
  if (sig == SIGALRM) {
    const char text[] = "\none input ran past the time-out\n";
    [[maybe_unused]] auto n = ::write(2, text, sizeof text - 1);
  }
  write_current_input();
  ::signal(sig, SIG_DFL);
  ::signal(SIGABRT, SIG_DFL);
  ::raise(sig == SIGALRM ? SIGABRT : sig);
}

// ---- Inputs ------------------------------------------------------------------

bool read_whole(const std::string& path, Bytes& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

void collect(const std::string& path, std::vector<Bytes>& inputs, std::size_t max_len) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(2);
  }
  std::vector<std::string> files;
  if (S_ISDIR(st.st_mode)) {
    if (DIR* d = ::opendir(path.c_str())) {
      while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] != '.') files.push_back(path + "/" + e->d_name);
      }
      ::closedir(d);
    }
    std::sort(files.begin(), files.end());
  } else {
    files.push_back(path);
  }
  for (const auto& f : files) {
    Bytes b;
    if (read_whole(f, b)) {
      if (b.size() > max_len) b.resize(max_len);
      inputs.push_back(std::move(b));
    }
  }
}

// Dictionary lines: "word", with \" \\ and \xNN escapes; other lines are
// ignored (so AFL and libFuzzer dictionaries work, names and comments too).
std::vector<Bytes> read_dictionary(const std::string& path) {
  std::vector<Bytes> words;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const auto open = line.find('"');
    const auto close = line.rfind('"');
    if (open == std::string::npos || close <= open || line[0] == '#') continue;
    Bytes w;
    for (std::size_t i = open + 1; i < close; ++i) {
      if (line[i] == '\\' && i + 1 < close) {
        if (line[i + 1] == 'x' && i + 3 < close) {
          w.push_back(static_cast<std::uint8_t>(std::stoi(line.substr(i + 2, 2), nullptr, 16)));
          i += 3;
        } else {
          w.push_back(static_cast<std::uint8_t>(line[++i]));
        }
      } else {
        w.push_back(static_cast<std::uint8_t>(line[i]));
      }
    }
    if (!w.empty()) words.push_back(std::move(w));
  }
  return words;
}

// ---- Mutation ----------------------------------------------------------------

class Mutator {
 public:
  Mutator(std::uint64_t seed, std::size_t max_len, std::vector<Bytes> dictionary)
      : rng_(seed), max_len_(max_len), dictionary_(std::move(dictionary)) {}

  Bytes mutate(const Bytes& from, const std::vector<Bytes>& corpus) {
    Bytes b = from;
    const int rounds = 1 + static_cast<int>(below(8));
    for (int i = 0; i < rounds; ++i) step(b, corpus);
    if (b.size() > max_len_) b.resize(max_len_);
    return b;
  }

  std::size_t below(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

 private:
  void step(Bytes& b, const std::vector<Bytes>& corpus) {
    static constexpr std::uint8_t kInteresting[] = {0, 1, 0x7f, 0x80, 0xff, '0', '9', '-', '.', '/',
                                                    '"', '\\', '{', '}', '[', ']', ',', ':', ' ', '\n'};
    switch (below(10)) {
      case 0:  // one bit
        if (!b.empty()) b[below(b.size())] ^= static_cast<std::uint8_t>(1u << below(8));
        break;
      case 1:  // one byte, an interesting one
        if (!b.empty()) b[below(b.size())] = kInteresting[below(sizeof kInteresting)];
        break;
      case 2:  // one byte, any
        if (!b.empty()) b[below(b.size())] = static_cast<std::uint8_t>(below(256));
        break;
      case 3: {  // a word from the dictionary, inserted or written over
        if (dictionary_.empty()) break;
        const Bytes& w = dictionary_[below(dictionary_.size())];
        const std::size_t at = below(b.size() + 1);
        if (below(2) == 0) {
          b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), w.begin(), w.end());
        } else {
          for (std::size_t i = 0; i < w.size() && at + i < b.size(); ++i) b[at + i] = w[i];
        }
        break;
      }
      case 4: {  // an erased range
        if (b.empty()) break;
        const std::size_t at = below(b.size());
        const std::size_t n = 1 + below(std::min<std::size_t>(b.size() - at, 64));
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
        break;
      }
      case 5: {  // a range repeated
        if (b.empty()) break;
        const std::size_t at = below(b.size());
        const std::size_t n = 1 + below(std::min<std::size_t>(b.size() - at, 64));
        const Bytes piece(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
        const std::size_t to = below(b.size() + 1);
        for (std::size_t k = 1 + below(4); k > 0; --k) b.insert(b.begin() + static_cast<std::ptrdiff_t>(to), piece.begin(), piece.end());
        break;
      }
      case 6: {  // spliced with another input
        if (corpus.empty()) break;
        const Bytes& other = corpus[below(corpus.size())];
        const std::size_t keep = below(b.size() + 1);
        const std::size_t from = below(other.size() + 1);
        b.resize(keep);
        b.insert(b.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
        break;
      }
      case 7:  // cut short
        if (!b.empty()) b.resize(below(b.size()));
        break;
      case 8: {  // a number at its edges, in either byte order
        static constexpr std::uint64_t kEdges[] = {0, 1, 0x7f, 0x80, 0xff, 0x7fff, 0x8000, 0xffff, 0x7fffffff,
                                                   0x80000000, 0xffffffff, 0xffffffffffffffff};
        if (b.empty()) break;
        const std::uint64_t v = kEdges[below(sizeof kEdges / sizeof kEdges[0])];
        const std::size_t width = std::size_t{1} << below(4);
        const std::size_t at = below(b.size());
        const bool big = below(2) == 0;
        for (std::size_t i = 0; i < width && at + i < b.size(); ++i) {
          const std::size_t shift = 8 * (big ? width - 1 - i : i);
          b[at + i] = static_cast<std::uint8_t>(v >> shift);
        }
        break;
      }
      default: {  // a few random bytes inserted
        const std::size_t at = below(b.size() + 1);
        for (std::size_t k = 1 + below(8); k > 0; --k) {
          b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(below(256)));
        }
        break;
      }
    }
  }

  std::mt19937_64 rng_;
  std::size_t max_len_;
  std::vector<Bytes> dictionary_;
};

struct Options {
  double seconds = -1;
  std::uint64_t seed = 0;
  bool seeded = false;
  std::size_t max_len = 64 * 1024;
  unsigned timeout = 20;
  std::string dictionary;
  std::string save;
  std::string artifacts;
  std::vector<std::string> inputs;
};

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--seconds") o.seconds = std::stod(value());
    else if (a == "--seed") o.seed = std::stoull(value()), o.seeded = true;
    else if (a == "--max-len") o.max_len = std::stoul(value());
    else if (a == "--timeout") o.timeout = static_cast<unsigned>(std::stoul(value()));
    else if (a == "--dict") o.dictionary = value();
    else if (a == "--save") o.save = value();
    else if (a == "--artifacts") o.artifacts = value();
    else o.inputs.push_back(a);
  }
  return o;
}

bool run_one(const Bytes& input, unsigned timeout) {
  g_current = &input;
  ::alarm(timeout);
  LLVMFuzzerTestOneInput(input.data(), input.size());
  ::alarm(0);
  g_current = nullptr;
  return take_coverage();
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse_options(argc, argv);
  std::snprintf(g_crash_path, sizeof g_crash_path, "%s", o.artifacts.empty() ? "" : (o.artifacts + "/").c_str());
  g_artifacts = ::open(o.artifacts.empty() ? "." : o.artifacts.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers report faults themselves and call back before they end
  // the process; their signal handlers stay in place.
  __sanitizer_set_death_callback(write_current_input);
  for (int sig : {SIGABRT, SIGALRM}) ::signal(sig, on_fatal_signal);
#else
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGALRM}) ::signal(sig, on_fatal_signal);
#endif

  std::vector<Bytes> corpus;
  for (const auto& path : o.inputs) collect(path, corpus, o.max_len);
  if (corpus.empty()) corpus.push_back({});

  std::set<std::uint64_t> known;
  for (const Bytes& b : corpus) {
    run_one(b, o.timeout);
    known.insert(fnv1a(b));
  }
  std::size_t runs = corpus.size();
  const std::size_t replayed = corpus.size();

  if (o.seconds > 0) {
    const std::uint64_t seed =
        o.seeded ? o.seed : static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::fprintf(stderr, "seed %llu\n", static_cast<unsigned long long>(seed));
    Mutator mutator(seed, o.max_len, o.dictionary.empty() ? std::vector<Bytes>{} : read_dictionary(o.dictionary));
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(o.seconds);
    while (std::chrono::steady_clock::now() < end) {
      const Bytes& parent = corpus[mutator.below(corpus.size())];
      Bytes child = mutator.mutate(parent, corpus);
      ++runs;
      if (!run_one(child, o.timeout)) continue;
      if (!known.insert(fnv1a(child)).second) continue;
      if (!o.save.empty()) {
        char name[32];
        std::snprintf(name, sizeof name, "/%016llx", static_cast<unsigned long long>(fnv1a(child)));
        std::ofstream(o.save + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(child.data()), static_cast<std::streamsize>(child.size()));
      }
      corpus.push_back(std::move(child));
    }
  }
  std::fprintf(stderr, "%zu inputs replayed, %zu runs, corpus %zu, %zu coverage points\n", replayed, runs,
               corpus.size(), coverage_count());
  return 0;
}
