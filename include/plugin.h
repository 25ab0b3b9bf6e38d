/* Plugin.dll: what a host sees.
 *
 * Pass runs `length` bytes at `data` through RC4 under the key the library was built with and hands
 * the result back in a new block of exactly `length` bytes from the process's default heap:
 * *outLength receives the length first, then *outData the block's address. The block belongs to the
 * caller, who releases it with HeapFree(GetProcessHeap(), 0, block). RC4 is its own inverse, so the
 * same call enciphers and deciphers, and every call starts the keystream afresh. The input is only
 * read. Calls keep no state and take no locks: any number may run at once, on any threads.
 *
 * No argument is checked:
 *   - data must address `length` readable bytes;
 *   - outData and outLength must be the addresses of writable variables, never null: Pass writes
 *     through them, so a bad address faults inside the DLL, in the host's process.
 * A length of 0 or below gives *outLength 0 and *outData 0, and reads nothing.
 *
 * Memory: a call over N bytes holds about 3 * N bytes of the process heap at once: N + 8 for its
 * copy of the input and N + 8 for its working output, two 256-byte tables (264 bytes each as
 * requested), then the N-byte result block. The two fail differently:
 *   - working memory: if the heap cannot give it, the DLL shows an error box (no owner window) and
 *     ends the process with exit code -1; Pass never returns, and no host can recover;
 *   - the result block: if the heap cannot give it, *outData is 0 while *outLength still holds the
 *     length. Test the address before using it.
 * The host guide (docs/host-guide.md, "The contract of Pass") gives the reasons, and figures for
 * 32-bit processes.
 */
#ifndef PLUGIN_H
#define PLUGIN_H

#include <stdint.h>

/* Plugin.dll is built for 32-bit x86 Windows, where Pass is __stdcall (symbol _Pass@16), and for
 * x64 and ARM64 Windows, which have one calling convention each (symbol Pass). A host loads the DLL
 * of its own architecture. ARM64EC code shares its process with x64 code and loads x64 DLLs, not
 * ARM64 ones; no ARM64EC host has been tested, so this header does not offer it. Without _WIN32
 * this header serves the library's own portable build of the same code. */
#if defined(_WIN32)
#if defined(_M_IX86) || defined(__i386__)
#define PLUGIN_CALL __stdcall
#elif (defined(_M_X64) || defined(__x86_64__) || defined(_M_ARM64) || defined(__aarch64__)) && \
    !defined(_M_ARM64EC) && !defined(__arm64ec__)
#define PLUGIN_CALL
#else
#error "plugin.h: Plugin.dll is built for 32-bit x86, x64 and ARM64 Windows only, and this target can load none of them; build the host for one of them (e.g. i686-w64-mingw32-gcc, x86_64-w64-mingw32-gcc or clang --target=aarch64-w64-mingw32, or MSVC for x86, x64 or ARM64)"
#define PLUGIN_CALL /* so that the #error is the only message */
#endif
#else
#define PLUGIN_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void(PLUGIN_CALL* PassFunction)(const void* data, int32_t length, void** outData,
                                        int32_t* outLength);

void PLUGIN_CALL Pass(const void* data, int32_t length, void** outData, int32_t* outLength);

#ifdef __cplusplus
}
#endif

#endif
