#!/usr/bin/env bash
# Simulates the cohorts the command-line tests phase: small enough to phase
# in well under a second each.
set -euo pipefail
rm -rf "$CLI_DATA"
mkdir -p "$CLI_DATA"
cd "$CLI_DATA"
# 20 unrelated samples, 300 sites over 5 Mb, every genotype format, a
# reference panel of 10 samples, a map and the truth.
"$VKSIM" --samples 20 --sites 300 --length-bp 5000000 --ref-samples 10 --missing 0.01 --seed 7 --out small >/dev/null
# 30 samples of which 6 trios, for the pedigree correction.
"$VKSIM" --samples 30 --sites 300 --length-bp 5000000 --trios 6 --ref-samples 0 --seed 11 \
  --formats ped,vcf,map,truth --out trios >/dev/null
echo "fixtures in $CLI_DATA"
