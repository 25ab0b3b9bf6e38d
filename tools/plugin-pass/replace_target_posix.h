// The file a replaced output takes the place of: the path followed through every symbolic link,
// one link at a time from the folder that holds it, so that a link is never itself replaced and no
// limit on the length of a whole path applies.
#pragma once

#include <sys/stat.h>

#include <string>

struct ReplaceTarget {
  int folder = -1;          // the folder that holds it, open for reading (and syncing)
  std::string folderLabel;  // that folder as messages name it
  std::string name;         // its name in the folder
  bool exists = false;
  struct stat info = {};    // when it exists
};

// Throws a ToolError naming `label` (the output as the user wrote it) when there is no such place:
// a link that loops, a folder that is missing or cannot be opened.
ReplaceTarget FindReplaceTarget(const std::string& path, const std::string& label);
