#!/usr/bin/env bash
# Runs one fuzz target for a while, under AddressSanitizer and
# UndefinedBehaviorSanitizer, starting from its seeds in fuzz/corpus.
#
#   scripts/fuzz.sh TARGET [SECONDS]     TARGET: record release gzip tar zip elf_section
#
# SECONDS defaults to 600. Inputs that reach new code are kept in
# _build/fuzz/found/TARGET and used again by the next run; a crash, a
# sanitizer report or a hang writes its input to _build/fuzz/crash-<hash>,
# which `_build/fuzz/fuzz/fuzz_TARGET FILE` replays. Copy a finding worth
# keeping into fuzz/corpus/TARGET.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?usage: scripts/fuzz.sh TARGET [SECONDS]}
seconds=${2:-600}
case $target in
  record | release) dict=fuzz/dict/json.dict ;;
  tar) dict=fuzz/dict/tar.dict ;;
  gzip | zip | elf_section) dict= ;;
  *) echo "unknown target $target (record release gzip tar zip elf_section)" >&2; exit 2 ;;
esac

build=_build/fuzz
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVALDRENHOF_SANITIZE=ON -DVALDRENHOF_UNIT_ONLY=ON >/dev/null
cmake --build "$build" -j2 --target "fuzz_$target"

found="$build/found/$target"
mkdir -p "$found"
exec "$build/fuzz/fuzz_$target" --seconds "$seconds" ${dict:+--dict "$dict"} \
  --save "$found" --artifacts "$build" "fuzz/corpus/$target" "$found"
