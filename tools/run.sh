#!/bin/sh
# Installs what is needed, builds, and starts the wizard.
# Usage: tools/run.sh          the wizard, for a Rozir plugged in by USB
#        tools/run.sh demo     the same wizard without hardware: a simulated Rozir
#                              and a local test cloud inside the program
# Further arguments go to the program (tools/run.sh demo --help lists the demo's).
set -e
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(pwd)}"
what="${1:-wizard}"
[ $# -gt 0 ] && shift
tools/install-deps.sh
cmake --preset default >/dev/null
case "$what" in
  wizard)
    cmake --build build/default --target rozir-wizard
    exec build/default/wizard/rozir-wizard "$@" ;;
  demo)
    cmake --build build/default --target rozir-wizard-demo
    exec build/default/tests/support/demo/rozir-wizard-demo "$@" ;;
  *)
    echo "usage: tools/run.sh [wizard|demo] [program arguments]" >&2
    exit 2 ;;
esac
