#!/usr/bin/env bash
# Makes resources/Logo.png, the product logo the main window draws into 74.67 x 32 px
# after its top bar's left edge: the product name in the interface's bold sans-serif
# (DejaVu Sans Bold) in white across the top, and three rising level bars in the
# theme's accent blue at the lower left. The lower right stays empty: the console-link
# word "ProLink" is written there while the link is on. 1015 x 435 px, transparent.
# Needs ImageMagick and fonts-dejavu-core (both in the set-up's package list).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-$root/resources/Logo.png}"
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
[ -f "$font" ] || { echo "missing $font (fonts-dejavu-core)" >&2; exit 1; }
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# The name, sized by ImageMagick to fill 1015 x 230 px.
convert -size 1015x230 -background none -fill white -font "$font" -gravity center label:TENVORA "$tmp/name.png"

convert -size 1015x435 xc:none \
    "$tmp/name.png" -gravity north -geometry +0+6 -composite \
    -gravity northwest -fill '#4a9eff' \
    -draw "roundrectangle 10,338 80,420 14,14" \
    -draw "roundrectangle 112,300 182,420 14,14" \
    -draw "roundrectangle 214,262 284,420 14,14" \
    -define png:exclude-chunks=date,time,tEXt,zTXt -strip \
    "PNG32:$out"
echo "$out"
