#!/usr/bin/env bash
# Builds Rumoxit and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
exec build/release/cli/rumoxit-scan -s c:
