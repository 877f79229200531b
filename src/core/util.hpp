#pragma once
// The system helpers every layer shares, one header per concern in util/:
// owned descriptors and C handles, the operating system's error texts,
// whole reads and writes, files and locks, paths, a few text helpers, and
// the trace of decisions.
// Include the one a file needs; this header brings them all.

#include "core/result.hpp"
#include "core/util/error.hpp"
#include "core/util/fd.hpp"
#include "core/util/files.hpp"
#include "core/util/io.hpp"
#include "core/util/locks.hpp"
#include "core/util/paths.hpp"
#include "core/util/text.hpp"
#include "core/util/trace.hpp"
