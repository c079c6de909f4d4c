#!/usr/bin/env bash
# The converting mode: haplotypes solved and sampled from a graph file of a
# phasing run, the version 2.0 and 2.1 graph fixtures, damaged graph files,
# HAPS/SAMPLE rewritten as HAPS/SAMPLE, VCF and reference files, the pair
# tables of site sets, and the refused command lines with their messages.
G=$(cd "$(dirname "$0")/../data/graphs" && pwd)
source "$(dirname "$0")/cli_lib.sh"

# convert NAME ARGS...: vorsken -convert with its log as NAME.log.
convert() {
	local name=$1
	shift
	"$VORSKEN" -convert "$@" -L "$name" >"$name.out" 2>&1
}

check "phasing run with a graph file" phase ph --input-vcf "$D/small.vcf" --seed 4 "${fast[@]}" --output-max P --output-graph G.graph

# Graph input: the solved haplotypes are the phasing run's.
check "solved from the graph" convert max --input-graph G.graph --output-max C
check "solved haplotypes equal the phased ones" cmp -s P.haps C.haps
check "same sample file" cmp -s P.sample C.sample

# One draw per individual: consistent with the genotypes, the same for 2
# and 4 threads with one seed.
check "sampled, 2 threads" convert s2 --input-graph G.graph --output-sample S2 --thread 2 --seed 7
check "sampled, 4 threads" convert s4 --input-graph G.graph --output-sample S4 --thread 4 --seed 7
check "2 and 4 threads draw alike" cmp -s S2.haps S4.haps
check "sampled haplotypes reproduce the genotypes" consistent S2 "$D/small.vcf"

# The graph fixtures: version 2.0 in three files, version 2.1 in one.
check "v2.0 graphs" convert v20 --input-graph "$G/v20.graph" "$G/v20.sites" "$G/v20.samples" --output-sample v20
check "v2.0 sample header" test "$(head -n 2 v20.sample)" = "$(printf 'ID_1 ID_2 missing\n0 0 0')"
check "v2.0: every sample written" test "$(tail -n +3 v20.sample | cut -d' ' -f 2 | tr '\n' ' ')" = "ind1 hap1 "
check "v2.1 graphs" convert v21 --input-graph "$G/v21.graph" --output-max v21
check "v2.1 sample header" test "$(head -n 1 v21.sample)" = "ID_1 ID_2 missing sex"
check "v2.1 sites" test "$(wc -l <v21.haps)" -eq 2

# Damaged graph files: the reader's and the validator's messages.
head -c 300 "$G/v21.graph" >cut.graph
cp "$G/v21.graph" badnode.graph
printf '\x30' | dd of=badnode.graph bs=1 seek=180 conv=notrunc status=none

# Haplotype input: HAPS/SAMPLE again, VCF and reference files.
check "haps to haps (prefix)" convert hh --input-haps P --output-haps H
check "haps to haps is identical" cmp -s P.haps H.haps
check "sample file identical" cmp -s P.sample H.sample
check "haps to haps (names)" convert hh2 --input-haps P.haps P.sample --output-haps H2.haps H2.sample
check "named files identical" cmp -s P.haps H2.haps
check "haps to vcf and reference" convert hv --input-haps P --output-vcf V.vcf --output-ref R
# The VCF genotypes spell the HAPS columns, sample by sample.
vcf_as_haps() { grep -v '^#' "$1" | awk '{ printf "%s", $2; for (i = 10; i <= NF; i++) printf " %s %s", substr($i, 1, 1), substr($i, 3, 1); print "" }'; }
haps_body() { awk '{ printf "%s", $3; for (i = 6; i <= NF; i++) printf " %s", $i; print "" }' "$1"; }
check "vcf genotypes are the haplotypes" cmp -s <(vcf_as_haps V.vcf) <(haps_body P.haps)
check "vcf genotypes are phased" bash -c "! grep -v '^#' V.vcf | cut -f 10- | grep -q '/'"
check "vcf sample names" test "$(grep '^#CHROM' V.vcf | cut -f 10- | tr '\t' ' ')" = "$(tail -n +3 P.sample | cut -d' ' -f 2 | tr '\n' ' ' | sed 's/ $//')"
check "reference haplotypes" cmp -s R.haplotypes <(cut -d' ' -f 6- P.haps)
check "reference legend" test "$(wc -l <R.legend)" -eq "$(($(wc -l <P.haps) + 1))"
check "reference three names" convert hr3 --input-haps P --output-ref R3.h R3.l R3.s
check "three names as the prefix" cmp -s R.haplotypes R3.h

