#!/bin/bash
# The colour look on a 12-megapixel picture, ours against FFmpeg's lut3d filter (trilinear) with
# the same table, on one thread and on every thread, in alternating rounds.
#
# Ours: `imagefilter look --repeat`, a whole render (8-bit picture in memory to 8-bit picture),
# warm median and the first (cold) run, next to a copy of the same bytes measured in the same run.
# FFmpeg: the lut3d filter alone, timed by its bench filter around it on raw BGRA frames (the
# same bytes as ours; decoding and writing are outside both figures), median over the frames.
# Prints each round and the medians over rounds with the ratio ours / FFmpeg, and the load.
#
# Usage: bench/image/compare_ffmpeg_look.sh [BUILD_DIR] [LOOK_INDEX] [ROUNDS] [INTENSITY] [CORE]
set -euo pipefail
build=${1:-build}
look=${2:-3}
rounds=${3:-5}
intensity=${4:-1}
core=${5:-3}
all="0-$(($(nproc) - 1))"
here=$(cd "$(dirname "$0")/../.." && pwd)
source "$(dirname "$0")/../support/looks.sh"
names=("${look_names[@]}")
table="$build/resources/luts/${names[$look]}.cube"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ffmpeg -y -loglevel error -i "$here/resources/images/effect_thumb_1.jpg" -vf scale=4000:3000 -frames:v 1 "$work/pic.png"
ffmpeg -y -loglevel error -i "$work/pic.png" -f rawvideo -pix_fmt bgra "$work/pic.bgra"
cp "$table" "$work/look.cube"  # a path without characters the filter syntax would need escaped

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

ours() {  # cores -> "warm_ms cold_ms copy8_ms"
  taskset -c "$1" "$build/imagefilter" look "$work/pic.png" "$work/ours.png" --index "$look" \
    --intensity "$intensity" --repeat 7 >"$work/ours.txt" 2>/dev/null
  awk -F= '/^median_ms=/ {w = $2} /^cold_ms=/ {c = $2} /^copy8_floor_median_ms=/ {f = $2} END {print w, c, f}' \
    "$work/ours.txt"
}

theirs() {  # cores threads -> median ms of the filter
  # The first frame pays for setting up; the median of the following ones is taken.
  (cd "$work" && taskset -c "$1" ffmpeg -hide_banner -nostats -f rawvideo -pix_fmt bgra -s 4000x3000 \
    -stream_loop 6 -i pic.bgra -filter_threads "$2" -threads "$2" \
    -vf "bench=start,lut3d=file=look.cube:interp=trilinear,bench=stop" -f null - 2>&1) |
    grep -o ' t:[0-9.]*' | tail -n +2 | cut -d: -f2 | awk '{print $1 * 1000}' | median
}

if [ "$intensity" != 1 ]; then
  echo "note: FFmpeg's lut3d has no mix with the source; ours mixes at intensity $intensity"
fi
for threads in 1 all; do
  if [ "$threads" = 1 ]; then cores=$core; n=1; else cores=$all; n=$(nproc); fi
  : >"$work/w" && : >"$work/c" && : >"$work/f" && : >"$work/t"
  for round in $(seq "$rounds"); do
    read -r w c f < <(ours "$cores")
    t=$(theirs "$cores" "$n")
    echo "$w" >>"$work/w"; echo "$c" >>"$work/c"; echo "$f" >>"$work/f"; echo "$t" >>"$work/t"
    printf 'threads=%s round %d: ours %.1f ms (cold %.1f, copy %.1f), ffmpeg lut3d %.1f ms | %s\n' \
      "$threads" "$round" "$w" "$c" "$f" "$t" "$(uptime | sed 's/.*load/load/')"
  done
  w=$(median <"$work/w"); c=$(median <"$work/c"); f=$(median <"$work/f"); t=$(median <"$work/t")
  printf 'threads=%s look=%s median of %d rounds: ours %.1f ms (cold %.1f ms, %.2fx the 8-bit copy %.1f ms), ffmpeg %.1f ms, ours/ffmpeg %.3f\n' \
    "$threads" "${names[$look]}" "$rounds" "$w" "$c" "$(echo "$w / $f" | bc -l)" "$f" "$t" "$(echo "$w / $t" | bc -l)"
done
