#!/usr/bin/env bash
# kelvane on the command line: the table of refused options and bad inputs
# (status and message), the golden run, and the checks of single behaviours
# that need the whole program (write failure, allocation failure, missing
# data codings, the K schedule). The runs use 4 threads; the golden ones are
# repeated on one thread at the end.
KELVANE=${1:?kelvane binary}
export KELVANE_THREADS=4
DATA=${2:?folder of the fixtures}
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
CLI_DATA=$DATA
source "$(dirname "$0")/../cli/cli_lib.sh" "$SCRATCH/work"

# unsanitized [LIBS]: kelvane is built without the sanitizers (those whose
# libraries the pattern names, by default the address and thread ones),
# which reserve more address space than a memory limit allows and run the
# long cases slowly.
unsanitized() {
	[[ -z "${KELVANE_SANITIZED:-}" ]] && ! grep -qE "${1:-libasan|libtsan}" <<<"$(ldd "$KELVANE" 2>/dev/null)"
}

cp "$DATA/small.inp" "$DATA/small_haps.inp" .
# Bad inputs, each a small change of small.inp.
printf -- '-4\n6\n' >negative.inp
printf '4\n0\n' >zeroloci.inp
printf '1\n3\nP 1 x 3\n#a\nAAA\nAAA\n' >badpos.inp
printf '1\n3\nP 1 nan 3\n#a\nAAA\nAAA\n' >nanpos.inp
printf '1\n3\nP 1 2\n' >shortpos.inp
printf '1\n3\nP 1 2 3\nSMS\n#a\nAAA\nAAA\n' >mline.inp
printf '1\n3\nP 1 2 3\nSS\n#a\nAAA\nAAA\n' >short_type.inp
printf '1\n3\nP 1 2 3\nsss\n#a\nAAA\nAAA\n' >lower_type.inp
printf '1\n3\nSS\nM\n#a\nAAA\nAAA\n' >late_m.inp
printf '2\n6\n#a\nACGTA\0\nACGTAC\n#b\nACGTAT\nACGTAC\n' >nul.inp
printf '2\n3\n#a\nAAC\nAAC\n#b\nAAC\nA\001C\n' >ctrl.inp
printf 'a\001b\n3\n#a\nAAA\nAAA\n' >ctrl_count.inp
printf '2\n2\n#a\nAC\nGC\n#b\nTC\nAC\n' >triallelic.inp
printf '3\n#h1\nACGTAC\n#h2\nGCAGTA\n#h3\nTCGTAC\n' >haps_triallelic.inp
printf '3\n1000000\n#a\nAC\nAC\n' >huge.inp
printf '1\n2\nAC\nAC\n' >noid.inp
printf '1\n3\nP 10 20 15\n#a\nAAC\nACC\n' >decreasing.inp
printf '1\n2\n#a\n0.1 0.5 0.4\n0.2 -1 0.3\n' >negative_like.inp
printf '1\n3\n#a\n0.1 0.5 0.4 0.2 0.1 0.3\nnan 1 1\n' >nan_like.inp
printf '2\n2\n#a\n1 0 0 0 1 0\n#b\n1 0 0\n' >short_like.inp
printf '5 5 -9999 5 1 1\n' >labels_bad.txt
printf '5 5 9\n' >labels_short.txt
cp small.inp x_finallikelihoods
printf '2\n3 7\n' >sites_bad.txt
printf '2\n0 3\n' >sites_zero.txt
printf 'abc\n3\n#a\nAAA\nAAA\n' >n_abc.inp
printf '' >empty.inp
printf '2\n' >n_only.inp
printf '1\n3\nP 1 2 3 4\n#a\nAAA\nAAA\n' >longpos.inp
printf '1\n3\nP 1 2x 3\n#a\nAAA\nAAA\n' >pos2x.inp
printf '0\n20000000\n' >zero.inp
printf '1\n100000000\n#a\nAAA\nAAA\n' >huge_l.inp
printf '1\n3\n#a\nAAAC\nAAA\n' >longrow.inp
printf '1\n3\n#a\nAAA\nAAA\n#b\nAAA\nAAA\n' >more_ind.inp
printf '2\n3\n#a\nAA\nAAA\n#b\nAAA\nAAA\n' >shortrow.inp
printf '2\n3\nAAC\nACC\n#b\nAAA\nAAA\n' >no_idline.inp
printf '1\n2\n#a\n0.1 0.5 0.4 0.2 0.1 0.3 0.5\n' >long_like.inp
printf 'abc\n#h\nAAAAAA\n' >haps_abc.inp
printf '3000000000\n#h\nAAAAAA\n' >haps_huge.inp
printf '1\n#h1\nACGTAC\n#h2\nGCAGTA\n' >haps_more.inp
printf '1\n#h1\nACG\n' >haps_short.inp
printf '2\n#h1\nTCGTAC\n#h2\nGCAGTA\n' >haps_third.inp
printf '' >labels_empty.txt
printf '5 5 x 5 1 1\n' >labels_x.txt
printf '9 5 5 9 5 5 9\n' >labels_long.txt
printf '5 5 9 9\n5 9\n' >labels_two_lines.txt
printf '1\n3 5\n' >sites_long.txt
printf '1\n1 0 1 0 1\n' >ph_long.txt
printf '2\n1 0 1 0\n0 1 0 1\n1 1 0 0\n' >ph_lines.txt
printf 'x\n1 0 1 0\n' >ph_count.txt
mkdir -p folder.inp