# Subsets: the output window and a sample list restrict what is written.
from=$(awk 'NR == 50 { print $3 }' P.haps)
to=$(awk 'NR == 101 { print $3 }' P.haps)
check "window" convert win --input-haps P --output-haps W --output-from "$from" --output-to "$to"
check "window: sites 50 to 100" cmp -s W.haps <(sed -n '50,100p' P.haps)
tail -n +3 P.sample | head -n 3 | cut -d' ' -f 2 >three.txt
check "sample list" convert inc --input-haps P --output-haps I --include-ind three.txt
check "sample list: three samples" test "$(tail -n +3 I.sample | wc -l)" -eq 3
check "sample list: their columns" cmp -s I.haps <(cut -d' ' -f 1-11 P.haps)

# bcftools, both ways: its VCF from the same HAPS/SAMPLE (with the
# CHROM:POS_REF_ALT identifiers it reads) and ours agree site by site, alleles,
# genotypes and phase; its HAPS/SAMPLE from our VCF is our HAPS/SAMPLE.
vcf_sites() { grep -v '^##' "$1" | awk -F '\t' '{ printf "%s %s %s %s", $1, $2, $4, $5; for (i = 10; i <= NF; i++) { split($i, f, ":"); printf " %s", f[1] } print "" }'; }
awk '{ $2 = $1 ":" $3 "_" $4 "_" $5; print }' P.haps >Pid.haps
check "bcftools reads our HAPS/SAMPLE" quiet bcf1.log bcftools convert --hapsample2vcf Pid.haps,P.sample -o bcf.vcf
check "bcftools' VCF: our sites, genotypes and phase" cmp -s <(vcf_sites V.vcf) <(vcf_sites bcf.vcf)
check "bcftools reads our VCF" quiet bcf2.log bcftools convert --hapsample bcf_haps V.vcf
check "bcftools' HAPS: our sites and haplotypes" cmp -s <(cut -d' ' -f 1,3- P.haps) <(zcat bcf_haps.hap.gz | cut -d' ' -f 1,3- | sed 's/ $//')
check "bcftools' SAMPLE: our samples" cmp -s <(tail -n +3 P.sample | cut -d' ' -f 1,2) <(tail -n +3 bcf_haps.samples | cut -d' ' -f 1,2)

# Pair tables: one pair of files per set, weights of k/R summing to 1 per
# individual, frequencies summing to 1.
pos() { awk -v n="$1" 'NR == n { print $3 }' P.haps; }
printf 'w1 %s %s\nw2 %s %s %s\n' "$(pos 10)" "$(pos 11)" "$(pos 200)" "$(pos 202)" "$(pos 201)" >sets.txt
check "pair tables" convert pairs --input-graph G.graph --input-sets sets.txt --replicate 40 --thread 2 --seed 3
for w in w1 w2; do
	check "$w pairs: one line per tuple of 20 individuals" test "$(zcat $w.pairs.gz | cut -d' ' -f 1 | sort -u | wc -l)" -eq 20
	check "$w pairs: weights are k/40 summing to 1" bash -c "zcat $w.pairs.gz | awk '{ k = \$7 * 40; if (k - int(k + 0.5) > 1e-3 || int(k + 0.5) - k > 1e-3) bad = 1; s[\$1] += \$7 }
		END { for (i in s) if (s[i] < 0.999 || s[i] > 1.001) bad = 1; exit bad }'"
	check "$w freqs: sum to 1" bash -c "zcat $w.freqs.gz | awk '{ s += \$3 } END { exit !(s > 0.999 && s < 1.001) }'"
done
check "w2 freqs: three alleles per haplotype" bash -c "zcat w2.freqs.gz | awk 'length(\$2) != 3 { exit 1 }'"
check "no pass" convert pairs0 --input-graph G.graph --input-sets sets.txt --replicate 0
check "no pass: empty tables" test -e w1.pairs.gz -a -z "$(zcat w1.pairs.gz w1.freqs.gz w2.pairs.gz w2.freqs.gz)"
check "maximum, sample and tables together" convert all --input-graph G.graph --output-max A --output-sample B --input-sets sets.txt --replicate 5
check "maximum first, then the sample" cmp -s A.haps P.haps

