// The one temporary file plugin-pass may have made, removed whatever ends the process short of
// SIGKILL: an exit without a commit, or any signal whose default action ends the process.
#pragma once

// Installs the handlers, once. A signal the parent ignored stays ignored. SIGPIPE and SIGXFSZ
// that the tool's own writes cause do not end it: the write fails with EPIPE or EFBIG instead and
// is reported; sent by another process, they end it as any other signal does.
void CatchEndingSignals();

// The temporary `name` in the folder open as `folder`, to be removed if the process ends early.
void WatchTemporary(int folder, const char* name);
// The temporary is gone or has become the output: nothing to remove.
void ForgetTemporary();
