#!/usr/bin/env bash
# Bad inputs on the phasing road: one table row per case, each a simulated
# fixture broken by a one-line edit, with the expected status and a text the
# output must hold (the file and the line). No input is ever changed: every
# input's checksum is the same after each run. Then the files that must
# never be damaged: earlier results after a failed rerun, the log on a full
# disk, inputs named as the log or as a report named from it.
G=$(cd "$(dirname "$0")/../data/graphs" && pwd)
source "$(dirname "$0")/cli_lib.sh"

vcf="$D/small.vcf"
H=$(grep -c '^#' "$vcf")   # header lines: data line k is file line H + k
mkdir in

# edit IN OUT AWK: OUT is IN through one awk program (tab-separated when IN is a VCF).
edit() {
	local in=$1 out=$2 prog=$3 sep=' '
	[[ $in == *.vcf ]] && sep='\t'
	awk -v H="$H" -F "$sep" -v OFS="$sep" "$prog" "$in" >"$out"
}
# gt NAME VALUE: the first sample's GT at the first site becomes VALUE.
gt() { edit "$vcf" "in/$1.vcf" "NR == H + 1 { \$10 = \"$2\" } { print }"; }
for value in 0/2 2/2 A/B -1/0 10/1 1/1/1 0/1/0 0x1 0/; do gt "gt_${value//\//_}" "$value"; done
edit "$vcf" in/pos_abc.vcf 'NR == H + 2 { $2 = "abc" } { print }'
edit "$vcf" in/pos_12x.vcf 'NR == H + 2 { $2 = "12x" } { print }'
edit "$vcf" in/pos_neg.vcf 'NR == H + 1 { $2 = -5 } { print }'
edit "$D/small.true.haps" in/neg.haps 'NR == 3 { $3 = -3 } { print }'
cp "$D/small.true.sample" in/neg.sample
head -n 1 "$G/v20.sites" >in/short.sites
: >in/empty.haps
edit "$D/small.true.haps" in/twice.haps 'NR == 4 { print } { print }'
for f in empty twice; do cp "$D/small.true.sample" in/$f.sample; done
edit "$vcf" in/chr2.vcf 'NR > H + 150 { $1 = "2" } { print }'
edit "$vcf" in/dup.vcf 'NR == H + 3 { print } { print }'
edit "$vcf" in/order.vcf 'NR == H + 3 { $2 = 1 } { print }'
edit "$vcf" in/nogt.vcf 'NR == H + 4 { $9 = "DS" } { print }'
edit "$vcf" in/multi.vcf 'NR == H + 5 { $5 = "T,G" } { print }'
edit "$vcf" in/gone.vcf 'NR > H { $12 = "./." } { print }'
edit "$vcf" in/refalt.vcf 'NR == H + 6 { $5 = $4 } { print }'
edit "$vcf" in/noalt.vcf 'NR == H + 7 { $5 = "."; $10 = "0/1" } { print }'
ref6=$(awk -v l=$((H + 6)) 'NR == l { print $4 }' "$vcf")
ref7=$(awk -v l=$((H + 7)) 'NR == l { print $4 }' "$vcf")
edit "$vcf" in/dupid.vcf 'NR == H { $11 = $10 } { print }'
for f in ped map; do cp "$D/small.$f" "in/chr2.$f"; cp "$D/small.$f" "in/pos.$f"; cp "$D/small.$f" "in/short.$f"; done
edit "$D/small.map" in/chr2.map 'NR > 150 { $1 = "2" } { print }'
edit "$D/small.map" in/pos.map 'NR == 7 { $4 = "1x" } { print }'
head -n 299 "$D/small.map" >in/short.map
for f in bed bim fam; do cp "$D/small.$f" "in/bim.$f"; cp "$D/small.$f" "in/cut.$f"; cp "$D/small.$f" "in/long.$f"; cp "$D/small.$f" "in/sex.$f"; cp "$D/small.$f" "in/fam19.$f"; done
head -n 19 "$D/small.fam" >in/fam19.fam
edit "$D/small.bim" in/bim.bim 'NR == 9 { $4 = "abc" } { print }'
head -c 300 "$D/small.bed" >in/cut.bed
printf 'x' >>in/long.bed
edit "$D/small.fam" in/sex.fam 'NR == 4 { $5 = "3" } { print }'
for f in gen sample; do cp "$D/small.$f" "in/prob.$f"; cp "$D/small.$f" "in/chr2g.$f"; cp "$D/small.$f" "in/few.$f"; cp "$D/small.$f" "in/sexm.$f"; done
edit "$D/small.gen" in/prob.gen 'NR == 6 { $8 = "abc" } { print }'
edit "$D/small.gen" in/chr2g.gen 'NR > 100 { $1 = "2" } { print }'
head -n 21 "$D/small.sample" >in/few.sample
edit "$D/small.sample" in/sexm.sample 'NR == 5 { $6 = "M" } { print }'
edit "$D/small.gmap" in/map_pos.gmap 'NR == 4 { $1 = "abc" } { print }'
edit "$D/small.gmap" in/map_cm.gmap 'NR == 5 { $3 = "abc" } { print }'
edit "$D/small.gmap" in/map_order.gmap 'NR == 6 { $3 = "0" } { print }'
edit "$D/small.ref.haplotypes" in/x.ref.haplotypes 'NR == 2 { $3 = "x" } { print }'
edit "$D/small.ref.haplotypes" in/2.ref.haplotypes 'NR == 3 { $1 = "2" } { print }'
edit "$D/small.ref.legend" in/pos.ref.legend 'NR == 3 { $2 = "12x" } { print }'
tail -n +2 "$D/small.ref.legend" >in/nohead.ref.legend
edit "$D/small.ref.legend" in/twice.ref.legend 'NR == 5 { print } { print }'
edit "$D/small.ref.legend" in/other.ref.legend 'NR == 5 { $3 = ($3 == "A" ? "C" : "A"); $4 = ($4 == "G" ? "T" : "G") } { print }'
site1=$(awk 'NR == 2 { print "pos=" $2 }' "$D/small.ref.legend")
site4=$(awk 'NR == 5 { print "pos=" $2 }' "$D/small.ref.legend")
panel() { echo "--input-vcf $vcf --input-ref $D/small.ref.haplotypes in/$1.ref.legend $D/small.ref.samples $out"; }
edit "$D/trios.ped" in/self.ped 'NR == 2 { $3 = $2 } { print }'
edit "$D/trios.ped" in/both.ped '$3 != 0 && !done { $4 = $3; done = 1 } { print }'
cp "$D/trios.map" in/self.map
cp "$D/trios.map" in/both.map
cp "$D/small.gmap" in/m.log
printf 's0001\r\n  nobody \r\n' >in/ex.txt
printf 'REF\r\n' >in/grp.txt
printf '18460junk\n' >in/junk.txt
printf 'x\n' >in/nobody.txt
grep '^##' "$vcf" >in/nohead.vcf
printf '18460\n' >in/run.snp.strand.exclude
# Reads: a cohort with a read file, and a scaffold of every other true site.
"$VKSIM" --samples 20 --sites 300 --length-bp 30000 --ref-samples 0 --formats vcf,truth --pir --pir-span 300 --seed 5 --out in/rd >/dev/null ||
	fail "vksim"
