#!/usr/bin/env bash
# Outputs as users name them and as a hostile folder offers them: names
# that reach a pipe, a device or an open descriptor are written directly,
# an open descriptor through itself, and the program's own text keeps out
# of a standard stream that carries an output;
# closed standard streams and a file-size limit end or run the job
# cleanly; links are followed as the system follows them, never in a
# shared folder when another user made them; the log and its reports are
# files of their own, checked before the run; an earlier output that the
# caller may not write is left as it is.
source "$(dirname "$0")/cli_lib.sh"

check "phasing run for the haplotypes to convert" phase ph --input-vcf "$D/small.vcf" --seed 4 "${fast[@]}" --output-max P --output-graph G.graph
convert() { "$VORSKEN" -convert --input-haps P "$@"; }
check "a VCF to compare with" convert --output-vcf ref.vcf -L ref >ref.out 2>&1
# body FILE: the VCF without its header lines of date and log.
body() { grep -v '^##' "$1"; }
body ref.vcf >ref.body
same_vcf() { body "$1" | cmp -s - ref.body; }

# Everyday names of outputs that are no regular file: written directly,
# status 0. Each row: a name, then the command that runs vorsken with
# --output-vcf at that name ($1) and leaves the VCF it wrote in got.vcf.
to_pipe() { convert -L pipe --output-vcf "$1" | cat >got.vcf; }
to_link() {
	ln -sf /dev/stdout out_link.vcf
	convert -L link --output-vcf out_link.vcf | cat >got.vcf
}
fd3_pipe() { { convert -L fd3 --output-vcf "$1" 3>&1 >fd3.out; } | cat >got.vcf; }
fd3_file() { convert -L fd3f --output-vcf "$1" 3>got.vcf >fd3f.out; }
substitution() {
	convert -L sub --output-vcf >(gzip >got.vcf.gz) >sub.out
	local status=$?
	# The substituted process may still be writing.
	wait $!
	gzip -dc got.vcf.gz >got.vcf
	return $status
}
deleted() {
	exec 4<>gone.vcf
	rm gone.vcf
	convert -L deleted --output-vcf "$1" >deleted.out
	local status=$?
	cat /dev/fd/4 >got.vcf
	exec 4>&-
	return $status
}
to_null() { convert -L null --output-vcf "$1" >null.out && cp ref.vcf got.vcf; }
while IFS='|' read -r name run what; do
	[[ -z "$name" || "$name" == \#* ]] && continue
	name=${name// /} run=${run// /}
	rm -f got.vcf
	check "$what: status 0" $run "$name"
	check "$what: the VCF reaches its reader or file, and nothing else" same_vcf got.vcf
	check "$what: nothing made beside it" bash -c '! compgen -G "*(deleted)*" >/dev/null && ! compgen -G ".vorsken-*" >/dev/null'
done <<'EOF'
/dev/stdout | to_pipe      | /dev/stdout on a pipe
out_link.vcf| to_link      | a link to /dev/stdout on a pipe
/dev/fd/3   | fd3_pipe     | /dev/fd/3 on a pipe
/dev/fd/3   | fd3_file     | /dev/fd/3 on a file
-           | substitution | process substitution >(gzip > f)
/dev/fd/4   | deleted      | /dev/fd/4 on a deleted file
/dev/null   | to_null      | /dev/null
EOF

# An output on standard output or standard error is written through that
# descriptor: one offset with the caller's, nothing truncated, an append
# kept. The program's own text then goes to the other stream, or to the
# log alone when both carry the output. Into a file or down a pipe, the
# stream holds the very bytes that the run writes to a file of its own
# (its date line aside). That holds from the reading of the command line:
# the same run refused (a missing input, a log name that is a folder or
# empty) writes nothing into the stream, and its error goes where the text
# goes. Each row: the output's name, the redirections, and the file of the
# row that takes the program's text (- where none does: it is in the log
# alone, and the stream's bytes show it is nowhere else).
convert -L std --output-vcf std_ref.vcf >/dev/null 2>&1
undated() { grep -v '^##fileDate=' "$@"; }
# The refusals: the words of the command line, then those of the error.
refusals=("--input-haps nosuch -L std|nosuch.haps is impossible to open"
	"--input-haps P -L $PWD/|--output-log [$PWD/] names a folder, not a file or a prefix"
	"--input-haps P -L ''|--output-log is given an empty name")
while IFS=';' read -r name redirect text what; do
	[[ -z "$name" ]] && continue
	name=${name// /} text=${text// /} what=${what# }
	earlier() { [[ $redirect != *'>>'* ]] || printf 'earlier line\n'; }
	for run in "--input-haps P -L std|" "${refusals[@]}"; do
		words=${run%%|*} error=${run#*|}
		printf 'earlier line\n' >got.vcf
		rm -f text.out
		eval "\"\$VORSKEN\" -convert $words --output-vcf $name $redirect"
		if [[ -z $error ]]; then
			check "$what: status 0" test $? -eq 0
			check "$what: the stream holds the VCF alone" cmp -s <(undated got.vcf) <(earlier && undated std_ref.vcf)
			[[ $text == - ]] || check "$what: the program's text goes to the other stream" grep -q '^Running time' "$text"
		else
			check "$what, refused ($words): status 1" test $? -eq 1
			check "$what, refused ($words): nothing written into the stream" cmp -s got.vcf <(earlier)
			[[ $text == - ]] || check "$what, refused ($words): the error goes to the other stream" grep -qF -- "$error" "$text"
		fi
	done
done <<'EOF'
/dev/stdout ; >got.vcf 2>text.out            ; text.out ; standard output into a file
/dev/stdout ; >>got.vcf 2>text.out           ; text.out ; standard output appended to a file
/dev/stdout ; 2>text.out | cat >got.vcf      ; text.out ; standard output down a pipe
/dev/stderr ; 2>got.vcf >text.out            ; text.out ; standard error into a file
/dev/stderr ; 2>>got.vcf >text.out           ; text.out ; standard error appended to a file
/dev/stderr ; 2>&1 >text.out | cat >got.vcf  ; text.out ; standard error down a pipe
/dev/stdout ; >got.vcf 2>&1                  ; -        ; standard output and error into one file
/dev/fd/3   ; 3>&1 2>text.out | cat >got.vcf ; text.out ; a copy of standard output down a pipe
EOF
# A report named from the log that reaches a standard stream is an output
# of the checking run from the start: the run refused on a missing input
# writes nothing into that stream either.
for stream in stdout stderr; do
	ln -sf /dev/$stream rep_$stream.ind.mm
	printf 'earlier line\n' >got.txt
	if [[ $stream == stdout ]]; then
		"$VORSKEN" -check --input-vcf nosuch.vcf -L rep_$stream >>got.txt 2>text.out
	else
		"$VORSKEN" -check --input-vcf nosuch.vcf -L rep_$stream 2>>got.txt >text.out
	fi
	check "a report on /dev/$stream, refused: status 1" test $? -eq 1
	check "a report on /dev/$stream, refused: nothing written into the stream" cmp -s got.txt <(printf 'earlier line\n')
	check "a report on /dev/$stream, refused: the error goes to the other stream" grep -qF 'nosuch.vcf is impossible to open' text.out
done
# A terminal carries nothing: there the text and the output share the
# screen, and the text stays in sight.
script -qec "\"$VORSKEN\" -convert --input-haps P --output-vcf /dev/stdout -L tty" /dev/null >tty.out 2>&1
check "a terminal: status 0" test $? -eq 0
check "a terminal: the screen text is on it" grep -q '^Running time' tty.out
check "a terminal: so is the VCF" grep -qF "$(tail -n 1 ref.body)" tty.out
# The graph of a phasing run, the first everyday use: byte for byte the
# graph written to a file, into a file and down a pipe.
"$VORSKEN" -phase --input-vcf "$D/small.vcf" --seed 4 "${fast[@]}" --output-max Q --output-graph /dev/stdout -L gstdout 2>gstdout.err | cat >gstdout.out
check "--output-graph /dev/stdout on a pipe: status 0" test "${PIPESTATUS[0]}" -eq 0
check "--output-graph /dev/stdout on a pipe: the reader gets the graph alone" cmp -s gstdout.out G.graph
"$VORSKEN" -phase --input-vcf "$D/small.vcf" --seed 4 "${fast[@]}" --output-max Q --output-graph /dev/stdout -L gfile >gfile.out 2>gfile.err
check "--output-graph /dev/stdout into a file: status 0" test $? -eq 0
check "--output-graph /dev/stdout into a file: the file holds the graph alone" cmp -s gfile.out G.graph
check "--output-graph /dev/stdout into a file: the text went to standard error" grep -q '^Running time' gfile.err

# Closed standard streams: /dev/null stands in for them, so that no file of
# the run takes their number and the run's outputs hold only their own data.
for closed in '<&-' '>&-' '2>&-'; do
	rm -f closed.vcf closed.log
	eval "convert -L closed --output-vcf closed.vcf >closed.out $closed"
	check "standard stream closed ($closed): status 0" test $? -eq 0
	check "standard stream closed ($closed): the VCF is the run's" same_vcf closed.vcf
	check "standard stream closed ($closed): the log holds its text once" test "$(grep -c '^Mode ' closed.log)" -eq 1
done
# A run that fails on its input with standard error closed: its message
# goes to the screen and to the log once, and into no other file.
cp P.sample bad.sample
sed '5s/ [01] / 7 /' P.haps >bad.haps
("$VORSKEN" -convert --input-haps bad --output-vcf closed_fail.vcf -L closed_fail >closed_fail.out 2>&-)
check "standard error closed, a run that fails: status 1" test $? -eq 1
check "standard error closed, a run that fails: the log holds the error once" test "$(grep -c '^ERROR: ' closed_fail.log)" -eq 1
check "standard error closed, a run that fails: no output made" test ! -e closed_fail.vcf

# A file-size limit (ulimit -f, in blocks of 1024 bytes): the write fails
# as on a full disk, and the run ends with status 1 and its message, its
# staged files removed and the earlier output as it was; not killed by
# SIGXFSZ.
printf 'earlier\n' >big.vcf
cp big.vcf big.orig
(ulimit -f 8 && convert -L big --output-vcf big.vcf >big.out 2>big.err)
got=$?
check "a file-size limit: status 1 ($got)" test $got -eq 1
check "a file-size limit: the message names the file" grep -qF "Impossible to write file [big.vcf], check disk space and writing permissions" big.err
check "a file-size limit: the earlier output is intact" cmp -s big.vcf big.orig
check "a file-size limit: no staged file left" bash -c '! compgen -G ".vorsken-*" >/dev/null'

# Links are followed as the system follows them: a chain of 40 links to
# the file written, not one more; a loop is refused and stays a link.
target=chain_target.vcf
rm -f "$target"
next=$target
for ((k = 40; k >= 1; k--)); do
	ln -s "$next" "chain$k.vcf"
	next=chain$k.vcf
done
ln -s chain1.vcf chain0.vcf
ln -s self.vcf self.vcf
check "a chain of 40 links: status 0" convert -L chain40 --output-vcf chain1.vcf >chain40.out 2>&1
check "a chain of 40 links: its end holds the VCF" same_vcf "$target"
check "a chain of 40 links: the first stays a link" test -L chain1.vcf
for loop in chain0.vcf self.vcf; do
	convert -L loop --output-vcf $loop >loop.out 2>&1
	check "a link that leads nowhere ($loop): status 1" test $? -eq 1
	check "a link that leads nowhere ($loop): said so" grep -qF "the symbolic link [$loop] leads to no file within the 40 links that the system follows (a loop)" loop.out
	check "a link that leads nowhere ($loop): it stays a link" test -L $loop
done

# Links of the process file system on the way (a process's working
# folder, a folder open on a descriptor) stand for the folder they open:
# the rest of the name is followed from there as any other name.
ln -s real.vcf mylink.vcf
mkdir fdfolder
while IFS='|' read -r name result what; do
	[[ -z "$name" ]] && continue
	name=${name// /} result=${result// /} what=${what# }
	(exec 5<fdfolder && convert -L proc --output-vcf "$name" >proc.out 2>&1)
	check "$what: status 0" test $? -eq 0
	check "$what: the file reached holds the VCF" same_vcf "$result"
	check "$what: nothing of the run left" bash -c '! compgen -G ".vorsken-*" >/dev/null && ! compgen -G "fdfolder/.vorsken-*" >/dev/null'
done <<'EOF'
/proc/self/cwd/mylink.vcf | real.vcf       | the caller's own link through /proc/self/cwd
/dev/fd/5/x.vcf           | fdfolder/x.vcf | a folder open on descriptor 5
/dev/fd/5/../y.vcf        | y.vcf          | the folder above one open on descriptor 5
EOF
check "a link reached through /proc/self/cwd stays a link" test -L mylink.vcf

# A shared folder (sticky, writable by all): another user's link there is
# not followed; the caller's own is. Giving a link away takes root.
if [[ $(id -u) -eq 0 ]]; then
	mkdir -m 1777 sk
	printf 'victim\n' >victim
	cp victim victim.orig
	ln -s ../victim sk/s.haps
	chown -h 65534:65534 sk/s.haps
	"$VORSKEN" -convert --input-haps P --output-haps sk/s -L sk_theirs >sk_theirs.out 2>&1
	check "another user's link in a shared folder: status 1" test $? -eq 1
	check "another user's link in a shared folder: the message names it" \
		grep -qF "the symbolic link [sk/s.haps] belongs to another user (uid 65534) in the shared folder [sk/] (writable by all, with the sticky bit), where links of others are not followed" sk_theirs.out
	check "another user's link in a shared folder: its target is untouched" cmp -s victim victim.orig
	ln -s ../mine.vcf sk/mine.vcf
	check "the caller's own link in a shared folder is followed" convert -L sk_mine --output-vcf sk/mine.vcf >sk_mine.out 2>&1
	check "the caller's own link in a shared folder: its target holds the VCF" same_vcf mine.vcf
	mkdir plain
	ln -s ../plain_target.vcf plain/theirs.vcf
	chown -h 65534:65534 plain/theirs.vcf
	check "another user's link in a folder that is not shared is followed" convert -L plain --output-vcf plain/theirs.vcf >plain.out 2>&1
	check "another user's link in a folder that is not shared: its target holds the VCF" same_vcf plain_target.vcf
	# The rule holds for every link on the way, a folder's too.
	mkdir -m 1777 sf elsewhere
	ln -s ../elsewhere sf/dl
	chown -h 65534:65534 sf/dl
	convert -L sf_folder --output-vcf sf/dl/v.vcf >sf_folder.out 2>&1
	check "another user's link to a folder in a shared folder: status 1" test $? -eq 1
	check "another user's link to a folder in a shared folder: the message names it" \
		grep -qF "sf/dl/v.vcf is impossible to create, check writing permissions: the symbolic link [sf/dl] belongs to another user (uid 65534) in the shared folder [sf/]" sf_folder.out
	check "another user's link to a folder in a shared folder: nothing written beyond it" test -z "$(ls -A elsewhere)"
	# So it is when the shared folder is reached through a link of the
	# process file system.
	for name in /proc/self/cwd/sf/dl/v.vcf /dev/fd/5/dl/v.vcf; do
		(exec 5<sf && convert -L sf_proc --output-vcf "$name" >sf_proc.out 2>&1)
		check "another user's link to a folder, reached through $name: status 1" test $? -eq 1
		check "another user's link to a folder, reached through $name: the message names it" \
			grep -qE "the symbolic link \[/proc/[0-9]+/(cwd/sf|fd/5)/dl\] belongs to another user \(uid 65534\)" sf_proc.out
		check "another user's link to a folder, reached through $name: nothing written beyond it" test -z "$(ls -A elsewhere)"
	done
else
	fail "the shared-folder checks give links away, which takes root"
fi

# The log and its reports are files of their own: a link from one to
# another, or a second name of one, is refused before anything is written.
printf 'earlier log\n' >R.log
cp R.log R.orig
clash() {
	rm -f R.ind.mm R.snp.mm
	"$@"
	"$VORSKEN" -check --input-vcf "$D/small.vcf" -L R >clash.out 2>&1
}
while IFS='|' read -r make text; do
	[[ -z "$make" ]] && continue
	make=${make%"${make##*[![:space:]]}"}
	clash bash -c "$make"
	check "reports: $make: status 1" test $? -eq 1
	check "reports: $make: said so" grep -qF "${text# }" clash.out
	check "reports: $make: the log is untouched" cmp -s R.log R.orig
done <<'EOF'
ln -s R.log R.snp.mm               | The report file [R.snp.mm] named from --output-log is the log file [R.log]
ln -s R.snp.mm R.ind.mm            | The report file [R.snp.mm] named from --output-log is the report file [R.ind.mm]
ln R.log R.snp.mm                  | The report file [R.snp.mm] named from --output-log is the log file [R.log]
EOF
rm -f R.ind.mm R.snp.mm

# A report name that no file system takes: refused before the run, with the
# reason, though the log's own name fits.
long=$(printf 'l%.0s' {1..240})
"$VORSKEN" -check --input-vcf "$D/small.vcf" -L "$long.log" >long.out 2>&1
check "a report name too long: status 1" test $? -eq 1
check "a report name too long: the reason" grep -qF "The report file [$long.snp.strand.exclude] named from --output-log is impossible to create: the name [$long.snp.strand.exclude] is 259 bytes long" long.out
check "a report name too long: no report written" bash -c '! compgen -G "l*.mm" >/dev/null'
check "a mode that writes no report runs under that log name" convert --output-vcf longconv.vcf -L "$long.log" >longconv.out 2>&1

# An earlier output the caller may not write is left as it is, and the run
# is refused, as a plain write would be: a read-only file, and a file of
# another user in the caller's folder. Root may write anything: the run is
# made as another user, from a folder all may reach.
if [[ $(id -u) -eq 0 ]]; then
	mine=$(mktemp -d /tmp/vorsken-cli-XXXXXX)
	cp "$VORSKEN" P.haps P.sample "$mine/"
	chmod 755 "$mine"
	mkdir "$mine/out"
	printf 'read-only\n' >"$mine/out/ro.vcf"
	chmod 444 "$mine/out/ro.vcf"
	printf 'root\n' >"$mine/out/root.vcf"
	chown -R 65534:65534 "$mine/out"
	chown 0:0 "$mine/out/root.vcf"
	# In a folder with the sticky bit, another user's earlier file may be
	# written in place but not replaced: refused before any work, named,
	# and nothing of the run left beside it.
	mkdir -m 1777 "$mine/sk"
	printf 'root\n' >"$mine/sk/w.vcf"
	chmod 666 "$mine/sk/w.vcf"
	cp "$mine/sk/w.vcf" sticky.orig
	(cd "$mine/sk" && setpriv --reuid=65534 --regid=65534 --clear-groups -- ../vorsken -convert --input-haps ../P --output-vcf w.vcf -L ../out/sticky) >sticky.out 2>&1
	check "another user's earlier file in a sticky folder: status 1" test $? -eq 1
	check "another user's earlier file in a sticky folder: refused by name, with the reason" grep -qF "w.vcf is impossible to create, check writing permissions: the file [w.vcf] belongs to another user (uid 0) in the shared folder [./] (with the sticky bit), where only its owner or the folder's owner may replace or remove it; it is left as it is" sticky.out
	check "another user's earlier file in a sticky folder: untouched" cmp -s "$mine/sk/w.vcf" sticky.orig
	check "another user's earlier file in a sticky folder: nothing of the run beside it" test "$(ls -A "$mine/sk")" = w.vcf
	for name in ro root; do
		cp "$mine/out/$name.vcf" "$name.orig"
		(cd "$mine/out" && setpriv --reuid=65534 --regid=65534 --clear-groups -- ../vorsken -convert --input-haps ../P --output-vcf $name.vcf -L $name) >"unwritable_$name.out" 2>&1
		check "an earlier output the caller may not write ($name): status 1" test $? -eq 1
		check "an earlier output the caller may not write ($name): refused by name" grep -qF "$name.vcf is impossible to create, check writing permissions: the file [$name.vcf] is there and may not be written by this user" "unwritable_$name.out"
		check "an earlier output the caller may not write ($name): untouched" cmp -s "$mine/out/$name.vcf" "$name.orig"
		check "an earlier output the caller may not write ($name): still the owner's" test "$(stat -c %u "$mine/out/$name.vcf")" -eq "$([[ $name == ro ]] && echo 65534 || echo 0)"
	done
	rm -rf "$mine"
else
	fail "the checks of another user's files run as another user, which takes root"
fi
finish
