#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz", clang) and runs each from its seed corpus
# in fuzz/corpus/<target>/ for SECONDS (10 by default). Inputs the run finds stay in a
# temporary folder (or in DIR with --keep DIR: fuzz/corpus to grow the seeds); an input
# that breaks an invariant is saved there as crash-* and the script fails.
#
# usage: scripts/fuzz.sh [--keep DIR] [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
keep=
if [ "${1:-}" = --keep ]; then
  keep=$2
  shift 2
fi
seconds=${1:-10}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(fuzz_profile fuzz_sjis fuzz_extcheck fuzz_formats fuzz_nameorder
                                 fuzz_deletejournal)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
passed=0
for t in "${targets[@]}"; do
  out=${keep:+$keep/$t}
  out=${out:-$work/$t}
  mkdir -p "$out" "$work/artifacts"
  echo "=== $t: $seconds s"
  if ! build/fuzz/fuzz/"$t" -max_total_time="$seconds" -print_final_stats=0 \
      -artifact_prefix="$work/artifacts/$t-" "$out" "fuzz/corpus/$t" >"$work/$t.log" 2>&1; then
    grep -E "invariant broken|ERROR|SUMMARY" "$work/$t.log" | head -n 5 || tail -n 20 "$work/$t.log"
    mkdir -p build/fuzz/crashes
    cp "$work"/artifacts/"$t"-* build/fuzz/crashes/ 2>/dev/null || true
    echo "$t: FAILED (input kept in build/fuzz/crashes/)"
    failed=$((failed + 1))
  else
    grep -E "DONE" "$work/$t.log" | tail -n 1 || true
    passed=$((passed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" = 0 ]
