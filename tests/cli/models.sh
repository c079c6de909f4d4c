#!/usr/bin/env bash
# The graph copying model, and phasing from a reference panel alone: runs
# complete with haplotypes that reproduce the genotypes.
source "$(dirname "$0")/cli_lib.sh"

ref=(--input-ref "$D/small.ref.haplotypes" "$D/small.ref.legend" "$D/small.ref.samples")

check "graph model exits 0" phase g --input-vcf "$D/small.vcf" --model-version1 --seed 2 --output-max g
check "graph model: consistent" consistent g "$D/small.vcf"
check "graph model: switch error below 0.20 (0.167 measured)" switch_below g "$D/small.true" 0.20
check "graph model announced" grep -q "Graph-based model (VORSKEN v1)" g.log
check "graph model: progress shows the blocks" grep -q "(Hg:b=" g.out

check "reference panel, MCMC: exits 0" phase r --input-vcf "$D/small.vcf" "${ref[@]}" --seed 2 "${fast[@]}" --output-max r
check "reference panel, MCMC: consistent" consistent r "$D/small.vcf"
check "reference panel announced" grep -q "Reference panel of haplotypes used" r.log

check "no MCMC: exits 0" phase n --input-vcf "$D/small.vcf" "${ref[@]}" --no-mcmc --seed 2 --output-max n
check "no MCMC: consistent" consistent n "$D/small.vcf"
check "no MCMC: one pass of each kind" test "$(grep -c 'iteration \[1/1\]' n.log)" -eq 3

check "no MCMC, graph model: exits 0" phase ng --input-vcf "$D/small.vcf" "${ref[@]}" --no-mcmc --model-version1 --seed 2 --output-max ng
check "no MCMC, graph model: consistent" consistent ng "$D/small.vcf"

# A reference panel lets fewer than 10 samples be phased.
cut -f 1-18 "$D/small.vcf" >nine.vcf
check "nine samples with a panel: exits 0" phase nine --input-vcf nine.vcf "${ref[@]}" "${fast[@]}" --output-max nine
check "nine samples with a panel: consistent" consistent nine nine.vcf
check "nine samples with a panel: nine written" test "$(tail -n +3 nine.sample | wc -l)" -eq 9
finish
