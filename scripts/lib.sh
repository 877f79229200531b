# Shared by the scripts and the benchmarks; sourced, never run.
#
#   configure_and_build SOURCE_DIR BUILD_DIR 'TARGET…' [CMAKE_ARGS…]
#   wait_for_ready OUTPUT_FILE PID [SECONDS]   -> prints the READY line
#   bench_runs DEFAULT                          -> BENCH_RUNS, or DEFAULT

valdrenhof_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
valdrenhof_jobs=$(nproc 2>/dev/null || echo 2)

# Configures BUILD_DIR from SOURCE_DIR and builds the named targets. Quiet
# when it works; on a failure the whole log is shown, since the last lines
# rarely hold the cause.
configure_and_build() {
  local source=$1 build=$2 targets=$3
  shift 3
  local log="$build.log"
  mkdir -p "$(dirname "$build")"
  local target_args=()
  local t
  for t in $targets; do target_args+=(--target "$t"); done
  if ! { cmake -S "$source" -B "$build" "$@" &&
         cmake --build "$build" -j"$valdrenhof_jobs" "${target_args[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "building ${targets} in $build failed" >&2
    return 1
  fi
}

# Waits until a server started in the background with its output in FILE
# prints its "READY …" line, and prints that line. Fails when the server
# ends first or says nothing within the bound.
wait_for_ready() {
  local file=$1 pid=$2 seconds=${3:-60}
  local i line
  for ((i = 0; i < seconds * 10; i++)); do
    line=$(grep -m1 '^READY ' "$file" 2>/dev/null || true)
    if [ -n "$line" ]; then
      printf '%s\n' "$line"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || { echo "the server ended before it was ready" >&2; cat "$file" >&2 2>/dev/null; return 1; }
    sleep 0.1
  done
  echo "the server was not ready after $seconds s" >&2
  return 1
}

# How many rounds a benchmark takes: BENCH_RUNS for every benchmark alike,
# else the benchmark's own default.
bench_runs() {
  echo "${BENCH_RUNS:-$1}"
}
