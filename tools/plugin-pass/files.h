// Files as plugin-pass uses them: an input read in pieces, and an output that replaces its target
// only once every byte is written and flushed. Errors come back as ToolError with one line that
// names the file and the cause.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

struct ToolError : std::runtime_error {
  using std::runtime_error::runtime_error;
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

  // The size when the input is a regular file, as it was when opened.
  std::optional<uint64_t> SizeAtOpen() const { return sizeAtOpen_; }
  // Throws if a regular file's size differs from what was read.
  void CheckUnchanged(uint64_t bytesRead) const;
  const std::string& Name() const { return name_; }

 private:
  int fd_;
  std::string name_;
  std::optional<uint64_t> sizeAtOpen_;
};

class OutputFile {
 public:
  // No path: standard output. A path: a temporary file beside the file it names (through any
  // symbolic links), renamed over it by Commit; a device or pipe is written directly.
  explicit OutputFile(const std::optional<std::string>& path);
  ~OutputFile();  // removes the temporary file unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void Write(const uint8_t* bytes, size_t size);
  void Commit();
  bool IsTerminal() const;
  const std::string& Name() const { return name_; }

 private:
  int fd_;
  std::string name_;       // for messages
  std::string target_;     // the file to replace; empty when writing in place
  std::string temporary_;  // empty for standard output
  bool committed_ = false;
  uint64_t written_ = 0;
  uint64_t writebackStarted_ = 0;  // bytes already handed to the disk ahead of Commit's sync
};

bool StandardErrorIsTerminal();
