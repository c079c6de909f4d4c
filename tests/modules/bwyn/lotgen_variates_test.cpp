// The variates under a fixed seed against their distributions, the
// published constants against the quantities they stand for, and the
// corners where a draw used to leave its table or return NaN.

#include "bwyn_test_helpers.h"
#include "lotgen.h"
#include "lotgen_tables.h"

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_randist.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

class Variates : public testing::Test {
protected:
	void SetUp() override {
		bwyn::makelotgen(true);
		bwyn::seedlotgen(12345, false);
	}
	void TearDown() override { bwyn::freelotgen(); }
};

// The largest shape the gamma draws take: beyond it their acceptance test
// is settled by rounding more and more often, and their variance falls
// short (by 1 to 2% from 1e15, 17% at 2^53).
const double kLargestShape = std::ldexp(1.0, 40);

struct Moments {
	const char* name;
	std::function<double()> draw;
	double mean;
	double variance;
	int draws;
};

TEST_F(Variates, MeansAndVariancesMatchTheory) {
	const std::vector<Moments> cases = {
		{"RandomReal(2, 5)", [] { return bwyn::RandomReal(2, 5); }, 3.5, 0.75, 200000},
		{"RandomInteger(1, 6)", [] { return double(bwyn::RandomInteger(1, 6)); }, 3.5, 35.0 / 12, 200000},
		{"sexpo", [] { return bwyn::sexpo(); }, 1, 1, 200000},
		{"RExpon(2.5)", [] { return bwyn::RExpon(2.5); }, 2.5, 6.25, 200000},
		{"snorm", [] { return bwyn::snorm(); }, 0, 1, 200000},
		{"RNormal(-3, 2)", [] { return bwyn::RNormal(-3, 2); }, -3, 4, 200000},
		{"RPoisson(0.2)", [] { return double(bwyn::RPoisson(0.2)); }, 0.2, 0.2, 200000},
		{"RPoisson(3)", [] { return double(bwyn::RPoisson(3)); }, 3, 3, 200000},
		{"RPoisson(9.99)", [] { return double(bwyn::RPoisson(9.99)); }, 9.99, 9.99, 200000},
		{"RPoisson(10)", [] { return double(bwyn::RPoisson(10)); }, 10, 10, 200000},
		{"RPoisson(50)", [] { return double(bwyn::RPoisson(50)); }, 50, 50, 200000},
		{"RGamma(0.5, 1)", [] { return bwyn::RGamma(0.5, 1); }, 0.5, 0.5, 200000},
		{"RGamma(1, 2)", [] { return bwyn::RGamma(1, 2); }, 0.5, 0.25, 200000},
		{"RGamma(2, 1)", [] { return bwyn::RGamma(2, 1); }, 2, 2, 200000},
		{"RGamma(2.5, 1)", [] { return bwyn::RGamma(2.5, 1); }, 2.5, 2.5, 200000},
		{"RGamma(5, 0.5)", [] { return bwyn::RGamma(5, 0.5); }, 10, 20, 200000},
		{"exp LogRGamma(0.3)", [] { return std::exp(bwyn::LogRGamma(0.3, 1)); }, 0.3, 0.3, 200000},
		{"exp LogRGamma(3)", [] { return std::exp(bwyn::LogRGamma(3, 1)); }, 3, 3, 200000},
		// At the largest shape, less the shape itself: the moments of the
		// draws themselves would drown in rounding.
		{"RGamma(2^40, 1) - 2^40", [] { return bwyn::RGamma(kLargestShape, 1) - kLargestShape; }, 0, kLargestShape,
			200000},
		{"exp LogRGamma(2^40) - 2^40",
			[] { return std::exp(bwyn::LogRGamma(kLargestShape, 1)) - kLargestShape; }, 0, kLargestShape, 200000},
		{"Binomial(20, 0.3)", [] { return double(bwyn::Binomial(20, 0.3)); }, 6, 4.2, 100000},
		{"Binomial1(20, 0.3)", [] { return double(bwyn::Binomial1(20, 0.3)); }, 6, 4.2, 100000},
		{"Binomial1(200, 0.05)", [] { return double(bwyn::Binomial1(200, 0.05)); }, 10, 9.5, 50000},
	};
	for (const Moments& c : cases) {
		SCOPED_TRACE(c.name);
		double sum = 0, sumSquares = 0;
		for (int i = 0; i < c.draws; ++i) {
			const double x = c.draw();
			sum += x;
			sumSquares += x * x;
		}
		const double mean = sum / c.draws;
		const double variance = (sumSquares - c.draws * mean * mean) / (c.draws - 1);
		EXPECT_NEAR(mean, c.mean, 5 * std::sqrt(c.variance / c.draws));
		EXPECT_NEAR(variance, c.variance, 0.04 * c.variance);
	}
}

