#!/bin/bash
# Times the photo road in the real window under Xvfb: open, miniature Done, look Done, crop Done,
# undo, save dialog, for a generated 24 MP and 96 MP photo.
#
#   bench/ui/road.sh [BUILD_DIR] [RUNS]
#
# Each run is a fresh process that goes down the road twice (round 1 cold, round 2 warm) and
# prints "round=R step=S ms=T longest_stall_ms=L" per step. The summary gives, per size, round and
# step, the first run's figures and the median over all runs. DISPLAY defaults to :28; an Xvfb is
# started there when none answers.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
runs="${2:-3}"
bench="$build/road_bench"
[ -x "$bench" ] || { echo "road.sh: $bench is missing (build first)" >&2; exit 1; }
export DISPLAY="${DISPLAY:-:28}"

work="$(mktemp -d)"
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
if ! xdpyinfo >/dev/null 2>&1; then
  Xvfb "$DISPLAY" -screen 0 1400x900x24 >/dev/null 2>&1 &
  xvfb_pid=$!
  sleep 1
fi

photos="${ROAD_PHOTOS:-$work/photos}"
mkdir -p "$photos"
[ -f "$photos/photo24.jpg" ] || "$bench" --make 6000 4000 "$photos/photo24.jpg"
[ -f "$photos/photo96.jpg" ] || "$bench" --make 12000 8000 "$photos/photo96.jpg"

echo "# load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
for size in 24 96; do
  for run in $(seq 1 "$runs"); do
    # Fresh cache (temporary folder) and settings for every run, so nothing of the user's is touched.
    rm -rf "$work/home" && mkdir -p "$work/home/cache" "$work/home/config" "$work/home/Pictures"
    XDG_CACHE_HOME="$work/home/cache" XDG_CONFIG_HOME="$work/home/config" HOME="$work/home" \
      ROAD_FAILURE_SHOT="${ROAD_FAILURE_SHOT:-}" "$bench" --rounds 2 "$photos/photo$size.jpg" \
      | grep --line-buffered -E "round=" | sed "s/^/size=${size}MP run=$run /" | tee -a "$work/lines" || true
  done
done
echo "# load after: $(cut -d' ' -f1-3 /proc/loadavg)"

echo "# summary: first run, then median over $runs runs (ms, longest stall ms)"
python3 - "$work/lines" <<'PY'
import sys, statistics, collections
rows = collections.OrderedDict()
for line in open(sys.argv[1]):
    f = dict(p.split('=', 1) for p in line.split() if '=' in p)
    if 'ms' not in f:
        continue
    key = (f['size'], f['round'], f['step'])
    rows.setdefault(key, []).append((int(f['run']), float(f['ms']), float(f['longest_stall_ms'])))
for (size, rnd, step), vals in rows.items():
    vals.sort()
    first = vals[0]
    print("size=%s round=%s step=%s first_ms=%.0f first_stall_ms=%.0f median_ms=%.0f median_stall_ms=%.0f" % (
        size, rnd, step, first[1], first[2],
        statistics.median(v[1] for v in vals), statistics.median(v[2] for v in vals)))
PY
