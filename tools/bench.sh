#!/bin/sh
# Builds the project and runs every benchmark; each prints BENCH <name> <value> <unit>.
# Usage: tools/bench.sh [preset]   (default: default; benchmarks mean most in an optimised build)
set -e
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(pwd)}"
preset="${1:-default}"
tools/install-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build "build/$preset"
for b in "build/$preset"/bench/bench_*; do
  # Only the programs: the folder also holds CMake's generated bench_*_autogen folders.
  if [ -f "$b" ] && [ -x "$b" ]; then
    "$b"
  fi
done
