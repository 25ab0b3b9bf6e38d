#include "overlapped_writer.h"

#include <utility>

#ifdef PLUGIN_PASS_THREADS

OverlappedWriter::OverlappedWriter(OutputFile& output, size_t pieceSize)
    : output_(output), pending_(pieceSize), thread_(&OverlappedWriter::Run, this) {}

OverlappedWriter::~OverlappedWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void OverlappedWriter::Submit(std::vector<uint8_t>& piece, size_t size) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !busy_; });
  if (error_) std::rethrow_exception(error_);
  std::swap(piece, pending_);
  pendingSize_ = size;
  busy_ = true;
  lock.unlock();
  changed_.notify_all();
}

void OverlappedWriter::Finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !busy_; });
  if (error_) std::rethrow_exception(error_);
}

void OverlappedWriter::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return busy_ || stopping_; });
    if (!busy_) return;
    lock.unlock();
    std::exception_ptr error;
    try {
      output_.Write(pending_.data(), pendingSize_);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    if (error && !error_) error_ = error;
    busy_ = false;
    changed_.notify_all();
  }
}

#else

OverlappedWriter::OverlappedWriter(OutputFile& output, size_t) : output_(output) {}
OverlappedWriter::~OverlappedWriter() = default;
void OverlappedWriter::Submit(std::vector<uint8_t>& piece, size_t size) { output_.Write(piece.data(), size); }
void OverlappedWriter::Finish() {}

#endif