// Kolmogorov-Smirnov distance of a sample from a continuous distribution.
double ksDistance(std::vector<double> sample, const std::function<double(double)>& cdf) {
	std::sort(sample.begin(), sample.end());
	const double n = static_cast<double>(sample.size());
	double distance = 0;
	for (std::size_t i = 0; i < sample.size(); ++i) {
		const double f = cdf(sample[i]);
		distance = std::max({distance, f - i / n, (i + 1) / n - f});
	}
	return distance;
}

TEST_F(Variates, ContinuousShapesPassKolmogorovSmirnov) {
	struct Case {
		const char* name;
		std::function<double()> draw;
		std::function<double(double)> cdf;
	};
	const std::vector<Case> cases = {
		{"snorm", [] { return bwyn::snorm(); }, [](double x) { return gsl_cdf_ugaussian_P(x); }},
		{"sexpo", [] { return bwyn::sexpo(); }, [](double x) { return gsl_cdf_exponential_P(x, 1); }},
		{"RGamma(0.5, 1)", [] { return bwyn::RGamma(0.5, 1); }, [](double x) { return gsl_cdf_gamma_P(x, 0.5, 1); }},
		{"RGamma(1, 1)", [] { return bwyn::RGamma(1, 1); }, [](double x) { return gsl_cdf_gamma_P(x, 1, 1); }},
		{"RGamma(2, 4)", [] { return bwyn::RGamma(2, 4); }, [](double x) { return gsl_cdf_gamma_P(x, 2, 0.25); }},
		{"RGamma(5, 1)", [] { return bwyn::RGamma(5, 1); }, [](double x) { return gsl_cdf_gamma_P(x, 5, 1); }},
		{"exp LogRGamma(0.2)", [] { return std::exp(bwyn::LogRGamma(0.2, 1)); },
			[](double x) { return gsl_cdf_gamma_P(x, 0.2, 1); }},
	};
	const int draws = 50000;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		std::vector<double> sample(draws);
		for (double& x : sample) x = c.draw();
		// 1.95 / sqrt(n) is the 0.1% critical value.
		EXPECT_LT(ksDistance(sample, c.cdf), 1.95 / std::sqrt(double(draws)));
	}
}

// Chi-square of counts against a probability function, cells pooled until
// each expects at least 5.
double chiSquareUpperTail(const std::map<long, long>& counts, long draws, const std::function<double(long)>& pmf, long last) {
	double chi = 0, expectedCell = 0, observedCell = 0;
	int cells = 0;
	double covered = 0;
	for (long k = 0; k <= last; ++k) {
		const double e = draws * pmf(k);
		covered += e;
		expectedCell += e;
		const auto it = counts.find(k);
		observedCell += it == counts.end() ? 0 : it->second;
		if (expectedCell >= 5) {
			chi += (observedCell - expectedCell) * (observedCell - expectedCell) / expectedCell;
			++cells;
			expectedCell = observedCell = 0;
		}
	}
	// Everything above last (and any unpooled rest) forms the final cell.
	long beyond = 0;
	for (const auto& [k, n] : counts)
		if (k > last) beyond += n;
	expectedCell += draws - covered;
	observedCell += beyond;
	if (expectedCell > 0) {
		chi += (observedCell - expectedCell) * (observedCell - expectedCell) / expectedCell;
		++cells;
	}
	return gsl_cdf_chisq_Q(chi, cells - 1);
}

