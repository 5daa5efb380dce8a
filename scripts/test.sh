#!/usr/bin/env bash
# Builds and runs every test: the format check, the release build, then the sanitizer build,
# then each fuzz target for a short while from its seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/format-check.sh
jobs=$(nproc)
for preset in release asan; do
  echo "=== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
echo "=== fuzz"
scripts/fuzz.sh 8
