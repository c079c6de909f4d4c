/*
 * Run-time check for the AVX-512 popcount kernels; false when they aren't built.
 */
#include "utils/cpu_features.h"

bool cpuHasWidePopcount() {
#if VK_WIDE_POPCOUNT
	return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vpopcntdq");
#else
	return false;
#endif
}
