#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake pkg-config git
  # core and tests
  libgtest-dev libgmock-dev nlohmann-json3-dev
  # network half (libcurl itself is compiled from source, see below)
  libssl-dev openssl ca-certificates curl
  # archives (ISA-L, libzip and libarchive are compiled from source, see below)
  zlib1g-dev libarchive-tools tar gzip zip
  # third_party/build.sh: Debian's source packages of the libraries compiled
  # into the window module, and what building them needs
  dpkg-dev nasm
  # window, web view, bundle compression
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev brotli
  # the launcher side: a real JDK for the sample launcher and jlink-made runtimes
  openjdk-17-jdk
  # desktop tests: virtual display, pointer, screenshots
  xvfb xauth xdotool x11-utils imagemagick dbus-x11 fonts-dejavu-core
  # a compositing manager, for the pictures of the window over a desktop
  # that composites
  xcompmgr
  # reading the figures a window shows, such as the download speed
  tesseract-ocr tesseract-ocr-eng
  # helpers used by tests and benchmarks
  python3 hyperfine
  # the Debian chroots: Debian 11, where the oldest supported C library is
  # tested, and Debian sid, whose OpenJDK 25 the launcher's class cache is
  # tested and measured with
  debootstrap
  # icons/render.sh: the packaging and page pictures from their SVG sources
  librsvg2-bin
  # real servers in the network tests, each started by its test: nginx as the
  # download host, tinyproxy (the program alone, without its system service)
  # as the proxy
  nginx tinyproxy-bin
  # the desktop's proxy settings through GIO: GNOME's settings and libproxy
  glib-networking gsettings-desktop-schemas
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

# third_party/build.sh fetches sources with `apt-get source`, which needs
# deb-src entries. When none is configured, one is added for each Debian
# mirror already in use, in the form that mirror is written in: deb822
# stanzas (Debian 12's debian.sources) or one-line entries (sources.list).
has_deb_src() {
  grep -Eqs '^[[:space:]]*deb-src[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list ||
    grep -Eqs '^Types:.*deb-src' /etc/apt/sources.list.d/*.sources
}
add_deb_src() {
  local file=$1 entries=$2
  [ -n "$entries" ] && printf '%s\n' "$entries" | "${sudo_cmd[@]}" tee "$file" >/dev/null
}
if ! has_deb_src; then
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    add_deb_src /etc/apt/sources.list.d/valdrenhof-deb-src.sources "$(
      awk 'BEGIN { RS = ""; ORS = "\n\n" }
           /(^|\n)Types:[^\n]*deb/ && /(^|\n)URIs:[^\n]*debian/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' \
        /etc/apt/sources.list.d/debian.sources)"
  fi
  if [ -f /etc/apt/sources.list ]; then
    add_deb_src /etc/apt/sources.list.d/valdrenhof-deb-src.list "$(
      grep -v 'cdrom:' /etc/apt/sources.list | sed -n 's/^[[:space:]]*deb[[:space:]]\(.*debian.*\)$/deb-src \1/p')"
  fi
  has_deb_src || { echo "setup.sh: found no Debian mirror to add deb-src entries for" >&2; exit 1; }
fi
# New entries, or an index that an interrupted update left without them.
need_update=0
apt-cache showsrc libisal 2>/dev/null | grep -q '^Package:' || need_update=1

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ] || [ "$need_update" -eq 1 ]; then
  "${sudo_cmd[@]}" apt-get update -qq
fi
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Debian's nginx starts a system server on port 80 where the system lets it.
# The tests start their own, so that one is stopped and kept from starting
# again.
if [ -d /run/systemd/system ] && command -v systemctl >/dev/null 2>&1; then
  if systemctl is-enabled --quiet nginx 2>/dev/null || systemctl is-active --quiet nginx 2>/dev/null; then
    "${sudo_cmd[@]}" systemctl disable --now nginx
  fi
elif [ -s /run/nginx.pid ] && kill -0 "$(cat /run/nginx.pid)" 2>/dev/null; then
  "${sudo_cmd[@]}" nginx -s quit
fi

# The page is built with Node; Debian 12's own Node is older than Vite wants,
# so an already present newer one is kept and Debian's is only a last resort.
if ! command -v npm >/dev/null 2>&1; then
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends nodejs npm
fi

# Debian 11's C library, which the carried full program and the window
# module are linked against (the configure makes it too when missing).
bash "$(dirname "$0")/../third_party/glibc-baseline.sh" >/dev/null