# Many tables over earlier ones, at a given limit and with descriptors
# left open by the shell, which take from the limit as the run's own do.
# Where the file system gives no handle (VORSKEN_TEST_NO_HANDLE stands in
# for one that refuses them), each staged and kept file is held open: with
# the descriptors for all of them the run ends well; with too few it is
# refused before its work, naming the need and the limit, and the earlier
# tables stay as they were. Where a handle lasts (the test folder's own),
# the run goes on with it past its descriptors.
mkdir many
for k in $(seq 60); do printf 'many/s%d %s %s\n' "$k" "$(pos 10)" "$(pos 11)"; done >many.txt
check "60 sets: tables made" convert many --input-graph G.graph --input-sets many.txt --replicate 2
while read -r limit open handles expected; do
	tables_over_earlier many many.txt G.graph $limit $open "$handles" $expected
done <<'EOF'
1024 0   refused  replaced
200  0   refused  refused
1024 200 refused  replaced
400  200 refused  refused
200  70  given    replaced
EOF

# Bad inputs and outputs.
printf 'w1 %s %s\nw1 %s %s\n' "$(pos 1)" "$(pos 2)" "$(pos 3)" "$(pos 4)" >dupsets.txt
printf 'w1 %s 7\n' "$(pos 1)" >nosite.txt
printf '/no/such/folder/w %s %s\n' "$(pos 1)" "$(pos 2)" >baddir.txt
cp P.haps keep.haps
cp P.sample keep.sample
echo "a user's file" >old.vcf
cp old.vcf old.orig
echo "a user's file" >oldm.haps
cp P.haps onlyhaps.haps
tail -n +3 P.sample | cut -d' ' -f 2 >everyone.txt
: >nosets.txt
printf 'w1 %s %s\nsub/ %s %s\n' "$(pos 1)" "$(pos 2)" "$(pos 3)" "$(pos 4)" >hidden.txt
printf 'sub/.. %s %s\n' "$(pos 1)" "$(pos 2)" >hidden2.txt

