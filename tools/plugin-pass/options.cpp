#include "options.h"

const char kUsage[] =
    "Usage: plugin-pass [OPTION]... [INPUT]\n"
    "Run INPUT through RC4 under the key built into Plugin.dll, exactly as one call of Pass\n"
    "over the whole of INPUT would. The same command restores what it produced.\n"
    "With no INPUT, or when INPUT is -, read standard input.\n"
    "\n"
    "  -o, --output=FILE  write to FILE (replaced only once every byte is written);\n"
    "                     FILE may be INPUT itself. Default: standard output\n"
    "  -f, --force        write to standard output even when it is a terminal\n"
    "  -q, --quiet        show no progress on standard error\n"
    "      --key-id       print the built-in key's fingerprint and exit; builds with the\n"
    "                     same fingerprint share a key (the DLL's version resource shows it as KeyId)\n"
    "      --help         display this help and exit\n"
    "      --version      output version information and exit\n"
    "\n"
    "Exit status: 0 on success, 1 on an error, 2 on a usage error.\n"
    "RC4 is broken cryptography: this hides data from casual eyes, it does not protect it.\n";

std::optional<Options> ParseOptions(const std::vector<std::string>& arguments, std::string& error) {
  Options options;
  bool inputSeen = false;
  bool optionsEnded = false;
  for (size_t k = 0; k < arguments.size(); ++k) {
    const std::string& a = arguments[k];
    auto takeOutput = [&](const std::string& value) {
      if (value.empty()) {
        error = "option '-o' needs a file name";
        return false;
      }
      options.output = value;
      return true;
    };
    if (optionsEnded || a == "-" || a.empty() || a[0] != '-') {
      if (inputSeen) {
        error = "only one INPUT may be given (extra operand '" + a + "')";
        return std::nullopt;
      }
      options.input = a;
      inputSeen = true;
    } else if (a == "--") {
      optionsEnded = true;
    } else if (a == "-o" || a == "--output") {
      if (k + 1 == arguments.size()) {
        error = "option '" + a + "' needs a file name";
        return std::nullopt;
      }
      if (!takeOutput(arguments[++k])) return std::nullopt;
    } else if (a.rfind("--output=", 0) == 0) {
      if (!takeOutput(a.substr(9))) return std::nullopt;
    } else if (a.rfind("-o", 0) == 0) {
      if (!takeOutput(a.substr(2))) return std::nullopt;
    } else if (a == "-f" || a == "--force") {
      options.force = true;
    } else if (a == "-q" || a == "--quiet") {
      options.quiet = true;
    } else if (a == "--key-id") {
      options.keyId = true;
    } else if (a == "--help" || a == "-h") {
      options.help = true;
    } else if (a == "--version") {
      options.version = true;
    } else {
      error = "unknown option '" + a + "'";
      return std::nullopt;
    }
  }
  return options;
}
