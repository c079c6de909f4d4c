#!/usr/bin/env bash
# Association tests on the cohort of cohort_run.sh (500 diploids x 2,000
# sites): a phenotype planted at the first site from the middle whose allele-1
# frequency lies in [0.2, 0.5] (a diploid carrying allele 1 there is a case
# with probability 0.8, otherwise with probability 0.2), then
# `-K10 -T2 -H-1 -g -S1 -z -c -Xc100`. The association step of each start is
# timed from its first message on standard error to its last one.
# Usage: assoc.sh KELVANE_BINARY [WORK_FOLDER]
set -euo pipefail
source "$(dirname "$0")/with_cohort.sh"
python3 - <<'PY' >planted.txt
import random
random.seed(3)
lines = open("cohort.inp").read().split("\n")
n, L = int(lines[0]), int(lines[1])
rows = lines[3:]
def frequency(m):
    return sum((rows[3 * i + 1][m] == "1") + (rows[3 * i + 2][m] == "1") for i in range(n)) / (2.0 * n)
site = next(m for m in range(L // 2, L) if 0.2 <= frequency(m) <= 0.5)
open("planted.site", "w").write("%d\n" % site)
pheno = []
for i in range(n):
    a, b = rows[3 * i + 1][site], rows[3 * i + 2][site]
    carrier = a == "1" or b == "1"
    pheno.append("1" if random.random() < (0.8 if carrier else 0.2) else "0")
print(1)
print(" ".join(pheno))
PY
T=2
# Standard error with the time of arrival of every line.
stamp() {
	python3 -c '
import sys, time
for line in sys.stdin:
    sys.stdout.write("%.3f %s" % (time.time(), line))'
}
/usr/bin/time -f "%e %M" -o time.assoc "$KELVANE" -K10 -T$T -H-1 -g -S1 -z -cplanted.txt -Xc100 -oassoc cohort.inp \
	2> >(stamp >assoc.err) >assoc.out
sleep 1
echo "whole run: $(awk '{ printf "%s s, %.0f MB peak RSS", $1, $2 / 1024 }' time.assoc)"
awk '/filling contingency tables/ { begin = $1 } /SNP:/ && begin { n++; printf "association step of start %d: %.1f s (goal <= 30 s)\n", n, $1 - begin; begin = 0 }' assoc.err
site=$(cat planted.site)
for column in 6:stat.4 10:stat.8 11:stat.9; do
	echo "planted site $site: ${column#*:} rank $(tail -n +2 assoc_summary.txt | sort -t$'\t' -k${column%:*},${column%:*}gr |
		awk -v m="$site" '$1 == m { print NR; exit }') of $(($(wc -l <assoc_summary.txt) - 1))"
done
