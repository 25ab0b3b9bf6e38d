// RC4 in core cycles, per call and per byte, for calls of 16 bytes to 16 MiB, side by side in one
// process: the DLL's own instructions (rc4_i386.S, assembled here for x86-64 with 32-bit
// addressing), the native library, and OpenSSL. Every call starts from the key, as Pass does.
//
// Other processes share the machine, so each case is timed in many short windows, interleaved with
// the other cases (the order rotates every round); the figures are the median window (and the best
// one) in core cycles: TSC ticks scaled by the core cycles one tick is worth, measured in this run.
// The build machine (Zen 5, virtual) also changes state every few seconds, for every process at
// once: in one state OpenSSL's loop and the DLL's run faster, in the other the native loop. The
// windows of one round lie within a few milliseconds, so each round's OpenSSL/ours ratio belongs
// to one state; the rounds' quartile ratios show both states when a run spans them.
// Every case's output is checked byte for byte against OpenSSL's before it is timed.
//   rc4_cycles [--json=FILE] [--rounds=N] [--max-size=BYTES]
#include <openssl/rc4.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "below_4gib.h"
#include "buffer/byte_buffer.h"
#include "cipher/pass_key.h"
#include "cipher/rc4.h"
#include "cycle_clock.h"

// rc4_i386.S, assembled for x86-64: the same loop instructions as in the DLL.
extern "C" void Rc4ScheduleAsm(uint8_t* s, const uint8_t* t);
// Assembled for x86-64, the XOR loop runs on a stack below 4 GiB: the fourth argument is its top.
extern "C" void Rc4XorInPlace(Rc4Stream* stream, uint8_t* data, uint32_t n, uint8_t* lowStackTop);

namespace {

struct Options {
  std::string json;
  int rounds = 31;
  size_t maxSize = 16 << 20;
};

// What every case reads and writes. The DLL's tables and output live below 4 GiB, where the
// assembly's 32-bit addresses reach.
struct Workspace {
  std::vector<uint8_t> key;  // the built-in key's bytes, in a buffer of their own
  std::vector<uint8_t> input;
  std::vector<uint8_t> openSslOut;
  ByteBuffer inputBuffer;
  ByteBuffer keyBuffer;      // the same bytes, not the built-in key: scheduled on every call
  ByteBuffer nativeOut;
  uint8_t* low = nullptr;    // S, T, then the output, below 4 GiB
  uint8_t* lowStackTop = nullptr;  // the assembly's stack, below 4 GiB
  size_t size = 0;
};

// As rc4.cpp does: the key, then the filled part copied onto the rest, doubling each time.
void ExpandKey(uint8_t* t, const std::vector<uint8_t>& key) {
  size_t filled = std::min<size_t>(key.size(), 256);
  std::memcpy(t, key.data(), filled);
  for (; filled < 256; filled *= 2) std::memcpy(t + filled, t, std::min<size_t>(filled, 256 - filled));
}

// The DLL's transform for any key: the key schedule in assembly, the copy into the result, then
// the keystream XORed in place (what rc4.cpp and rc4_i386_glue.cpp do around the assembly).
void DllAnyKey(Workspace& w) {
  uint8_t* s = w.low;
  uint8_t* t = w.low + 256;
  uint8_t* out = w.low + 512;
  ExpandKey(t, w.key);
  Rc4ScheduleAsm(s, t);
  Rc4Stream stream{s, 0, 0};
  std::memcpy(out, w.input.data(), w.size);
  Rc4XorInPlace(&stream, out, static_cast<uint32_t>(w.size), w.lowStackTop);
}

// The DLL's transform for its built-in key, as Pass runs it: the permutation made when the library
// was built is copied into S, then as above.
void Dll(Workspace& w) {
  uint8_t* s = w.low;
  uint8_t* out = w.low + 512;
  std::memcpy(s, PassKeySchedule.bytes, 256);
  Rc4Stream stream{s, 0, 0};
  std::memcpy(out, w.input.data(), w.size);
  Rc4XorInPlace(&stream, out, static_cast<uint32_t>(w.size), w.lowStackTop);
}

// The native library's whole transform, allocations included, for the built-in key as Pass calls it.
void Native(Workspace& w) { Rc4Crypt(w.inputBuffer, w.nativeOut, PassKey); }

// The same for any other key (here the built-in key's bytes in a buffer of their own).
void NativeAnyKey(Workspace& w) { Rc4Crypt(w.inputBuffer, w.nativeOut, w.keyBuffer); }

void OpenSsl(Workspace& w) {
  RC4_KEY schedule;
  RC4_set_key(&schedule, static_cast<int>(w.key.size()), w.key.data());
  RC4(&schedule, w.size, w.input.data(), w.openSslOut.data());
}

struct Case {
  const char* name;
  const char* what;
  void (*run)(Workspace&);
  const uint8_t* (*output)(const Workspace&);
};

const uint8_t* DllOutput(const Workspace& w) { return w.low + 512; }
const uint8_t* NativeOutput(const Workspace& w) { return BufferBytes(w.nativeOut); }
const uint8_t* OpenSslOutput(const Workspace& w) { return w.openSslOut.data(); }

const Case kCases[] = {
    {"dll", "the DLL's assembly under its built-in key: copy of the built-in permutation, copy, keystream XOR",
     Dll, DllOutput},
    {"dll_any_key", "the DLL's assembly under another key: key schedule, copy, keystream XOR", DllAnyKey, DllOutput},
    {"native", "native Rc4Crypt under the built-in key, allocations included", Native, NativeOutput},
    {"native_any_key", "native Rc4Crypt under another key, allocations included", NativeAnyKey, NativeOutput},
    {"openssl", "OpenSSL RC4_set_key + RC4", OpenSsl, OpenSslOutput},
};
constexpr size_t kCaseCount = sizeof kCases / sizeof kCases[0];

struct Figure {
  const char* name;
  size_t size;
  double medianPerCall;
  double bestPerCall;
  // OpenSSL's window / this case's window, round by round: median and quartiles
  double ratioMedian;
  double ratioLow;
  double ratioHigh;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The value a given fraction of the way up the sorted values: unlike the extremes, not
// set by one window that another process interrupted.
double Percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5)];
}

