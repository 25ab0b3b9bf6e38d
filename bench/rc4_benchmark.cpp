// Throughput of the library's transform against OpenSSL's RC4, side by side in one run. Both key
// afresh on every call, as Pass does; ours includes its allocations (tables, output buffer).
// Prints Google Benchmark's table, then the ratio ours / OpenSSL per size.
#include <benchmark/benchmark.h>
#include <openssl/rc4.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "buffer/byte_buffer.h"
#include "buffer/memory.h"
#include "cipher/pass_key.h"
#include "cipher/rc4.h"
#include "plugin.h"

namespace {

const int64_t kSizes[] = {16, 256, 4 << 10, 64 << 10, 1 << 20, 16 << 20};

std::vector<uint8_t> Data(size_t size) {
  std::vector<uint8_t> data(size);
  for (size_t k = 0; k < size; ++k) data[k] = static_cast<uint8_t>(k * 131 + 7);
  return data;
}

void Ours(benchmark::State& state) {
  const auto data = Data(static_cast<size_t>(state.range(0)));
  ByteBuffer input = BufferFromAddress(data.data(), static_cast<int32_t>(data.size()));
  for (auto _ : state) {
    ByteBuffer output;
    Rc4Crypt(input, output, PassKey);
    benchmark::DoNotOptimize(BufferBytes(output));
    ReleaseBuffer(output);
  }
  ReleaseBuffer(input);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void OpenSsl(benchmark::State& state) {
  const auto data = Data(static_cast<size_t>(state.range(0)));
  std::vector<uint8_t> out(data.size());
  const uint8_t* key = BufferBytes(PassKey);
  for (auto _ : state) {
    RC4_KEY schedule;
    RC4_set_key(&schedule, 16, key);
    RC4(&schedule, data.size(), data.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The whole entry point: copy in, transform, the caller's block, copy out, and the caller's free.
void WholePass(benchmark::State& state) {
  const auto data = Data(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    void* block = nullptr;
    int32_t length = 0;
    Pass(data.data(), static_cast<int32_t>(data.size()), &block, &length);
    benchmark::DoNotOptimize(block);
    FreeBlock(block);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Remembers bytes per second of every run, to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const std::string name = run.benchmark_name();
      const size_t slash = name.find('/');
      const auto rate = run.counters.find("bytes_per_second");
      if (slash != std::string::npos && rate != run.counters.end())
        rates[name.substr(0, slash)][std::stoll(name.substr(slash + 1))] = rate->second;
    }
  }
  std::map<std::string, std::map<int64_t, double>> rates;
};

}  // namespace

BENCHMARK(Ours)->Arg(16)->Arg(256)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20);
BENCHMARK(OpenSsl)->Arg(16)->Arg(256)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20);
BENCHMARK(WholePass)->Arg(16)->Arg(256)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%10s %14s %14s %14s %12s %12s\n", "size", "ours MB/s", "OpenSSL MB/s", "Pass MB/s",
              "ours/OpenSSL", "Pass/OpenSSL");
  for (int64_t size : kSizes) {
    const double ours = reporter.rates["Ours"][size] / 1e6;
    const double theirs = reporter.rates["OpenSsl"][size] / 1e6;
    const double pass = reporter.rates["WholePass"][size] / 1e6;
    if (theirs > 0)
      std::printf("%10lld %14.1f %14.1f %14.1f %12.2f %12.2f\n", static_cast<long long>(size), ours, theirs, pass,
                  ours / theirs, pass / theirs);
  }
  benchmark::Shutdown();
}
