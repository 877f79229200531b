#!/usr/bin/env bash
# Builds the progress page into build/ at the repository root, where the
# native build picks it up. Installs the locked npm packages first when
# web/node_modules is missing or older than web/package-lock.json.
#
#   scripts/build-web.sh              install if needed, then build
#   scripts/build-web.sh --deps-only  install if needed, nothing else
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
web="$root/web"

deps_only=0
case "${1:-}" in
  "") ;;
  --deps-only) deps_only=1 ;;
  *) echo "usage: $0 [--deps-only]" >&2; exit 2 ;;
esac

command -v npm >/dev/null || { echo "build-web.sh: npm not found (scripts/setup.sh installs it)" >&2; exit 1; }

# The build runs this from more than one step at once (the page, and the
# native window taking the page's fonts); one at a time, so that no step
# reads node_modules while another reinstalls it.
exec 9>"$web/.build-web.lock"
flock 9

# npm writes this file at the end of every install, so its age is the age of
# the installed tree; a directory's own mtime changes for unrelated reasons.
stamp="$web/node_modules/.package-lock.json"
if [ ! -f "$stamp" ] || [ "$web/package-lock.json" -nt "$stamp" ]; then
  (cd "$web" && npm ci --no-audit --no-fund --loglevel=error)
  touch "$stamp"
fi

if [ "$deps_only" -eq 0 ]; then
  (cd "$web" && npm run --silent build)
fi
