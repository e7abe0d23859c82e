#!/bin/sh
# Checks that every C and C++ file keeps the tree's style (.clang-format).
# Usage: tools/check-format.sh [--fix]
# With --fix the files are rewritten in that style instead.
set -e
cd "$(dirname "$0")/.."
tools/install-deps.sh
files=$(git ls-files '*.c' '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
  echo "$files" | xargs clang-format-14 -i
else
  echo "$files" | xargs clang-format-14 --dry-run --Werror
fi
