#!/usr/bin/env bash
# Benchmarks rumoxit-scan against find on synthetic trees (warm cache).
#
#   bench/run.sh [BUILD_DIR]        (default build/bench: cmake --preset bench && cmake --build --preset bench)
#
# Environment: BENCH_DIR (trees, default /tmp/rumoxit-bench), SIZES (default
# "100000 1000000"), REPEAT (runs per command, the best wall time counts; default 3).
# Prints, per tree size and command: the best wall time, its ratio to find, the peak
# resident memory and that memory per found file; then the growth from the smallest to
# the largest tree.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
bench_dir=${BENCH_DIR:-/tmp/rumoxit-bench}
sizes=${SIZES:-"100000 1000000"}
repeat=${REPEAT:-3}
gen=$build/bench/rumoxit-gentree
scan=$build/cli/rumoxit-scan
for tool in "$gen" "$scan" /usr/bin/time; do
  [ -x "$tool" ] || { echo "missing $tool (cmake --build $build)" >&2; exit 1; }
done
mkdir -p "$bench_dir"
out=$(mktemp)
stats=$(mktemp)
trap 'rm -f "$out" "$stats"' EXIT

# Runs "$@" $repeat times; sets best (s), rss (KiB, of the best run) and lines (of stdout).
measure() {
  best=""
  for _ in $(seq "$repeat"); do
    /usr/bin/time -f "%e %M" -o "$stats" "$@" >"$out" 2>/dev/null || true
    read -r wall kb < <(tail -1 "$stats")
    if [ -z "$best" ] || awk "BEGIN{exit !($wall < $best)}"; then best=$wall; rss=$kb; fi
  done
  lines=$(wc -l <"$out")
}

declare -A wall
printf '%-9s %-22s %8s %8s %10s %9s %12s\n' files command wall_s vs_find peak_KiB found bytes/found
for n in $sizes; do
  tree=$bench_dir/t$n
  [ -d "$tree" ] || "$gen" "$tree" "$n"
  find "$tree" -xdev >/dev/null; find "$tree" -xdev >/dev/null   # warm the caches
  measure find "$tree" -xdev -printf '%f\t%s\t%T@\t%h\n'
  find_s=$best
  wall[$n,find]=$best
  printf '%-9s %-22s %8.2f %8s %10d %9d %12s\n' "$n" find "$best" 1.00 "$rss" "$lines" -
  for mode in "-s" "-e TXT"; do
    # shellcheck disable=SC2086
    measure "$scan" --drive "x=$tree" $mode x:
    wall[$n,$mode]=$best
    ratio=$(awk "BEGIN{printf \"%.2f\", $best / $find_s}")
    per=$(awk "BEGIN{printf \"%.0f\", $lines ? $rss * 1024 / $lines : 0}")
    printf '%-9s %-22s %8.2f %8s %10d %9d %12s\n' "$n" "rumoxit-scan $mode" "$best" "$ratio" \
      "$rss" "$lines" "$per"
  done
done
first=${sizes%% *}
last=${sizes##* }
if [ "$first" != "$last" ]; then
  echo
  echo "growth from $first to $last files (wall time ratio):"
  for c in find "-s" "-e TXT"; do
    awk "BEGIN{printf \"  %-20s x%.1f\n\", \"$c\", ${wall[$last,$c]} / ${wall[$first,$c]}}"
  done
fi
