#!/usr/bin/env bash
# Contact sheet of the 28 looks (entry 0 is the untouched picture) on a picture, made with the
# program's own filter, to check the looks by eye after changing their descriptions in
# resources/luts/. Needs ImageMagick and a build (build/imagefilter).
#
#   tools/looks_contact_sheet.sh PICTURE OUT.png [SIZE]     SIZE: longest side of each tile (180)
set -euo pipefail
if (($# < 2)); then
  echo "usage: $0 PICTURE OUT.png [SIZE]" >&2
  exit 2
fi
here="$(cd "$(dirname "$0")/.." && pwd)"
tool="$here/build/imagefilter"
picture="$1" out="$2" size="${3:-180}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
convert "$picture" -resize "${size}x${size}" "$work/in.png"
names=(original fuji kodak cinematic cross_process powerful_toning boost_shadows contrast turquoise_tint
  vintage bright_light blue_tint city_film candle_light sun_shine warm_light dusty_light purple_shadow
  saturation colorful color_matte green_haze matte night_from_day 'b&w_1' 'b&w_2' 'b&w_3' 'b&w_4')
tiles=()
for k in "${!names[@]}"; do
  "$tool" look "$work/in.png" "$work/$k.png" --index "$k" > /dev/null
  tiles+=(-label "${names[$k]}" "$work/$k.png")
done
montage -font DejaVu-Sans -pointsize 11 "${tiles[@]}" -geometry +3+3 -tile 7x -background '#282828' \
  -fill white "$out"
echo "$out"
