#!/usr/bin/env bash
# Remakes the program's pictures from scratch with ImageMagick (6 or 7):
#   resources/VantrelAgentUI.ico  icon group 2: a white shield with a check mark on a blue tile,
#                                 16, 20, 24, 32, 40, 48, 64, 96, 128 and 256 pixels
#   resources/logo.png            logo 129: the shield and the word "Vantrel", 480 x 160 (3:1),
#                                 drawn into 120 x 40 at 96 DPI, so crisp up to 400 %
# The results are committed; run this only to change them. Needs imagemagick and fonts-dejavu-core.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
OUT="$ROOT/resources"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

if command -v magick >/dev/null 2>&1; then IM=(magick); else IM=(convert); fi
FONT="${VANTREL_LOGO_FONT:-DejaVu-Sans-Bold}"

# The caption's two blues, so the icon matches the window it sits on.
DARK='#095FB3'
LIGHT='#4897F7'

# The shield and check mark on a 1024-pixel canvas; every size is scaled down from it.
SHIELD='path "M 512,150 L 790,260 C 790,560 690,760 512,880 C 334,760 234,560 234,260 Z"'
CHECK='path "M 370,520 L 470,625 L 670,395"'

"${IM[@]}" -size 1024x1024 xc:none \
    -fill "$DARK" -draw "roundrectangle 24,24 1000,1000 190,190" \
    \( -size 1024x1024 gradient:"$LIGHT"-"$DARK" -alpha set \
       \( -size 1024x1024 xc:none -fill white -draw "roundrectangle 24,24 1000,1000 190,190" \) \
       -compose DstIn -composite \) -compose Over -composite \
    -fill white -stroke none -draw "$SHIELD" \
    -fill none -stroke "$DARK" -strokewidth 78 -draw "stroke-linecap round stroke-linejoin round $CHECK" \
    "$WORK/master.png"

sizes=(16 20 24 32 40 48 64 96 128 256)
frames=()
for s in "${sizes[@]}"; do
    "${IM[@]}" "$WORK/master.png" -filter Lanczos -resize "${s}x${s}" -depth 8 -define png:color-type=6 "$WORK/icon-$s.png"
    frames+=("$WORK/icon-$s.png")
done
"${IM[@]}" "${frames[@]}" "$OUT/VantrelAgentUI.ico"

# The logo: the shield in the caption's blue, then the word mark, on white.
"${IM[@]}" "$WORK/master.png" -filter Lanczos -resize 136x136 "$WORK/emblem.png"
"${IM[@]}" -size 480x160 xc:white \
    "$WORK/emblem.png" -geometry +12+12 -composite \
    -font "$FONT" -pointsize 74 -fill "$DARK" -annotate +166+96 'Vantrel' \
    -font "$FONT" -pointsize 25 -fill '#5A6B7D' -annotate +170+134 'PATCH MANAGEMENT' \
    -strip -depth 8 -define png:color-type=2 "$OUT/logo.png"

if command -v magick >/dev/null 2>&1; then magick identify "$OUT/VantrelAgentUI.ico" "$OUT/logo.png"; else identify "$OUT/VantrelAgentUI.ico" "$OUT/logo.png"; fi
