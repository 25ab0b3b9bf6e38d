#include "quoted.h"

#include <cstdio>

std::string Quoted(const std::string& name) {
  std::string out = "'";
  for (const unsigned char c : name) {
    switch (c) {
      case '\'': out += "\\'"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
#ifndef _WIN32
      case '\\': out += "\\\\"; break;  // on Windows it separates folders and needs no escape
#endif
      default:
        if (c < 0x20 || c == 0x7f) {
          char escaped[5];
          std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "'";
}
