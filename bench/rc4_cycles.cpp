// RC4 in core cycles per call and per byte, for calls of 16 bytes to 16 MiB, side by side in one
// process: the DLL's own instructions (rc4_x86.S, assembled here for x86-64 with 32-bit addressing,
// its tables and data below 4 GiB), the native library, OpenSSL, and the floor: a plain XOR of the
// call's bytes with as many bytes of another buffer, which no RC4 can beat. Every call starts from
// the key, as Pass does, and every case's output is checked byte for byte against OpenSSL's before
// it is timed.
//   rc4_cycles [--json=FILE] [--rounds=N] [--max-size=BYTES] [--cases=NAME,...]
//   rc4_cycles --watch=SECONDS
//
// Some machines change speed every few seconds, for every process at once, and not for every loop
// alike (docs/performance.md shows one). --watch follows that second by second instead: the median
// cycles per byte of OpenSSL, the native loop and the DLL's loop over 256 KiB, beside the cost of a
// 32-bit store and its reload, chained, which tells such states apart.
#include <emmintrin.h>
#include <openssl/rc4.h>

#include <cstdlib>
#include <ctime>

#include "below_4gib.h"
#include "buffer/byte_buffer.h"
#include "cipher/pass_key.h"
#include "cipher/rc4.h"
#include "cipher/rc4_implementation.h"
#include "cipher/rc4_transform.h"
#include "cycle_timing.h"

// rc4_x86.S, assembled for x86-64. Its long-run loop addresses a table on its own stack, so it runs
// on a stack below 4 GiB, whose top is the fourth argument.
extern "C" void Rc4ScheduleAsm(uint8_t* s, const uint8_t* t);
extern "C" void Rc4XorInPlace(Rc4Stream* stream, uint8_t* data, uint32_t n, uint8_t* lowStackTop);

