#pragma once
// What the processor running the program offers beyond the baseline the
// program is compiled for, for the few kernels that pick a wider form at
// run time (their results never depend on the choice).

// 512-bit registers with byte masks and the 64-bit vector popcount
// (AVX-512 F, BW and VPOPCNTDQ on x86-64); false elsewhere.
bool cpuHasWidePopcount();

// The compiler can build those kernels (x86-64 with GCC).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VK_WIDE_POPCOUNT 1
#define VK_WIDE_TARGET __attribute__((target("avx512f,avx512bw,avx512vpopcntdq")))
#else
#define VK_WIDE_POPCOUNT 0
#endif

// The x86-64 baseline has no popcount instruction, so std::popcount is a
// library call there. A function marked VK_POPCNT_CLONES is compiled twice,
// with the instruction and without, and the loader picks one per machine;
// both count the same. Not under ThreadSanitizer, whose instrumented clone
// resolver would run before the sanitizer is set up.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define VK_POPCNT_CLONES __attribute__((target_clones("popcnt", "default")))
#else
#define VK_POPCNT_CLONES
#endif
