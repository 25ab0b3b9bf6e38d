// The benchmarks' one timing method, shared by the native cycles program (rc4_cycles) and the Windows
// one (pass_cycles, under Wine), so that their figures can stand side by side: core cycles per call,
// from the time-stamp counter scaled by the core cycles one tick is worth on this machine.
//
// Other processes share the machine, so each case is timed in many short windows (about a million
// ticks each), interleaved with the other cases, the order rotating every round; a case's figure is
// its median window. The windows of one round lie a few milliseconds apart, so the ratio of two cases
// within a round is measured under one load, and the spread of those ratios is kept too.
#pragma once

#include <cpuid.h>
#include <x86intrin.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace cycle_timing {

// The time-stamp counter, fenced on both sides so that no timed instruction drifts past either read.
inline uint64_t Stamp() {
  _mm_lfence();
  const uint64_t ticks = __rdtsc();
  _mm_lfence();
  return ticks;
}

// Core cycles per TSC tick, without hardware performance counters: the best of `tries` runs of a
// chain of 2^20 dependent additions of a register, each one cycle on every x86 core. (Not additions
// of a constant: a core may fold those into one another before they execute, several a cycle, and
// the scale would come out too large.) Interruptions and other processes only ever add ticks, so
// the best run is the truest.
inline double CoreCyclesPerTscTick(int tries = 15) {
  constexpr int kAdditions = 1 << 20;
  uint64_t best = ~uint64_t{0};
  for (int t = 0; t < tries; ++t) {
    uint32_t chain = 0;
    uint32_t addend = 1;
    asm volatile("" : "+r"(addend));  // a value the compiler, and so the instructions, cannot know
    const uint64_t start = Stamp();
    for (int block = 0; block < kAdditions / 1024; ++block)
      asm volatile(".rept 1024\n\taddl %1, %0\n\t.endr" : "+r"(chain) : "r"(addend));
    best = std::min(best, Stamp() - start);
  }
  return static_cast<double>(kAdditions) / static_cast<double>(best);
}

// PLUGIN_BENCH_SHORT=1 in the environment (bench/report.sh passes it on, Wine too): every program
// runs the same code over sizes up to 64 KiB in a few windows, so that a test can see that the
// commands work without timing the machine. Its figures mean nothing.
inline bool ShortRun() {
  const char* value = std::getenv("PLUGIN_BENCH_SHORT");
  return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

// How many windows each case is timed in, at each size (see above); every program uses this one.
inline int WindowsPerCase() { return ShortRun() ? 3 : 31; }

// "AMD EPYC (family 26, model 2)", from CPUID, which Windows programs under Wine can read too.
inline std::string CpuDescription() {
  unsigned brand[12] = {};
  for (unsigned leaf = 0; leaf < 3; ++leaf)
    __get_cpuid(0x80000002 + leaf, &brand[leaf * 4], &brand[leaf * 4 + 1], &brand[leaf * 4 + 2], &brand[leaf * 4 + 3]);
  std::string name(reinterpret_cast<const char*>(brand), sizeof brand);
  name = name.substr(0, name.find('\0'));
  name.erase(0, name.find_first_not_of(' '));
  name.erase(name.find_last_not_of(' ') + 1);
  unsigned a = 0, b = 0, c = 0, d = 0;
  __get_cpuid(1, &a, &b, &c, &d);
  const unsigned family = (a >> 8 & 15) == 15 ? 15 + (a >> 20 & 255) : a >> 8 & 15;
  const unsigned model = (a >> 4 & 15) | ((a >> 8 & 15) >= 6 ? (a >> 16 & 15) << 4 : 0);
  return name + " (family " + std::to_string(family) + ", model " + std::to_string(model) + ")";
}

// Call sizes from 16 bytes up to `largest` (64 KiB in a short run), four times larger each time.
inline std::vector<size_t> CallSizes(size_t largest) {
  if (ShortRun()) largest = std::min<size_t>(largest, 64 << 10);
  std::vector<size_t> sizes;
  for (size_t size = 16; size <= largest; size *= 4) sizes.push_back(size);
  return sizes;
}

// The bytes every benchmark enciphers: the same on both sides, so their outputs can be compared.
inline std::vector<uint8_t> TestData(size_t size) {
  std::vector<uint8_t> data(size);
  for (size_t k = 0; k < size; ++k) data[k] = static_cast<uint8_t>(k * 131 + 7);
  return data;
}

// A 64-bit FNV-1a digest, so that a program with no OpenSSL (pass_cycles) can have its output checked
// against OpenSSL's in another process.
inline uint64_t Digest(const uint8_t* bytes, size_t size) {
  uint64_t hash = 0xcbf29ce484222325;
  for (size_t k = 0; k < size; ++k) hash = (hash ^ bytes[k]) * 0x100000001b3;
  return hash;
}

// The value a given fraction of the way up: 0.5 is the median, and unlike the extremes, the
// quartiles are not set by one window that another process interrupted.
inline double Quantile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5)];
}

