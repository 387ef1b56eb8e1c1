#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (widgets on Qt's offscreen platform).
#
#   ./test.sh              the normal build in build/
#   ./test.sh --sanitize   a build with AddressSanitizer and UndefinedBehaviorSanitizer in
#                          build-sanitize/, and the whole suite run on it
# Further arguments go to ctest (for example -R test_effects_looks).
set -euo pipefail
cd "$(dirname "$0")"

sanitize=0
if [ "${1:-}" = "--sanitize" ]; then
  sanitize=1
  shift
fi

if ((sanitize)); then
  export PARVO_BUILD_DIR=build-sanitize
  export PARVO_CMAKE_ARGS="-DPARVO_SANITIZE=ON"
  # Leaks inside system libraries are suppressed one by one (the file says why); any other
  # leak, memory error or undefined behaviour fails the test that meets it.
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:allocator_may_return_null=1"
  export LSAN_OPTIONS="suppressions=$PWD/tools/sanitize/leaks.supp:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
fi

source ./setup.sh
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "${PARVO_BUILD_DIR:-build}" --output-on-failure --parallel "$(nproc)" "$@"
