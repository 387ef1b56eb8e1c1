# The benchmark movie and videotool's encoder settings, for the measuring scripts (source this
# file after setting build to the build folder).

# make_bench_movie PATH SECONDS: a 1920 x 1080, 30 fps test pattern with a 440 Hz stereo tone.
make_bench_movie() {
  ffmpeg -y -loglevel error -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=$2" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$2" \
    -c:v libx264 -preset fast -crf 20 -pix_fmt yuv420p -c:a aac -ac 2 -shortest "$1"
}

# read_videotool_settings MOVIE WORK_DIR: sets settings (videotool's encoder line), preset, crf and
# audio_rate from a short export of the movie.
read_videotool_settings() {
  settings=$("$build/videotool" "$1" "$2/probe.mov" --trim 0,0.5 | grep '^encoder=')
  preset=$(sed 's/.*preset=\([^ ]*\).*/\1/' <<<"$settings")
  crf=$(sed 's/.*crf=\([^ ]*\).*/\1/' <<<"$settings")
  audio_rate=$(sed 's/.*bitrate=\([^ ]*\).*/\1/' <<<"$settings")
}
