// Nanoseconds per draw of the main variates, and the rate at which thin
// copies a generated 100 MB run file.

#include "kvrun.h"
#include "lotgen.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

// One generator for the whole run, made on first use.
void ensureGenerator() {
	// The generator is checked through bwyn::lotgen, so it is made and seeded only once however
	// many benchmarks call this, and the fixed seed 2024 makes every run draw the same sequence.
	if (!bwyn::lotgen) {
		bwyn::makelotgen(true);
		bwyn::seedlotgen(2024, false);
	}
}

template <class Draw>
void drawLoop(benchmark::State& state, Draw draw) {
	// Called before the loop, so creating and seeding the generator stay out of the timed
	// iterations.
	ensureGenerator();
	// DoNotOptimize keeps each draw's result alive, so the compiler cannot drop the call as
	// unused.
	for (auto _ : state) benchmark::DoNotOptimize(draw());
	// One item per iteration, so items per second reads as draws per second.
	state.SetItemsProcessed(state.iterations());
}

void BM_RandomReal(benchmark::State& s) { drawLoop(s, [] { return bwyn::RandomReal(0, 1); }); }
void BM_RandomInteger(benchmark::State& s) { drawLoop(s, [] { return bwyn::RandomInteger(1, 1000); }); }
void BM_rnd(benchmark::State& s) { drawLoop(s, [] { return bwyn::rnd(); }); }
void BM_snorm(benchmark::State& s) { drawLoop(s, [] { return bwyn::snorm(); }); }
void BM_sexpo(benchmark::State& s) { drawLoop(s, [] { return bwyn::sexpo(); }); }

void BM_RGamma(benchmark::State& s) {
	// Arg takes only integers, so the argument is ten times the shape: Arg(5) gives shape 0.5 and
	// Arg(50) gives 5.0.
	const double shape = static_cast<double>(s.range(0)) / 10;
	drawLoop(s, [shape] { return bwyn::RGamma(shape, 1); });
}

void BM_LogRGamma(benchmark::State& s) {
	const double shape = static_cast<double>(s.range(0)) / 10;
	drawLoop(s, [shape] { return bwyn::LogRGamma(shape, 1); });
}

void BM_RPoisson(benchmark::State& s) {
	const double mean = static_cast<double>(s.range(0));
	drawLoop(s, [mean] { return bwyn::RPoisson(mean); });
}

void BM_Binomial(benchmark::State& s) {
	const int n = static_cast<int>(s.range(0));
	// The probability stays at 0.3 and only n varies: 50 here, and 50 and 1000 for Binomial1.
	drawLoop(s, [n] { return bwyn::Binomial(n, 0.3); });
}

void BM_Binomial1(benchmark::State& s) {
	const int n = static_cast<int>(s.range(0));
	drawLoop(s, [n] { return bwyn::Binomial1(n, 0.3); });
}

void BM_BinoProb(benchmark::State& s) {
	const int n = static_cast<int>(s.range(0));
	// The third argument is integer division: n = 2000 gives 1000.
	drawLoop(s, [n] { return bwyn::BinoProb(n, 0.5, n / 2); });
}

// One Dirichlet vector of k = 1,000 components per iteration.
void BM_RDirichlet(benchmark::State& s) {
	ensureGenerator();
	// All k parameters equal 0.7, and b is sized to match a so that it can be passed as the
	// output.
	const std::vector<double> a(static_cast<std::size_t>(s.range(0)), 0.7);
	std::vector<double> b(a.size());
	for (auto _ : s) {
		bwyn::RDirichlet(&a, &b);
		// Marking b's buffer keeps the writes into b from being removed.
		benchmark::DoNotOptimize(b.data());
	}
	// Items count whole vectors, one per iteration, whatever k is.
	s.SetItemsProcessed(s.iterations());
}

void BM_LogRDirichlet(benchmark::State& s) {
	ensureGenerator();
	const std::vector<double> a(static_cast<std::size_t>(s.range(0)), 0.7);
	// LogRDirichlet takes raw pointers and a count, so b and c must each hold at least a.size()
	// doubles.
	std::vector<double> b(a.size()), c(a.size());
	for (auto _ : s) {
		bwyn::LogRDirichlet(a.data(), static_cast<int>(a.size()), b.data(), c.data());
		benchmark::DoNotOptimize(b.data());
	}
	s.SetItemsProcessed(s.iterations());
}

