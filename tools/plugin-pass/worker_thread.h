// What the overlapped writer needs of threads: a thread that runs one function, and a signal one
// thread raises and another waits for. On POSIX from the C++ library; on Windows from the system's
// own calls, since the C++ library of Debian's mingw-w64 (its -win32 flavour) has no std::thread.
// One implementation per system: worker_thread_posix.cpp, worker_thread_win32.cpp.
#pragma once

#include <functional>
#include <memory>

// A binary semaphore: Wait returns once the signal is raised, and lowers it again. Whatever one
// thread did before Raise is seen by the thread that Wait let through.
class Signal {
 public:
  explicit Signal(bool raised);
  ~Signal();
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  void Raise();
  void Wait();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

class WorkerThread {
 public:
  explicit WorkerThread(std::function<void()> body);
  ~WorkerThread();  // waits for `body` to return
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};
