#!/usr/bin/env bash
# The whole test suite: set-up, cross build, every test under Wine.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${QZ_BUILD_DIR:-$ROOT/build}"
"$ROOT/scripts/setup.sh"
"$ROOT/scripts/build.sh" "$BUILD"
trap '"$ROOT/scripts/wine-prefix.sh" "$BUILD" stop' EXIT
"$ROOT/scripts/wine-prefix.sh" "$BUILD" start
jobs=$(nproc); [ "$jobs" -gt 8 ] && jobs=8
# A Wine program can hang on its way out after every test passed; such a
# timeout gets one more run, any other failure counts at once.
ctest --test-dir "$BUILD" --output-on-failure -j "$jobs" --repeat after-timeout:2 "$@"
