/*
 * Turns the arguments after the program name into Options in the GNU manner: long options with '='
 * or a following argument, clustered short options, '--' to end options, and at most one INPUT
 * operand. A Parser walks the arguments once. Each handler returns false after Fail has put the
 * reason in the caller's error string, which stops the walk. kUsage is the help text printed for
 * --help.
 */
#include "options.h"

#include "quoted.h"

const char kUsage[] =
    "Usage: plugin-pass [OPTION]... [INPUT]\n"
    "Run INPUT through RC4 under the key built into Plugin.dll, exactly as one call of Pass\n"
    "over the whole of INPUT would. The same command restores what it produced.\n"
    "With no INPUT, or when INPUT is -, read standard input.\n"
    "\n"
#ifdef _WIN32
    "  -o, --output=FILE  write to FILE, replaced only once every byte is written and keeping\n"
    "                     its attributes; FILE may be INPUT itself, or a link to the file to\n"
    "                     replace. Devices such as NUL are written in place. Default, or\n"
    "                     FILE -: standard output\n"
    "  -f, --force        write to standard output even when it is a console; replace a\n"
    "                     read-only FILE, one whose attributes cannot be kept, or one made\n"
    "                     at FILE while it ran\n"
#else
    "  -o, --output=FILE  write to FILE, replaced only once every byte is written and keeping\n"
    "                     its owner, group, mode, ACL and extended attributes; FILE may be\n"
    "                     INPUT itself, or a link to the file to write. Devices, and paths to\n"
    "                     the descriptors it was given (/dev/stdout, /dev/fd/N), are written\n"
    "                     in place. Default, or FILE -: standard output\n"
    "  -f, --force        write to standard output even when it is a terminal; replace a\n"
    "                     write-protected FILE, one whose owner or attributes cannot be kept,\n"
    "                     or one made at FILE while it ran\n"
#endif
    "  -q, --quiet        show no progress and no warnings on standard error\n"
    "      --key-id       print the built-in key's fingerprint and exit; builds with the\n"
    "                     same fingerprint share a key (the DLL's version resource shows it as KeyId)\n"
    "      --help         display this help and exit\n"
    "      --version      output version information and exit\n"
    "\n"
    "Exit status: 0 on success, 1 on an error, 2 on a usage error.\n"
    "RC4 is broken cryptography: this hides data from casual eyes, it does not protect it.\n";

namespace {

struct Parser {
  const std::vector<std::string>& arguments;
  std::string& error;
  Options options;
  // Set by the first operand so that a second one is refused, since options.input already holds
  // "-" by default and cannot tell.
  bool inputSeen = false;

  bool Fail(const std::string& reason) {
    error = reason;
    return false;
  }

  bool TakeOutput(const std::string& option, const std::string& value) {
    if (value.empty()) return Fail("option '" + option + "' needs a file name");
    // "-" resets rather than stores, so a later "-o -" overrides an earlier "-o FILE"; the last
    // output given wins.
    if (value == "-") {
      options.output.reset();
    } else {
      options.output = value;
    }
    return true;
  }

  bool TakeInput(const std::string& value) {
    if (inputSeen) return Fail("only one INPUT may be given (extra operand " + Quoted(value) + ")");
    options.input = value;
    inputSeen = true;
    return true;
  }

  // A flag that takes no value, by its long name; false if there is none.
  bool SetFlag(const std::string& name) {
    // Short letters reach this through their long names; a letter with no mapping passes an empty
    // name and falls through to false.
    if (name == "force") options.force = true;
    else if (name == "quiet") options.quiet = true;
    else if (name == "key-id") options.keyId = true;
    else if (name == "help") options.help = true;
    else if (name == "version") options.version = true;
    else return false;
    return true;
  }

  bool Long(const std::string& argument, size_t& k) {
    const size_t equals = argument.find('=');
    // The name is the text between the leading dashes and the first '='. For example, --output=a=b
    // gives the name output and the value a=b.
    const std::string name = argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    const std::string option = "--" + name;
    if (name == "output") {
      if (equals != std::string::npos) return TakeOutput(option, argument.substr(equals + 1));
      // The separate-argument form consumes the next argument by advancing the caller's k, so
      // Parse skips it. At the end of the list there is no next argument, and this fails instead.
      if (k + 1 == arguments.size()) return Fail("option '" + option + "' needs a file name");
      return TakeOutput(option, arguments[++k]);
    }
    if (!SetFlag(name)) return Fail("unknown option " + Quoted(option));
    if (equals != std::string::npos) return Fail("option '" + option + "' takes no value");
    return true;
  }

  // A cluster of short options: -qf, -qo FILE, -qoFILE.
  bool Short(const std::string& argument, size_t& k) {
    // Letters are taken left to right until 'o', which takes the rest of the argument or else the
    // next one. So -qoFILE sets quiet and then output FILE, while -oq names a file q.
    for (size_t at = 1; at < argument.size(); ++at) {
      const char letter = argument[at];
      if (letter == 'o') {
        if (at + 1 < argument.size()) return TakeOutput("-o", argument.substr(at + 1));
        if (k + 1 == arguments.size()) return Fail("option '-o' needs a file name");
        return TakeOutput("-o", arguments[++k]);
      }
      // Only f, q and h are short options; --key-id and --version have no letter.
      const char* name = letter == 'f' ? "force" : letter == 'q' ? "quiet" : letter == 'h' ? "help" : "";
      if (!SetFlag(name)) return Fail("unknown option " + Quoted(std::string("-") + letter));
    }
    return true;
  }

  bool Parse() {
    bool optionsEnded = false;
    for (size_t k = 0; k < arguments.size(); ++k) {
      const std::string& a = arguments[k];
      bool ok;
      // "-" and the empty string are operands, not options, as is everything after "--".
      if (optionsEnded || a == "-" || a.empty() || a[0] != '-') ok = TakeInput(a);
      else if (a == "--") ok = optionsEnded = true;
      else if (a.rfind("--", 0) == 0) ok = Long(a, k);
      else ok = Short(a, k);
      if (!ok) return false;
    }
    return true;
  }
};

}  // namespace

std::optional<Options> ParseOptions(const std::vector<std::string>& arguments, std::string& error) {
  Parser parser{arguments, error, {}};
  if (!parser.Parse()) return std::nullopt;
  return parser.options;
}
