#!/usr/bin/env bash
# The calling mode (-call): genotype probabilities weigh the graphs, so the
# genotypes below the calling threshold are settled by the phasing; scaffolds
# fix the phase where they are given; the schedule, the refusals, families
# with --pedwise, reproducibility, and accuracy against -phase on reads.
source "$(dirname "$0")/cli_lib.sh"

# call NAME ARGS...: runs -call with its log as NAME.log, screen to NAME.out.
call() {
	local name=$1
	shift
	"$VORSKEN" -call "$@" -L "$name" >"$name.out" 2>&1
}

# Genotype (count of the second allele) of sample column K (0-based) at
# HAPS line N of a file.
genotype_at() {
	awk -v n="$2" -v k="$3" 'NR == n { print $(6 + 2 * k) + $(7 + 2 * k) }' "$1"
}

"$VKSIM" --samples 30 --sites 200 --length-bp 3000000 --ref-samples 10 --seed 21 --out g --formats gen,truth,ref,map >/dev/null
ref=(--input-ref g.ref.haplotypes g.ref.legend g.ref.samples)

# Site 100 of every sample below the threshold (0.85 on the true genotype):
# the data checks would call the whole site missing, only the likelihoods
# can bring it back.
awk 'NR == FNR { if (FNR == 100) for (k = 0; 6 + 2 * k <= NF; k++) g[k] = $(6 + 2 * k) + $(7 + 2 * k); next }
	FNR == 100 {
		line = $1 " " $2 " " $3 " " $4 " " $5
		for (k = 0; k in g; k++) line = line (g[k] == 0 ? " 0.85 0.075 0.075" : g[k] == 1 ? " 0.075 0.85 0.075" : " 0.075 0.075 0.85")
		print line; next
	}
	{ print }' g.true.haps g.gen >u.gen
cp g.sample u.sample
check "calling run exits 0" call uo --input-gen u --output-max uo "${fast[@]}" --seed 5
homs=$(awk 'NR == 100 { for (k = 0; 6 + 2 * k <= NF; k++) if ($(6 + 2 * k) + $(7 + 2 * k) == 2) print k }' g.true.haps)
check "the fixture has homozygous a1a1 samples at the uncertain site" test -n "$homs"
for k in $homs; do
	check "sample $k favouring a1a1 below the threshold is 1|1" test "$(genotype_at uo.haps 100 "$k")" = 2
done
right=$(paste -d ' ' <(sed -n 100p g.true.haps) <(sed -n 100p uo.haps) |
	awk '{ n = (NF - 10) / 4; for (k = 0; k < n; k++) r += ($(6 + 2 * k) + $(7 + 2 * k) == $(6 + 2 * n + 5 + 2 * k) + $(7 + 2 * n + 5 + 2 * k)); print r }')
# Without the likelihoods (all three alike) about a third comes out right.
check "the uncertain site follows its likelihoods ($right of 30 right)" test "$right" -ge 24

# A scaffold for samples 0 and 3 at every third site, with the phase of
# every other heterozygote flipped against the truth: the output keeps the
# scaffold's order there, even where it is not the true one.
awk 'NR % 3 == 0 {
		line = $1 " " $2 " " $3 " " $4 " " $5
		for (k = 0; k <= 3; k += 3) {
			a = $(6 + 2 * k); b = $(7 + 2 * k)
			if (a != b && (++het % 2)) { t = a; a = b; b = t }
			line = line " " a " " b
		}
		print line
	}' g.true.haps >scaffold.haps
