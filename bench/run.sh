#!/usr/bin/env bash
# Benchmarks rumoxit-scan -s against find and fd, side by side in one run: on synthetic
# trees, on two deep chains of directories and (on request) on the machine's root file
# system; with a warm cache and a cold one.
#
#   bench/run.sh [BUILD_DIR]        (default build/bench: cmake --preset bench && cmake --build --preset bench)
#
# Environment:
#   BENCH_DIR  where the trees are made and kept (default /tmp/rumoxit-bench)
#   SIZES      files of the synthetic trees (default "100000 1000000")
#   THREADS    walker threads for rumoxit-scan, through RUMOXIT_THREADS (default
#              "1 2 4 8 N default", N the machine's cores; 1 the walk alone, reading on its own thread,
#              "default" the program's own choice, RUMOXIT_THREADS unset)
#   CACHE      "warm", "cold" or both (default "warm cold"); a cold run writes 3 to
#              /proc/sys/vm/drop_caches after a sync before every command, so it needs root
#   DEEP       1 (default) to include the chains of 20,000 one-byte and 3,000 200-byte names
#   SHAPES     1 (default) to include the shapes users meet: the largest size at 3.3 files per
#              directory, /usr, one directory of 500,000 files, and a 300,000-file tree beside
#              a 20,000-level chain in one drive (with its two parts walked apart)
#   ROOTFS     1 to include the root file system "/" (default 0: it takes a while)
#   REPEAT     runs per command and cache, the best wall time counts (default 1)
#   CONTENT    1 (default) to end with bench/samecontent.sh: rumoxit-scan -c against fdupes
#              and jdupes, in the same cache states
#
# One row per command: the wall time, its ratio to find and to fd, the peak resident memory,
# the lines printed and the peak memory per line. rumoxit-scan's output at every thread
# count is compared with its output at the first; a difference is reported and makes the
# script exit 1. fd is Debian's fd-find (fdfind); without it, its rows are left out.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
bench_dir=${BENCH_DIR:-/tmp/rumoxit-bench}
sizes=${SIZES:-"100000 1000000"}
threads=${THREADS:-"1 2 4 8 $(nproc) default"}
caches=${CACHE:-"warm cold"}
deep=${DEEP:-1}
shapes=${SHAPES:-1}
rootfs=${ROOTFS:-0}
repeat=${REPEAT:-1}
gen=$build/bench/rumoxit-gentree
scan=$build/cli/rumoxit-scan
for tool in "$gen" "$scan" /usr/bin/time; do
  [ -x "$tool" ] || { echo "missing $tool (cmake --build $build)" >&2; exit 1; }
