#!/bin/bash
# Every export case, ours (videotool, through the program's media layer) against FFmpeg's command
# line doing the same job at the same settings (libx264 at videotool's preset and CRF, AAC at its
# bit rate), on one core and on every core, in alternating rounds. Wall times of whole runs
# (process start to the finished file) on a 1080p30 movie with sound made at the start.
#
# Cases: plain copy, trim, crop, rotate, mirror, look (FFmpeg: lut3d trilinear with the same
# table), miniature (FFmpeg has no such filter: compared with FFmpeg plain only). Each line gives
# ours / FFmpeg same job and ours / FFmpeg plain, medians over the rounds, the spread of ours over
# the rounds (lowest-highest) and the load; first by wall time, then by processor time (user +
# system of the whole process), which other work on a shared machine disturbs less, then by user
# time alone: the system time varies from run to run for both programs alike (the kernel zeroing
# the encoder's fresh memory), so the user time shows the work of each program best.
#
# THREADS lists the settings to run: 1 (everything pinned to one core), all (every core), codec1
# (every core, but the decoder and the encoder on one thread each in both programs: FFmpeg's
# -threads 1 on its input and output, our --codec-threads 1; our frames are still drawn on
# workers of their own, beside the encoder).
#
# Usage: [THREADS="1 all"] bench/media/compare_ffmpeg_cases.sh [BUILD_DIR] [ROUNDS] [SECONDS] [CORE] [CASES...]
# (ROUNDS 5 by default: fewer leave the medians to the noise of a shared machine.)
set -euo pipefail
build=${1:-build}
rounds=${2:-5}
seconds=${3:-10}
core=${4:-3}
shift $(( $# < 4 ? $# : 4 ))
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(plain trim crop rotate mirror look miniature)
all="0-$(($(nproc) - 1))"
source "$(dirname "$0")/../support/looks.sh"
source "$(dirname "$0")/../support/movie.sh"
look=3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$build/resources/luts/${look_names[$look]}.cube" "$work/look.cube"
movie="$work/in.mov"
make_bench_movie "$movie" "$seconds"
read_videotool_settings "$movie" "$work"
echo "$settings; movie 1920x1080 30 fps, $seconds s, AAC stereo"
half=$(echo "$seconds / 2" | bc -l)

ours_args() {
  case $1 in
    plain) ;;
    trim) echo "--trim 1,$half" ;;
    crop) echo "--crop 0.125,0.25,0.5,0.5" ;;
    rotate) echo "--rotate 1" ;;
    mirror) echo "--mirror h" ;;
    look) echo "--look $look --intensity 1" ;;
    miniature) echo "--miniature" ;;
  esac
}
theirs_args() {
  case $1 in
    plain | miniature) ;;
    trim) echo "-ss 1 -to $half" ;;
    crop) echo "-vf crop=960:540:240:270" ;;
    rotate) echo "-vf transpose=1" ;;
    mirror) echo "-vf hflip" ;;
    look) echo "-vf lut3d=file=look.cube:interp=trilinear" ;;
  esac
}

seconds_of() {  # command... -> "wall user+system user" seconds; a failed run is reported and gives no figure
  if ! /usr/bin/time -f '%e %U %S' -o "$work/time.txt" "$@" >/dev/null 2>&1; then
    echo "failed: $*" >&2
    return 0
  fi
  awk '{printf "%s %s %s\n", $1, $2 + $3, $2}' "$work/time.txt"
}
ours() {  # cores case
  # shellcheck disable=SC2046
  seconds_of taskset -c "$1" "$build/videotool" "$movie" "$work/ours.mov" $(ours_args "$2") $codec_ours
}
theirs() {  # cores case
  # shellcheck disable=SC2046
  (cd "$work" && seconds_of taskset -c "$1" ffmpeg -y -loglevel error $codec_theirs -i in.mov $(theirs_args "$2") $codec_theirs \
    -c:v libx264 -preset "$preset" -crf "$crf" -pix_fmt yuv420p -c:a aac -b:a "$audio_rate" theirs.mov)
}
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
column_median() { awk -v c="$1" '{print $c}' "$2" | median; }  # column file
column_spread() { awk -v c="$1" '{print $c}' "$2" | sort -g | awk 'NR == 1 {low = $1} {high = $1} END {printf "%.2f-%.2f", low, high}'; }

for threads in ${THREADS:-1 all}; do
  if [ "$threads" = 1 ]; then cores=$core; else cores=$all; fi
  if [ "$threads" = codec1 ]; then codec_ours="--codec-threads 1" codec_theirs="-threads 1"; else codec_ours="" codec_theirs=""; fi
  : >"$work/plain.t"
  for c in "${cases[@]}"; do : >"$work/$c.o"; : >"$work/$c.t"; done
  for round in $(seq "$rounds"); do
    # FFmpeg plain in every round: the reference of the cases without an FFmpeg twin.
    theirs "$cores" plain >>"$work/plain.t"
    for c in "${cases[@]}"; do
      ours "$cores" "$c" >>"$work/$c.o"
      [ "$c" = plain ] || [ "$c" = miniature ] || theirs "$cores" "$c" >>"$work/$c.t"
    done
  done
  for column in 1 2 3; do
    case $column in 1) what=wall ;; 2) what=cpu ;; 3) what=user ;; esac
    p=$(column_median $column "$work/plain.t")
    for c in "${cases[@]}"; do
      o=$(column_median $column "$work/$c.o")
      if [ -s "$work/$c.t" ]; then t=$(column_median $column "$work/$c.t"); else t=$p; fi
      printf 'threads=%s %-4s case=%-9s ours %6.2f s (%s) | ffmpeg same job %6.2f s: %.3fx | ffmpeg plain %6.2f s: %.3fx | %s\n' \
        "$threads" "$what" "$c" "$o" "$(column_spread $column "$work/$c.o")" "$t" "$(echo "$o / $t" | bc -l)" "$p" \
        "$(echo "$o / $p" | bc -l)" "$(uptime | sed 's/.*load/load/')"
    done
  done
done
