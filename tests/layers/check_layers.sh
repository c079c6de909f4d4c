#!/usr/bin/env bash
# Fails when a file of src/ includes a header of a layer its own does not
# build on, or forward-declares a class that such a layer defines (a
# declaration hides the dependency from the includes, not from the design):
# each folder is one library that links only the layers below it
# (src/CMakeLists.txt), and this keeps the includes and the declarations to
# the same order.
# Usage: check_layers.sh SRC_DIR
set -uo pipefail
src=${1:?source folder}

# layer: the layers whose headers it may include (itself included).
declare -A allowed=(
	[utils]="utils"
	[objects]="utils objects"
	[containers]="utils objects containers"
	[input]="utils objects containers input"
	[output]="utils objects containers output"
	[models]="utils objects containers models"
	[modules]="utils objects containers input output models modules"
	[pedwise]="utils objects containers input output models modules pedwise"
	[modes]="utils objects containers input output models modules pedwise modes"
	[xvorsken]="utils objects containers input output models modules pedwise modes xvorsken"
)

bad=0
checked=0

# The layer that defines each class or struct of src/ (a definition at the
# start of a line of a header: `class name {`, `struct name : base {`).
declare -A defined_in=()
while IFS= read -r -d '' file; do
	rel=${file#"$src"/}
	layer=${rel%%/*}
	[[ -n ${allowed[$layer]+x} ]] || continue
	while IFS= read -r name; do
		defined_in[$name]=$layer
	done < <(sed -nE 's/^(class|struct)[[:space:]]+([A-Za-z_][A-Za-z0-9_]*)([[:space:]]+final)?[[:space:]]*[:{].*/\2/p' "$file")
done < <(find "$src" -type f -name '*.h' -print0)

while IFS= read -r -d '' file; do
	rel=${file#"$src"/}
	layer=${rel%%/*}
	[[ -n ${allowed[$layer]+x} ]] || continue
	while IFS= read -r line; do
		target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<<"$line")
		top=${target%%/*}
		[[ $target == */* && -n ${allowed[$top]+x} ]] || continue
		checked=$((checked + 1))
		if [[ " ${allowed[$layer]} " != *" $top "* ]]; then
			echo "FAIL: $rel includes $target ($layer may include only: ${allowed[$layer]})"
			bad=$((bad + 1))
		fi
	done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file")
	# Forward declarations at the start of a line: `class name;`.
	while IFS= read -r name; do
		top=${defined_in[$name]:-}
		[[ -n $top ]] || continue
		checked=$((checked + 1))
		if [[ " ${allowed[$layer]} " != *" $top "* ]]; then
			echo "FAIL: $rel declares $name, defined in $top ($layer may use only: ${allowed[$layer]})"
			bad=$((bad + 1))
		fi
	done < <(sed -nE 's/^(class|struct)[[:space:]]+([A-Za-z_][A-Za-z0-9_]*)[[:space:]]*;.*/\2/p' "$file")
done < <(find "$src" -type f \( -name '*.h' -o -name '*.cpp' \) -print0)

echo "$((checked - bad)) passed, $bad failed"
[[ $bad -eq 0 ]]
