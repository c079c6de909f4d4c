#!/usr/bin/env bash
# Golden outputs: the bundled example phased at fixed seeds with one and
# with four threads, both copying models, must give exactly the HAPS,
# SAMPLE and graph files whose checksums are kept in golden.sha256. Any
# change of an output byte fails here; a change that is meant to alter the
# results renews the checksums (GOLDEN_UPDATE=1) and says why in its commit.
source "$(dirname "$0")/cli_lib.sh"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E=$here/../../examples
sums=$here/golden.sha256

# name | options (input, map and outputs are added)
runs=(
	"w1|--input-map $E/example.gmap --thread 1 --seed 2024"
	"w4|--input-map $E/example.gmap --thread 4 --seed 2024"
	"m1|--model-version1 --thread 1 --seed 7 ${fast[*]}"
	"m4|--model-version1 --thread 4 --seed 7 ${fast[*]}"
	"r4|--states 20 --states-random 20 --thread 4 --seed 7 ${fast[*]}"
)
for row in "${runs[@]}"; do
	name=${row%%|*}
	read -r -a options <<<"${row#*|}"
	check "$name: exit 0" phase "$name" --input-vcf "$E/example.vcf" "${options[@]}" --output-max "$name" --output-graph "$name.graph"
done

if [[ ${GOLDEN_UPDATE:-0} == 1 ]]; then
	for row in "${runs[@]}"; do
		name=${row%%|*}
		sha256sum "$name.haps" "$name.sample" "$name.graph"
	done >"$sums"
	echo "checksums written to $sums"
fi
while read -r sum file; do
	check "$file: golden checksum" test "$(sha256sum <"$file" | cut -d' ' -f1)" = "$sum"
done <"$sums"
finish
