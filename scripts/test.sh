#!/usr/bin/env bash
# Builds and runs every test: the format check, the release build, then the sanitizer build,
# then the race detector's build over the walk, the read-ahead, the pool, the ordering and the
# scanner's output (its preset names them), then each fuzz target for a short while from its
# seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/environment.sh
# A fresh machine or a container names no locale: the build, the tests and the tools they
# drive then run under a UTF-8 one all the same (C.UTF-8 is always installed on Debian).
if [ "$(locale charmap 2>/dev/null)" != UTF-8 ]; then export LC_ALL=C.UTF-8; fi
scripts/deps.sh
scripts/format-check.sh
jobs=$(nproc)
for preset in release asan tsan; do
  echo "=== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
echo "=== fuzz"
scripts/fuzz.sh 8
