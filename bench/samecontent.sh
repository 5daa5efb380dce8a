#!/usr/bin/env bash
# Benchmarks rumoxit-scan -c (the same-name files that are copies) against rumoxit-scan -s
# and Debian's fdupes and jdupes, side by side in one run, warm and cold: on a tree of
# same-name files of which half are copies (bench/gencopies.py) and on /usr.
#
#   bench/samecontent.sh [BUILD_DIR]     (default build/bench; bench/run.sh runs it too)
#
# Environment:
#   BENCH_DIR  where the tree is made and kept (default /tmp/rumoxit-bench)
#   NAMES      names of the tree (default 3000: about 9,000 files, 7 GiB of which 1.8 on disk)
#   TREES      what to measure (default "copies /usr")
#   CACHE      "warm", "cold" or both (default "warm cold"); cold needs root (drop_caches)
#   REPEAT     runs per command and cache, the best wall time counts (default 3)
#
# One row per command: wall time, its ratio to fdupes -r and to rumoxit-scan -s, the peak
# resident memory and its ratio to rumoxit-scan -s, and the lines printed (blank lines
# between groups not counted); then the targets, each met or missed (exit status 1 when one
# is missed). The duplicate
# finders answer another question (every set of equal files, whatever their names), so their
# line counts differ; the rows give the time each takes to answer its own.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
bench_dir=${BENCH_DIR:-/tmp/rumoxit-bench}
names=${NAMES:-3000}
trees=${TREES:-"copies /usr"}
caches=${CACHE:-"warm cold"}
repeat=${REPEAT:-3}
scan=$build/cli/rumoxit-scan
for tool in "$scan" /usr/bin/time; do
  [ -x "$tool" ] || { echo "missing $tool (cmake --build $build)" >&2; exit 1; }
done
finders=()
for f in fdupes jdupes; do
  if command -v "$f" >/dev/null; then finders+=("$f"); else echo "$f not found (apt-get install $f): its rows are left out" >&2; fi
done
if [[ " $caches " == *" cold "* ]] && ! [ -w /proc/sys/vm/drop_caches ]; then
  echo "cold runs need root (drop_caches): left out" >&2
  caches=${caches//cold/}
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Best of $repeat runs of "$@": wall (s), rss (KiB), lines.
measure() {
  local cache=$1 t0 t1 w
  shift
  wall=""
  for _ in $(seq "$repeat"); do
    if [ "$cache" = cold ]; then sync; echo 3 >/proc/sys/vm/drop_caches; fi
    t0=$EPOCHREALTIME
    /usr/bin/time -f "%M" -o "$work/stats" "$@" >"$work/out" 2>/dev/null || true
    t1=$EPOCHREALTIME
    w=$(awk "BEGIN{printf \"%.3f\", $t1 - $t0}")
    if [ -z "$wall" ] || awk "BEGIN{exit !($w < $wall)}"; then
      wall=$w
      rss=$(tail -1 "$work/stats")
      lines=$(grep -c . "$work/out" || true)
    fi
  done
}

ratio() { [ -n "$2" ] && awk "BEGIN{printf \"%.2f\", $1 / $2}" || echo -; }

declare -A walls rsses  # "tree|cache|command": best wall (s), its peak (KiB)

bench_tree() {  # label dir cache
  local label=$1 dir=$2 cache=$3 f s_wall s_rss fd_wall=""
  [ "$cache" = warm ] && { find "$dir" -xdev -type f -print0 2>/dev/null | xargs -0 cat >/dev/null 2>&1 || true; }
  for f in "${finders[@]}"; do
    measure "$cache" "$f" -r -q "$dir"
    [ "$f" = fdupes ] && fd_wall=$wall
    walls["$label|$cache|$f"]=$wall
    printf '| %s | %s | %s -r | %.2f | %s | | %s | | %s |\n' "$label" "$cache" "$f" "$wall" \
      "$(ratio "$wall" "$fd_wall")" "$rss" "$lines"
  done
  measure "$cache" "$scan" --drive "x=$dir" -s x:
  s_wall=$wall
  s_rss=$rss
  walls["$label|$cache|-s"]=$wall
  rsses["$label|$cache|-s"]=$rss
  printf '| %s | %s | rumoxit-scan -s | %.2f | %s | 1.00 | %s | 1.00 | %s |\n' "$label" "$cache" \
    "$wall" "$(ratio "$wall" "$fd_wall")" "$rss" "$lines"
  measure "$cache" "$scan" --drive "x=$dir" -s -c x:
  walls["$label|$cache|-c"]=$wall
  rsses["$label|$cache|-c"]=$rss
  printf '| %s | %s | rumoxit-scan -s -c | %.2f | %s | %s | %s | %s | %s |\n' "$label" "$cache" \
    "$wall" "$(ratio "$wall" "$fd_wall")" "$(ratio "$wall" "$s_wall")" "$rss" \
    "$(ratio "$rss" "$s_rss")" "$lines"
}

list=()
for t in $trees; do
  if [ "$t" = copies ]; then
    [ -d "$bench_dir/copies$names" ] || bench/gencopies.py "$bench_dir/copies$names" "$names"
    list+=("$names names, half copies:$bench_dir/copies$names")
  else
    list+=("$t:$t")
  fi
done
echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo)," \
  "kernel $(uname -r), $(findmnt -no FSTYPE --target "$bench_dir") under $bench_dir;" \
  "load average at start: $(cut -d' ' -f1-3 /proc/loadavg); runs per command: $repeat (best counts)"
echo
echo '| tree | cache | command | wall s | vs fdupes | vs -s | peak KiB | vs -s | lines |'
echo '|---|---|---|---:|---:|---:|---:|---:|---:|'
for cache in $caches; do
  for t in "${list[@]}"; do
    bench_tree "${t%%:*}" "${t#*:}" "$cache"
  done
done
echo
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"

# The targets: -s -c at most 0.3 x fdupes -r warm and 1.0 x cold, at most 1.5 x -s on /usr
# warm, and a peak memory at most 2 x that of -s on the same tree.
check() {  # what value limit
  local verdict=met
  awk "BEGIN{exit !($2 > $3)}" && verdict=MISSED && status=1
  printf -- '- %s: %s (target at most %s): %s\n' "$1" "$2" "$3" "$verdict"
}
status=0
echo
echo "Targets:"
for t in "${list[@]}"; do
  label=${t%%:*}
  for cache in $caches; do
    c=${walls["$label|$cache|-c"]:-}
    [ -n "$c" ] || continue
    limit=0.3
    [ "$cache" = cold ] && limit=1.0
    f=${walls["$label|$cache|fdupes"]:-}
    [ -n "$f" ] && check "$label, $cache: -s -c / fdupes -r" "$(ratio "$c" "$f")" $limit
    [ "$label" = /usr ] && [ "$cache" = warm ] &&
      check "$label, $cache: -s -c / -s" "$(ratio "$c" "${walls["$label|$cache|-s"]}")" 1.5
    check "$label, $cache: peak of -s -c / -s" \
      "$(ratio "${rsses["$label|$cache|-c"]}" "${rsses["$label|$cache|-s"]}")" 2
  done
done
exit "$status"
