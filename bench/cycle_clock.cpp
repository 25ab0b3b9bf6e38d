/*
 * Measures how many core cycles one time-stamp-counter tick is worth by timing a chain of
 * dependent register additions and keeping the fastest run. Also builds a one-line processor
 * description from the first processor's block of /proc/cpuinfo.
 */
#include "cycle_clock.h"

#include <fstream>
#include <map>

double CoreCyclesPerTscTick(int tries) {
  constexpr int kAdditions = 1 << 20;  // 1024 blocks of 1024
  uint64_t best = ~uint64_t{0};
  for (int t = 0; t < tries; ++t) {
    uint32_t chain = 0;
    const uint64_t start = TscNow();
    // The "+r" operand makes every addition wait for the previous one, so each block of 1024 takes
    // about 1024 core cycles.
    for (int block = 0; block < kAdditions / 1024; ++block)
      asm volatile(".rept 1024\n\taddl $1, %0\n\t.endr" : "+r"(chain));
    const uint64_t ticks = TscNow() - start;
    if (ticks < best) best = ticks;
  }
  // For example, 2^20 additions in a best run of 524288 ticks gives 2.0 core cycles per tick.
  return static_cast<double>(kAdditions) / static_cast<double>(best);
}

std::string CpuDescription() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::map<std::string, std::string> fields;
  std::string line;
  while (std::getline(cpuinfo, line) && !line.empty()) {  // the first processor is enough
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    // The value starts two characters past the colon, which skips ": ". A line that ends at its
    // colon gets an empty value.
    fields[name] = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
  }
  // A field missing from the block is read as an empty string, because operator[] inserts it.
  return fields["model name"] + " (" + fields["vendor_id"] + ", family " + fields["cpu family"] + ", model " +
         fields["model"] + ", stepping " + fields["stepping"] + ")";
}
