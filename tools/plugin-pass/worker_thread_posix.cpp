/*
 * Signal and WorkerThread from the C++ library: a mutex guards the raised flag that a condition
 * variable waits on, and a std::thread runs the body until the destructor joins it.
 */
#include <condition_variable>
#include <mutex>
#include <thread>

#include "worker_thread.h"

struct Signal::State {
  std::mutex mutex;
  std::condition_variable changed;
  bool raised;
};

Signal::Signal(bool raised) : state_(new State{{}, {}, raised}) {}
Signal::~Signal() = default;

void Signal::Raise() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->raised = true;
  }
  state_->changed.notify_one();
}

void Signal::Wait() {
  std::unique_lock<std::mutex> lock(state_->mutex);
  // The predicate means a Raise made before Wait is not lost.
  state_->changed.wait(lock, [this] { return state_->raised; });
  state_->raised = false;
}

struct WorkerThread::State {
  std::thread thread;
};

WorkerThread::WorkerThread(std::function<void()> body) : state_(new State{std::thread(std::move(body))}) {}
WorkerThread::~WorkerThread() { state_->thread.join(); }
