#!/usr/bin/env python3
"""kelvane's phased genotypes, written with -Z from 0/1 input (-z, allele 0 =
REF, as vcf2kelvane.py writes it), to HAPS/SAMPLE for vkscore, with the sites
and sample names of the VCF kelvane's input was made from.

Usage: kelvane2haps.py HAPGUESS_FILE VCF PREFIX"""
import sys

guess, vcf, prefix = sys.argv[1:4]
rows = [l.strip() for l in open(guess) if l.strip()]
sites, names = [], []
for line in open(vcf):
    if line.startswith("##"):
        continue
    f = line.split()
    if line.startswith("#"):
        names = f[9:]
        continue
    sites.append(f[:5])
if len(rows) != 2 * len(names) or any(len(r) != len(sites) for r in rows):
    sys.exit("%s: %d rows of %s, expected %d rows of %d sites" % (guess, len(rows), {len(r) for r in rows}, 2 * len(names), len(sites)))
with open(prefix + ".haps", "w") as h:
    for m, (chrom, pos, ident, ref, alt) in enumerate(sites):
        h.write("%s %s %s %s %s %s\n" % (chrom, ident, pos, ref, alt, " ".join(r[m] for r in rows)))
with open(prefix + ".sample", "w") as s:
    s.write("ID_1 ID_2 missing\n0 0 0\n" + "".join("%s %s 0\n" % (x, x) for x in names))
