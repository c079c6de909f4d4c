#!/usr/bin/env bash
# Pedigree correction on simulated trios: every child's first haplotype is
# the one from its father at the heterozygous sites its parents resolve.
source "$(dirname "$0")/cli_lib.sh"

check "pedwise run exits 0" phase p --input-ped "$D/trios" --pedwise --seed 4 --output-max p
check "haplotypes reproduce every typed genotype" consistent p "$D/trios.vcf"
check "correction announced on the screen" grep -q "Correcting haplotypes based on pedigree structure..." p.out
check "correction line kept out of the log" bash -c '! grep -q "Correcting haplotypes" p.log'

# At a child's heterozygous site where the father is homozygous, the first
# haplotype carries the father's allele; where the mother is, the second
# carries hers. Reads the PED (letters) and the HAPS/SAMPLE output.
resolved_errors() {
	awk 'FILENAME == ARGV[1] {
			id[FNR] = $2; dad[$2] = $3; mum[$2] = $4
			for (i = 7; i <= NF; i++) g[$2, i - 7] = $i
			next
		}
		FILENAME == ARGV[2] { if (FNR > 2) col[FNR - 3] = $2; next }
		{
			s = FNR - 1
			for (k in col) allele[col[k], 0] = ($(6 + 2 * k) == 0 ? $4 : $5)
			for (k in col) {
				c = col[k]
				if (dad[c] == "0" || mum[c] == "0") continue
				a = g[c, 2 * s]; b = g[c, 2 * s + 1]
				if (a == b || a == "0") continue
				first = ($(6 + 2 * k) == 0 ? $4 : $5); second = ($(7 + 2 * k) == 0 ? $4 : $5)
				f = dad[c]; m = mum[c]
				if (g[f, 2 * s] == g[f, 2 * s + 1] && g[f, 2 * s] != "0") { n++; if (first != g[f, 2 * s]) bad++ }
				if (g[m, 2 * s] == g[m, 2 * s + 1] && g[m, 2 * s] != "0") { n++; if (second != g[m, 2 * s]) bad++ }
			}
		}
		END { print n + 0, bad + 0 }' "$D/trios.ped" p.sample p.haps
}
read -r resolved wrong < <(resolved_errors)
echo "resolved child heterozygotes: $resolved, paternal haplotype not first: $wrong"
check "children have resolved sites" test "$resolved" -gt 100
# The trio model may still place a lone site against its neighbours (it
# allows genotyping errors): at most 1 in 100.
check "children's first haplotype is paternal at resolved sites" test $((wrong * 100)) -le "$resolved"

# Without pedigree columns there is nothing to correct with: refused before
# any phasing, not after the whole run.
phase v --input-vcf "$D/trios.vcf" --pedwise --output-max v
check "pedwise on a VCF exits 1" test $? -eq 1
check "pedwise on a VCF names the missing columns" grep -q "needs the pedigree columns father, mother and sex" v.out
check "pedwise on a VCF stops before the graphs" bash -c '! grep -q "Building graphs" v.log'

# Only the graph file: the correction cannot apply, and the user is told.
check "pedwise with only a graph output exits 0" phase g --input-ped "$D/trios" --pedwise "${fast[@]}" --output-graph g.graph
check "pedwise with only a graph output warns" grep -q "WARNING: --pedwise corrects only the haplotypes written with --output-max" g.log
check "no correction without haplotype output" bash -c '! grep -q "Correcting haplotypes" g.out'
finish
