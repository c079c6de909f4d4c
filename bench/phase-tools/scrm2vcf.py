#!/usr/bin/env python3
"""Turns one scrm replicate (ms format) into a benchmark cohort: unphased
VCF (optionally with missing genotypes), the true haplotypes as HAPS/SAMPLE
and genetic maps for vorsken, Beagle and Eagle (constant rate).

Usage: scrm2vcf.py MS_FILE PREFIX LENGTH_BP SITES MISSING_RATE SEED
Sites are drawn among the segregating sites with a minor allele count of
at least 2, so that every phaser sees the same, phaseable set."""
import random
import sys

ms, prefix, length, n_sites, missing, seed = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5]), int(sys.argv[6])
rng = random.Random(seed)
positions, haps = [], []
with open(ms) as f:
    for line in f:
        if line.startswith("positions:"):
            positions = [float(x) for x in line.split()[1:]]
            break
    for line in f:
        line = line.strip()
        if not line:
            break
        haps.append(line)
n_haps = len(haps) - len(haps) % 2
keep = []
for s in range(len(positions)):
    ones = sum(1 for h in range(n_haps) if haps[h][s] == "1")
    if 2 <= ones <= n_haps - 2:
        keep.append(s)
keep = sorted(rng.sample(keep, min(n_sites, len(keep))))
bp, last = [], 0
for s in keep:
    # scrm runs with -SC abs: positions are base pairs of the locus.
    p = max(last + 1, int(positions[s]))
    bp.append(p)
    last = p
n = n_haps // 2
names = ["i%04d" % (i + 1) for i in range(n)]
bases = [("A", "G"), ("C", "T"), ("G", "A"), ("T", "C")]
with open(prefix + ".vcf", "w") as v, open(prefix + ".true.haps", "w") as t:
    v.write("##fileformat=VCFv4.1\n##contig=<ID=1,length=%d>\n" % (length + 1))
    v.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
    v.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t" + "\t".join(names) + "\n")
    for k, s in enumerate(keep):
        a0, a1 = bases[k % 4]
        gts, alleles = [], []
        for i in range(n):
            x, y = haps[2 * i][s], haps[2 * i + 1][s]
            alleles += [x, y]
            gts.append("./." if rng.random() < missing else x + "/" + y)
        v.write("1\t%d\tsnp%d\t%s\t%s\t.\tPASS\t.\tGT\t%s\n" % (bp[k], k + 1, a0, a1, "\t".join(gts)))
        t.write("1 snp%d %d %s %s %s\n" % (k + 1, bp[k], a0, a1, " ".join(alleles)))
with open(prefix + ".true.sample", "w") as f:
    f.write("ID_1 ID_2 missing\n0 0 0\n" + "".join("%s %s 0\n" % (x, x) for x in names))
# 1 cM/Mb, a point every 100 kb past both ends.
step = 100000
points = list(range(0, length + 2 * step, step))
with open(prefix + ".gmap", "w") as f:
    f.write("position rate_cM_per_Mb genetic_map_cM\n")
    f.writelines("%d 1.0 %.6f\n" % (p, p / 1e6) for p in points)
with open(prefix + ".plink.map", "w") as f:
    f.writelines("1 . %.6f %d\n" % (p / 1e6, p) for p in points)
with open(prefix + ".eagle.map", "w") as f:
    f.write("chr position COMBINED_rate(cM/Mb) Genetic_Map(cM)\n")
    f.writelines("1 %d 1.0 %.6f\n" % (p, p / 1e6) for p in points)
