#pragma once
// The hot loops of the copying model are compiled twice, for AVX2 and for
// the x86-64 baseline, and the loader picks one per machine. Both give the
// same values bit for bit: neither target has fused multiply-add, and every
// sum over conditioning haplotypes keeps its fixed lane structure, so only
// the vector width differs. Not under ThreadSanitizer, whose instrumented
// clone resolver would run before the sanitizer is set up.

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) && !defined(__SANITIZE_THREAD__) \
	&& !defined(VORSKEN_NO_VECTOR_CLONES)
#define VK_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VK_VECTOR_CLONES
#endif
