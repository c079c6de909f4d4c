#!/usr/bin/env bash
# kelvane's threads under ThreadSanitizer: builds the ordered-jobs test and
# kelvane with -fsanitize=thread in their own build directory, runs the test
# and a run that takes every threaded road (the K choice, the random starts
# with sampling, imputation, the error model, association tests, summaries
# and the per-start files) on 4 threads; any data race fails the run.
# Usage: bench/kelvane/tsan.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-"$root/build-tsan"}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=None -DCMAKE_C_FLAGS=-O1 -DCMAKE_CXX_FLAGS=-O1 -DVORSKEN_TSAN=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target kelvane kelvane_kv_jobs_test
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
"$build/tests/kelvane/kelvane_kv_jobs_test" --gtest_brief=1
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
cp "$root/tests/kelvane/data/small.inp" "$root/tests/kelvane/data/cohort20x60.inp" "$data/"
cd "$data"
printf '1\n1 0 1 0\n' >pheno.txt
printf '1 1 2 2\n' >groups.txt
export KELVANE_THREADS=4
# kelvane ARGS...: a run whose messages are shown only when it fails.
kelvane() {
	"$build/kelvane/kelvane" "$@" >run.log 2>&1 || { tail -n 40 run.log; exit 1; }
}
kelvane -KL2 -KU4 -KI1 -KS2 -KT2 -T6 -C4 -S5 -H10 -s2 -w -i -F12 -Pzs -Pza -W -U2 -Pp -Pkk1 -cpheno.txt -Xc4 \
	-Xugroups.txt -Xh -oall small.inp
kelvane -K3 -T4 -C4 -S5 -H5 -e -el -ed -ep -oerr small.inp
kelvane -T4 -C4 -S3 -KS1 -KT1 -H5 -odef cohort20x60.inp
echo "no race found"
