#!/usr/bin/env bash
# Waiting share of the phasing iterations' threads: runs vorsken on a
# benchmark cohort with the batch pool's clock on (VORSKEN_POOL_STATS) and
# the pool's thread count fixed (VORSKEN_POOL_THREADS, so a loaded machine
# does not lower it), and sums the lines the pools write when they stop:
#   idle      share of the threads' time (threads x wall) spent waiting for
#             work, spinning or asleep: what a faster balance would win (a
#             pool serves all the iterations of one kind, so its threads'
#             sleep through the pruning stages between them counts too);
#   wait_cpu  share of the processor time the threads used that went to
#             spinning (what a profile shows in the pool's wait loops);
#   serial    the calling thread's time between batches;
#   then where the waiting was, as shares of the threads' time: between
#   batches, in the tail of a batch (nothing left to take), an owner
#   waiting for its windows run by others, a window waiting for the other
#   half of its fork.
# Meaningful only on an otherwise idle machine; pin with taskset to keep
# other programs off the measured cores.
# Usage: bench/models/pool_wait.sh VORSKEN COHORT_PREFIX THREADS [vorsken options...]
#   e.g. bench/models/pool_wait.sh build/src/vorsken /work/benchdata/n5000 8 --burn 2 --prune 2 --main 2
set -euo pipefail
[[ $# -ge 3 ]] || { sed -n '2,15p' "$0" >&2; exit 1; }
vorsken=$1 cohort=$2 threads=$3
shift 3
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
map=()
[[ -f "$cohort.gmap" ]] && map=(--input-map "$cohort.gmap")
start=$(date +%s.%N)
VORSKEN_POOL_THREADS=$threads VORSKEN_POOL_STATS=1 "$vorsken" -phase --input-vcf "$cohort.vcf" "${map[@]}" --thread "$threads" \
	--seed 1 "$@" --output-max "$out/o" --output-log "$out/o" >/dev/null 2>"$out/stats"
end=$(date +%s.%N)
awk -v run="$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" '
/^batch pool:/ { T = $4; b += $6; w += $8; sp += $11; sl += $14; se += $17; bt += $24; tl += $27; ow += $30; fk += $33 }
END {
	if (!T) { print "no batch pool line (one thread?)"; exit 1 }
	tot = w * T
	printf "threads %d batches %d run %.1f s in pools %.1f s idle %.1f%% wait_cpu %.1f%% serial %.2f s (between %.1f%% tail %.1f%% owner %.1f%% fork %.1f%%)\n",
		T, b, run, w, 100 * (sp + sl) / tot, 100 * sp / (tot - sl), se, 100 * bt / tot, 100 * tl / tot, 100 * ow / tot, 100 * fk / tot
}' "$out/stats"