TEST_F(Variates, DiscreteShapesPassChiSquare) {
	struct Case {
		const char* name;
		std::function<long()> draw;
		std::function<double(long)> pmf;
		long last;
	};
	const std::vector<Case> cases = {
		{"RPoisson(3)", [] { return bwyn::RPoisson(3); }, [](long k) { return gsl_ran_poisson_pdf(k, 3); }, 20},
		{"RPoisson(50)", [] { return bwyn::RPoisson(50); }, [](long k) { return gsl_ran_poisson_pdf(k, 50); }, 100},
		{"Binomial1(30, 0.4)", [] { return bwyn::Binomial1(30, 0.4); },
			[](long k) { return gsl_ran_binomial_pdf(k, 0.4, 30); }, 30},
	};
	const long draws = 100000;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		std::map<long, long> counts;
		for (long i = 0; i < draws; ++i) ++counts[c.draw()];
		EXPECT_GT(chiSquareUpperTail(counts, draws, c.pmf, c.last), 1e-4);
	}
}

TEST(BinoProb, MatchesTheBinomialProbabilityWithoutOverflow) {
	struct Case {
		int n;
		double p;
		int i;
	};
	const std::vector<Case> cases = {
		{4, 0.5, 2}, {1, 0.3, 0}, {1, 0.3, 1}, {10, 0.1, 0}, {10, 0.1, 10}, {37, 0.77, 20},
		{2000, 0.5, 1000}, {2000, 0.5, 900}, {5000, 0.01, 50}, {100000, 0.3, 30000}, {300, 0.999, 298},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(testing::Message() << c.n << " " << c.p << " " << c.i);
		const double expected = gsl_ran_binomial_pdf(static_cast<unsigned>(c.i), c.p, static_cast<unsigned>(c.n));
		EXPECT_NEAR(bwyn::BinoProb(c.n, c.p, c.i), expected, 1e-9 * expected);
	}
	EXPECT_DOUBLE_EQ(bwyn::BinoProb(4, 0.5, 2), 0.375);
	EXPECT_NEAR(bwyn::BinoProb(2000, 0.5, 1000), 0.01784, 5e-6);
}

TEST(BinoProb, OutsideTheTrialsAndAtCertainProbabilities) {
	struct Case {
		int n;
		double p;
		int i;
		double expected;
	};
	const std::vector<Case> cases = {
		{5, 0.3, -1, 0}, {5, 0.3, 6, 0}, {0, 0.3, 0, 1}, {-3, 0.3, 0, 0},
		{5, 0.0, 0, 1}, {5, 0.0, 1, 0}, {5, 1.0, 5, 1}, {5, 1.0, 4, 0}, {0, 1.0, 0, 1},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(testing::Message() << c.n << " " << c.p << " " << c.i);
		EXPECT_EQ(bwyn::BinoProb(c.n, c.p, c.i), c.expected);
	}
}

TEST_F(Variates, BinomialsOfEmptyOrCertainTrials) {
	EXPECT_EQ(bwyn::Binomial(0, 0.5), 0);
	EXPECT_EQ(bwyn::Binomial(-4, 0.5), 0);
	EXPECT_EQ(bwyn::Binomial(7, 1.0), 7);
	EXPECT_EQ(bwyn::Binomial1(10, 1.0), 0);
	EXPECT_EQ(bwyn::Binomial1(10, 0.0), 0);
	EXPECT_EQ(bwyn::Binomial1(10, -0.5), 0);
	EXPECT_EQ(bwyn::Binomial1(0, 0.5), 0);
}

TEST(Tables, ExponentialSeriesOfAlgorithmSA) {
	double term = 1, sum = 0;
	for (std::size_t k = 0; k + 1 < bwyn::lotgen_tables::sa_q.size(); ++k) {
		term *= std::log(2.0) / static_cast<double>(k + 1);
		sum += term;
		EXPECT_NEAR(bwyn::lotgen_tables::sa_q[k], sum, 1e-7) << k;
	}
	EXPECT_EQ(bwyn::lotgen_tables::sa_q.back(), 1.0);
}

