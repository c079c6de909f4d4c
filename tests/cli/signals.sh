#!/usr/bin/env bash
# A run stopped by SIGTERM, SIGINT or SIGHUP leaves no staged output behind
# and the results of an earlier run as they were, and its status says which
# signal stopped it. The graph conversion writes its maximised haplotypes
# first and then samples pair tables for as long as it is asked to: the
# signal comes while the haplotypes wait, staged, for the end of the run.
# A run that fails half-way through its pair tables leaves those of an
# earlier run too. A signal once the outputs are moving into place waits
# for the run to end with its own status; a move that fails puts back the
# earlier files of those made before it.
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

# The tests set VORSKEN_TEST_PAUSE_MS to pause the run after each move and
# before its last log line, so as to act between two moves or after the
# last one (a pause long enough for a busy machine to act in).
changed() { ! cmp -s "$1" earlier.txt; }
printf 'earlier\n' >earlier.txt

# A signal after the moves, while the log's last line waits: the outputs are
# the run's, and the run ends with its own status.
for signal in TERM INT HUP; do
	cp earlier.txt L.haps
	cp earlier.txt L.sample
	VORSKEN_TEST_PAUSE_MS=600 "$VORSKEN" -convert --input-graph G.graph --output-max L -L late_$signal >late_$signal.out 2>&1 &
	pid=$!
	check "SIG$signal after the moves: the last output is moved in before the signal" wait_for changed L.haps
	check "SIG$signal after the moves: the signal reaches the run while it waits" kill -s $signal $pid
	wait $pid
	got=$?
	check "SIG$signal after the moves: the run's own status ($got)" test $got -eq 0
	check "SIG$signal after the moves: the log ends with the running time" grep -q "^Running time" late_$signal.log
	check "SIG$signal after the moves: the outputs are the run's" changed L.sample
done

# An output on a FIFO that nobody reads: the run waits to open it, as any
# writer does, with its other outputs staged, and a signal still stops it
# there, removing them.
rm -f noreader.fifo
mkfifo noreader.fifo
for signal in INT TERM; do
	"$VORSKEN" -convert --input-haps P --output-haps W --output-vcf noreader.fifo -L fifo_$signal >fifo_$signal.out 2>&1 &
	pid=$!
	check "SIG$signal waiting on a FIFO: the run waits to open it" wait_for grep -qF "in VCF format" fifo_$signal.out
	check "SIG$signal waiting on a FIFO: its other outputs are staged" staged_exists
	sleep 0.5
	kill -s $signal $pid
	# Ended within a moment: a run that stays is killed, so as not to hang.
	( sleep 10; kill -s KILL $pid 2>/dev/null ) &
	watchdog=$!
	wait $pid
	got=$?
	kill $watchdog 2>/dev/null
	wait $watchdog 2>/dev/null
	check "SIG$signal waiting on a FIFO: the status is 128 + the signal's number ($got)" test $got -eq $((128 + $(kill -l $signal)))
	check "SIG$signal waiting on a FIFO: no staged file left" bash -c '! compgen -G ".vorsken-*" >/dev/null'
	rm -f .vorsken-*
done

# A screen output whose reader is gone (vorsken ... | head): the run ends
# as on a full device, status 1 with the message on standard error, its
# staged files removed and the earlier outputs as they were. The pipe has
# lost its reader before the run starts, so the first screen write fails.
# closed_pipe COMMAND...: runs the command with standard output on such a pipe.
closed_pipe() {
	rm -f gone.fifo
	mkfifo gone.fifo
	exec 8<>gone.fifo 9>gone.fifo 8<&-
	"$@" >&9
	local status=$?
	exec 9>&-
	return $status
}
cp earlier.txt C.haps
cp earlier.txt C.sample
md5sum C.haps C.sample >closed.md5
closed_pipe "$VORSKEN" -convert --input-graph G.graph --output-max C -L closed 2>closed.err
check "a closed pipe on standard output: status 1" test $? -eq 1
check "a closed pipe on standard output: the message on standard error" grep -qF "Impossible to write the screen output to standard output" closed.err
check "a closed pipe on standard output: the earlier outputs are intact" md5sum -c --quiet closed.md5
check "a closed pipe on standard output: nothing of the run is left" bash -c '! compgen -G ".vorsken-*" >/dev/null'

