#!/bin/bash
# Exports the 10-second 1080p benchmark movie with a colour look, once through videotool and once
# through the ffmpeg command line doing the same job (decode, the same table through lut3d,
# libx264 at the same preset and CRF, AAC), and prints both wall times side by side.
# Usage: bench/media/compare_ffmpeg.sh [BUILD_DIR] [LOOK_INDEX] [ROUNDS]
set -euo pipefail
build=${1:-build}
look=${2:-3}
rounds=${3:-2}
source "$(dirname "$0")/../support/looks.sh"
source "$(dirname "$0")/../support/movie.sh"
names=("${look_names[@]}")
table="$build/resources/luts/${names[$look]}.cube"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
movie="$work/in.mov"
make_bench_movie "$movie" 10
read_videotool_settings "$movie" "$work"
echo "$settings"
for round in $(seq "$rounds"); do
  start=$(date +%s.%N)
  "$build/videotool" "$movie" "$work/ours.mov" --look "$look" --intensity 1 | tail -1
  ours=$(echo "$(date +%s.%N) - $start" | bc)
  start=$(date +%s.%N)
  ffmpeg -y -loglevel error -i "$movie" -vf "lut3d=file='$table'" -c:v libx264 -preset "$preset" -crf "$crf" \
    -c:a aac -b:a "$audio_rate" "$work/theirs.mov"
  theirs=$(echo "$(date +%s.%N) - $start" | bc)
  printf 'round %d: videotool %.2f s, ffmpeg %.2f s\n' "$round" "$ours" "$theirs"
done
