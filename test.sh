#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (widgets on Qt's offscreen platform).
set -euo pipefail
cd "$(dirname "$0")"
source ./setup.sh
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure --parallel "$(nproc)"
