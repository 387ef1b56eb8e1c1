#!/bin/sh
# Makes the benchmark library once (10,000 pictures, 500 movies, 3 large photos) and measures the
# picker on it: a cold launch (no library index, no thumbnail cache), then a warm one.
#   bench/import/run_bench.sh [BUILD_DIR] [LIBRARY_DIR]
set -e
build=${1:-build}
library=${2:-/tmp/parvolens-bench-library}
here=$(dirname "$0")
if [ ! -d "$library/Pictures" ]; then
  python3 "$here/make_library.py" "$library" --pictures 10000 --movies 500 --large 3
fi
export XDG_CACHE_HOME="$library/cache"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
echo "== cold (no library index, no thumbnail cache)"
rm -rf "$XDG_CACHE_HOME"
"$build/pickerbench" --pictures "$library/Pictures" --videos "$library/Videos"
echo "== warm"
"$build/pickerbench" --pictures "$library/Pictures" --videos "$library/Videos"
