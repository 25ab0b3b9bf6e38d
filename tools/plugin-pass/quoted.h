// File names as messages show them.
#pragma once

#include <string>

// `name` in single quotes, with quotes, control characters (a newline among them) and, outside
// Windows, backslashes written as escapes, so that a message stays one line and its name is
// unambiguous. Bytes of UTF-8 text are left as they are.
std::string Quoted(const std::string& name);
