#!/usr/bin/env python3
"""Phased VCF (plain or gzip) to HAPS/SAMPLE, for scoring with vkscore.
Usage: vcf2haps.py PHASED_VCF PREFIX"""
import gzip
import sys

src, prefix = sys.argv[1], sys.argv[2]
opener = gzip.open if src.endswith(".gz") else open
with opener(src, "rt") as f, open(prefix + ".haps", "w") as h:
    for line in f:
        if line.startswith("##"):
            continue
        cols = line.rstrip("\n").split("\t")
        if line.startswith("#"):
            names = cols[9:]
            continue
        alleles = []
        for g in cols[9:]:
            gt = g.split(":")[0]
            alleles += [gt[0], gt[2]]
        h.write("%s %s %s %s %s %s\n" % (cols[0], cols[2], cols[1], cols[3], cols[4], " ".join(alleles)))
with open(prefix + ".sample", "w") as s:
    s.write("ID_1 ID_2 missing\n0 0 0\n" + "".join("%s %s 0\n" % (x, x) for x in names))