awk 'NR <= 2 || NR == 3 || NR == 6 { print }' g.sample >scaffold.sample
check "scaffolded run exits 0" call sc --input-gen g --input-scaffold scaffold.haps scaffold.sample --output-max sc "${fast[@]}"
check "scaffold announced" grep -q "  \* Scaffold of haplotypes used" sc.log
check "scaffold read" grep -q "  \* 2 samples with a scaffold out of 30" sc.log
kept=$(awk 'NR == FNR { s[$3] = $6 " " $7 " " $8 " " $9; next }
	($3 in s) { n++; if (s[$3] == $6 " " $7 " " $12 " " $13) same++ }
	END { print same + 0, n + 0 }' scaffold.haps sc.haps)
check "scaffolded samples keep the scaffold phase at every scaffold site ($kept)" test "${kept% *}" = "${kept#* }" -a "${kept#* }" -gt 50

# The schedule in the log: one likelihood computation before the burn-in
# and one after each pruning stage; every pruning title names its run.
check "three stages run" call r --input-gen g --output-max r --burn 1 --prune 2 --run 3 --main 1
check "1 + 3 likelihood computations" test "$(grep -c '^Computing transition likelihoods in graphs' r.log)" = 4
check "six pruning titles with their run" test "$(grep -cE '^Run \[[1-3]/3\] Pruning iteration \[[12]/2\]$' r.log)" = 6
check "one stage runs" call r1 --input-gen g --output-max r1 --burn 1 --prune 2 --main 1
check "pruning titles carry the run also with --run 1" test "$(grep -cE '^Run \[1/1\] Pruning iteration \[[12]/2\]$' r1.log)" = 2
check "missing-maf run exits 0" call m --input-gen g --output-max m --burn 1 --prune 1 --main 1 --missing-maf
check "missing-maf is applied" grep -q "Initialise missing data according to MAF" m.log
check "no-mcmc run exits 0" call n --input-gen g "${ref[@]}" --no-mcmc --output-max n
check "no-mcmc: three iterations" test "$(grep -cE '^(Burn-in|Pruning|Main) iteration \[1/1\]$' n.log)" = 3
check "no-mcmc: two likelihood computations" test "$(grep -c '^Computing transition likelihoods in graphs' n.log)" = 2
check "no-mcmc: the burn-in runs the graph model" bash -c "tr '\r' '\n' <n.out | grep -q '^Burn-in iteration \[1/1\] .*(Hg:'"
check "no-mcmc: the other iterations the window model" bash -c "! tr '\r' '\n' <n.out | grep -E '^(Pruning|Main) iteration' | grep -q '(Hg:'"

# Refusals, each before any output is touched.
awk 'NR <= 11 { print }' g.sample >nine.sample
cut -d ' ' -f 1-32 g.gen >nine.gen
cp scaffold.haps keep.haps
cp scaffold.sample keep.sample
echo nobody >nobody.txt
base="--input-gen g --output-max out"
# status | text the output must contain | arguments
cases -call <<EOF_CASES
1 | Caller mode : | --bogus $base
0 | Genotype Calling options | --help
1 | Genotype likelihoods have to be specified via --input-gen (use lakmora program!) | --input-ped $D/small --output-max out
1 | Genotype likelihoods have to be specified via --input-gen (use lakmora program!) | --input-bed $D/small --output-max out
1 | Genotype likelihoods have to be specified via --input-gen (use lakmora program!) | --input-vcf $D/small.vcf --output-max out
1 | Calling for chrX data is not yet supported | $base --chrX
1 | Incorrect number of arguments given to --input-phased-scaffold (it must be a multiple of 2) | $base --input-scaffold keep.haps keep.sample keep.haps
1 | nosuch.sample is impossible to open, check file existence or reading permissions | $base --input-scaffold keep.haps nosuch.sample
1 | (it must be a multiple of 2): --input-scaffold takes pairs of files, each a HAPS file then its SAMPLE file (1 file given) | $base --input-scaffold keep.haps
1 | You cannot phase less than 10 samples wihout using a reference panel! | --input-gen nine --output-max out
1 | The output file [keep.haps] is the input file [keep.haps] | --input-gen g --input-scaffold keep.haps keep.sample --output-max keep
1 | You must specify at least one unphased input file | --output-max out
1 | No site to phase | $base --input-map g.gmap --input-from 900000000
1 | No sample to phase | $base --input-map g.gmap --include-ind nobody.txt
EOF_CASES
check "a refused output leaves the scaffold intact" cmp -s keep.haps scaffold.haps
check "a refused output leaves the scaffold sample intact" cmp -s keep.sample scaffold.sample

# Trios whose sample file carries both the reader's links (ID_father,
# ID_mother) and the correction's columns (father, mother, sex): the
# families are dropped after their Mendel errors are wiped, as -phase does.
"$VKSIM" --samples 30 --sites 200 --length-bp 3000000 --trios 6 --ref-samples 0 --seed 11 --out t --formats gen,truth >/dev/null
awk 'NR == 1 { print $0 " ID_father ID_mother"; next } NR == 2 { print $0 " 0 0"; next } { print $0 " " $4 " " $5 }' t.sample >tp.sample
cp t.gen tp.gen
check "pedwise calling run exits 0" call tpo --input-gen tp --pedwise --output-max tpo "${fast[@]}"
check "pedwise calling corrects the families" grep -q "Correcting haplotypes based on pedigree structure..." tpo.out
check "pedwise phasing on the same files exits 0" phase pp --input-gen tp --pedwise --output-max pp "${fast[@]}"
"$VKSIM" --samples 30 --sites 200 --length-bp 3000000 --trios 6 --ref-samples 0 --seed 11 --out t --formats vcf >/dev/null
check "pedwise calling: haplotypes reproduce every genotype" consistent tpo t.vcf

# One seed and one thread count: identical files.
for k in 1 2; do
	call same$k --input-gen u --output-max same$k "${fast[@]}" --seed 9 --thread 3 --output-graph same$k.graph
done
check "same seed and threads: same haplotypes" cmp -s same1.haps same2.haps
check "same seed and threads: same graphs" cmp -s same1.graph same2.graph

# Accuracy on reads at depth 4 with 1% base errors: the likelihoods settle
# the uncalled genotypes better than -phase's imputation of them as missing,
# and cost no phasing accuracy.
"$VKSIM" --samples 300 --sites 200 --length-bp 2000000 --ref-samples 0 --depth 4 --base-error 0.01 --seed 5 --out a --formats gen,truth >/dev/null
check "calling 300 samples exits 0" call ac --input-gen a --output-max ac "${fast[@]}" --seed 3 --thread 2
check "phasing 300 samples exits 0" phase ap --input-gen a --output-max ap "${fast[@]}" --seed 3 --thread 2
"$VKSCORE" --truth a.true --phased ac --gen a >ac.score
"$VKSCORE" --truth a.true --phased ap --gen a >ap.score
value() { awk -v k="$1" '$1 == k { print $2 }' "$2"; }
echo "uncalled concordance: call $(value uncalled_concordance ac.score), phase $(value uncalled_concordance ap.score)"
echo "switch error: call $(value switch_error ac.score), phase $(value switch_error ap.score)"
check "call's concordance at uncalled genotypes above phase's" \
	awk -v c="$(value uncalled_concordance ac.score)" -v p="$(value uncalled_concordance ap.score)" 'BEGIN { exit !(c > p) }'
check "call's switch error at most 1.1 x phase's" \
	awk -v c="$(value switch_error ac.score)" -v p="$(value switch_error ap.score)" 'BEGIN { exit !(c <= 1.1 * p) }'
finish
