// The trace file's own "%8.4f" formatting against the C library's, value
// by value, over every kind of double that can reach it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "fixed_format.h"

namespace {

std::string ours(double x)
{
	char buf[FIXED_FORMAT_MAX + 1];
	int len = fixed_format_84(x, buf);
	return std::string(buf, static_cast<std::size_t>(len));
}

std::string printfs(double x)
{
	char buf[FIXED_FORMAT_MAX + 1];
	std::snprintf(buf, sizeof buf, "%8.4f", x);
	return buf;
}

} // namespace

TEST(FixedFormat, EdgeValues)
{
	const double values[] = { 0.0, -0.0, 0.00005, -0.00005, 0.00015, 0.00025, 0.03125, -0.03125,
		0.99995, 9.99995, 0.5, 1.0, -1.0, 1234.5678, 99999999.99995, 1e14, 1e15 - 0.125, 1e15,
		-1e15, 1e16, 1e300, -1e300, 4.9e-324, -4.9e-324, 2.2250738585072014e-308, 1e-5, 5e-5,
		1.00005, 2.00015, INFINITY, -INFINITY, NAN, -NAN, 0.1, 0.2, 0.3, 123456.78125 };
	for (double x : values)
		EXPECT_EQ(ours(x), printfs(x)) << "value " << x;
}

TEST(FixedFormat, AgreesWithPrintfOnRandomDoubles)
{
	std::mt19937_64 rng(2024);
	std::uniform_real_distribution<double> unit(-1.0, 1.0);
	for (int i = 0; i < 400000; i++) {
		double x;
		switch (i % 4) {
		case 0: { // any bit pattern
			std::uint64_t bits = rng();
			std::memcpy(&x, &bits, sizeof x);
			break;
		}
		case 1: // multiples of small powers of two: exact ties
			x = static_cast<double>(static_cast<std::int64_t>(rng() % 2000001) - 1000000) / std::ldexp(1.0, static_cast<int>(rng() % 24));
			break;
		case 2: // every magnitude the fast path covers and a little beyond
			x = unit(rng) * std::pow(10.0, static_cast<int>(rng() % 24) - 8);
			break;
		default: // tiny
			x = std::ldexp(unit(rng), -static_cast<int>(rng() % 1100));
			break;
		}
		ASSERT_EQ(ours(x), printfs(x)) << "value " << x;
	}
}
