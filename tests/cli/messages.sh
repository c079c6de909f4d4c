#!/usr/bin/env bash
# Messages and exit statuses of refused command lines and bad inputs: one
# table row per case (expected status, a text the output must hold, the
# arguments). Every refusal must come before any output file is touched.
source "$(dirname "$0")/cli_lib.sh"

vcf="$D/small.vcf"
ref="--input-ref $D/small.ref.haplotypes $D/small.ref.legend $D/small.ref.samples"
head -n "$(($(grep -c '^#' "$vcf") + 150))" "$vcf" >truncated.vcf
printf '%s' "$(tail -n 1 "$vcf" | cut -c 1-40)" >>truncated.vcf
awk -v n="$(($(grep -c '^#' "$vcf") + 10))" 'NR == n { NF -= 3 } { print }' OFS='\t' "$vcf" >shortline.vcf
head -c 300 "$D/small.bed" >cut.bed
cp "$D/small.bim" cut.bim
cp "$D/small.fam" cut.fam
printf 'position rate cM\n1000 0.5\n' >badmap.gmap
cut -f 1-18 "$vcf" >nine.vcf
cp "$vcf" keep.vcf
echo nobody >nobody.txt
# Compressed inputs cut short and damaged: never read as a clean end.
gzip -c "$vcf" | head -c 3000 >cut.vcf.gz
bzip2 -c "$vcf" >flip.vcf.bz2
printf '\377' | dd of=flip.vcf.bz2 bs=1 seek=2000 conv=notrunc 2>/dev/null
base="--input-vcf $vcf --output-max out"
mkdir -p adir adir.haps alog.log
long250=$(printf 'x%.0s' {1..250})
echo REF >refgroup.txt

