#include "kv_memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "kv_common.h"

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

uint64_t kvStartBytes(int64_t L, int64_t K, int G, int lanes) {
  const uint64_t l = static_cast<uint64_t>(std::max<int64_t>(L, 0));
  const uint64_t k = static_cast<uint64_t>(std::max<int64_t>(K, 0));
  const uint64_t p = kvSizeMul(k, k + 1) / 2;  // unordered cluster pairs
  const uint64_t groups = static_cast<uint64_t>(G) + 1;
  const uint64_t w = static_cast<uint64_t>(std::max(lanes, 1));
  const uint64_t d = sizeof(double);
  uint64_t bytes = sumOfProducts({
      // The model: theta [L][K], alpha [G+1][L][K], jumps and rates
      // [G+1][L], positions [L], the pair index [K][K] of ints.
      {l, k, d},
      {groups, l, k, d},
      {2, groups, l, d},
      {l, d},
      {k, k, sizeof(int)},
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
  });
  if (w > 1)
    // The lanes' forward rows [L][P+1][lanes] and row sums [L][K][lanes],
    // their emission rows [6][P] and work rows [5P + 6K][lanes].
    bytes = kvSizeAdd(bytes, sumOfProducts({{l, p + 1, w, d},
                                            {l, k, w, d},
                                            {6, p, d},
                                            {kvSizeAdd(kvSizeMul(5, p), 6 * k), w, d}}));
  return bytes;
}

uint64_t kvCountedStringBytes(uint64_t entries, int64_t length) {
  // A node (the string's header, its count, the link and the hash), its
  // bucket, and the string's own block when it is too long to sit in the
  // header.
  uint64_t each = 64 + 8;
  if (length > 15) each += (static_cast<uint64_t>(length) + 1 + 8 + 15) / 16 * 16;
  return kvSizeMul(entries, each);
}

uint64_t KvMemoryNeed::per_thread() const { return kvSizeAdd(kvSizeAdd(start, freqs_start), configurations_start); }

uint64_t kvThreadBytes() {
  // The stack is the stack limit's size (8 MiB when it has none); an arena
  // reserves 64 MiB of address space.
  uint64_t stack = uint64_t{8} << 20;
  struct rlimit r;
  if (getrlimit(RLIMIT_STACK, &r) == 0 && r.rlim_cur != RLIM_INFINITY) stack = r.rlim_cur;
  return kvSizeAdd(stack, uint64_t{64} << 20);
}

uint64_t KvMemoryNeed::total(int threads) const {
  // The calling thread's stack and arena are there already.
  const uint64_t n = static_cast<uint64_t>(std::max(threads, 1));
  return kvSizeAdd(kvSizeAdd(kvSizeMul(per_thread(), n), kvSizeMul(thread, n - 1)),
                   kvSizeAdd(freqs_run, configurations_run));
}

KvMemoryNeed kvMemoryNeed(const KvMemoryShape& s) {
  KvMemoryNeed need;
  need.start = kvStartBytes(s.L, s.K, s.G, s.lanes);
  need.thread = s.thread_bytes;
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
    need.freqs_run = kvCountedStringBytes(kvSizeMul(run, tables), s.sequence_loci);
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

// The process's pages now: its whole address space and its data segment
// (from /proc/self/statm; 0 when it cannot be read).
void usedPages(uint64_t& address_space, uint64_t& data) {
  address_space = data = 0;
  FILE* in = std::fopen("/proc/self/statm", "r");
  if (!in) return;
  unsigned long long size = 0, resident = 0, shared = 0, text = 0, lib = 0, data_pages = 0;
  if (std::fscanf(in, "%llu %llu %llu %llu %llu %llu", &size, &resident, &shared, &text, &lib, &data_pages) == 6) {
    address_space = size;
    data = data_pages;
  }
  std::fclose(in);
}

}  // namespace

KvMemoryLimit kvMemoryLimit() {
  KvMemoryLimit limit;
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page > 0) {
    limit.bytes = kvSizeMul(static_cast<uint64_t>(pages), static_cast<uint64_t>(page));
    limit.what = "its physical memory";
  }
  uint64_t used_space = 0, used_data = 0;
  usedPages(used_space, used_data);
  const uint64_t page_bytes = page > 0 ? static_cast<uint64_t>(page) : 4096;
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
