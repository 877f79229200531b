// The window half needs only a stated set of shared libraries: the C and C++
// runtime, GTK 3 and WebKitGTK 4.1 with whatever they pull in themselves,
// OpenSSL 3 and zlib. Whatever else a module carried inside the
// shipped file needs is computed from the modules as built, so a new
// dependency fails here without anyone editing a list. Then the windowed
// start runs end to end (window, stand-in vendor, real JVM) in a private
// mount namespace in which each such library, and each of those a stock
// desktop lacks, is made unloadable by mounting /dev/null over it.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/xvfb.hpp"
#include "support/elf.hpp"
#include "support/fs.hpp"
#include "support/lines.hpp"
#include "support/process.hpp"
#include "support/standin.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;

// The libraries the window half may need, with everything each of them needs.
const std::vector<std::string> kAllowed = {
    // the C and C++ runtime
    "libc.so.6", "libm.so.6", "libpthread.so.0", "libdl.so.2", "libstdc++.so.6", "libgcc_s.so.1",
    "ld-linux-x86-64.so.2",
    // the window and the web view
    "libgtk-3.so.0", "libwebkit2gtk-4.1.so.0",
    // TLS, and deflate for zip entries and HTTP bodies
    "libssl.so.3", "libcrypto.so.3", "libz.so.1",
};
// What a stock desktop may lack (ISA-L, libzip, libarchive), or have in one
// flavour of libcurl only: unloadable in the run too, so it shows the
// program needs none of them, not even by opening one itself while it runs.
const std::vector<std::string> kAbsentOnDesktops = {
    "libisal.so.2", "libzip.so.4", "libzip.so.5", "libcurl.so.4", "libcurl-gnutls.so.4",
    "libarchive.so.13",
};

// What a shell command printed on standard output.
std::string shell_output(const std::string& script, const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv = {"/bin/sh", "-c", script, "sh"};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing_support::run_process(argv).out;
}

// soname -> file, as the dynamic linker resolves them for `file` (ldd); a
// library it cannot find maps to "".
std::map<std::string, std::string> closure_of(const std::string& file) {
  std::map<std::string, std::string> out;
  for (std::string line : testing_support::lines_with(shell_output("exec ldd \"$1\"", {file}), "\t")) {
    const auto arrow = line.find(" => ");
    if (arrow != std::string::npos) {
      std::string where = line.substr(arrow + 4);
      where = where.starts_with("not found") ? "" : where.substr(0, where.find(" ("));
      out[line.substr(0, arrow)] = where;
    } else if (line.starts_with("/")) {  // the dynamic loader itself
      const std::string path = line.substr(0, line.find(" ("));
      out[fs::path(path).filename().string()] = path;
    }
  }
  return out;
}

// soname -> file for the x86-64 libraries in the loader's cache.
std::map<std::string, std::string> loader_cache() {
  std::map<std::string, std::string> out;
  const std::string listing = shell_output("PATH=\"$PATH:/sbin:/usr/sbin\" exec ldconfig -p");
  for (const auto& line : testing_support::lines_with(listing, "\t")) {
    const auto arrow = line.find(" => ");
    if (arrow == std::string::npos || line.find("x86-64") == std::string::npos) continue;
    out.emplace(line.substr(0, line.find(' ')), line.substr(arrow + 4));
  }
  return out;
}

std::string joined(const std::set<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// Why this process cannot make a private mount namespace, if it cannot.
std::optional<std::string> namespace_refused() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0) ::_exit(errno);
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(errno);
    ::_exit(0);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return "fork failed";
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  return std::strerror(WIFEXITED(status) ? WEXITSTATUS(status) : EINVAL);
}

struct MaskedRun {
  std::optional<int> status;  // nullopt: still running when the time was up
  bool web_view_loaded = false;
};

// Runs `argv` with `env` in a mount namespace of its own in which each of
// `masked` reads as an empty file; standard error goes to `err`. Notes
// whether WebKitGTK was ever mapped into it, since without it the program
// falls back to its native window and would end well all the same.
MaskedRun run_with_masked(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                   const std::set<std::string>& masked, const fs::path& err,
                                   std::chrono::seconds limit) {
  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);
  std::vector<const char*> targets;
  for (const auto& m : masked) targets.push_back(m.c_str());

  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open("/dev/null", O_RDWR);
    const int errfd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 0);
    ::dup2(out, 1);
    ::dup2(errfd, 2);
    static constexpr char kRefused[] = "could not make the libraries unloadable\n";
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      (void)!::write(2, kRefused, sizeof kRefused - 1);
      ::_exit(125);
    }
    for (const char* t : targets) {
      if (::mount("/dev/null", t, nullptr, MS_BIND, nullptr) != 0) {
        (void)!::write(2, kRefused, sizeof kRefused - 1);
        ::_exit(125);
      }
    }
    ::execve(cargv[0], cargv.data(), cenv.data());
    ::_exit(127);
  }
  MaskedRun run;
  if (pid < 0) return run;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const std::string maps = "/proc/" + std::to_string(pid) + "/maps";
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return run;
    }
    if (!run.web_view_loaded) run.web_view_loaded = read_file(maps).find("libwebkit2gtk") != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

