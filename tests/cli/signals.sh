#!/usr/bin/env bash
# A run stopped by SIGTERM, SIGINT or SIGHUP leaves no staged output behind
# and the results of an earlier run as they were, and its status says which
# signal stopped it. The graph conversion writes its maximised haplotypes
# first and then samples pair tables for as long as it is asked to: the
# signal comes while the haplotypes wait, staged, for the end of the run.
# A run that fails half-way through its pair tables leaves those of an
# earlier run too.
source "$(dirname "$0")/cli_lib.sh"
# Job control: without it a background job starts with SIGINT ignored.
set -m

check "phasing run with a graph file" phase ph --input-vcf "$D/small.vcf" --seed 4 "${fast[@]}" --output-max P --output-graph G.graph
pos() { awk -v n="$1" 'NR == n { print $3 }' P.haps; }
printf 'w1 %s %s\n' "$(pos 10)" "$(pos 11)" >sets.txt
printf 'earlier\n' >M.haps
printf 'earlier\n' >M.sample
md5sum M.haps M.sample >earlier.md5

# staged_exists: a staged file of the run is there.
staged_exists() { compgen -G '.vorsken-*' >/dev/null; }

for signal in TERM INT HUP; do
	"$VORSKEN" -convert --input-graph G.graph --output-max M --input-sets sets.txt --replicate 100000000 -L stop_$signal >stop_$signal.out 2>&1 &
	pid=$!
	# Up to 30 s for the haplotypes to be written (a few ms on an idle machine).
	for ((i = 0; i < 300; i++)); do
		staged_exists && break
		sleep 0.1
	done
	check "SIG$signal: the staged haplotypes are there before the signal" staged_exists
	kill -s $signal $pid
	wait $pid
	got=$?
	check "SIG$signal: the status is 128 + the signal's number ($got)" test $got -eq $((128 + $(kill -l $signal)))
	check "SIG$signal: no staged file left" bash -c '! compgen -G ".vorsken-*" >/dev/null'
	check "SIG$signal: the earlier results are intact" md5sum -c --quiet earlier.md5
done

# A run that fails at its second pair table leaves the first table of the
# earlier run as it was.
printf 'w1 %s %s\nw2 %s %s\n' "$(pos 10)" "$(pos 11)" "$(pos 20)" "$(pos 21)" >two.txt
for f in w1.pairs.gz w1.freqs.gz; do echo earlier | gzip >$f; done
md5sum w1.pairs.gz w1.freqs.gz >pairs.md5
rm -f w2.pairs.gz
ln -s /dev/full w2.pairs.gz
"$VORSKEN" -convert --input-graph G.graph --input-sets two.txt --replicate 3 -L pairs_full >pairs_full.out 2>&1
check "a pair table the disk refuses: status 1" test $? -eq 1
check "a pair table the disk refuses: the first table of the earlier run is intact" md5sum -c --quiet pairs.md5
check "a pair table the disk refuses: no staged file left" bash -c '! compgen -G ".vorsken-*" >/dev/null'

# Started to ignore SIGHUP (nohup), the run goes on to its end.
nohup "$VORSKEN" -convert --input-graph G.graph --output-max N --input-sets sets.txt --replicate 10000 -L nohup >nohup.out 2>&1 &
pid=$!
for ((i = 0; i < 300; i++)); do
	staged_exists && break
	sleep 0.1
done
kill -s HUP $pid
wait $pid
check "an ignored SIGHUP stays ignored: the run ends well" test $? -eq 0
check "an ignored SIGHUP stays ignored: the results are written" test -s N.haps
finish
