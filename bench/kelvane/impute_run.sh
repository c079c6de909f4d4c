#!/usr/bin/env bash
# kelvane's imputation benchmark: the scrm cohort of the phasing benchmarks
# (default 500 diploids x 2,000 sites over 5 Mb, 2% of genotypes masked,
# truth in sim.true.haps), written as 0/1 input (-z, allele 0 = REF), run
# with no option but `-S1 -T5 -Z` (K chosen as by default). Reports wall
# time, peak RSS and the K chosen, then the discordance of the imputed
# genotypes at the masked entries against the truth by MAF class, beside
# the per-site most frequent genotype and, with BEAGLE=1, Beagle on the
# same VCF.
# Usage: impute_run.sh KELVANE_BINARY [WORK_FOLDER] [DIPLOIDS] [SITES]
set -euo pipefail
KELVANE=$(realpath "${1:?kelvane binary}")
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=${2:-$(mktemp -d)}
DIPLOIDS=${3:-500}
SITES=${4:-2000}
TOOLS=$HERE/../phase-tools
mkdir -p "$WORK"
cd "$WORK"
if [[ ! -s sim.inp ]]; then
	scrm $((2 * DIPLOIDS)) 1 -t 2500 -r 2000 5000000 -l 100000 -SC abs -seed 17 >sim.ms
	python3 "$TOOLS/scrm2vcf.py" sim.ms sim 5000000 "$SITES" 0.02 5
	python3 "$HERE/vcf2kelvane.py" sim.vcf >sim.inp
fi
/usr/bin/time -f "%e %M" -o kelvane.time "$KELVANE" -S1 -T5 -Z -z -osim sim.inp >kelvane.out 2>kelvane.err
K=$(sed -n 's/^K selected: \t\t\t //p' kelvane.err)
awk -v K="$K" '{ printf "kelvane -S1 -T5 -Z: %s s, %.0f MB peak RSS, K chosen %s\n", $1, $2 / 1024, K }' kelvane.time
if [[ "${BEAGLE:-0}" == 1 ]]; then
	/usr/bin/time -f "%e %M" -o beagle.time beagle gt=sim.vcf map=sim.plink.map nthreads=4 seed=1 out=beagle >beagle.log 2>&1
	awk '{ printf "beagle: %s s, %.0f MB peak RSS\n", $1, $2 / 1024 }' beagle.time
fi
# Discordance at the masked genotypes ("./." in the VCF), by the minor
# allele frequency of the true haplotypes.
python3 - sim.vcf sim.true.haps sim_hapguess_switch.out ${BEAGLE:+beagle.vcf.gz} <<'PY'
import gzip, sys
from collections import Counter

vcf, truth, guess = sys.argv[1:4]
masked, observed = [], []
for line in open(vcf):
    if line.startswith("#"):
        continue
    gts = line.split()[9:]
    masked.append([g == "./." for g in gts])
    observed.append(Counter(g.count("1") for g in gts if g != "./."))
true_gt, maf = [], []
for line in open(truth):
    a = [int(x) for x in line.split()[5:]]
    true_gt.append([a[2 * i] + a[2 * i + 1] for i in range(len(a) // 2)])
    p = sum(a) / len(a)
    maf.append(min(p, 1 - p))
rows = [l.strip() for l in open(guess) if l.strip()]
kelvane = [[int(rows[2 * i][m]) + int(rows[2 * i + 1][m]) for i in range(len(rows) // 2)] for m in range(len(maf))]
mode = [[observed[m].most_common(1)[0][0]] * len(true_gt[m]) for m in range(len(maf))]
methods = [("kelvane", kelvane), ("most frequent genotype", mode)]
if len(sys.argv) > 4:
    beagle = []
    for line in gzip.open(sys.argv[4], "rt"):
        if not line.startswith("#"):
            beagle.append([int(g[0]) + int(g[2]) for g in line.split()[9:]])
    methods.append(("beagle", beagle))
classes = [("MAF < 0.05", 0, 0.05), ("0.05-0.2", 0.05, 0.2), (">= 0.2", 0.2, 1)]
n_masked = sum(sum(r) for r in masked)
print("masked genotypes: %d" % n_masked)
for name, gt in methods:
    cells = []
    for label, lo, hi in [("all", 0, 1)] + classes:
        wrong = total = 0
        for m in range(len(maf)):
            if not lo <= maf[m] < hi and label != "all":
                continue
            for i, hidden in enumerate(masked[m]):
                if hidden:
                    total += 1
                    wrong += gt[m][i] != true_gt[m][i]
        cells.append("%s %.2f%% (%d)" % (label, 100.0 * wrong / total if total else float("nan"), total))
    print("%-24s %s" % (name + ":", ", ".join(cells)))
PY
