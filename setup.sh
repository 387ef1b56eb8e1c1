#!/usr/bin/env bash
# Shared set-up of run.sh and test.sh: installs what is missing and builds into build/.
# Sourced, not run: the caller decides what happens after the build.
# PARVO_BUILD_DIR names another build folder and PARVO_CMAKE_ARGS adds options to its
# configuration (test.sh --sanitize uses both); PARVO_EXTRA_PACKAGES adds packages to install
# (tools/fuzz.sh adds the compiler it needs); PARVO_NO_BUILD=1 installs only.
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-svg-dev qt6-multimedia-dev qt6-image-formats-plugins qt6-qpa-plugins libgl-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev ffmpeg
  libtbb-dev libheif-dev libjpeg62-turbo-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-dejavu-core
)
# shellcheck disable=SC2206
PACKAGES+=(${PARVO_EXTRA_PACKAGES:-})

missing=()
for package in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ "${PARVO_NO_BUILD:-0}" != 1 ]; then
  build_dir="${PARVO_BUILD_DIR:-build}"
  # shellcheck disable=SC2086
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${PARVO_CMAKE_ARGS:-} > /dev/null
  cmake --build "$build_dir" --parallel "$(nproc)"
fi
