#!/usr/bin/env bash
# Read-aware phasing on a simulated cohort with reads (dense sites, so that
# read pairs span heterozygotes; 6 trios): the phasing mode's refusals, the
# options it ignores, its log, the schedules without MCMC and with one or no
# burn-in iteration, a file without blocks, and blocks of trio members.
source "$(dirname "$0")/cli_lib.sh"

"$VKSIM" --samples 48 --sites 500 --length-bp 50000 --trios 6 --ref-samples 10 --formats vcf,ped,ref,truth --pir --pir-span 400 \
	--pir-read 150 --pir-depth 5 --pir-error 0.01 --seed 21 --out as >/dev/null || fail "vksim"
ref=(--input-ref as.ref.haplotypes as.ref.legend as.ref.samples)
# The first child of a trio (the third sample of the first family).
child=$(awk 'NR > 2 && $4 != 0 { print $2; exit }' as.true.sample)
awk -v drop="$child" 'NR == 1 { n = $2; print; next } NR <= n + 1 { print; next }
	left == 0 { left = $2; skip = ($1 == drop); if (!skip) print; next }
	{ left--; if (!skip) print }' as.pir >nochild.pir
printf 'MAP 0\n' >empty.pir
# A map whose positions are none of the run's.
awk 'NR == 1 { n = $2 } NR > 1 && NR <= n + 1 { $1 += 5000000 } { print }' as.pir >far.pir
grep -v '^#' as.vcf | cut -f 2 >everywhere.txt

# The PED input carries the pedigree columns, so the trios are phased as such.
assemble_with() {
	local name=$1
	shift
	"$VORSKEN" -assemble --input-ped as --seed 5 --thread 2 -L "$name.log" "$@" >"$name.out" 2>&1
}
assemble() {
	local name=$1
	shift
	assemble_with "$name" "${fast[@]}" "$@"
}

check "runs" assemble run --input-pir as.pir --output-max run --output-graph run.graph
check "two passes" test "$(grep -c '^Assembling reads on graphs$' run.log)" -eq 2
for line in "PIRs used" "samples covered by PIRs" "heterozygotes covered by PIRs" "graph segments covered by PIRs"; do
	check "two [$line] lines" test "$(grep -c "^  \* [0-9]* / [0-9]* $line\$" run.log)" -eq 2
done
check "trio members are not covered" grep -q "^  \* 30 / 36 samples covered by PIRs$" run.log
# The 6 children and 12 parents of the trios are members of the run whose
# reads are not used: said so (twice, one per pass), none named nobody.
check "trio members' blocks: said unused" test "$(grep -c "18 PIR blocks name members of duos or trios, or haploid individuals: the reads reweight the graphs of unrelated individuals only" run.out)" -eq 2
check "trio members' blocks: none names nobody" bash -c "! grep -q 'name no individual of the run' run.out"
check "one parameter block only" bash -c "! grep -q 'MCMC: ' run.log"
check "window model line" grep -q "Window-based model (VORSKEN v2)" run.log
check "consistent with the genotypes" consistent run as.vcf

check "ignored options run" assemble ignored --input-pir as.pir --output-max ignored --output-graph ignored.graph --model-version1 --run 3
check "warning for --model-version1" grep -q "model-version1 is ignored" ignored.out
check "warning for --run" grep -q "run is ignored" ignored.out
check "ignored options change nothing (haps)" cmp -s run.haps ignored.haps
check "ignored options change nothing (graph)" cmp -s run.graph ignored.graph

check "a trio child's block" assemble nochild --input-pir nochild.pir --output-max nochild --output-graph nochild.graph
check "a trio child's reads change no graph" cmp -s run.graph nochild.graph
check "a trio child's reads are declared" test "$(grep -m 1 'PIRs used' run.log)" != "$(grep -m 1 'PIRs used' nochild.log)"

