#!/usr/bin/env bash
# Layers only look down: core <- provision <- gui <- shell, native <- app.
# The two windows (shell: the web view; native: GTK widgets) stand on gui and
# do not know each other. A lower layer that includes a higher one's header,
# or whose build links a library that a higher layer defines, fails here.
set -euo pipefail
src="$1/src"
status=0

# The libraries each layer's build files define, as an alternation.
targets_of() {
  local layer names
  names=$(for layer in "$@"; do
    find "$src/$layer" -name CMakeLists.txt -exec \
      sed -nE 's/^[[:space:]]*(valdrenhof_library|add_library|valdrenhof_bundle_table|valdrenhof_module)\((valdrenhof_[A-Za-z0-9_]+).*/\2/p' {} +
  done | sort -u)
  [ -n "$names" ] && (IFS='|'; echo "${names//$'\n'/|}")
}

check() {  # layer, the layers above it
  local layer=$1; shift
  local above higher
  above=$(IFS='|'; echo "$*")
  if grep -rnE "#include \"($above)/" "$src/$layer"; then
    echo "src/$layer must not include headers of: $*" >&2
    status=1
  fi
  higher=$(targets_of "$@" || true)
  if [ -n "$higher" ] &&
     find "$src/$layer" -name CMakeLists.txt -exec grep -nwE "($higher)" {} + |
       grep -vE '^[^:]*:[0-9]+:[[:space:]]*#'; then
    echo "src/$layer must not link libraries of: $*" >&2
    status=1
  fi
}
check core provision gui shell native app
check provision gui shell native app
check gui shell native app
check shell native app
check native shell app
exit $status
