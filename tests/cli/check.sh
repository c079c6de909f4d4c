#!/usr/bin/env bash
# The checking mode: the report files of every genotype format, the
# warning for small panels, the chromosome X and pedigree checks, and the
# refused command lines with their messages.
source "$(dirname "$0")/cli_lib.sh"

# check_run NAME ARGS...: vorsken -check with its log as NAME.log.
check_run() {
	local name=$1
	shift
	"$VORSKEN" -check "$@" -L "$name" >"$name.out" 2>&1
}

# The same cohort in three formats gives the same missing-data reports,
# named from the log prefix; without families no Mendel report.
check "vcf check" check_run vcf --input-vcf "$D/small.vcf"
check "bed check" check_run bed --input-bed "$D/small"
check "ped check (two names)" check_run ped --input-ped "$D/small.ped" "$D/small.map"
for f in vcf bed ped; do
	check "$f: .ind.mm and .snp.mm written" test -s "$f.ind.mm" -a -s "$f.snp.mm"
	check "$f: no Mendel report without families" test ! -e "$f.snp.me" -a ! -e "$f.ind.me"
	check "$f: no haplotype file" bash -c "! ls $f*.haps >/dev/null 2>&1"
done
check "bed and vcf count the same missing genotypes per sample" cmp -s vcf.ind.mm bed.ind.mm
check "ped counts the same missing genotypes per sample" cmp -s vcf.ind.mm ped.ind.mm
missing_per_site() { cut -f 1,2,5 "$1"; }
check "bed and vcf count the same missing genotypes per site" cmp -s <(missing_per_site vcf.snp.mm) <(missing_per_site bed.snp.mm)

# The warning below 50 samples: at 49, not at 50, never with a panel.
"$VKSIM" --samples 50 --sites 100 --ref-samples 10 --seed 5 --formats vcf,ref --out fifty >/dev/null
echo s0001 >one.txt
ref=(--input-ref fifty.ref.haplotypes fifty.ref.legend fifty.ref.samples)
advice="It is advice to use a reference panel when dealing with less than 50 individuals"
check "50 samples" check_run c50 --input-vcf fifty.vcf
check "50 samples: no warning" bash -c "! grep -qF '$advice' c50.out"
check "49 samples" check_run c49 --input-vcf fifty.vcf --exclude-ind one.txt
check "49 samples: warning" grep -qF "$advice" c49.out
check "49 samples with a panel" check_run c49r --input-vcf fifty.vcf --exclude-ind one.txt "${ref[@]}"
check "49 samples with a panel: no warning" bash -c "! grep -qF '$advice' c49r.out"

# A panel site with its two alleles the other way round matches (and is
# inverted) unless --aligned says the alleles are aligned on the reference
# genome: then it is a strand problem that stops the run.
awk 'NR == 2 { t = $3; $3 = $4; $4 = t } { print }' fifty.ref.legend >swapped.ref.legend
swapped=(--input-ref fifty.ref.haplotypes swapped.ref.legend fifty.ref.samples)
check "swapped panel site" check_run swap --input-vcf fifty.vcf "${swapped[@]}"
check "swapped panel site: alleles not aligned" grep -qF "  * Ref allele is NOT aligned on the reference genome" swap.out
check "swapped panel site: no strand report" test ! -e swap.snp.strand
check "swapped panel site with --aligned fails" bash -c "! '$VORSKEN' -check --input-vcf fifty.vcf ${swapped[*]} --aligned -L swapa >swapa.out 2>&1"
check "--aligned: parameter line" grep -qF "  * Ref allele is aligned on the reference genome" swapa.out
check "--aligned: one misaligned site" grep -qF "  * #Misaligned sites between panels = 1" swapa.out
check "--aligned: the site in the strand report" grep -q "^Strand" swapa.snp.strand

# GEN threshold: 1 is accepted (0.5 is refused in the table below).
check "gen with --input-thr 1" check_run gen --input-gen "$D/small" --input-thr 1
check "gen: reports written" test -s gen.ind.mm

