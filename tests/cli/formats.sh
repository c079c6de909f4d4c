#!/usr/bin/env bash
# The same cohort in the BED/BIM/FAM and GEN/SAMPLE formats phases to the
# haplotypes of its VCF with one thread and one seed; PED/MAP to consistent
# ones.
source "$(dirname "$0")/cli_lib.sh"

common=(--input-map "$D/small.gmap" --seed 9 "${fast[@]}")
check "vcf run" phase vcf --input-vcf "$D/small.vcf" "${common[@]}" --output-max vcf
check "bed run (prefix)" phase bed --input-bed "$D/small" "${common[@]}" --output-max bed
check "bed run (three files)" phase bed3 --input-bed "$D/small.bed" "$D/small.bim" "$D/small.fam" "${common[@]}" --output-max bed3
check "gen run" phase gen --input-gen "$D/small.gen" "$D/small.sample" "${common[@]}" --output-max gen
check "ped run" phase ped --input-ped "$D/small" "${common[@]}" --output-max ped
check "bed gives the vcf haplotypes" cmp -s vcf.haps bed.haps
check "bed named file by file gives the same" cmp -s bed.haps bed3.haps
check "gen gives the vcf haplotypes" cmp -s vcf.haps gen.haps
check "ped haplotypes consistent" consistent ped "$D/small.vcf"

# PED/MAP names no reference allele (its first allele is the first one met
# in the file) and phases to other draws than the VCF: it must still be
# consistent and about as accurate.
check "ped switch error below 0.29 (0.242 measured)" switch_below ped "$D/small.true" 0.29
finish
