#!/usr/bin/env bash
# The threaded stages and the copying model under ThreadSanitizer: builds
# the model and stage unit tests with -fsanitize=thread in their own build
# directory and runs them; any data race fails the run.
# Usage: bench/models/tsan.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-"$root/build-tsan"}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORSKEN_TSAN=ON >/dev/null
targets=(modules_builder_test modules_stages_test models_haplotype_segment_test models_haplotype_segment_oracle_test)
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
# Workers are joined before a fatal error is reported, so every report of
# the sanitizer is a real race; second_deadlock_stack helps read one.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
for t in "${targets[@]}"; do
	exe=$(find "$build/tests" -name "$t" -type f -perm -u+x | head -n 1)
	echo "== $t"
	"$exe" --gtest_brief=1
done