while IFS='|' read -r status text args; do
	[[ -z "$status" || "$status" == \#* ]] && continue
	status=${status// /}
	text=${text# }
	text=${text% }
	rm -f seeds2read.txt
	if [[ "$args" == *@seeds=* ]]; then
		printf '%s\n1 2 x\n' "${args##*@seeds=}" >seeds2read.txt
		args=${args%@seeds=*}
	fi
	eval "set -- $args"
	"$KELVANE" "$@" >case.out 2>&1
	got=$?
	if [[ $got -ne $status ]]; then
		fail "[$args]: status $got, expected $status: $(tail -n 2 case.out | tr '\n' ' ')"
	elif ! grep -qF -- "$text" case.out; then
		fail "[$args]: output lacks [$text]: $(tail -n 2 case.out | tr '\n' ' ')"
	else
		pass
	fi
done <"$DATA/cli_cases.txt"

# Counts that the file cannot hold are refused before anything is sized from
# them: under a small address-space limit the refusal comes, not a failed
# allocation (not under the sanitizers, which reserve more than the limit).
if unsanitized; then
	while IFS='|' read -r text args; do
		# shellcheck disable=SC2086
		(ulimit -v 100000 && "$KELVANE" -K2 -T1 -C1 -g -H-1 $args >case.out 2>&1)
		got=$?
		[[ $got -eq 1 ]] && grep -qF -- "$text" case.out && pass ||
			fail "[$args] under ulimit -v: status $got: $(tail -n 2 case.out | tr '\n' ' ')"
	done <<'CASES'
zero.inp line 1: no individual (and no known haplotype, -b): nothing to fit|zero.inp
huge_l.inp: 1 individuals of 100000000 loci cannot be in a file|huge_l.inp
huge_l.inp: 1 individuals of 100000000 loci cannot be in a file|-Xx huge_l.inp
haps_huge.inp: 3000000000 haplotypes of 6 loci cannot be in a file|-bhaps_huge.inp small.inp
CASES
fi

# Every refusal goes to standard error, whichever step makes it; standard
# output keeps the progress lines only.
while IFS='|' read -r text args; do
	# shellcheck disable=SC2086
	"$KELVANE" -K2 -T1 -C2 -g -H-1 $args >case.out 2>case.err
	got=$?
	[[ $got -ne 0 ]] && grep -qF -- "$text" case.err && ! grep -qF -- "$text" case.out && pass ||
		fail "[$args]: status $got, not on standard error alone: $text"
done <<'CASES'
error opening file iRead_data_pre: cannot open missing.inp|missing.inp
error opening file iReaddata_pre|-bmissing.inp small.inp
non-S char in S/M line: M|mline.inp
error: more than two alleles: A, G, and T|triallelic.inp
problem with input: ind 2, locus 1; perhaps more than two allelic types encountered|triallelic.inp
error opening missing.txt in read-vector-int|-umissing.txt small.inp
cannot open absent_alphahat.txt|-S-5 -Iabsent -onew small.inp
CASES

# run NAME ARGS...: kelvane with its standard error as NAME.err.
run() {
	local name=$1
	shift
	"$KELVANE" "$@" >"$name.out" 2>"$name.err"
}

# Golden run: 4 diploids x 6 loci with missing alleles and two known
# haplotypes. The recap lines, the per-start log-likelihoods (seeds from
# srand(7)) and the allele letters must not change.
if run golden -K2 -T2 -C10 -S7 -H-1 -g -bsmall_haps.inp -ogolden small.inp; then
	pass
	for f in golden_finallikelihoods golden_origchars; do
		cmp -s "$f" "$DATA/golden/$f" && pass || fail "$f differs from the golden file"
	done
	sed -n '/^Total proportion/,/^2 haplotypes/p' golden.err >golden.recap
	cmp -s golden.recap "$DATA/golden/golden.recap" && pass || fail "recap lines differ from the golden file"
	seeds=$(cut -f 1 golden_finallikelihoods | tr '\n' ' ')
	[[ "$seeds" == "1045618677 1863967299 " ]] && pass || fail "start seeds of srand(7): $seeds"
	# One start with the seed of the second start repeats it.
	second=$(sed -n 2p golden_finallikelihoods)
	if run again -K2 -T1 -C10 -S"${second%%$'\t'*}" -H-1 -g -bsmall_haps.inp -oagain small.inp; then
		[[ "$(cat again_finallikelihoods)" == "$second" ]] && pass || fail "-T1 with the second seed: $(cat again_finallikelihoods)"
	else
		fail "-T1 run: $(tail -n 1 again.err)"
	fi
else
	fail "golden run: status $?: $(tail -n 2 golden.err | tr '\n' ' ')"
fi

# Imputation: the imputed genotypes (without the header box, which holds
# the binary's path), the filled known haplotypes and the probability files.
if run imputed -K2 -T2 -C10 -S7 -H-1 -bsmall_haps.inp -Pm -Pa -q0.9 -oimputed small.inp; then
	sed -n '/^BEGIN GENOTYPES/,$p' imputed_genotypes.out >imputed.genotypes
	for f in imputed.genotypes imputed_haplotypes.out imputed_missinggt.txt imputed_allgtprobs.txt; do
		cmp -s "$f" "$DATA/golden/$f" && pass || fail "$f differs from the golden file"
	done
	grep -q '^BEGIN DESCRIBE_TASKS$' imputed_genotypes.out && grep -qx ' imputed genotypes' imputed_genotypes.out && pass ||
		fail "imputed genotypes: no header box"
else
	fail "imputation run: $(tail -n 2 imputed.err | tr '\n' ' ')"
fi
if run plain -K2 -T1 -C5 -S7 -H-1 -Z0 -oplain small.inp; then
	grep -qvE '^[012]{6}$' plain_genotypes.out && fail "-Z0: not a matrix of 0, 1, 2: $(cat plain_genotypes.out)" || pass
else
	fail "-Z0 run: $(tail -n 1 plain.err)"
fi

# Per-diploid cluster files: every start appends its block of pair
# posteriors (-Pza); -W keeps the last start's expected copies on the
# window, the whole sequence when the window is empty (-Pzb = -Pze).
if run zprobs -K2 -T2 -C3 -S7 -H-1 -Pza -W -Pzb2 -Pze4 -ozprobs small.inp; then
	[[ $(ls zprobs_allzprobs.txt_* | wc -l) -eq 4 && $(grep -c '^> start' zprobs_allzprobs.txt_3) -eq 2 &&
		$(grep -cx '(1,1) (1,2) (2,2)' zprobs_allzprobs.txt_3) -eq 2 && $(wc -l <zprobs_allzprobs.txt_3) -eq 16 ]] &&
		pass || fail "-Pza files: $(head -n 3 zprobs_allzprobs.txt_3 | tr '\n' ' ')"
	[[ $(wc -l <zprobs_E-Cluster-memberships.txt_2) -eq 3 ]] && pass || fail "-W window of loci 2..4"
	awk '{ if ($1 + $2 < 1.9999 || $1 + $2 > 2.0001) bad = 1 } END { exit bad }' zprobs_E-Cluster-memberships.txt_2 &&
		pass || fail "-W: expected copies do not sum to 2"
else
	fail "-Pza run: $(tail -n 1 zprobs.err)"
fi
if run window -K2 -T1 -C3 -S7 -H-1 -W -Pzb3 -Pze3 -owindow small.inp; then
	[[ $(wc -l <window_E-Cluster-memberships.txt_1) -eq 6 ]] && pass || fail "-Pzb = -Pze: not the whole sequence"
else
	fail "-W run: $(tail -n 1 window.err)"
fi

# Choosing K: one line per candidate (KL, KL + step, ... KU), then the
# constant-alpha choice at the chosen K; with nothing masked KL is kept.
if run choose -KL1 -KU3 -KI1 -KP0.3 -KT2 -T1 -C5 -S7 -H-1 -ochoose small.inp; then
	selected=$(sed -n 's/^K selected: \t\t\t //p' choose.err)
	[[ $(cut -f 1 choose_kselect | tr '\n' ' ') == "K 1 2 3 K $selected $selected " ]] && pass ||
		fail "_kselect (K selected: $selected): $(cat choose_kselect)"
	[[ $(grep -c 'alpha constant = [01])$' choose_kselect) -eq 2 ]] && pass || fail "_kselect: no alpha lines"
	# The smallest K among those with the fewest errors.
	best=$(sed -n 2,4p choose_kselect | sort -t $'\t' -k2,2n -k1,1n | head -n 1 | cut -f 1)
	[[ "$selected" == "$best" ]] && pass || fail "K selected $selected, fewest errors at $best"
else
	fail "choosing K: $(tail -n 1 choose.err)"
fi
if run nomask -KL2 -KU4 -KI5 -KP0 -KS1 -KT1 -T1 -C3 -S7 -H-1 -onomask small.inp; then
	[[ $(sed -n 2,3p nomask_kselect | cut -f 1,4 | tr '\n\t' '  ') == "2 NA 4 NA " ]] && pass || fail "nothing masked: $(cat nomask_kselect)"
	grep -q $'^K selected: \t\t\t 2$' nomask.err && grep -q 'no genotype could be masked' nomask.err && pass ||
		fail "nothing masked: KL not kept or no warning"
else
	fail "nothing masked: $(tail -n 1 nomask.err)"
fi

# Best guesses (H >= 0): the phased genotypes of a golden run, and a cohort
# without any heterozygote, whose guesses are its input genotypes.
if run guess -K2 -T2 -C10 -S7 -H20 -bsmall_haps.inp -oguess small.inp; then
	sed -n '/^BEGIN GENOTYPES/,$p' guess_hapguess_switch.out >guess.genotypes
	cmp -s guess.genotypes "$DATA/golden/guess.genotypes" && pass || fail "guess.genotypes differs from the golden file"
	grep -qx 'minimize switch error' guess_hapguess_switch.out && pass || fail "_hapguess_switch.out: no task line"
	[[ ! -e guess_genotypes.out ]] && pass || fail "_genotypes.out written with H >= 0"
else
	fail "best-guess run: $(tail -n 2 guess.err | tr '\n' ' ')"
fi
printf '3\n4\n#a\nAACC\nAACC\n#b\nGACT\nGACT\n#c\nAACT\nAACT\n' >homozygous.inp
if run homozygous -KL1 -KU3 -KI1 -T2 -C5 -S1 -ohomozygous homozygous.inp; then
	[[ "$(sed -n '/^BEGIN GENOTYPES/,$p' homozygous_hapguess_switch.out | tr '\n' '|')" == \
		"BEGIN GENOTYPES|#a|A A C C|A A C C|#b|G A C T|G A C T|#c|A A C T|A A C T|END GENOTYPES" ]] && pass ||
		fail "no heterozygote: $(sed -n '/^BEGIN GENOTYPES/,$p' homozygous_hapguess_switch.out | tr '\n' '|')"
else
	fail "no heterozygote: $(tail -n 2 homozygous.err | tr '\n' ' ')"
fi

# -U: every start appends U haplotypes of 0 and 1, no id lines.
if run simulated -K2 -T2 -C3 -S7 -H-1 -g -U5 -osimulated small.inp; then
	[[ $(grep -cE '^[01]{6}$' simulated_hapsfrommodel.out) -eq 10 && $(wc -l <simulated_hapsfrommodel.out) -eq 10 ]] &&
		grep -q '^simulating 5 haplotypes from model: simulated_hapsfrommodel.out$' simulated.out && pass ||
		fail "-U: $(cat simulated_hapsfrommodel.out | tr '\n' ' ')"
else
	fail "-U run: $(tail -n 1 simulated.err)"
fi

# -K-111 gives q = T / (KU + 1 - KL) starts per K, KU taking the rest.
if run schedule -K-111 -KL2 -KU3 -T5 -C3 -S3 -H-1 -g -oschedule small.inp; then
	grep -A1 -x 'values of K to be used:' schedule.err | tail -n 1 | grep -qx '2 2 3 3 3 ' && pass ||
		fail "K schedule: $(grep -A1 'values of K' schedule.err | tr '\n' ' ')"
	[[ $(wc -l <schedule_finallikelihoods) -eq 5 ]] && pass || fail "-K-111: not one line per start"
else
	fail "-K-111 run: $(tail -n 1 schedule.err)"
fi

# A 9-digit locus count and positions spread over two lines, read whole.
{ printf '4\n000000006\nP 100 200 350\n400 800 1000\nSSSSSS\n'; tail -n +5 small.inp; } >wide.inp
if run wide -K2 -T2 -C10 -S7 -H-1 -g -bsmall_haps.inp -owide wide.inp; then
	cmp -s wide_finallikelihoods golden_finallikelihoods && pass || fail "9-digit count: results differ"
else
	fail "9-digit count: $(tail -n 1 wide.err)"
fi

# -B reads each individual's two rows as known haplotypes, positions over
# several lines as well.
if run haps -K2 -T1 -C5 -S1 -H-1 -g -B -ohaps wide.inp; then
	grep -q '^0 diploid individuals, 6 loci$' haps.err && grep -q '^8 haplotypes $' haps.err && pass ||
		fail "-B recap: $(grep -E 'diploid|haplotypes' haps.err | tr '\n' ' ')"
else
	fail "-B run: $(tail -n 1 haps.err)"
fi

# Likelihood input: a triple 0 0 0 is missing data, read as 1 1 1 and counted.
printf '2\n3\n#a\n0.9 0.1 0 0 0 0 0.2 0.7 0.1\n#b\n0 0 1 0.5 0.5 0 0 0 0\n' >likes.inp
if run likes -K2 -T1 -C5 -S1 -g -Xx -olikes likes.inp; then
	grep -q '^2 likelihood triples 0 0 0 (missing data) read as 1 1 1$' likes.err && pass || fail "0 0 0 triples not counted"
	grep -q 'number of internal zeroes in data: 10$' likes.out && pass || fail "internal zeroes line: $(cat likes.out)"
else
	fail "likelihood input: $(tail -n 1 likes.err)"
fi

# Subpopulation labels, the deletion model and the cluster-dose file.
printf '5 5 9 5 9 9\n' >labels.txt
if run labels -K3 -T2 -C5 -S2 -H-1 -g -ulabels.txt -bsmall_haps.inp -d -dl2 -dr4 -Pkk2 -Pkm3 -olabels small.inp; then
	grep -q 'subpopulation labels recoded as: 1  1  2  1  2  2' labels.out && pass || fail "recoded labels: $(cat labels.out)"
	[[ $(wc -l <labels_E-Cluster-memberships.txt) -eq 4 ]] && pass || fail "cluster doses: not one line per diploid"
	awk '$1 < 0 || $1 > 2 { bad = 1 } END { exit bad }' labels_E-Cluster-memberships.txt && pass || fail "cluster doses outside [0, 2]"
else
	fail "labels run: $(tail -n 1 labels.err)"
fi

# Genotype-error model: the summary table of a fixed run (golden), every
# code on a cohort with a locus nobody is typed at (no NaN, "NA" rates), and
# an unsorted error-site list with repeats acting as its sorted set.
if run errors -K2 -T2 -C10 -S7 -H-1 -e -er -ed -oerrors small.inp; then
	for f in errors_LD-error_summary.txt errors_finallikelihoods errors_lderr.all; do
		cmp -s "$f" "$DATA/golden/$f" && pass || fail "$f differs from the golden file"
	done
	grep -q '^using model for genotype errors$' errors.err && pass || fail "no error-model line"
else
	fail "error-model run: $(tail -n 1 errors.err)"
fi
# -ep: the doubted genotypes, listed during the start at T = 1 and once
# from the averaged posteriors at T = 3.
for T in 1 3; do
	if run "ep$T" -K2 -T$T -C10 -S7 -H-1 -e -ep -eh0.05 -oep$T small.inp; then
		cmp -s "ep${T}_errorprobs.txt" "$DATA/golden/ep${T}_errorprobs.txt" && pass ||
			fail "ep${T}_errorprobs.txt differs from the golden file"
	else
		fail "-ep at T = $T: $(tail -n 1 "ep$T.err")"
	fi
done
printf '3\n3\n#a\nAC?\nAC?\n#b\nAG?\nCG?\n#c\nCC?\nAG?\n' >untyped.inp
for code in -e -ema -emb -emc -emf -ems -em1 '-e -Xm' '-e -Xn'; do
	# shellcheck disable=SC2086
	if run untyped -K2 -T2 -C10 -S3 -H-1 $code -er -ountyped untyped.inp; then
		! grep -qi nan untyped_LD-error_summary.txt && pass || fail "$code: NaN in the summary"
		grep -qP '^3\t\?\t\?\tNA\t0.0000\tNA\t' untyped_LD-error_summary.txt && pass ||
			fail "$code: untyped locus: $(tail -n 1 untyped_LD-error_summary.txt)"
	else
		fail "$code on an untyped locus: $(tail -n 1 untyped.err)"
	fi
done
printf '3\n5 2 5\n' >sites_unsorted.txt
printf '2\n2 5\n' >sites_sorted.txt
run unsorted -K2 -T1 -C10 -S7 -H-1 -e -er -essites_unsorted.txt -ounsorted small.inp &&
	run sorted -K2 -T1 -C10 -S7 -H-1 -e -er -essites_sorted.txt -osorted small.inp &&
	cmp -s unsorted_LD-error_summary.txt sorted_LD-error_summary.txt && pass ||
	fail "an unsorted error-site list gives other matrices than its sorted set"
awk -F'\t' 'NR > 1 && $1 != 2 && $1 != 5 && ($8 != "0.0010" || $7 != "0.9990") { bad = 1 } END { exit bad }' \
	sorted_LD-error_summary.txt && pass || fail "unlisted loci changed their matrices"

# Parameter files: a block per group and start, headers with the original
# labels, rates with the rate model, the error matrices with the error model;
# one locus writes the rate 999.0.
if run params -K2 -T2 -C5 -S7 -H-1 -g -Pp -e -ulabels.txt -bsmall_haps.inp -M3 -oparams small.inp; then
	for f in params_alphahat.txt params_thetahat.txt params_rhat.txt params_eparams.txt; do
		cmp -s "$f" "$DATA/golden/$f" && pass || fail "$f differs from the golden file"
	done
else
	fail "-Pp run: $(tail -n 1 params.err)"
fi
printf '1\n1\n#a\nA\nC\n' >one.inp
run one -K2 -T1 -C5 -S7 -H-1 -g -p -M3 -oone one.inp && [[ "$(cat one_rhat.txt)" == $'> start 0\n999.0000000000' ]] &&
	pass || fail "one locus: rate file $(cat one_rhat.txt)"

# -XE: the error matrices read back start by start give the same blocks at
# the printed precision; a missing block, a malformed one and the read-back
# file as an output are refused.
if run readback -K2 -T2 -C0 -S7 -H-1 -g -e -XE -Iparams -Pp -oreadback small.inp; then
	cmp -s readback_eparams.txt params_eparams.txt && pass || fail "-XE: the matrices read back differ"
else
	fail "-XE run: $(tail -n 1 readback.err)"
fi
cp params_eparams.txt good_eparams.txt
sed '1s/^> start 0/start 0/' good_eparams.txt >nohead_eparams.txt
sed '2s/\t[0-9.]*\t$/\t/' good_eparams.txt >short_eparams.txt
sed '3s/^[0-9.]*/1.5000/' good_eparams.txt >range_eparams.txt
sed '4s/$/ x/' good_eparams.txt >extra_eparams.txt
while IFS='|' read -r status text args; do
	# shellcheck disable=SC2086
	"$KELVANE" -K2 -C0 -S7 -H-1 -g -e -XE $args small.inp >case.out 2>&1
	got=$?
	[[ $got -eq $status ]] && grep -qF -- "$text" case.out && pass ||
		fail "[-XE $args]: status $got: $(tail -n 2 case.out | tr '\n' ' ')"
done <<'CASES'
1|no further block of 6 lines|-T3 -Igood -onew3
1|output file good_eparams.txt is the input file good_eparams.txt|-T1 -Igood -Pp -ogood
2|nohead_eparams.txt line 1: a block begins with "> start"|-T1 -Inohead -onohead
2|short_eparams.txt line 2: 9 numbers within [0, 1] expected|-T1 -Ishort -oshort
2|range_eparams.txt line 3: 9 numbers within [0, 1] expected|-T1 -Irange -orange
2|extra_eparams.txt line 4: 9 numbers within [0, 1] expected|-T1 -Iextra -oextra
1|cannot open absent_eparams.txt|-T1 -Iabsent -oabsent
CASES

# A failed write is reported, never a short file with status 0.
ln -s /dev/full full_finallikelihoods
run full -K2 -T1 -C2 -S1 -H-1 -g -ofull small.inp
status=$?
[[ $status -eq 1 ]] && grep -q 'cannot write full_finallikelihoods' full.err && pass ||
	fail "write failure: status $status: $(cat full.err)"

# A failed run damages nothing: a rerun that fails while reading (a third
# allele), during the starts (a read-back file without the third start's
# block) or on its last write (an output on a full device) leaves every
# output of the earlier run byte-identical and no temporary file behind.
rerun_args="-K2 -T2 -C5 -S7 -H10 -w -i -F8 -s2 -Pzs -Pza -W -U3 -e -ed -ep -Xurerun_labels.txt -Xh"
printf '5 5 9 9\n' >rerun_labels.txt
# shellcheck disable=SC2086
if run prev $rerun_args -Pp -oprev small.inp; then
	sha256sum prev_* >prev.sums
	[[ $(wc -l <prev.sums) -ge 20 ]] && pass || fail "the earlier run wrote $(wc -l <prev.sums) files"
	ln -s /dev/full prev_missinggt.txt
	while IFS='|' read -r status text args; do
		# shellcheck disable=SC2086
		# Another seed: any file it rewrote would differ.
		"$KELVANE" $rerun_args -S8 -oprev $args >case.out 2>&1
		got=$?
		[[ $got -eq $status ]] && grep -qF -- "$text" case.out && pass ||
			fail "rerun [$args]: status $got: $(tail -n 2 case.out | tr '\n' ' ')"
		sha256sum -c --quiet prev.sums >/dev/null 2>&1 && pass || fail "rerun [$args] changed the earlier outputs"
		[[ -z "$(ls -A | grep '^\.kelvane-')" ]] && pass || fail "rerun [$args] left $(ls -A | grep '^\.kelvane-')"
	done <<'CASES'
1|A from small.inp line 7 (individual 1)|-bhaps_third.inp small.inp
1|prev_eparams.txt line 15: no further block of 6 lines|-T3 -XE -Iprev small.inp
1|cannot write prev_missinggt.txt|-Pm small.inp
CASES
	rm prev_missinggt.txt
	# Messages that cannot be written (standard output on a full device)
	# fail the run before anything is moved into place.
	# shellcheck disable=SC2086
	"$KELVANE" $rerun_args -S8 -oprev small.inp >/dev/full 2>case.out
	got=$?
	[[ $got -eq 1 ]] && grep -q '^cannot write the standard output (No space left on device)' case.out && pass ||
		fail "standard output on a full device: status $got: $(tail -n 1 case.out)"
	sha256sum -c --quiet prev.sums >/dev/null 2>&1 && pass || fail "a run on a full screen output changed the outputs"
	# So do messages on a pipe whose reader is gone: the write fails (no
	# SIGPIPE, status 141), the run ends with status 1 and a message, and
	# removes its temporaries. A fifo whose only reader closed it before the
	# run: a reader gone before the first write, whatever the timing.
	rm -f closed.fifo
	mkfifo closed.fifo
	exec 8<>closed.fifo 9>closed.fifo 8<&-
	# shellcheck disable=SC2086
	"$KELVANE" $rerun_args -S8 -oprev small.inp >&9 2>case.out
	got=$?
	exec 9>&-
	[[ $got -eq 1 ]] && grep -qx 'cannot write the standard output (Broken pipe): the run.s messages are lost, and its output files are not moved into place' case.out &&
		pass || fail "standard output on a closed pipe: status $got: $(tail -n 1 case.out)"
	sha256sum -c --quiet prev.sums >/dev/null 2>&1 && pass || fail "a run on a closed pipe changed the outputs"
	[[ -z "$(ls -A | grep '^\.kelvane-')" ]] && pass || fail "a run on a closed pipe left $(ls -A | grep '^\.kelvane-')"
	# The moves into place are whole: a folder made at an output name once
	# the run waits before its moves (KELVANE_TEST_PAUSE_AT_MOVES), where
	# its names were checked long before, fails that move; the outputs
	# moved before it are taken back.
	# shellcheck disable=SC2086
	KELVANE_TEST_PAUSE_AT_MOVES=1 "$KELVANE" $rerun_args -S8 -Pm -oprev small.inp >case.out 2>&1 &
	pid=$!
	for _ in $(seq 300); do
		[[ -e ".kelvane-$pid-prev_missinggt.txt" ]] && break
		sleep 0.05
	done
	mkdir prev_missinggt.txt
	wait "$pid"
	got=$?
	[[ $got -eq 1 ]] && grep -qx 'cannot write prev_missinggt.txt: Is a directory' case.out &&
		grep -qx 'no output was replaced: the earlier files are as they were' case.out && pass ||
		fail "a move over a folder: status $got: $(tail -n 2 case.out | tr '\n' ' ')"
	sha256sum -c --quiet prev.sums >/dev/null 2>&1 && pass || fail "a failed move left a mixed set of outputs"
	[[ -z "$(ls -A | grep '^\.kelvane-')" && -d prev_missinggt.txt ]] && pass ||
		fail "a failed move left $(ls -A | grep '^\.kelvane-' | tr '\n' ' ')"
	rmdir prev_missinggt.txt
	# Only a file the run wrote moves into place: a temporary replaced by a
	# link to another file while the run waits before its moves stops the
	# run; the earlier outputs stay, the other file is neither written nor
	# moved in, and the link (not the run's) is not removed.
	printf 'precious\n' >victim
	# shellcheck disable=SC2086
	KELVANE_TEST_PAUSE_AT_MOVES=1 "$KELVANE" $rerun_args -S8 -oprev small.inp >case.out 2>&1 &
	pid=$!
	for _ in $(seq 600); do
		grep -q '^pausing' case.out && break
		sleep 0.05
	done
	ln -sfn victim ".kelvane-$pid-prev_freqs"
	wait "$pid"
	got=$?
	[[ $got -eq 1 && "$(cat victim)" == precious && -L ".kelvane-$pid-prev_freqs" && ! -L prev_freqs ]] &&
		grep -qx "cannot write prev_freqs: its temporary file .kelvane-$pid-prev_freqs is no longer the one kelvane wrote (another file or a link was put at its name)" case.out &&
		grep -qx 'no output was replaced: the earlier files are as they were' case.out && pass ||
		fail "a temporary replaced before the moves: status $got: $(tail -n 2 case.out | tr '\n' ' ')"
	rm -f ".kelvane-$pid-prev_freqs" victim
	sha256sum -c --quiet prev.sums >/dev/null 2>&1 && pass || fail "a replaced temporary changed the outputs"
	[[ -z "$(ls -A | grep '^\.kelvane-')" ]] && pass || fail "a replaced temporary left $(ls -A | grep '^\.kelvane-')"
	# So does a file made at a temporary's name once the temporary is
	# removed, whatever the descriptor limit: the new file may take the
	# freed inode number (ext4 gives it at once), but not while kelvane holds
	# a descriptor on the temporary, nor the temporary's handle (its
	# generation), which stands in beyond the descriptors kelvane may hold
	# (under ulimit -n 64) where the file system gives a lasting one (ext4,
	# tmpfs). The new file is neither moved in nor removed. With the handle
	# refused (KELVANE_TEST_NO_HANDLE=1), a limit that leaves too few
	# descriptors refuses the run before its work, naming its need and the
	# limit. Each row: the limit, the switch, what must come (caught: the
	# planted file; refused: the run; handle: caught where the folder gives
	# a lasting handle, else refused).
	case $(stat -f -c %T .) in
	ext2/ext3 | tmpfs) lasting=caught ;;
	*) lasting=either ;;
	esac
	while IFS='|' read -r limit switch outcome; do
		[[ $outcome == handle ]] && outcome=$lasting
		# shellcheck disable=SC2086
		(ulimit -n "$limit" && KELVANE_TEST_PAUSE_AT_MOVES=1 exec env $switch "$KELVANE" $rerun_args -S8 -oprev small.inp \
			>case.out 2>&1) &
		pid=$!
		remade=".kelvane-$pid-prev_E-Cluster-memberships.txt_4"
		for _ in $(seq 600); do
			grep -q '^pausing' case.out || ! kill -0 "$pid" 2>/dev/null && break
			sleep 0.05
		done
		[[ -f "$remade" ]] && rm "$remade" && printf 'planted\n' >"$remade"
		wait "$pid"
		got=$?
		caught="cannot write prev_E-Cluster-memberships.txt_4: its temporary file $remade is no longer the one kelvane wrote (another file or a link was put at its name)"
		refused="^the descriptor limit is too low for this run: kelvane holds a descriptor on each of its temporary files and on each earlier output it keeps while the new ones move in, [0-9]* here (.*), and may hold [0-9]*: the limit of $limit descriptors (ulimit -n; hard limit $limit) less .*; the folder .* gives no lasting handle to know the others by (.*). A higher limit (ulimit -n) lets the run go on\$"
		case $outcome in
		caught) grep -qxF -- "$caught" case.out ;;
		refused) grep -q -- "$refused" case.out && ! grep -q 'random start no\.' case.out ;;
		either) grep -qxF -- "$caught" case.out || grep -q -- "$refused" case.out ;;
		esac && [[ $got -eq 1 ]] && pass ||
			fail "a temporary made again under ulimit -n $limit $switch: status $got: $(tail -n 2 case.out | tr '\n' ' ')"
		sha256sum -c --quiet prev.sums >/dev/null 2>&1 && pass || fail "a temporary made again changed the outputs"
		[[ ! -e "$remade" || "$(cat "$remade")" == planted ]] && rm -f "$remade" && [[ -z "$(ls -A | grep '^\.kelvane-')" ]] &&
			pass || fail "a temporary made again: left $(ls -A | grep '^\.kelvane-' | tr '\n' ' ')"
	done <<'CASES'
