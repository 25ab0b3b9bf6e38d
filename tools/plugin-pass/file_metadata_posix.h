// What a replaced file keeps besides its bytes: owner, group, mode, and on Linux its extended
// attributes, the access control list among them (the system keeps it as one).
#pragma once

#include <sys/stat.h>

#include <string>

// Gives `replacement`, an open file, what the file `name` in the folder open as `folder` has
// (`existing`, its status). Where something cannot be kept, throws a ToolError that says so and
// that -f replaces it all the same; with `force`, goes on without it. `label` names the output.
void KeepMetadata(int folder, const std::string& name, const struct stat& existing, int replacement, bool force,
                  const std::string& label);
