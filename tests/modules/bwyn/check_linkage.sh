#!/usr/bin/env bash
# Linkage of the population-structure modules: every symbol a module leaves
# undefined must come from the host (State, Data, InfAdmixture, Options,
# opt()), from the C and C++ runtime or GSL (the shared libraries given), or
# from a module it is allowed to call; and no module may define a symbol of
# the host.
#
# Usage: check_linkage.sh NM CXXFILT LIST_DIR MODULES -- LIBRARIES...
#   LIST_DIR/<module>.objects lists a module's object files, one a line;
#   MODULES is a space-separated list of name[:dep,dep...].
set -euo pipefail
nm=$1 cxxfilt=$2 list_dir=$3 modules=$4
shift 4
[ "${1:-}" = "--" ] && shift

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Symbols the runtime libraries export, without version suffixes.
for lib in "$@"; do
	real=$(readlink -f "$lib")
	"$nm" -D --defined-only "$real" | awk 'NF >= 3 { print $3 }' | sed 's/@.*//'
done | sort -u >"$work/runtime"
[ -s "$work/runtime" ] || { echo "no runtime symbols found in: $*"; exit 1; }

host_pattern='^bwyn::(State|Data|InfAdmixture|Options)::|^bwyn::opt\(\)'
# Linker-made or sanitizer symbols count as runtime.
runtime_pattern='^(__dso_handle|_GLOBAL_OFFSET_TABLE_|__(asan|ubsan|sanitizer|lsan)_.*)$'

symbols() {  # $1 module, $2 nm option: the module's symbols of that kind
	mapfile -t objects <"$list_dir/$1.objects"
	[ "${#objects[@]}" -gt 0 ] || { echo "no objects listed for $1" >&2; exit 1; }
	"$nm" "$2" "${objects[@]}" | awk 'NF >= 2 && $0 !~ /:$/ { print $NF }' | sort -u
}

status=0
for entry in $modules; do
	name=${entry%%:*}
	symbols "$name" --defined-only >"$work/$name.defined"
done

for entry in $modules; do
	name=${entry%%:*}
	deps=""
	[ "$entry" != "$name" ] && deps=${entry#*:}
	cat "$work/$name.defined" >"$work/allowed"
	for dep in ${deps//,/ }; do cat "$work/$dep.defined" >>"$work/allowed"; done
	cat "$work/runtime" >>"$work/allowed"
	sort -u -o "$work/allowed" "$work/allowed"

	defined_host=$("$cxxfilt" <"$work/$name.defined" | grep -E "$host_pattern" || true)
	if [ -n "$defined_host" ]; then
		echo "$name defines host symbols:"; echo "$defined_host"; status=1
	fi

	symbols "$name" --undefined-only | comm -23 - "$work/allowed" >"$work/unresolved"
	# Whatever the libraries do not export must belong to the host.
	stray=$(paste -d' ' "$work/unresolved" <("$cxxfilt" <"$work/unresolved") |
		awk -v host="$host_pattern" -v rt="$runtime_pattern" \
			'{ raw = $1; $1 = ""; sub(/^ /, ""); if ($0 !~ host && raw !~ rt) print raw " (" $0 ")" }')
	if [ -n "$stray" ]; then
		echo "$name needs symbols from neither the host, the runtime, GSL nor its allowed modules:"
		echo "$stray"; status=1
	fi
	host_used=$("$cxxfilt" <"$work/unresolved" | grep -cE "$host_pattern" || true)
	echo "$name: $(wc -l <"$work/$name.defined") defined, $host_used host symbols used"
done
exit $status
