#!/usr/bin/env bash
# Several worker threads: consistent haplotypes with both copying models,
# and a thread count too large for the cohort lowered with a warning
# rather than failing in the middle of the iterations.
source "$(dirname "$0")/cli_lib.sh"

check "4 threads exit 0" phase t4 --input-vcf "$D/small.vcf" --thread 4 --seed 3 --output-max t4
check "4 threads: consistent" consistent t4 "$D/small.vcf"
check "4 threads: switch error below 0.20 (0.163 measured)" switch_below t4 "$D/small.true" 0.20
# Each batch slot draws from its own stream split off the seeded generator,
# so a seed and a thread count give one result however the threads run.
check "4 threads, seed 7: exit 0" phase t4a --input-vcf "$D/small.vcf" --thread 4 --seed 7 "${fast[@]}" --output-max t4a
check "4 threads, seed 7 again: exit 0" phase t4b --input-vcf "$D/small.vcf" --thread 4 --seed 7 "${fast[@]}" --output-max t4b
check "4 threads, same seed: same haplotypes" cmp t4a.haps t4b.haps
# The slots of a batch on fewer threads than slots (as on a loaded machine),
# down to one thread, which shares no window: a slot's values and draws are
# its own, and so are a window's, so the files are the same.
for pool in 1 2 4; do
	check "4 slots on $pool threads: exit 0" env VORSKEN_POOL_THREADS=$pool VORSKEN_POOL_STATS=1 \
		"$VORSKEN" -phase --input-vcf "$D/small.vcf" --thread 4 --seed 7 "${fast[@]}" --output-max p$pool -L p$pool >p$pool.out 2>p$pool.err
	check "4 slots on $pool threads: the pool's clock says so" grep -q "^batch pool: threads $pool " p$pool.err
done
check "4 slots on 2 and on 4 threads: same haplotypes" cmp p2.haps p4.haps
check "4 slots on 2 and on 4 threads: same samples" cmp p2.sample p4.sample
check "4 slots on 1 and on 4 threads: same haplotypes" cmp p1.haps p4.haps
check "4 slots on 4 threads: as without a fixed count" cmp p4.haps t4a.haps
# A thread count that is not a whole number from 1 up is refused, not ignored.
for bad in 0 2x abc; do
	check "VORSKEN_POOL_THREADS=$bad: status 1 and the setting named" bash -c \
		'VORSKEN_POOL_THREADS=$1 "$2" -phase --input-vcf "$3" --thread 4 --seed 7 --output-max pbad -L pbad >pbad.out 2>&1; [[ $? == 1 ]] && grep -q "VORSKEN_POOL_THREADS=$1" pbad.out' _ "$bad" "$VORSKEN" "$D/small.vcf"
done
# Random conditioning states draw from streams of their own, derived from
# the seed and the batch slot: they follow --seed and repeat with threads.
random=(--states 20 --states-random 20 "${fast[@]}")
for run in r4a:4:7 r4b:4:7 r4c:4:8 r1a:1:7 r1b:1:7; do
	IFS=: read -r name threads seed <<<"$run"
	check "random states, $threads threads, seed $seed: exit 0" phase "$name" --input-vcf "$D/small.vcf" --thread "$threads" --seed "$seed" "${random[@]}" --output-max "$name"
done
check "random states, 4 threads, same seed: same haplotypes" cmp r4a.haps r4b.haps
check "random states, 4 threads, another seed: other haplotypes" bash -c '! cmp -s r4a.haps r4c.haps'
check "random states, 1 thread, same seed: same haplotypes" cmp r1a.haps r1b.haps
check "random states: consistent" consistent r4a "$D/small.vcf"
# A window's random states come from a stream of the window's own: the
# same whichever thread chooses them.
for pool in 1 3; do
	check "random states, 4 slots on $pool threads: exit 0" env VORSKEN_POOL_THREADS=$pool \
		"$VORSKEN" -phase --input-vcf "$D/small.vcf" --thread 4 --seed 7 "${random[@]}" --output-max rp$pool -L rp$pool >rp$pool.out 2>&1
done
check "random states, 4 slots on 1, 3 and 4 threads: same haplotypes" bash -c 'cmp rp1.haps rp3.haps && cmp rp3.haps r4a.haps'
# Ten identical samples and two heterozygous ones: with the other
# heterozygote in the same batch, every window holds one distinct content
# among the candidates. The choice then takes copies of it (the copying
# model needs two states) instead of failing, the same on every thread
# count.
{
	printf '##fileformat=VCFv4.2\n##contig=<ID=1>\n##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n'
	printf '#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT'
	for i in $(seq 0 11); do printf '\ts%d' "$i"; done
	echo
	for k in $(seq 0 199); do
		printf '1\t%d\t.\tA\tC\t.\tPASS\t.\tGT\t0/1\t0/1' $((1000 + k * 50000))
		for i in $(seq 2 11); do printf '\t0/0'; done
		echo
	done
} >alike.vcf
for pool in 1 2 4; do
	check "one distinct window content, 4 slots on $pool threads: exit 0" env VORSKEN_POOL_THREADS=$pool \
		"$VORSKEN" -phase --input-vcf alike.vcf --thread 4 --window 0.5 --seed 1 --output-max alike$pool -L alike$pool >alike$pool.out 2>&1
done
check "one distinct window content: consistent" consistent alike1 alike.vcf
check "one distinct window content, 1, 2 and 4 threads: same haplotypes" bash -c 'cmp alike1.haps alike2.haps && cmp alike1.haps alike4.haps'
check "3 threads, graph model: exit 0" phase g3 --input-vcf "$D/small.vcf" --thread 3 --model-version1 "${fast[@]}" --output-max g3
check "3 threads, graph model: consistent" consistent g3 "$D/small.vcf"

# 20 samples and 20 threads: one batch would hold every individual and
# leave nobody to copy from.
check "more threads than samples: exit 0" phase t20 --input-vcf "$D/small.vcf" --thread 20 "${fast[@]}" --output-max t20
check "more threads than samples: warned" grep -q "individuals are phased at once" t20.log
check "more threads than samples: consistent" consistent t20 "$D/small.vcf"
check "more threads than samples, graph model" phase g20 --input-vcf "$D/small.vcf" --thread 20 --model-version1 "${fast[@]}" --output-max g20
check "more threads than samples with a panel: no warning" phase r20 --input-vcf "$D/small.vcf" \
	--input-ref "$D/small.ref.haplotypes" "$D/small.ref.legend" "$D/small.ref.samples" --thread 20 "${fast[@]}" --output-max r20
check "with a panel the batch is not lowered" bash -c '! grep -q "phased at once" r20.log'
check "51 threads: exit 0" phase t51 --input-vcf "$D/small.vcf" --thread 51 "${fast[@]}" --output-max t51
check "51 threads: warned" grep -q "High number of thread, check parameters" t51.log
# An absurd thread count costs no more threads than there is work for.
check "2e9 threads: exit 0" phase huge --input-vcf "$D/small.vcf" --thread 2000000000 "${fast[@]}" --output-max huge
check "2e9 threads: consistent" consistent huge "$D/small.vcf"
finish
