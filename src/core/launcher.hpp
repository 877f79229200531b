#pragma once
// Handing over to the Java launcher that rides at the end of our own file.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"
#include "util/fd.hpp"

namespace valdrenhof {

// java locations tried in order below a runtime folder.
inline constexpr std::string_view kJavaCandidates[] = {
    "bin/java", "Contents/Home/bin/java", "Home/bin/java"};

std::string choose_java(std::string_view runtime_folder);

// Where the shipped file hands the full program it carries the shipped
// file's path and a read-only descriptor of it ("<descriptor>:<path>"): the
// full program runs from a memory file and cannot find either for itself.
// Nothing started from us sees it.
inline constexpr const char* kShippedFileVariable = "VALDRENHOF_FILE";

// The file this process was executed from, as the kernel names it: the
// link is resolved, so java gets the file even when we were started through
// a symbolic link.
Result<std::string> own_executable();

bool plain_ascii(std::string_view text);

// A variable as the player's environment had it before we changed it for
// our own window; no value: it was not set.
struct PlayerVariable {
  std::string name;
  std::optional<std::string> value;
  bool operator==(const PlayerVariable&) const = default;
};

// The argument vector the launcher is started with: java, our options, our
// own file, then `user_args` (the arguments we were started with, without
// our program name) unchanged. The class cache's options, where a start
// gets them, go right after java (use_launch_cache).
std::vector<std::string> launcher_argv(const std::string& java, const std::string& self_path,
                                       std::span<const std::string> user_args);

// The environment java must get instead of `env` (ours), or nullopt when
// ours will do. Java decodes file names and arguments in the encoding of
// the C library's locale, and in plain ASCII when the locale is "C", POSIX
// or one that was never generated, turning every other letter into "?".
// So when something in `argv` is not plain ASCII and the locale `env`
// selects is not a working UTF-8 one, the child's locale settings that do
// not work in UTF-8 are dropped, and C.UTF-8 fills in: as LANG beside the
// player's settings that still work, or as LC_ALL where none does.
//
// `player` names variables we changed for our own window only: the child
// gets each as the player had it (set to that value, or absent), so the
// game runs in the same environment whether or not a window came first.
// kShippedFileVariable is never handed on.
std::optional<std::vector<std::string>> launcher_env(std::span<const std::string> argv,
                                                     const char* const* env,
                                                     std::span<const PlayerVariable> player = {});

// The launcher's start, worked out: which java (with its permission bits
// as stat found them, 0 when no candidate exists), its argument vector and,
// on a training start of the class cache, the lock java must inherit.
struct Launch {
  std::string java;
  unsigned mode = 0;
  std::vector<std::string> argv;
  UniqueFd training;
};
// Without the class cache: the quick start asks first whether it can serve
// this start at all, before a training is counted.
Launch plan_launch(const std::string& self, std::string_view runtime_folder,
                   std::span<const std::string> user_args);

// Adds the class cache's options for `launch` of `runtime_folder` with our
// file `self`, the cache kept in `cache_dir` (launch_cache.hpp); nothing in
// a build without the cache (VALDRENHOF_LAUNCH_CACHE off).
void use_launch_cache(Launch& launch, const std::string& self, std::string_view runtime_folder,
                      const std::optional<std::string>& cache_dir);

// Whether java may need its locale repaired (launcher_env) to read `argv`:
// only something beyond plain ASCII can suffer from the player's locale.
bool may_need_locale_repair(std::span<const std::string> argv);

// Starts the planned launcher without waiting for it, with the variables of
// `player` as the player had them. It gets the standard streams and, on a
// training start, the training lock as descriptor 3.
Status start_planned(const Launch& launch, std::span<const PlayerVariable> player = {});

// Starts java -jar <own file> `user_args`, our own file being the one this
// process was executed from, with the class cache of the player's cache
// folder.
Status start_launcher(std::string_view runtime_folder, std::span<const std::string> user_args,
                      std::span<const PlayerVariable> player = {});
// The same with our own file known as `self`.
Status start_launcher_as(const std::string& self, std::string_view runtime_folder,
                         std::span<const std::string> user_args,
                         std::span<const PlayerVariable> player = {});

}  // namespace valdrenhof
