#!/usr/bin/env bash
# Fuzzes the readers of outside files: the VCF reader with its GT decoder,
# the genetic-map reader, the graph-file reader, the block reader of read
# (PIR) files with the placement the reads drive, and the BED/BIM/FAM
# reader, each for SECONDS
# (default 60) with libFuzzer under AddressSanitizer and UBSan, starting
# from the seeds of tests/fuzz/corpus plus a graph file of a real run.
# Prints executions per second and the findings of each target; exits 1
# when any target found something (its reproducer is kept in OUT).
# Usage: bench/fuzz/run.sh [SECONDS] [OUT]   (needs clang with libFuzzer)
set -uo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${2:-$root/build-fuzz/findings}
build=$root/build-fuzz
mkdir -p "$out"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	-DVORSKEN_FUZZ=ON -DVORSKEN_TESTS=OFF >"$out/cmake.log" 2>&1 || { cat "$out/cmake.log"; exit 2; }
cmake --build "$build" -j3 --target fuzz_vcf fuzz_gmap fuzz_graph fuzz_pir fuzz_bed >"$out/build.log" 2>&1 || { tail -30 "$out/build.log"; exit 2; }
status=0
for name in vcf gmap graph pir bed; do
	corpus=$out/corpus_$name
	mkdir -p "$corpus"
	cp "$root/tests/fuzz/corpus/$name/"* "$corpus/"
	log=$out/$name.log
	"$build/tests/fuzz/fuzz_$name" "$corpus" -max_total_time="$seconds" -artifact_prefix="$out/$name-" -print_final_stats=1 >"$log" 2>&1
	rc=$?
	runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
	speed=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$')
	findings=$(ls "$out/$name-"* 2>/dev/null | wc -l)
	echo "fuzz_$name: ${runs:-?} runs, ${speed:-?} exec/s, $findings findings (exit $rc)"
	[[ $rc -ne 0 || $findings -ne 0 ]] && status=1
done
exit $status