namespace {

using cycle_timing::Stamp;

// What every case reads and writes.
struct Workspace {
  std::vector<uint8_t> key;  // the built-in key's bytes, for OpenSSL and the "any key" cases
  ByteBuffer keyBuffer;      // the same bytes, not the built-in key: scheduled on every call
  ByteBuffer newKeyBuffer;   // the same bytes but the first, which changes on every call
  uint8_t newKeyCalls = 0;   // calls since the size was set: the first call uses the built-in key's bytes
  std::vector<uint8_t> input;
  ByteBuffer inputBuffer;
  ByteBuffer nativeOut;
  std::vector<uint8_t> openSslOut;  // made once
  std::vector<uint8_t> keystreamRoom;  // OpenSSL's keystream for the size, for the floor, at `keystream`
  const uint8_t* keystream = nullptr;
  uint8_t* hostBlock = nullptr;     // a fresh block per call, as a host pays for its result
  uint8_t* low = nullptr;           // the DLL's S, T and output, below 4 GiB
  uint8_t* lowStackTop = nullptr;
  size_t size = 0;
};

// The DLL's transform, as Pass runs it between its heap calls: the keystream made when the library
// was built XORed from the input into the result; past it, RC4's state after it copied into S, the
// rest of the input copied into the result and the keystream XORed in.
void Dll(Workspace& w) {
  const size_t known = std::min<size_t>(w.size, PassKeyPrefix.length);
  uint8_t* out = w.low + 512;
  XorWithKeystream(w.input.data(), PassKeyPrefix.keystream, out, known);
  if (known == w.size) return;
  std::memcpy(w.low, PassKeyPrefix.s, 256);
  Rc4Stream stream{w.low, PassKeyPrefix.i, PassKeyPrefix.j};
  std::memcpy(out + known, w.input.data() + known, w.size - known);
  Rc4XorInPlace(&stream, out + known, static_cast<uint32_t>(w.size - known), w.lowStackTop);
}

// The DLL's loops over the whole call, from the built-in key's permutation: the transform without
// the prefix (a build with PLUGIN_KEYSTREAM_PREFIX=0).
void DllLoops(Workspace& w) {
  std::memcpy(w.low, PassKeySchedule.bytes, 256);
  Rc4Stream stream{w.low, 0, 0};
  std::memcpy(w.low + 512, w.input.data(), w.size);
  Rc4XorInPlace(&stream, w.low + 512, static_cast<uint32_t>(w.size), w.lowStackTop);
}

// The same instructions under any other key, which the DLL's assembly schedules itself.
void DllAnyKey(Workspace& w) {
  Rc4ExpandKey(w.low + 256, w.key.data(), static_cast<int32_t>(w.key.size()));
  Rc4ScheduleAsm(w.low, w.low + 256);
  Rc4Stream stream{w.low, 0, 0};
  std::memcpy(w.low + 512, w.input.data(), w.size);
  Rc4XorInPlace(&stream, w.low + 512, static_cast<uint32_t>(w.size), w.lowStackTop);
}

void Native(Workspace& w) { Rc4Crypt(w.inputBuffer, w.nativeOut, PassKey); }

// Native Rc4Crypt as a build without the prefix runs it: the loops over the whole call.
void NativeLoops(Workspace& w) {
  CryptWith(w.inputBuffer, w.nativeOut, [](uint8_t* s, uint8_t*, const uint8_t* in, uint8_t* out, uint32_t n) {
    std::memcpy(s, PassKeySchedule.bytes, 256);
    Rc4Stream stream{s, 0, 0};
    Rc4Combine(stream, in, out, n);
  });
}
void NativeAnyKey(Workspace& w) { Rc4Crypt(w.inputBuffer, w.nativeOut, w.keyBuffer); }

// The loops' rare fix-up branches fall at the same places in every call under one key, and a branch
// predictor can learn those places across calls; under a new key on every call it cannot, as over
// one long call. The first call after the size is set uses the built-in key's bytes, so that its
// output can be checked against OpenSSL's; the next 255 calls each use another first byte.
void NativeNewKey(Workspace& w) {
  BufferBytes(w.newKeyBuffer)[0] = static_cast<uint8_t>(w.key[0] ^ w.newKeyCalls++);
  Rc4Crypt(w.inputBuffer, w.nativeOut, w.newKeyBuffer);
}

void OpenSsl(Workspace& w) {
  RC4_KEY schedule;
  RC4_set_key(&schedule, static_cast<int>(w.key.size()), w.key.data());
  RC4(&schedule, w.size, w.input.data(), w.openSslOut.data());
}

// OpenSSL as a host doing Pass's job would call it: the result in a new block, which the host
// releases (here, at the next call, like Rc4Crypt's output). The native cases allocate too.
void OpenSslFreshBlock(Workspace& w) {
  std::free(w.hostBlock);
  w.hostBlock = static_cast<uint8_t*>(std::malloc(w.size));
  RC4_KEY schedule;
  RC4_set_key(&schedule, static_cast<int>(w.key.size()), w.key.data());
  RC4(&schedule, w.size, w.input.data(), w.hostBlock);
}

// The floor: the call's bytes XORed with as many of another buffer (the keystream, made beforehand)
// into the DLL cases' output, sixteen bytes at a time with SSE2, and nothing else.
void Floor(Workspace& w) {
  // Local copies: a byte store may alias the workspace, which would reload its fields at every step.
  const uint8_t* in = w.input.data();
  const uint8_t* known = w.keystream;
  uint8_t* out = w.low + 512;
  const size_t n = w.size;
  size_t k = 0;
  for (; n - k >= 16; k += 16) {
    const __m128i data = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k));
    const __m128i keystream = _mm_loadu_si128(reinterpret_cast<const __m128i*>(known + k));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_xor_si128(data, keystream));
  }
  for (; k < n; ++k) out[k] = in[k] ^ known[k];
}

const uint8_t* DllOutput(const Workspace& w) { return w.low + 512; }
const uint8_t* NativeOutput(const Workspace& w) { return BufferBytes(w.nativeOut); }
const uint8_t* OpenSslOutput(const Workspace& w) { return w.openSslOut.data(); }
const uint8_t* FreshBlockOutput(const Workspace& w) { return w.hostBlock; }