64||handle
1024|KELVANE_TEST_NO_HANDLE=1|caught
64|KELVANE_TEST_NO_HANDLE=1|refused
CASES
	# A file-size limit (ulimit -f) the inputs pass and an output (-U) does
	# not: the write fails (no SIGXFSZ, status 153) and the run ends as on a
	# full disk, status 1 naming the file, temporaries removed, the earlier
	# outputs kept.
	# shellcheck disable=SC2086
	(ulimit -f 64 && exec "$KELVANE" $rerun_args -U20000 -S8 -oprev small.inp >case.out 2>&1)
	got=$?
	[[ $got -eq 1 ]] && grep -qx 'cannot write prev_hapsfrommodel.out' case.out && pass ||
		fail "an output beyond ulimit -f: status $got: $(tail -n 1 case.out)"
	sha256sum -c --quiet prev.sums >/dev/null 2>&1 && pass || fail "an output beyond ulimit -f changed the outputs"
	[[ -z "$(ls -A | grep '^\.kelvane-')" ]] && pass || fail "an output beyond ulimit -f left $(ls -A | grep '^\.kelvane-')"
	# From the first move to the end of the run a signal waits: the run ends
	# with its own status and every output is its own (as a run of the same
	# settings elsewhere writes them).
	mkdir -p moved
	ln -sf ../small.inp ../rerun_labels.txt moved/
	# shellcheck disable=SC2086
	(cd moved && "$KELVANE" $rerun_args -S8 -oprev small.inp >/dev/null 2>&1)
	# not_own: the outputs here that differ from those of that run.
	not_own() { for f in moved/prev_*; do cmp -s "$f" "${f#moved/}" || printf ' %s' "${f#moved/}"; done; }
	for sig in TERM INT HUP; do
		# shellcheck disable=SC2086
		KELVANE_TEST_PAUSE_AT_MOVES=1 env --default-signal=INT "$KELVANE" $rerun_args -S8 -oprev small.inp \
			>case.out 2>&1 &
		pid=$!
		# Its temporaries made, then moved: the run waits after its moves.
		for _ in $(seq 600); do
			compgen -G ".kelvane-$pid-*" >/dev/null && break
			sleep 0.05
		done
		for _ in $(seq 600); do
			compgen -G ".kelvane-$pid-*" >/dev/null || break
			sleep 0.05
		done
		kill -s "$sig" "$pid" && pass || fail "SIG$sig after the moves: the run had ended before the signal"
		wait "$pid"
		got=$?
		[[ $got -eq 0 ]] && pass || fail "SIG$sig after the moves: status $got: $(tail -n 1 case.out)"
		differ=$(not_own)
		[[ -z "$differ" ]] && pass || fail "SIG$sig after the moves: not the run's own:$differ"
	done
	# Standard output that fails with the line after the moves (the test
	# pause's): a pipe whose reader goes once the run's messages are
	# written, and a file that reaches the size limit (ulimit -f, which the
	# outputs pass) with that line. The run ends with status 1 saying that
	# its outputs are in place (they are its own).
	# shellcheck disable=SC2086
	KELVANE_TEST_PAUSE_AT_MOVES=0 "$KELVANE" $rerun_args -S8 -oprev small.inp >limit.out 2>/dev/null
	head -n "$(grep -vc '^paused' limit.out)" limit.out >limit.before
	reader_gone() {
		head -c1 closed.fifo >/dev/null &
		local reader=$! status
		# shellcheck disable=SC2086
		KELVANE_TEST_PAUSE_AT_MOVES=1 "$KELVANE" $rerun_args -S8 -oprev small.inp >closed.fifo 2>case.out
		status=$?
		wait "$reader"
		return $status
	}
	size_limit() {
		head -c $((64 * 1024 - $(wc -c <limit.before))) /dev/zero >limit.out
		# shellcheck disable=SC2086
		(ulimit -f 64 && KELVANE_TEST_PAUSE_AT_MOVES=0 exec "$KELVANE" $rerun_args -S8 -oprev small.inp >>limit.out 2>case.out)
	}
	while IFS='|' read -r how error; do
		rm -f prev_*
		$how
		got=$?
		[[ $got -eq 1 ]] && grep -qx "cannot write the standard output ($error): the run.s messages are lost, and its output files are in place" case.out &&
			pass || fail "$how after the moves: status $got: $(tail -n 1 case.out)"
		differ=$(not_own)
		[[ -z "$differ" && -z "$(ls -A | grep '^\.kelvane-')" ]] && pass || fail "$how after the moves:$differ"
	done <<'CASES'
reader_gone|Broken pipe
size_limit|File too large
CASES
else
	fail "the run before the reruns: $(tail -n 2 prev.err | tr '\n' ' ')"
fi

# A run ended by SIGTERM, SIGINT or SIGHUP removes its temporary files (the
# run's and those of its starts) and ends with the signal's status; the
# outputs of an earlier run stay as they were. The run would take minutes:
# it is stopped once a start has written a file of its own (a bounded wait),
# and killed should it outlive the signal.
cp "$DATA/cohort20x60.inp" .
signal_args="-K10 -S7 -H-1 -g -Pza -osig cohort20x60.inp"
# shellcheck disable=SC2086
if run sig -T2 -C5 $signal_args; then
	sha256sum sig_* >sig.sums
	for sig in TERM INT HUP; do
		# A job started from a script ignores SIGINT unless told otherwise.
		# shellcheck disable=SC2086
		env --default-signal=INT "$KELVANE" -T500 -C100000 $signal_args >stopped.out 2>&1 &
		pid=$!
		for _ in $(seq 300); do
			ls -A | grep -q '^\.kelvane-[0-9]*\.[0-9]*-' && break
			sleep 0.1
		done
		kill -s "$sig" "$pid"
		for _ in $(seq 300); do
			kill -0 "$pid" 2>/dev/null || break
			sleep 0.1
		done
		kill -s KILL "$pid" 2>/dev/null
		wait "$pid" 2>/dev/null
		status=$?
		[[ $status -eq $((128 + $(kill -l "$sig"))) ]] && pass || fail "SIG$sig: status $status: $(tail -n 1 stopped.out)"
		[[ -z "$(ls -A | grep '^\.kelvane-')" ]] && pass || fail "SIG$sig left $(ls -A | grep -c '^\.kelvane-') temporary files"
		sha256sum -c --quiet sig.sums >/dev/null 2>&1 && pass || fail "SIG$sig changed the outputs of the run before"
	done
else
	fail "the run before the signals: $(tail -n 1 sig.err)"
fi

# Memory (not under the sanitizers, which reserve more address space than
# the limit allows). Settings whose tables or stores cannot fit are refused
# before anything is sized by them, naming the option and the size; counts
# that only set how much is drawn and written (-U, -s with -H) are written
# as they are drawn, so such a run goes on in far less memory than its
# output; with too little room for the tables of every thread, fewer threads
# run. Under a small address-space limit a regression fails at once.
if unsanitized; then
	(ulimit -v 400000 && "$KELVANE" -K30000 -T1 -C1 -S1 -H-1 -g -obig small.inp >big.out 2>big.err)
	status=$?
	[[ $status -eq 1 ]] && grep -q '^-K30000: a random start with 30000 clusters on 6 loci needs' big.err && pass ||
		fail "clusters beyond the memory: status $status: $(cat big.err)"
	cp "$DATA/cohort20x60.inp" .
	while IFS='|' read -r status text args; do
		# shellcheck disable=SC2086
		(ulimit -v 100000 && "$KELVANE" -T1 -C2 -S1 -g -H-1 -omem $args cohort20x60.inp >case.out 2>&1)
		got=$?
		[[ $got -eq $status ]] && grep -qF -- "$text" case.out && pass ||
			fail "[$args] under ulimit -v: status $got: $(tail -n 2 case.out | tr '\n' ' ')"
	done <<'CASES'
1|-K5000: a random start with 5000 clusters on 60 loci needs 61.9 GiB (the whole run 65.8 GiB), more than the|-K5000
1|-K100000: a random start with 100000 clusters on 60 loci needs 24.2 TiB|-K100000
1|-K2147483647: a random start with 2147483647 clusters on 60 loci needs more than 16 EiB|-K2147483647
1|this process can use (its address-space limit, ulimit -v)|-K20000
1|-KU30000: a fit of the K choice (-KM window) with 30000 clusters on 60 loci needs|-KL2 -KU30000
1|-KU3000: a random start (-K-111) with 3000 clusters on 60 loci needs|-K-111 -KL2999 -KU3000 -T2
1|-F2000000000: the table of the 2000000000 haplotype pairs each diploid draws (sample haplotype frequencies) may need|-K2 -F2000000000
1|-i: the haplotype configurations of -H20000000 samples per diploid in each of 1 starts may need|-K2 -i -H20000000
1|-U2000000000: the simulated haplotypes of 500 starts take|-K2 -T500 -U2000000000
1|-s (100000000 samples per start, -H2000000000): the sampled haplotypes of 20 starts take|-K2 -T20 -s2000000000 -H2000000000
0| instead of 4: with the tables of a start (or fit) each, 4 threads need|-K2 -U1000000
0|simulating 20000 haplotype configurations|-K2 -H20000 -s20000
CASES
	[[ $(wc -l <mem_hapsfrommodel.out) -eq 1000000 && $(grep -c '^>' mem_sampledHgivG.txt) -eq 20000 &&
		$(wc -l <mem_sampledHgivG.txt) -eq $((20000 * 41)) ]] && pass ||
		fail "-U and -s under ulimit -v: $(wc -l mem_hapsfrommodel.out mem_sampledHgivG.txt | tr '\n' ' ')"
	rm -f mem_*
	# The check bounds the whole process: around the largest K that fits
	# under the limit, each run is refused naming -K or runs to its end,
	# never failing an allocation.
	admitted=0 refused=0
	for k in 700 750 800 850 900 950 1000; do
		(ulimit -v 400000 && "$KELVANE" -K$k -T1 -C1 -S1 -H0 -olimit small.inp >case.out 2>&1)
		got=$?
		if [[ $got -eq 0 ]]; then
			((++admitted))
			pass
		elif [[ $got -eq 1 ]] && grep -q "^-K$k: a random start with $k clusters on 6 loci needs" case.out; then
			((++refused))
			pass
		else
			fail "-K$k under ulimit -v 400000: status $got: $(tail -n 2 case.out | tr '\n' ' ')"
		fi
	done
	[[ $admitted -gt 0 && $refused -gt 0 ]] && pass ||
		fail "-K700 to -K1000 under ulimit -v 400000: $admitted admitted, $refused refused: not around the limit"
	rm -f limit_*
	# The K choice holds only the masking patterns and fits in flight: counts
	# of patterns (-KS) and runs (-KT) whose fits could never be held at once
	# go on fitting in the memory of a few (stopped once well under way).
	while IFS='|' read -r text args; do
		# shellcheck disable=SC2086
		(ulimit -v 200000 && exec "$KELVANE" -KL2 -KU3 -T1 -C1 -S1 -g -H-1 -ochoice $args small.inp >choice.out 2>&1) &
		pid=$!
		for _ in $(seq 600); do
			grep -qF -- "$text" choice.out && break
			kill -0 "$pid" 2>/dev/null || break
			sleep 0.05
		done
		grep -qF -- "$text" choice.out && kill -0 "$pid" 2>/dev/null && pass ||
			fail "[$args] under ulimit -v: $(tail -n 2 choice.out | tr '\n' ' ')"
		kill "$pid" 2>/dev/null
		wait "$pid" 2>/dev/null
	done <<'CASES'
