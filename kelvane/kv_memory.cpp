#include "kv_memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "kv_common.h"
#include "kv_jobs.h"

uint64_t kvSizeAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

uint64_t kvSizeMul(uint64_t a, uint64_t b) {
  if (a == 0 || b == 0) return 0;
  return a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

namespace {

// The sum of the products of each pair of factors, saturating.
uint64_t sumOfProducts(std::initializer_list<std::initializer_list<uint64_t>> terms) {
  uint64_t sum = 0;
  for (const auto& term : terms) {
    uint64_t product = 1;
    for (uint64_t factor : term) product = kvSizeMul(product, factor);
    sum = kvSizeAdd(sum, product);
  }
  return sum;
}

// 2^n distinct strings at most over n free loci, capped by `cap`.
uint64_t atMostTwoToThe(int64_t n, uint64_t cap) {
  if (n >= 63) return cap;
  return std::min(cap, uint64_t{1} << std::max<int64_t>(n, 0));
}

}  // namespace

uint64_t kvModelBytes(int64_t L, int64_t K, int G) {
  const uint64_t l = static_cast<uint64_t>(std::max<int64_t>(L, 0));
  const uint64_t k = static_cast<uint64_t>(std::max<int64_t>(K, 0));
  const uint64_t groups = static_cast<uint64_t>(G) + 1;
  const uint64_t d = sizeof(double);
  // Theta [L][K], alpha [G+1][L][K], jumps and rates [G+1][L], positions
  // [L], the pair index [K][K] of ints.
  return sumOfProducts({{l, k, d}, {groups, l, k, d}, {2, groups, l, d}, {l, d}, {k, k, sizeof(int)}});
}

uint64_t kvStartBytes(int64_t L, int64_t K, int G, int lanes) {
  const uint64_t l = static_cast<uint64_t>(std::max<int64_t>(L, 0));
  const uint64_t k = static_cast<uint64_t>(std::max<int64_t>(K, 0));
  const uint64_t p = kvSizeMul(k, k + 1) / 2;  // unordered cluster pairs
  const uint64_t groups = static_cast<uint64_t>(G) + 1;
  const uint64_t w = static_cast<uint64_t>(std::max(lanes, 1));
  const uint64_t d = sizeof(double);
  uint64_t bytes = kvSizeAdd(kvModelBytes(L, K, G), sumOfProducts({
      // The tables: forward [L][P+1], backward and emissions [L][P], the
      // true-genotype forward weights [L][3][P+1], the haplotype tables and
      // row sums [L][K] x 3, the genotype posteriors [L][3], the scales
      // [L] (one of doubles, three of ints) and the workspaces of P and K.
      {l, p + 1, d},
      {2, l, p, d},
      {3, l, p + 1, d},
      {3, l, k, d},
      {4, l, d},
      {3, l, sizeof(int)},
      {3, p, d},
      {6, k, d},
      // The expected counts: jumps [G+1][L][K], alleles [L][K] x 2, the
      // error counts [L][7][3].
      {groups, l, k, d},
      {2, l, k, d},
      {21, l, d},
  }));
  if (w > 1) {
    // The lanes' forward rows [L][P+1][lanes] and row sums [L][K][lanes],
    // their emission rows [6][P] with their codes [6][L], work rows
    // [5P + 6K][lanes], scales [L][lanes], shares [P], and the ring of the
    // loci whose counts wait for their turn: [ring][lanes][P + K], at least
    // 8 loci (at most L) and about 1 MB beyond.
    const uint64_t width = kvSizeMul(kvSizeAdd(p, k), w);
    const uint64_t ring = std::min(l, std::max<uint64_t>(8, width > 0 ? (uint64_t{1} << 17) / width : 8));
    bytes = kvSizeAdd(bytes, sumOfProducts({{l, p + 1, w, d},
                                            {l, k, w, d},
                                            {6, p, d},
                                            {6, l},
                                            {kvSizeAdd(kvSizeMul(5, p), 6 * k), w, d},
                                            {l, w, sizeof(int)},
                                            {p, d},
                                            {ring, width, d}}));
  }
  return bytes;
}

uint64_t kvDrawBytes(int64_t L, int64_t K) {
  const uint64_t l = static_cast<uint64_t>(std::max<int64_t>(L, 0));
  const uint64_t k = static_cast<uint64_t>(std::max<int64_t>(K, 0));
  const uint64_t p = std::max<uint64_t>(kvSizeMul(k, k + 1) / 2, 1);
  const uint64_t kept = uint64_t{1} << 22;  // KvPairDrawSums' default
  // The kept sums are sized once to the rows they can hold (P doubles for
  // each locus but the last and pair at the next locus, within the kept
  // doubles), with the list of their slots; their index is a power of two
  // of 16-byte slots, below four per entry.
  const uint64_t rows = std::min(kept / p, kvSizeMul(l > 0 ? l - 1 : 0, p));
  const uint64_t entries = std::min(kept / p + 1, kvSizeMul(l, p));
  return sumOfProducts(
      {{rows, p, sizeof(double)}, {rows, sizeof(size_t)}, {entries, 64}, {2, p, sizeof(double)}, {2, k, sizeof(double)}});
}

uint64_t kvStringBytes(int64_t length, uint64_t count) {
  // The string object, and its own block (with the allocator's header)
  // when it is too long to sit in the object.
  uint64_t each = 32;
  if (length > 15) each += (static_cast<uint64_t>(length) + 1 + 8 + 15) / 16 * 16;
  return kvSizeMul(each, count);
}

uint64_t kvCountedStringBytes(uint64_t entries, int64_t length) {
  // A node (the string, its count, the link and the hash, in a block of 64
  // bytes with the allocator's header) and its buckets: at most two per
  // entry once the table grew, with the old ones beside while it grows.
  return kvSizeAdd(kvStringBytes(length, entries), kvSizeMul(entries, 32 + 24));
}

uint64_t kvAllocatorSlack(uint64_t bytes) {
  // A sixteenth, and 16 MiB for what no count sizes.
  return kvSizeAdd(bytes / 16, uint64_t{16} << 20);
}

uint64_t kvStackBytes() {
  // The stack limit's size (8 MiB when it has none).
  uint64_t stack = uint64_t{8} << 20;
  struct rlimit r;
  if (getrlimit(RLIMIT_STACK, &r) == 0 && r.rlim_cur != RLIM_INFINITY) stack = r.rlim_cur;
  return stack;
}

uint64_t kvThreadBytes() {
  // Its stack, and the 64 MiB of address space an arena reserves.
  return kvSizeAdd(kvStackBytes(), uint64_t{64} << 20);
}

uint64_t KvMemoryNeed::total(int threads) const {
  // The calling thread's stack and arena are there already.
  const uint64_t n = static_cast<uint64_t>(std::max(threads, 1));
  const uint64_t in_flight = static_cast<uint64_t>(kvJobsInFlight(static_cast<int>(n)));
  const uint64_t per_thread = kvSizeAdd(kvSizeAdd(kvSizeAdd(start, scan), tests_start), summary);
  const uint64_t per_job = kvSizeAdd(kvSizeAdd(kvSizeAdd(job, freqs_start), configurations_start), tests_start);
  const uint64_t asked = sumOfProducts({{per_thread, n}, {thread, n - 1}, {per_job, in_flight}, {run, 1},
                                        {freqs_run, 1}, {configurations_run, 1}, {tests_run, 1}, {scan_table, 1}});
  return kvSizeAdd(asked, kvAllocatorSlack(asked));
}

KvMemoryNeed kvMemoryNeed(const KvMemoryShape& s) {
  KvMemoryNeed need;
  need.start = kvStartBytes(s.L, s.K, s.G, s.lanes);
  if (s.draws) need.start = kvSizeAdd(need.start, kvDrawBytes(s.L, s.K));
  need.thread = s.thread_bytes;
  need.job = s.job_data;
  need.run = s.run_data;
  const uint64_t l = static_cast<uint64_t>(std::max<int64_t>(s.L, 0));
  const uint64_t k = static_cast<uint64_t>(std::max<int64_t>(s.K, 0));
  const uint64_t rows = kvSizeAdd(kvSizeMul(k, k + 1) / 2, 1);  // pairs + 1
  if (s.scan_diploids > 0)
    // Checkpoints every second locus, and five rows, for every diploid.
    need.scan = sumOfProducts({{static_cast<uint64_t>(s.scan_diploids), (l + 1) / 2 + 5, rows, sizeof(double)}});
  if (s.scan_starts > 0)
    need.scan_table = sumOfProducts({{l, static_cast<uint64_t>(s.scan_starts) + 1, sizeof(double)}});
  if (s.summary_rows > 0 || s.summary_loci > 0) {
    // Rows [G + 1][rows][K] and homozygosity [G + 1][loci], with a start's
    // pair posteriors at one locus, and the allocator's header of each.
    auto count = [](int64_t n) { return static_cast<uint64_t>(std::max<int64_t>(n, 0)); };
    const uint64_t groups = count(s.summary_groups) + 1;
    need.summary = sumOfProducts({{groups, count(s.summary_rows), k, sizeof(double)},
                                  {groups, count(s.summary_loci), sizeof(double)},
                                  {rows, sizeof(double)},
                                  {3, 16}});
  }
  if (s.traits > 0) {
    const uint64_t traits = static_cast<uint64_t>(s.traits), loci = static_cast<uint64_t>(s.tested_loci);
    const uint64_t perms = static_cast<uint64_t>(std::max<int64_t>(s.permutations, 0));
    // A start's tables of expected cluster copies [trait][perms + 1][loci][2][K]
    // of floats with the doses [loci][K], and its statistics per locus and
    // of every permuted row; the run's permuted phenotype rows, the maxima of
    // their statistics and the statistics per locus.
    need.tests_start = sumOfProducts({{traits, perms + 1, loci, 2, k, sizeof(float)},
                                      {loci, k, sizeof(double)},
                                      {traits, loci, 80},
                                      {traits, 2, loci, perms, sizeof(double)}});
    need.tests_run = sumOfProducts({{traits, perms, static_cast<uint64_t>(s.diploids) + 8, sizeof(int)},
                                    {traits, 2, loci, perms, sizeof(double)},
                                    {traits, 20, loci, sizeof(double)}});
  }
  const uint64_t T = static_cast<uint64_t>(std::max(s.T, 1));
  // Each diploid's draws count in the whole sample and, with several
  // subpopulations, again in its own.
  const uint64_t tables = s.G > 0 ? 2 : 1;
  if (s.freq_pairs_per_start > 0) {
    const uint64_t per_start = kvSizeMul(2, static_cast<uint64_t>(s.freq_pairs_per_start));
    uint64_t start = 0, run = 0;
    for (int64_t free : s.free_loci) {
      start = kvSizeAdd(start, atMostTwoToThe(free, per_start));
      run = kvSizeAdd(run, atMostTwoToThe(free, kvSizeMul(per_start, T)));
    }
    need.freqs_start = kvCountedStringBytes(kvSizeMul(start, tables), s.sequence_loci);
    // The rows of a table, sorted once every start is in.
    need.freqs_run = kvSizeAdd(kvCountedStringBytes(kvSizeMul(run, tables), s.sequence_loci),
                               kvSizeMul(run, kKvFreqRowBytes));
  }
  if (s.configurations_per_start > 0) {
    const uint64_t per_start = static_cast<uint64_t>(s.configurations_per_start);
    for (int64_t hets : s.hets) {
      if (hets == 0) continue;
      // A configuration is its marks and a count and a first sighting.
      need.configurations_start = kvSizeAdd(
          need.configurations_start, kvSizeAdd(kvCountedStringBytes(atMostTwoToThe(hets, per_start), hets),
                                               kvSizeMul(atMostTwoToThe(hets, per_start), 16)));
      const uint64_t run = atMostTwoToThe(hets, kvSizeMul(per_start, T));
      need.configurations_run =
          kvSizeAdd(need.configurations_run, kvSizeAdd(kvCountedStringBytes(run, hets), kvSizeMul(run, 16)));
    }
  }
  return need;
}

namespace {

// The process's pages now: its whole address space, its resident pages and
// its data segment (from /proc/self/statm; 0 when it cannot be read).
void usedPages(uint64_t& address_space, uint64_t& resident_pages, uint64_t& data) {
  address_space = resident_pages = data = 0;
  FILE* in = std::fopen("/proc/self/statm", "r");
  if (!in) return;
  unsigned long long size = 0, resident = 0, shared = 0, text = 0, lib = 0, data_pages = 0;
  if (std::fscanf(in, "%llu %llu %llu %llu %llu %llu", &size, &resident, &shared, &text, &lib, &data_pages) == 6) {
    address_space = size;
    resident_pages = resident;
    data = data_pages;
  }
  std::fclose(in);
}

}  // namespace

KvMemoryLimit kvMemoryLimit() {
  KvMemoryLimit limit;
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  uint64_t used_space = 0, resident = 0, used_data = 0;
  usedPages(used_space, resident, used_data);
  const uint64_t page_bytes = page > 0 ? static_cast<uint64_t>(page) : 4096;
  if (pages > 0 && page > 0) {
    // Less what the process holds already (the data read).
    const uint64_t physical = kvSizeMul(static_cast<uint64_t>(pages), page_bytes);
    const uint64_t held = kvSizeMul(resident, page_bytes);
    limit.bytes = physical > held ? physical - held : 0;
    limit.what = "its physical memory";
  }
  const struct {
    int resource;
    uint64_t used;
    const char* what;
  } limits[] = {{RLIMIT_AS, used_space * page_bytes, "its address-space limit, ulimit -v"},
                {RLIMIT_DATA, used_data * page_bytes, "its data-segment limit, ulimit -d"}};
  for (const auto& l : limits) {
    struct rlimit r;
    if (getrlimit(l.resource, &r) != 0 || r.rlim_cur == RLIM_INFINITY) continue;
    const uint64_t left = r.rlim_cur > l.used ? r.rlim_cur - l.used : 0;
    if (left < limit.bytes) {
      limit.bytes = left;
      limit.what = l.what;
    }
  }
  return limit;
}

std::string kvShowSize(uint64_t bytes) {
  if (bytes == UINT64_MAX) return "more than 16 EiB";
  if (bytes < 1024) return kvFormat("%llu bytes", static_cast<unsigned long long>(bytes));
  const char* units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes) / 1024;
  int unit = 0;
  while (value >= 1024 && unit < 5) {
    value /= 1024;
    ++unit;
  }
  return kvFormat("%.1f %s", value, units[unit]);
}