TEST(Tables, NormalQuantilesOfAlgorithmFL) {
	using namespace bwyn::lotgen_tables;
	std::vector<double> exact(fl_a.size());
	for (std::size_t i = 0; i < fl_a.size(); ++i) {
		exact[i] = gsl_cdf_ugaussian_Pinv(0.5 + static_cast<double>(i) / 64);
		EXPECT_NEAR(fl_a[i], exact[i], 2e-7 + 1e-6 * exact[i]) << "a " << i;
	}
	for (std::size_t i = 1; i < fl_a.size(); ++i) {
		const double w = exact[i] - exact[i - 1];
		const double t = (0.5 * w + exact[i - 1]) * w;
		EXPECT_NEAR(fl_t[i - 1], t, 1e-6 * t) << "t " << i;
		EXPECT_NEAR(fl_h[i - 1], w / (1 - t), 1e-6 * w) << "h " << i;
	}
	for (std::size_t i = 6; i <= fl_d.size(); ++i) {
		const double width = gsl_cdf_ugaussian_Qinv(std::ldexp(1.0, -static_cast<int>(i) - 1)) -
			gsl_cdf_ugaussian_Qinv(std::ldexp(1.0, -static_cast<int>(i)));
		EXPECT_NEAR(fl_d[i - 1], width, 1e-6 * width) << "d " << i;
	}
}

// A uniform 3 * 2^-41 above 1/2 sends the normal sampler 33 intervals into
// the tail, past the end of the published table.
TEST(Snorm, DeepTailStaysInsideItsTable) {
	bwyn_test::installScriptedGenerator({0.5 + std::ldexp(1.0, -40), 0.999});
	EXPECT_NEAR(bwyn::snorm(), -gsl_cdf_ugaussian_Qinv(std::ldexp(1.0, -39)), 1e-5);

	bwyn_test::installScriptedGenerator({0.5 + 3 * std::ldexp(1.0, -41), 0.999});
	const double x = bwyn::snorm();
	EXPECT_LT(x, -gsl_cdf_ugaussian_Qinv(std::ldexp(1.0, -39)) + 1e-5);
	EXPECT_GT(x, -gsl_cdf_ugaussian_Qinv(std::ldexp(1.0, -40)) - 1e-5);
	bwyn::freelotgen();
}

TEST_F(Variates, PoissonCachesSurviveAlternatingMeans) {
	// A large mean used to leave its bound as the small-mean table's length.
	double small = 0, large = 0;
	const int draws = 20000;
	for (int i = 0; i < draws; ++i) {
		small += double(bwyn::RPoisson(5));
		large += double(bwyn::RPoisson(1000));
	}
	EXPECT_NEAR(small / draws, 5, 5 * std::sqrt(5.0 / draws));
	EXPECT_NEAR(large / draws, 1000, 5 * std::sqrt(1000.0 / draws));
	// A mean of 0 used to take the large-mean path after one.
	for (int i = 0; i < 200; ++i) {
		bwyn::RPoisson(20);
		ASSERT_EQ(bwyn::RPoisson(0), 0);
	}
	EXPECT_THROW(bwyn::ignpoi(-2), std::string);
	EXPECT_THROW(bwyn::RPoisson(std::nan("")), std::string);
}

TEST_F(Variates, GammaRejectsShapesOfZeroOrLess) {
	for (double shape : {0.0, -1.0, std::nan("")}) {
		SCOPED_TRACE(shape);
		EXPECT_THROW(bwyn::RGamma(shape, 1), std::string);
	}
}

