#include "quoted.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr char kControls[] = "\a\b\t\n\v\f\r";
constexpr char kLetters[] = "abtnvfr";

// Characters a shell takes literally inside double quotes, and that ls leaves unescaped there.
bool PlainInDoubleQuotes(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80 ||
         std::string_view(" %'+,-.:@]_").find(static_cast<char>(c)) != std::string_view::npos;
}

// How many bytes from `at` make one printable character of UTF-8 text; 0 for a control character
// or a byte that is not part of valid UTF-8.
size_t PrintableLength(const std::string& text, size_t at) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(at);
  if (lead >= 0x20 && lead < 0x7f) return 1;
  size_t length;
  uint32_t code;
  if (lead >= 0xc2 && lead <= 0xdf)
    length = 2, code = lead & 0x1fu;
  else if (lead >= 0xe0 && lead <= 0xef)
    length = 3, code = lead & 0x0fu;
  else if (lead >= 0xf0 && lead <= 0xf4)
    length = 4, code = lead & 0x07u;
  else
    return 0;  // a control character, or a byte that starts no character
  if (at + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(at + k) & 0xc0) != 0x80) return 0;
    code = code << 6 | (byte(at + k) & 0x3fu);
  }
  // Overlong forms, UTF-16 surrogates and code points past Unicode are not text; U+0080 to U+009F
  // are the C1 controls, which terminals obey as they obey ESC.
  const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < smallest[length] || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff) return 0;
  if (code <= 0x9f) return 0;
  return length;
}

}  // namespace

std::string Quoted(const std::string& name) {
  bool hasQuote = false;
  bool doubleQuotes = true;
  for (size_t at = 0; at < name.size();) {
    const size_t length = PrintableLength(name, at);
    if (length == 0) {
      doubleQuotes = false;
      break;
    }
    hasQuote = hasQuote || name[at] == '\'';
    doubleQuotes = doubleQuotes && PlainInDoubleQuotes(static_cast<unsigned char>(name[at]));
    at += length;
  }
  if (hasQuote && doubleQuotes) return "\"" + name + "\"";

  // Single quotes, left for $'...' where a byte must be escaped, so that the message stays one line,
  // no byte reaches the terminal as a command, and the name can be pasted back into a shell.
  std::string out = "'";
  bool escaping = false;
  for (size_t at = 0; at < name.size();) {
    const size_t length = PrintableLength(name, at);
    if (length == 0) {
      if (!escaping) out += "'$'";
      escaping = true;
      const unsigned char c = static_cast<unsigned char>(name[at++]);
      // The letters a shell's $'...' knows, as ls writes them; any other byte in octal.
      const char* named = c != 0 ? std::strchr(kControls, c) : nullptr;
      char escape[5];
      if (named)
        std::snprintf(escape, sizeof escape, "\\%c", kLetters[named - kControls]);
      else
        std::snprintf(escape, sizeof escape, "\\%03o", c);
      out += escape;
      continue;
    }
    if (name[at] == '\'') {
      out += "'\\''";  // closes either kind of quote, then opens a single one
      escaping = false;
    } else {
      if (escaping) out += "''";
      escaping = false;
      out.append(name, at, length);
    }
    at += length;
  }
  return out + "'";
}
