#!/usr/bin/env bash
# The launcher's class cache with a real JRE 25 (Debian sid's OpenJDK 25, in
# a minimal chroot of it): the shipped file's quick start
#   - trains on its first start, the launcher getting the options before
#     its own arguments, nothing on its standard output;
#   - starts every later one with the finished cache, which that java
#     accepts even where it must (-XX:AOTMode=on), and says nothing;
#   - trains anew once the file is replaced (times kept), and removes the
#     older cache;
#   - trains once when two starts come at once, and both launchers start;
#   - starts plain, saying nothing, where the cache folder is read-only.
#
#   jre25_launch_cache.sh SHIPPED_FILE CACHE_FOLDER
#
# The chroot is made once (scripts/debian-chroot.sh) and never changed: each
# run works in a mount namespace of its own, with a private /home, /tmp and
# /proc over it. Needs root; skipped (status 77) where it cannot be made.
set -euo pipefail

shipped=$(realpath "$1")
cache=$2
here=$(cd "$(dirname "$0")" && pwd)

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || skip "making and entering a Debian sid chroot needs root"
status=0
root=$(bash "$here/../../scripts/debian-chroot.sh" "$cache" sid openjdk-25-jdk fonts-dejavu-core 2>/tmp/chroot.$$) ||
  status=$?
made=$(cat /tmp/chroot.$$); rm -f /tmp/chroot.$$
[ "$status" -eq 77 ] && skip "${made#SKIPPED: }"
[ "$status" -eq 0 ] || fail "making the Debian sid chroot: $made"

if [ -z "${VALDRENHOF_IN_NAMESPACE:-}" ]; then
  exec env VALDRENHOF_IN_NAMESPACE=1 unshare --mount --propagation private bash "$0" "$@"
fi
mount -t tmpfs tmpfs "$root/home"
mount -t tmpfs tmpfs "$root/tmp"
mount -t proc proc "$root/proc"

jdk=/usr/lib/jvm/java-25-openjdk-amd64
home=/home/player
file="$home/Valdrenhof"
caches="$home/.cache/Valdrenhof"
in_chroot() { chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="$home" "$@"; }
echo "chroot: Debian $(cat "$root/etc/debian_version"), $(in_chroot java -version 2>&1 | head -n1)"

mkdir -p "$root$home"
cp "$shipped" "$root$file"
# A fresh runtime in the store: Debian's JDK, reached through links, as the
# store would hold it unpacked.
runtime="$root$home/.local/share/Valdrenhof/jre/JRE-25"
mkdir -p "$runtime/bin"
ln -s "$jdk/bin/java" "$runtime/bin/java"
ln -s "$jdk/release" "$runtime/release"
: >"$runtime/success-extracted-mark"
printf '{\n  "java_version": "25.0.5",\n  "java_feature_version": 25,\n  "install_date": "%s"\n}\n' \
  "$(date -u +%Y-%m-%dT%H:%M:%SZ)" >"$runtime/../velmorant-config.json"

# Starts the shipped file as the player would, the launcher's report going
# to report-NAME, its streams to out-NAME and err-NAME; returns once the
# quick start has ended.
start() {
  local name=$1
  in_chroot SAMPLE_LAUNCHER_REPORT="$home/report-$name" "$file" --server "world 1" \
    >"$root$home/out-$name" 2>"$root$home/err-$name" || fail "the quick start $name ended with status $?"
}
# Waits for the launcher's report, then for any training to have ended (its
# java holds the training lock until the cache is written).
finish() {
  local name=$1 i
  for i in $(seq 1800); do [ -f "$root$home/report-$name" ] && break; sleep 0.1; done
  [ -f "$root$home/report-$name" ] || fail "the launcher of start $name never reported"
  if [ -f "$root$caches/training.lock" ]; then
    flock -w 300 "$root$caches/training.lock" true || fail "the training of start $name did not end"
  fi
}
cmdline() { sed -n 's/^cmdline=//p' "$root$home/report-$1"; }
expect_quiet() {
  [ ! -s "$root$home/out-$1" ] || fail "start $1 wrote on standard output: $(cat "$root$home/out-$1")"
  [ ! -s "$root$home/err-$1" ] || fail "start $1 wrote on standard error: $(cat "$root$home/err-$1")"
}
launcher_args=$(printf '%s\n' -Dlauncher.noJavaCheck=true -jar "$file" --server "world 1")

start first; finish first
part=$(cmdline first | sed -n 's/^-XX:AOTCacheOutput=//p')
[ -n "$part" ] || fail "the first start did not train; java got: $(cmdline first)"
[ "$(cmdline first)" = "$(printf '%s\n' "-XX:AOTCacheOutput=$part" -Xlog:aot=off -XX:+DisplayVMOutputToStderr)
$launcher_args" ] || fail "the training start's java got: $(cmdline first)"
[ ! -s "$root$home/out-first" ] || fail "the training wrote on the launcher's standard output: $(cat "$root$home/out-first")"
[ -s "$root$part" ] || fail "the training left no cache at $part"
echo "training start: java got $(cmdline first | head -n3 | tr '\n' ' ')before the launcher's arguments"
echo "training start, standard error:"; sed 's/^/  /' "$root$home/err-first"

start second; finish second
aot=${part%.part}
[ "$(cmdline second)" = "$(printf '%s\n' "-XX:AOTCache=$aot" -Xlog:aot=off)
$launcher_args" ] || fail "the start after the training got: $(cmdline second)"
expect_quiet second
[ ! -e "$root$part" ] || fail "the finished training is still at $part"
# java refuses to start with -XX:AOTMode=on unless it can use the cache.
in_chroot SAMPLE_LAUNCHER_REPORT="$home/report-strict" java -XX:AOTCache="$aot" -XX:AOTMode=on -jar "$file" \
  >"$root$home/out-strict" 2>&1 || fail "java cannot use the cache: $(cat "$root$home/out-strict")"
echo "the start after it: java uses $aot, and says nothing"

# A new file (a copy with the old times, as an update that kept them would
# leave): never the old cache.
cp -p "$root$file" "$root$file.new"
mv "$root$file.new" "$root$file"
start replaced; finish replaced
new_part=$(cmdline replaced | sed -n 's/^-XX:AOTCacheOutput=//p')
[ -n "$new_part" ] && [ "$new_part" != "$part" ] || fail "the replaced file did not train anew: $(cmdline replaced)"
[ ! -e "$root$aot" ] || fail "the older cache $aot was kept"
echo "replaced file: trained into $new_part, the older cache removed"

cp -p "$root$file" "$root$file.new"
mv "$root$file.new" "$root$file"
start one & start two & wait
finish one; finish two
trainings=$(cat "$root$home/report-one" "$root$home/report-two" | grep -c '^cmdline=-XX:AOTCacheOutput=' || true)
[ "$trainings" -eq 1 ] || fail "two starts at once trained $trainings times"
for name in one two; do
  grep -q '^cmdline=-XX:AOTCacheOutput=' "$root$home/report-$name" || expect_quiet "$name"
done
echo "two starts at once: one trained, both launchers started"

# A cache folder that cannot be written (even by root: a read-only file
# system over it): a plain start that says nothing, never a failing one.
mount -t tmpfs -o ro tmpfs "$root$home/.cache"
start readonly; finish readonly
[ "$(cmdline readonly)" = "$launcher_args" ] || fail "with a read-only cache folder java got: $(cmdline readonly)"
expect_quiet readonly
echo "read-only cache folder: a plain start"
