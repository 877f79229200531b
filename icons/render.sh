#!/usr/bin/env bash
# Renders the committed PNGs from the two SVG sources. The PNGs are committed
# too, so building needs no SVG renderer; run this after changing an SVG.
# Needs rsvg-convert (Debian: librsvg2-bin).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"

command -v rsvg-convert >/dev/null || { echo "render.sh: rsvg-convert not found (apt-get install librsvg2-bin)" >&2; exit 1; }

render() { # svg width height out
  rsvg-convert --format=png --width="$2" --height="$3" --output="$4" "$1"
}

# Packaging sizes; 32x32 is the window icon.
for size in 32 64 128 256 512; do
  render "$here/icon.svg" "$size" "$size" "$here/${size}x${size}.png"
done

# The page's pictures: the logo beside the heading and the document icon.
render "$here/logo.svg" 454 450 "$root/web/src/assets/logo.png"
cp "$here/256x256.png" "$root/web/public/favicon.png"
