#!/usr/bin/env bash
# build.sh [BUILD_DIR]: configure and cross-build everything.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# A parallel level the caller set (CMAKE_BUILD_PARALLEL_LEVEL) is kept.
cmake --build "$BUILD" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