// Each call runs in a child with an alarm: the refused ones used to loop
// without end or give values outside the variate's range.
TEST_F(Variates, ParametersOutsideTheDomainAreRefusedByName) {
	const double inf = HUGE_VAL;
	const double nan = std::nan("");
	const double aboveLargest = std::nextafter(kLargestShape, inf);
	const auto reported = [](std::function<double()> call) {
		return [call] { return "returned " + std::to_string(call()); };
	};
	const auto dirichlet = [](std::vector<double> a) {
		return [a] {
			std::vector<double> b(a.size());
			bwyn::RDirichlet(&a, &b);
			return std::string("returned");
		};
	};
	const auto logDirichlet = [](std::vector<double> a) {
		return [a] {
			std::vector<double> b(a.size()), c(a.size());
			bwyn::LogRDirichlet(a.data(), static_cast<int>(a.size()), b.data(), c.data());
			return std::string("returned");
		};
	};
	struct Case {
		const char* name;
		std::function<std::string()> call;
		std::string report;
	};
	const std::vector<Case> cases = {
		{"RGamma shape 1e18", reported([] { return bwyn::RGamma(1e18, 1); }), "thrown: Invalid shape in RGamma!"},
		{"RGamma shape 2^53", reported([] { return bwyn::RGamma(std::ldexp(1.0, 53), 1); }),
			"thrown: Invalid shape in RGamma!"},
		{"RGamma shape just above 2^40", reported([=] { return bwyn::RGamma(aboveLargest, 1); }),
			"thrown: Invalid shape in RGamma!"},
		{"LogRGamma shape just above 2^40", reported([=] { return bwyn::LogRGamma(aboveLargest, 1); }),
			"thrown: Invalid shape in LogRGamma!"},
		{"RGamma shape inf", reported([=] { return bwyn::RGamma(inf, 1); }), "thrown: Invalid shape in RGamma!"},
		{"RGamma rate -1", reported([] { return bwyn::RGamma(2, -1); }), "thrown: Invalid rate in RGamma!"},
		{"RGamma rate 0", reported([] { return bwyn::RGamma(2, 0); }), "thrown: Invalid rate in RGamma!"},
		{"RGamma rate nan", reported([=] { return bwyn::RGamma(2, nan); }), "thrown: Invalid rate in RGamma!"},
		{"RGamma rate inf", reported([=] { return bwyn::RGamma(0.5, inf); }), "thrown: Invalid rate in RGamma!"},
		{"LogRGamma shape nan", reported([=] { return bwyn::LogRGamma(nan, 1); }), "thrown: Invalid shape in LogRGamma!"},
		{"LogRGamma shape inf", reported([=] { return bwyn::LogRGamma(inf, 1); }), "thrown: Invalid shape in LogRGamma!"},
		{"LogRGamma shape -inf", reported([=] { return bwyn::LogRGamma(-inf, 1); }), "thrown: Invalid shape in LogRGamma!"},
		{"LogRGamma shape -1", reported([] { return bwyn::LogRGamma(-1, 1); }), "thrown: Invalid shape in LogRGamma!"},
		{"LogRGamma shape 0", reported([] { return bwyn::LogRGamma(0, 1); }), "thrown: Invalid shape in LogRGamma!"},
		{"RDirichlet with inf", dirichlet({1, inf}), "thrown: Invalid shape in RGamma!"},
		{"LogRDirichlet with inf", logDirichlet({1, inf, 2}), "thrown: Invalid shape in LogRGamma!"},
		{"RDirichlet just above 2^40", dirichlet({aboveLargest, 1}), "thrown: Invalid shape in RGamma!"},
		{"LogRDirichlet just above 2^40", logDirichlet({1, aboveLargest}), "thrown: Invalid shape in LogRGamma!"},
		{"RPoisson mean -5", reported([] { return double(bwyn::RPoisson(-5)); }), "thrown: Invalid mean in RPoisson!"},
		{"RExpon mean -1", reported([] { return bwyn::RExpon(-1); }), "thrown: Invalid mean in RExpon!"},
		{"genexp mean inf", reported([=] { return bwyn::genexp(inf); }), "thrown: Invalid mean in RExpon!"},
		// The edges that still draw.
		{"RGamma shape 2^40", [] { return bwyn::RGamma(kLargestShape, 1) > 0.9 * kLargestShape ? "drawn" : "off"; },
			"drawn"},
		{"LogRGamma shape 2^40", [] { return std::isfinite(bwyn::LogRGamma(kLargestShape, 1)) ? "drawn" : "off"; },
			"drawn"},
		{"RDirichlet with 2^40", dirichlet({kLargestShape, 1}), "returned"},
		{"RExpon mean 0", reported([] { return bwyn::RExpon(0); }), "returned 0.000000"},
		{"RPoisson mean 0", reported([] { return double(bwyn::RPoisson(0)); }), "returned 0.000000"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(bwyn_test::inChild(c.call), c.report);
	}
}

// Bits of every draw folded together (FNV-1a), so that a sequence is
// compared whole, to the last bit.
std::uint64_t folded(std::uint64_t hash, double x) {
	unsigned char bytes[sizeof x];
	std::memcpy(bytes, &x, sizeof x);
	for (unsigned char byte : bytes) hash = (hash ^ byte) * 0x100000001b3ULL;
	return hash;
}

// The draws at a fixed seed are those the samplers gave when these figures
// were recorded: the gamma shape changing in every order (each side of 1
// and 2.5, back to one drawn before, up to 2^40), the Dirichlet draws that
// go through it, and the generator's next uniform after them all.
TEST_F(Variates, DrawsAtAFixedSeedAreAsRecorded) {
	const std::vector<double> shapes = {5, 7, 5, 5, 2.2, 0.4, 1, 7, 30.5, 2.5, 3, 1e6, kLargestShape, 1.5, 5};
	const std::vector<double> rates = {1, 0.5, 3};
	const std::vector<double> dirichletA = {1, 2, 3}, tinyA = {0.001, 0.001, 0.5};
	std::vector<double> b(3), c(3);
	struct Case {
		const char* name;
		std::function<double(int)> draw;
		std::uint64_t hash;
	};
	const std::vector<Case> cases = {
		{"RGamma", [&](int i) { return bwyn::RGamma(shapes[i % shapes.size()], rates[i % rates.size()]); },
			0x7317c91cb8c659dfULL},
		{"LogRGamma", [&](int i) { return bwyn::LogRGamma(shapes[(i * 7) % shapes.size()], 1); }, 0xd3ff618682701d7bULL},
		{"RDirichlet", [&](int i) {
			 bwyn::RDirichlet(i % 2 ? &dirichletA : &tinyA, &b);
			 return b[0] + 2 * b[1] + 4 * b[2];
		 }, 0x1823674977d92a0dULL},
		{"LogRDirichlet", [&](int i) {
			 bwyn::LogRDirichlet(i % 2 ? dirichletA.data() : tinyA.data(), 3, b.data(), c.data());
			 return b[0] + 2 * c[1] + 4 * c[2];
		 }, 0xe501febcf5aa62a6ULL},
		{"others", [](int i) {
			 switch (i % 4) {
			 case 0: return bwyn::snorm();
			 case 1: return double(bwyn::RPoisson(i % 3 ? 3.5 : 60));
			 case 2: return double(bwyn::Binomial1(40, 0.3));
			 default: return bwyn::sexpo();
			 }
		 }, 0xfee936ab7bc5fcddULL},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		bwyn::seedlotgen(2718, false);
		std::uint64_t hash = 0xcbf29ce484222325ULL;
		for (int i = 0; i < 20000; ++i) hash = folded(hash, c.draw(i));
		hash = folded(hash, bwyn::rnd());
		EXPECT_EQ(hash, c.hash) << std::hex << "0x" << hash;
	}
}

// A draw of a new shape that throws (no generator) leaves the sampler's
// constants for that shape made: filed under the shape drawn before, they
// gave every later draw of it the other shape's law (mean 7 for shape 5),
// Dirichlet draws included.
TEST(GammaAfterAThrow, DrawsOfTheEarlierShapeKeepTheirLaw) {
	const std::vector<double> a = {7, 7};
	struct Case {
		const char* name;
		std::function<void()> throwing;
	};
	const std::vector<Case> cases = {
		{"RGamma(7)", [] { bwyn::RGamma(7, 1); }},
		{"LogRGamma(7)", [] { bwyn::LogRGamma(7, 1); }},
		{"RDirichlet(7, 7)", [&] {
			 std::vector<double> b(2);
			 bwyn::RDirichlet(&a, &b);
		 }},
	};
	const int draws = 1000000;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		bwyn::makelotgen(true);
		bwyn::seedlotgen(31, false);
		std::vector<double> unbroken(1000);
		for (double& x : unbroken) x = bwyn::RGamma(5, 1);

		bwyn::freelotgen();
		EXPECT_THROW(c.throwing(), std::string);
		bwyn::makelotgen(true);
		bwyn::seedlotgen(31, false);
		double sum = 0;
		int unlike = 0;  // of the draws made without the throw
		for (int i = 0; i < draws; ++i) {
			const double x = bwyn::RGamma(5, 1);
			if (i < 1000 && x != unbroken[i]) ++unlike;
			sum += x;
		}
		EXPECT_EQ(unlike, 0);
		EXPECT_NEAR(sum / draws, 5, 5 * std::sqrt(5.0 / draws));
		bwyn::freelotgen();
	}
}

