#pragma once
// Whether the system's C library is new enough for the full program. The
// shipped executable is static and runs anywhere; the full program and the
// window module it carries are linked against one glibc release and need at
// least that one. On an older system the dynamic loader would print raw
// "version `GLIBC_2.xx' not found" lines instead, so the executable asks
// first, and says in one line what is needed and what there is.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace valdrenhof {

// Where distributions keep the x86-64 libc.so.6, in the order looked at.
inline constexpr const char* kSystemLibcPaths[] = {
    "/lib/x86_64-linux-gnu/libc.so.6", "/lib64/libc.so.6", "/usr/lib/x86_64-linux-gnu/libc.so.6",
    "/usr/lib64/libc.so.6", "/usr/lib/libc.so.6"};

// The release ("2.36") that glibc's read-only data `rodata` names in the
// banner libc.so.6 prints when run ("... stable release version 2.36.");
// nothing for anything else.
std::optional<std::string> glibc_release(std::string_view rodata);
// The same for the libc.so.6 at `path`; nothing for any other file.
std::optional<std::string> glibc_release_of(const std::string& path);

// The same for the file at `path`; nothing when it cannot be read.
std::optional<std::string> glibc_release_of(const std::string& path);

// Whether release `have` ("2.28") is older than `need` ("2.31"). Anything
// that is not two dotted numbers is not older: no guess stops a start.
bool older_release(std::string_view have, std::string_view need);

// The line to show when the first of `candidates` that exists is a glibc
// older than `need`; nothing when it is new enough, or when what the system
// has cannot be told (no such file, another C library), so that the loader
// gets to say what it says.
std::optional<std::string> c_library_too_old(std::string_view need,
                                             std::span<const char* const> candidates = kSystemLibcPaths);

}  // namespace valdrenhof
