#!/bin/sh
# Installs what is needed, builds and runs every test.
# Usage: tools/test.sh [default|asan|tsan] [extra ctest arguments]
# ROZIR_TEST_JOBS sets how many tests run at once (default: one a core). Tests
# labelled `realtime` spend their time waiting at the device's or the user's real
# time scale, not computing: they run afterwards, side by side, ROZIR_REALTIME_JOBS
# of them at once (default 16).
# The tsan build runs every test too: Debian's Qt is not instrumented, and
# tests/CMakeLists.txt says what the thread sanitizer can judge there and what is
# done about the rest. Every test of that build gets its TSAN_OPTIONS from its
# registration, so ctest run by hand gives the same verdict.
set -e
cd "$(dirname "$0")/.."
preset="${1:-default}"
[ $# -gt 0 ] && shift
tools/install-deps.sh
cmake --preset "$preset" -DROZIR_WERROR="${ROZIR_WERROR:-OFF}"
cmake --build "build/$preset"
jobs="${ROZIR_TEST_JOBS:-$(nproc)}"
# How many tests a selection holds, so that a pass with none is skipped rather
# than reported as "No tests were found" after the other pass ran.
selected() {
  ctest --test-dir "build/$preset" -N "$@" | sed -n 's/^Total Tests: //p'
}
others=$(selected -LE realtime "$@")
realtime=$(selected -L realtime "$@")
# A selection of nothing at all still runs once, so that ctest says so.
if [ "${others:-0}" -gt 0 ] || [ "${realtime:-0}" -eq 0 ]; then
  ctest --test-dir "build/$preset" --output-on-failure -j "$jobs" -LE realtime "$@"
fi
if [ "${realtime:-0}" -gt 0 ]; then
  ctest --test-dir "build/$preset" --output-on-failure -j "${ROZIR_REALTIME_JOBS:-16}" -L realtime "$@"
fi