# The reader goes after the moves, while the log's last line waits: the
# run fails with status 1 and says that its outputs are in place.
cp earlier.txt A.haps
cp earlier.txt A.sample
rm -f late.fifo
mkfifo late.fifo
cat late.fifo >/dev/null &
reader=$!
VORSKEN_TEST_PAUSE_MS=600 "$VORSKEN" -convert --input-graph G.graph --output-max A -L after_moves >late.fifo 2>after_moves.err &
pid=$!
check "a reader gone after the moves: the last output is moved in first" wait_for changed A.haps
kill $reader
wait $pid
check "a reader gone after the moves: status 1" test $? -eq 1
check "a reader gone after the moves: the message says the outputs are in place" \
	grep -qF "Impossible to write the screen output to standard output, check disk space and writing permissions; the outputs of the run are in place: [A.sample] and [A.haps]" after_moves.err
check "a reader gone after the moves: the outputs are the run's" changed A.sample

# Names of the run that are taken, by links planted there to another file,
# are never written through nor removed: the run takes other names.
printf 'not to be written\n' >victim.txt
cp victim.txt victim.orig
cp earlier.txt T.haps
VORSKEN="$VORSKEN" bash -c 'for n in -T.haps -T.sample .earlier-T.haps; do ln -s victim.txt ".vorsken-$$$n"; done
	exec "$VORSKEN" -convert --input-graph G.graph --output-max T -L planted' >planted.out 2>&1
check "links planted at the run's names: the run succeeds" test $? -eq 0
check "links planted at the run's names: their target is untouched" cmp -s victim.txt victim.orig
check "links planted at the run's names: the links stay" test "$(find . -maxdepth 1 -name '.vorsken-*' -type l | wc -l)" -eq 3
check "links planted at the run's names: the outputs are the run's" cmp -s T.haps A.haps
rm -f .vorsken-*

# An output name that is a link is followed: the file it names is written
# (made when the link dangles), and the link stays a link.
mkdir -p linked
cp earlier.txt linked/K.haps
ln -s linked/K.haps K.haps
ln -s linked/K.sample K.sample
"$VORSKEN" -convert --input-graph G.graph --output-max K -L links >links.out 2>&1
check "outputs through links: the run succeeds" test $? -eq 0
check "outputs through links: the links stay links" test -L K.haps -a -L K.sample
check "outputs through links: the files they name hold the outputs" bash -c 'cmp -s linked/K.haps A.haps && cmp -s linked/K.sample A.sample'

# A destination made a folder after the first move: the run fails, the
# outputs moved before it are put back as they were (one that had no
# earlier file is removed), and nothing of the run is left.
printf 'v1 %s %s\n' "$(pos 10)" "$(pos 11)" >v1.txt
cp earlier.txt F.haps
cp earlier.txt F.sample
md5sum F.haps F.sample >moved.md5
rm -rf v1.pairs.gz v1.freqs.gz
VORSKEN_TEST_PAUSE_MS=1500 "$VORSKEN" -convert --input-graph G.graph --output-max F --input-sets v1.txt --replicate 3 -L blocked >blocked.out 2>&1 &
pid=$!
check "a folder at a destination: the first output is moved in before the folder is made" wait_for changed F.sample
mkdir v1.freqs.gz
wait $pid
check "a folder at a destination: status 1" test $? -eq 1
check "a folder at a destination: the message names it and the outputs put back" \
	grep -qF "Impossible to write file [v1.freqs.gz], check disk space and writing permissions; no output is replaced: [F.sample], [F.haps] and [v1.pairs.gz], moved before it, are put back as they were" blocked.out