TEST_F(Variates, LogGammaWithAnotherRateEndsTheProcess) {
	EXPECT_EXIT(bwyn::LogRGamma(1, 2), testing::ExitedWithCode(255), "");
}

TEST_F(Variates, DirichletDrawsHaveTheRightMeans) {
	const std::vector<double> a = {1, 2, 3};
	std::vector<double> b(3), sums(3);
	const int draws = 20000;
	for (int i = 0; i < draws; ++i) {
		bwyn::RDirichlet(&a, &b);
		EXPECT_NEAR(b[0] + b[1] + b[2], 1, 1e-12);
		for (int j = 0; j < 3; ++j) sums[j] += b[j];
	}
	for (int j = 0; j < 3; ++j) EXPECT_NEAR(sums[j] / draws, a[j] / 6, 0.01) << j;
}

TEST_F(Variates, DirichletFailures) {
	const std::vector<double> three = {1, 2, 3};
	std::vector<double> two(2);
	try {
		bwyn::RDirichlet(&three, &two);
		ADD_FAILURE() << "no exception";
	} catch (const std::string& message) {
		EXPECT_EQ(message, "Invalid a and b sizes in RDirichlet!");
	}
	const std::vector<double> none;
	std::vector<double> empty;
	EXPECT_NO_THROW(bwyn::RDirichlet(&none, &empty));
}

