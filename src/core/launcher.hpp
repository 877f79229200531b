#pragma once
// Handing over to the Java launcher that rides at the end of our own file.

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

// The argument vector the launcher is started with: java, our options, our
// own file, then `user_args` (the arguments we were started with, without
// our program name) unchanged.
std::vector<std::string> launcher_argv(const std::string& java, const std::string& self_path,
                                       std::span<const std::string> user_args);

// Starts java -jar <own file> `user_args`, without waiting for it.
Status start_launcher(std::string_view runtime_folder, std::span<const std::string> user_args);

}  // namespace valdrenhof
