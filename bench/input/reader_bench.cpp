// Genotype readers on generated files: VCF.gz at 2,000 samples x 50,000
// sites (against zcat alone on the same file) and SNP-major BED at 10,000
// samples x 100,000 sites. Counters: the packed planes (3 bits per
// genotype) and the memory the read added at its peak.

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <malloc.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_memory.h"
#include "input/genotype_reader.h"
#include "utils/lfile.h"

namespace {

namespace fs = std::filesystem;

// Generated files live in a private temporary folder removed at exit, or,
// when VK_BENCH_DIR names a folder, are kept there and reused by later runs.
struct scratch {
	fs::path dir;
	bool keep = false;
	scratch() {
		if (const char* given = std::getenv("VK_BENCH_DIR")) {
			dir = given;
			keep = true;
			fs::create_directories(dir);
			return;
		}
		std::string tmpl = (fs::temp_directory_path() / "vk_bench_input_XXXXXX").string();
		if (mkdtemp(tmpl.data()) == nullptr) std::abort();
		dir = tmpl;
	}
	~scratch() {
		std::error_code ec;
		if (!keep) fs::remove_all(dir, ec);
	}
};
scratch& workdir() {
	static scratch s;
	return s;
}

std::string gzipMember(const std::string& data) {
	z_stream z{};
	deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
	std::string out(deflateBound(&z, data.size()) + 64, '\0');
	z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
	z.avail_in = static_cast<uInt>(data.size());
	z.next_out = reinterpret_cast<Bytef*>(out.data());
	z.avail_out = static_cast<uInt>(out.size());
	deflate(&z, Z_FINISH);
	out.resize(z.total_out);
	deflateEnd(&z);
	return out;
}

constexpr int VCF_SAMPLES = 2000, VCF_SITES = 50000;
constexpr int BED_SAMPLES = 10000, BED_SITES = 100000;

// Sites with allele frequencies spread over (0.01, 0.5), 1% missing calls;
// compressed as gzip members of 250 sites, built on all cores.
const std::string& vcfFile() {
	static const std::string file = [] {
		const std::string name = (workdir().dir / "bench.vcf.gz").string();
		if (workdir().keep && fs::exists(name)) return name;
		const int block = 250, blocks = VCF_SITES / block;
		std::vector<std::string> members(static_cast<size_t>(blocks));
		std::string head = "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
		for (int i = 0; i < VCF_SAMPLES; ++i) head += "\tS" + std::to_string(i);
		head += "\n";
		auto work = [&](int first, int step) {
			for (int b = first; b < blocks; b += step) {
				std::mt19937_64 rng(static_cast<uint64_t>(b) + 1);
				std::uniform_real_distribution<double> unit(0.0, 1.0);
				std::string text;
				for (int k = b * block; k < (b + 1) * block; ++k) {
					const double p = 0.01 + 0.49 * unit(rng);
					text += "20\t" + std::to_string(1000 + 10 * k) + "\trs" + std::to_string(k) + "\tA\tG\t100\tPASS\t.\tGT";
					for (int i = 0; i < VCF_SAMPLES; ++i) {
						if (unit(rng) < 0.01) {
							text += "\t./.";
							continue;
						}
						text += unit(rng) < p ? "\t1/" : "\t0/";
						text += unit(rng) < p ? '1' : '0';
					}
					text += '\n';
				}
				members[static_cast<size_t>(b)] = gzipMember(text);
			}
		};
		const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
		std::vector<std::thread> pool;
		for (int t = 0; t < threads; ++t) pool.emplace_back(work, t, threads);
		for (auto& t : pool) t.join();
		std::ofstream out(name, std::ios::binary);
		const std::string packedHead = gzipMember(head);
		out.write(packedHead.data(), static_cast<std::streamsize>(packedHead.size()));
		for (const std::string& m : members) out.write(m.data(), static_cast<std::streamsize>(m.size()));
		return name;
	}();
	return file;
}

struct bed_files {
	std::string bed, bim, fam;
};
const bed_files& bedFiles() {
	static const bed_files files = [] {
		bed_files f{(workdir().dir / "bench.bed").string(), (workdir().dir / "bench.bim").string(), (workdir().dir / "bench.fam").string()};
		if (workdir().keep && fs::exists(f.bed)) return f;
		std::ofstream bim(f.bim), fam(f.fam);
		for (int k = 0; k < BED_SITES; ++k) bim << "20\trs" << k << "\t0\t" << 1000 + 10 * k << "\tA\tG\n";
		for (int i = 0; i < BED_SAMPLES; ++i) fam << "F" << i << " S" << i << " 0 0 " << (i % 2 + 1) << " -9\n";
		std::ofstream bed(f.bed, std::ios::binary);
		bed.put(0x6C).put(0x1B).put(0x01);
		std::mt19937_64 rng(11);
		std::vector<uint64_t> block((BED_SAMPLES / 4 + 7) / 8);
		for (int k = 0; k < BED_SITES; ++k) {
			for (uint64_t& w : block) w = rng();
			bed.write(reinterpret_cast<const char*>(block.data()), BED_SAMPLES / 4);
		}
		return f;
	}();
	return files;
}

// Peak added by the read, and the part of it that is not the planes: what
// stays once the planes are freed is mostly the site catalogue (one snp
// record with its texts per site).
void reportMemory(benchmark::State& state, genotype_reader& G, double startMiB, double samples, double sites) {
	const double planes = 3.0 * samples * sites / 8.0 / 1048576.0;
	const double added = benchmem::peakMiB() - startMiB;
	for (auto* plane : {&G.G0, &G.G1, &G.Missing}) {
		plane->clear();
		plane->shrink_to_fit();
	}
	malloc_trim(0);
	const double rest = benchmem::residentMiB() - startMiB;
	state.counters["planes_MiB"] = planes;
	state.counters["peak_added_MiB"] = added;
	state.counters["catalogue_MiB"] = rest;
	state.counters["peak_over_planes"] = added / planes;
	state.counters["planes_peak_over_planes"] = (added - rest) / planes;
}

void BM_zcat_vcf(benchmark::State& state) {
	const std::string command = "zcat " + vcfFile() + " > /dev/null";
	for (auto _ : state)
		if (std::system(command.c_str()) != 0) state.SkipWithError("zcat failed");
	state.counters["file_MiB"] = static_cast<double>(fs::file_size(vcfFile())) / 1048576.0;
}

// One timed read per iteration, from a trimmed heap, with its memory.
template <typename Read>
void measureRead(benchmark::State& state, int samples, int sites, Read read) {
	LOG.muteC();
	for (auto _ : state) {
		malloc_trim(0);
		benchmem::resetPeak();
		const double start = benchmem::residentMiB();
		filter_reader filter;
		filter.initialise(0, 1000000000);
		genotype_reader G(filter, false);
		read(G);
		state.PauseTiming();
		reportMemory(state, G, start, samples, sites);
		G.S.reset();
		state.ResumeTiming();
	}
}

void BM_read_vcf_gz(benchmark::State& state) {
	const std::string& file = vcfFile();
	measureRead(state, VCF_SAMPLES, VCF_SITES, [&](genotype_reader& G) { G.readGenotypeVcf(file); });
}

void BM_read_bed(benchmark::State& state) {
	const bed_files& f = bedFiles();
	measureRead(state, BED_SAMPLES, BED_SITES, [&](genotype_reader& G) { G.readGenotypeBed(f.bed, f.bim, f.fam); });
}

BENCHMARK(BM_zcat_vcf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_read_vcf_gz)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_read_bed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
