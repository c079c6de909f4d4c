#!/usr/bin/env python3
"""Writes a VCF's GT columns as kelvane 0/1 input (read with -z, allele 0 =
REF): the counts, the positions line, then per sample an id line and two
rows of 0/1 with ? for a missing allele.

Usage: vcf2kelvane.py VCF > INPUT"""
import sys

rows, pos, samples = [], [], []
for line in open(sys.argv[1]):
    if line.startswith("##"):
        continue
    f = line.split()
    if line.startswith("#"):
        samples = f[9:]
        continue
    pos.append(f[1])
    rows.append([g.split(":")[0].replace("|", "/") for g in f[9:]])
print(len(samples))
print(len(pos))
print("P " + " ".join(pos))
for s, name in enumerate(samples):
    a = "".join(r[s].split("/")[0].replace(".", "?") for r in rows)
    b = "".join(r[s].split("/")[1].replace(".", "?") for r in rows)
    print("#" + name)
    print(a)
    print(b)