awk 'NR % 2 == 1' in/rd.true.haps >in/scaf.haps
cp in/rd.true.sample in/scaf.sample
# Read files cut short, by lines and by bytes (inside a line).
head -n 2000 in/rd.pir >in/cut_lines.pir
head -c 50001 in/rd.pir >in/cut_bytes.pir
# cut_block FILE: the sample and header line of the block the file ends in.
cut_block() { awk 'NR == 1 { n = $2; next } NR <= n + 1 { next } left == 0 { left = $2; s = $1; h = NR; next } { left-- } END { print "[" s "] (header at line " h ")" }' "$1"; }
last_line() { awk 'END { print NR }' "$1"; }
# A negative quality in the first read line of the first block.
awk 'NR == 1 { n = $2 } NR == n + 3 { $3 = -30 } { print }' in/rd.pir >in/negq.pir
negq_line=$(($(awk 'NR == 1 { print $2 }' in/rd.pir) + 3))
negq_sample=$(awk -v l=$((negq_line - 1)) 'NR == l { print $1 }' in/rd.pir)
: >in/empty.pir
reads="--input-bam in/rd.pir --input-haps in/scaf --input-vcf in/rd.vcf --output-probs p --output-haps o"

# Empty lists and files of size 0: a FAM or a BIM without a line (the BED
# blocks have no size then), include lists without an entry.
for f in bed bim fam; do for c in nofam nobim aa mono; do cp "$D/small.$f" "in/$c.$f"; done; done
: >in/nofam.fam
: >in/nobim.bim
head -c 3 "$D/small.bed" >in/magic.bed
cp "$D/small.bim" in/magic.bim
: >in/magic.fam
: >in/none.txt
printf ' \n\r\n' >in/blanks.txt
# Probabilities and alleles: one check for every reader; PLINK's "0" is an
# unknown allele, not a repeated one.
for c in sum one tt ac extra; do cp "$D/small.sample" "in/$c.sample"; done
edit "$D/small.gen" in/sum.gen 'NR == 3 { $6 = $7 = $8 = "0.9" } { print }'
edit "$D/small.gen" in/one.gen 'NR == 3 { $6 = $7 = $8 = 1 } { print }'
edit "$D/small.gen" in/tt.gen 'NR == 5 { $5 = $4 } { print }'
edit "$D/small.gen" in/ac.gen 'NR == 5 { $5 = "A,C" } { print }'
edit "$D/small.gen" in/extra.gen 'NR == 4 { $0 = $0 " 1" } { print }'
edit "$D/small.bim" in/aa.bim 'NR == 5 { $6 = $5 } { print }'
edit "$D/small.bim" in/mono.bim 'NR == 5 { $5 = "0" } { print }'
for c in aa extra; do cp "$D/small.true.sample" "in/$c.sample"; done
edit "$D/small.true.haps" in/aa.haps 'NR == 5 { $5 = $4 } { print }'
edit "$D/small.true.haps" in/extra.haps 'NR == 4 { $0 = $0 " 1" } { print }'
edit "$vcf" in/case.vcf 'NR == H + 5 { $5 = tolower($4) } { print }'
gen5=$(awk 'NR == 5 { print $3 }' "$D/small.gen")
gen4=$(awk 'NR == 4 { print $3 }' "$D/small.gen")
haps4=$(awk 'NR == 4 { print $3 }' "$D/small.true.haps")
bim5=$(awk 'NR == 5 { print $5 }' "$D/small.bim")
vcf5=$(awk -v l=$((H + 5)) 'NR == l { print $4 }' "$vcf")
gen_fields=$(awk 'NR == 1 { print NF }' "$D/small.gen")
haps_fields=$(awk 'NR == 1 { print NF }' "$D/small.true.haps")
# A sex file naming s0003 twice: with the other sex, and with the same one.
awk '{ print $2, $5 }' "$D/small.fam" >in/sexes.txt
cp in/sexes.txt in/same_sex.txt
awk '$2 == "s0003" { print $2, ($5 == 1 ? 2 : 1) }' "$D/small.fam" >>in/sexes.txt
awk '$2 == "s0003" { print $2, $5 }' "$D/small.fam" >>in/same_sex.txt
# The last site at the end of the default window, and at the largest position.
edit "$vcf" in/far.vcf 'NR == H + 300 { $2 = 1000000000 } { print }'
edit "$vcf" in/edge.vcf 'NR == H + 300 { $2 = 2147483647 } { print }'
# Messages that named no file, blamed a data line or were cut short.
head -n 2 "$D/small.gmap" >in/one.gmap
: >in/empty.gmap
printf 'position rate cM\n10000000 1.0 0.0\n20000000 1.0 10.0\n' >in/far.gmap
vcf_span=$(awk '!/^#/ { if (!n++) first = $2; last = $2 } END { print "from " first " to " last }' "$vcf")
printf '18460\0junk\n' >in/nul.txt
edit "$vcf" in/blank.vcf 'NR == H { $10 = "s 0001" } { print }'
# files reached under another name: a log linked to a file completed from a
# prefix, an input (in/s.bim) or an output (in/hl.haps), must not be
# truncated
for f in bed bim fam; do cp "$D/small.$f" in/s.$f; done
ln -s s.bim in/bimlink.log
printf 'earlier\n' >in/hl.haps
ln -s hl.haps in/haplink.log
deep=$(printf './%.0s' {1..2040})

