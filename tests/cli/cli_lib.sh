# Shared by the command-line test scripts: a scratch folder, failure
# reporting and a few checks on vorsken's outputs.
set -uo pipefail
WORK=${1:?scratch folder}
rm -rf "$WORK"
mkdir -p "$WORK"
cd "$WORK" || exit 1
D=$CLI_DATA
failures=0
checks=0

fail() {
	echo "FAIL: $*"
	failures=$((failures + 1))
}

pass() { checks=$((checks + 1)); }

# check DESCRIPTION COMMAND...: the command must succeed.
check() {
	local what=$1
	shift
	if "$@"; then pass; else fail "$what"; fi
}

# quiet LOG COMMAND...: runs an outside tool with its output in LOG; its
# status is the command's.
quiet() {
	local log=$1
	shift
	"$@" >"$log" 2>&1
}

# wait_for COMMAND...: up to 30 s for the command to succeed.
wait_for() {
	for ((i = 0; i < 600; i++)); do
		"$@" && return 0
		sleep 0.05
	done
	return 1
}

# inherited N COMMAND...: runs the command with N more descriptors open, as
# a parent leaves them open (/dev/null, in the calling shell).
inherited() {
	local n=$1 k fd
	shift
	for ((k = 0; k < n; k++)); do exec {fd}</dev/null; done
	"$@"
}

# tables_over_earlier FOLDER SETS GRAPH LIMIT OPEN HANDLES EXPECTED: a
# -convert of the pair tables of the 60 sets of SETS over earlier tables in
# FOLDER (240 files to hold: each staged table and the earlier one kept
# beside it), at the descriptor limit LIMIT with OPEN more descriptors open
# from the start; HANDLES is "refused" (VORSKEN_TEST_NO_HANDLE) or "given"
# (as the file system gives them). EXPECTED is "replaced" (status 0, every
# table made anew) or "refused" (before the work, naming the need and the
# limit, the tables as they were). Nothing of the run is left either way.
tables_over_earlier() {
	local folder=$1 sets=$2 graph=$3 limit=$4 open=$5 handles=$6 expected=$7
	local log=tables_$limit.$open.$handles
	local what="60 sets over earlier tables in $folder, handles $handles, ulimit -n $limit, $open descriptors open from the start"
	md5sum "$folder"/s*.gz >"$log.md5"
	(
		ulimit -n "$limit"
		[[ $handles == refused ]] && export VORSKEN_TEST_NO_HANDLE=1
		inherited "$open" "$VORSKEN" -convert --input-graph "$graph" --input-sets "$sets" --replicate 2 --seed 9 -L "$log" >"$log.out" 2>&1
	)
	local status=$?
	if [[ $expected == replaced ]]; then
		check "$what: status 0" test $status -eq 0
		check "$what: every table is replaced" test "$(find "$folder" -name 's*.gz' -newer "$log.md5" | wc -l)" -eq 120
	else
		check "$what: status 1" test $status -eq 1
		check "$what: refused naming the need and the limit" grep -qE "^ERROR: The run needs more descriptors than it may open: it holds one on each of the 240 files it writes under names of its own or keeps beside its outputs while they move \(so that no file made later at one of their names passes for it\), and may hold [0-9]+ \(the limit of $limit, ulimit -n, less ${open%0}[0-9] open when the run began and 64 for its own work; the hard limit is $limit\), and the file system of \[$folder/\] gives no lasting handle that could tell them apart instead; raise the limit, or write fewer outputs in one run" "$log.out"
		check "$what: refused before any sampling" bash -c "! grep -q 'Sampling haplotypes' '$log.out'"
		check "$what: the tables are as they were" md5sum -c --quiet "$log.md5"
	fi
	check "$what: nothing of the run is left" bash -c "! compgen -G '$folder/.vorsken-*' >/dev/null"
}

finish() {
	echo "$checks passed, $failures failed"
	[[ $failures -eq 0 ]]
}

# Fewer iterations than the defaults keep each run short; the options under
# test are given on top.
fast=(--burn 3 --prune 3 --main 5)

# phase NAME ARGS...: runs vorsken with its log as NAME.log, screen to NAME.out.
phase() {
	local name=$1
	shift
	"$VORSKEN" -phase "$@" -L "$name" >"$name.out" 2>&1
}

# Every output haplotype pair reproduces every typed genotype of the VCF.
consistent() {
	local prefix=$1 vcf=$2
	"$VKSCORE" --phased "$prefix" --check-genotypes "$vcf" >"$prefix.check" 2>&1 &&
		grep -q '^genotype_inconsistencies 0$' "$prefix.check"
}

# Switch error against the truth at most BOUND.
switch_below() {
	local prefix=$1 truth=$2 bound=$3
	"$VKSCORE" --truth "$truth" --phased "$prefix" --max-switch-error "$bound" >"$prefix.score" 2>&1
}

# The HAPS file with alleles as letters, so that two runs whose inputs code
# the alleles in a different order compare equal when they phase alike.
letters() {
	awk '{ printf "%s", $3; for (i = 6; i <= NF; i++) printf " %s", ($i == 0 ? $4 : $5); print "" }' "$1"
}

# Table-driven cases: each line of a table is "status | text | arguments".
# table_row LINE sets $status, $text and $args from it; false for a blank
# line or a comment.
table_row() {
	IFS='|' read -r status text args <<<"$1"
	[[ -z "$status" || "$status" == \#* ]] && return 1
	status=${status// /}
	text=${text# }
	text=${text% }
}

# run_row WORDS...: runs vorsken WORDS... and the arguments of the current
# row, standard output to case.out and standard error to case.err; sets
# $got to its status.
run_row() {
	local -a words=("$@")
	eval "set -- $args"
	"$VORSKEN" "${words[@]}" "$@" >case.out 2>case.err
	got=$?
}

# cases WORDS... <<TABLE: one vorsken run per table row: vorsken WORDS...
# arguments must end with that status and print the text.
cases() {
	local status text args got line
	while IFS= read -r line; do
		table_row "$line" || continue
		run_row "$@"
		if [[ $got -ne $status ]]; then
			fail "[$args]: status $got, expected $status"
		elif ! grep -qF -- "$text" case.out case.err; then
			fail "[$args]: output lacks [$text]: $(tail -n 2 case.out | tr '\n' ' ')"
		else
			pass
		fi
	done
}
