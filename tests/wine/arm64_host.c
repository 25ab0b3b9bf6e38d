/* A Windows host for ARM64, with no C runtime (Debian has none for ARM64), linked against the
 * test-key Plugin.dll's import library and run beside it under arm64 Wine
 * (tests/wine/arm64_host_test.sh):
 *   arm64_host.exe LENGTH...   the kit hosts' checks (host_checks.h), Pass found by name and by
 *                              ordinal 1, then Pass over ArmHostInput(LENGTH) for each LENGTH,
 *                              printed as "pass LENGTH HEX" lines for the native side to compare
 *                              with OpenSSL; and faults inside Pass, each unwound back to the host
 *                              by the DLL's unwind data with x19-x28, d8-d15 and SP as the host
 *                              left them. Prints "N passed, M failed".
 *   arm64_host.exe --fatal     the library's working memory fails (its HeapAlloc import patched):
 *                              the process must end with exit code -1 inside Pass
 *   arm64_host.exe --cookie    checks that the loader seeded the DLL's stack cookie, then runs
 *                              itself with --overwrite-cookie and checks that the child ended with
 *                              STATUS_STACK_BUFFER_OVERRUN; prints "N passed, M failed"
 *   arm64_host.exe --overwrite-cookie   overwrites the cookie while Pass runs (from inside its
 *                              HeapAlloc); Pass must not return */
#include <windows.h>

#include "arm64_host_input.h"
#include "host_checks.h"
#include "stack_cookie_check.h"

void CheckPrint(const char* text) {
  DWORD size = 0;
  while (text[size] != 0) ++size;
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, size, &written, 0);
}

/* Calls pass(data, length, outData, outLength) with x19-x28 and d8-d15 set to known values and
 * returns a mask of those (bits 0-9: x19-x28, 10-17: d8-d15, 18: SP) that differ after the call. */
unsigned CallWithCanaries(PassFunction pass, const void* data, int32_t length, void** outData, int32_t* outLength);
__asm__(
    "  .text\n"
    "  .globl CallWithCanaries\n"
    "CallWithCanaries:\n"
    "  stp x29, x30, [sp, #-160]!\n"
    "  mov x29, sp\n"
    "  stp x19, x20, [sp, #16]\n"
    "  stp x21, x22, [sp, #32]\n"
    "  stp x23, x24, [sp, #48]\n"
    "  stp x25, x26, [sp, #64]\n"
    "  stp x27, x28, [sp, #80]\n"
    "  stp d8, d9, [sp, #96]\n"
    "  stp d10, d11, [sp, #112]\n"
    "  stp d12, d13, [sp, #128]\n"
    "  stp d14, d15, [sp, #144]\n"
    "  mov x9, x0\n"
    "  mov x0, x1\n"
    "  mov x1, x2\n"
    "  mov x2, x3\n"
    "  mov x3, x4\n"
    /* canaries: x19..x28 = 0x1900 + k, d8..d15 = 0x0800 + k */
    "  mov x19, #0x1900\n  add x20, x19, #1\n  add x21, x19, #2\n  add x22, x19, #3\n  add x23, x19, #4\n"
    "  add x24, x19, #5\n  add x25, x19, #6\n  add x26, x19, #7\n  add x27, x19, #8\n  add x28, x19, #9\n"
    "  mov x10, #0x0800\n  fmov d8, x10\n  add x10, x10, #1\n  fmov d9, x10\n  add x10, x10, #1\n  fmov d10, x10\n"
    "  add x10, x10, #1\n  fmov d11, x10\n  add x10, x10, #1\n  fmov d12, x10\n  add x10, x10, #1\n  fmov d13, x10\n"
    "  add x10, x10, #1\n  fmov d14, x10\n  add x10, x10, #1\n  fmov d15, x10\n"
    "  blr x9\n"
    "  mov x0, #0\n"
    "  mov x10, #0x1900\n"
    "  mov x11, #1\n"
    "  cmp x19, x10\n  csel x12, xzr, x11, eq\n  orr x0, x0, x12\n"
#define CANARY_X(reg, k) \
    "  add x13, x10, #" #k "\n  cmp " #reg ", x13\n  csel x12, xzr, x11, eq\n  orr x0, x0, x12, lsl #" #k "\n"
    CANARY_X(x20, 1) CANARY_X(x21, 2) CANARY_X(x22, 3) CANARY_X(x23, 4) CANARY_X(x24, 5)
    CANARY_X(x25, 6) CANARY_X(x26, 7) CANARY_X(x27, 8) CANARY_X(x28, 9)
#define CANARY_D(reg, k) \
    "  fmov x13, " #reg "\n  mov x14, #(0x0800 + " #k ")\n  cmp x13, x14\n  csel x12, xzr, x11, eq\n" \
    "  orr x0, x0, x12, lsl #(10 + " #k ")\n"
    CANARY_D(d8, 0) CANARY_D(d9, 1) CANARY_D(d10, 2) CANARY_D(d11, 3) CANARY_D(d12, 4) CANARY_D(d13, 5)
    CANARY_D(d14, 6) CANARY_D(d15, 7)
    /* SP: x29 still holds the frame's base only if SP came back right; compare the two. */
    "  mov x13, sp\n  cmp x13, x29\n  csel x12, xzr, x11, eq\n  orr x0, x0, x12, lsl #18\n"
    "  mov sp, x29\n"
    "  ldp x19, x20, [sp, #16]\n"
    "  ldp x21, x22, [sp, #32]\n"
    "  ldp x23, x24, [sp, #48]\n"
    "  ldp x25, x26, [sp, #64]\n"
    "  ldp x27, x28, [sp, #80]\n"
    "  ldp d8, d9, [sp, #96]\n"
    "  ldp d10, d11, [sp, #112]\n"
    "  ldp d12, d13, [sp, #128]\n"
    "  ldp d14, d15, [sp, #144]\n"
    "  ldp x29, x30, [sp], #160\n"
    "  ret\n");

