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

# The logo's glow, drawn once here rather than by a CSS filter, which WebKit
# composites as a box around the picture. The logo's marks blurred in the
# accent colour on a canvas 160 units wider on every side: the page shows the
# logo 68px wide (454 units), so the blur of 53.4 units is 8px there, the
# glow of a 16px drop shadow, and the margin holds three times that.
glow="$(mktemp --suffix=.svg)"
trap 'rm -f "$glow"' EXIT
{
  echo '<svg xmlns="http://www.w3.org/2000/svg" width="774" height="770" viewBox="-160 -160 774 770">'
  echo '  <filter id="glow" filterUnits="userSpaceOnUse" x="-160" y="-160" width="774" height="770">'
  echo '    <feGaussianBlur in="SourceAlpha" stdDeviation="53.4" result="spread"/>'
  echo '    <feFlood flood-color="#0084ff" flood-opacity="0.45"/>'
  echo '    <feComposite in2="spread" operator="in"/>'
  echo '  </filter>'
  echo '  <g filter="url(#glow)">'
  sed -n '/<g /,/<\/g>/p' "$here/logo.svg"
  echo '  </g>'
  echo '</svg>'
} >"$glow"
render "$glow" 232 231 "$root/web/src/assets/logo-glow.png"
