#!/usr/bin/env bash
# kelvane beside Beagle 5 on scrm cohorts (Ne 10,000, 1 Mb, 3% of genotypes
# masked as missing, truth kept): the "Accuracy and speed" table of the
# README, printed ready to paste. Every tool runs on the same cores (the CPU
# list CPUS, CORES of them; Beagle with nthreads=CORES, kelvane pinned to the
# list). Columns: discordance of the imputed genotypes at the masked entries,
# switch error of the phased heterozygotes (vkscore against the truth), wall
# time and peak memory. Not a test.
#
# Usage: bench/kelvane/accuracy.sh [SAMPLES...]   default: 300 1000
# Environment: BENCH_DIR (scratch, default build-bench-kelvane/data),
#              SITES (sites per cohort, default 300),
#              CORES (default 8), CPUS (default 0-$((CORES - 1))),
#              SETTINGS (kelvane option sets separated by ";", one row each,
#                "defaults" for none; default "-K10 -T8;defaults": K = 10
#                with 8 starts, then K chosen with 20 starts; every run adds
#                -S1),
#              BEAGLE (0 skips Beagle; default 1).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
here="$root/bench/kelvane"
tools="$root/bench/phase-tools"
build="$root/build-bench-kelvane"
work=${BENCH_DIR:-"$build/data"}
sites=${SITES:-300}
cores=${CORES:-8}
cpus=${CPUS:-"0-$((cores - 1))"}
IFS=';' read -r -a settings <<<"${SETTINGS:-"-K10 -T8;defaults"}"
others=${BEAGLE:-1}
sizes=("$@")
[[ ${#sizes[@]} -gt 0 ]] || sizes=(300 1000)

"$root/scripts/install-deps" scrm beagle python3 time util-linux
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target kelvane vkscore >/dev/null
kelvane="$build/kelvane/kelvane"
vkscore="$build/tools/vkscore"
mkdir -p "$work"
source "$tools/common.sh"

# scores LABEL SET: "discordance switch_error" of LABEL.haps against SET's truth.
scores() {
	local masked switch
	masked=$(python3 "$here/masked.py" "$work/$2.vcf" "$work/$2.true.haps" "$work/$1.haps" 2>/dev/null |
		awk '$2 > 0 { printf "%.2f%%", 100 * $1 / $2 }') || true
	switch=$("$vkscore" --truth "$work/$2.true" --phased "$work/$1" 2>/dev/null |
		awk '/^switch_error/ { printf "%.2f%%", 100 * $2 }') || true
	echo "${masked:-NA} ${switch:-NA}"
}

rows=()
row() {
	local set=$1 tool=$2 label=$3 wall kb
	read -r wall kb <"$work/$label.time"
	local mb=NA
	[[ "$kb" == NA ]] || mb=$((kb / 1024))
	read -r masked switch <<<"$(scores "$label" "$set")"
	rows+=("| ${set#kv} | $tool | $cores | $masked | $switch | $wall | $mb |")
	echo "${rows[-1]}"
}

for n in "${sizes[@]}"; do
	set="kv$n"
	simulate "$set" "$n" 1000000 "$sites" 0.03
	[[ -s "$work/$set.inp" ]] || python3 "$here/vcf2kelvane.py" "$work/$set.vcf" >"$work/$set.inp"
	for setting in "${settings[@]}"; do
		[[ "$setting" == defaults ]] && setting=""
		tag=$(printf '%s' "$setting" | tr -s -c 'A-Za-z0-9' '_')
		label="$set.kelvane${tag:+.$tag}"
		# shellcheck disable=SC2086 # the setting is a list of options
		measure "$label" taskset -c "$cpus" "$kelvane" $setting -S1 -z -Z -o"$work/$label" "$work/$set.inp"
		python3 "$here/kelvane2haps.py" "$work/${label}_hapguess_switch.out" "$work/$set.vcf" "$work/$label" 2>/dev/null || true
		chosen=$(sed -n 's/^K selected: \t\t\t //p' "$work/$label.stdout")
		row "$set" "kelvane ${setting:-(defaults)}${chosen:+, K chosen $chosen}" "$label"
	done
	[[ "$others" == 0 ]] && continue
	label="$set.beagle"
	measure "$label" taskset -c "$cpus" beagle gt="$work/$set.vcf" map="$work/$set.plink.map" out="$work/$label" \
		nthreads="$cores" seed=1
	python3 "$tools/vcf2haps.py" "$work/$label.vcf.gz" "$work/$label" 2>/dev/null || true
	row "$set" "Beagle 5" "$label"
done

echo
echo "Samples x $sites sites, 3% of genotypes masked; cores $cpus; $(date +%F), $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| samples | tool | cores | discordance (masked) | switch error | wall (s) | memory (MB) |"
echo "|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"

exit "$bench_failed"
