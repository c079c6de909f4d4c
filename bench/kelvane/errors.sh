#!/usr/bin/env bash
# Costs of kelvane's genotype-error model on the simulated cohort of
# cohort_run.sh (500 diploids x 2,000 sites, made by that script): time per
# start of `-K10 -T2 -H-1 -g` without error model, with it (`-e`, code 15)
# and with the per-site likelihood-ratio scan (`-el`), the scan's time per
# start in E-steps of the error model, and the peak RSS of each run. Times are
# user CPU seconds, which a loaded machine disturbs less than wall time.
# Usage: errors.sh KELVANE_BINARY [WORK_FOLDER]
set -euo pipefail
source "$(dirname "$0")/with_cohort.sh"
T=2
C=35
declare -A secs rss
for variant in plain e el; do
	case $variant in
	plain) extra=() ;;
	e) extra=(-e) ;;
	el) extra=(-el) ;;
	esac
	/usr/bin/time -f "%U %M" -o "time.$variant" "$KELVANE" -K10 -T$T -C$C -H-1 -g -S1 -z "${extra[@]}" \
		-o"errors_$variant" cohort.inp >"errors_$variant.out" 2>"errors_$variant.err"
	read -r secs[$variant] rss[$variant] <"time.$variant"
	awk -v v="$variant" -v s="${secs[$variant]}" -v r="${rss[$variant]}" -v t=$T \
		'BEGIN { printf "%-6s %8.2f s per start, %6.0f MB peak RSS\n", v, s / t, r / 1024 }'
done
# An E-step of the error model: the -e run's time over its EM iterations.
iterations=$(awk '/^iterations:/ { n += $2 } END { print n }' errors_e.err)
awk -v p="${secs[plain]}" -v e="${secs[e]}" -v l="${secs[el]}" -v t=$T -v c="$iterations" 'BEGIN {
	printf "error model / none, time per start: %.2fx (goal <= 1.5x)\n", e / p
	estep = e / c
	printf "scan per start: %.2f s = %.2f E-steps of the error model (goal <= 4)\n", (l - e) / t, (l - e) / t / estep
}'
echo "scan peak RSS: $(awk -v r="${rss[el]}" 'BEGIN { printf "%.0f MB (goal <= 400 MB)", r / 1024 }')"