Options Parse(int argc, char** argv) {
  Options options;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    if (arg.rfind("--json=", 0) == 0) {
      options.json = arg.substr(7);
    } else if (arg.rfind("--rounds=", 0) == 0) {
      options.rounds = std::max(1, std::atoi(arg.c_str() + 9));
    } else if (arg.rfind("--max-size=", 0) == 0) {
      options.maxSize = std::strtoull(arg.c_str() + 11, nullptr, 10);
    } else {
      std::fprintf(stderr, "usage: rc4_cycles [--json=FILE] [--rounds=N] [--max-size=BYTES]\n");
      std::exit(2);
    }
  }
  return options;
}

void WriteJson(const std::string& path, const std::string& cpu, double ratio, int rounds,
               const std::vector<Figure>& figures) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::fprintf(f, "{\n  \"cpu\": \"%s\",\n  \"core_cycles_per_tsc_tick\": %.4f,\n  \"windows_per_case\": %d,\n",
               cpu.c_str(), ratio, rounds);
  std::fprintf(f, "  \"cases\": {");
  for (size_t c = 0; c < kCaseCount; ++c)
    std::fprintf(f, "%s\n    \"%s\": \"%s\"", c ? "," : "", kCases[c].name, kCases[c].what);
  std::fprintf(f, "\n  },\n  \"results\": [");
  for (size_t k = 0; k < figures.size(); ++k) {
    const Figure& g = figures[k];
    std::fprintf(f,
                 "%s\n    {\"case\": \"%s\", \"size\": %zu, \"cycles_per_call_median\": %.1f, "
                 "\"cycles_per_call_min\": %.1f, \"cycles_per_byte_median\": %.4f, \"cycles_per_byte_min\": %.4f, "
                 "\"openssl_ratio_per_round_median\": %.3f, \"openssl_ratio_per_round_q1\": %.3f, "
                 "\"openssl_ratio_per_round_q3\": %.3f}",
                 k ? "," : "", g.name, g.size, g.medianPerCall, g.bestPerCall, g.medianPerCall / g.size,
                 g.bestPerCall / g.size, g.ratioMedian, g.ratioLow, g.ratioHigh);
  }
  std::fprintf(f, "\n  ]\n}\n");
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = Parse(argc, argv);
  std::vector<size_t> sizes;
  for (size_t size = 16; size <= options.maxSize; size *= 4) sizes.push_back(size);

  Workspace w;
  w.key.assign(BufferBytes(PassKey), BufferBytes(PassKey) + BufferLength(PassKey));
  w.keyBuffer = BufferFromAddress(w.key.data(), static_cast<int32_t>(w.key.size()));
  w.low = MapBelow4GiB(512 + options.maxSize);
  w.lowStackTop = MapBelow4GiB(4096) + 4096;

  const std::string cpu = CpuDescription();
  const double ratio = CoreCyclesPerTscTick();
  std::printf("CPU: %s\ncore cycles per TSC tick: %.3f (dependent additions, best of 15)\n", cpu.c_str(), ratio);
  std::printf("per call: median of %d windows, interleaved (best window in brackets)\n\n", options.rounds);
  std::printf("%9s", "size");
  for (const Case& c : kCases) std::printf(" %24s", c.name);
  std::printf("\n");

  std::vector<Figure> figures;
  for (size_t size : sizes) {
    w.size = size;
    w.input.resize(size);
    for (size_t k = 0; k < size; ++k) w.input[k] = static_cast<uint8_t>(k * 131 + 7);
    w.openSslOut.assign(size, 0);
    ReleaseBuffer(w.inputBuffer);
    w.inputBuffer = BufferFromAddress(w.input.data(), static_cast<int32_t>(size));

    OpenSsl(w);
    const std::vector<uint8_t> expected = w.openSslOut;
    for (const Case& c : kCases) {
      c.run(w);
      if (std::memcmp(c.output(w), expected.data(), size) != 0) {
        std::fprintf(stderr, "%s differs from OpenSSL at %zu bytes\n", c.name, size);
        return 1;
      }
    }

    // Calls per window: about a million TSC ticks (half a millisecond here), from a first call of each case.
    size_t calls[kCaseCount];
    for (size_t c = 0; c < kCaseCount; ++c) {
      const uint64_t start = TscNow();
      kCases[c].run(w);
      const uint64_t once = std::max<uint64_t>(1, TscNow() - start);
      calls[c] = std::max<uint64_t>(1, 1000000 / once);
    }
    std::vector<double> perCall[kCaseCount];
    for (int round = 0; round < options.rounds; ++round) {
      for (size_t k = 0; k < kCaseCount; ++k) {
        const size_t c = (k + round) % kCaseCount;
        const uint64_t start = TscNow();
        for (size_t n = 0; n < calls[c]; ++n) kCases[c].run(w);
        const uint64_t ticks = TscNow() - start;
        perCall[c].push_back(static_cast<double>(ticks) * ratio / static_cast<double>(calls[c]));
      }
    }

    std::printf("%9zu", size);
    const std::vector<double>& openSsl = perCall[kCaseCount - 1];
    for (size_t c = 0; c < kCaseCount; ++c) {
      std::vector<double> ratios;
      for (size_t round = 0; round < openSsl.size(); ++round) ratios.push_back(openSsl[round] / perCall[c][round]);
      const Figure g{kCases[c].name, size, Median(perCall[c]), *std::min_element(perCall[c].begin(), perCall[c].end()),
                     Median(ratios), Percentile(ratios, 0.25), Percentile(ratios, 0.75)};
      figures.push_back(g);
      char cell[64];
      std::snprintf(cell, sizeof cell, "%.0f (%.0f) %.2f/B", g.medianPerCall, g.bestPerCall, g.medianPerCall / size);
      std::printf(" %24s", cell);
    }
    std::printf("\n");
    std::fflush(stdout);
  }

  std::printf("\nours / OpenSSL speed (OpenSSL's median cycles / ours; in brackets, the lower and upper quartile\n"
              "of the rounds' ratios, each from windows a few milliseconds apart):\n%9s", "size");
  for (size_t c = 0; c + 1 < kCaseCount; ++c) std::printf(" %22s", kCases[c].name);
  std::printf("\n");
  for (size_t s = 0; s < sizes.size(); ++s) {
    const double theirs = figures[s * kCaseCount + kCaseCount - 1].medianPerCall;
    std::printf("%9zu", sizes[s]);
    for (size_t c = 0; c + 1 < kCaseCount; ++c) {
      const Figure& g = figures[s * kCaseCount + c];
      char cell[64];
      std::snprintf(cell, sizeof cell, "%.2f (%.2f-%.2f)", theirs / g.medianPerCall, g.ratioLow, g.ratioHigh);
      std::printf(" %22s", cell);
    }
    std::printf("\n");
  }

  if (!options.json.empty()) WriteJson(options.json, cpu, ratio, options.rounds, figures);
  ReleaseBuffer(w.inputBuffer);
  ReleaseBuffer(w.nativeOut);
  ReleaseBuffer(w.keyBuffer);
  return 0;
}