sums() { md5sum "$D"/* in/*; }
sums >before.md5
ref="$D/small.ref.haplotypes $D/small.ref.legend $D/small.ref.samples"
out="--output-max out ${fast[*]}"

# status | text the output must contain | arguments
while IFS= read -r line; do
	table_row "$line" || continue
	run_row
	if [[ $got -ne $status ]]; then
		fail "[$args]: status $got, expected $status: $(tail -n 2 case.out | tr '\n' ' ')"
	elif ! grep -qF -- "$text" case.out case.err; then
		fail "[$args]: output lacks [$text]: $(tail -n 2 case.out | tr '\n' ' ')"
	elif [[ $status -ne 0 ]] && ! grep -qF -- "$text" case.err; then
		fail "[$args]: the error is not on standard error"
	elif ! sums | cmp -s - before.md5; then
		fail "[$args]: an input changed"
		sums >before.md5
	else
		pass
	fi
done <<EOF_CASES
# VCF genotypes: only 0, 1 and . with / or | (a two-character read used to take 0/2 for 1/1)
1 | Line=$((H + 1)) sample=s0001 GT=0/2 is not a genotype in [in/gt_0_2.vcf] | --input-vcf in/gt_0_2.vcf $out
1 | GT=2/2 is not a genotype | --input-vcf in/gt_2_2.vcf $out
1 | GT=A/B is not a genotype | --input-vcf in/gt_A_B.vcf $out
1 | GT=-1/0 is not a genotype | --input-vcf in/gt_-1_0.vcf $out
1 | GT=10/1 is not a genotype | --input-vcf in/gt_10_1.vcf $out
1 | GT=1/1/1 is not a genotype | --input-vcf in/gt_1_1_1.vcf $out
1 | GT=0/1/0 is not a genotype | --input-vcf in/gt_0_1_0.vcf $out
1 | GT=0x1 is not a genotype | --input-vcf in/gt_0x1.vcf $out
1 | GT=0/ is not a genotype | --input-vcf in/gt_0_.vcf $out
# numbers: the whole field, nowhere read as 0 or as its leading digits
1 | Line=$((H + 2)) position=abc is not an integer in [in/pos_abc.vcf] | --input-vcf in/pos_abc.vcf $out
1 | Line=$((H + 2)) position=12x is not an integer in [in/pos_12x.vcf] | --input-vcf in/pos_12x.vcf $out
1 | Line=7 position=1x is not an integer in [in/pos.map] | --input-ped in/pos $out
1 | Line=$((H + 1)) position=-5 is negative in [in/pos_neg.vcf] | --input-vcf in/pos_neg.vcf $out
1 | Line=3 position=-3 is negative in [in/neg.haps] | -convert --input-haps in/neg --output-vcf o.vcf
# a v2.0 graph whose site list is a line short: the list is named
1 | Reading genotype graph 0 : its segments cover 2 sites in [$G/v20.graph], but the site list [in/short.sites] holds 1 sites | -convert --input-graph $G/v20.graph in/short.sites $G/v20.samples --output-max o
# haplotype files: an empty one, a repeated line
1 | [in/empty.haps] holds no site line: the haplotype file is empty | -convert --input-haps in/empty --output-vcf o.vcf
1 | Duplicate site pos=$(awk 'NR == 4 { print $3 }' "$D/small.true.haps") ref=$(awk 'NR == 4 { print $4 }' "$D/small.true.haps") alt=$(awk 'NR == 4 { print $5 }' "$D/small.true.haps") at line 5 of [in/twice.haps] | -convert --input-haps in/twice --output-vcf o.vcf
1 | Line=9 position=abc is not an integer in [in/bim.bim] | --input-bed in/bim $out
1 | Line=6 sample=s0001 found=abc expected a finite probability of 0 or more in [in/prob.gen] | --input-gen in/prob $out
1 | Parsing line 4 of [in/map_pos.gmap] : position abc is not an integer | --input-vcf $vcf --input-map in/map_pos.gmap $out
1 | Parsing line 5 of [in/map_cm.gmap] : centiMorgan value abc is not a number | --input-vcf $vcf --input-map in/map_cm.gmap $out
1 | Line=3 position=12x is not an integer in [in/pos.ref.legend] | --input-vcf $vcf --input-ref $D/small.ref.haplotypes in/pos.ref.legend $D/small.ref.samples $out
# reference legend: the panel file, the line and the site of an alignment problem
1 | $site1 id=rs1 C/T of the main panel: no line of the legend [in/nohead.ref.legend] at that position (line 1 holds it but is read as the header | $(panel nohead)
1 | of the main panel: line 5 of the legend [in/other.ref.legend] has the alleles | $(panel other)
1 | Line=6 site $site4 | $(panel twice)
# one chromosome per input
1 | More than one chromosome in the genotype input: [1] and [2], which starts at line $((H + 151)) of [in/chr2.vcf] | --input-vcf in/chr2.vcf $out
1 | More than one chromosome in the genotype input: [1] and [2], which starts at line 151 of [in/chr2.map] | --input-ped in/chr2 $out
1 | More than one chromosome in the genotype input: [1] and [2], which starts at line 101 of [in/chr2g.gen] | --input-gen in/chr2g $out
# reference haplotypes: only 0 and 1
1 | Line=2 sample=r0002 found=x expected 0 or 1 in [in/x.ref.haplotypes] | --input-vcf $vcf --input-ref in/x.ref.haplotypes $D/small.ref.legend $D/small.ref.samples $out
1 | Line=3 sample=r0001 found=2 expected 0 or 1 in [in/2.ref.haplotypes] | --input-vcf $vcf --input-ref in/2.ref.haplotypes $D/small.ref.legend $D/small.ref.samples $out
# impossible pedigree links are dropped with a warning
0 | WARNING: Sample s0002 is named as its own parent: that link is ignored | --input-ped in/self $out
0 | as both father and mother: both links are ignored | --input-ped in/both $out
# sex codes other than 1, 2 (or 0, -9, NA): refused when --chrX needs them, a warning otherwise
1 | Sample s0004 has the sex code [3] at line 4 of [in/sex.fam]; --chrX needs 1 (male) or 2 (female) | --input-bed in/sex --chrX $out
0 | WARNING: 1 samples have a sex code other than 1 (male), 2 (female), 0, -9 or NA (unknown) in [in/sex.fam] | --input-bed in/sex $out
1 | Sample s0003 has the sex code [M] at line 5 of [in/sexm.sample] | --input-gen in/sexm --chrX $out
# messages that name the file and the line, and both files of a count mismatch
1 | Duplicate site pos= | --input-vcf in/dup.vcf $out
1 | at line $((H + 4)) of [in/dup.vcf] | --input-vcf in/dup.vcf $out
1 | Wrong ordering in physical positions curr_pos=1 | --input-vcf in/order.vcf $out
1 | No GT found at site idx=3 pos= | --input-vcf in/nogt.vcf $out
1 | is not bi-allelic! at line $((H + 5)) of [in/multi.vcf] | --input-vcf in/multi.vcf $out
1 | Line=$((H + 6)) REF=$ref6 ALT=$ref6: the two alleles are the same in [in/refalt.vcf] | --input-vcf in/refalt.vcf $out
1 | Line=$((H + 7)) sample=s0001 GT=0/1 calls an ALT allele, but REF=$ref7 ALT=. in [in/noalt.vcf] | --input-vcf in/noalt.vcf $out
1 | 1 fully missing individuals (=100%): s0003 | --input-vcf in/gone.vcf $out
1 | Two individuals or more have the following ID : s0001 at line $H of [in/dupid.vcf] | --input-vcf in/dupid.vcf $out
1 | Wrong order in your genetic map file | --input-vcf $vcf --input-map in/map_order.gmap $out
1 | at line 6 of [in/map_order.gmap] | --input-vcf $vcf --input-map in/map_order.gmap $out
1 | Binary file SM corrupted: the file ends in the block of site | --input-bed in/cut $out
1 | of [in/cut.bed] for the 300 sites of [in/cut.bim] and the 20 samples of [in/cut.fam] | --input-bed in/cut $out
1 | Binary file corrupted : terminating bits: bytes after the last block of [in/long.bed] for the 300 sites of [in/long.bim] | --input-bed in/long $out
1 | Binary file SM corrupted: the padding bits after the last sample are not zero in the block of site 1 (line 1 of [in/fam19.bim]) of [in/fam19.bed] for the 300 sites of [in/fam19.bim] and the 19 samples of [in/fam19.fam]: the BED holds more samples than [in/fam19.fam] lists | --input-bed in/fam19 $out
1 | expected=604 (6 + 2 x the 299 sites of [in/short.map]) in [in/short.ped] | --input-ped in/short $out
1 | (5 or 6 + 3 x the 19 samples of [in/few.sample]) in [in/few.gen] | --input-gen in/few $out
# sample, site and group lists: a carriage return or blanks around an entry
# are not part of it; a position is a whole number; entries that match
# nothing are counted in a warning, and an empty panel says which list emptied it
0 | WARNING: 1 of the 2 names of the sample exclude list [in/ex.txt] matches no sample of [$vcf]: nobody | --input-vcf $vcf --exclude-ind in/ex.txt $out
0 | * 20 reference haplotypes excluded | --input-vcf $vcf --input-ref $ref --exclude-grp in/grp.txt $out
1 | Line=1 position=18460junk is not an integer in [in/junk.txt] | --input-vcf $vcf --exclude-snp in/junk.txt $out
1 | No sample to phase: the sample include list [in/nobody.txt] of --include-ind names none of the 20 samples of [$vcf] | --input-vcf $vcf --include-ind in/nobody.txt $out
1 | No sample to phase: [in/nohead.vcf] (without a #CHROM line) holds no sample | --input-vcf in/nohead.vcf $out
# lists and files without a line: refused, naming them, never a crash or no filter
1 | [in/nofam.fam] holds no sample line: the FAM file of [in/nofam.bed] is empty | --input-bed in/nofam $out
1 | [in/magic.fam] holds no sample line: the FAM file of [in/magic.bed] is empty | -check --input-bed in/magic
1 | [in/nobim.bim] holds no site line: the BIM file of [in/nobim.bed] is empty | --input-bed in/nobim $out
1 | The include list [in/none.txt] of --include-ind names no sample: it is empty or blank | --input-vcf $vcf --include-ind in/none.txt $out
1 | The include list [in/blanks.txt] of --include-snp names no site: it is empty or blank | --input-vcf $vcf --include-snp in/blanks.txt $out
# GEN probabilities above 1 by more than rounding, in every mode that reads them
1 | Line=3 sample=s0001 found=0.9 0.9 0.9: the probabilities sum to 2.7000, more than 1 + 0.02 (rounding) in [in/sum.gen] | --input-gen in/sum $out
1 | Line=3 sample=s0001 found=1 1 1: the probabilities sum to 3.0000, more than 1 + 0.02 (rounding) in [in/one.gen] | -call --input-gen in/one $out
# one allele check in every reader: two alleles that differ, case aside, and no list
1 | Line=5 a0=$bim5 a1=$bim5: the two alleles are the same in [in/aa.bim] | --input-bed in/aa $out
0 | * 300 sites included | --input-bed in/mono $out
1 | the two alleles are the same in [in/tt.gen] | --input-gen in/tt $out
1 | Site pos=$gen5 alt=A,C is not bi-allelic! at line 5 of [in/ac.gen] | --input-gen in/ac $out
1 | the two alleles are the same in [in/aa.haps] | -convert --input-haps in/aa --output-vcf o.vcf
1 | Line=$((H + 5)) REF=$vcf5 ALT=$(tr 'A-Z' 'a-z' <<<"$vcf5"): the two alleles are the same (bases are read without case) in [in/case.vcf] | --input-vcf in/case.vcf $out
# a sample named twice in the sex file: refused with both lines when the sexes differ, counted once when not
1 | Sample s0003 is given two sexes in [in/sexes.txt]: male at line 3, female at line 21 | --input-bed $D/small --chrX --input-sex in/sexes.txt $out
0 | * 20 individuals with sex specified | --input-bed $D/small --chrX --input-sex in/same_sex.txt $out
# sites beyond the default input or output window: a warning with the options that keep them
0 | WARNING: 1 sites of [in/far.vcf] lie at or beyond position 1000000000, the default end of the input window, and are left out (the first at pos=1000000000); --input-to 2147483648 keeps them | --input-vcf in/far.vcf $out
0 | * 300 SNPs included | --input-vcf in/edge.vcf --input-to 2147483648 --output-to 2147483648 $out
0 | WARNING: 1 sites of the run lie at or beyond position 1000000000, the default end of the output window, and are not written (the first at pos=2147483647); --output-to 2147483648 writes them | --input-vcf in/edge.vcf --input-to 2147483648 $out
# messages that name the file, the header line or the option
1 | The genetic map needs at least two distinct positions to interpolate centiMorgan positions: [in/one.gmap] holds one position line | --input-vcf $vcf --input-map in/one.gmap $out
1 | The genetic map needs at least two distinct positions to interpolate centiMorgan positions: [in/empty.gmap] holds no position line | --input-vcf $vcf --input-map in/empty.gmap $out
0 | WARNING: The genetic map [in/far.gmap] covers none of the sites: it spans positions 10000000 to 20000000, the 300 sites of [$vcf] lie $vcf_span | --input-vcf $vcf --input-map in/far.gmap $out
1 | Line=1 position=18460\x00junk is not an integer in [in/nul.txt] | --input-vcf $vcf --exclude-snp in/nul.txt $out
1 | Line=$H the #CHROM line names the sample [s 0001], column 10 between tabs, with a blank inside | --input-vcf in/blank.vcf $out
1 | the line has a column too many (found=$((gen_fields + 1)) fields, expected=$gen_fields with field 3 = $gen4 as its position) in [in/extra.gen] | --input-gen in/extra $out
1 | the line has a column too many (found=$((haps_fields + 1)) fields, expected=$haps_fields with field 3 = $haps4 as its position) in [in/extra.haps] | -convert --input-haps in/extra --output-vcf o.vcf
1 | --missing-code must be a single character, the missing data character of PED/MAP files: [] is not one | --input-ped $D/small --missing-code '' $out
1 | --missing-code must be a single character, the missing data character of PED/MAP files: [00] is not one | --input-ped $D/small --missing-code 00 $out
# read files: a file cut short is refused, at one thread or several; so is a
# negative base quality; the empty file's message names it
1 | PIR file [in/cut_lines.pir] line 2000: the file ends after | -assemble --input-vcf in/rd.vcf --input-pir in/cut_lines.pir $out --thread 1
1 | of the block of sample $(cut_block in/cut_bytes.pir); is it truncated? | -assemble --input-vcf in/rd.vcf --input-pir in/cut_bytes.pir $out --thread 4
1 | PIR file [in/cut_lines.pir] line 2000: the file ends after | -mutinclude ${reads/rd.pir/cut_lines.pir} --thread 4
1 | PIR file [in/cut_bytes.pir] line $(last_line in/cut_bytes.pir): the file ends | -mutinclude ${reads/rd.pir/cut_bytes.pir} --thread 1
1 | PIR file [in/negq.pir] line $negq_line: the quality [-30] of a read of sample [$negq_sample] is negative | -mutinclude ${reads/rd.pir/negq.pir}
1 | PIRs file wrongly formatted (I do not detect a map inside)! [in/empty.pir] is empty | -mutinclude ${reads/rd.pir/empty.pir}
# command line
1 | You must use at least 0 conditioning haplotypes with --states-random (found -90) | --input-vcf $vcf --states-random -90 $out
1 | the word [b.vcf] belongs to no option | --input-vcf $vcf b.vcf $out
1 | the word [stray] belongs to no option | stray --input-vcf $vcf $out
1 | Converter mode : the argument ('abc') for option '--thread' is invalid | -convert --input-haps in/neg --output-vcf o.vcf --thread abc
# the log and the reports named from it are outputs too
1 | The log file [in/m.log] named from --output-log is the file [in/m.log] of --input-map | --input-vcf $vcf --input-map in/m.log --output-log in/m.log $out
1 | The report file [in/run.snp.strand.exclude] named from --output-log is the file [in/run.snp.strand.exclude] of --exclude-snp | --input-vcf $vcf --exclude-snp in/run.snp.strand.exclude --output-log in/run.log $out
1 | The report file [run.snp.mm] named from --output-log is the file [run.snp.mm] of --output-max | --input-vcf $vcf --output-max run.snp.mm run.sample -L run
1 | The log file [in/bimlink.log] named from --output-log is the file [in/s.bim] of --input-bed | --input-bed in/s --output-log in/bimlink.log $out
1 | The log file [in/haplink.log] named from --output-log is the file [in/hl.haps] of --output-max | --input-vcf $vcf --output-max in/hl ${fast[*]} --output-log in/haplink.log
1 | The report file [clash.ind.mm] named from --output-log is the file [./clash.ind.mm] of --output-graph | --input-vcf $vcf --output-graph ./clash.ind.mm -L clash $out
1 | The output file [./dup.haps] is named twice ([dup.haps] of --output-max and [./dup.haps] of --output-graph are one file) | --input-vcf $vcf --output-max dup --output-graph ./dup.haps ${fast[*]}
1 | The output file [o.haps] is named twice ([./o.haps] of --output-probs and [o.haps] of --output-haps are one file) | -mutinclude ${reads/--output-probs p/--output-probs ./o.haps}
1 | The output file [in/./s.fam] is the input file [in/s.fam]: --output-graph and --input-bed name one file | --input-bed in/s --output-graph in/./s.fam $out
# a path whose staged or kept names would pass the system's limit: refused before the run
1 | g.mm] of --output-graph is too deep a path (4084 bytes): | --input-vcf $vcf --output-graph ${deep}g.mm ${fast[*]}
EOF_CASES

# CRLF line ends: no carriage return reaches the outputs.
for f in gen sample; do sed 's/$/\r/' "$D/small.$f" >crlf.$f; done
"$VORSKEN" --input-gen crlf --output-max crlf_out "${fast[@]}" -L crlf >crlf.out 2>&1
check "CRLF GEN/SAMPLE: phased" test $? -eq 0
check "CRLF GEN/SAMPLE: no carriage return in the written sample file" bash -c "! grep -q \$'\r' crlf_out.sample"
for f in haps sample; do sed 's/$/\r/' "$D/small.true.$f" >crlf_true.$f; done
"$VORSKEN" -convert --input-haps crlf_true --output-haps crlf_conv -L crlf_conv >crlf_conv.out 2>&1
check "CRLF HAPS/SAMPLE: converted" test $? -eq 0
check "CRLF HAPS/SAMPLE: the files as from LF input" bash -c "cmp -s crlf_conv.haps '$D/small.true.haps' && cmp -s crlf_conv.sample '$D/small.true.sample'"

# Lower-case bases read as their upper-case letters: the same reads are
# used and the same phase comes out.
awk 'NR == 1 { n = $2 } NR > n + 1 { $0 = tolower($0) } { print }' in/rd.pir >lower.pir
for c in upper lower; do
	pir=in/rd.pir
	[[ $c == lower ]] && pir=lower.pir
	"$VORSKEN" -mutinclude --input-bam $pir --input-haps in/scaf --input-vcf in/rd.vcf --output-probs $c.probs --output-haps $c -L $c >$c.out 2>&1
done
check "lower-case reads: the reads are used" test "$(grep 'PIRs used' lower.out)" = "$(grep 'PIRs used' upper.out)"
check "lower-case reads: the same phase" cmp -s upper.haps lower.haps

# A failed rerun leaves the results of the earlier run as they were, and
# no temporary file behind.
check "first run succeeds" "$VORSKEN" --input-vcf "$vcf" --output-max run "${fast[@]}" -L first
md5sum run.haps run.sample >run.md5
"$VORSKEN" --input-vcf in/gt_0_2.vcf --output-max run "${fast[@]}" -L second >rerun.out 2>&1
check "a rerun on a bad input fails" test $? -eq 1
check "earlier results are intact after a failed rerun" md5sum -c --quiet run.md5
check "no temporary output is left" bash -c '! ls -a | grep -q "^\.vorsken-"'
"$VORSKEN" --input-vcf "$vcf" --output-max run --output-graph /no/such/folder/g.graph -L third >nofolder.out 2>&1
check "an output folder that does not exist is refused" test $? -eq 1
check "and the earlier results are not touched" md5sum -c --quiet run.md5

# A log that cannot be written ends the run with status 1.
ln -s /dev/full full.log
"$VORSKEN" --input-vcf "$vcf" --output-max full "${fast[@]}" -L full.log >full.out 2>&1
check "a full disk under the log: status 1" test $? -eq 1
check "a full disk under the log: the message" grep -qF "Impossible to write file [full.log]" full.out
check "a full disk under the log: no result" test ! -e full.haps

# Standard output to a file: the reason is still on standard error, and no
# colour code lands in the file, nor in the help text.
"$VORSKEN" -assemble --help >help.out 2>&1
check "help to a file: the option groups" grep -qF "Basic options" help.out
check "help to a file: no colour codes" bash -c "! grep -q \$'\\033' help.out"
"$VORSKEN" --input-vcf in/pos_abc.vcf --output-max x -L plain >plain.out 2>plain.err
check "the error reaches standard error" grep -qF "ERROR: Line=$((H + 2)) position=abc" plain.err
check "no colour codes around the error in a file" bash -c "grep -q '^ERROR: ' plain.out && ! grep -q \$'\\033\\[33mERROR' plain.out"
finish
