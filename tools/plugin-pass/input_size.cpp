// What both systems report when an input file's size and what was read from it disagree.
#include <string>

#include "files.h"

void InputFile::ReportChangedSize(uint64_t bytesRead, uint64_t sizeNow) const {
  const std::string from = startOffset_ > 0 ? " from byte " + std::to_string(startOffset_) : "";
  throw ToolError(label_ + ": changed size while being read (" + std::to_string(*sizeAtOpen_) +
                  " bytes at the start, " + std::to_string(bytesRead) + " read" + from + ", " +
                  std::to_string(sizeNow) + " now)");
}
