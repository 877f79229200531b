#!/usr/bin/env bash
# Builds everything and runs every test: unit, network, extraction, page,
# window and end-to-end, then the unit tests and a few seconds of each fuzz
# target again under AddressSanitizer and UndefinedBehaviorSanitizer. The
# first configure on a machine also compiles libcurl, ISA-L and libzip
# (third_party/build.sh); every later one, in any clone, reuses them from
# ~/.cache/valdrenhof-deps.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B _build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build _build/test -j"$jobs"
ctest --test-dir _build/test --output-on-failure --timeout 900

cmake -S . -B _build/sanitize -DCMAKE_BUILD_TYPE=Debug -DVALDRENHOF_SANITIZE=ON -DVALDRENHOF_UNIT_ONLY=ON
cmake --build _build/sanitize -j"$jobs"
ctest --test-dir _build/sanitize --output-on-failure -L 'unit|fuzz'
