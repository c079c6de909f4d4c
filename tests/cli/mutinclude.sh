#!/usr/bin/env bash
# The mutincluder mode on a simulated cohort with reads: the scaffold is
# every other site of the true haplotypes, the VCF holds every site. Reads
# place the new heterozygotes; the outputs do not depend on the thread
# count or the order of the blocks; refused command lines touch no input.
source "$(dirname "$0")/cli_lib.sh"

"$VKSIM" --samples 30 --sites 400 --length-bp 40000 --ref-samples 0 --formats vcf,truth --pir --pir-span 300 \
	--pir-quality 30 --pir-error 0.001 --seed 5 --out mi >/dev/null || fail "vksim"

# Scaffold: the odd lines of the truth, the first one with its alleles
# swapped (a0 and a1 exchanged, every allele flipped).
awk 'NR % 2 == 1 { if (NR == 1) { t = $4; $4 = $5; $5 = t; for (i = 6; i <= NF; i++) $i = 1 - $i } print }' mi.true.haps >scaf.haps
cp mi.true.sample scaf.sample
# The reads without the block of the last sample.
awk -v drop=s0030 'NR == 1 { n = $2; print; next } NR <= n + 1 { print; next }
	left == 0 { left = $2; skip = ($1 == drop); if (!skip) print; next }
	{ left--; if (!skip) print }' mi.pir >reads.pir
# The same blocks, last first.
awk 'NR == 1 { n = $2 } NR <= n + 1 { print; next }
	left == 0 { b++; left = $2; block[b] = $0; next }
	{ left--; block[b] = block[b] "\n" $0 }
	END { for (k = b; k >= 1; k--) print block[k] }' reads.pir >shuffled.pir

mutinclude() {
	local name=$1
	shift
	"$VORSKEN" -mutinclude --input-haps scaf --input-vcf mi.vcf --output-log "$name.log" "$@" >"$name.out" 2>&1
}

check "runs on 1 thread" mutinclude one --input-bam reads.pir --output-probs one.probs --output-haps one --thread 1
check "runs on 4 threads" mutinclude four --input-bam reads.pir --output-probs four.probs --output-haps four --thread 4
check "runs on shuffled blocks" mutinclude shuf --input-bam shuffled.pir --output-probs shuf.probs --output-haps shuf --thread 3
for f in probs haps sample; do
	check "$f identical with 4 threads" cmp -s "one.$f" "four.$f"
	check "$f identical with shuffled blocks" cmp -s "one.$f" "shuf.$f"
done

# Placements from reads agree with the truth (columns: 3 + 2 per sample in
# the HAPS files, 3 + 1 in the probability file).
agreement=$(paste -d ' ' one.probs one.haps mi.true.haps | awk -v n=30 '
	{ for (k = 1; k <= n; k++) {
		p = $(3 + k); if (p < 0.5) continue
		o = 3 + n + 5 + 2 * (k - 1) + 1; t = 3 + n + 5 + 2 * n + 5 + 2 * (k - 1) + 1
		total++; if ($o == $t && $(o + 1) == $(t + 1)) good++ } }
	END { printf "%d %d\n", good, total }')
read -r good total <<<"$agreement"
if [[ $total -lt 50 ]]; then fail "only $total placements from reads"
elif [[ $((good * 100)) -lt $((total * 99)) ]]; then fail "$good of $total placements agree with the truth"
else pass; fi

check "codes are -4..-1 or probabilities in [0.5, 1]" awk '{ for (i = 4; i <= NF; i++) {
	v = $i; if (v == -4 || v == -3 || v == -2 || v == -1) continue
	if (v !~ /^[0-9.]+$/ || v + 0 < 0.5 || v + 0 > 1) exit 1 } }' one.probs
check "the swapped-allele site is a scaffold site" awk 'NR == 1 { for (i = 4; i <= NF; i++) if ($i != -4 && $i != -3) exit 1 }' one.probs
check "the swapped-allele site keeps the true alleles" bash -c "diff <(head -n 1 one.haps | cut -d ' ' -f 6-) <(head -n 1 mi.true.haps | cut -d ' ' -f 6-)"
check "a sample without a block keeps -1 and a0|a1" bash -c "paste -d ' ' one.probs one.haps | awk '
	\$33 == -1 { if (\$(33 + 5 + 59) != 0 || \$(33 + 5 + 60) != 1) exit 1; n++ } \$33 >= 0.5 { exit 1 } END { exit n == 0 }'"
check "summary lines" grep -q "heterozygotes to be phased covered by PIRs" one.out
check "sample rows take the scaffold's columns" awk 'NR == 1 { n = NF } NF != n { exit 1 }' one.sample
check "sample rows equal the scaffold's" cmp -s one.sample scaf.sample