# status | text the output must contain | arguments
cases <<EOF_CASES
# command-line parsing
1 | Phaser mode : | -phase --bogus $base
1 | Phaser mode : | --thread two $base
1 | Phaser mode : | --seed 99999999999 $base
0 | Input files options | --help
0 | Version : | --version
0 | Version : | -check --version
0 | --replicate | -convert --help
0 | Version : | -call --version
1 | Impossible to open log file[/no/such/folder/run] check writing permissions! | $base -L /no/such/folder/run
# common options
1 | Random number generator needs a positive seed value | $base --seed -1
1 | You must use at least 1 thread | $base --thread 0
1 | The input window coordinates are incorrect (must have --input-from >= 0 & --input-to > 0 & --input-from < input-to | $base --input-from 5 --input-to 5
1 | The output window coordinates are incorrect | $base --output-to 0
1 | The input window coordinates are incorrect | $base --input-from nan
# phasing options
1 | The --noped and --pedwise options are incompatible with one another. | $base --noped --pedwise --burn -1
1 | You must use at least 0 burn-in iteration | $base --burn -1
1 | You must use at least 1 pruning iteration | $base --prune 0
1 | You must use at least 1 main iteration | $base --main 0
1 | You must use at least 1 run of pruning iterations | $base --run 0
1 | You must use at least 10 conditioning states for phasing | $base --model-version1 --states 9
1 | You must use at least 10 conditioning states for phasing | $base --model-version1 --states 3 --states-random 20
1 | You must use at least 10 conditioning states for phasing | $base $ref --no-mcmc --states 9
1 | You must use at least 5 conditioning haplotypes for phasing | $base --states 3
1 | You must use at least 0 conditioning haplotypes with --states-pmatch (found -1) | $base --states-pmatch -1
1 | You must use at least 0 conditioning haplotypes with --states-cov (found -5) | $base --states-cov -5
1 | You must use at most 2147483647 conditioning haplotypes | $base --states 2000000000 --states-random 2000000000
1 | You must specify a window size of at least 0.1 Mb | $base --window 0.09
1 | You must specify a window size of at least 0.1 Mb | $base --window nan
1 | You must specify a positive effective size | $base --effective-size 0
1 | You must specify a rho value comprised between 0 and 1 | $base --rho 1
1 | You must specify a rho value comprised between 0 and 1 | $base --rho 0
1 | You must specify a --input-thr value comprised between 0.5 and 1 | $base --input-thr 0.5
1 | To get rid of the MCMC scheme, you must specify a reference panel of haplotypes via --input-ref | $base --no-mcmc
# input and output files
1 | You must specify at least one unphased input file with --input-bed, --input-ped, --input-gen or --input-vcf | --output-max out
1 | You must specify no more than one unphased input file | $base --input-ped $D/small
1 | You must specify at least one output file with --output-max and/or --output-graph | --input-vcf $vcf
1 | Incorrect number of arguments given to --input-bed (it must be 3 files) | --input-bed a b --output-max out
1 | nosuch.bed is impossible to open, check file existence or reading permissions | --input-bed nosuch --output-max out
1 | Incorrect number of arguments given to --input-ref (it must be 3 files) | $base --input-ref $D/small
1 | Incorrect number of arguments given to --output-max | --input-vcf $vcf --output-max a b c
1 | /no/such/folder/g.graph is impossible to create, check writing permissions: there is no folder [/no/such/folder/] | $base --output-graph /no/such/folder/g.graph
1 | out.haps is impossible to create, check writing permissions | --input-vcf $vcf --output-max /no/such/folder/out
1 | adir is impossible to create, check writing permissions: [adir] of --output-graph is a folder | $base --output-graph adir
1 | adir.haps is impossible to create, check writing permissions: [adir.haps] of --output-max is a folder | --input-vcf $vcf --output-max adir.haps out.sample
1 | Impossible to open log file[alog] check writing permissions! ([alog.log] of --output-log is a folder) | $base -L alog
1 | --output-max [adir/] names a folder, not a file or a prefix: add a name after the last '/' ([adir/NAME]) | --input-vcf $vcf --output-max adir/
1 | --output-max [.] names a folder | --input-vcf $vcf --output-max .
1 | --output-max is given an empty name | --input-vcf $vcf --output-max ''
1 | --output-graph [adir/..] names a folder | $base --output-graph adir/..
1 | --output-log [adir/] names a folder | $base -L adir/
1 | --output-vcf [adir/] names a folder | -convert --input-haps a b --output-vcf adir/
1 | --output-ref [./] names a folder | -convert --input-haps a b --output-ref r.haplotypes r.legend ./
1 | --output-probs [adir/] names a folder | -mutinclude --output-probs adir/
1 | of --output-max is 257 bytes long, and the file system takes 255 at most | --input-vcf $vcf --output-max $long250
1 | [nosuch.txt] is impossible to open, check file existence or reading permissions | $base --exclude-snp nosuch.txt
1 | nosuch.vcf is impossible to open | --input-vcf nosuch.vcf --output-max out
1 | is the input file | --input-vcf keep.vcf --output-max keep.vcf out.sample
1 | is the input file | --input-vcf keep.vcf --output-max ./keep.vcf out.sample
1 | is named twice | --input-vcf $vcf --output-max same.txt same.txt
# bad inputs
1 | truncated.vcf | --input-vcf truncated.vcf --output-max out
1 | shortline.vcf | --input-vcf shortline.vcf --output-max out
1 | cut.bed | --input-bed cut --output-max out
1 | File [cut.vcf.gz] is truncated: its gzip data ends unexpectedly | --input-vcf cut.vcf.gz --output-max out
1 | File [flip.vcf.bz2] is corrupt: invalid bzip2 data | --input-vcf flip.vcf.bz2 --output-max out
1 | badmap.gmap | $base --input-map badmap.gmap
1 | You cannot phase less than 10 samples wihout using a reference panel! | --input-vcf nine.vcf --output-max out
1 | No sample to phase | $base --include-ind nobody.txt
1 | No site to phase | $base --input-from 900000000
1 | No site to write: the output window [8000000, 9000000) of --output-from and --output-to removed all the 300 sites of the run | $base --output-from 8000000 --output-to 9000000
1 | The reference panel given with --input-ref holds no haplotype, which --no-mcmc conditions on alone: the group lists removed all its samples (--exclude-grp [refgroup.txt]) | $base $ref --no-mcmc --exclude-grp refgroup.txt
EOF_CASES

# An output window over no site is refused before the iterations run and
# before any output is written.
phase window --input-vcf "$vcf" --output-max window --output-from 8000000 --output-to 9000000
check "empty output window: no iteration" bash -c "! grep -q 'Burn-in iteration' window.out"
check "empty output window: no output" test ! -e window.haps -a ! -e window.sample

# Counts of states beyond the haplotypes a window can choose from (38 in a
# cohort of 20) are said once, and nothing is sized by them. Run under an address-space limit that a
# table sized by such a count breaks at once (no limit under the
# sanitizers, which reserve more address space than that).
limit=
[[ -n ${VORSKEN_SANITIZED:-} ]] || limit='ulimit -v 1000000;'
printf '#!/usr/bin/env bash\n%s exec "%s" "$@"\n' "$limit" "$VORSKEN" >limited
chmod +x limited
few="--burn 1 --prune 1 --main 2 --thread 2 --seed 1"
VORSKEN=./limited cases <<EOF_CASES
0 | --states 2147483647 is more than the 38 haplotypes a window can choose from: a window conditions on 38 at most | --input-vcf $vcf $few --output-max int_max --states 2147483647
0 | --states 1073741824 is more than the 38 haplotypes a window can choose from: a window conditions on 38 at most | --input-vcf $vcf $few --output-max giga --states 1073741824
0 | --states 100000000 is more than the 38 haplotypes a window can choose from: a window conditions on 38 at most | --input-vcf $vcf $few --output-max hundred_m --states 100000000
0 | --states-cov 700000000 is more than the 38 haplotypes a window can choose from: a window conditions on 38 at most | --input-vcf $vcf $few --output-max others --states 5 --states-pmatch 700000000 --states-random 700000000 --states-cov 700000000
0 | --states 2147483647 is more than the 38 haplotypes a window can choose from: a window conditions on 38 at most | --input-vcf $vcf $few --output-max graphs --model-version1 --states 2147483647
EOF_CASES
# 1000 states: every share of the IBD-aware choice (a quarter of the count
# at least) holds every candidate, as with the counts above.
phase beyond --input-vcf "$vcf" $few --output-max beyond --states 1000
for run in int_max giga hundred_m; do check "--states beyond the candidates: $run gives the results of --states 1000" cmp -s $run.haps beyond.haps; done
phase default --input-vcf "$vcf" $few --output-max default
check "the default --states 100, beyond the candidates, is not said" bash -c "! grep -q 'is more than' default.out"

# A name that the prefix of the staged files would push past the file
# system's limit is staged under a shorter one.
long240=$(printf 'x%.0s' {1..240})
phase long_name --input-vcf "$vcf" $few --output-max "$long240"
check "a 240-byte output name: status 0" test $? -eq 0
check "a 240-byte output name: its files written" test -s "$long240.haps" -a -s "$long240.sample"
check "a 240-byte output name: no staged file left" bash -c '! compgen -G ".vorsken-*" >/dev/null'

# A screen output that its device refuses fails the run, on standard
# error, before any output is written.
"$VORSKEN" --input-vcf "$vcf" $few --output-max screen -L screen >/dev/full 2>screen.err
check "screen output on a full device: status 1" test $? -eq 1
check "screen output on a full device: said on standard error" \
	grep -qF "Impossible to write the screen output to standard output, check disk space and writing permissions" screen.err
check "screen output on a full device: no output written" test ! -e screen.haps
"$VORSKEN" --help >/dev/full 2>help.err
check "--help on a full device: status 1" test $? -eq 1
check "--help on a full device: said on standard error" grep -qF "Impossible to write the screen output" help.err

check "a refused output leaves the input intact" cmp -s keep.vcf "$vcf"
"$VORSKEN" >none.out 2>&1
check "no argument: status 1" test $? -eq 1
check "no argument: the usage line" grep -q "^Usage: vorsken \[MODE\] \[OPTIONS\]" none.out
check "no argument: the list of modes" grep -q "^  -mutinclude " none.out
"$VORSKEN" -phase --bogus >bogus.out 2>&1
check "parse error: no banner" bash -c '! grep -q "Version" bogus.out'
finish
