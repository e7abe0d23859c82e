#!/bin/sh
# Runs the wizard without hardware once on a real X server (Xvfb, the xcb
# platform) through a whole installation: it drives itself to the end as a user
# would (a firmware update with the device's reboot on the way), saves a picture
# of the final screen, presses Finish and must then end by its own quit
# sequence, with exit code 0 and one statistics upload.
# Usage: tools/demo-check.sh [preset]   (the preset's build must exist)
set -e
cd "$(dirname "$0")/.."
preset="${1:-default}"
demo="build/$preset/tests/support/demo/rozir-wizard-demo"
out="build/$preset/screens/demo"
[ -x "$demo" ] || { echo "demo-check: $demo not built" >&2; exit 1; }
command -v xvfb-run >/dev/null 2>&1 || tools/install-deps.sh
mkdir -p "$out"
rm -f "$out/final-xcb.png"
lock="$(mktemp -u "${TMPDIR:-/tmp}/rozir-demo-check-XXXXXX.lock")"
fail() { echo "demo-check: $*" >&2; exit 1; }
# -a: a free display number, so parallel runs do not collide.
set +e
QT_QPA_PLATFORM=xcb timeout 120 xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$demo" --drive-to finish --offer-firmware --verbose --lock-path "$lock" \
  --screenshot "$out/final-xcb.png" >"$out/demo.log" 2>&1
rc=$?
set -e
rm -f "$lock"
cat "$out/demo.log"
[ "$rc" -eq 0 ] || fail "exit code $rc"
grep -q '^PLATFORM xcb' "$out/demo.log" || fail "not on the xcb platform"
grep -q '^READY welcome' "$out/demo.log" || fail "welcome page not ready"
[ -s "$out/final-xcb.png" ] || fail "no picture"
for stage in welcome connection firmware rebooting wifi joining end; do
  grep -q "^REACHED $stage\$" "$out/demo.log" || fail "the installation did not reach the $stage stage"
done
grep -q '^CLOSE finish$' "$out/demo.log" || fail "Finish was not pressed"
uploads=$(grep -c '^POST /api/storestats ' "$out/demo.log" || true)
[ "$uploads" -eq 1 ] || fail "$uploads statistics uploads, 1 expected"
echo "demo-check: a whole installation on xcb, ended by Finish and the program's own exit; picture in $out/final-xcb.png"