using Rc4Case = cycle_timing::Case<Workspace>;

// "openssl" is the reference: every case is checked against its output and compared with its speed.
const Rc4Case kCases[] = {
    {"dll", "the DLL's transform, built-in key: XOR of the built-in keystream, past it the assembly", Dll, DllOutput},
    {"dll_loops", "the DLL's assembly alone, built-in key: copy of its permutation, copy, keystream XOR", DllLoops,
     DllOutput},
    {"dll_any_key", "the DLL's assembly, another key: key schedule, copy, keystream XOR", DllAnyKey, DllOutput},
    {"native", "native Rc4Crypt, built-in key, allocations included", Native, NativeOutput},
    {"native_loops", "native Rc4Crypt's loops alone, built-in key, allocations included", NativeLoops, NativeOutput},
    {"native_any_key", "native Rc4Crypt, another key, allocations included", NativeAnyKey, NativeOutput},
    {"native_new_key", "native Rc4Crypt, a new key on every call, allocations included", NativeNewKey, NativeOutput},
    {"openssl_fresh_block", "OpenSSL RC4_set_key + RC4 into a fresh malloc block per call, freed", OpenSslFreshBlock,
     FreshBlockOutput},
    {"openssl", "OpenSSL RC4_set_key + RC4 into a buffer made once", OpenSsl, OpenSslOutput},
    {"floor", "plain SSE2 XOR of the input with a keystream made beforehand, into a buffer made once", Floor,
     DllOutput},
};

const Rc4Case& Named(const std::string& name) {
  return *std::find_if(std::begin(kCases), std::end(kCases), [&](const Rc4Case& c) { return name == c.name; });
}

struct Options {
  std::string json;
  int rounds = cycle_timing::WindowsPerCase();
  size_t maxSize = 16 << 20;
  std::vector<Rc4Case> cases;
  int watchSeconds = 0;
};

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: rc4_cycles [--json=FILE] [--rounds=N] [--max-size=BYTES] [--cases=NAME,...]\n"
               "       rc4_cycles --watch=SECONDS\n");
  std::exit(2);
}

Options Parse(int argc, char** argv) {
  Options options;
  std::string names;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    const std::string value = arg.substr(arg.find('=') + 1);
    if (arg.rfind("--json=", 0) == 0) {
      options.json = value;
    } else if (arg.rfind("--rounds=", 0) == 0) {
      options.rounds = std::max(1, std::atoi(value.c_str()));
    } else if (arg.rfind("--max-size=", 0) == 0) {
      options.maxSize = std::max<size_t>(16, std::strtoull(value.c_str(), nullptr, 10));
    } else if (arg.rfind("--cases=", 0) == 0) {
      names = "," + value + ",";
    } else if (arg.rfind("--watch=", 0) == 0) {
      options.watchSeconds = std::max(1, std::atoi(value.c_str()));
    } else {
      Usage();
    }
  }
  for (const Rc4Case& c : kCases)
    if (names.empty() || names.find("," + std::string(c.name) + ",") != std::string::npos) options.cases.push_back(c);
  if (options.cases.empty()) Usage();
  if (cycle_timing::ShortRun()) options.watchSeconds = std::min(options.watchSeconds, 2);
  return options;
}

void SetSize(Workspace& w, size_t size) {
  w.size = size;
  w.input = cycle_timing::TestData(size);
  w.openSslOut.assign(size, 0);
  // The floor's keystream lies half a page away from the output, modulo 4 KiB: a load at the same
  // offset in its page as a store still in flight waits for it on some cores, and buffers placed at
  // random would make the floor a matter of luck.
  w.keystreamRoom.assign(size + 4096, 0);
  const uintptr_t out = reinterpret_cast<uintptr_t>(w.low + 512);
  const uintptr_t room = reinterpret_cast<uintptr_t>(w.keystreamRoom.data());
  uint8_t* keystream = w.keystreamRoom.data() + ((out + 2048 - room) & 4095);
  RC4_KEY schedule;
  RC4_set_key(&schedule, static_cast<int>(w.key.size()), w.key.data());
  RC4(&schedule, size, keystream, keystream);
  w.keystream = keystream;
  ReleaseBuffer(w.inputBuffer);
  w.inputBuffer = BufferFromAddress(w.input.data(), static_cast<int32_t>(size));
  w.newKeyCalls = 0;
}