check "no MCMC" assemble nomcmc --input-pir as.pir --output-max nomcmc "${ref[@]}" --no-mcmc
check "no MCMC: one burn-in" test "$(grep -c 'Burn-in iteration \[1/1\]' nomcmc.log)" -eq 1
check "no MCMC: one pruning" test "$(grep -c 'Pruning iteration \[1/1\]' nomcmc.log)" -eq 1
check "no MCMC: one main" test "$(grep -c 'Main iteration \[1/1\]' nomcmc.log)" -eq 1
check "no MCMC: no Gibbs sampling line" grep -q "No Gibbs sampling" nomcmc.log
check "no MCMC: window model line" grep -q "Window-based model (VORSKEN v2)" nomcmc.log
check "--burn 1" assemble_with burn1 --input-pir as.pir --output-max burn1 --burn 1 --prune 2 --main 3
check "--burn 0" assemble_with burn0 --input-pir as.pir --output-max burn0 --burn 0 --prune 2 --main 3

# A read file of which no read is used says why, in each pass.
cases -assemble <<EOF_CASES
0 | reads of the PIR file [far.pir] was used: none of the 500 site lines of its map names a site of the run | --input-ped as --input-pir far.pir --output-max far ${fast[*]}
EOF_CASES
check "no read used: said in each pass" test "$(grep -c 'reads of the PIR file \[far.pir\] was used' case.out)" -eq 2
check "reads in use: no such warning" bash -c "! grep -q 'was used:' run.out"

# Reads help: fewer switches than without them; no block: as the phasing mode.
check "no blocks" assemble empty --input-pir empty.pir --output-max empty
check "no blocks: 0 samples covered, twice" test "$(grep -c '^  \* 0 / 36 samples covered by PIRs$' empty.log)" -eq 2
check "phasing mode" phase phased --input-ped as --seed 5 --thread 2 "${fast[@]}" --output-max phased
for p in run empty phased; do "$VKSCORE" --truth as.true --phased "$p" >"$p.score" 2>&1; done
se() { awk '$1 == "switch_error" { print $2 }' "$1.score"; }
check "reads lower the switch error" awk -v a="$(se run)" -v p="$(se phased)" 'BEGIN { exit !(a < p) }'
check "no blocks: switch error near the phasing mode's" awk -v a="$(se empty)" -v p="$(se phased)" 'BEGIN { exit !(a <= 1.1 * p + 0.002) }'

# Refusals: status 1 and the phasing mode's messages, before any output.
base="--input-ped as --input-pir as.pir --output-max out"
before=$(md5sum as.pir as.vcf)
cases -assemble <<EOF_CASES
1 | You must use at least 1 pruning iteration | $base --prune 0
1 | You must use at least 1 main iteration | $base --main 0
1 | You must use at least 5 conditioning haplotypes for phasing | $base --states 0
1 | You must use at least 5 conditioning haplotypes for phasing | $base --states 0 --model-version1
1 | You must use at least 10 conditioning states for phasing | $base --states 9 --no-mcmc ${ref[*]}
1 | You must specify a window size of at least 0.1 Mb | $base --window 0.01
1 | You must specify a rho value comprised between 0 and 1 | $base --rho 2
1 | You must specify a positive effective size | $base --effective-size 0
1 | The --noped and --pedwise options are incompatible with one another. | $base --noped --pedwise
1 | To get rid of the MCMC scheme, you must specify a reference panel of haplotypes via --input-ref | $base --no-mcmc
1 | You must specify a file with the list of BAM files to be used with --input-pir | --input-vcf as.vcf --output-max out
1 | nothere.pir is impossible to open, check file existence or reading permissions | --input-vcf as.vcf --input-pir nothere.pir --output-max out
1 | The output file [as.pir] is the input file [as.pir] | $base --output-graph as.pir
1 | No site to phase: the site exclude list [everywhere.txt] of --exclude-snp | $base --exclude-snp everywhere.txt
EOF_CASES
check "refusals leave the inputs intact" test "$before" == "$(md5sum as.pir as.vcf)"

finish
