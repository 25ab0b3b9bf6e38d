#include "temporary_cleanup_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// Plain data, read by the signal handler: the name is complete before `pendingSet` says so.
int pendingFolder = -1;
char pendingName[64];
volatile sig_atomic_t pendingSet = 0;

void RemovePendingTemporary() {
  if (pendingSet) {
    pendingSet = 0;
    ::unlinkat(pendingFolder, pendingName, 0);
  }
}

bool EndsTheProcessByDefault(int signal) {
  switch (signal) {
    case SIGKILL: case SIGSTOP:  // cannot be caught
    case SIGCHLD: case SIGCONT: case SIGURG: case SIGWINCH:  // ignored by default
    case SIGTSTP: case SIGTTIN: case SIGTTOU:  // stop, not end
      return false;
    default:
      return true;
  }
}

// Only async-signal-safe calls in here.
extern "C" void OnEndingSignal(int signal, siginfo_t* info, void*) {
  // The kernel sends this to the process whose own write went past the file size limit, naming
  // it as the sender; that write fails with EFBIG and is reported like any other error.
  if (signal == SIGXFSZ && info != nullptr && info->si_code == SI_USER && info->si_pid == ::getpid()) return;
  const int saved = errno;
  RemovePendingTemporary();
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  ::raise(signal);  // blocked while this handler runs: delivered, with its usual ending, on return
  errno = saved;
}

}  // namespace

void CatchEndingSignals() {
  static bool done = false;
  if (done) return;
  done = true;
  std::atexit(RemovePendingTemporary);
  for (int s = 1; s < NSIG; ++s) {
    if (!EndsTheProcessByDefault(s)) continue;
    struct sigaction old;
    // Numbers the C library keeps for itself fail here and stay as they are. A signal the parent
    // ignored (nohup, background jobs of scripts) stays ignored.
    if (::sigaction(s, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction handler = {};
    handler.sa_sigaction = OnEndingSignal;
    handler.sa_flags = SA_SIGINFO;
    sigemptyset(&handler.sa_mask);
    ::sigaction(s, &handler, nullptr);
  }
}

void WatchTemporary(int folder, const char* name) {
  pendingSet = 0;
  pendingFolder = folder;
  std::snprintf(pendingName, sizeof pendingName, "%s", name);
  pendingSet = 1;
}

void ForgetTemporary() { pendingSet = 0; }
