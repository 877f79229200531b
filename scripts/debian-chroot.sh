#!/usr/bin/env bash
# Makes, once, a minimal Debian chroot (debootstrap, minbase) of SUITE with
# PACKAGEs installed under CACHE_FOLDER, and prints its path. Tests and
# benchmarks run things in it; none changes it afterwards (each mounts what
# it writes to over it, in a mount namespace of its own).
#
#   debian-chroot.sh CACHE_FOLDER SUITE [PACKAGE...]
#
# Needs root. Ends with status 77, saying why on standard error, when the
# chroot cannot be made here: not root, no debootstrap, or the Debian archive
# out of reach.
set -euo pipefail

cache=$1 suite=$2
shift 2
name="debian-$suite"
if [ $# -gt 0 ]; then name="$name-$(IFS=+; echo "$*")"; fi
root="$cache/$name"
here=$(cd "$(dirname "$0")" && pwd)

skip() { echo "SKIPPED: $*" >&2; exit 77; }

if [ -f "$root/.complete" ]; then
  echo "$root"
  exit 0
fi
[ "$(id -u)" -eq 0 ] || skip "making a Debian $suite chroot needs root"
command -v debootstrap >/dev/null || skip "debootstrap is not installed (scripts/setup.sh installs it)"

mkdir -p "$cache"
exec 9>"$cache/$name.lock"
flock 9
if [ ! -f "$root/.complete" ]; then
  . "$here/../third_party/debian-mirrors.sh"
  mirror=$(debian_mirror)
  [ -n "$mirror" ] || skip "apt has no Debian mirror to make the chroot from"
  keyring=/usr/share/keyrings/debian-archive-$suite-stable.gpg
  [ -f "$keyring" ] || keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  work=$(mktemp -d "$cache/.work-$name.XXXXXX")
  trap 'umount -l "$work/root/proc" 2>/dev/null || true; rm -rf "$work"' EXIT
  if ! debootstrap --variant=minbase --keyring="$keyring" "$suite" "$work/root" "$mirror" \
      >"$work/debootstrap.log" 2>&1; then
    tail -n 5 "$work/debootstrap.log" >&2
    skip "debootstrap of Debian $suite failed (is the archive reachable?)"
  fi
  if [ $# -gt 0 ]; then
    # A suite that moves (sid) may be served from a snapshot whose release
    # file is past its date.
    printf 'Acquire::Check-Valid-Until "false";\n' >"$work/root/etc/apt/apt.conf.d/99no-valid-until"
    # Package scripts (a JDK's) may run programs that want /proc.
    mount -t proc proc "$work/root/proc"
    in_root() {
      chroot "$work/root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"
    }
    if ! { in_root apt-get update && in_root apt-get install -y --no-install-recommends "$@"; } \
        >"$work/apt.log" 2>&1; then
      tail -n 10 "$work/apt.log" >&2
      skip "installing $* into the Debian $suite chroot failed"
    fi
    in_root apt-get clean >/dev/null 2>&1 || true
    umount "$work/root/proc"
  fi
  touch "$work/root/.complete"
  mv -T "$work/root" "$root"
  rm -rf "$work"
  trap - EXIT
fi
echo "$root"
