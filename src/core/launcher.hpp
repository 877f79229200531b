#pragma once
// Handing over to the Java launcher that rides at the end of our own file.

#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace valdrenhof {

// Remembers the process arguments for forwarding. argv must outlive the
// process's use of it, which the real argv from main does.
void set_process_args(int argc, char** argv);

struct ProcessArgs {
  int argc = 0;
  char** argv = nullptr;
};
// What set_process_args remembered, for handing on to the window module.
ProcessArgs process_args();

// java locations tried in order below a runtime folder.
inline constexpr std::string_view kJavaCandidates[] = {
    "bin/java", "Contents/Home/bin/java", "Home/bin/java"};

std::string choose_java(std::string_view runtime_folder);

// The argument vector the launcher is started with.
std::vector<std::string> launcher_argv(const std::string& java, const std::string& self_path);

// Starts java -jar <own file> with our arguments, without waiting for it.
Status start_launcher(std::string_view runtime_folder);

}  // namespace valdrenhof
