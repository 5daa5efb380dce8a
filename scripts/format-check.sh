#!/usr/bin/env bash
# Fails when clang-format (with the repository's .clang-format) would change any C++ file.
# `scripts/format-check.sh --fix` rewrites them instead.
set -euo pipefail
cd "$(dirname "$0")/.."
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # Tracked files and new ones not yet added (ignored ones, such as build/, left out).
  mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h')
else
  mapfile -t files < <(find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' \) -print)
fi
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
if ! clang-format --dry-run --Werror "${files[@]}"; then
  echo "clang-format would change the files above: scripts/format-check.sh --fix" >&2
  exit 1
fi
echo "format: ${#files[@]} files as clang-format leaves them"