on missing data pattern 5|-KS500000000 -KT1
Run 5 of EM (choosing K)|-KS1 -KT2147483647
Run 5 of EM (choosing K)|-KS2147483647 -KT2147483647
CASES
	# The check is an upper bound of the whole process at its edge: the
	# smallest limit it admits is worked out from its refusal under a small
	# one (the process's use then, and the need it names; where a later
	# check refuses above it, again from that refusal); just above that edge
	# each run is refused naming the option or runs to its end, never
	# failing an allocation. Every setting that sizes something per start,
	# per group or per iteration, on random cohorts (two alleles at every
	# locus): the sums kept for the draws of K = 100 (sized once, not grown
	# by doubling), the -F table sorted for writing (no copy of its strings)
	# and the draws of -F and -H in turn (big blocks freed are given back),
	# the -i tallies, the tests of -c and their permuted rows (-Xc), the
	# subpopulation groups (-u), the -Xu table of many summary groups with
	# -Xh, the lanes of the E-step before the error model enters (-ee) and
	# in the fits of the K choice with -e or -d, the -el scan and its ratios,
	# and -K-111.
	cohort() {
		awk -v n="$1" -v l="$2" -v seed="$3" 'BEGIN {
			srand(seed); print n; print l; printf "P"; for (m = 1; m <= l; m++) printf " %d", 100 * m; print ""
			for (i = 1; i <= n; i++) {
				printf "#d%d\n", i
				for (r = 0; r < 2; r++) { for (m = 1; m <= l; m++) printf "%s", rand() < 0.5 ? "A" : "C"; print "" }
			}
		}'
	}
	# labels N FORMULA: a line of N labels, label(i) for i from 0.
	labels() { awk -v n="$1" "BEGIN { for (i = 0; i < n; i++) printf \"%d \", $2; print \"\" }"; }
	cohort 20 20 1 >m20x20.inp
	cohort 20 300 3 >m20x300.inp
	cohort 200 300 5 >m200x300.inp
	cohort 1000 300 2 >m1000x300.inp
	labels 200 'i % 7 + 1' >m200_labels.txt
	{ echo 1; labels 200 'i % 3 == 0'; } >m200_traits.txt
	labels 1000 'i + 1' >m1000_groups.txt
	# kib N UNIT: a size of a message in KiB.
	kib() { awk -v n="$1" -v u="$2" 'BEGIN { printf "%d", n * (u == "KiB" ? 1 : u == "MiB" ? 1024 : 1048576) + 1 }'; }
	# edge LIMIT: the edge the refusal in case.out (under LIMIT KiB) gives,
	# empty without one.
	edge() {
		local msg need='' left=''
		msg=$(grep 'this process can use' case.out)
		if [[ $msg =~ \(the\ whole\ run\ ([0-9.]+)\ ([KMG]iB)\) || $msg =~ needs?\ ([0-9.]+)\ ([KMG]iB),\ more ]]; then
			need=$(kib "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}")
		fi
		[[ $msg =~ more\ than\ the\ ([0-9.]+)\ ([KMG]iB) ]] && left=$(kib "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}")
		[[ -n $need && -n $left ]] && echo $(($1 - left + need))
	}
	while read -r args; do
		# shellcheck disable=SC2086
		(ulimit -v 30000 && KELVANE_THREADS=1 exec "$KELVANE" $args >case.out 2>&1)
		edge=$(edge 30000)
		if [[ -z $edge ]]; then
			fail "[$args] under ulimit -v 30000: no refusal: $(tail -n 1 case.out)"
			continue
		fi
		finished=0
		for above in 150 2000; do
			for _ in 1 2 3; do
				# shellcheck disable=SC2086
				(ulimit -v $((edge + above)) && KELVANE_THREADS=1 exec "$KELVANE" $args >case.out 2>&1)
				got=$?
				# A later check (the starts after the fits) refuses above the
				# first edge: its own edge.
				[[ $got -eq 1 && $above -eq 150 ]] && grep -qE '^(-[A-Za-z]|K = ).*this process can use' case.out ||
					break
				edge=$(edge $((edge + above)))
			done
			if [[ $got -eq 0 ]]; then
				((++finished))
				pass
			elif [[ $got -eq 1 ]] && grep -qE '^(-[A-Za-z]|K = ).*this process can use' case.out; then
				pass
			else
				fail "[$args] $above KiB above the check's edge: status $got: $(tail -n 2 case.out | tr '\n' ' ')"
			fi
		done
		[[ $finished -gt 0 ]] && pass || fail "[$args]: refused above the check's edge ($edge KiB)"
	done <<'CASES'
-K100 -C2 -T2 -S3 -omem m20x20.inp
-K2 -C1 -T4 -F2500 -H-1 -g -S3 -omem m20x300.inp
-K30 -T3 -C2 -S1 -F1000 -omem m20x20.inp
-K10 -C1 -T2 -S1 -H50 -i -omem m200x300.inp
-K20 -C1 -T2 -S1 -H-1 -g -cm200_traits.txt -Xc200 -omem m200x300.inp
-K40 -C1 -T2 -S1 -H-1 -g -um200_labels.txt -omem m200x300.inp
-K12 -C1 -T1 -S2 -H-1 -g -Xum1000_groups.txt -Xh -omem m1000x300.inp
-K80 -C3 -T1 -S2 -H-1 -g -e -ee2 -omem m20x300.inp
-KL2 -KU100 -KI98 -KS1 -KT1 -C2 -T1 -S1 -H-1 -g -e -omem m20x300.inp
-KL2 -KU100 -KI98 -KS1 -KT1 -C2 -T1 -S1 -H-1 -g -d -dl1 -dr3 -omem m20x300.inp
-K20 -C1 -T3 -S1 -H-1 -g -e -el -omem m20x300.inp
-K-111 -KL59 -KU60 -C1 -T2 -S1 -H-1 -g -omem m20x300.inp
CASES
	# The ratios of -el (every locus, every start) are sized after the check:
	# too many for the memory are refused naming -el, not the reading.
	cohort 2 100000 4 >m2x100000.inp
	(ulimit -v 300000 && exec "$KELVANE" -K2 -C1 -T500 -S1 -H-1 -g -e -el -omem m2x100000.inp >case.out 2>&1)
	got=$?
	[[ $got -eq 1 ]] && grep -q '^-el: the error scan (.* and the ratios of 500 starts at every locus) needs' case.out &&
		pass || fail "-el ratios beyond the memory: status $got: $(tail -n 1 case.out)"
	rm -f mem_*
	# The starts at the largest K the choice can give are checked before the
	# choice runs.
	(ulimit -v 200000 && exec "$KELVANE" -KL2 -KU300 -KM5 -KS1 -KT1 -T1 -C1 -S1 -g -H-1 -ochoice cohort20x60.inp >case.out 2>&1)
	got=$?
	[[ $got -eq 1 ]] && grep -q '^-KU300: a random start at the largest K the choice can give with 292 clusters on 60 loci needs' case.out &&
		! grep -q 'choosing K' case.out && pass || fail "starts beyond the memory after the K choice: status $got: $(tail -n 1 case.out)"
	# A tiny limit is refused with a message and status 1 (never an abort),
	# unless the program cannot even be loaded.
	for limit in 8000 10000 14000 20000 30000; do
		(ulimit -v $limit && exec "$KELVANE" -K2 -T1 -C2 -S1 -H-1 -g -otiny small.inp >case.out 2>&1)
		got=$?
		[[ $got -eq 1 ]] && grep -q 'this process can use' case.out ||
			{ [[ $got -eq 127 ]] && grep -q 'error while loading shared libraries' case.out; } && pass ||
			fail "ulimit -v $limit: status $got: $(tail -n 1 case.out)"
	done
fi

