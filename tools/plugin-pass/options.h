// The command line of plugin-pass.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct Options {
  std::string input = "-";           // "-" is standard input
  std::optional<std::string> output;  // none: standard output
  bool force = false;                // write binary to a terminal all the same
  bool quiet = false;                // no progress
  bool help = false;
  bool version = false;
  bool keyId = false;
};

// Parses the arguments after the program name. On a usage error, returns nothing and puts the
// reason in `error`.
std::optional<Options> ParseOptions(const std::vector<std::string>& arguments, std::string& error);

extern const char kUsage[];