# Without the first sample the file holds one block more than the run has
# individuals: the last block (s0030) is still applied.
echo s0001 >first.txt
check "runs without the first sample" mutinclude excl --input-bam mi.pir --output-probs excl.probs --output-haps excl --exclude-ind first.txt
check "the last block is applied" awk '$32 >= 0.5 { n++ } END { exit n == 0 }' excl.probs
check "the last block warns of nobody" grep -q "1 PIR blocks name no individual of the run" excl.out

# Warnings: a block naming nobody, a repeated block, a malformed triplet.
{ cat reads.pir; printf 'nobody 1\n0 A 30 1 A 30\ns0001 1\n0 A 30 1 A 30 7\n'; } >extra.pir
check "extra blocks run" mutinclude extra --input-bam extra.pir --output-probs extra.probs --output-haps extra
check "warning: no individual" grep -q "1 PIR blocks name no individual of the run" extra.out
check "warning: repeated" grep -q "1 PIR blocks repeat an individual already read" extra.out
check "warning: malformed triplet" grep -q "1 read triplets dropped" extra.out
check "extra blocks change nothing" cmp -s one.haps extra.haps

# Scaffold genotypes that contradict the VCF are kept, with a warning naming
# the first few: one allele of s0001 flipped on the second line; the allele
# letters of the second line swapped without its alleles (every homozygote
# of the site then contradicts).
awk 'NR == 2 { $6 = 1 - $6 } { print }' scaf.haps >flip.haps
awk 'NR == 2 { t = $4; $4 = $5; $5 = t } { print }' scaf.haps >swap.haps
cp scaf.sample flip.sample
cp scaf.sample swap.sample
p2=$(awk 'NR == 2 { print $3 }' scaf.haps)
homs=$(awk 'NR == 2 { for (i = 6; i < NF; i += 2) n += $i == $(i + 1); print n }' scaf.haps)
# A scaffold site at a VCF position with other alleles (the second line's
# a1 made a base neither of its alleles) is left out, with a warning that
# names both pairs.
awk 'NR == 2 { for (b = 1; b <= 4; b++) { c = substr("ACGT", b, 1); if (c != $4 && c != $5) break } $5 = c } { print }' scaf.haps >other.haps
cp scaf.sample other.sample
pairs=$(paste -d ' ' <(sed -n 2p other.haps) <(sed -n 2p scaf.haps) | awk -v n="$(awk 'NR == 1 { print NF }' scaf.haps)" '{ print "scaffold " $4 "/" $5 ", VCF " $(n + 4) "/" $(n + 5) }')
cases -mutinclude <<EOF_CASES
0 | 1 site of the scaffold [other.haps] lies at a position of the VCF [mi.vcf] with other alleles: counted among the sites not found, its haplotypes left out: position $p2 (line 2 of [other.haps]): $pairs | --input-bam reads.pir --input-haps other --input-vcf mi.vcf --output-probs other.probs --output-haps othered
0 | 1 genotype of the scaffold [flip.haps] contradicts the VCF [mi.vcf] at a site they share, kept as the scaffold has it: sample s0001 at position $p2 (line 2 of [flip.haps]) | --input-bam reads.pir --input-haps flip --input-vcf mi.vcf --output-probs flip.probs --output-haps flipped
0 | $homs genotypes of the scaffold [swap.haps] contradict the VCF [mi.vcf] at a site they share, kept as the scaffold has them: sample | --input-bam reads.pir --input-haps swap --input-vcf mi.vcf --output-probs swap.probs --output-haps swapped
EOF_CASES
check "a consistent scaffold: no contradiction" bash -c "! grep -q 'contradict' one.out"
check "a consistent scaffold: no site with other alleles" bash -c "! grep -q 'with other alleles' one.out"