# The likelihood-ratio scan of the error model (-el): golden summaries of the
# default model (code 75) and of the homozygote exchange (-emf -el, code 40);
# with two loci nothing is scanned and every ratio is 0.
for case in 'el|-el' 'elf|-emf -el'; do
	name=${case%%|*}
	# shellcheck disable=SC2086
	if run "$name" -K2 -T2 -C10 -S7 -H-1 -g ${case#*|} -o"$name" small.inp; then
		cmp -s "${name}_LD-error_summary.txt" "$DATA/golden/${name}_LD-error_summary.txt" && pass ||
			fail "${name}_LD-error_summary.txt differs from the golden file"
	else
		fail "${case#*|}: $(tail -n 1 "$name.err")"
	fi
done
grep -q 'calculating LRTs for each site' el.err && ! grep -q 'calculating LRTs' elf.err && pass ||
	fail "-el: the scan message"
printf '3\n2\n#a\nAC\nAC\n#b\nGC\nAA\n#c\nAA\nGC\n' >twoloci.inp
if run two -K2 -T2 -C5 -S7 -H-1 -g -el -otwo twoloci.inp; then
	awk -F'\t' 'NR > 1 && ($8 != "0.000" || $9 != "0.000" || $10 != "0.000") { bad = 1 } END { exit bad || NR != 3 }' \
		two_LD-error_summary.txt && pass || fail "two loci: $(cat two_LD-error_summary.txt)"
else
	fail "-el on two loci: $(tail -n 1 two.err)"
fi

# A negative seed reads every start's parameters back from an earlier -Pp
# run (-I): with no EM iteration the blocks are written again unchanged; no
# seed is printed for a start. A file of another K or L, a run with more
# starts than blocks, and the read-back files as outputs are refused.
if run rt -K2 -T2 -C5 -S7 -H-1 -g -Pp -e -ulabels.txt -bsmall_haps.inp -ort small.inp &&
	run rtback -K2 -T2 -C0 -S-7 -Irt -XE -Pp -H-1 -g -e -ulabels.txt -bsmall_haps.inp -ortback small.inp; then
	for f in alphahat thetahat rhat eparams; do
		cmp -s "rt_$f.txt" "rtback_$f.txt" && pass || fail "-S-7: rtback_$f.txt differs from rt_$f.txt"
	done
	cmp -s rt_origchars rtback_origchars && pass || fail "-S-7: the allele letters differ"
	! grep -q 'seed for this start' rtback.err && pass || fail "-S-7: a start printed its seed"
else
	fail "-S-7 read-back: $(tail -n 1 rtback.err)"
fi
# The rate model reads each group's first rate and rebuilds the jumps.
if run rtm -K2 -T1 -C5 -S7 -H-1 -g -Pp -M3 -ortm small.inp &&
	run rtmback -K2 -T1 -C0 -S-7 -Irtm -Pp -H-1 -g -M3 -ortmback small.inp; then
	first=$(sed -n 2p rtm_rhat.txt)
	[[ $(sed 1d rtmback_rhat.txt | sort -u) == "$first" ]] && pass || fail "-M3 read-back rates: $(tr '\n' ' ' <rtmback_rhat.txt)"
else
	fail "-M3 read-back: $(tail -n 1 rtmback.err)"
fi
for f in alphahat thetahat rhat; do
	cp "rtm_$f.txt" "five_$f.txt"
	cp "rtm_$f.txt" "noletters_$f.txt"
done
cut -c 1-10 rtm_origchars >five_origchars
awk 'NR == 2 { print 5; next } NR == 3 { print "P 100 200 350 400 800"; next } /^#/ { print; next } { print substr($0, 1, 5) }' \
	small.inp >five.inp
ln -s . same
while IFS='|' read -r status text args; do
	# shellcheck disable=SC2086
	"$KELVANE" -C0 -H-1 -g $args >case.out 2>&1
	got=$?
	[[ $got -eq $status ]] && grep -qF -- "$text" case.out && pass ||
		fail "[$args]: status $got: $(tail -n 2 case.out | tr '\n' ' ')"
done <<'CASES'
2|rt_alphahat.txt line 2: 3 numbers within [0, 1] expected|-K3 -T1 -S-7 -Irt -ok3 -ulabels.txt -bsmall_haps.inp small.inp
2|five_alphahat.txt line 7: a block of 5 lines ends before it|-K2 -T1 -S-7 -Ifive -ofive five.inp
2|rtm_origchars line 1: 10 allele letters expected (two per locus), 12 found|-K2 -T1 -S-7 -Irtm -ol5 five.inp
1|no further block of 6 lines|-K2 -T3 -S-7 -Irt -ot3 -ulabels.txt -bsmall_haps.inp small.inp
1|output file rt_alphahat.txt is the input file rt_alphahat.txt|-K2 -T1 -S-7 -Irt -Pp -ort small.inp
1|output file same/rt_alphahat.txt is the input file rt_alphahat.txt|-K2 -T1 -S-7 -Irt -Pp -osame/rt small.inp
1|cannot find noletters_origchars|-K2 -T1 -S-7 -Inoletters -oabsent small.inp
CASES
# The allele letters alone may be read back from the output prefix: they are
# read whole before anything is written, and written back unchanged.
run sameprefix -K2 -T1 -C0 -S-7 -Irt -H-1 -g -ulabels.txt -bsmall_haps.inp -ort small.inp &&
	cmp -s rt_origchars rtback_origchars && pass || fail "-S-7 with -I as -o: $(tail -n 1 sameprefix.err)"

# Cluster-frequency summaries by summary group (-Xu): the four files of a
# fixed run (golden), the expected homozygosity per row of -Xzi loci, one
# group (all labels equal), a group of known haplotypes only ("NA"),
# identical groups, -Xzn, and the refused settings.
printf '5 5 9 9 5 9\n' >summary_labels.txt
if run sp -K2 -T2 -C10 -S7 -H-1 -g -bsmall_haps.inp -Xusummary_labels.txt -Xh -Xzp -Xza -osp small.inp; then
	for f in sp_homozygosity sp_pop_cluster_freqs sp_pop_hap_freqs_pairs sp_eucdist_allpairs_avg; do
		cmp -s "$f" "$DATA/golden/$f" && pass || fail "$f differs from the golden file"
	done
	grep -qx 'no. unique groups for summarizing cluster frequencies: 2' sp.err && pass || fail "-Xu: no group count"
else
	fail "-Xu run: $(tail -n 1 sp.err)"
fi
# Rows of 5 loci on 6: loci 1-5 share row 1's expected value, locus 6 has
# none; the observed values are fractions at every start.
if run step -K2 -T2 -C10 -S7 -H-1 -g -Xusummary_labels.txt -Xzi5 -Xh -Xzp -bsmall_haps.inp -ostep small.inp; then
	awk '/^all/ { m = 0; next }
		{
			++m
			for (c = 1; c <= NF; c += 2) if ($c == "NA" || $c > 1) bad = 1
			for (c = 2; c <= NF; c += 2) {
				if (m == 6) { if ($c != "NA") bad = 1 }
				else if (m > 1 && $c != e[c]) bad = 1
				e[c] = $c
			}
		}
		END { exit bad }' step_homozygosity && pass ||
		fail "-Xzi5 -Xh: $(cat step_homozygosity | tr '\n' '|')"
	[[ $(grep -c '^all' step_homozygosity) -eq 2 && $(wc -l <step_homozygosity) -eq 14 &&
		$(wc -l <step_pop_cluster_freqs) -eq 6 && $(wc -l <step_pop_hap_freqs_pairs) -eq 2 ]] && pass ||
		fail "-Xzi5: line counts of the summary files"
else
	fail "-Xzi5 run: $(tail -n 1 step.err)"
fi
# A step beyond the last locus leaves no row: no frequencies, "NA" averages.
if run wide_step -K2 -T1 -C5 -S7 -H-1 -g -bsmall_haps.inp -Xusummary_labels.txt -Xzi9 -Xh -Xza -owide_step small.inp; then
	[[ $(wc -l <wide_step_pop_cluster_freqs) -eq 2 && "$(cat wide_step_eucdist_allpairs_avg)" == $'5\t9\tNA\tNA\tNA\tNA' ]] &&
		awk 'NR > 1 && ($2 != "NA" || $1 == "NA") { bad = 1 } END { exit bad }' wide_step_homozygosity && pass ||
		fail "-Xzi9 on 6 loci: $(cat wide_step_eucdist_allpairs_avg)"
else
	fail "-Xzi9 run: $(tail -n 1 wide_step.err)"
fi
if run onegroup -K2 -T1 -C5 -S7 -H-1 -g -Xu -Xh -Xzp -Xza -oonegroup small.inp; then
	[[ "$(head -n 1 onegroup_homozygosity)" == $'all.obs\tall.exp\t1.obs\t1.exp' ]] && pass ||
		fail "one group: heading $(head -n 1 onegroup_homozygosity)"
	awk 'NR > 1 && ($3 != "NA" || $4 != "NA" || $1 == "NA") { bad = 1 } END { exit bad }' onegroup_homozygosity &&
		[[ ! -s onegroup_eucdist_allpairs_avg && $(grep -c . onegroup_pop_hap_freqs_pairs) -eq 0 ]] && pass ||
		fail "one group: values or pairs"
else
	fail "empty -Xu name: $(tail -n 1 onegroup.err)"
fi
printf '1 1 2 2 3 3\n' >haps_group.txt
if run hapgroup -K2 -T1 -C5 -S7 -H-1 -g -bsmall_haps.inp -Xuhaps_group.txt -Xzp -Xza -ohapgroup small.inp; then
	[[ $(grep -cx 'NA  NA  ' hapgroup_pop_cluster_freqs) -eq 6 && $(grep -c 'NA' hapgroup_pop_cluster_freqs) -eq 6 ]] &&
		pass || fail "group without diploids: frequencies $(tail -n 3 hapgroup_pop_cluster_freqs | tr '\n' '|')"
	grep -qxP '[0-9.]+\tNA\tNA\t' hapgroup_pop_hap_freqs_pairs && [[ $(grep -c $'\tNA\tNA\tNA\tNA$' hapgroup_eucdist_allpairs_avg) -eq 2 ]] &&
		pass || fail "group without diploids: distances"
else
	fail "group of known haplotypes: $(tail -n 1 hapgroup.err)"
fi
{ head -n 10 small.inp; sed -n 5,10p small.inp; } >twice.inp
printf '1 1 2 2\n' >twice_labels.txt
if run twice -K3 -T2 -C5 -S7 -H-1 -g -Xutwice_labels.txt -Xzp -Xza -otwice twice.inp; then
	[[ $(grep -cx $'0.000\t' twice_pop_hap_freqs_pairs) -eq 12 ]] && pass || fail "identical groups: distances"
	[[ $(grep -cx $'1\t2\t0.000000\t0.000000\t[0-9.]*\t1.000000' twice_eucdist_allpairs_avg) -eq 2 ]] && pass ||
		fail "identical groups: $(cat twice_eucdist_allpairs_avg)"
else
	fail "identical groups: $(tail -n 1 twice.err)"
fi
run nofreqs -K2 -T1 -C2 -S7 -H-1 -g -Xzn -Xusummary_labels.txt -Xzp -bsmall_haps.inp -onofreqs small.inp &&
	[[ ! -e nofreqs_pop_cluster_freqs && -s nofreqs_pop_hap_freqs_pairs ]] && pass || fail "-Xzn before -Xu: frequency file written"
printf '1 2 1 2 1 2\n' >same_homozygosity
while IFS='|' read -r status text args; do
	# shellcheck disable=SC2086
	"$KELVANE" -K2 -T1 -C2 -S7 -H-1 -g -bsmall_haps.inp $args small.inp >case.out 2>&1
	got=$?
	[[ $got -eq $status ]] && grep -qF -- "$text" case.out && pass ||
		fail "[$args]: status $got: $(tail -n 2 case.out | tr '\n' ' ')"
done <<'CASES'
1|-Xh: the homozygosity summary needs summary-group labels (-Xu)|-Xh
1|-Xzp: the distances between groups need summary-group labels (-Xu)|-Xzp
1|-Xza: the distances between groups need summary-group labels (-Xu)|-Xza -Xzi3
1|-Xzi0: the step between summarised loci must be at least 1|-Xu -Xzi0
1|-Xzi-3: the step between summarised loci must be at least 1|-Xzi-3 -Xu
1|error opening missing.txt in read-vector-int|-Xumissing.txt
2|error in reading: Read_vector_int|-Xulabels_short.txt
1|output file same_homozygosity is the input file same_homozygosity|-Xusame_homozygosity -Xh -osame
CASES
# Association tests on cluster memberships: refused settings and phenotype
# files, the golden summary of -c -Xc20, tested-locus lists, -a1 and -y.
printf '1\n1 0 1 0\n' >ph_ok.txt
printf '1\n1 2 0 0\n' >ph_two.txt
printf '0\n1 0 1 0\n' >ph_zero.txt
printf '1\n1 0\n' >ph_short.txt
printf '1\n1 0 x 0\n' >ph_bad.txt
printf '1\n1.5 0.2 -99 1\n' >ph_real.txt
printf '1\n-1 0 1 0\n' >ph_missing.txt
cp ph_ok.txt o_summary.txt
printf '2\n0 6\n' >loci_bad.txt
printf '2\n4 1\n' >loci_two.txt
while IFS='|' read -r status text args; do
	# shellcheck disable=SC2086
	"$KELVANE" -K2 -T1 -C2 -S7 -H-1 -g $args small.inp >case.out 2>&1
	got=$?
	[[ $got -eq $status ]] && grep -qF -- "$text" case.out && pass ||
		fail "[association $args]: status $got: $(tail -n 2 case.out | tr '\n' ' ')"
done <<'CASES'
1|-a: the association tests need -c<file>|-a
1|-y: the association tests need -c<file>|-yph_real.txt
1|-Xc-1: the number of permutations must not be negative|-cph_ok.txt -Xc-1
1|ph_zero.txt line 1: the number of traits 0 must be at least 1|-cph_zero.txt
2|ph_two.txt line 2: phenotype 2 of diploid 2 in trait 1 is neither 0 (control), 1 (case) nor negative|-cph_two.txt
2|error in reading the discrete phenotypes|-cph_bad.txt
2|ph_bad.txt line 2: "x" is not an integer|-cph_bad.txt
1|I/O error:  discrete phenotypes|-cph_short.txt
1|cannot open the phenotype file absent.txt|-cabsent.txt
1|loci_bad.txt line 2: tested locus 6 (value 2) is outside 0..5|-cph_ok.txt -Xfloci_bad.txt
1|output file o_summary.txt is the input file o_summary.txt|-co_summary.txt -oo
CASES
if run assoc -K2 -T3 -C5 -S7 -H-1 -g -cph_ok.txt -Xc20 -oassoc small.inp &&
	run plainrun -K2 -T3 -C5 -S7 -H-1 -g -oplainrun small.inp; then
	cmp -s assoc_summary.txt "$DATA/golden/assoc_summary.txt" && pass || fail "assoc_summary.txt differs from the golden file"
	cmp -s assoc_finallikelihoods plainrun_finallikelihoods && pass || fail "-c changed the fitted starts"
	[[ $(grep -c 'calculating chi-sq statistics' assoc.err) -eq 3 ]] && pass || fail "-c: not one test per start"
else
	fail "association run: $(tail -n 2 assoc.err | tr '\n' ' ')"
fi
# Tested loci 4 and 1: their rows of the full run, in the listed order.
if run loci -K2 -T3 -C5 -S7 -H-1 -g -cph_ok.txt -Xc20 -Xfloci_two.txt -Xl -oloci small.inp; then
	[[ "$(tail -n +2 loci_summary.txt)" == "$(sed -n 6p assoc_summary.txt)"$'\n'"$(sed -n 3p assoc_summary.txt)" ]] &&
		pass || fail "-Xf rows: $(cat loci_summary.txt)"
else
	fail "-Xf run: $(tail -n 2 loci.err | tr '\n' ' ')"
fi
# -a1 leaves the empty scan file; a missing phenotype; without permutations
# the permutation columns are NA.
if run a1 -K2 -T1 -C5 -S7 -H-1 -g -a1 -cph_missing.txt -oa1 small.inp; then
	[[ -f logLRT_byimputation.txt && ! -s logLRT_byimputation.txt ]] && pass || fail "-a1: no empty logLRT_byimputation.txt"
	[[ $(tail -n +2 a1_summary.txt | cut -f 19,20 | sort -u) == $'NA\tNA' ]] && pass ||
		fail "-Xc0: permutation columns $(cut -f 19,20 a1_summary.txt | tail -n 1)"
else
	fail "-a1 run: $(tail -n 2 a1.err | tr '\n' ' ')"
fi
# -y: the summary stays empty and "_BF.txt" holds NA for the one trait at
# every locus.
if run y -K2 -T1 -C3 -S7 -H-1 -g -cph_real.txt -yph_real.txt -oy small.inp; then
	[[ ! -s y_summary.txt && "$(sort -u y_BF.txt)" == "NA  " && $(wc -l <y_BF.txt) -eq 6 ]] && pass ||
		fail "-y: $(head -n 2 y_BF.txt)"
else
	fail "-y run: $(tail -n 2 y.err | tr '\n' ' ')"
fi
# Haplotype sampling outputs (-s, -Pzs, -w, -i, -F) of one run, golden; the
# sampled blocks hold 2n + nh strings each, noutsamples blocks per start.
if run s -K2 -T2 -C10 -S7 -H20 -s3 -w -i -F8 -Pzs -bsmall_haps.inp -os small.inp; then
	sed -n '/^BEGIN PREDICTED ERROR/,$p' s_hapguess_switch.out >s_switch.guess
	sed -n '/^BEGIN GENOTYPES/,$p' s_hapguess_indiv.out >s_indiv.guess
	for f in s_sampledHgivG.txt s_phasedz.txt s_freqs s_switchprobs.txt s_miss-switch.txt s_switch.guess s_indiv.guess; do
		cmp -s "$f" "$DATA/golden/$f" && pass || fail "$f differs from the golden file"
	done
	[[ $(grep -c '^> next EM start:  Sample from "posterior": [01]$' s_sampledHgivG.txt) -eq 4 &&
		$(wc -l <s_sampledHgivG.txt) -eq 44 && $(wc -l <s_phasedz.txt) -eq 320 ]] && pass ||
		fail "-s3 -H20 -T2: not 2 blocks of 10 strings per start, or -Pzs not 2 paths per sample"
	grep -q '^predicted switch error: ' s.out && grep -qx ' minimizing individual error' s_hapguess_indiv.out && pass ||
		fail "-w prediction or -i task line missing"
else
	fail "sampling run: $(tail -n 2 s.err | tr '\n' ' ')"
fi
# -U and -Pza, golden.
if run su -K2 -T2 -C3 -S7 -H-1 -g -U5 -Pza -osu small.inp; then
	for f in su_hapsfrommodel.out su_allzprobs.txt_2; do
		cmp -s "$f" "$DATA/golden/$f" && pass || fail "$f differs from the golden file"
	done
else
	fail "-U -Pza run: $(tail -n 1 su.err)"
fi
# The error model with haplotype sampling: every sampled string and the
# frequencies are drawn through the error matrices, none is lost.
if run se -K2 -T2 -C10 -S7 -H10 -e -s2 -F4 -ose small.inp; then
	[[ $(grep -cE '^[ACGT]{6}$' se_sampledHgivG.txt) -eq 16 ]] && ! grep -qi nan se_freqs && pass ||
		fail "-e with -s and -F: $(head -n 3 se_sampledHgivG.txt | tr '\n' ' ')"
else
	fail "-e with sampling: $(tail -n 1 se.err)"
fi
# The deletion model with haplotype sampling: best guesses, sampled strings
# and frequencies from paths that keep the deletion cluster on its interval.
if run sd -K3 -T2 -C10 -S7 -H20 -d -dl1 -dr4 -s2 -F4 -w -osd small.inp; then
	[[ $(grep -cE '^[ACGT]{6}$' sd_sampledHgivG.txt) -eq 16 ]] && ! grep -qi nan sd_freqs sd_hapguess_switch.out && pass ||
		fail "-d with -s and -F: $(head -n 3 sd_sampledHgivG.txt | tr '\n' ' ')"
else
	fail "-d with sampling: $(tail -n 1 sd.err)"
fi

# A cohort without heterozygotes: every draw is the input, so the table is
# exact (each diploid a third of the sample, a half or all of its
# subpopulation; the subpopulation holding only a known haplotype gets no
# block) and no switch can be predicted.
printf '1\n#k\nAACC\n' >homozygous_hap.inp
printf '1 1 2 3\n' >homozygous_labels.txt
if run hf -K1 -T2 -C3 -S1 -F4 -w -uhomozygous_labels.txt -bhomozygous_hap.inp -ohf homozygous.inp; then
	freq_se() { awk -v f="$1" -v n="$2" 'BEGIN { printf "%f", sqrt(f * (1 - f)) / sqrt(n) }'; }
	{
		printf '> estimated sample haplotype frequencies for entire sample\nsampled.haplotype\tEst.freq\tS.E.\n'
		for h in AACC AACT GACT; do printf '%s\t0.333333\t%s\n' $h "$(freq_se 0.3333333333333333 24)"; done
		printf '> estimated sample haplotype frequencies for "subpopulation" 1\nsampled.haplotype\tEst.freq\tS.E.\n'
		printf 'AACC\t0.500000\t0.125000\nGACT\t0.500000\t0.125000\n'
		printf '> estimated sample haplotype frequencies for "subpopulation" 2\nsampled.haplotype\tEst.freq\tS.E.\n'
		printf 'AACT\t1.000000\t0.000000\n'
	} >hf.expected
	cmp -s hf_freqs hf.expected && pass || fail "no heterozygote, -F: $(tr '\n\t' '| ' <hf_freqs)"
	grep -qx 'predicted switch error: NA  NA  NA' hf.out && grep -qx 'switch error: NA  (NA, NA)' hf_hapguess_switch.out &&
		grep -qx 'possible switches: 0' hf_hapguess_switch.out && pass || fail "no heterozygote, -w: $(cat hf.out)"
else
	fail "no heterozygote, -F: $(tail -n 2 hf.err | tr '\n' ' ')"
fi

# The default run (no option but the seed) on 20 diploids x 60 loci made by
# vksim (--samples 20 --sites 60 --missing 0.02 --ref-samples 0 --seed 5,
# alleles as letters): K chosen, imputation and best guesses, golden. Not
# under the sanitizers (about a minute there); the smaller runs above take
# the same paths.
if unsanitized 'libasan|libtsan|libubsan'; then
	cp "$DATA/cohort20x60.inp" .
	if run def -S3 -odef cohort20x60.inp; then
		sed -n '/^BEGIN COMMAND_EXPLAIN/,$p' def_hapguess_switch.out >def.guess
		for f in def_finallikelihoods def_kselect def_origchars def.guess; do
			cmp -s "$f" "$DATA/golden/$f" && pass || fail "$f differs from the golden file"
		done
	else
		fail "default run: $(tail -n 2 def.err | tr '\n' ' ')"
	fi
fi

# Output files that cannot be written stop the run, naming the file, before
# the K choice and the first start, whenever the file would be written.
while IFS='|' read -r name args; do
	mkdir -p "$name"
	# shellcheck disable=SC2086
	"$KELVANE" $args small.inp >case.out 2>&1
	got=$?
	[[ $got -eq 1 ]] && grep -qx "cannot open $name (a folder)" case.out &&
		! grep -qE 'random start no\.|evaluating K' case.out && pass ||
		fail "[$args] with $name a folder: status $got: $(tail -n 1 case.out)"
done <<'CASES'
o1_sampledHgivG.txt|-K2 -T1 -C2 -S1 -H2 -s1 -oo1
o2_phasedz.txt|-K2 -T1 -C2 -S1 -H2 -Pzs -oo2
o3_allzprobs.txt_1|-K2 -T1 -C2 -S1 -H-1 -g -Pza -oo3
o4_kselect|-KL1 -KU2 -KS1 -KT1 -T1 -C2 -S1 -H-1 -g -oo4
o5_freqs|-K2 -T1 -C2 -S1 -H-1 -g -F2 -oo5
o6_origchars|-KL1 -KU2 -KS1 -KT1 -T1 -C2 -S1 -H-1 -g -oo6
o7_E-Cluster-memberships.txt_4|-K2 -T1 -C2 -S1 -H-1 -W -oo7
CASES
"$KELVANE" -K2 -T1 -C2 -S1 -H-1 -g -oabsent/x small.inp >case.out 2>&1
got=$?
[[ $got -eq 1 ]] && grep -qx 'cannot open absent/x_finallikelihoods (its folder absent: No such file or directory)' case.out &&
	pass || fail "an output in a missing folder: status $got: $(tail -n 1 case.out)"

# One file under two names: outputs are compared with one another and with
# the inputs as files (hard and symbolic links, another spelling, a link to
# a name not there yet), the per-diploid files too once the data are read;
# a clash is refused naming both, before anything is written.
clash_args="-K2 -T1 -C2 -S1 -H-1"
# shellcheck disable=SC2086
"$KELVANE" $clash_args -oclash small.inp >/dev/null 2>&1
rm clash_origchars
sha256sum clash_* small.inp >clash.sums
while IFS='|' read -r setup text args; do
	eval "$setup"
	# shellcheck disable=SC2086
	"$KELVANE" $clash_args $args >case.out 2>&1
	got=$?
	[[ $got -eq 1 ]] && grep -qF -- "$text" case.out && ! grep -q 'random start no\.' case.out && pass ||
		fail "[$setup] [$args]: status $got: $(tail -n 1 case.out)"
	sha256sum -c --quiet clash.sums >/dev/null 2>&1 && pass || fail "[$setup] [$args] changed a file"
	[[ -z "$(ls -A | grep '^\.kelvane-')" ]] && pass || fail "[$setup] [$args] left $(ls -A | grep '^\.kelvane-')"
	rm -f clash_origchars clash2_* clash3_*
done <<'CASES'
ln -s clash_finallikelihoods clash_origchars|output files clash_finallikelihoods and clash_origchars are one file (the _finallikelihoods output; the _origchars output)|-oclash small.inp
ln clash_finallikelihoods clash_origchars|output files clash_finallikelihoods and clash_origchars are one file|-oclash small.inp
ln -s clash2_origchars clash2_finallikelihoods|output files clash2_finallikelihoods and clash2_origchars are one file|-oclash2 small.inp
ln -s small.inp clash3_allzprobs.txt_2|output file clash3_allzprobs.txt_2 is the input file small.inp (the _allzprobs.txt_2 output of -Pza; the genotype file)|-Pza -oclash3 small.inp
ln small.inp clash3_E-Cluster-memberships.txt_4|output file clash3_E-Cluster-memberships.txt_4 is the input file ./small.inp (the _E-Cluster-memberships.txt_4 output of -W; the genotype file)|-W -oclash3 ./small.inp
ln -s clash3_allzprobs.txt_1 clash3_allzprobs.txt_3|output files clash3_allzprobs.txt_1 and clash3_allzprobs.txt_3 are one file|-Pza -oclash3 small.inp
CASES

# Temporaries are made exclusively: symbolic links planted at the names the
# run would take first (known once the pid is: exec keeps the shell's) for a
# staged output, a start's own file and an earlier file's kept name are
# neither written through nor removed, and the outputs are the run's own.
excl_args="-K2 -T2 -C3 -S7 -H5 -s1 -Pza -g"
# shellcheck disable=SC2086
"$KELVANE" $excl_args -oexref small.inp >/dev/null 2>&1
# shellcheck disable=SC2086
"$KELVANE" $excl_args -oex small.inp >/dev/null 2>&1
printf 'precious\n' >planted_target
# shellcheck disable=SC2016
bash -c 'for name in .kelvane-$$-ex_finallikelihoods .kelvane-$$.0-ex_sampledHgivG.txt .kelvane-$$.1-ex_allzprobs.txt_2 \
		.kelvane-$$k-ex_origchars .kelvane-$$-ex_allzprobs.txt_3; do
		ln -s planted_target "$name"
	done
	exec "$@"' planter "$KELVANE" $excl_args -oex small.inp >case.out 2>&1
got=$?
[[ $got -eq 0 && "$(cat planted_target)" == precious && $(find . -maxdepth 1 -name '.kelvane-*' -type l | wc -l) -eq 5 &&
	-z "$(find . -maxdepth 1 -name '.kelvane-*' ! -type l)" ]] && pass ||
	fail "planted links: status $got, target $(cat planted_target): $(tail -n 1 case.out)"
differ=
for f in exref_*; do
	# The header boxes hold the command line, and so the prefix.
	cmp -s <(sed '/^BEGIN COMMAND_LINE/,/^END COMMAND_LINE/d' "$f") \
		<(sed '/^BEGIN COMMAND_LINE/,/^END COMMAND_LINE/d' "ex${f#exref}") || differ+=" ${f#exref}"
done
[[ -z "$differ" ]] && pass || fail "planted links: outputs not the run's own:$differ"
find . -maxdepth 1 -name '.kelvane-*' -type l -delete

# Outputs whose temporary or kept names cannot exist (a path at the limit,
# 4096 bytes with the NUL) are refused before the run, naming the output and
# the lengths; one byte shorter they run. The moves begin only once every
# earlier file has a second name: a kept name taken at the limit (its next
# name one byte too long) stops the run before any move. Folders of 200
# bytes, 20 deep, worked in from here (a relative path stays below the
# limit where the absolute one would not).
long_dir=$(printf 'd%.0s' $(seq 200))
deep=
for _ in $(seq 20); do deep+="$long_dir/"; done
mkdir -p "$deep"
# deep_run EXTRA SUFFIX SETUP: kelvane with the prefix whose output SUFFIX has
# a kept name of 4096 - EXTRA bytes (the pid known inside), after SETUP.
deep_run() {
	# shellcheck disable=SC2016
	DEEP=$deep bash -c 'pre=$(printf "x%.0s" $(seq $((4096 - $1 - ${#DEEP} - 11 - ${#$} - ${#2}))))
		eval "$3"
		exec "$KELVANE" -K2 -T1 -C2 -S1 -H-1 -g -o"$DEEP$pre" small.inp' deep "$@" >deep.out 2>&1
}
export KELVANE
if deep_run 0 _finallikelihoods 'printf "old\n" >"$DEEP${pre}_finallikelihoods"'; then
	fail "a kept name of 4096 bytes: run"
else
	grep -q "_finallikelihoods: its path is too long for kelvane to write it under a temporary name and keep an earlier file under a second name (4096 bytes with \".kelvane-<process>k-\", at most 4095)" deep.out &&
		! grep -q 'random start no\.' deep.out && [[ "$(cat "$deep"x*_finallikelihoods)" == old ]] && pass ||
		fail "a kept name of 4096 bytes: $(tail -c 300 deep.out)"
fi
rm -f "$deep"x*
if deep_run 1 _finallikelihoods 'printf "old\n" >"$DEEP${pre}_finallikelihoods"'; then
	[[ $(wc -l <"$deep"x*_finallikelihoods) -eq 1 && -z "$(ls -A "$deep" | grep '^\.kelvane-')" ]] && pass ||
		fail "a kept name of 4095 bytes: $(cat "$deep"x*_finallikelihoods)"
else
	fail "a kept name of 4095 bytes: $(tail -c 300 deep.out)"
fi
rm -f "$deep"x*
printf 'old\n' >deep_likelihoods
# _finallikelihoods a link to a short name: _origchars alone is at the limit.
if deep_run 1 _origchars 'ln -s "$PWD/deep_likelihoods" "$DEEP${pre}_finallikelihoods"
		printf "old\n" >"$DEEP${pre}_origchars"
		printf "planted\n" >"$DEEP.kelvane-$$k-${pre}_origchars"'; then
	fail "a kept name taken at the limit: run"
else
	grep -q '_origchars: its earlier file cannot be kept under a second name while the new one moves in (.*: File name too long)$' deep.out &&
		grep -qx 'no output was replaced: the earlier files are as they were' deep.out &&
		[[ "$(cat "$deep"x*_origchars deep_likelihoods)" == $'old\nold' ]] &&
		[[ $(ls -A "$deep" | grep -c '^\.kelvane-') -eq 1 && -z "$(ls -A | grep '^\.kelvane-')" ]] && pass ||
		fail "a kept name taken at the limit: $(tail -c 300 deep.out)"
fi
rm -rf "${deep%%/*}" deep_likelihoods

# A symbolic link given as an output is followed: the file it names is
# written (made when missing) and the link stays a link; a link into a
# missing folder is refused before the run.
mkdir -p linked
printf 'old\n' >linked/chars
ln -s linked/chars lk_origchars
ln -s linked/likelihoods lk_finallikelihoods
if run lk -K2 -T2 -C3 -S7 -H-1 -g -olk small.inp && run lkref -K2 -T2 -C3 -S7 -H-1 -g -olkref small.inp; then
	[[ -L lk_origchars && -L lk_finallikelihoods ]] && cmp -s linked/chars lkref_origchars &&
		cmp -s linked/likelihoods lkref_finallikelihoods && [[ -z "$(ls -A linked | grep '^\.kelvane-')" ]] && pass ||
		fail "outputs through links: $(ls -l lk_* linked | tr '\n' ' ')"
else
	fail "outputs through links: $(tail -n 1 lk.err)"
fi
ln -s absent/freqs lk_freqs
"$KELVANE" -K2 -T2 -C3 -S7 -H-1 -g -F4 -olk small.inp >case.out 2>&1
got=$?
[[ $got -eq 1 ]] && grep -qx 'cannot open lk_freqs -> absent/freqs (its folder absent: No such file or directory)' case.out &&
	! grep -q 'random start no\.' case.out && pass || fail "a link into a missing folder: status $got: $(tail -n 1 case.out)"

# An output whose name reaches an open descriptor of the run (/dev/stdout,
# /dev/stderr, /dev/fd/N, a link to one, a process substitution) is written
# through that descriptor, never opened again by name, and holds exactly the
# bytes the same run writes to a file of its own (own/dr_freqs): into a file
# (>, whose inode it keeps), appended to one (>>, whose earlier content it
# keeps), down a pipe, on standard error. kelvane's own text never goes into
# a stream that carries an output: standard output's goes to standard error
# and the other way round, and it is dropped where both streams are one file
# that carries one. A name that reaches no regular file (/dev/null) is
# written as it is; the other outputs are staged as ever. Each row: what,
# the set-up, how the run's streams go, the link's target, a check after the
# run, the file written, what it must hold, and the messages the other
# stream holds (all: both streams' text; err: standard error's; none).
direct_args="-K2 -T2 -C2 -S4 -F8 -H-1 -g"
mkdir -p own
ln -sf ../small.inp own/
# shellcheck disable=SC2086
(cd own && "$KELVANE" $direct_args -odr small.inp >dr.out 2>dr.err)
printf 'earlier\n' | cat - own/dr_freqs >appended.expected
# direct_run TARGET: the run with its -F table linked to TARGET.
direct_run() {
	ln -sfn "$1" dr_freqs
	# shellcheck disable=SC2086
	"$KELVANE" $direct_args -odr small.inp
}
# How the run's streams go: standard output into a file, appended to one,
# down a pipe; standard error into a file, down a pipe; both into one file;
# standard output nowhere. The other stream's text goes to case.msg.
to_file() { "$@" >written.out 2>case.msg; }
appended() { "$@" >>written.out 2>case.msg; }
piped() { "$@" 2>case.msg | cat >written.out; }
err_file() { "$@" 2>written.out >case.msg; }
err_piped() { "$@" 2>&1 >case.msg | cat >written.out; }
one_file() { "$@" >written.out 2>&1; }
silent() { "$@" >/dev/null 2>case.msg; }
# messages KIND: case.msg holds what KIND says (the seed line, which holds
# the clock, aside).
messages() {
	case $1 in
	all) cmp -s <(sed 1d case.msg) <(sed 1d own/dr.err; cat own/dr.out) ;;
	err) cmp -s <(sed 1d case.msg) <(sed 1d own/dr.err) ;;
	none) [[ ! -s case.msg ]] ;;
	esac
}
while IFS='|' read -r what before streams target after written expected kind; do
	rm -f dr_* written.out case.msg to_stdout
	: >case.msg
	eval "$before"
	eval "$streams direct_run $target" </dev/null
	got=$?
	if [[ $got -eq 0 ]] && eval "$after" && cmp -s "$written" "$expected" && messages "$kind" && [[ -L dr_freqs ]] &&
		cmp -s dr_origchars own/dr_origchars && cmp -s dr_finallikelihoods own/dr_finallikelihoods &&
		[[ -z "$(ls -A | grep '^\.kelvane-')" ]]; then
		pass
	else
		fail "an output linked to $what: status $got: $(tail -n 1 case.msg)"
	fi
