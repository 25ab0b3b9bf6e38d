// What a replaced file keeps besides its bytes: owner, group, mode, and on Linux its extended
// attributes, the access control list among them (the system keeps it as one). The privileges a
// write takes away (the set-user-ID and set-group-ID bits, file capabilities) are given back only
// once the last byte is written, and only while the owner and group are still the old file's.
#pragma once

#include <sys/stat.h>

#include <string>

// What goes back on the replacement after its last write.
struct KeptPrivileges {
  mode_t mode = 0;  // the old file's whole mode, set-id bits included
  uid_t owner = 0;
  gid_t group = 0;
  std::string capability;  // the old file's security.capability, if it had one
};

// Gives `replacement`, an open file, what the file `name` in the folder open as `folder` has
// (`existing`, its status), but the privileges a write clears. Where something cannot be kept,
// throws a ToolError that says so and that -f replaces it all the same; with `force`, goes on
// without it. `label` names the output.
KeptPrivileges KeepMetadata(int folder, const std::string& name, const struct stat& existing, int replacement,
                            bool force, const std::string& label);

// After the last write: the set-id bits and capability back, each where its owner is unchanged.
void RestorePrivileges(int replacement, const KeptPrivileges& kept, const std::string& label);
