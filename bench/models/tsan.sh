#!/usr/bin/env bash
# The threaded stages, the copying model and the phasing mode under
# ThreadSanitizer: builds the model and stage unit tests and vorsken with
# -fsanitize=thread in their own build directory, runs the tests and phases
# a small simulated cohort with 4 threads (both copying models); any data
# race fails the run.
# Usage: bench/models/tsan.sh [--quick] [build-dir]
# --quick (continuous integration): built at -O1 without debug information,
# and only the thread pools' tests and the phasing runs, a few minutes.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
quick=0
if [[ ${1:-} == --quick ]]; then
	quick=1
	shift
fi
build=${1:-"$root/build-tsan"}
if [[ $quick == 1 ]]; then
	cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=None -DCMAKE_C_FLAGS=-O1 -DCMAKE_CXX_FLAGS=-O1 -DVORSKEN_TSAN=ON >/dev/null
	targets=(modules_batch_pool_test modules_for_each_job_test modules_stages_test modes_pir_pass_test)
else
	cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORSKEN_TSAN=ON >/dev/null
	targets=(modules_batch_pool_test modules_for_each_job_test modules_builder_test modules_stages_test modes_pir_pass_test models_haplotype_segment_test models_haplotype_segment_oracle_test)
fi
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" vorsken vksim
# Workers are joined before a fatal error is reported, so every report of
# the sanitizer is a real race; second_deadlock_stack helps read one.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
for t in "${targets[@]}"; do
	exe=$(find "$build/tests" -name "$t" -type f -perm -u+x | head -n 1)
	echo "== $t"
	"$exe" --gtest_brief=1
done
echo "== vorsken, 4 threads"
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
"$build/tools/vksim" --samples 40 --sites 400 --length-bp 4000000 --ref-samples 0 --seed 5 --out "$data/c" >/dev/null
for model in "" --model-version1; do
	"$build/src/vorsken" -phase --input-vcf "$data/c.vcf" --thread 4 --seed 3 --burn 1 --prune 1 --main 2 $model \
		--output-max "$data/out" --output-log "$data/out" >/dev/null
done
echo "no race found"