done <<'CASES'
/dev/stdout, a file||to_file|/dev/stdout|true|written.out|own/dr_freqs|all
/dev/stdout, a file appended to|printf 'earlier\n' >written.out; ino=$(stat -c %i written.out)|appended|/dev/stdout|[[ $(stat -c %i written.out) == "$ino" ]]|written.out|appended.expected|all
/dev/stdout, a pipe||piped|/dev/stdout|true|written.out|own/dr_freqs|all
a link to /dev/stdout, a pipe|ln -s /dev/stdout to_stdout|piped|to_stdout|true|written.out|own/dr_freqs|all
/dev/stderr, a file||err_file|/dev/stderr|true|written.out|own/dr_freqs|all
/proc/self/fd/2 (standard error), a pipe||err_piped|/proc/self/fd/2|true|written.out|own/dr_freqs|all
/dev/stdout, one file with standard error||one_file|/dev/stdout|true|written.out|own/dr_freqs|none
a process substitution||silent|>(cat >written.out)|wait $!|written.out|own/dr_freqs|err
/dev/fd/7, a deleted file|exec 7>gone.out; rm gone.out|silent|/dev/fd/7|cp /proc/$BASHPID/fd/7 written.out; exec 7>&-; [[ ! -e "gone.out (deleted)" ]]|written.out|own/dr_freqs|err
/dev/null||silent|/dev/null|[[ -c /dev/null ]]|/dev/null|/dev/null|err
CASES
# A terminal carries nothing: there the messages and the output share the
# screen, and the messages stay in sight.
rm -f dr_*
ln -s /dev/stdout dr_freqs
# shellcheck disable=SC2086
script -qec "\"$KELVANE\" $direct_args -odr small.inp" /dev/null >tty.out 2>&1
got=$?
[[ $got -eq 0 ]] && grep -q '^This is kelvane' tty.out && grep -qF "$(tail -n 1 own/dr_freqs)" tty.out && pass ||
	fail "an output on /dev/stdout at a terminal: status $got, the messages and the table both on it"
