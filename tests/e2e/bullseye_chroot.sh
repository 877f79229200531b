#!/usr/bin/env bash
# The shipped file on Debian 11 (glibc 2.31), in a minimal chroot of it:
#   - the quick start from a Cyrillic path, which only the full program
#     serves, hands the player's arguments to java;
#   - Debian 11's own loader finds every glibc symbol version the window
#     module needs;
#   - a start without a runtime loads the window module up to GTK, which a
#     minimal system lacks, and names the package to install.
#
#   bullseye_chroot.sh SHIPPED_FILE WINDOW_MODULE CACHE_FOLDER
#
# The chroot is made once with debootstrap (minbase) into CACHE_FOLDER and
# never changed afterwards: each run works in a mount namespace of its own,
# with a private /home and /proc over it. Needs root; skipped (status 77)
# when not root, without debootstrap, or when the Debian archive cannot be
# reached.
set -euo pipefail

shipped=$(realpath "$1")
module=$(realpath "$2")
cache=$3
suite=bullseye
root="$cache/debian-$suite"
here=$(cd "$(dirname "$0")" && pwd)

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || skip "making and entering a Debian $suite chroot needs root"
status=0
made=$(bash "$here/../../scripts/debian-chroot.sh" "$cache" "$suite" 2>&1) || status=$?
[ "$status" -eq 77 ] && skip "${made#SKIPPED: }"
[ "$status" -eq 0 ] || fail "making the Debian $suite chroot: $made"
[ "$made" = "$root" ] || fail "the Debian $suite chroot is at $made, not $root"

# The rest runs in a mount namespace of its own, so that parallel runs and
# the cached chroot never see each other's files.
if [ -z "${VALDRENHOF_IN_NAMESPACE:-}" ]; then
  exec env VALDRENHOF_IN_NAMESPACE=1 unshare --mount --propagation private bash "$0" "$@"
fi
mount -t tmpfs tmpfs "$root/home"
mount -t tmpfs tmpfs "$root/tmp"
mount -t proc proc "$root/proc"

in_chroot() { chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin LANG=C.UTF-8 "$@"; }
libc=$(in_chroot /usr/bin/getconf GNU_LIBC_VERSION)
echo "chroot: Debian $(cat "$root/etc/debian_version"), $libc"

home=/home/Игрок
file="$home/Загрузки/Valdrenhof"
mkdir -p "$root$home/Загрузки"
cp "$shipped" "$root$file"

# A fresh runtime in the store, whose java reports how it was started and
# which of its descriptors below 10 it got (the shell keeps its own above):
# only the standard streams, although the C library has no closefrom there.
runtime="$root$home/.local/share/Valdrenhof/jre/JRE-25"
mkdir -p "$runtime/bin"
printf '{\n  "java_version": "25.0.1+13",\n  "java_feature_version": 25,\n  "install_date": "%s"\n}\n' \
  "$(date -u +%Y-%m-%dT%H:%M:%SZ)" >"$runtime/../velmorant-config.json"
: >"$runtime/success-extracted-mark"
cat >"$runtime/bin/java" <<'EOF'
#!/bin/sh
ls /proc/$$/fd >"$HOME/java-fds"
{
  printf '%s\n' "$@"
  echo "descriptors:" $(awk '$1 < 10' "$HOME/java-fds" | sort -n)
} >"$HOME/java-args.part" && mv "$HOME/java-args.part" "$HOME/java-args"
EOF
chmod 755 "$runtime/bin/java"

out=$(in_chroot HOME="$home" "$file" --сервер "мир 1" 2>&1) || fail "the quick start ended with status $?: $out"
[ -z "$out" ] || fail "the quick start said: $out"
for _ in $(seq 600); do [ -f "$root$home/java-args" ] && break; sleep 0.1; done
expected=$(printf '%s\n' -Dlauncher.noJavaCheck=true -jar "$file" --сервер "мир 1" "descriptors: 0 1 2")
[ "$(cat "$root$home/java-args" 2>/dev/null)" = "$expected" ] ||
  fail "java was not started as expected; it got: $(cat "$root$home/java-args" 2>/dev/null || echo nothing)"
echo "quick start from $file: java started with our file, the arguments and the standard streams only"

cp "$module" "$root/tmp/valdrenhof-window.so"
listed=$(in_chroot /lib64/ld-linux-x86-64.so.2 --list /tmp/valdrenhof-window.so 2>&1 || true)
if grep -q "version .* not found" <<<"$listed"; then fail "Debian $suite's loader: $listed"; fi
echo "window module: every glibc version it needs is there"

second=/home/second
mkdir -p "$root$second"
cp "$shipped" "$root$second/Valdrenhof"
status=0
out=$(in_chroot HOME="$second" "$second/Valdrenhof" 2>&1) || status=$?
[ "$status" -eq 1 ] || fail "the windowed start without GTK ended with status $status: $out"
[ "$out" = "GTK 3 (libgtk-3.so.0) is not installed; install your distribution's GTK 3 package (libgtk-3-0 on Debian and Ubuntu)" ] ||
  fail "the windowed start without GTK said: $out"
echo "windowed start: $out"
