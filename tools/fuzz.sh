#!/usr/bin/env bash
# tools/fuzz.sh TARGET SECONDS
#
# Runs one fuzz target for SECONDS: picture (the picture readers), cube (the .cube reader) or
# movie (the movie probe and the first frames' decoding). Builds the targets with clang and
# libFuzzer, under AddressSanitizer and UndefinedBehaviorSanitizer, into build-fuzz/ (clang is
# installed for this only; the normal build keeps its compiler). The seed corpus is made at run
# time from small files written by ffmpeg and printf; inputs that fail land in
# build-fuzz/findings/TARGET/. A finding is mended and kept as a case of the normal tests.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: tools/fuzz.sh picture|cube|movie SECONDS" >&2; exit 2; }
[ $# -eq 2 ] || usage
target="$1" seconds="$2"
case "$target" in picture | cube | movie) ;; *) usage ;; esac
[[ "$seconds" =~ ^[0-9]+$ ]] || usage

export PARVO_EXTRA_PACKAGES="clang libclang-rt-14-dev"
PARVO_NO_BUILD=1 source ./setup.sh

build=build-fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DPARVO_FUZZ=ON -DPARVO_WERROR=OFF > /dev/null
binary="fuzz_${target^}"
cmake --build "$build" --parallel "$(nproc)" --target "$binary"

corpus="$build/corpus/$target"
findings="$build/findings/$target"
mkdir -p "$corpus" "$findings"
seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
case "$target" in
  picture)
    ffmpeg -v error -y -f lavfi -i testsrc=size=16x12 -frames:v 1 "$seeds/seed.png"
    ffmpeg -v error -y -f lavfi -i testsrc=size=16x12 -frames:v 1 "$seeds/seed.jpg"
    # The same JPEG with an EXIF block turning it right, so that the EXIF reader is reached at once.
    {
      printf '\xff\xd8\xff\xe1\x00\x22Exif\x00\x00II\x2a\x00\x08\x00\x00\x00\x01\x00'
      printf '\x12\x01\x03\x00\x01\x00\x00\x00\x06\x00\x00\x00\x00\x00\x00\x00'
      tail -c +3 "$seeds/seed.jpg"
    } > "$seeds/exif.jpg"
    ffmpeg -v error -y -f lavfi -i testsrc=size=16x12 -frames:v 1 "$seeds/seed.tiff"
    ffmpeg -v error -y -f lavfi -i testsrc=size=16x12 -frames:v 1 -pix_fmt gray "$seeds/gray.png"
    ;;
  cube)
    {
      echo "LUT_3D_SIZE 2"
      for b in 0 1; do for g in 0 1; do for r in 0 1; do echo "$r.0 $g.0 $b.0"; done; done; done
    } > "$seeds/identity.cube"
    {
      printf 'TITLE "seed"\r\nLUT_3D_SIZE 2\r\nDOMAIN_MIN 0 0 0\r\n# comment\r\n'
      for b in 1 0; do for g in 1 0; do for r in 1 0; do printf '%s\t%s  %s \r\n' "$r" "$g" "$b"; done; done; done
    } > "$seeds/inverting.cube"
    ;;
  movie)
    ffmpeg -v error -y -f lavfi -i testsrc=size=32x24:rate=10 -f lavfi -i sine=frequency=440:sample_rate=8000 \
      -t 0.5 -c:v libx264 -preset ultrafast -g 3 -c:a aac -b:a 16k "$seeds/seed.mov"
    ffmpeg -v error -y -f lavfi -i testsrc=size=16x16:rate=5 -t 0.4 -c:v mjpeg -metadata:s:v rotate=90 \
      "$seeds/rotated.mov"
    ;;
esac
cp -n "$seeds"/* "$corpus"/

export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen
"$build/$binary" -max_total_time="$seconds" -rss_limit_mb=4096 -timeout=20 -max_len=65536 \
  -artifact_prefix="$findings/" -print_final_stats=1 "$corpus"