# An output on a descriptor that the run never writes (_haplotypes.out,
# written with known haplotypes only) leaves nothing: no temporary, and
# nothing in the stream.
rm -f dr_*
ln -s /dev/stdout dr_haplotypes.out
"$KELVANE" -K2 -T2 -C2 -S4 -H-1 -odr small.inp >written.out 2>case.msg
got=$?
[[ $got -eq 0 && ! -s written.out && -L dr_haplotypes.out && -z "$(ls -A | grep '^\.kelvane-')" ]] && pass ||
	fail "an output on /dev/stdout never written: status $got, $(wc -c <written.out) bytes, left $(ls -A | grep '^\.kelvane-')"
rm -f .kelvane-*-dr_haplotypes.out
# A run that fails writes nothing into the stream its output names, and its
# failure goes on standard error (no output went into either stream), before
# its outputs are known (a bad input) or after (a write that fails); a
# descriptor that cannot take an output is refused before the run.
while IFS='|' read -r status text target setup args; do
	rm -f dr_*
	ln -s "$target" dr_freqs
	eval "$setup"
	eval "\"\$KELVANE\" $direct_args -odr $args" >case.out 2>case.err
	got=$?
	[[ $got -eq $status ]] && grep -qxF -- "$text" case.err && ! grep -q 'estimated sample haplotype' case.out case.err &&
		[[ -z "$(ls -A | grep '^\.kelvane-')" ]] && pass ||
		fail "[$target $args]: status $got: $(tail -n 1 case.err)"
done <<'CASES'
1|error: more than two alleles: A, G, and T|/dev/stdout||triallelic.inp
1|error: more than two alleles: A, G, and T|/dev/stderr||triallelic.inp
1|cannot write dr_origchars|/dev/stderr|ln -s /dev/full dr_origchars|small.inp
1|cannot open dr_freqs (descriptor 5): the descriptor is open for reading only|/dev/fd/5||small.inp 5<appended.expected
1|cannot open dr_freqs: descriptor 9 is not open|/dev/fd/9||small.inp
CASES
rm -f dr_*

# A run refused after its input is read, while kelvane's own text is still
# held (the labels read with -u, one blank line without), sends standard
# output's text where a run that goes on sends it: never into a stream that
# an output names. With an output on standard output (a link to /dev/stdout into a
# file, appended to one, down a pipe; a process substitution that is
# standard output too; a per-diploid output linked to /dev/stdout) the
# stream holds exactly what it held before, the text and the refusal go on
# standard error, and the status is 1, for an output named as the input
# (-Pza) and for a descriptor limit too low with the handle refused. Each
# row: what, the set-up, how the run's streams go, the link, its target,
# what the stream held before.
printf '5 5 9 5\n' >held_labels4.txt
awk -v n="$(head -n 1 "$DATA/cohort20x60.inp")" 'BEGIN { for (i = 0; i < n; ++i) printf "%d ", 1 + i % 3; print "" }' \
	>held_labels20.txt
# held_clash / held_budget [-u]: a run refused after reading, with labels
# given -u.
held_clash() {
	ln -s small.inp hr_allzprobs.txt_2
	"$KELVANE" -K2 -T2 -C2 -S4 -F8 -H-1 -g -Pza ${1:+-uheld_labels4.txt} -ohr small.inp
}
held_budget() {
	(ulimit -n 100 && KELVANE_THREADS=6 KELVANE_TEST_NO_HANDLE=1 exec "$KELVANE" -K2 -T6 -C2 -S1 -H-1 -g -Pza -F4 \
		${1:+-uheld_labels20.txt} -ohr "$DATA/cohort20x60.inp")
}
# substituted COMMAND...: standard output and descriptor 7 are one process
# substitution, which writes written.out.
substituted() {
	local got
	exec 7> >(cat >written.out)
	"$@" >&7 2>case.msg
	got=$?
	exec 7>&-
	wait $!
	return $got
}
while IFS='|' read -r what before streams link target earlier; do
	for refusal in clash budget; do
		for labels in -u ''; do
			rm -f hr_* written.out case.msg
			: >case.msg
			eval "$before"
			ln -s "$target" "$link"
			eval "$streams held_$refusal $labels" </dev/null
			got=$?
			case $refusal in
			clash) message='output file hr_allzprobs.txt_2 is the input file small.inp' ;;
			budget) message='the descriptor limit is too low for this run' ;;
			esac
			if [[ $got -eq 1 ]] && cmp -s written.out <(printf '%b' "$earlier") && grep -q "^$message" case.msg &&
				{ [[ -z $labels ]] || grep -q '^subpopulation labels recoded as: 1 ' case.msg; } &&
				[[ -z "$(ls -A | grep '^\.kelvane-')" ]]; then
				pass
			else
				fail "refused after reading ($refusal $labels), an output on $what: status $got, the stream holds $(wc -c <written.out) bytes: $(head -c 80 written.out | tr '\n' ' ')"
			fi
		done
	done
done <<'CASES'
/dev/stdout, a file||to_file|hr_freqs|/dev/stdout|
/dev/stdout, a file appended to|printf 'earlier\n' >written.out|appended|hr_freqs|/dev/stdout|earlier\n
/dev/stdout, a pipe||piped|hr_freqs|/dev/stdout|
a process substitution, standard output too||substituted|hr_freqs|/dev/fd/7|
/dev/stdout, a per-diploid output||to_file|hr_allzprobs.txt_1|/dev/stdout|
CASES
# Where both streams are one file that carries the output, standard
# output's held text goes nowhere: the file holds the refusal, not the
# labels.
rm -f hr_*
ln -s /dev/stdout hr_freqs
held_clash -u >written.out 2>&1
got=$?
[[ $got -eq 1 ]] && grep -q '^output file hr_allzprobs.txt_2 is the input file small.inp' written.out &&
	! grep -q 'subpopulation labels' written.out && pass ||
	fail "refused after reading, both streams one file with an output: status $got: $(grep 'labels' written.out)"
rm -f hr_* held_labels*

# A closed standard stream gets /dev/null before anything is opened: the
# run goes on, and its outputs are byte for byte those of a run with every
# stream open (no message went into a file that took the stream's place).
for closed in '<&- >case.out 2>&1' '>&- 2>case.err' '2>&- >case.out'; do
	rm -f cs_*
	eval "\"\$KELVANE\" $direct_args -ocs small.inp $closed"
	got=$?
	differ=
	for f in own/dr_*; do cmp -s "$f" "cs_${f#own/dr_}" || differ+=" ${f#own/dr_}"; done
	[[ $got -eq 0 && -z "$differ" ]] && pass || fail "a run with $closed: status $got, outputs differ:$differ"
done

# Links are followed as the kernel follows them: at most 40 on the way (a
# chain of 40 has its target written; one of 41 or a loop is refused, never
# replaced), and in a shared folder (sticky, writable by all) only a link of
# the caller's or of the folder's owner, whatever fs.protected_symlinks says:
# another user's link there is refused before anything is written, and what
# it names is left as it is, a link to a folder on the way too (nothing is
# written in elsewhere/). Each row: the status, the message, the set-up (the
# victim file "victim" holds "precious"), the output prefix.
printf 'precious\n' >victim
ln -s victim l40
for n in $(seq 39 -1 1); do ln -s "l$((n + 1))" "l$n"; done
mkdir -m 1777 sk
mkdir -m 0755 pk elsewhere
# shellcheck disable=SC2086
"$KELVANE" $clash_args -olref small.inp >/dev/null 2>&1
while IFS='|' read -r status text setup prefix; do
	[[ "$setup" == *chown* && $(id -u) -ne 0 ]] && continue
	rm -f sk/* pk/* ch_origchars lp_origchars
	printf 'precious\n' >victim
	eval "$setup"
	# shellcheck disable=SC2086
	"$KELVANE" $clash_args -o"$prefix" small.inp >case.out 2>&1
	got=$?
	if [[ $status -eq 0 ]]; then
		[[ $got -eq 0 && -L "${prefix}_origchars" ]] && cmp -s victim lref_origchars && pass ||
			fail "[$setup] -o$prefix: status $got, victim $(head -c 20 victim): $(tail -n 1 case.out)"
	else
		[[ $got -eq 1 && "$(cat victim)" == precious && -z "$(ls -A elsewhere)" ]] && grep -qxF -- "$text" case.out &&
			! grep -q 'random start no\.' case.out && [[ -z "$(ls -A . sk pk | grep '^\.kelvane-')" ]] && pass ||
			fail "[$setup] -o$prefix: status $got, victim $(head -c 20 victim): $(tail -n 1 case.out)"
	fi
done <<'CASES'
1|cannot open sk/z_origchars: the symbolic link sk/z_origchars is in a shared folder (sk: sticky, writable by all) and belongs to another user (uid 65534): kelvane does not follow it|ln -s ../victim sk/z_origchars && chown -h 65534:65534 sk/z_origchars|sk/z
1|cannot open sk/dl/v_finallikelihoods: the symbolic link sk/dl is in a shared folder (sk: sticky, writable by all) and belongs to another user (uid 65534): kelvane does not follow it|ln -s ../elsewhere sk/dl && chown -h 65534:65534 sk/dl|sk/dl/v
0||ln -s ../victim sk/z_origchars|sk/z
0||ln -s ../victim pk/z_origchars && chown -h 65534:65534 pk/z_origchars|pk/z
0||ln -s l2 ch_origchars|ch
1|cannot open ch_origchars: more than 40 symbolic links on the way, or a loop (Too many levels of symbolic links)|ln -s l1 ch_origchars|ch
1|cannot open lp_origchars: more than 40 symbolic links on the way, or a loop (Too many levels of symbolic links)|ln -s lp_origchars lp_origchars|lp
CASES
# A name through a link of /proc whose text is no path (/proc/self/cwd,
# /proc/self/root, /dev/fd/N of a folder) is followed by what the link
# opens, and the rest of it by the rules of a plain name: the outputs land
# where the plain name's would, with the same bytes (a link at the end
# followed, the link staying a link), and another user's link in a shared
# folder, on the way or at the end, is refused all the same. Each row: the
# status, the set-up, the output prefix as a plain name, where its
# _origchars lands.
exec 3<.
while IFS='|' read -r status setup prefix lands; do
	[[ "$setup" == *chown* && $(id -u) -ne 0 ]] && continue
	for via in /proc/self/cwd/ /dev/fd/3/ "/proc/self/root$PWD/"; do
		rm -rf sk pk elsewhere
		mkdir -m 1777 sk
		mkdir -m 0755 pk elsewhere
		printf 'precious\n' >victim
		eval "$setup"
		# shellcheck disable=SC2086
		"$KELVANE" $clash_args -o"$via$prefix" small.inp >case.out 2>&1
		got=$?
		left=$(ls -A . sk pk elsewhere | grep '^\.kelvane-')
		if [[ $status -eq 0 ]]; then
			# The same bytes, bar the command line some files repeat.
			differ=
			for f in lref_*; do
				cmp -s <(grep -vF -- ' -o' "$f") <(grep -vF -- ' -o' "${prefix}_${f#lref_}") || differ+=" ${f#lref_}"
			done
			[[ $got -eq 0 && -z "$differ" && -f "$lands" && ! -L "$lands" && -z "$left" ]] &&
				cmp -s "$lands" lref_origchars && pass ||
				fail "[$setup] -o$via$prefix: status $got, differ:$differ, left $left: $(tail -n 1 case.out)"
		else
			[[ $got -eq 1 && "$(cat victim)" == precious && -z "$(ls -A elsewhere)" && -z "$left" ]] &&
				grep -q "^cannot open $via${prefix}_[a-z]*: the symbolic link $PWD/$lands is in a shared folder ($PWD/sk: sticky, writable by all) and belongs to another user (uid 65534): kelvane does not follow it\$" case.out &&
				pass || fail "[$setup] -o$via$prefix: status $got, victim $(head -c 20 victim): $(tail -n 1 case.out)"
		fi
	done
done <<'CASES'
0|:|pk/p|pk/p_origchars
0|ln -s ../elsewhere pk/dl|pk/dl/v|elsewhere/v_origchars
0|ln -s ../elsewhere sk/dl|sk/dl/v|elsewhere/v_origchars
0|ln -s ../victim sk/z_origchars|sk/z|victim
1|ln -s ../elsewhere sk/dl && chown -h 65534:65534 sk/dl|sk/dl/v|sk/dl
1|ln -s ../victim sk/z_origchars && chown -h 65534:65534 sk/z_origchars|sk/z|sk/z_origchars
CASES
exec 3<&-
rm -rf sk pk elsewhere l[0-9]* victim

# An earlier output that the caller could not write in place (its own, read
# only; or root's in the caller's folder, which the move would make the
# caller's) is left as it is, and the run refused before any work, naming
# it. Run as an unprivileged user (root writes any file), in a folder of its
# own, with a copy of the binary it can run.
if [[ $(id -u) -eq 0 ]] && command -v setpriv >/dev/null; then
	chmod 755 "$SCRATCH" .
	mkdir -p ro
	cp "$KELVANE" small.inp ro/
	chown -R 65534:65534 ro
	as_nobody() { (cd ro && setpriv --reuid=65534 --regid=65534 --clear-groups -- ./kelvane $clash_args "$@" small.inp); }
	as_nobody -oown >case.out 2>&1 && [[ $(stat -c %U ro/own_origchars) != root ]] && pass ||
		fail "an unprivileged run: status $?: $(tail -n 1 case.out)"
	while IFS='|' read -r owner mode; do
		rm -f ro/u_*
		printf 'old\n' >ro/u_origchars
		chown "$owner" ro/u_origchars
		chmod "$mode" ro/u_origchars
		as_nobody -ou >case.out 2>&1
		got=$?
		[[ $got -eq 1 && "$(cat ro/u_origchars)" == old && $(stat -c %u:%a ro/u_origchars) == "$owner:${mode#0}" ]] &&
			grep -qx 'cannot open u_origchars: the file there cannot be written by this user (Permission denied), and is left as it is' case.out &&
			[[ -z "$(ls -A ro | grep -v -e '^kelvane$' -e '^small.inp$' -e '^own_' -e '^u_origchars$')" ]] && pass ||
			fail "an earlier output $owner $mode: status $got, now $(stat -c %u:%a ro/u_origchars): $(tail -n 1 case.out)"
	done <<'CASES'
65534|0444
0|0644
CASES
	# In a sticky folder a file may be replaced only by its owner, the
	# folder's owner or root (who may act as any owner), whoever may write
	# it: another user's earlier output there (root's, at 0666, in sk/ at
	# 1777) is refused before any work, naming it and why, and left as it
	# is; the caller's own, one in the caller's sticky folder (nk/), and any
	# for root are replaced. Each row: who runs, the folder, the earlier
	# file's owner, the status, the message.
	mkdir -m 1777 ro/sk ro/nk
	chown 65534:65534 ro/nk
	as_root() { (cd ro && ./kelvane $clash_args "$@" small.inp); }
	while IFS='|' read -r who folder owner status text; do
		rm -f ro/"$folder"/s_*
		printf 'old\n' >ro/"$folder"/s_origchars
		chown "$owner" ro/"$folder"/s_origchars
		chmod 0666 ro/"$folder"/s_origchars
		"$who" -o"$folder"/s >case.out 2>&1
		got=$?
		if [[ $status -eq 0 ]]; then
			[[ $got -eq 0 && "$(cat ro/"$folder"/s_origchars)" != old ]] && pass ||
				fail "$who over uid $owner's file in $folder: status $got: $(tail -n 1 case.out)"
		else
			[[ $got -eq 1 && "$(cat ro/"$folder"/s_origchars)" == old ]] && grep -qxF -- "$text" case.out &&
				! grep -q 'random start no\.' case.out && [[ -z "$(ls -A ro/"$folder" | grep -v '^s_origchars$')" ]] &&
				pass || fail "$who over uid $owner's file in $folder: status $got: $(tail -n 1 case.out)"
		fi
	done <<'CASES'
as_nobody|sk|0|1|cannot open sk/s_origchars: the file there belongs to another user (uid 0), in a sticky folder (sk) that is not this user's either: only the file's owner, the folder's owner or root may replace it there, and it is left as it is
as_nobody|sk|65534|0|
as_nobody|nk|0|0|
as_root|sk|65534|0|
CASES
	# A name the run made that it cannot remove is named: the caller's
	# earlier file given to root while the run waits before its moves (its
	# second name made) can no longer be replaced, nor that second name
	# removed; the run says both.
	rm -f ro/sk/s_*
	printf 'old\n' >ro/sk/s_origchars
	chown 65534:65534 ro/sk/s_origchars
	KELVANE_TEST_PAUSE_AT_MOVES=1 as_nobody -osk/s >case.out 2>&1 &
	pid=$!
	for _ in $(seq 600); do
		grep -q '^pausing' case.out && break
		sleep 0.05
	done
	chown 0:0 ro/sk/s_origchars
	wait "$pid"
	got=$?
	[[ $got -eq 1 && "$(cat ro/sk/s_origchars)" == old ]] && grep -qx 'cannot write sk/s_origchars: Operation not permitted' case.out &&
		grep -qx 'no output was replaced: the earlier files are as they were' case.out &&
		grep -qx 'the name sk/\.kelvane-[0-9]*k-s_origchars, a second name of the earlier file of sk/s_origchars, cannot be removed (Operation not permitted)' case.out &&
		pass || fail "a second name that cannot be removed: status $got: $(tail -n 3 case.out | tr '\n' ' ')"
	# A folder reached through a link of /proc whose folder above cannot be
	# searched (priv, root's, 0700): by descriptor 3 (/dev/fd/3/x) and as the
	# working folder (/proc/self/cwd/y), where no name in reach leads to
	# it. The run writes through the link itself, which the kernel follows
	# on every call: the outputs land in priv/pub with the bytes of a run
	# given plain names, and no name of the run's is left there. The rest
	# of the name is judged as a plain name is: another user's link (uid
	# 1000) in a shared folder there (sk) is refused, and what it names is
	# left as it is. Each row: the output prefix, the status.
	mkdir -m 0700 priv
	mkdir priv/pub
	mkdir -m 1777 priv/pub/sk
	cp small.inp priv/pub/
	printf 'precious\n' >priv/pub/victim
	ln -s ../victim priv/pub/sk/z_origchars
	chown -R 65534:65534 priv/pub/small.inp priv/pub/victim priv/pub
	chown -h 1000:1000 priv/pub/sk/z_origchars
	nobody_kelvane=$PWD/ro/kelvane
	while IFS='|' read -r prefix status; do
		# shellcheck disable=SC2086
		(cd priv/pub && exec 3<. && setpriv --reuid=65534 --regid=65534 --clear-groups -- "$nobody_kelvane" \
			$clash_args -o"$prefix" small.inp) >case.out 2>&1
		got=$?
		left=$(ls -A priv/pub priv/pub/sk | grep '^\.kelvane-')
		if [[ $status -eq 0 ]]; then
			last=${prefix##*/}
			differ=
			for f in lref_*; do
				cmp -s <(grep -vF -- ' -o' "$f") <(grep -vF -- ' -o' "priv/pub/${last}_${f#lref_}") || differ+=" ${f#lref_}"
			done
			[[ $got -eq 0 && -z "$differ" && -z "$left" ]] && pass ||
				fail "-o$prefix below a folder that cannot be searched: status $got, differ:$differ: $(tail -n 1 case.out)"
		else
			[[ $got -eq 1 && "$(cat priv/pub/victim)" == precious && -z "$left" ]] &&
				grep -q "^cannot open ${prefix}_origchars: the symbolic link .*/sk/z_origchars is in a shared folder (.*/sk: sticky, writable by all) and belongs to another user (uid 1000): kelvane does not follow it\$" case.out &&
				pass || fail "-o$prefix below a folder that cannot be searched: status $got: $(tail -n 1 case.out)"
		fi
	done <<'CASES'