// A shape the gamma draws refuse, wherever it stands, is refused before the
// first draw: the outputs keep what they held and the generator gives the
// uniform it would have given without the call. Refused at the third shape,
// the call left the first two raw gamma variates in the output and the
// generator two draws further on.
TEST_F(Variates, RefusedDirichletDrawsLeaveOutputsAndGeneratorAlone) {
	const double inf = HUGE_VAL;
	const double nan = std::nan("");
	const double aboveLargest = std::nextafter(kLargestShape, inf);
	const std::vector<std::vector<double>> refused = {
		{2.5, 5, nan},
		{nan, 2.5, 5},
		{2.5, nan, 5, 0.5},
		{0.5, 3, -1},
		{-0.001, 3},
		{3, 0},
		{4, 4, 4, inf},
		{4, -inf},
		{0.001, 0.001, aboveLargest},
		{nan},
	};
	const double untouched = -7.25;
	for (const std::vector<double>& a : refused) {
		const std::string shapes = testing::PrintToString(a);
		for (const bool logs : {false, true}) {
			SCOPED_TRACE((logs ? "LogRDirichlet " : "RDirichlet ") + shapes);
			bwyn::seedlotgen(77, false);
			const double next = bwyn::rnd();
			bwyn::seedlotgen(77, false);
			std::vector<double> b(a.size(), untouched), c(a.size(), untouched);
			try {
				if (logs) {
					bwyn::LogRDirichlet(a.data(), static_cast<int>(a.size()), b.data(), c.data());
				} else {
					bwyn::RDirichlet(&a, &b);
				}
				ADD_FAILURE() << "no exception";
			} catch (const std::string& message) {
				EXPECT_EQ(message, logs ? "Invalid shape in LogRGamma!" : "Invalid shape in RGamma!");
			}
			EXPECT_EQ(b, std::vector<double>(a.size(), untouched));
			EXPECT_EQ(c, std::vector<double>(a.size(), untouched));
			EXPECT_EQ(bwyn::rnd(), next) << "the generator moved";
		}
	}
}

// Shapes near 0 put most of a gamma variate's mass below the smallest
// double. Where every variate of a draw underflowed to 0, RDirichlet threw
// "Zero sum" (a fifth of the calls with two shapes of 0.001); each call is
// a draw now, and the components keep their means a[i] / the sum of a.
TEST_F(Variates, DirichletOfTinyShapesIsAProperDraw) {
	const double smallest = std::numeric_limits<double>::denorm_min();
	struct Case {
		const char* name;
		std::vector<double> a;
		int draws;
	};
	// Every variate underflows in 22% of the draws of the first case, 1% of
	// the second, 64% of the third, none of the fourth and all of the rest.
	const std::vector<Case> cases = {
		{"0.001 twice", {0.001, 0.001}, 20000},
		{"0.001, 0.002, 0.003", {0.001, 0.002, 0.003}, 50000},
		{"1e-4, 2e-4, 3e-4", {1e-4, 2e-4, 3e-4}, 50000},
		{"three of 0.001 and one of 2", {0.001, 0.001, 0.001, 2}, 5000},
		{"1e-300 twice", {1e-300, 1e-300}, 5000},
		// Subnormal shapes, whose logs overflow too.
		{"1e-310 and 3e-310", {1e-310, 3e-310}, 20000},
		{"the smallest double twice and 1e-300", {smallest, smallest, 1e-300}, 2000},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		const std::size_t k = c.a.size();
		double total = 0;
		for (double x : c.a) total += x;
		std::vector<double> b(k), sums(k, 0.0);
		for (int i = 0; i < c.draws; ++i) {
			ASSERT_NO_THROW(bwyn::RDirichlet(&c.a, &b));
			double sum = 0;
			for (double x : b) {
				ASSERT_TRUE(std::isfinite(x) && x >= 0) << x;
				sum += x;
			}
			ASSERT_NEAR(sum, 1, 1e-12);
			for (std::size_t j = 0; j < k; ++j) sums[j] += b[j];
		}
		for (std::size_t j = 0; j < k; ++j) {
			// A proportion's variance is at most m (1 - m).
			const double m = c.a[j] / total;
			EXPECT_NEAR(sums[j] / c.draws, m, 5 * std::sqrt(m * (1 - m) / c.draws) + 1e-12) << "component " << j;
		}
	}
}

