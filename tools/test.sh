#!/bin/sh
# Installs what is needed, builds and runs every test.
# Usage: tools/test.sh [default|asan|tsan] [extra ctest arguments]
set -e
cd "$(dirname "$0")/.."
# Paths relative to the checkout, so a fresh clone (CI) reuses what ccache holds.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(pwd)}"
preset="${1:-default}"
[ $# -gt 0 ] && shift
tools/install-deps.sh
cmake --preset "$preset" -DROZIR_WERROR="${ROZIR_WERROR:-OFF}"
cmake --build "build/$preset"
ctest --test-dir "build/$preset" --output-on-failure -j "$(nproc)" "$@"