// A run file of about 100 MB: a header, then iterations of parameter lines
// and a tree, as the sampler writes them. Made once, removed at exit.
class GeneratedRun {
public:
	GeneratedRun() {
		// The process id in the name keeps runs that share a temporary folder from writing the
		// same path at once.
		name = (std::filesystem::temp_directory_path() / ("bwyn_bench_run_" + std::to_string(::getpid()) + ".txt")).string();
		std::ofstream out(name, std::ios::binary);
		out << "<outputFile>\n<Header>\n<nind>500</nind>\n<nloci>20000</nloci>\n</Header>\n";
		// Size is tested before each iteration, so writing stops only after the first iteration
		// that reaches 100,000,000 bytes, and the file ends slightly past that size.
		for (long it = 0; out.tellp() < 100L * 1000 * 1000; ++it) {
			out << "<Iteration>\n<Number>" << it << "</Number>\n<Posterior>-" << 123456.789 + it
				<< "</Posterior>\n<Likelihood>-" << 120000.25 + it << "</Likelihood>\n<Beta>0.12345678901234</Beta>\n"
				<< "<Tree>((p1:0.1,p2:0.2):0.3,(p3:0.15,p4:0.25):0.05,p5:0.4);</Tree>\n";
			for (int pop = 0; pop < 8; ++pop)
				out << "<Pop" << pop << ">1 5 9 13 17 21 25 29 33 37 41 45 49 53 57 61 65</Pop" << pop << ">\n";
			out << "</Iteration>\n";
		}
		out << "</outputFile>\n";
		// The real size, closing tag included, which sets the byte rate.
		bytes = static_cast<long>(out.tellp());
	}
	~GeneratedRun() {
		// The error_code overload of remove does not throw, so a failed removal cannot throw out
		// of the destructor.
		std::error_code ignored;
		std::filesystem::remove(name, ignored);
	}
	std::string name;
	long bytes = 0;
};

// Counts what it is given and keeps nothing, so only the reader is timed.
class CountingBuffer : public std::streambuf {
protected:
	// Returning n reports every character as written, so the stream never enters a failed state
	// and the reader keeps going.
	std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
	// No put area is ever set, so single characters arrive here, and returning c rather than eof
	// reports them as written too.
	int_type overflow(int_type c) override { return c; }
};

void BM_thin(benchmark::State& s) {
	// A function-local static: the file is generated on the first call, before the timed loop, and
	// removed at program exit.
	static GeneratedRun run;
	CountingBuffer sink;
	std::ostream out(&sink);
	for (auto _ : s) {
		// A new reader each iteration, so opening the file is timed along with the pass over it.
		bwyn::KvRun reader(run.name);
		reader.thin(s.range(0), out);
	}
	// The whole file counts as processed in each iteration, so the reported rate is file bytes per
	// second.
	s.SetBytesProcessed(s.iterations() * run.bytes);
}

void BM_rangeextract(benchmark::State& s) {
	static GeneratedRun run;
	CountingBuffer sink;
	std::ostream out(&sink);
	for (auto _ : s) {
		bwyn::KvRun reader(run.name);
		// The same fixed range, 1000 to 5000, in every iteration.
		reader.rangeextract(1000, 5000, out);
	}
	s.SetBytesProcessed(s.iterations() * run.bytes);
}

}  // namespace

BENCHMARK(BM_RandomReal);
BENCHMARK(BM_RandomInteger);
BENCHMARK(BM_rnd);
BENCHMARK(BM_snorm);
BENCHMARK(BM_sexpo);
// Shapes 0.5, 1, 2 and 5.
BENCHMARK(BM_RGamma)->Arg(5)->Arg(10)->Arg(20)->Arg(50);  // shape x 10
BENCHMARK(BM_LogRGamma)->Arg(5);                            // shape x 10
BENCHMARK(BM_RPoisson)->Arg(3)->Arg(50);
BENCHMARK(BM_Binomial)->Arg(50);
BENCHMARK(BM_Binomial1)->Arg(50)->Arg(1000);
BENCHMARK(BM_BinoProb)->Arg(2000);
BENCHMARK(BM_RDirichlet)->Arg(1000);
BENCHMARK(BM_LogRDirichlet)->Arg(1000);
// Millisecond units, since each iteration goes through the whole 100 MB file.
BENCHMARK(BM_thin)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rangeextract)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
