/*
 * Hands pieces from the reading thread to one writing thread through two signals. free_ is raised
 * while no write is under way; ready_ is raised when pending_ holds a piece or stopping_ is set.
 */
#include "overlapped_writer.h"

#include <utility>

OverlappedWriter::OverlappedWriter(OutputFile& output, size_t pieceSize)
    : output_(output), pending_(pieceSize), thread_([this] { Run(); }) {}

OverlappedWriter::~OverlappedWriter() {
  free_.Wait();  // the last write, if one is under way
  stopping_ = true;
  ready_.Raise();
}

void OverlappedWriter::Submit(std::vector<uint8_t>& piece, size_t size) {
  free_.Wait();
  if (error_) {
    free_.Raise();
    std::rethrow_exception(error_);
  }
  // The swap returns the buffer of the finished write to the caller, so nothing is copied.
  std::swap(piece, pending_);
  pendingSize_ = size;
  ready_.Raise();
}

void OverlappedWriter::Finish() {
  free_.Wait();
  free_.Raise();
  if (error_) std::rethrow_exception(error_);
}

void OverlappedWriter::Run() {
  for (;;) {
    ready_.Wait();
    if (stopping_) return;
    try {
      output_.Write(pending_.data(), pendingSize_);
    } catch (...) {
      error_ = std::current_exception();
    }
    free_.Raise();
  }
}
