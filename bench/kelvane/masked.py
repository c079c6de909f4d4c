#!/usr/bin/env python3
"""Discordance at the masked genotypes: the genotypes the VCF hides ("./.")
against the truth, as a tool's HAPS output fills them (alleles matched by
letter, sites by position). Prints "wrong total".

Usage: masked.py VCF TRUE_HAPS PHASED_HAPS"""
import sys

vcf, truth, phased = sys.argv[1:4]


def genotypes(haps):
    """{position: [copies of the ALT letter of the truth per sample]}"""
    out = {}
    for line in open(haps):
        f = line.split()
        letters = (f[3], f[4])
        out[f[2]] = [letters[int(a)] for a in f[5:]]
    return out


true_gt, called = genotypes(truth), genotypes(phased)
wrong = total = 0
for line in open(vcf):
    if line.startswith("#"):
        continue
    f = line.split()
    pos, alt = f[1], f[4]
    for i, g in enumerate(f[9:]):
        if not g.startswith("./."):
            continue
        total += 1
        t = true_gt[pos][2 * i : 2 * i + 2]
        c = called[pos][2 * i : 2 * i + 2] if pos in called else [None, None]
        wrong += t.count(alt) != c.count(alt)
print(wrong, total)
