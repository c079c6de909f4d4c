#ifndef MATRIX_FIXED_FORMAT_H
#define MATRIX_FIXED_FORMAT_H
/*
 * printf's "%8.4f" without printf, for the matrix dumps of the trace file:
 * an n = 2000 inverse writes 8 million values, and the C library's
 * conversion alone would cost as much as a quarter of the inversion.
 *
 * The text is the same as printf's in the default rounding mode: the exact
 * binary value is scaled by 10^4 in 128-bit integer arithmetic and rounded
 * to nearest, ties to even. Values of magnitude 1e15 or more and
 * non-finite values go to snprintf.
 */

#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Longest text: snprintf("%8.4f", -DBL_MAX) has 316 characters. */
#define FIXED_FORMAT_MAX 320

/* Writes the text of value into out (room for FIXED_FORMAT_MAX); returns
 * its length, with no terminating zero. */
static inline int fixed_format_84(double value, char *out)
{
	uint64_t bits;
	memcpy(&bits, &value, sizeof bits);
	int negative = (int)(bits >> 63);
	int biased = (int)((bits >> 52) & 0x7ff);
	uint64_t mantissa = bits & ((UINT64_C(1) << 52) - 1);
	double magnitude = negative ? -value : value;

	if (biased == 0x7ff || !(magnitude < 1e15)) {
		char text[FIXED_FORMAT_MAX + 1];
		int len = snprintf(text, sizeof text, "%8.4f", value);
		memcpy(out, text, (size_t)len);
		return len;
	}

	/* magnitude = m * 2^-shift exactly; below 1e15 < 2^52 the exponent is
	 * always negative */
	uint64_t m = biased ? (mantissa | (UINT64_C(1) << 52)) : mantissa;
	int shift = biased ? 1075 - biased : 1074;

	/* scaled = round(magnitude * 10^4) < 10^19 < 2^64 */
	uint64_t scaled;
	unsigned __int128 product = (unsigned __int128)m * 10000u; /* < 2^67 */
	if (shift >= 68) {
		scaled = 0; /* product < 2^(shift - 1): below one half */
	} else {
		unsigned __int128 one = 1;
		unsigned __int128 rest = product & ((one << shift) - 1);
		unsigned __int128 half = one << (shift - 1);
		scaled = (uint64_t)(product >> shift);
		if (rest > half || (rest == half && (scaled & 1u)))
			scaled++;
	}

	/* The text is built backwards from the end of a scratch area: four
	 * decimals, the point, the integer digits, the sign, the padding. */
	static const char pairs[201] =
		"00010203040506070809101112131415161718192021222324252627282930313233343536373839"
		"40414243444546474849505152535455565758596061626364656667686970717273747576777879"
		"8081828384858687888990919293949596979899";
	char text[32];
	char *end = text + sizeof text;
	char *p = end;
	uint32_t decimals = (uint32_t)(scaled % 10000u);
	uint64_t whole = scaled / 10000u;
	p -= 2;
	memcpy(p, pairs + 2 * (decimals % 100u), 2);
	p -= 2;
	memcpy(p, pairs + 2 * (decimals / 100u), 2);
	*--p = '.';
	while (whole >= 100u) {
		p -= 2;
		memcpy(p, pairs + 2 * (whole % 100u), 2);
		whole /= 100u;
	}
	if (whole >= 10u) {
		p -= 2;
		memcpy(p, pairs + 2 * whole, 2);
	} else {
		*--p = (char)('0' + whole);
	}
	if (negative)
		*--p = '-';
	while (end - p < 8)
		*--p = ' ';
	int len = (int)(end - p);
	memcpy(out, p, (size_t)len);
	return len;
}

#endif
