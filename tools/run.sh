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
# Without a display Qt aborts only after the build, with a hint about
# reinstalling that does not apply. The help needs no display.
case " $* " in
  *" --help "* | *" -h "* | *" --help-all "*) ;;
  *)
    if [ -z "${DISPLAY}${WAYLAND_DISPLAY}${QT_QPA_PLATFORM}" ]; then
      echo "tools/run.sh: no display (DISPLAY and WAYLAND_DISPLAY are not set): run it under a virtual X server," >&2
      echo "  xvfb-run -a tools/run.sh $what $*" >&2
      echo "or choose a Qt platform yourself (QT_QPA_PLATFORM=offscreen shows nothing)." >&2
      exit 2
    fi ;;
esac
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
