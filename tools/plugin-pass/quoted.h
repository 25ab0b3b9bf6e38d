// File names as messages show them.
#pragma once

#include <string>

// `name` quoted for a shell as ls quotes it (its shell-escape style): in single quotes, or double
// quotes where that spares escaping a single quote; control characters (C0, DEL and the C1 range
// U+0080 to U+009F) and bytes that are not valid UTF-8 written as $'\n' or $'\302\233'. So a
// message stays one line, no byte of a name reaches the terminal as a command, and the name can be
// pasted back into a shell. Printable UTF-8 text is left as it is.
std::string Quoted(const std::string& name);
