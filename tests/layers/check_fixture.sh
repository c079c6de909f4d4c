#!/usr/bin/env bash
# The layer check on a fixture that breaks it: a container forward-declares
# a class of the input layer (and one of utils, which is allowed). The
# check must fail, once, naming the file and the class.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$(bash "$here/check_layers.sh" "$here/fixture/src")
status=$?
echo "$out"
[[ $status -ne 0 ]] || { echo "the check passed a tree that breaks it"; exit 1; }
grep -qx "FAIL: containers/holder.h declares some_reader, defined in input (containers may use only: utils objects containers)" <<<"$out" ||
	{ echo "no failure named the declaration of some_reader"; exit 1; }
grep -qx "1 passed, 1 failed" <<<"$out" || { echo "expected exactly one failure"; exit 1; }
echo "the fixture fails as it should"
