// Core clock cycles, read natively on x86-64 without hardware performance counters: the time-stamp
// counter, scaled by how many core cycles one TSC tick is worth, measured on a chain of dependent
// one-cycle additions.
#pragma once

#include <cstdint>
#include <string>

#include <x86intrin.h>

inline uint64_t TscNow() {
  unsigned aux;
  return __rdtscp(&aux);
}

// Core cycles per TSC tick, the best of `tries` runs of a chain of 2^20 dependent additions (each
// one cycle on every x86-64 core): interruptions and other processes only ever add ticks.
double CoreCyclesPerTscTick(int tries = 15);

// "AMD EPYC (family 26, model 2, stepping 1)", from /proc/cpuinfo.
std::string CpuDescription();
