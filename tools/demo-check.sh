#!/bin/sh
# Runs the wizard without hardware once on a real X server (Xvfb, the xcb
# platform): it must reach the welcome page, save a picture of it and quit
# through its own quit sequence with exit code 0.
# Usage: tools/demo-check.sh [preset]   (the preset's build must exist)
set -e
cd "$(dirname "$0")/.."
preset="${1:-default}"
demo="build/$preset/tests/support/demo/rozir-wizard-demo"
out="build/$preset/screens/demo"
[ -x "$demo" ] || { echo "demo-check: $demo not built" >&2; exit 1; }
command -v xvfb-run >/dev/null 2>&1 || tools/install-deps.sh
mkdir -p "$out"
rm -f "$out/welcome-xcb.png"
lock="$(mktemp -u "${TMPDIR:-/tmp}/rozir-demo-check-XXXXXX.lock")"
# -a: a free display number, so parallel runs do not collide.
set +e
QT_QPA_PLATFORM=xcb timeout 120 xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$demo" --quit-after-welcome --answer-boxes --lock-path "$lock" \
  --screenshot "$out/welcome-xcb.png" >"$out/demo.log" 2>&1
rc=$?
set -e
rm -f "$lock"
cat "$out/demo.log"
if [ "$rc" -ne 0 ]; then echo "demo-check: exit code $rc" >&2; exit 1; fi
grep -q '^PLATFORM xcb' "$out/demo.log" || { echo "demo-check: not on the xcb platform" >&2; exit 1; }
grep -q '^READY welcome' "$out/demo.log" || { echo "demo-check: welcome page not ready" >&2; exit 1; }
[ -s "$out/welcome-xcb.png" ] || { echo "demo-check: no picture" >&2; exit 1; }
echo "demo-check: welcome page reached on xcb, picture in $out/welcome-xcb.png"
