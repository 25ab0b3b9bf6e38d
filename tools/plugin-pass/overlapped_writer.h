// Writes one piece of output while the next is being read and enciphered, so that the disk and
// the cipher work at the same time. Where the C++ library has no threads, pieces are written in turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "files.h"

#if defined(_GLIBCXX_HAS_GTHREADS) || !defined(__GLIBCXX__)
#define PLUGIN_PASS_THREADS 1
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#endif

class OverlappedWriter {
 public:
  explicit OverlappedWriter(OutputFile& output, size_t pieceSize);
  ~OverlappedWriter();
  OverlappedWriter(const OverlappedWriter&) = delete;
  OverlappedWriter& operator=(const OverlappedWriter&) = delete;

  // Takes the first `size` bytes of `piece` to be written and hands back, in `piece`, a buffer of
  // the same capacity that is free to fill. Throws the error of an earlier write, if there was one.
  void Submit(std::vector<uint8_t>& piece, size_t size);

  // Returns once everything submitted is written; throws the error of a write, if there was one.
  void Finish();

 private:
  OutputFile& output_;
#ifdef PLUGIN_PASS_THREADS
  void Run();

  std::vector<uint8_t> pending_;
  size_t pendingSize_ = 0;
  bool busy_ = false;
  bool stopping_ = false;
  std::exception_ptr error_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
#endif
};
