#!/usr/bin/env bash
# Instructions per (site x node x state) update of the window copying
# model, counted by callgrind (repeatable on a shared machine, unlike
# timings): one expectation at 10,000 sites per shape.
# Usage: bench/models/callgrind.sh [build-dir]   (built with -DVORSKEN_BENCH=ON)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-"$root/build"}
exe="$build/bench/models/segment_count"
[ -x "$exe" ] || { echo "build $exe first (-DVORSKEN_BENCH=ON, target segment_count)" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
printf '%-6s %-10s %12s %14s %10s\n' K nodes updates instructions per_update
for K in 50 100 200; do
	for nodes in "4 4" "4 8" "8 8"; do
		set -- $nodes
		updates=$("$exe" "$K" "$1" "$2" 1 | awk '{print $2}')
		valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect='haplotype_segment::expectation*' \
			"$exe" "$K" "$1" "$2" 1 >/dev/null 2>&1
		ir=$(callgrind_annotate "$out" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}')
		printf '%-6s %-10s %12s %14s %10.2f\n' "$K" "$1-$2" "$updates" "$ir" "$(awk -v a="$ir" -v b="$updates" 'BEGIN { print a / b }')"
	done
done