static HMODULE plugin;
static int faults;
static int framesUnwound;

static int InsidePlugin(ULONG_PTR pc) {
  HMODULE module = 0;
  return GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            (LPCSTR)pc, &module) &&
         module == plugin;
}

/* An access violation inside Plugin.dll: unwinds from the faulting instruction through the DLL's
 * frames by its own unwind data (.pdata/.xdata, as Windows does for exceptions and stack walks)
 * until the code is the host's, and resumes there, as though Pass had returned. A function with
 * no unwind entry is a leaf that has not touched SP or LR. */
static LONG CALLBACK OnFault(EXCEPTION_POINTERS* exception) {
  CONTEXT* context = exception->ContextRecord;
  if (exception->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || !InsidePlugin(context->Pc))
    return EXCEPTION_CONTINUE_SEARCH;
  ++faults;
  int frames = 0;
  for (; frames < 32 && InsidePlugin(context->Pc); ++frames) {
    ULONG_PTR base = 0;
    PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context->Pc, &base, 0);
    if (function == 0) {
      context->Pc = context->Lr;
      continue;
    }
    void* handlerData = 0;
    ULONG_PTR establisher = 0;
    RtlVirtualUnwind(UNW_FLAG_NHANDLER, base, context->Pc, function, context, &handlerData, &establisher, 0);
  }
  framesUnwound = frames;
  return InsidePlugin(context->Pc) ? EXCEPTION_CONTINUE_SEARCH : EXCEPTION_CONTINUE_EXECUTION;
}

/* Faults that a host's mistakes cause inside Pass: an unreadable input (the fault is in the
 * library's memcpy, frames below Pass) and an unwritable result address (in Pass itself). */
static void CheckFaultsUnwind(void) {
  static uint8_t data[100];
  void* block = 0;
  int32_t length = 0;
  AddVectoredExceptionHandler(1, OnFault);

  faults = framesUnwound = 0;
  unsigned changed = CallWithCanaries(Pass, (const void*)16, 100, &block, &length);
  Check(faults == 1, "a fault reading the input inside Pass reaches the host's handler");
  Check(framesUnwound >= 2, "the fault in the library's memcpy is unwound through more than one frame");
  Check(changed == 0, "after that unwind x19-x28, d8-d15 and SP are as the host left them");

  faults = framesUnwound = 0;
  changed = CallWithCanaries(Pass, data, sizeof data, (void**)16, &length);
  Check(faults == 1, "a fault writing the result address inside Pass reaches the host's handler");
  Check(framesUnwound >= 1 && length == (int32_t)sizeof data, "the fault is in Pass, after it wrote the length");
  Check(changed == 0, "after that unwind x19-x28, d8-d15 and SP are as the host left them");

  changed = CallWithCanaries(Pass, data, sizeof data, &block, &length);
  Check(changed == 0 && block != 0, "Pass still works after the faults, and keeps the registers");
  if (block != 0) HeapFree(GetProcessHeap(), 0, block);
}

static void PrintHex(const uint8_t* bytes, int32_t count) {
  static const char digits[] = "0123456789abcdef";
  char line[129];
  while (count > 0) {
    int n = count < 64 ? count : 64;
    for (int k = 0; k < n; ++k) {
      line[2 * k] = digits[bytes[k] >> 4];
      line[2 * k + 1] = digits[bytes[k] & 15];
    }
    line[2 * n] = 0;
    CheckPrint(line);
    bytes += n;
    count -= n;
  }
}

