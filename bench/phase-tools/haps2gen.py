#!/usr/bin/env python3
"""Turns true haplotypes (HAPS/SAMPLE) into what a sequencing study gives:
genotype probabilities in GEN/SAMPLE format from simulated reads, and the
VCF of their hard calls with the genotypes below the calling threshold set
missing (the input a phaser without likelihoods gets).

Usage: haps2gen.py TRUE_PREFIX OUT_PREFIX DEPTH BASE_ERROR THRESHOLD SEED
Per genotype a Poisson(DEPTH) number of reads, each showing one of the two
alleles, the other one with probability BASE_ERROR; the probabilities are
the normalised likelihoods of the three genotypes (a flat prior)."""
import math
import random
import sys

src, out, depth, err, thr, seed = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5]), int(sys.argv[6])
rng = random.Random(seed)


def poisson(mean):
    limit, k, p = math.exp(-mean), 0, rng.random()
    while p > limit:
        k += 1
        p *= rng.random()
    return k


with open(src + ".sample") as f:
    lines = f.read().splitlines()
names = [l.split()[1] for l in lines[2:] if l.strip()]
with open(out + ".sample", "w") as f:
    f.write("\n".join(lines[:2] + lines[2:]) + "\n")
with open(src + ".haps") as h, open(out + ".gen", "w") as g, open(out + ".vcf", "w") as v:
    v.write("##fileformat=VCFv4.1\n##contig=<ID=1>\n")
    v.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
    v.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t" + "\t".join(names) + "\n")
    for line in h:
        f = line.split()
        probs, gts = [], []
        for i in range(len(names)):
            count = int(f[5 + 2 * i]) + int(f[6 + 2 * i])
            n = poisson(depth)
            ones = 0
            for _ in range(n):
                carries = rng.random() < count / 2.0
                ones += (not carries) if rng.random() < err else carries
            like = []
            for k in range(3):
                p1 = k / 2.0 * (1 - err) + (1 - k / 2.0) * err
                like.append(p1 ** ones * (1 - p1) ** (n - ones))
            total = sum(like)
            p = [x / total for x in like]
            probs.append("%.4f %.4f %.4f" % tuple(p))
            best = max(range(3), key=lambda k: p[k])
            gts.append(["0/0", "0/1", "1/1"][best] if p[best] >= thr else "./.")
        g.write(" ".join(f[:5]) + " " + " ".join(probs) + "\n")
        v.write("%s\t%s\t%s\t%s\t%s\t.\tPASS\t.\tGT\t%s\n" % (f[0], f[2], f[1], f[3], f[4], "\t".join(gts)))