template <typename Context>
struct Case {
  const char* name;
  const char* what;
  void (*run)(Context&);
  const uint8_t* (*output)(const Context&);  // the result of the latest call, to be checked; or null
};

// Runs every case in `rounds` windows, interleaved; returns core cycles per call, [case][round].
template <typename Context>
std::vector<std::vector<double>> TimeInterleaved(const std::vector<Case<Context>>& cases, Context& context, int rounds,
                                                 double cyclesPerTick) {
  std::vector<uint64_t> calls;  // per window: about a million ticks' worth, from the fastest of five calls
  for (const auto& c : cases) {
    uint64_t fastest = ~uint64_t{0};
    for (int k = 0; k < 5; ++k) {
      const uint64_t start = Stamp();
      c.run(context);
      fastest = std::min(fastest, Stamp() - start);
    }
    calls.push_back(std::max<uint64_t>(1, 1000000 / std::max<uint64_t>(1, fastest)));
  }
  std::vector<std::vector<double>> perCall(cases.size());
  for (int round = 0; round < rounds; ++round) {
    for (size_t k = 0; k < cases.size(); ++k) {
      const size_t c = (k + round) % cases.size();
      const uint64_t start = Stamp();
      for (uint64_t n = 0; n < calls[c]; ++n) cases[c].run(context);
      perCall[c].push_back(static_cast<double>(Stamp() - start) * cyclesPerTick / static_cast<double>(calls[c]));
    }
  }
  return perCall;
}

// One case at one size: its median and best window, and (when the run had a reference case, e.g.
// OpenSSL) the quartiles of the reference's window over this case's, round by round.
struct Figure {
  std::string name;
  size_t size;
  double median;
  double best;
  double ratioQ1 = 0, ratioMedian = 0, ratioQ3 = 0;
};

inline Figure Summarize(const std::string& name, size_t size, const std::vector<double>& perCall,
                        const std::vector<double>* reference) {
  Figure f{name, size, Quantile(perCall, 0.5), *std::min_element(perCall.begin(), perCall.end())};
  if (reference) {
    std::vector<double> ratios;
    for (size_t round = 0; round < perCall.size(); ++round) ratios.push_back((*reference)[round] / perCall[round]);
    f.ratioQ1 = Quantile(ratios, 0.25);
    f.ratioMedian = Quantile(ratios, 0.5);
    f.ratioQ3 = Quantile(ratios, 0.75);
  }
  return f;
}

// The JSON that bench/report.sh merges and charts. `digests` holds, per size, the digest of the
// output every case was checked against.
struct Run {
  std::string cpu;
  double cyclesPerTick;
  int rounds;
  std::vector<std::pair<std::string, std::string>> cases;  // name, what it times
  std::vector<std::pair<size_t, uint64_t>> digests;
  std::vector<Figure> figures;
};

inline bool WriteJson(const char* path, const Run& run) {
  FILE* f = std::fopen(path, "w");
  if (!f) return false;
  std::fprintf(f, "{\n  \"cpu\": \"%s\",\n  \"core_cycles_per_tsc_tick\": %.4f,\n  \"windows_per_case\": %d,\n",
               run.cpu.c_str(), run.cyclesPerTick, run.rounds);
  std::fprintf(f, "  \"cases\": {");
  for (size_t k = 0; k < run.cases.size(); ++k)
    std::fprintf(f, "%s\n    \"%s\": \"%s\"", k ? "," : "", run.cases[k].first.c_str(), run.cases[k].second.c_str());
  std::fprintf(f, "\n  },\n  \"output_digests\": {");
  for (size_t k = 0; k < run.digests.size(); ++k)
    std::fprintf(f, "%s\"%zu\": \"%016llx\"", k ? ", " : "", run.digests[k].first,
                 static_cast<unsigned long long>(run.digests[k].second));
  std::fprintf(f, "},\n  \"results\": [");
  for (size_t k = 0; k < run.figures.size(); ++k) {
    const Figure& g = run.figures[k];
    const double size = static_cast<double>(g.size);
    std::fprintf(f,
                 "%s\n    {\"case\": \"%s\", \"size\": %zu, \"cycles_per_call_median\": %.1f, "
                 "\"cycles_per_call_min\": %.1f, \"cycles_per_byte_median\": %.4f, \"cycles_per_byte_min\": %.4f",
                 k ? "," : "", g.name.c_str(), g.size, g.median, g.best, g.median / size, g.best / size);
    if (g.ratioMedian > 0)
      std::fprintf(f,
                   ", \"openssl_ratio_per_round_median\": %.3f, \"openssl_ratio_per_round_q1\": %.3f, "
                   "\"openssl_ratio_per_round_q3\": %.3f",
                   g.ratioMedian, g.ratioQ1, g.ratioQ3);
    std::fprintf(f, "}");
  }
  std::fprintf(f, "\n  ]\n}\n");
  return std::fclose(f) == 0;
}

}  // namespace cycle_timing
