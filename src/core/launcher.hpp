#pragma once
// Handing over to the Java launcher that rides at the end of our own file.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace valdrenhof {

// java locations tried in order below a runtime folder.
inline constexpr std::string_view kJavaCandidates[] = {
    "bin/java", "Contents/Home/bin/java", "Home/bin/java"};

std::string choose_java(std::string_view runtime_folder);

// Where the shipped file hands its own path to the full program it carries,
// which runs from a memory file and so cannot find it for itself. Nothing
// started from us sees it.
inline constexpr const char* kShippedFileVariable = "VALDRENHOF_FILE";

// Our own file, which java opens as the launcher jar: the shipped file's
// path when it handed one over, else the file this process was executed
// from.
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
// our program name) unchanged.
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

// Starts java -jar <own file> `user_args`, without waiting for it, with the
// variables of `player` as the player had them.
Status start_launcher(std::string_view runtime_folder, std::span<const std::string> user_args,
                      std::span<const PlayerVariable> player = {});
// The same with our own file already known as `self`.
Status start_launcher_as(const std::string& self, std::string_view runtime_folder,
                         std::span<const std::string> user_args,
                         std::span<const PlayerVariable> player = {});

}  // namespace valdrenhof