// A draw in which some variate does not underflow is, as it always was,
// the gamma variates over their sum, from the same uniforms.
TEST_F(Variates, DirichletOfOrdinaryShapesIsTheGammaVariatesOverTheirSum) {
	const std::vector<std::vector<double>> shapes = {{1, 2, 3}, {0.5, 0.5}, {0.05, 0.1, 0.2, 4}, {0.001, 0.001, 0.5}};
	for (const std::vector<double>& a : shapes) {
		SCOPED_TRACE(testing::PrintToString(a));
		bwyn::seedlotgen(99, false);
		std::vector<std::vector<double>> drawn(200, std::vector<double>(a.size()));
		for (std::vector<double>& b : drawn) bwyn::RDirichlet(&a, &b);
		const double next = bwyn::rnd();

		bwyn::seedlotgen(99, false);
		for (const std::vector<double>& b : drawn) {
			std::vector<double> expected(a.size());
			double sum = 0;
			for (std::size_t j = 0; j < a.size(); ++j) sum += expected[j] = bwyn::RGamma(a[j], 1);
			for (double& x : expected) x /= sum;
			ASSERT_EQ(b, expected);
		}
		EXPECT_EQ(bwyn::rnd(), next);
	}
}

TEST_F(Variates, LogDirichletOfSmallShapesIsAProperDraw) {
	const int k = 5;
	const double a[k] = {0.001, 0.001, 0.001, 0.001, 0.001};
	double b[k], c[k];
	const int draws = 4000;
	double firstShare = 0;
	int concentrated = 0;
	for (int i = 0; i < draws; ++i) {
		bwyn::LogRDirichlet(a, k, b, c);
		double sum = 0, largest = 0;
		for (int j = 0; j < k; ++j) {
			sum += b[j];
			largest = std::max(largest, b[j]);
			if (b[j] > 1e-300) {
				ASSERT_NEAR(c[j], std::log(b[j]), 1e-9);
			}
		}
		ASSERT_NEAR(sum, 1, 1e-12);
		concentrated += largest > 0.99;
		firstShare += b[0];
	}
	// Shapes this small put nearly all weight on one component.
	EXPECT_GT(concentrated, draws * 9 / 10);
	EXPECT_NEAR(firstShare / draws, 0.2, 0.04);
}

TEST_F(Variates, LogDirichletMeansAndEmptyCall) {
	const double a[2] = {2, 3};
	double b[2], c[2];
	double share = 0;
	const int draws = 20000;
	for (int i = 0; i < draws; ++i) {
		bwyn::LogRDirichlet(a, 2, b, c);
		share += b[0];
	}
	EXPECT_NEAR(share / draws, 0.4, 0.01);

	double untouchedB = -7, untouchedC = -7;
	bwyn::LogRDirichlet(a, 0, &untouchedB, &untouchedC);
	EXPECT_EQ(untouchedB, -7);
	EXPECT_EQ(untouchedC, -7);
}

TEST(Fsign, TurnsTheSignOnlyAgainstANonzeroSign) {
	struct Case {
		double num, sign, expected;
	};
	for (const Case& c : std::vector<Case>{{2, 1, 2}, {-2, 1, 2}, {2, -1, -2}, {-2, -1, -2}, {2, 0, 2}, {-2, 0, -2}})
		EXPECT_EQ(bwyn::fsign(c.num, c.sign), c.expected) << c.num << " " << c.sign;
}

}  // namespace
