// Files as plugin-pass uses them: an input read in pieces, and an output that replaces its target
// only once every byte is written and flushed. Errors come back as ToolError with one line that
// names the file (quoted) and the cause in the system's own words. One implementation per system:
// files_posix.cpp, files_win32.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#ifndef _WIN32
#include "file_metadata_posix.h"
#endif

struct ToolError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What identifies a file whatever path or descriptor reaches it.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t index = 0;
  bool regular = false;  // only regular files are compared: a device may well be both ends
};

class InputFile {
 public:
  // "-" is standard input.
  explicit InputFile(const std::string& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Up to `capacity` bytes; 0 only at the end of the input.
  size_t Read(uint8_t* into, size_t capacity);

  // How many bytes a regular file holds from where reading starts, as it was when opened; nothing
  // for a stream, or a file whose size does not tell (/proc, /sys).
  std::optional<uint64_t> BytesAhead() const {
    if (!sizeAtOpen_) return std::nullopt;
    return *sizeAtOpen_ > startOffset_ ? *sizeAtOpen_ - startOffset_ : 0;
  }
  // Throws if a regular file's size differs from what was read.
  void CheckUnchanged(uint64_t bytesRead) const;
  // Lets go of the file, so that the output may replace it (Windows refuses while it is open).
  void Close();

  const FileIdentity& Identity() const { return identity_; }
  // The name as messages show it.
  const std::string& Label() const { return label_; }

 private:
  [[noreturn]] void ReportChangedSize(uint64_t bytesRead, uint64_t sizeNow) const;

  intptr_t handle_;  // a descriptor, or a Windows handle
  bool owned_;       // not for standard input
  std::string label_;
  std::optional<uint64_t> sizeAtOpen_;
  uint64_t startOffset_ = 0;  // where standard input stood when the tool started
  FileIdentity identity_;
};

class OutputFile {
 public:
  // No path: standard output. A path: a temporary file beside the file it names (through any
  // symbolic links, which stay), put in its place by Commit; a device, a pipe, or a path that
  // reaches one of the descriptors the process was given for writing (/dev/stdout, /dev/fd/N, or
  // that file by any name) is written in place. Refuses an output that is the input, unless it is
  // replaced; refuses a write-protected file, or one whose owner or attributes cannot be kept,
  // unless `force`; refuses, before anything is read, what the system will not let be replaced,
  // and a stream of a file (Windows). The temporary never grants more than the file it replaces.
  OutputFile(const std::optional<std::string>& path, const InputFile& input, bool force);
  ~OutputFile();  // removes the temporary file unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void Write(const uint8_t* bytes, size_t size);
  void Commit();
  bool IsTerminal() const;

 private:
  void Discard();

  intptr_t handle_ = -1;
  bool owned_ = false;
  std::string label_;
  std::string target_;     // the file to replace; empty when writing in place
  std::string temporary_;  // its temporary's name, beside it, while it has one
#ifdef _WIN32
  uint32_t attributes_ = 0;  // what Windows must restore on the replaced file
  bool marked_ = false;      // the temporary is marked for deletion when its handle closes
  bool force_ = false;
  std::optional<FileIdentity> replaced_;  // the file the checks were made on, if one existed
#else
  void NameUnnamed(int fd);
  void ReplaceIfUnchanged();
  void SyncFolder();

  bool force_ = false;
  std::string folderLabel_;  // the folder of both as messages name it
  int folder_ = -1;          // that folder, open
  bool unnamed_ = false;     // the temporary has no name until Commit gives it one
  std::optional<FileIdentity> replaced_;  // the file the checks were made on, if one existed
  std::optional<KeptPrivileges> kept_;    // what goes back on after the last write
  uint64_t written_ = 0;
  uint64_t writebackStarted_ = 0;  // bytes already handed to the disk ahead of Commit's sync
#endif
};

// Standard streams. Makes sure descriptors 0, 1 and 2 are open before any file is, so that no file
// the tool opens is taken for one (false if that cannot be done); a closed one stays unusable, and
// a path that leads to it is refused as that stream.
bool OpenStandardDescriptors();
bool StandardErrorIsTerminal();
void PrintError(const std::string& line);  // adds the newline
// The system's words for the error of the call that failed last (errno, or GetLastError on Windows).
std::string LastErrorMessage();

#ifdef _WIN32
std::string Utf8FromWide(const wchar_t* text);
#endif
