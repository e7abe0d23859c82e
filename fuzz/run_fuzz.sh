#!/bin/sh
# Runs one fuzz target briefly with a fixed seed over a scratch copy of its corpus,
# so a test run never writes into the source tree.
# Usage: run_fuzz.sh <target> <corpus> <scratch> <runs>
set -e
rm -rf "$3"
mkdir -p "$3"
cp -r "$2"/. "$3"
exec "$1" -seed=1 -runs="$4" -timeout=10 "$3"
