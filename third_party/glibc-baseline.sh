#!/usr/bin/env bash
# Makes the C library that the carried full program and the window module are
# linked against: Debian 11's glibc 2.31 (libc6, libc6-dev), so that they bind
# only to symbol versions every glibc since 2.31 has, and prints its folder.
#
#   third_party/glibc-baseline.sh
#
# Environment: VALDRENHOF_DEPS_CACHE (where it is kept; default
# ${XDG_CACHE_HOME:-$HOME/.cache}/valdrenhof-deps).
#
# The packages come through apt from the Debian mirror this machine already
# uses, from bullseye and its security updates, checked against Debian's
# bullseye keys (debian-archive-keyring). Only the linker reads the folder:
# the programs are still compiled with this machine's headers, and the few
# entry points those headers lead to that 2.31 lacks are supplied by
# src/app/glibc_baseline.cpp. The folder is made aside and renamed into
# place when complete, under a lock.
set -euo pipefail

suite=bullseye
glibc=2.31
cache=${VALDRENHOF_DEPS_CACHE:-${XDG_CACHE_HOME:-${HOME:?}/.cache}/valdrenhof-deps}
root="$cache/glibc-$glibc"

if [ -f "$root/.complete" ]; then echo "$root"; exit 0; fi
mkdir -p "$cache"
exec 9>"$cache/glibc-$glibc.lock"
flock 9
if [ -f "$root/.complete" ]; then echo "$root"; exit 0; fi

. "$(dirname "$0")/debian-mirrors.sh"
archive=$(debian_mirror)
security=$(debian_security_mirror)
keys=/usr/share/keyrings
if [ -z "$archive" ] || [ ! -f "$keys/debian-archive-$suite-stable.gpg" ]; then
  echo "glibc-baseline.sh: needs a Debian mirror in apt's sources and debian-archive-keyring" >&2
  exit 1
fi

work=$(mktemp -d "$cache/.work-glibc.XXXXXX")
trap 'rm -rf "$work"' EXIT
apt="$work/apt"
mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/parts" "$work/debs"
: >"$apt/status"
{
  echo "deb [signed-by=$keys/debian-archive-$suite-stable.gpg] $archive $suite main"
  [ -z "$security" ] || [ ! -f "$keys/debian-archive-$suite-security-automatic.gpg" ] ||
    echo "deb [signed-by=$keys/debian-archive-$suite-security-automatic.gpg] $security $suite-security main"
} >"$apt/sources.list"
# An apt of its own: these sources only, and nothing installed, so that the
# candidates are bullseye's and not this machine's.
apt_opts=(-qq -o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/parts"
  -o "Dir::State::Lists=$apt/lists" -o "Dir::State::status=$apt/status" -o "Dir::Cache=$apt/cache"
  -o "Dir::Etc::Preferences=/dev/null" -o "Dir::Etc::PreferencesParts=$apt/parts"
  -o "APT::Architecture=amd64" -o "APT::Architectures=amd64" -o "APT::Sandbox::User=root")
log="$work/apt.log"
if ! { apt-get "${apt_opts[@]}" update && (cd "$work/debs" && apt-get "${apt_opts[@]}" download libc6 libc6-dev); } >"$log" 2>&1; then
  echo "glibc-baseline.sh: fetching Debian $suite's libc6 and libc6-dev failed:" >&2
  tail -n 20 "$log" >&2
  exit 1
fi

out="$work/root"
for deb in "$work"/debs/*.deb; do dpkg-deb -x "$deb" "$out"; done
# Links that name absolute paths would leave the folder (and find this
# machine's newer files); make each relative to where it lies.
while IFS= read -r link; do
  target=$(readlink "$link")
  case "$target" in /*) ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$out$target")" "$link" ;; esac
done < <(find "$out" -type l)
version=$(ls "$work"/debs/libc6_*.deb | sed 's/.*libc6_\([^_]*\)_.*/\1/')
echo "$version" >"$out/.complete"
mv -T "$out" "$root"
echo "glibc-baseline: Debian $suite's glibc $version kept in $root" >&2
echo "$root"
