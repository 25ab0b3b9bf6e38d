// plugin-pass: runs a file through RC4 under the key built into Plugin.dll, in pieces, so that the
// result equals one call of Pass over the whole file while memory stays flat.
#include <cstdio>
#include <string>
#include <vector>

#include "buffer/byte_buffer.h"
#include "cipher/pass_key.h"
#include "cipher/rc4.h"
#include "files.h"
#include "options.h"
#include "overlapped_writer.h"
#include "progress.h"

namespace {

constexpr size_t kChunk = 1024 * 1024;

int Run(const Options& options) {
  InputFile input(options.input);
  OutputFile output(options.output);
  if (!options.output && output.IsTerminal() && !options.force)
    throw ToolError("refusing to write binary data to a terminal (use -o FILE, a redirection, or --force)");

  uint8_t s[256];
  uint8_t t[256];
  Rc4Stream stream = Rc4ScheduleKey(s, t, BufferBytes(PassKey), BufferLength(PassKey));

  Progress progress(!options.quiet && StandardErrorIsTerminal(), input.SizeAtOpen());
  std::vector<uint8_t> chunk(kChunk);
  OverlappedWriter writer(output, kChunk);
  uint64_t done = 0;
  for (;;) {
    const size_t got = input.Read(chunk.data(), chunk.size());
    if (got == 0) break;
    Rc4Combine(stream, chunk.data(), chunk.data(), got);
    writer.Submit(chunk, got);
    done += got;
    progress.Update(done);
  }
  writer.Finish();
  input.CheckUnchanged(done);
  output.Commit();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  const auto options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!options) {
    std::fprintf(stderr, "plugin-pass: %s\nTry 'plugin-pass --help' for more information.\n", error.c_str());
    return 2;
  }
  if (options->help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (options->version) {
    std::puts("plugin-pass 1.0.0.0");
    return 0;
  }
  if (options->keyId) {
    std::puts(PLUGIN_KEY_ID);
    return 0;
  }
  try {
    return Run(*options);
  } catch (const ToolError& e) {
    std::fprintf(stderr, "plugin-pass: %s\n", e.what());
    return 1;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "plugin-pass: out of memory\n");
    return 1;
  }
}
