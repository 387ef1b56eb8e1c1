#!/usr/bin/env bash
# Installs what is missing, builds, and launches Parvo Lens.
set -euo pipefail
cd "$(dirname "$0")"
source ./setup.sh
exec ./build/parvolens "$@"
