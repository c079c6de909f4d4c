# Sourced by the benchmark scripts: the scrm cohorts they share and the
# timing of one run. Needs $work (scratch folder) and $tools (this folder).

# simulate NAME SAMPLES LENGTH SITES MISSING [scrm demography...]
# Ne 10,000, mutation 1.25e-8 and recombination 1e-8 per base pair.
simulate() {
	local name=$1 n=$2 length=$3 sites=$4 missing=$5
	shift 5
	[[ -s "$work/$name.vcf" ]] && return
	local theta rho
	theta=$(awk -v L="$length" 'BEGIN { printf "%.1f", 4 * 10000 * 1.25e-8 * L }')
	rho=$(awk -v L="$length" 'BEGIN { printf "%.1f", 4 * 10000 * 1e-8 * L }')
	scrm $((2 * n)) 1 -t "$theta" -r "$rho" "$length" -l 100000 -SC abs -seed 17 "$@" >"$work/$name.ms"
	python3 "$tools/scrm2vcf.py" "$work/$name.ms" "$work/$name" "$length" "$sites" "$missing" 5
	rm -f "$work/$name.ms"
}

# The sets of bench/phase by name.
simulate_set() {
	case $1 in
		small) simulate small 500 5000000 1500 0 ;;
		large) simulate large 2000 20000000 10000 0 ;;
		hard) simulate hard 300 10000000 3000 0.01 -G 20 -eG 0.1 0 ;;
		# Cohorts of growing size (growth, 0.5% missing): does accuracy
		# hold and does time scale as the sample grows?
		n1000) simulate n1000 1000 20000000 6000 0.005 -G 20 -eG 0.1 0 ;;
		n2000) simulate n2000 2000 10000000 5000 0.005 -G 20 -eG 0.1 0 ;;
		n5000) simulate n5000 5000 4000000 2000 0.005 -G 20 -eG 0.1 0 ;;
		n10000) simulate n10000 10000 4000000 2000 0.005 -G 20 -eG 0.1 0 ;;
		*) echo "unknown set $1" >&2; exit 2 ;;
	esac
}

# measure LABEL COMMAND...: wall seconds and peak resident memory (MB).
# A failed run is NA in the table and fails the benchmark at its end.
bench_failed=0
measure() {
	local label=$1
	shift
	/usr/bin/time -f "%e %M" -o "$work/$label.time" "$@" >"$work/$label.stdout" 2>&1 ||
		{ echo "$label failed, see $work/$label.stdout" >&2; echo "NA NA" >"$work/$label.time"; bench_failed=1; }
}
