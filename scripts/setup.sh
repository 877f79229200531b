#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake pkg-config git
  # core and tests
  libgtest-dev libgmock-dev nlohmann-json3-dev
  # network half
  libcurl4-openssl-dev libssl-dev openssl ca-certificates curl
  # archives
  zlib1g-dev libisal-dev libarchive-dev libzip-dev libarchive-tools tar gzip zip
  # window, web view, bundle compression
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev brotli
  # the launcher side: a real JDK for the sample launcher and jlink-made runtimes
  openjdk-17-jdk
  # desktop tests: virtual display, pointer, screenshots
  xvfb xauth xdotool x11-utils imagemagick dbus-x11 fonts-dejavu-core
  # reading the figures a window shows, such as the download speed
  tesseract-ocr tesseract-ocr-eng
  # helpers used by tests and benchmarks
  python3 hyperfine
  # icons/render.sh: the packaging and page pictures from their SVG sources
  librsvg2-bin
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page is built with Node; Debian 12's own Node is older than Vite wants,
# so an already present newer one is kept and Debian's is only a last resort.
if ! command -v npm >/dev/null 2>&1; then
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends nodejs npm
fi
