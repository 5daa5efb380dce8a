#!/usr/bin/env bash
# Runs one command on a cold cache and counts what it asked of the disk under a directory:
# the read requests the block device completed, the KiB they read, and the requests in
# flight on average (the device's weighted time in queue over the wall time), from
# /proc/diskstats before and after. Needs root, to drop the caches.
#
#   bench/diskreqs.sh DIR COMMAND [ARG]...
#   bench/diskreqs.sh /tmp/rumoxit-bench/t1000000 fdfind -u -t f . /tmp/rumoxit-bench/t1000000
#
# Two programs that read the same metadata show the same requests; the one with more of
# them in flight finishes first, until the device's rate of requests is the limit.
set -euo pipefail
[ $# -ge 2 ] || { sed -n '2,12p' "$0" >&2; exit 2; }
dir=$1
shift
source=$(findmnt -n -o SOURCE -T "$dir")
dev=$(basename "$(realpath "$source")")
grep -q " $dev " /proc/diskstats || { echo "no disk statistics for $source" >&2; exit 1; }

# reads completed, sectors read, ms spent reading, weighted ms in queue
stats() { awk -v d="$dev" '$3 == d { print $4, $6, $7, $14 }' /proc/diskstats; }

sync
echo 3 >/proc/sys/vm/drop_caches
read -r r0 s0 _ q0 < <(stats)
start=$EPOCHREALTIME
"$@" >/dev/null 2>&1 || true
end=$EPOCHREALTIME
read -r r1 s1 _ q1 < <(stats)
awk -v w="$(awk "BEGIN { print $end - $start }")" -v r=$((r1 - r0)) -v s=$((s1 - s0)) \
    -v q=$((q1 - q0)) -v dev="$dev" 'BEGIN {
  printf "%s: wall %.3f s, %d read requests, %d KiB, %.1f KiB each, %.1f in flight on average\n",
         dev, w, r, s / 2, (r ? s / 2 / r : 0), q / (w * 1000)
}'