// Runs each case once and compares its output with OpenSSL's; names the first that differs.
const char* FirstWrong(Workspace& w, const std::vector<Rc4Case>& cases) {
  OpenSsl(w);
  const std::vector<uint8_t> expected = w.openSslOut;
  for (const Rc4Case& c : cases) {
    c.run(w);
    if (std::memcmp(c.output(w), expected.data(), w.size) != 0) return c.name;
  }
  return nullptr;
}

// Prints one table: a row per size, a column per case.
template <typename Cell>
void PrintTable(const char* title, const std::vector<Rc4Case>& cases, const std::vector<size_t>& sizes,
                const std::vector<cycle_timing::Figure>& figures, Cell cell) {
  std::printf("\n%s\n%9s", title, "size");
  for (const Rc4Case& c : cases) std::printf(" %20s", c.name);
  std::printf("\n");
  for (size_t s = 0; s < sizes.size(); ++s) {
    std::printf("%9zu", sizes[s]);
    for (size_t c = 0; c < cases.size(); ++c) std::printf(" %20s", cell(figures[s * cases.size() + c]).c_str());
    std::printf("\n");
  }
}

std::string Format(const char* format, double a, double b = 0, double c = 0) {
  char text[64];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

int Table(const Options& options, Workspace& w, double cyclesPerTick) {
  const std::vector<Rc4Case>& timed = options.cases;
  size_t reference = timed.size();  // OpenSSL's place among the cases, if it is one
  for (size_t c = 0; c < timed.size(); ++c)
    if (std::string(timed[c].name) == "openssl") reference = c;
  cycle_timing::Run run{cycle_timing::CpuDescription(), cyclesPerTick, options.rounds, {}, {}, {}};
  for (const Rc4Case& c : options.cases) run.cases.emplace_back(c.name, c.what);
  std::printf("CPU: %s\ncore cycles per TSC tick: %.3f\n", run.cpu.c_str(), cyclesPerTick);

  const std::vector<size_t> sizes = cycle_timing::CallSizes(options.maxSize);
  for (size_t size : sizes) {
    SetSize(w, size);
    if (const char* wrong = FirstWrong(w, options.cases)) {
      std::fprintf(stderr, "rc4_cycles: %s differs from OpenSSL at %zu bytes\n", wrong, size);
      return 1;
    }
    run.digests.emplace_back(size, cycle_timing::Digest(w.openSslOut.data(), size));
    const auto perCall = cycle_timing::TimeInterleaved(timed, w, options.rounds, cyclesPerTick);
    for (size_t c = 0; c < timed.size(); ++c)
      run.figures.push_back(cycle_timing::Summarize(timed[c].name, size, perCall[c],
                                                    reference < timed.size() ? &perCall[reference] : nullptr));
  }

  std::printf("Median of %d interleaved windows per case; outputs checked against OpenSSL's.\n", options.rounds);
  PrintTable("core cycles per call (per byte)", options.cases, sizes, run.figures, [](const cycle_timing::Figure& f) {
    return Format("%.0f (%.2f)", f.median, f.median / static_cast<double>(f.size));
  });
  if (reference < timed.size())
    PrintTable("speed against OpenSSL (its cycles / the case's; round by round: median, quartiles)", options.cases,
               sizes, run.figures, [](const cycle_timing::Figure& f) {
                 if (f.name == "openssl") return std::string();
                 return Format("%.2f (%.2f-%.2f)", f.ratioMedian, f.ratioQ1, f.ratioQ3);
               });
  const bool hasFloor = std::any_of(run.figures.begin(), run.figures.end(),
                                  [](const cycle_timing::Figure& f) { return f.name == "floor"; });
  if (hasFloor)
    PrintTable("against the floor (the case's cycles / the floor's, medians)", options.cases, sizes, run.figures,
               [&](const cycle_timing::Figure& f) {
                 const auto floor = std::find_if(run.figures.begin(), run.figures.end(),
                                                 [&](const auto& g) { return g.name == "floor" && g.size == f.size; });
                 return f.name == "floor" ? std::string() : Format("%.2f", f.median / floor->median);
               });
  if (!options.json.empty() && !cycle_timing::WriteJson(options.json.c_str(), run)) {
    std::perror(options.json.c_str());
    return 1;
  }
  return 0;
}

// Core cycles per round trip of a 32-bit value through one memory word: stored, then loaded back.
double StoreReloadCycles(double cyclesPerTick) {
  constexpr long kLoops = 10000;
  uint32_t word = 0;
  long n = kLoops;
  const uint64_t start = Stamp();
  asm volatile("xorl %%eax, %%eax\n1:\n.rept 10\n\tmovl %%eax, (%1)\n\tmovl (%1), %%eax\n.endr\n\tdecq %0\n\tjnz 1b"
               : "+r"(n)
               : "r"(&word)
               : "rax", "memory");
  return static_cast<double>(Stamp() - start) * cyclesPerTick / (kLoops * 10);
}

int Watch(int seconds, Workspace& w, double cyclesPerTick) {
  constexpr size_t kSize = 256 << 10;
  const std::vector<Rc4Case> watched = {Named("openssl"), Named("native"), Named("dll")};
  SetSize(w, kSize);
  std::printf("CPU: %s\ncore cycles per byte over %zu KiB, median of each second; store-reload in core cycles\n",
              cycle_timing::CpuDescription().c_str(), kSize >> 10);
  std::printf("%7s %9s %9s %9s %14s %15s\n", "second", "openssl", "native", "dll", "store-reload", "openssl/native");
  const time_t begin = std::time(nullptr);
  for (time_t second = begin; second - begin < seconds; second = std::time(nullptr)) {
    if (const char* wrong = FirstWrong(w, watched)) {
      std::fprintf(stderr, "rc4_cycles: %s differs from OpenSSL\n", wrong);
      return 1;
    }
    std::vector<double> perByte[3], storeReload;
    while (std::time(nullptr) == second) {
      for (size_t c = 0; c < watched.size(); ++c) {
        const uint64_t start = Stamp();
        watched[c].run(w);
        perByte[c].push_back(static_cast<double>(Stamp() - start) * cyclesPerTick / kSize);
      }
      storeReload.push_back(StoreReloadCycles(cyclesPerTick));
    }
    const double openSsl = cycle_timing::Quantile(perByte[0], 0.5), native = cycle_timing::Quantile(perByte[1], 0.5);
    std::printf("%7ld %9.2f %9.2f %9.2f %14.2f %15.2f\n", static_cast<long>(second - begin), openSsl, native,
                cycle_timing::Quantile(perByte[2], 0.5), cycle_timing::Quantile(storeReload, 0.5), openSsl / native);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = Parse(argc, argv);
  Workspace w;
  w.key.assign(BufferBytes(PassKey), BufferBytes(PassKey) + BufferLength(PassKey));
  w.keyBuffer = BufferFromAddress(w.key.data(), static_cast<int32_t>(w.key.size()));
  w.newKeyBuffer = BufferFromAddress(w.key.data(), static_cast<int32_t>(w.key.size()));
  w.low = MapBelow4GiB(512 + std::max<size_t>(options.maxSize, 256 << 10));
  w.lowStackTop = MapBelow4GiB(4096) + 4096;
  const double cyclesPerTick = cycle_timing::CoreCyclesPerTscTick();
  const int status =
      options.watchSeconds ? Watch(options.watchSeconds, w, cyclesPerTick) : Table(options, w, cyclesPerTick);
  ReleaseBuffer(w.inputBuffer);
  ReleaseBuffer(w.nativeOut);
  ReleaseBuffer(w.keyBuffer);
  ReleaseBuffer(w.newKeyBuffer);
  std::free(w.hostBlock);
  return status;
}
