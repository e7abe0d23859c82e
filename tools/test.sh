#!/bin/sh
# Installs what is needed, builds and runs every test.
# Usage: tools/test.sh [default|asan|tsan] [extra ctest arguments]
# The tsan build runs only the tests labelled `tsan` unless ctest arguments are
# given: the thread sanitizer cannot see the locks inside Debian's uninstrumented
# Qt, so its verdict on Qt event loops and QThreads is noise (tests/CMakeLists.txt
# says which tests carry the label, tests/tsan.supp what is silenced). To look at
# the others anyway: tools/test.sh tsan -L .
set -e
cd "$(dirname "$0")/.."
# Paths relative to the checkout, so a fresh clone (CI) reuses what ccache holds.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(pwd)}"
preset="${1:-default}"
[ $# -gt 0 ] && shift
if [ "$preset" = tsan ] && [ $# -eq 0 ]; then
  set -- -L tsan
fi
tools/install-deps.sh
cmake --preset "$preset" -DROZIR_WERROR="${ROZIR_WERROR:-OFF}"
cmake --build "build/$preset"
ctest --test-dir "build/$preset" --output-on-failure -j "$(nproc)" "$@"
