/*
 * Signal and WorkerThread from Windows calls: an auto-reset event is the signal, and CreateThread
 * runs the body through RunBody, which gets the address of the body held in State, on the heap
 * until the destructor has waited for the thread.
 */
#include <windows.h>

#include <stdexcept>

#include "worker_thread.h"

struct Signal::State {
  HANDLE event;  // auto-reset: a wait that it lets through lowers it
};

Signal::Signal(bool raised) : state_(new State{CreateEventW(nullptr, FALSE, raised, nullptr)}) {
  // Without an event no Signal could work, so construction throws instead.
  if (state_->event == nullptr) throw std::bad_alloc();
}
Signal::~Signal() { CloseHandle(state_->event); }

void Signal::Raise() { SetEvent(state_->event); }
void Signal::Wait() { WaitForSingleObject(state_->event, INFINITE); }

struct WorkerThread::State {
  std::function<void()> body;
  HANDLE thread = nullptr;
};

namespace {

DWORD WINAPI RunBody(void* state) {
  static_cast<std::function<void()>*>(state)->operator()();
  return 0;
}

}  // namespace

WorkerThread::WorkerThread(std::function<void()> body) : state_(new State{std::move(body)}) {
  state_->thread = CreateThread(nullptr, 0, RunBody, &state_->body, 0, nullptr);
  if (state_->thread == nullptr) throw std::bad_alloc();
}

WorkerThread::~WorkerThread() {
  WaitForSingleObject(state_->thread, INFINITE);
  CloseHandle(state_->thread);
}
