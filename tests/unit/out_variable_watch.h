// A write-watch on Pass's two out-variables, for native code. Each variable lives alone on a page
// that the watch makes read-only, so the first write to each faults; the fault handler notes which
// variable it was, makes that page writable and lets the write run again. Reads (Pass reads the
// length back) do not fault, and neither does a second write to the same variable.
#pragma once

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

class OutVariableWatch {
 public:
  OutVariableWatch() {
    pageSize_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* pages = mmap(nullptr, 2 * pageSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) throw std::runtime_error("mmap for the out-variables failed");
    pages_ = static_cast<char*>(pages);
    address_ = reinterpret_cast<void**>(pages_);
    length_ = reinterpret_cast<int32_t*>(pages_ + pageSize_);
    struct sigaction action = {};
    action.sa_sigaction = &OnFault;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    current_ = this;
    sigaction(SIGSEGV, &action, &previous_);
  }

  ~OutVariableWatch() {
    sigaction(SIGSEGV, &previous_, nullptr);
    current_ = nullptr;
    munmap(pages_, 2 * pageSize_);
  }

  OutVariableWatch(const OutVariableWatch&) = delete;
  OutVariableWatch& operator=(const OutVariableWatch&) = delete;

  // Fills both variables with garbage, as a host's might hold, and starts watching.
  void Arm() {
    std::memset(pages_, 0xcc, 2 * pageSize_);
    writes_ = 0;
    mprotect(pages_, 2 * pageSize_, PROT_READ);
  }

  void** Address() const { return address_; }
  int32_t* Length() const { return length_; }

  // "length" and "address", in the order of the first write to each since Arm.
  std::vector<std::string> Writes() const { return std::vector<std::string>(order_, order_ + writes_); }

 private:
  static void OnFault(int, siginfo_t* info, void*) {
    OutVariableWatch* watch = current_;
    char* at = static_cast<char*>(info->si_addr);
    if (watch == nullptr || at < watch->pages_ || at >= watch->pages_ + 2 * watch->pageSize_ || watch->writes_ == 2) {
      // Not a watched write: a real fault, which runs again and is handled as it would be without
      // the watch.
      if (watch != nullptr) sigaction(SIGSEGV, &watch->previous_, nullptr);
      else signal(SIGSEGV, SIG_DFL);
      return;
    }
    char* page = at < watch->pages_ + watch->pageSize_ ? watch->pages_ : watch->pages_ + watch->pageSize_;
    watch->order_[watch->writes_++] = page == watch->pages_ ? "address" : "length";
    mprotect(page, watch->pageSize_, PROT_READ | PROT_WRITE);
  }

  static inline OutVariableWatch* current_ = nullptr;
  size_t pageSize_ = 0;
  char* pages_ = nullptr;
  void** address_ = nullptr;
  int32_t* length_ = nullptr;
  const char* order_[2] = {};
  int writes_ = 0;
  struct sigaction previous_ = {};
};
