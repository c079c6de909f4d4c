#!/usr/bin/env bash
# Two kelvane binaries on the option families of the program, byte for byte:
# every file each run writes, its standard output and its standard error,
# the reference on one thread, the binary under test on 1, 4 and 8 threads
# (KELVANE_THREADS; 8 is more than the starts or fits of most families, the
# threads left over helping with the E-steps). Both binaries run under one
# name (the command line is written into the result files); the clock-seed
# line of standard error is left out. For changes meant to leave every
# output as it was (kernels, threads, refactors); prints one line per family
# and exits 1 when any family differs. A family marked "new:" is one the
# reference refuses: only the thread counts are compared. Not a test.
#
# Usage: bench/kelvane/same_outputs.sh REFERENCE_BINARY BINARY [INPUT]
#   INPUT: a kelvane genotype file (default: the 20 x 60 cohort of the
#   tests); the small fixture of the tests serves the runs with known
#   haplotypes, labels and phenotypes.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
reference=$(realpath "${1:?reference kelvane binary}")
binary=$(realpath "${2:?kelvane binary}")
data="$root/tests/kelvane/data"
input=$(realpath "${3:-$data/cohort20x60.inp}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$data/small.inp" "$data/small_haps.inp" .
cp "$input" cohort.inp
n=$(head -n 1 cohort.inp)
printf '5 5 9 5 9 9\n' >labels.txt
printf '1\n1 0 1 0\n' >pheno.txt
awk -v n="$n" 'BEGIN { for (i = 0; i < n; ++i) printf "%d ", 1 + i % 3; print "" }' >cohort_labels.txt
awk -v n="$n" 'BEGIN { srand(3); print 1; for (i = 0; i < n; ++i) printf "%d ", rand() < 0.5; print "" }' >cohort_pheno.txt

# name | arguments (the output prefix is added)
families=$(cat <<'FAMILIES'
sampling | -K4 -T4 -C10 -S7 -H30 cohort.inp
sampled outputs | -K4 -T3 -C8 -S7 -H20 -s4 -w -i -F6 -Pzs cohort.inp
known haplotypes | -K3 -T3 -C10 -S7 -H20 -s2 -w -i -F8 -bsmall_haps.inp small.inp
cluster files | -K4 -T3 -C6 -S7 -H10 -Pza -Pkk2 -Pkm5 -W cohort.inp
genotype-error model | -K3 -T3 -C8 -S7 -H10 -e -ep -ed cohort.inp
error scan | -K3 -T3 -C6 -S7 -H-1 -g -e -el cohort.inp
labels and parameters | -K3 -T3 -C6 -S7 -H10 -ucohort_labels.txt -Pp -M3 cohort.inp
simulation | -K4 -T3 -C6 -S7 -H-1 -U8 cohort.inp
two-stage EM | -K4 -T3 -C6 -t4 -m0.02 -S7 -H10 cohort.inp
K schedule | -K-111 -KL2 -KU4 -T5 -C6 -S7 -H10 cohort.inp
association | -K3 -T3 -C6 -S7 -H10 -ccohort_pheno.txt -Xc10 cohort.inp
summaries | -K3 -T3 -C6 -S7 -H-1 -g -Xucohort_labels.txt -Xh -Xzp -Xza cohort.inp
K chosen | -KL2 -KU5 -KS2 -KT2 -T4 -C8 -S3 -H20 cohort.inp
defaults | -S3 cohort.inp
new: deletion model with sampling | -K3 -T3 -C6 -S7 -H10 -d -dl2 -dr9 -s2 -F4 cohort.inp
FAMILIES
)

# run FOLDER BINARY THREADS ARGS...: one run in its own folder.
mkdir bin
run() {
	local folder=$1 threads=$3
	ln -sf "$2" bin/kelvane
	shift 3
	mkdir -p "$folder"
	cp ./*.inp ./*.txt "$folder/"
	# shellcheck disable=SC2068 # the arguments are a list of options
	(cd "$folder" && KELVANE_THREADS=$threads ../bin/kelvane -oout $@ >stdout 2>stderr.all; echo $? >status)
	grep -v '^seed = ' "$folder/stderr.all" >"$folder/stderr"
	rm -f "$folder"/stderr.all "$folder"/*.inp "$folder"/labels.txt "$folder"/pheno.txt "$folder"/cohort_*.txt
}

differing=0
while IFS='|' read -r name args; do
	name=$(echo "$name" | xargs)
	tag=$(printf '%s' "$name" | tr -c 'a-z0-9' '_')
	first=ref
	# shellcheck disable=SC2086
	if [[ "$name" == new:* ]]; then first=1; else run "$tag.ref" "$reference" 1 $args; fi
	verdict="same"
	for threads in 1 4 8; do
		# shellcheck disable=SC2086
		run "$tag.$threads" "$binary" "$threads" $args
		[[ "$first" == "$threads" ]] && continue
		if ! diff -r "$tag.$first" "$tag.$threads" >"$tag.$threads.diff" 2>&1; then
			verdict="DIFFERENT at $threads threads ($(grep -c '' "$tag.$threads.diff") diff lines: $(head -c 200 "$tag.$threads.diff" | tr '\n' ' '))"
			differing=1
			break
		fi
	done
	printf '%-34s %s (status %s, %d files)\n' "$name" "$verdict" "$(cat "$tag.$first/status")" "$(ls "$tag.$first" | wc -l)"
done <<<"$families"
exit "$differing"
