#!/usr/bin/env bash
# Makes the shipped file: the executable followed by the launcher jar.
# Java finds the jar by its central directory at the end of the file, so the
# jar's bytes are appended untouched.
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: $0 EXECUTABLE LAUNCHER_JAR OUTPUT" >&2
  exit 2
fi
exe=$1 jar=$2 out=$3
[ -f "$exe" ] || { echo "$0: no executable at $exe" >&2; exit 1; }
[ -f "$jar" ] || { echo "$0: no launcher jar at $jar" >&2; exit 1; }
tmp="$out.tmp.$$"
cat "$exe" "$jar" > "$tmp"
chmod 0755 "$tmp"
mv -f "$tmp" "$out"
