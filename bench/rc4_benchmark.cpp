// Throughput of the library's transform against OpenSSL's RC4, side by side in one run. Both key
// afresh on every call, as Pass does; ours includes its allocations (tables, output buffer).
// Prints Google Benchmark's report (--benchmark_format), then the ratio ours / OpenSSL per size: the
// medians with --benchmark_repetitions.
#include <benchmark/benchmark.h>
#include <openssl/rc4.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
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

// Passes every report on to the reporter --benchmark_format asks for, and keeps bytes per second of
// each benchmark for the ratio table: the median when runs are repeated, else the single run.
class RatioReporter : public benchmark::BenchmarkReporter {
 public:
  explicit RatioReporter(benchmark::BenchmarkReporter* display) : display_(display) {}

  bool ReportContext(const Context& context) override { return display_->ReportContext(context); }
  void Finalize() override { display_->Finalize(); }

  void ReportRuns(const std::vector<Run>& runs) override {
    display_->ReportRuns(runs);
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      const auto rate = run.counters.find("bytes_per_second");
      if ((median || single) && rate != run.counters.end())
        rates[run.run_name.function_name][std::stoll(run.run_name.args)] = rate->second;
    }
  }

  std::map<std::string, std::map<int64_t, double>> rates;

 private:
  std::unique_ptr<benchmark::BenchmarkReporter> display_;
};

}  // namespace

BENCHMARK(Ours)->Arg(16)->Arg(256)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20);
BENCHMARK(OpenSsl)->Arg(16)->Arg(256)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20);
BENCHMARK(WholePass)->Arg(16)->Arg(256)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20);

int main(int argc, char** argv) {
  bool consoleFormat = true;
  for (int k = 1; k < argc; ++k)
    if (std::strncmp(argv[k], "--benchmark_format=", 19) == 0) consoleFormat = std::strcmp(argv[k] + 19, "console") == 0;
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter(benchmark::CreateDefaultDisplayReporter());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Beside JSON or CSV on standard output, the table goes to standard error.
  FILE* table = consoleFormat ? stdout : stderr;
  std::fprintf(table, "\n%10s %14s %14s %14s %12s %12s\n", "size", "ours MB/s", "OpenSSL MB/s", "Pass MB/s",
              "ours/OpenSSL", "Pass/OpenSSL");
  for (int64_t size : kSizes) {
    const double ours = reporter.rates["Ours"][size] / 1e6;
    const double theirs = reporter.rates["OpenSsl"][size] / 1e6;
    const double pass = reporter.rates["WholePass"][size] / 1e6;
    if (theirs > 0)
      std::fprintf(table, "%10lld %14.1f %14.1f %14.1f %12.2f %12.2f\n", static_cast<long long>(size), ours, theirs, pass,
                  ours / theirs, pass / theirs);
  }
  benchmark::Shutdown();
}
