// The one temporary file plugin-pass may have made, removed whatever ends the process short of
// SIGKILL: an exit without a commit, or any signal whose default action ends the process.
#pragma once

// Installs the handlers, once. A signal the parent ignored stays ignored. A SIGXFSZ that the
// tool's own write causes does not end it: the write fails with EFBIG instead and is reported;
// sent by another process, it ends the tool as any other signal does.
void CatchEndingSignals();

// The temporary `name` in the folder open as `folder`, to be removed if the process ends early.
void WatchTemporary(int folder, const char* name);
// The temporary is gone or has become the output: nothing to remove.
void ForgetTemporary();