# status | text the output must contain | arguments
cases -convert -L case <<EOF_CASES
1 | Converter mode : | --input-vcf x.vcf --output-max o
1 | You must specify exactly one input file with --input-graph or --input-haps | --output-max o
1 | You must specify exactly one input file with --input-graph or --input-haps | --input-graph G.graph --input-haps P --output-max o
1 | You must specify at least one output file with --output-max, --output-sample or --input-sets | --input-graph G.graph --output-haps o
1 | You must specify at least one output file with --output-haps or --output-ref or --output-vcf | --input-haps P --output-max o
1 | Incorrect number of arguments given to --input-graph | --input-graph G.graph G.graph --output-max o
1 | Incorrect number of arguments given to --input-haps(it must be 2 files) | --input-haps a b c --output-haps o
1 | Incorrect number of arguments given to --output-max | --input-graph G.graph --output-max a b c
1 | Incorrect number of arguments given to --output-sample | --input-graph G.graph --output-sample a b c
1 | Incorrect number of arguments given to --output-haps (it must be 2 files) | --input-haps P --output-haps a b c
1 | Incorrect number of arguments given to --output-ref (it must be 3 files) | --input-haps P --output-ref a b
1 | nosuch.graph is impossible to open, check file existence or reading permissions | --input-graph nosuch.graph --output-max o
1 | nosuch.sites is impossible to open, check file existence or reading permissions | --input-graph $G/v20.graph nosuch.sites $G/v20.samples --output-max o
1 | onlyhaps.sample is impossible to open, check file existence or reading permissions | --input-haps onlyhaps --output-haps o
1 | nosuch.txt is impossible to open, check file existence or reading permissions | --input-graph G.graph --input-sets nosuch.txt
1 | /no/such/folder/o.haps is impossible to create, check writing permissions | --input-graph G.graph --output-max /no/such/folder/o
1 | /no/such/folder/w.pairs.gz is impossible to create, check writing permissions | --input-graph G.graph --input-sets baddir.txt
1 | /no/such/folder/v.vcf is impossible to create, check writing permissions | --input-haps P --output-vcf /no/such/folder/v.vcf
1 | You must specify a --replicate value of at least 0 | --input-graph G.graph --input-sets sets.txt --replicate -1
1 | is the input file | --input-haps keep --output-haps keep.haps o.sample
1 | is named twice | --input-graph G.graph --output-max m --output-sample m
# one file under two spellings, or through a link
1 | The output file [./dup.sample] is named twice ([dup.sample] of --output-haps and [./dup.sample] of --output-vcf are one file) | --input-haps P --output-haps dup --output-vcf ./dup.sample
1 | The output file [w1.pairs.gz] is named twice ([./w1.pairs.gz] of --output-max and [w1.pairs.gz] of --input-sets are one file) | --input-graph G.graph --output-max ./w1.pairs.gz o.sample --input-sets sets.txt
1 | The output file [P.haps] is the input file [./P.haps]: --output-vcf and --input-haps name one file | --input-haps ./P.haps P.sample --output-vcf P.haps
# a set identifier that names a folder would write hidden tables
1 | [hidden.txt] line 2 of --input-sets: the set identifier [sub/] names a folder, not a file (its tables would be the hidden files [sub/.pairs.gz] and [sub/.freqs.gz]) | --input-graph G.graph --input-sets hidden.txt
1 | [hidden2.txt] line 1 of --input-sets: the set identifier [sub/..] names a folder | --input-graph G.graph --input-sets hidden2.txt
1 | Duplicate window ID = w1 at line 2 of [dupsets.txt] (first at line 1 of [dupsets.txt]) | --input-graph G.graph --input-sets dupsets.txt
1 | No set of sites in [nosets.txt] given with --input-sets: the file holds no line | --input-graph G.graph --input-sets nosets.txt
1 | No sample to write: the sample exclude list [everyone.txt] of --exclude-ind removed all the 20 samples of [G.graph] | --input-graph G.graph --output-max none --exclude-ind everyone.txt
1 | No sample to convert: the sample exclude list [everyone.txt] of --exclude-ind removed all the 20 samples of [P.sample] | --input-haps P --output-haps none --exclude-ind everyone.txt
1 | No site to write: the output window [8000000, 9000000) of --output-from and --output-to removed all the 300 sites of [G.graph] | --input-graph G.graph --output-sample none --output-from 8000000 --output-to 9000000
1 | No site to write: the output window [8000000, 9000000) of --output-from and --output-to removed all the 300 sites of [P.haps] | --input-haps P --output-vcf none.vcf --output-from 8000000 --output-to 9000000
1 | No site to write: the output window [2000000000, 2147483648) of --output-from and --output-to removed all the 300 sites of [G.graph] | --input-graph G.graph --output-sample none --output-from 2000000000 --output-to 2147483648
1 | No site at position = 7 | --input-graph G.graph --input-sets nosite.txt
1 | Reading genotype graph 1 : | --input-graph cut.graph --output-max o
1 | Reading genotype graph 0 : invalid record (transition 1 of layer 1 names a node out of range) | --input-graph badnode.graph --output-max o
0 | Options --output-haps, --output-ref and --output-vcf cannot be used when specifying --input-graph (not created) | --input-graph G.graph --output-max ign --output-vcf old.vcf
0 | Options --output-max and --output-sample are unused when specifying --input-haps (not created) | --input-haps P --output-haps ign2 --output-max oldm
0 | Option --input-sets is unused when specifying --input-haps | --input-haps P --output-haps ign3 --input-sets sets.txt
EOF_CASES

check "a refused output leaves the input intact" cmp -s keep.haps P.haps
check "an ignored VCF output keeps the user's file" cmp -s old.vcf old.orig
check "an ignored --output-max keeps the user's file" test "$(cat oldm.haps)" = "a user's file"
check "an ignored --output-max creates no sample file" test ! -e oldm.sample
check "an empty selection writes nothing" bash -c "! ls none.* 2>/dev/null | grep -q ."
"$VORSKEN" -convert --input-graph G.graph --input-sets baddir.txt -L early >early.out 2>&1
check "an unwritable set fails before the graphs are read" bash -c "! grep -q 'Reading genotype graphs' early.out"
"$VORSKEN" -convert --input-graph G.graph --input-sets nosuch.txt -L early2 >early2.out 2>&1
check "a missing set file fails before the graphs are read" bash -c "! grep -q 'Reading genotype graphs' early2.out"
finish