done
fd=$(command -v fdfind || true)
[ -n "$fd" ] || echo "fdfind not found (apt-get install fd-find): its rows are left out" >&2
if [[ " $caches " == *" cold "* ]] && ! [ -w /proc/sys/vm/drop_caches ]; then
  echo "cold runs need root (drop_caches): left out" >&2
  caches=${caches//cold/}
fi
mkdir -p "$bench_dir"
# The outputs are compared between runs: kept on a file system of their own where there is
# one (tmpfs at /dev/shm), so that a walk of "/" does not meet them growing.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then work=$(mktemp -d -p /dev/shm); else work=$(mktemp -d); fi
trap 'rm -rf "$work"' EXIT

drop_caches() {
  sync
  echo 3 >/proc/sys/vm/drop_caches
}

# Runs "$@" $repeat times (the cache made cold before each run when asked); sets wall (s, best),
# rss (KiB, of that run) and lines (of its stdout, kept in $work/out).
measure() {
  local cache=$1 t0 t1 w kb
  shift
  wall=""
  for _ in $(seq "$repeat"); do
    [ "$cache" = cold ] && drop_caches
    t0=$EPOCHREALTIME
    /usr/bin/time -f "%M" -o "$work/stats" "$@" >"$work/run" 2>/dev/null || true
    t1=$EPOCHREALTIME
    w=$(awk "BEGIN{printf \"%.3f\", $t1 - $t0}")
    kb=$(tail -1 "$work/stats")
    if [ -z "$wall" ] || awk "BEGIN{exit !($w < $wall)}"; then
      wall=$w
      rss=$kb
      mv "$work/run" "$work/out"
    fi
  done
  lines=$(wc -l <"$work/out")
}

declare -A best
status=0
row() {  # tree cache command note
  local per=-
  [ "$lines" -gt 0 ] && per=$(awk "BEGIN{printf \"%.0f\", $rss * 1024 / $lines}")
  local vs_find vs_fd=-
  vs_find=$(awk "BEGIN{printf \"%.2f\", $wall / $find_wall}")
  [ -n "${fd_wall:-}" ] && vs_fd=$(awk "BEGIN{printf \"%.2f\", $wall / $fd_wall}")
  printf '| %s | %s | %s | %.2f | %s | %s | %s | %s | %s | %s |\n' "$1" "$2" "$3" "$wall" \
    "$vs_find" "$vs_fd" "$rss" "$lines" "$per" "$4"
}

# One tree, one cache state: find, fd, then rumoxit-scan -s at each thread count.
bench_tree() {  # label dir cache
  local label=$1 dir=$2 cache=$3 first_sum="" sum note n
  [ "$cache" = warm ] && { find "$dir" -xdev >/dev/null 2>&1 || true; }
  measure "$cache" find "$dir" -xdev -printf '%f\t%s\t%T@\t%h\n'
  find_wall=$wall
  fd_wall=""
  row "$label" "$cache" "find -printf" ""
  best[$label,$cache,find]=$wall
  if [ -n "$fd" ]; then
    measure "$cache" "$fd" -u -t f --one-file-system . "$dir"
    fd_wall=$wall
    row "$label" "$cache" "fdfind -u -t f" ""
    best[$label,$cache,fd]=$wall
  fi
  for n in $threads; do
    if [ "$n" = default ]; then
      measure "$cache" env -u RUMOXIT_THREADS "$scan" --drive "x=$dir" -s x:
    else
      measure "$cache" env RUMOXIT_THREADS="$n" "$scan" --drive "x=$dir" -s x:
    fi
    sum=$(cksum <"$work/out")
    note=""
    if [ -z "$first_sum" ]; then
      first_sum=$sum
    elif [ "$sum" != "$first_sum" ]; then
      note="OUTPUT DIFFERS from $(echo "$threads" | awk '{print $1}') thread(s)"
      status=1
    fi
    row "$label" "$cache" "rumoxit-scan -s, $n thr." "$note"
    best[$label,$cache,$n]=$wall
  done
}

trees=()
for n in $sizes; do
  [ -d "$bench_dir/t$n" ] || "$gen" "$bench_dir/t$n" "$n"
  trees+=("$n files:$bench_dir/t$n")
done
if [ "$deep" = 1 ]; then
  [ -d "$bench_dir/chain20000x1" ] || "$gen" --chain "$bench_dir/chain20000x1" 20000 1
  [ -d "$bench_dir/chain3000x200" ] || "$gen" --chain "$bench_dir/chain3000x200" 3000 200
  trees+=("20,000 levels x 1 byte:$bench_dir/chain20000x1" "3,000 levels x 200 bytes:$bench_dir/chain3000x200")
fi
if [ "$shapes" = 1 ]; then
  last=${sizes##* }
  [ -d "$bench_dir/t${last}x3.3" ] || "$gen" --per-dir 3.3 "$bench_dir/t${last}x3.3" "$last"
  [ -d "$bench_dir/flat500000" ] || "$gen" --flat "$bench_dir/flat500000" 500000
  if [ ! -d "$bench_dir/composite" ]; then
    mkdir -p "$bench_dir/composite"
    "$gen" "$bench_dir/composite/wide" 300000
    "$gen" --chain "$bench_dir/composite/chain" 20000 1
  fi
  trees+=("$last files, 3.3 per directory:$bench_dir/t${last}x3.3" "/usr:/usr"
    "one directory of 500,000 files:$bench_dir/flat500000"
    "300,000 files beside a 20,000-level chain:$bench_dir/composite"
    "its 300,000 files alone:$bench_dir/composite/wide"
    "its 20,000-level chain alone:$bench_dir/composite/chain")
fi
[ "$rootfs" = 1 ] && trees+=("root file system:/")

echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo)," \
  "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), kernel $(uname -r)," \
  "$(findmnt -no FSTYPE --target "$bench_dir") under $bench_dir"
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
# CPU time taken by the host from this (virtual) machine: all ticks and stolen ones so far.
cpu_ticks() { awk '/^cpu /{t=0; for (i=2; i<=NF; i++) t+=$i; print t, $9}' /proc/stat; }
read -r ticks0 steal0 < <(cpu_ticks)
echo "rumoxit-scan: $scan; fd: ${fd:-none}; runs per command: $repeat (best counts)"
echo
echo '| tree | cache | command | wall s | vs find | vs fd | peak KiB | lines | bytes/line | note |'
echo '|---|---|---|---:|---:|---:|---:|---:|---:|---|'
for cache in $caches; do
  for t in "${trees[@]}"; do
    bench_tree "${t%%:*}" "${t#*:}" "$cache"
  done
done
echo
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
read -r ticks1 steal1 < <(cpu_ticks)
awk "BEGIN{printf \"CPU time stolen by the host during the run: %.1f %%\n\", 100 * ($steal1 - $steal0) / ($ticks1 - $ticks0 + 1)}"
first=${sizes%% *}
last=${sizes##* }
if [ "$first" != "$last" ] && [[ " $caches " == *" warm "* ]]; then
  echo "growth from $first to $last files, warm (wall time ratio):"
  for c in find fd $threads; do
    [ -n "${best["$first files",warm,$c]:-}" ] || continue
    awk "BEGIN{printf \"  %-6s x%.1f\n\", \"$c\", ${best["$last files",warm,$c]} / ${best["$first files",warm,$c]}}"
  done
fi
if [ "${CONTENT:-1}" = 1 ]; then
  echo
  CACHE="$caches" bench/samecontent.sh "$build" || status=1
fi
exit "$status"
