// plugin-pass: runs a file through RC4 under the key built into Plugin.dll, in pieces, so that the
// result equals one call of Pass over the whole file while memory stays flat.
#include <cstdio>
#include <string>
#include <vector>

#include "buffer/byte_buffer.h"
#include "cipher/pass_key.h"
#include "cipher/rc4.h"
#include "files.h"
#include "host_memory.h"
#include "options.h"
#include "overlapped_writer.h"
#include "piece_size.h"
#include "progress.h"

namespace {

void WarnAboutHostMemory(const Options& options, const std::string& label, uint64_t size) {
  if (options.quiet) return;
  if (const auto warning = HostMemoryWarning(label, size)) PrintError("plugin-pass: " + *warning);
}

int Run(const Options& options) {
  InputFile input(options.input);
  OutputFile output(options.output, input, options.force);
  if (!options.output && output.IsTerminal() && !options.force)
    throw ToolError("refusing to write binary data to a terminal (use -o FILE, a redirection, or --force)");
  // A file's size is known now; a stream's only at its end.
  if (input.BytesAhead()) WarnAboutHostMemory(options, input.Label(), *input.BytesAhead());

  uint8_t s[256];
  uint8_t t[256];
  Rc4Stream stream = Rc4ScheduleKey(s, t, BufferBytes(PassKey), BufferLength(PassKey));

  Progress progress(!options.quiet && StandardErrorIsTerminal(), input.BytesAhead());
  std::vector<uint8_t> piece(kPieceSize);
  OverlappedWriter writer(output, kPieceSize);
  uint64_t done = 0;
  for (;;) {
    const size_t got = input.Read(piece.data(), piece.size());
    if (got == 0) break;
    Rc4Combine(stream, piece.data(), piece.data(), got);
    writer.Submit(piece, got);
    done += got;
    progress.Update(done);
  }
  writer.Finish();
  input.CheckUnchanged(done);
  if (!input.BytesAhead()) WarnAboutHostMemory(options, input.Label(), done);
  input.Close();
  output.Commit();
  return 0;
}

// Prints `text`; on failure (a closed or full standard output) says why and returns false.
bool PrintToStandardOutput(const char* text) {
  if (std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0) return true;
  PrintError("plugin-pass: standard output: " + LastErrorMessage());
  return false;
}

int RunTool(const std::vector<std::string>& arguments) {
  if (!OpenStandardDescriptors()) return 1;  // nowhere to say why: /dev/null cannot be opened
  std::string error;
  const auto options = ParseOptions(arguments, error);
  if (!options) {
    PrintError("plugin-pass: " + error + "\nTry 'plugin-pass --help' for more information.");
    return 2;
  }
  if (options->help) return PrintToStandardOutput(kUsage) ? 0 : 1;
  if (options->version) return PrintToStandardOutput("plugin-pass " PLUGIN_VERSION "\n") ? 0 : 1;
  if (options->keyId) return PrintToStandardOutput(PLUGIN_KEY_ID "\n") ? 0 : 1;
  try {
    return Run(*options);
  } catch (const ToolError& e) {
    PrintError(std::string("plugin-pass: ") + e.what());
  } catch (const std::bad_alloc&) {
    PrintError("plugin-pass: out of memory");
  }
  return 1;
}

}  // namespace

#ifdef _WIN32
// Arguments arrive as UTF-16, so that any file name survives whatever the ANSI code page.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int k = 1; k < argc; ++k) arguments.push_back(Utf8FromWide(argv[k]));
  return RunTool(arguments);
}
#else
int main(int argc, char** argv) { return RunTool(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
