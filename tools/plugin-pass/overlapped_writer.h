// Writes one piece of output while the next is being read and enciphered, so that the disk and
// the cipher work at the same time: on a second thread, on every system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "files.h"
#include "worker_thread.h"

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
  void Run();

  OutputFile& output_;
  // Owned by the writing thread from `ready_` being raised until it raises `free_`.
  std::vector<uint8_t> pending_;
  size_t pendingSize_ = 0;
  bool stopping_ = false;
  std::exception_ptr error_;
  Signal free_{true};    // the writing thread has nothing to write
  Signal ready_{false};  // it has: `pending_`, or the order to stop
  WorkerThread thread_;  // last: it starts once everything above is in place
};
