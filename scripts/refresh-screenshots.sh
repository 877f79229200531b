#!/usr/bin/env bash
# Renews the reference pictures of the windows after an intended change of
# the page or the windows: builds and runs the screenshot tests (each state
# of the page, and what the screen shows of both windows with and without a
# compositing manager, at 100 % and at 125 % text scale) and copies the
# pictures they took into tests/shell/reference/ and tests/native/reference/.
# Look at every picture before committing it.
#
#   scripts/refresh-screenshots.sh [BUILD_DIR]    (default: _build/test)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/_build/test}"
reference="$root/tests/shell/reference"
native_reference="$root/tests/native/reference"
shots="$build/artifacts/screenshots"

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j2 --target shell_screenshot_tests native_pictures_tests native_view_tests

rm -rf "$shots" "$build/artifacts/native-view"
# Where a picture changed its test fails; that is why we are here. A test
# that took no picture at all is reported below.
ctest --test-dir "$build" -R '(PageLooks|NativeLooks)\.|OnTheScreen\.|OnACompositedScreen\.' -j2 --output-on-failure >"$build/refresh-screenshots.log" 2>&1 || true

program="$(find "$build" -name shell_screenshot_tests -type f -perm -u+x | head -n1)"
states=$("$program" --gtest_list_tests | sed -n 's|^  [^/ ]*/\([A-Za-z0-9_]*\).*|\1|p')
missing=0
mkdir -p "$reference" "$native_reference"
for state in $states screen-bare screen-composited native-bare native-composited; do
  case "$state" in native-*) into=$native_reference ;; *) into=$reference ;; esac
  for scale in 100 125; do
    picture="$shots/$state-$scale.png"
    if [ -f "$picture" ]; then
      cp "$picture" "$into/"
    else
      echo "no picture of $state at $scale % (see $build/refresh-screenshots.log)" >&2
      missing=1
    fi
  done
done

native="$(find "$build" -name native_view_tests -type f -perm -u+x | head -n1)"
mkdir -p "$root/tests/native/reference"
for state in $("$native" --gtest_list_tests --gtest_filter='*NativeLooks*' | sed -n 's|^  [^/ ]*/\([A-Za-z0-9_]*\).*|\1|p'); do
  picture="$build/artifacts/native-view/$state-100.png"
  if [ -f "$picture" ]; then
    cp "$picture" "$root/tests/native/reference/"
  else
    echo "no picture of the native window's $state (see $build/refresh-screenshots.log)" >&2
    missing=1
  fi
done

git -C "$root" status --short -- tests/shell/reference tests/native/reference
exit "$missing"