# Read files of which no read is used say why: a map whose positions are
# none of the run's, and reads that each hold one entry (a read links two
# sites).
awk 'NR == 1 { n = $2 } NR > 1 && NR <= n + 1 { $1 += 5000000 } { print }' reads.pir >far.pir
far1=$(awk 'NR == 2 { print "position " $1 ", alleles " $2 "/" $3 }' far.pir)
awk 'NR == 1 { n = $2 } NR > n + 1 && NF > 2 { $0 = $1 " " $2 " " $3 } { print }' reads.pir >single.pir
cases -mutinclude <<EOF_CASES
0 | reads of the PIR file [far.pir] was used: none of the 400 site lines of its map names a site of the run (its position, then its two alleles in the run's order); the first: line 2, $far1 | --input-bam far.pir --input-haps scaf --input-vcf mi.vcf --output-probs far.probs --output-haps far
0 | reads of the PIR file [single.pir] was used: no read holds two entries at sites of the run with one of the site's alleles, which a read needs to link them (400 of the 400 site lines of its map are sites of the run) | --input-bam single.pir --input-haps scaf --input-vcf mi.vcf --output-probs single.probs --output-haps single
EOF_CASES
check "reads in use: no such warning" bash -c "! grep -q 'was used:' one.out"

# A selection of no sample or no site is refused before anything is
# written: the outputs of an earlier run under the same names stay as they
# were.
for f in probs haps sample; do cp "one.$f" "early.$f"; done
tail -n +3 scaf.sample | cut -d ' ' -f 2 >everyone.txt
grep -v '^#' mi.vcf | cut -f 2 >everywhere.txt
echo nobody >nobody.txt
echo 5 >nowhere.txt
early="--input-bam reads.pir --input-haps scaf --input-vcf mi.vcf --output-probs early.probs --output-haps early"
cases -mutinclude <<EOF_CASES
1 | No sample to phase: the sample include list [nobody.txt] of --include-ind names none of the 30 samples of [mi.vcf] | $early --include-ind nobody.txt
1 | No sample to phase: the sample exclude list [everyone.txt] of --exclude-ind removed all the 30 samples of [mi.vcf] | $early --exclude-ind everyone.txt
1 | No site to phase: the site include list [nowhere.txt] of --include-snp names none of the 400 sites of [mi.vcf] | $early --include-snp nowhere.txt
1 | No site to phase: the site exclude list [everywhere.txt] of --exclude-snp | $early --exclude-snp everywhere.txt
EOF_CASES
for f in probs haps sample; do check "an empty selection leaves the earlier $f" cmp -s "one.$f" "early.$f"; done

# Refusals: status 1, the message, and every input intact.
awk 'BEGIN { OFS = "\t" } /^#/ { print; next } { n++ } n == 2 { $10 = "./." } { print }' mi.vcf >missing.vcf
sed 's/\ts0002/\tnobody/' mi.vcf >stranger.vcf
printf 'map 1\n100 A G\n' >lower.pir
sums() { md5sum mi.vcf scaf.haps scaf.sample reads.pir; }
before=$(sums)
base="--input-bam reads.pir --input-haps scaf --input-vcf mi.vcf"
cases -mutinclude <<EOF_CASES
1 | You must specify a file with the list of BAM files to be used with --input-bam | --input-haps scaf --input-vcf mi.vcf --output-probs p --output-haps o
1 | You must specify a scaffold haplotype file with option --input-haps | --input-bam reads.pir --input-vcf mi.vcf --output-probs p --output-haps o
1 | Incorrect number of arguments given to --input-haps(it must be 2 files) | --input-bam reads.pir --input-haps a b c --input-vcf mi.vcf --output-probs p --output-haps o
1 | nothere.haps is impossible to open, check file existence or reading permissions | --input-bam reads.pir --input-haps nothere --input-vcf mi.vcf --output-probs p --output-haps o
1 | You must specify a set of genotypes to be phased with option --input-vcf | --input-bam reads.pir --input-haps scaf --output-probs p --output-haps o
1 | You must specify an output file for tha phasing probabilities with --output-probs | $base --output-haps o
1 | You must specify an output haplotype file with option --output-haps | $base --output-probs p
1 | Incorrect number of arguments given to --output-haps | $base --output-probs p --output-haps a b c
1 | The output file [scaf.haps] is the input file [scaf.haps] | $base --output-probs p --output-haps scaf
1 | The output file [mi.vcf] is the input file [mi.vcf] | $base --output-probs mi.vcf --output-haps o
1 | The output file [reads.pir] is the input file [reads.pir] | $base --output-probs p --output-haps o.haps reads.pir
1 | Missing genotype not allowed pos= | --input-bam reads.pir --input-haps scaf --input-vcf missing.vcf --output-probs p --output-haps o
1 | nobody unfound in the haplotype set! | --input-bam reads.pir --input-haps scaf --input-vcf stranger.vcf --output-probs p --output-haps o
1 | No site to write: the output window [900000, 950000) of --output-from and --output-to removed all the 400 sites of [mi.vcf] | $base --output-probs p --output-haps o --output-from 900000 --output-to 950000
1 | PIRs file wrongly formatted (I do not detect a map inside)! | --input-bam lower.pir --input-haps scaf --input-vcf mi.vcf --output-probs p --output-haps o
EOF_CASES
check "refusals leave the inputs intact" test "$before" == "$(sums)"

finish