# Chromosome X: the haploid-heterozygote reports and no Mendel check.
"$VKSIM" --samples 30 --sites 200 --chrX --trios 4 --ref-samples 0 --error 0.01 --seed 3 --formats ped,sex --out x >/dev/null
check "chrX check" check_run xc --input-ped x --chrX
check "chrX: .ind.hh and .snp.hh" test -s xc.ind.hh -a -s xc.snp.hh
check "chrX: no Mendel report" test ! -e xc.snp.me -a ! -e xc.ind.me

# Families: Mendel reports with errors, none with --noped.
"$VKSIM" --samples 30 --sites 200 --trios 6 --ref-samples 0 --error 0.01 --seed 3 --formats ped --out fam >/dev/null
check "families" check_run fam --input-ped fam
check "families: .snp.me and .ind.me" test -s fam.snp.me -a -s fam.ind.me
check "families: some Mendel errors found" test "$(awk 'NR > 1 { s += $3 } END { print s + 0 }' fam.snp.me)" -gt 0
check "autosomes: no haploid report" test ! -e fam.ind.hh
check "--noped" check_run famnp --input-ped fam --noped
check "--noped: parameter line" grep -qF "  * Pedigree information not taken into account" famnp.out
check "--noped: no Mendel report" test ! -e famnp.snp.me -a ! -e famnp.ind.me

# Missing counts agree with plink's on the same BED.
check "plink1.9 counts the missing data" quiet plink.run plink1.9 --bfile "$D/small" --missing --allow-no-sex --out plink
check "per-sample N_MISS as plink's" cmp -s <(awk 'NR > 1 { print $1, $2 }' bed.ind.mm) <(awk 'NR > 1 { print $2, $4 }' plink.imiss)
check "per-site N_MISS as plink's" cmp -s <(awk 'NR > 1 { print $1, $5 }' bed.snp.mm) <(awk 'NR > 1 { print $2, $3 }' plink.lmiss)

cp "$D/small.bed" nobim.bed
cp "$D/small.fam" nobim.fam

# status | text the output must contain | arguments
cases -check -L case <<EOF_CASES
1 | Summarizer mode : | --input-vcf $D/small.vcf --output-max out
1 | You must specify a --input-thr value comprised between 0.5 and 1 | --input-gen $D/small --input-thr 0.5
1 | You must specify a --input-thr value comprised between 0.5 and 1 | --input-gen $D/small --input-thr 1.01
1 | You must specify at least one unphased input file with --input-bed, --input-ped, --input-gen or --input-vcf | --input-map $D/small.gmap
1 | You must specify no more than one unphased input file with --input-bed, --input-ped, --input-gen or --input-vcf | --input-gen $D/small --input-vcf $D/small.vcf
1 | Incorrect number of arguments given to --input-bed (it must be 3 files) | --input-bed $D/small.bed $D/small.bim
1 | nobim.bim is impossible to open, check file existence or reading permissions | --input-bed nobim
1 | Incorrect number of arguments given to --input-ped (it must be 2 files) | --input-ped a b c
1 | Incorrect number of arguments given to --input-gen (it must be 2 files) | --input-gen a b c
1 | nosuch.sample is impossible to open, check file existence or reading permissions | --input-gen $D/small.gen nosuch.sample
1 | nosuch.vcf is impossible to open, check file existence or reading permissions | --input-vcf nosuch.vcf
1 | nosuch.gmap is impossible to open, check file existence or reading permissions | --input-vcf $D/small.vcf --input-map nosuch.gmap
1 | Incorrect number of arguments given to --input-ref (it must be 3 files) | --input-vcf $D/small.vcf --input-ref $D/small.ref
1 | [nosuch.txt] is impossible to open | --input-vcf $D/small.vcf --include-ind nosuch.txt
1 | No site to check | --input-vcf $D/small.vcf --input-map $D/small.gmap --input-from 900000000
1 | No sample to check | --input-vcf $D/small.vcf --include-ind one.txt --exclude-ind one.txt
EOF_CASES
finish