/dev/fd/3/x|0
/proc/self/cwd/y|0
/dev/fd/3/sk/z|1
/proc/self/cwd/sk/z|1
CASES
	rm -rf ro priv
fi

# A run holds a descriptor on each of its temporary files (its staged
# outputs, the own files of every random start under way) and on each
# earlier output it keeps, so that none is taken for a file made later at
# its name. With the handle refused (KELVANE_TEST_NO_HANDLE=1), -Pza on 20
# diploids with 6 starts side by side (2 outputs, 20 per-diploid files, 20
# files for each start: 142 temporaries) runs to its end under a limit that
# leaves it descriptors enough (ulimit -n 256), with the bytes of a run
# under no limit, and is refused after reading its input and before its
# work, naming its need and the limit, under one that does not (ulimit -n
# 100), writing nothing.
many_args="-K2 -T6 -C2 -S1 -H-1 -g -Pza"
mkdir -p ref_many
# shellcheck disable=SC2086
(cd ref_many && KELVANE_THREADS=6 "$KELVANE" $many_args -omany "$DATA/cohort20x60.inp" >/dev/null 2>&1)
while IFS='|' read -r limit outcome; do
	rm -f many_*
	# shellcheck disable=SC2086
	(ulimit -n "$limit" && KELVANE_THREADS=6 KELVANE_TEST_NO_HANDLE=1 exec "$KELVANE" $many_args -omany \
		"$DATA/cohort20x60.inp" >case.out 2>&1)
	got=$?
	if [[ $outcome == runs ]]; then
		differ=
		for f in ref_many/many_*; do cmp -s "$f" "${f#ref_many/}" || differ+=" ${f#ref_many/}"; done
		[[ $got -eq 0 && -z "$differ" && $(ls many_* | wc -l) -eq 22 ]] && pass ||
			fail "-Pza under ulimit -n $limit with the handle refused: status $got, differ:$differ: $(tail -n 1 case.out)"
	else
		[[ $got -eq 1 ]] && grep -qx "the descriptor limit is too low for this run: kelvane holds a descriptor on each of its temporary files and on each earlier output it keeps while the new ones move in, 142 here (142 temporary files, 0 earlier files), and may hold [0-9]*: the limit of $limit descriptors (ulimit -n; hard limit $limit) less [0-9]* open when the run began and 40 kept for its own work (16, and 4 for each of its 6 threads); the folder \. gives no lasting handle to know the others by (handles are refused for tests (KELVANE_TEST_NO_HANDLE=1)). A higher limit (ulimit -n) lets the run go on" case.out &&
			grep -q '^20 diploid individuals' case.out && ! grep -q 'random start no\.' case.out &&
			! compgen -G 'many_*' >/dev/null && pass ||
			fail "-Pza under ulimit -n $limit with the handle refused: status $got: $(tail -n 1 case.out)"
	fi
	[[ -z "$(ls -A | grep '^\.kelvane-')" ]] && pass || fail "-Pza under ulimit -n $limit left $(ls -A | grep '^\.kelvane-')"
done <<'CASES'
256|runs
100|refused
CASES
rm -rf many_* ref_many

# On a FUSE file system that passes its files through (bindfs), the handle
# of a file is the node number its daemon hands out, a new one once the
# kernel forgets the inode (echo 2 > /proc/sys/vm/drop_caches). kelvane
# knows its temporaries and kept files by the descriptors it holds on them,
# which keep their inodes: runs whose inodes are dropped all through their
# work, over nothing and over the outputs of an earlier run, and a run whose
# inodes are dropped while it waits at its moves, end with status 0, the
# outputs of the same run in a plain folder, and no name of the run's left.
# Beyond the descriptors it may hold (ulimit -n 64) the handle cannot stand
# in, and the run is refused before its work, saying why. As root, with
# /dev/fuse; scripts/install-deps installs bindfs.
if [[ $(id -u) -ne 0 || ! -c /dev/fuse ]]; then
	echo "skipped: outputs on a bindfs mount while the kernel forgets its inodes (needs root and /dev/fuse)"
elif ! command -v bindfs >/dev/null; then
	fail "bindfs is not installed (scripts/install-deps installs it)"
elif [[ ! -w /proc/sys/vm/drop_caches ]]; then
	echo "skipped: outputs on a bindfs mount while the kernel forgets its inodes (/proc/sys/vm/drop_caches cannot be written)"
else
	mkdir -p fuse_under fuse fuse_ref
	if bindfs fuse_under fuse; then
		trap 'umount "$SCRATCH/work/fuse" 2>/dev/null || umount -l "$SCRATCH/work/fuse"; rm -rf "$SCRATCH"' EXIT
		fuse_args="-K2 -T3 -C4 -S7 -H5 -s1 -Pza -W"
		cp "$DATA/cohort20x60.inp" fuse_ref/
		cp "$DATA/cohort20x60.inp" fuse/
		# shellcheck disable=SC2086
		(cd fuse_ref && "$KELVANE" $fuse_args -oz cohort20x60.inp >/dev/null 2>&1)
		# fuse_run NAME: the run in the mount, its messages in NAME.out.
		# shellcheck disable=SC2086
		fuse_run() { (cd fuse && exec "$KELVANE" $fuse_args -oz cohort20x60.inp >"../$1.out" 2>&1); }
		# fuse_same: the outputs there are those of the run in a plain
		# folder, and nothing else of the run's is left.
		fuse_same() {
			local f differ=
			for f in fuse_ref/z_*; do cmp -s "$f" "fuse/${f#fuse_ref/}" || differ+=" ${f#fuse_ref/}"; done
			[[ -z "$differ" && $(ls fuse | wc -l) -eq $(ls fuse_ref | wc -l) &&
				-z "$(ls -A fuse | grep -e '^\.kelvane-' -e '^\.fuse_hidden')" ]] || {
				echo "differ:$differ; left: $(ls -A fuse | grep -e '^\.kelvane-' -e '^\.fuse_hidden' | tr '\n' ' ')"
				return 1
			}
		}
		for n in 1 2 3; do
			# At most 30 s, should the run outlive it.
			(for _ in $(seq 600); do
				echo 2 >/proc/sys/vm/drop_caches
				sleep 0.05
			done) &
			dropper=$!
			fuse_run case
			got=$?
			kill "$dropper"
			wait "$dropper" 2>/dev/null
			said=$(fuse_same) && [[ $got -eq 0 ]] && pass ||
				fail "run $n on bindfs, inodes dropped during it: status $got, $said: $(tail -n 1 case.out)"
		done
		KELVANE_TEST_PAUSE_AT_MOVES=1 fuse_run case &
		pid=$!
		for _ in $(seq 600); do
			grep -q '^pausing' case.out 2>/dev/null && break
			sleep 0.05
		done
		for _ in $(seq 8); do
			echo 2 >/proc/sys/vm/drop_caches
			sleep 0.1
		done
		wait "$pid"
		got=$?
		said=$(fuse_same) && [[ $got -eq 0 ]] && grep -q '^pausing' case.out && pass ||
			fail "a run on bindfs, inodes dropped at its moves: status $got, $said: $(tail -n 1 case.out)"
		# shellcheck disable=SC2086
		(cd fuse && ulimit -n 64 && exec "$KELVANE" $fuse_args -oz cohort20x60.inp >../case.out 2>&1)
		got=$?
		[[ $got -eq 1 ]] && grep -q '^the descriptor limit is too low for this run: .* the limit of 64 descriptors (ulimit -n; hard limit 64) .*; the folder \. gives no lasting handle to know the others by (a FUSE file system, whose handles change once the kernel forgets a file)\. A higher limit (ulimit -n) lets the run go on$' case.out &&
			! grep -q 'random start no\.' case.out && fuse_same >/dev/null && pass ||
			fail "a run on bindfs beyond its descriptors: status $got: $(tail -n 1 case.out)"
		umount fuse 2>/dev/null || umount -l fuse
		trap 'rm -rf "$SCRATCH"' EXIT
	else
		fail "bindfs cannot mount fuse_under on fuse"
	fi
	rm -rf fuse_under fuse fuse_ref
fi

# A cohort of 20 diploids, so that every E-step has units for several
# threads: K chosen from 2 to 4, then 2 starts.
cp "$DATA/cohort20x60.inp" .
run cohort -KL2 -KU4 -KS1 -KT1 -T2 -C6 -S7 -H10 -ocohort cohort20x60.inp && pass ||
	fail "cohort run: status $?: $(tail -n 1 cohort.err)"

# The random starts and the fits of the K choice run side by side, and the
# threads without a start or a fit help with the E-steps of the others: the
# runs above (4 threads) again on one thread, and on 8 threads (more than
# the starts or fits of any of them), write the same bytes in every file and
# the same messages.
for threads in 1 8; do
	mkdir -p "t$threads"
	for f in *.inp *.txt; do ln -sf "../$f" "t$threads/$f"; done
done
while read -r name args; do
	for threads in 1 8; do
		# shellcheck disable=SC2086
		(cd "t$threads" && KELVANE_THREADS=$threads "$KELVANE" $args >"$name.out" 2>"$name.err")
		for f in "t$threads/$name".out "t$threads/$name".err "t$threads/$name"_*; do
			f=${f#t"$threads"/}
			cmp -s <(sed '1{/^seed = /d}' "$f") <(sed '1{/^seed = /d}' "t$threads/$f") && pass ||
				fail "$f differs on $threads threads"
		done
	done
done <<'CASES'
s -K2 -T2 -C10 -S7 -H20 -s3 -w -i -F8 -Pzs -bsmall_haps.inp -os small.inp
errors -K2 -T2 -C10 -S7 -H-1 -e -er -ed -oerrors small.inp
ep3 -K2 -T3 -C10 -S7 -H-1 -e -ep -eh0.05 -oep3 small.inp
el -K2 -T2 -C10 -S7 -H-1 -g -el -oel small.inp
params -K2 -T2 -C5 -S7 -H-1 -g -Pp -e -ulabels.txt -bsmall_haps.inp -M3 -oparams small.inp
sp -K2 -T2 -C10 -S7 -H-1 -g -bsmall_haps.inp -Xusummary_labels.txt -Xh -Xzp -Xza -osp small.inp
assoc -K2 -T3 -C5 -S7 -H-1 -g -cph_ok.txt -Xc20 -oassoc small.inp
su -K2 -T2 -C3 -S7 -H-1 -g -U5 -Pza -osu small.inp
zprobs -K2 -T2 -C3 -S7 -H-1 -Pza -W -Pzb2 -Pze4 -ozprobs small.inp
choose -KL1 -KU3 -KI1 -KP0.3 -KT2 -T1 -C5 -S7 -H-1 -ochoose small.inp
schedule -K-111 -KL2 -KU3 -T5 -C3 -S3 -H-1 -g -oschedule small.inp
labels -K3 -T2 -C5 -S2 -H-1 -g -ulabels.txt -bsmall_haps.inp -d -dl2 -dr4 -Pkk2 -Pkm3 -olabels small.inp
cohort -KL2 -KU4 -KS1 -KT1 -T2 -C6 -S7 -H10 -ocohort cohort20x60.inp
CASES

finish