TEST(LibrarySet, WindowedStartRunsWithOnlyTheStatedLibraries) {
  TempDir work;
  const std::string shipped = read_file(SHIPPED_FILE);
  const auto modules = testing_support::embedded_shared_objects(shipped);
  ASSERT_FALSE(modules.empty()) << "no module found inside " << SHIPPED_FILE;

  std::map<std::string, std::string> needed;  // soname -> file, over all modules
  for (std::size_t i = 0; i < modules.size(); ++i) {
    const fs::path copy = work / ("module-" + std::to_string(i) + ".so");
    testing_support::write_file(copy, std::string(modules[i].bytes()));
    const auto closure = closure_of(copy.string());
    ASSERT_FALSE(closure.empty()) << "ldd could not read module " << i;
    needed.insert(closure.begin(), closure.end());
  }

  // The modules inside the full program were read too.
  EXPECT_TRUE(needed.contains("libgtk-3.so.0") && needed.contains("libwebkit2gtk-4.1.so.0"))
      << "the modules carried inside were not found";

  const auto cache = loader_cache();
  std::set<std::string> allowed;
  for (const auto& root : kAllowed) {
    const auto found = cache.find(root);
    ASSERT_NE(found, cache.end()) << root << " is not installed";
    allowed.insert(root);
    for (const auto& [soname, file] : closure_of(found->second)) allowed.insert(soname);
  }

  std::set<std::string> missing, beyond, masked;
  for (const auto& [soname, file] : needed) {
    if (file.empty()) {
      missing.insert(soname);
    } else if (!allowed.contains(soname)) {
      beyond.insert(soname);
      masked.insert(file);
    }
  }
  EXPECT_TRUE(missing.empty()) << "not found: " << joined(missing);
  EXPECT_TRUE(beyond.empty()) << "the window half needs more than the stated libraries: " << joined(beyond);
  for (const auto& soname : kAbsentOnDesktops) {
    // Brought by a stated library, it could not be shown to be unneeded.
    EXPECT_FALSE(allowed.contains(soname)) << "a stated library needs " << soname;
    const auto found = cache.find(soname);
    if (found != cache.end()) masked.insert(found->second);
  }

  std::printf("made unloadable: %s\n", joined(masked).c_str());

  if (::geteuid() != 0) GTEST_SKIP() << "making libraries unloadable needs root (a private mount namespace)";
  if (const auto why = namespace_refused()) GTEST_SKIP() << "no private mount namespace here: " << *why;

  // A real runtime packed as the vendor packs it: one top folder.
  const fs::path jre = fs::canonical(TEST_JRE_DIR);
  const fs::path archive = work / "jre.tar.gz";
  ASSERT_EQ(std::system(("tar -C '" + jre.parent_path().string() + "' -czf '" + archive.string() + "' '" +
                         jre.filename().string() + "'")
                            .c_str()),
            0);
  testing_support::Standin vendor({"--port", VENDOR_PORT, "--state", VENDOR_STATE, "--archive", archive.string(),
                                   "--archive-name", "bellsoft-jre25+37-linux-amd64.tar.gz"});
  testing_support::Xvfb xvfb;
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";

  const fs::path report = work / "launcher-report.txt";
  const fs::path err = work / "stderr.txt";
  // The user's environment, but for the display, a store and caches of the
  // run's own (a library that fails to load here must not be remembered as
  // broken outside), and no library paths of the caller's.
  const std::map<std::string, std::string> replaced = {
      {"DISPLAY", xvfb.display()},
      {"XDG_DATA_HOME", (work / "data").string()},
      {"XDG_CACHE_HOME", (work / "cache").string()},
      {"SAMPLE_LAUNCHER_REPORT", report.string()},
  };
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    if (!replaced.contains(name) && name != "WAYLAND_DISPLAY" && !name.starts_with("LD_")) env.push_back(entry);
  }
  for (const auto& [name, value] : replaced) env.push_back(name + "=" + value);
  const std::string program = fs::canonical(SHIPPED_FILE).string();

  const auto run = run_with_masked({program}, env, masked, err, std::chrono::seconds(240));
  ASSERT_TRUE(run.status) << "still running after 240 s; made unloadable: " << joined(masked)
                          << "\nstderr: " << read_file(err);
  ASSERT_EQ(*run.status, 0) << "made unloadable: " << joined(masked) << "\nstderr: " << read_file(err);
  EXPECT_TRUE(run.web_view_loaded) << "the web view was not loaded; made unloadable: " << joined(masked);

  // The launcher ran from the runtime the window fetched; its report is
  // complete once its last line is there.
  std::string text;
  for (int i = 0; i < 1200 && testing_support::lines_with(text = read_file(report), "env.HOME=").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(testing_support::lines_with(text, "java.home="),
            std::vector<std::string>{(work / "data/Valdrenhof/jre/JRE-25").string()});
  EXPECT_EQ(testing_support::lines_with(text, "jar="), std::vector<std::string>{program});
}

}  // namespace