/* "pass LENGTH HEX" for Pass over ArmHostInput(LENGTH). */
static void PrintPass(int32_t length) {
  uint8_t* input = (uint8_t*)HeapAlloc(GetProcessHeap(), 0, length > 0 ? (SIZE_T)length : 1);
  for (int32_t k = 0; k < length; ++k) input[k] = ArmHostInput(length, k);
  void* block = 0;
  int32_t outLength = -1;
  unsigned changed = CallWithCanaries(Pass, input, length, &block, &outLength);
  Check(changed == 0, "Pass keeps x19-x28, d8-d15 and SP");
  Check(outLength == (length > 0 ? length : 0), "Pass gives the input's length");
  CheckPrint("pass ");
  CheckPrintNumber(length);
  CheckPrint(" ");
  if (block != 0) PrintHex((const uint8_t*)block, outLength);
  CheckPrint("\n");
  if (block != 0) HeapFree(GetProcessHeap(), 0, block);
  HeapFree(GetProcessHeap(), 0, input);
}

static LPVOID WINAPI FailingHeapAlloc(HANDLE heap, DWORD flags, SIZE_T size) {
  (void)heap;
  (void)flags;
  (void)size;
  return 0;
}

static int Fatal(void) {
  if (PatchImport(plugin, "KERNEL32.dll", "HeapAlloc", (void*)FailingHeapAlloc) == 0) {
    CheckPrint("FAILED: no import of HeapAlloc to patch\n");
    return 3;
  }
  static uint8_t data[1000];
  void* block = 0;
  int32_t length = 0;
  CheckPrint("calling Pass on 1000 bytes with every HeapAlloc failing\n");
  Pass(data, sizeof data, &block, &length);
  CheckPrint("FAILED: Pass returned to the host\n");
  return 0;
}

static int OverwriteCookie(void) {
  if (!OverwriteCookieInEveryHeapAlloc(plugin)) return 3;
  static uint8_t data[100];
  void* block = 0;
  int32_t length = 0;
  Pass(data, sizeof data, &block, &length);
  CheckPrint("FAILED: Pass returned to the host with its stack cookie overwritten\n");
  return 0;
}

static int Cookie(void) {
  const ULONG_PTR* seeded = FindStackCookie(plugin);
  Check(seeded != 0, "the load configuration names the stack cookie");
  Check(seeded != 0 && *seeded != UNSEEDED_STACK_COOKIE, "the loader seeded the cookie");
  static char command[MAX_PATH + 32] = "\"";
  DWORD size = GetModuleFileNameA(0, command + 1, MAX_PATH);
  const char* option = "\" --overwrite-cookie";
  for (int k = 0; option[k] != 0; ++k) command[1 + size + k] = option[k];
  DWORD code = 0;
  const BOOL started = RunChildHost(command, &code);
  Check(started, "the child host starts");
  if (started) Check(code == STACK_BUFFER_OVERRUN, "a cookie overwritten during Pass ends the process with 0xC0000409");
  return CheckSummary() == 0 ? 0 : 1;
}

static int WordIs(const char* word, int size, const char* text) {
  int k = 0;
  for (; k < size && text[k] != 0; ++k)
    if (word[k] != text[k]) return 0;
  return k == size && text[k] == 0;
}

/* The next space-separated word of the command line (the program's own name may be quoted). */
static const char* NextWord(const char* text, const char** word, int* size) {
  while (*text == ' ' || *text == '\t') ++text;
  char end = ' ';
  if (*text == '"') {
    end = '"';
    ++text;
  }
  *word = text;
  while (*text != 0 && *text != end && !(end == ' ' && *text == '\t')) ++text;
  *size = (int)(text - *word);
  return *text == 0 ? text : text + 1;
}

static int Run(void) {
  plugin = GetModuleHandleA("Plugin.dll");
  Check(plugin != 0, "Plugin.dll is loaded with the host");
  FARPROC byName = GetProcAddress(plugin, "Pass");
  Check(byName != 0 && byName == GetProcAddress(plugin, MAKEINTRESOURCEA(1)),
            "Pass by name and by ordinal 1 are the same function");

  const char* word = 0;
  int size = 0;
  const char* rest = NextWord(GetCommandLineA(), &word, &size);  /* the program */
  rest = NextWord(rest, &word, &size);
  if (WordIs(word, size, "--fatal")) return Fatal();
  if (WordIs(word, size, "--cookie")) return Cookie();
  if (WordIs(word, size, "--overwrite-cookie")) return OverwriteCookie();
  int lengths = 0;
  for (; size > 0; rest = NextWord(rest, &word, &size), ++lengths) {
    int32_t length = 0;
    for (int k = 0; k < size; ++k) length = length * 10 + (word[k] - '0');
    PrintPass(length);
  }
  Check(lengths > 0, "lengths given on the command line");
  CheckFaultsUnwind();
  return RunHostChecks();
}

void HostEntry(void) { ExitProcess(Run() == 0 ? 0 : 1); }
