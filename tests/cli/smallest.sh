#!/usr/bin/env bash
# The smallest phasing run on a VCF: success, genotype consistency, accuracy,
# reproducibility from the seed with one thread, the graph file's markers
# and the closing line of the log.
source "$(dirname "$0")/cli_lib.sh"

run() { phase "$1" --input-vcf "$D/small.vcf" --input-map "$D/small.gmap" --seed 5 --output-max "$1" --output-graph "$1.graph"; }

check "first run exits 0" run a
check "haplotypes reproduce every typed genotype" consistent a "$D/small.vcf"
# The gates of the fixed-seed runs sit about 1.2 times above the switch
# error measured when they were set (here 0.199), so that a real loss of
# accuracy fails while the draws of one seed pass.
check "switch error below 0.24" switch_below a "$D/small.true" 0.24
check "second run exits 0" run b
check "same seed, one thread: identical haplotypes" cmp -s a.haps b.haps
check "same seed, one thread: identical samples" cmp -s a.sample b.sample
check "same seed, one thread: identical graph files" cmp -s a.graph b.graph
check "graph file starts with AA 51" test "$(head -c 2 a.graph | od -An -tx1 | tr -d ' \n')" = "aa51"
check "graph file ends with AA 15" test "$(tail -c 2 a.graph | od -An -tx1 | tr -d ' \n')" = "aa15"
check "log ends with the running time" grep -Eq '^Running time: [0-9]+ seconds$' <(tail -n 1 a.log)
check "sample file has its two header lines" test "$(head -n 2 a.sample | tr '\n' '|')" = "ID_1 ID_2 missing|0 0 0|"
check "one HAPS line per site" test "$(wc -l <a.haps)" -eq 300

# A different seed draws differently but stays consistent.
check "other seed exits 0" phase c --input-vcf "$D/small.vcf" --seed 6 --output-max c
check "other seed: consistent" consistent c "$D/small.vcf"
check "other seed: different draws" bash -c '! cmp -s a.haps c.haps'

# Two names for --output-max are used as given, without suffixes.
check "two output names" phase d --input-vcf "$D/small.vcf" "${fast[@]}" --output-max d_haps.txt d_samples.txt
check "two output names: files" test -s d_haps.txt -a -s d_samples.txt -a ! -e d_haps.txt.haps
finish
