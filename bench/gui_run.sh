#!/usr/bin/env bash
# Benchmarks the windows on a synthetic tree (warm cache): the search command from the
# click to the result window against rumoxit-scan on the same tree, the window pump's
# share of the walk, the longest event wait, a page refill at the end of the list, the
# recount after a click and the peak memory; at each walker thread count asked for.
#
#   bench/gui_run.sh [BUILD_DIR]    (default build/bench: cmake --preset bench && cmake --build --preset bench)
#
# Environment: BENCH_DIR (trees, default /tmp/rumoxit-bench), FILES (default 1000000),
# THREADS (walker threads through RUMOXIT_THREADS, "default" for it unset; default "1 N
# default" with N the machine's cores), REPEAT (rumoxit-scan runs, the best counts;
# default 1).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
bench_dir=${BENCH_DIR:-/tmp/rumoxit-bench}
files=${FILES:-1000000}
threads=${THREADS:-"1 $(nproc) default"}
repeat=${REPEAT:-1}
gen=$build/bench/rumoxit-gentree
gui=$build/bench/rumoxit-guibench
scan=$build/cli/rumoxit-scan
for tool in "$gen" "$gui" "$scan" /usr/bin/time; do
  [ -x "$tool" ] || { echo "missing $tool (cmake --build $build)" >&2; exit 1; }
done
tree=$bench_dir/t$files
mkdir -p "$bench_dir"
[ -d "$tree" ] || "$gen" "$tree" "$files"
find "$tree" -xdev >/dev/null   # warm the caches
stats=$(mktemp)
trap 'rm -f "$stats"' EXIT
echo "tree: $tree ($files files), same-name search; load average $(cut -d' ' -f1-3 /proc/loadavg)"
for n in $threads; do
  if [ "$n" = default ]; then unset RUMOXIT_THREADS; else export RUMOXIT_THREADS=$n; fi
  best=""
  for _ in $(seq "$repeat"); do
    t0=$EPOCHREALTIME
    /usr/bin/time -f "%M" -o "$stats" "$scan" --drive "x=$tree" -s x: >/dev/null 2>&1 || true
    t1=$EPOCHREALTIME
    wall=$(awk "BEGIN{print $t1 - $t0}")
    if [ -z "$best" ] || awk "BEGIN{exit !($wall < $best)}"; then best=$wall; rss=$(tail -1 "$stats"); fi
  done
  echo "--- $n walker thread(s)"
  printf '%-18s %12.3f ms\n' scan_wall "$(awk "BEGIN{print $best * 1000}")"
  printf '%-18s %12.3f MiB\n' scan_peak_rss "$(awk "BEGIN{print $rss / 1024}")"
  out=$("$gui" "$tree" same 2>/dev/null)
  echo "$out"
  click=$(awk '$1 == "click_to_results" {print $2}' <<<"$out")
  printf '%-18s %12.2f x\n' click_vs_scan "$(awk "BEGIN{print $click / ($best * 1000)}")"
done