check "a folder at a destination: the earlier outputs are intact" md5sum -c --quiet moved.md5
check "a folder at a destination: the output that had no earlier file is removed" test ! -e v1.pairs.gz
check "a folder at a destination: nothing of the run is left" bash -c '! compgen -G ".vorsken-*" >/dev/null'

# Another process at the run's names while the outputs move. A kept
# earlier file is put back only while its kept name still holds it: a link
# put there stays where it is, untouched, and the output name keeps the
# run's file. A staged file that was taken away is reported as removed.
# Each row: what is done after the first move (F.sample), $pid the run's,
# then the message.
# raced LOG ACT: a run over earlier F.haps and F.sample, with the text in
# LOG.out; ACT is evaluated once the first output (F.sample) is moved in,
# with the run's in $pid. Its status is the run's.
raced() {
	local log=$1 act=$2
	cp earlier.txt F.haps
	cp earlier.txt F.sample
	rm -rf v1.pairs.gz v1.freqs.gz .vorsken-*
	VORSKEN_TEST_PAUSE_MS=1500 "$VORSKEN" -convert --input-graph G.graph --output-max F --input-sets v1.txt --replicate 3 -L "$log" >"$log.out" 2>&1 &
	pid=$!
	check "$act: the first output is moved in before it" wait_for changed F.sample
	eval "$act"
	wait $pid
}
printf 'not to be written\n' >victim.txt
cp victim.txt victim.orig
while IFS='|' read -r act text; do
	[[ -z "$act" ]] && continue
	raced raced "$act"
	check "$act: status 1" test $? -eq 1
	text=${text//PID/$pid}
	check "$act: the message says what each output holds" grep -qF "${text# }" raced.out
	check "$act: the victim is untouched" cmp -s victim.txt victim.orig
	check "$act: no output is a link" test ! -L F.sample -a ! -L F.haps
	check "$act: the second output is as it was" cmp -s F.haps earlier.txt
	[[ $act == ln* ]] && check "$act: the link stays at the kept name" test "$(readlink ".vorsken-$pid.earlier-F.sample")" = victim.txt
done <<'EOF'
ln -sf victim.txt .vorsken-$pid.earlier-F.sample; mkdir v1.freqs.gz | Impossible to write file [v1.freqs.gz], check disk space and writing permissions; [F.sample] holds this run's results (its earlier file was kept as [.vorsken-PID.earlier-F.sample], where another process put another file, left as it is); [F.haps], [v1.pairs.gz] and [v1.freqs.gz] are as they were
rm .vorsken-$pid-F.haps                                                 | Impossible to write file [F.haps]: its staged file [.vorsken-PID-F.haps] was removed while the run went on; no output is replaced: [F.sample], moved before it, is put back as it was
EOF
rm -rf .vorsken-* v1.freqs.gz

# A failure midway names every output where it is. An output whose name
# another process removed while the moves ran, with its staged file, keeps
# its earlier file at the second name, the only one left of it, and the
# message says so.
raced lost 'rm .vorsken-$pid-F.haps F.haps'
check "an output name removed midway: status 1" test $? -eq 1
check "an output name removed midway: the message says where each output is" grep -qF "Impossible to write file [F.haps]: its staged file [.vorsken-$pid-F.haps] was removed while the run went on; [F.haps] is missing (the earlier file is [.vorsken-$pid.earlier-F.haps]); [F.sample], [v1.pairs.gz] and [v1.freqs.gz] are as they were" lost.out
check "an output name removed midway: its earlier file is kept at the second name" cmp -s .vorsken-$pid.earlier-F.haps earlier.txt
check "an output name removed midway: the output moved before it is put back" cmp -s F.sample earlier.txt
rm -f .vorsken-*
finish
