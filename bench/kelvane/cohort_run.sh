#!/usr/bin/env bash
# Whole-program run of kelvane on the simulated cohort of the phasing
# benchmarks: 500 diploids x 2,000 sites (scrm, 5 Mb, 2% of genotypes
# missing), written as 0/1 input (-z, allele 0 = REF). Reports wall time and
# peak RSS of `-K10 -T5 -H-1 -g -S1`, median of RUNS runs (default 3).
# Usage: cohort_run.sh KELVANE_BINARY [WORK_FOLDER] [RUNS]
set -euo pipefail
KELVANE=$(realpath "${1:?kelvane binary}")
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=${2:-$(mktemp -d)}
RUNS=${3:-3}
TOOLS=$(cd "$(dirname "$0")/../phase-tools" && pwd)
mkdir -p "$WORK"
cd "$WORK"
if [[ ! -s cohort.inp ]]; then
	scrm 1000 1 -t 2500 -r 2000 5000000 -l 100000 -SC abs -seed 17 >sim.ms
	python3 "$TOOLS/scrm2vcf.py" sim.ms sim 5000000 2000 0.02 5
	vcf=$(ls sim*.vcf | head -n 1)
	python3 "$HERE/vcf2kelvane.py" "$vcf" >cohort.inp
fi
for run in $(seq 1 "$RUNS"); do
	/usr/bin/time -f "%e %M" -o "time.$run" "$KELVANE" -K10 -T5 -H-1 -g -S1 -z -ocohort cohort.inp >run.$run.out 2>run.$run.err
	echo "run $run: $(awk '{ printf "%s s, %.0f MB peak RSS", $1, $2 / 1024 }' "time.$run")"
done
sort -n time.* | awk -v n="$RUNS" 'NR == int((n + 1) / 2) { printf "median: %s s, %.0f MB peak RSS\n", $1, $2 / 1024 }'
