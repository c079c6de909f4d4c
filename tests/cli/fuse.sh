#!/usr/bin/env bash
# Outputs on a FUSE file system (bindfs) while the kernel forgets its
# inodes, as memory pressure makes it do at any time: the daemon numbers a
# node anew once the kernel lets it go, and reports the inode number of
# the file beneath, which a new file there takes at once. The run holds
# its staged and kept files open, so they keep their nodes and numbers:
# phasing and converting over earlier outputs end well with the bytes of a
# plain folder, a file put at a staged name is still caught, a run with
# more files than descriptors (those open from its start counted) is
# refused before its work (no handle lasts there), and nothing of the run
# is left.
source "$(dirname "$0")/cli_lib.sh"

if ! command -v bindfs >/dev/null; then
	fail "bindfs is missing (scripts/install-deps installs it)"
	finish
	exit
fi
if [[ $(id -u) -ne 0 || ! -c /dev/fuse || ! -w /proc/sys/vm/drop_caches ]]; then
	echo "skipped: a FUSE mount and the dropping of the kernel's inodes take root and /dev/fuse"
	finish
	exit
fi
mkdir beneath mnt
if ! bindfs beneath mnt; then
	fail "bindfs mounts a folder"
	finish
	exit
fi
trap 'rm -f dropping; wait; fusermount3 -u mnt 2>/dev/null || fusermount -u mnt 2>/dev/null || umount -l mnt' EXIT

drop() { echo 2 >/proc/sys/vm/drop_caches; }
# The kernel forgets its inodes every 50 ms from start_dropping on, until
# stop_dropping.
start_dropping() {
	: >dropping
	(while [[ -e dropping ]]; do
		drop
		sleep 0.05
	done) &
	dropper=$!
}
stop_dropping() {
	rm -f dropping
	wait $dropper
}
nothing_left() { ! compgen -G "mnt/.vorsken-*" >/dev/null; }
undated() { grep -v -e '^##fileDate=' -e '^##source=' "$@"; }

# The bytes of a plain folder, for comparison.
phase_args=(--input-vcf "$D/small.vcf" --seed 4 --thread 2 "${fast[@]}")
check "phasing in a plain folder" phase plain "${phase_args[@]}" --output-max P --output-graph P.graph
check "converting in a plain folder" bash -c '"$VORSKEN" -convert --input-haps P --output-haps H --output-vcf H.vcf -L conv >conv.out 2>&1'

# Phasing on the mount, twice: the second run replaces the first's outputs.
start_dropping
for round in 1 2; do
	"$VORSKEN" -phase "${phase_args[@]}" --output-max mnt/P --output-graph mnt/P.graph -L mnt/phase$round >phase$round.out 2>&1
	check "phasing on FUSE while inodes are forgotten (run $round): status 0" test $? -eq 0
	check "phasing on FUSE (run $round): the haplotypes of a plain folder" cmp -s mnt/P.haps P.haps
	check "phasing on FUSE (run $round): nothing of the run is left" nothing_left
done
stop_dropping

# Converting over earlier outputs, the inodes forgotten during the run and
# at each move (the run pauses after each).
cp P.haps P.sample mnt/
for round in 1 2 3 4 5; do
	start_dropping
	VORSKEN_TEST_PAUSE_MS=200 "$VORSKEN" -convert --input-haps mnt/P --output-haps mnt/H --output-vcf mnt/H.vcf -L mnt/conv >conv$round.out 2>&1
	status=$?
	stop_dropping
	check "converting on FUSE over earlier outputs while inodes are forgotten (run $round): status 0" test $status -eq 0
	check "converting on FUSE (run $round): the outputs of a plain folder" bash -c 'cmp -s mnt/H.haps H.haps && cmp -s mnt/H.sample H.sample && cmp -s <(undated mnt/H.vcf) <(undated H.vcf)'
	check "converting on FUSE (run $round): nothing of the run is left" nothing_left
done

# Another file put at a staged name, after the inode was freed and
# forgotten: the daemon gives it the freed number, and still it is not
# taken for the run's. The output moved before it is put back.
printf 'earlier\n' >mnt/F.haps
printf 'earlier\n' >mnt/F.sample
VORSKEN_TEST_PAUSE_MS=1500 "$VORSKEN" -convert --input-haps mnt/P --output-haps mnt/F -L mnt/raced >raced.out 2>&1 &
pid=$!
check "a file put at a staged name on FUSE: the first output is moved in before it" wait_for bash -c '! grep -qx earlier mnt/F.sample'
staged=mnt/.vorsken-$pid-F.haps
rm "$staged"
drop
printf 'another\n' >"$staged"
drop
wait $pid
check "a file put at a staged name on FUSE: status 1" test $? -eq 1
check "a file put at a staged name on FUSE: the message says it was replaced" grep -qF "Impossible to write file [mnt/F.haps]: its staged file [$staged] was replaced by another file while the run went on; no output is replaced: [mnt/F.sample], moved before it, is put back as it was" raced.out
check "a file put at a staged name on FUSE: the earlier outputs are back" bash -c 'grep -qx earlier mnt/F.haps && grep -qx earlier mnt/F.sample'
check "a file put at a staged name on FUSE: the other file is left as it is" grep -qx another "$staged"
rm -f "$staged"
check "a file put at a staged name on FUSE: nothing else of the run is left" nothing_left

# More files than the run may hold descriptors on, the limit taken also by
# descriptors left open by the shell: FUSE gives no handle that lasts, so
# the run is refused before its work, naming the need and the limit, and
# the earlier outputs stay as they were. With a limit that holds them all
# it ends well.
pos() { awk -v n="$1" 'NR == n { print $3 }' P.haps; }
for k in $(seq 60); do printf 's%d %s %s\n' "$k" "$(pos 10)" "$(pos 11)"; done | sed 's|^|mnt/|' >sets.txt
check "many pair tables on FUSE" bash -c '"$VORSKEN" -convert --input-graph P.graph --input-sets sets.txt --replicate 2 -L many >many.out 2>&1'
while read -r limit open expected; do
	tables_over_earlier mnt sets.txt P.graph $limit $open given $expected
done <<'EOF'
200  0   refused
400  200 refused
1024 200 replaced
EOF
finish
