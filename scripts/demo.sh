#!/usr/bin/env bash
# The offline demo: builds the program, packages it with the sample launcher,
# serves a real Java runtime from the local vendor stand-in, and runs the
# shipped file twice with a fresh store: the first run opens the window,
# downloads and unpacks the runtime and hands over to the launcher; the
# second takes the quick start.
#
# Uses the current display when there is one; otherwise a private Xvfb, with
# a screenshot of the window saved under _build/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. scripts/lib.sh
bash scripts/setup.sh

build=$root/_build/demo
port=${VALDRENHOF_DEMO_PORT:-47614}
state=$build/vendor-state
base=https://127.0.0.1:$port

echo "== Building the program for the local vendor stand-in ($base)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVALDRENHOF_TESTS=OFF \
  -DVENDOR_API_BASE="$base" -DVENDOR_DOWNLOAD_BASE="$base" -DVENDOR_CA_BUNDLE="$state/ca.pem" >/dev/null
cmake --build "$build" --target shipped -j"$(nproc 2>/dev/null || echo 2)"
shipped=$build/Valdrenhof

echo "== Making a Java runtime to serve"
bash tests/support/make-jre.sh "$build/jre"
archive=$build/bellsoft-jre25+37-linux-amd64.tar.gz
if [ ! -f "$archive" ] || [ "$build/jre/.modules" -nt "$archive" ]; then
  tar -C "$build" -czf "$archive.tmp" jre && mv "$archive.tmp" "$archive"
fi

pids=()
work=$(mktemp -d)
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

echo "== Starting the vendor stand-in"
python3 tools/vendor-standin/standin.py --port "$port" --state "$state" \
  --archive "$archive" --chunk 262144 --delay 0.05 > "$work/vendor.out" &
pids+=($!)
wait_for_ready "$work/vendor.out" "${pids[-1]}" >/dev/null

own_display=
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec 3<> "$work/displayfd"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 1 300); do [ -s "$work/displayfd" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -n1 "$work/displayfd")"
  own_display=1
  echo "== No display: using a private X server at $DISPLAY"
fi

export XDG_DATA_HOME=$work/data
# On a private X server nobody sees the sample launcher's window, so it
# writes what it received to a file; on a real display it shows it instead.
if [ -n "$own_display" ]; then
  export SAMPLE_LAUNCHER_REPORT=$work/launcher-report.txt
else
  unset SAMPLE_LAUNCHER_REPORT
fi
report() {
  if [ -z "${SAMPLE_LAUNCHER_REPORT:-}" ]; then
    echo "   the sample launcher shows what it received in a window of its own"
    return
  fi
  for _ in $(seq 1 600); do [ -s "$SAMPLE_LAUNCHER_REPORT" ] && break; sleep 0.1; done
  echo "   the launcher reported:"
  grep -E "$1" "$SAMPLE_LAUNCHER_REPORT" | sed 's/^/     /'
  rm -f "$SAMPLE_LAUNCHER_REPORT"
}

echo "== First run, empty store: the window downloads and unpacks the runtime"
"$shipped" --demo-argument &
app=$!
if [ -n "$own_display" ]; then
  # A picture of the window while it works, since nobody can see it: once
  # the window is there, once its page has painted (its white heading
  # shows), and once the page has moved on from that first picture (the
  # download's figures), each wait bounded.
  picture=$build/demo-window.png
  window=
  for _ in $(seq 1 300); do
    window=$(xdotool search --onlyvisible --name '^Valdrenhof$' 2>/dev/null | head -n1) || true
    [ -n "$window" ] && break
    sleep 0.1
  done
  shoot() { import -window "$window" "$1" 2>/dev/null; }
  painted() { [ "$(convert "$1" -fx 'r>0.9 && g>0.9 && b>0.9' -format '%[fx:mean>0.001]' info: 2>/dev/null)" = 1 ]; }
  if [ -n "$window" ]; then
    for _ in $(seq 1 150); do
      shoot "$work/first.png" && painted "$work/first.png" && break
      sleep 0.2
    done
    for _ in $(seq 1 50); do
      sleep 0.2
      shoot "$picture" || break
      differing=$(compare -metric AE "$work/first.png" "$picture" null: 2>&1) || true
      [ "${differing%% *}" != 0 ] && break
    done
    [ -f "$picture" ] && echo "   window: $picture"
  fi
fi
status=0
wait "$app" || status=$?
echo "   exit status $status"
[ "$status" -eq 0 ] || exit 1
report '.'
echo "   the store:"
find "$XDG_DATA_HOME/Valdrenhof/jre" -maxdepth 2 | sed "s|$XDG_DATA_HOME|     \$XDG_DATA_HOME|" | head -n 12

echo "== Second run: the quick start, no installer window"
status=0
"$shipped" --demo-argument || status=$?
echo "   exit status $status"
[ "$status" -eq 0 ] || exit 1
report '^(arg|java.home)='

echo "== Done"
