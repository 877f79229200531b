#!/usr/bin/env bash
# Layers only look down: core <- provision <- gui <- shell, native <- app.
# The two windows (shell: the web view; native: GTK widgets) stand on gui and
# do not know each other. A lower layer that includes a higher one's header
# fails here.
set -euo pipefail
src="$1/src"
status=0
check() {  # layer, the layers above it
  local layer=$1; shift
  local above
  above=$(IFS='|'; echo "$*")
  if grep -rnE "#include \"($above)/" "$src/$layer"; then
    echo "src/$layer must not include headers of: $*" >&2
    status=1
  fi
}
check core provision gui shell native app
check provision gui shell native app
check gui shell native app
check shell native app
check native shell app
exit $status
