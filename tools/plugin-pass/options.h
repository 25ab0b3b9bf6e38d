// The command line of plugin-pass.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct Options {
  std::string input = "-";           // "-" is standard input
  std::optional<std::string> output;  // none (or "-o -"): standard output
  bool force = false;                // write to a terminal, or replace a write-protected OUTPUT
  bool quiet = false;                // no progress, no warnings
  bool help = false;
  bool version = false;
  bool keyId = false;
};

// Parses the arguments after the program name. On a usage error, returns nothing and puts the
// reason in `error`.
std::optional<Options> ParseOptions(const std::vector<std::string>& arguments, std::string& error);

extern const char kUsage[];
