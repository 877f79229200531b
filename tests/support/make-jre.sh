#!/usr/bin/env bash
# Makes a small real Java runtime from the machine's JDK with jlink, once:
# a later call with the same output folder reuses it, also one made at the
# same moment by another caller.
#   make-jre.sh OUT_DIR [MODULES]
# OUT_DIR/bin/java exists afterwards. MODULES defaults to what the sample
# launcher needs (java.base, java.desktop).
set -euo pipefail
out=${1:?usage: make-jre.sh OUT_DIR [MODULES]}
modules=${2:-java.base,java.desktop}
# Tests running at once take turns here: the second finds the runtime made
# instead of replacing it while the first packs or runs it.
mkdir -p "$(dirname "$out")"
exec 9>"$out.lock"
flock 9
if [ -x "$out/bin/java" ] && [ -f "$out/.modules" ] && [ "$(cat "$out/.modules")" = "$modules" ]; then
  exit 0
fi
jlink_bin=$(command -v jlink || true)
if [ -z "$jlink_bin" ]; then
  jlink_bin=$(dirname "$(readlink -f "$(command -v javac)")")/jlink
fi
tmp="$out.tmp.$$"
rm -rf "$tmp"
"$jlink_bin" --add-modules "$modules" --strip-debug --no-header-files --no-man-pages --output "$tmp"
echo "$modules" > "$tmp/.modules"
rm -rf "$out"
mv "$tmp" "$out"
