#include "launcher.hpp"

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <clocale>
#include <langinfo.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/launch_cache.hpp"
#include "core/paths.hpp"
#include "core/util.hpp"

extern char** environ;

namespace valdrenhof {

Result<std::string> own_executable() {
  std::string buf(PATH_MAX, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return fail("Failed to find our own file at " + path_error_text("/proc/self/exe", errno));
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

bool plain_ascii(std::string_view text) {
  for (const unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

namespace {

// The NULL-terminated pointer array exec wants, into `strings`.
std::vector<char*> c_vector(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

struct LocaleCategory {
  std::string_view variable;
  int mask;
};

// Every category that setlocale(LC_ALL, "") loads, and so java at its start.
constexpr LocaleCategory kCategories[] = {
    {"LC_CTYPE", LC_CTYPE_MASK},       {"LC_NUMERIC", LC_NUMERIC_MASK},
    {"LC_TIME", LC_TIME_MASK},         {"LC_COLLATE", LC_COLLATE_MASK},
    {"LC_MONETARY", LC_MONETARY_MASK}, {"LC_MESSAGES", LC_MESSAGES_MASK},
    {"LC_PAPER", LC_PAPER_MASK},       {"LC_NAME", LC_NAME_MASK},
    {"LC_ADDRESS", LC_ADDRESS_MASK},   {"LC_TELEPHONE", LC_TELEPHONE_MASK},
    {"LC_MEASUREMENT", LC_MEASUREMENT_MASK}, {"LC_IDENTIFICATION", LC_IDENTIFICATION_MASK},
};

// Whether locale `name` loads for `mask` and, where that takes in
// LC_CTYPE, encodes in UTF-8.
bool works_in_utf8(int mask, const std::string& name) {
  locale_t loc = ::newlocale(mask, name.c_str(), locale_t{});
  if (loc == locale_t{}) return false;
  const bool ok = (mask & LC_CTYPE_MASK) == 0 || std::string_view(::nl_langinfo_l(CODESET, loc)) == "UTF-8";
  ::freelocale(loc);
  return ok;
}

std::string_view variable_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

std::optional<std::string> value_in(const char* const* env, std::string_view variable) {
  for (; *env != nullptr; ++env) {
    const std::string_view entry(*env);
    if (entry.size() > variable.size() && entry[variable.size()] == '=' && entry.starts_with(variable)) {
      if (entry.size() == variable.size() + 1) return std::nullopt;  // empty counts as unset
      return std::string(entry.substr(variable.size() + 1));
    }
  }
  return std::nullopt;
}

// What setlocale(LC_ALL, "") in a child with `env` makes of it: it takes
// every category or none.
bool locale_works_in_utf8(const char* const* env) {
  const auto all = value_in(env, "LC_ALL");
  if (all) return works_in_utf8(LC_ALL_MASK, *all);
  const auto lang = value_in(env, "LANG");
  for (const auto& category : kCategories) {
    const auto own = value_in(env, category.variable);
    if (!works_in_utf8(category.mask, own ? *own : lang ? *lang : std::string("C"))) return false;
  }
  return true;
}

// The first candidate that exists, with what stat said of it in `st`; else
// "bin/java" with st_mode 0. One stat per candidate: the quick start asks
// the same of the chosen java twice otherwise.
std::string choose_java(std::string_view runtime_folder, struct stat& st) {
  for (auto candidate : kJavaCandidates) {
    std::string path = join_path(runtime_folder, candidate);
    if (::stat(path.c_str(), &st) == 0) return path;
  }
  st.st_mode = 0;
  return join_path(runtime_folder, kJavaCandidates[0]);
}

// `env` with the variables of `player` as the player had them.
std::vector<std::string> with_player_values(const char* const* env,
                                            std::span<const PlayerVariable> player) {
  std::vector<std::string> out;
  for (; *env != nullptr; ++env) {
    const std::string_view variable = variable_of(*env);
    if (std::none_of(player.begin(), player.end(),
                     [&](const PlayerVariable& p) { return p.name == variable; })) {
      out.emplace_back(*env);
    }
  }
  for (const auto& p : player) {
    if (p.value) out.push_back(p.name + "=" + *p.value);
  }
  return out;
}

std::optional<std::vector<std::string>> utf8_locale_env(std::span<const std::string> argv,
                                                        const char* const* env) {
  // The common case pays for this scan and nothing else.
  if (!may_need_locale_repair(argv) || locale_works_in_utf8(env)) return std::nullopt;

  std::vector<std::string> out;
  bool kept_any = false;
  bool ctype_kept = false;
  for (; *env != nullptr; ++env) {
    const std::string_view entry(*env);
    const std::string_view variable = variable_of(entry);
    const std::string value(entry.substr(std::min(entry.size(), variable.size() + 1)));
    int mask = 0;
    if (variable == "LC_ALL") {
      continue;  // it cannot work here: if it did, nothing would change
    } else if (variable == "LANG") {
      mask = LC_ALL_MASK;
    } else {
      for (const auto& category : kCategories) {
        if (category.variable == variable) mask = category.mask;
      }
    }
    if (mask != 0 && !value.empty()) {
      if (!works_in_utf8(mask, value)) continue;
      kept_any = true;
      ctype_kept = ctype_kept || variable == "LANG" || variable == "LC_CTYPE";
    }
    out.emplace_back(entry);
  }
  if (!ctype_kept) out.emplace_back(kept_any ? "LANG=C.UTF-8" : "LC_ALL=C.UTF-8");
  return out;
}

}  // namespace

std::optional<std::vector<std::string>> launcher_env(std::span<const std::string> argv,
                                                     const char* const* env,
                                                     std::span<const PlayerVariable> player) {
  bool handed_file = false;
  for (const char* const* e = env; *e != nullptr && !handed_file; ++e) {
    handed_file = variable_of(*e) == kShippedFileVariable;
  }
  if (player.empty() && !handed_file) return utf8_locale_env(argv, env);
  // Dropped like a variable the player never had.
  std::vector<PlayerVariable> changed(player.begin(), player.end());
  if (handed_file) changed.push_back({kShippedFileVariable, std::nullopt});
  std::vector<std::string> restored = with_player_values(env, changed);
  std::vector<const char*> pointers;
  pointers.reserve(restored.size() + 1);
  for (const auto& entry : restored) pointers.push_back(entry.c_str());
  pointers.push_back(nullptr);
  if (auto localised = utf8_locale_env(argv, pointers.data())) return localised;
  return restored;
}

bool may_need_locale_repair(std::span<const std::string> argv) {
  return std::any_of(argv.begin(), argv.end(), [](const std::string& arg) { return !plain_ascii(arg); });
}

std::string choose_java(std::string_view runtime_folder) {
  struct stat st;
  return choose_java(runtime_folder, st);
}

std::vector<std::string> launcher_argv(const std::string& java, const std::string& self_path,
                                       std::span<const std::string> user_args) {
  std::vector<std::string> args{java, "-Dlauncher.noJavaCheck=true", "-jar", self_path};
  args.insert(args.end(), user_args.begin(), user_args.end());
  return args;
}

Launch plan_launch(const std::string& self, std::string_view runtime_folder,
                   std::span<const std::string> user_args) {
  struct stat st;
  Launch launch;
  launch.java = choose_java(runtime_folder, st);
  launch.mode = st.st_mode;
  launch.argv = launcher_argv(launch.java, self, user_args);
  return launch;
}

void use_launch_cache(Launch& launch, const std::string& self, std::string_view runtime_folder,
                      const std::optional<std::string>& cache_dir) {
#if VALDRENHOF_LAUNCH_CACHE
  LaunchCache cache = launch_cache(self, runtime_folder, cache_dir);
  // Right after java: everything from our own option on stays as it was.
  launch.argv.insert(launch.argv.begin() + 1, cache.options.begin(), cache.options.end());
  launch.training = std::move(cache.training);
#else
  (void)launch, (void)self, (void)runtime_folder, (void)cache_dir;
#endif
}

Status start_launcher(std::string_view runtime_folder, std::span<const std::string> user_args,
                      std::span<const PlayerVariable> player) {
  auto self = own_executable();
  if (!self) return fail(self.error());
  return start_launcher_as(*self, runtime_folder, user_args, player);
}

Status start_launcher_as(const std::string& self, std::string_view runtime_folder,
                         std::span<const std::string> user_args, std::span<const PlayerVariable> player) {
  Launch launch = plan_launch(self, runtime_folder, user_args);
  use_launch_cache(launch, self, runtime_folder, launch_cache_dir_from_env());
  return start_planned(launch, player);
}

Status start_planned(const Launch& launch, std::span<const PlayerVariable> player) {
  // Archives unpacked without permission bits leave java unexecutable.
  // Bits that are right already are left alone: every quick start passes
  // here, and a needless chmod dirties the inode each time.
  if (launch.mode != 0 && (launch.mode & 07777) != 0755) ::chmod(launch.java.c_str(), 0755);

  std::vector<std::string> args = launch.argv;
  std::vector<char*> argv = c_vector(args);
  std::vector<std::string> env_entries;
  std::vector<char*> envp;
  char** child_env = environ;
  if (auto env = launcher_env(args, environ, player)) {
    env_entries = std::move(*env);
    envp = c_vector(env_entries);
    child_env = envp.data();
  }

  // The launcher gets the three standard streams and nothing else: the
  // window's libraries leave descriptors open without close-on-exec, and a
  // launcher that runs for hours would hold on to them. A training start
  // hands on the training lock too, so that no other training begins until
  // java has written the cache.
  posix_spawn_file_actions_t actions;
  int err = ::posix_spawn_file_actions_init(&actions);
  if (err == 0) {
    int first_closed = 3;
    if (launch.training) {
      err = ::posix_spawn_file_actions_adddup2(&actions, launch.training.get(), first_closed++);
    }
    if (err == 0) err = ::posix_spawn_file_actions_addclosefrom_np(&actions, first_closed);
    // posix_spawn reports exec failures as its result, so a missing or
    // unexecutable java is known before we return. The child is never
    // waited for: it outlives us.
    pid_t pid;
    if (err == 0) err = ::posix_spawn(&pid, launch.java.c_str(), &actions, nullptr, argv.data(), child_env);
    ::posix_spawn_file_actions_destroy(&actions);
  }
  if (err != 0) return fail("Failed to start java at " + launch.java + ": " + os_error_text(err));
  return {};
}

}  // namespace valdrenhof
