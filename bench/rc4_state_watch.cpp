// Watches the machine switch states: once a second, the median cycles per byte of OpenSSL's RC4, the
// native loop and the DLL's loop (rc4_i386.S assembled for x86-64) over 256 KiB, and the cost of a
// 32-bit store and its reload, chained. On the AMD build machine (Zen 5, virtual) all of them move
// together every few seconds to tens of seconds, in every process at once: with the store-reload at
// about 0.7 cycles, OpenSSL's loop runs at about 3.9 cycles a byte; at about 0.5 cycles, at about 5.
// Ours load the next S[i] before each step's stores and stay ahead in both (see rc4_x86_64.S).
//   rc4_state_watch [SECONDS]      (default 60)
#include <openssl/rc4.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "below_4gib.h"
#include "cipher/pass_key.h"
#include "cipher/rc4.h"
#include "cycle_clock.h"

// Assembled for x86-64, the XOR loop runs on a stack below 4 GiB: the fourth argument is its top.
extern "C" void Rc4XorInPlace(Rc4Stream* stream, uint8_t* data, uint32_t n, uint8_t* lowStackTop);

namespace {

constexpr size_t kSize = 256 << 10;

// Core cycles per round trip of a 32-bit value through one memory word (store, then load it back).
double StoreReloadCycles(double cyclesPerTick) {
  constexpr long kLoops = 10000;
  uint32_t word = 0;
  long n = kLoops;
  const uint64_t start = TscNow();
  asm volatile("xorl %%eax, %%eax\n1:\n.rept 10\n\tmovl %%eax, (%1)\n\tmovl (%1), %%eax\n.endr\n\tdecq %0\n\tjnz 1b"
               : "+r"(n)
               : "r"(&word)
               : "rax", "memory");
  return static_cast<double>(TscNow() - start) * cyclesPerTick / (kLoops * 10);
}

double Median(std::vector<double>& values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const double cyclesPerTick = CoreCyclesPerTscTick();
  std::vector<uint8_t> input(kSize), output(kSize);
  for (size_t k = 0; k < kSize; ++k) input[k] = static_cast<uint8_t>(k * 131 + 7);
  ByteBuffer inputBuffer = BufferFromAddress(input.data(), static_cast<int32_t>(kSize));
  ByteBuffer nativeOut;
  uint8_t* low = MapBelow4GiB(256 + kSize);  // S, then the data, for the DLL's loop
  uint8_t* lowStackTop = MapBelow4GiB(4096) + 4096;  // and its stack

  std::printf("CPU: %s\ncore cycles per byte over %zu KiB, median of each second; store-reload in core cycles\n",
              CpuDescription().c_str(), kSize >> 10);
  std::printf("%7s %9s %9s %9s %14s %13s\n", "second", "OpenSSL", "native", "dll", "store-reload", "OpenSSL/native");
  const time_t begin = std::time(nullptr);
  for (time_t second = begin; second - begin < seconds; second = std::time(nullptr)) {
    std::vector<double> openSsl, native, dll, storeReload;
    while (std::time(nullptr) == second) {
      uint64_t start = TscNow();
      RC4_KEY schedule;
      RC4_set_key(&schedule, BufferLength(PassKey), BufferBytes(PassKey));
      RC4(&schedule, kSize, input.data(), output.data());
      openSsl.push_back(static_cast<double>(TscNow() - start) * cyclesPerTick / kSize);

      start = TscNow();
      Rc4Crypt(inputBuffer, nativeOut, PassKey);
      native.push_back(static_cast<double>(TscNow() - start) * cyclesPerTick / kSize);

      start = TscNow();
      std::memcpy(low, PassKeySchedule.bytes, 256);
      Rc4Stream stream{low, 0, 0};
      std::memcpy(low + 256, input.data(), kSize);
      Rc4XorInPlace(&stream, low + 256, static_cast<uint32_t>(kSize), lowStackTop);
      dll.push_back(static_cast<double>(TscNow() - start) * cyclesPerTick / kSize);

      storeReload.push_back(StoreReloadCycles(cyclesPerTick));
    }
    if (std::memcmp(low + 256, output.data(), kSize) != 0 || std::memcmp(BufferBytes(nativeOut), output.data(), kSize) != 0) {
      std::fprintf(stderr, "rc4_state_watch: outputs differ from OpenSSL's\n");
      return 1;
    }
    const double theirs = Median(openSsl), ours = Median(native);
    std::printf("%7ld %9.2f %9.2f %9.2f %14.2f %13.2f\n", static_cast<long>(second - begin), theirs, ours, Median(dll),
                Median(storeReload), theirs / ours);
    std::fflush(stdout);
  }
  ReleaseBuffer(inputBuffer);
  ReleaseBuffer(nativeOut);
  return 0;
}
