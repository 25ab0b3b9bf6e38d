/* The example host for MSVC-ABI toolchains without MSVC's C runtime or the Windows SDK (clang and
 * lld-link, say): it needs no C runtime, calls Pass through Plugin.lib, prints what host.c prints with
 * WriteFile and ends with ExitProcess. KERNEL32's import library is made from kernel32.def. From the
 * unpacked zip, for 32-bit (docs/host-guide.md, "Linking"):
 *   clang --target=i686-pc-windows-msvc -ffreestanding -Iinclude -c examples/bare_host.c -o bare_host.obj
 *   llvm-dlltool -m i386 -k -d examples/kernel32.def -l kernel32.lib
 *   lld-link /entry:HostEntry /subsystem:console /nodefaultlib /out:bare_host.exe bare_host.obj x86/lib/Plugin.lib kernel32.lib */
#include "plugin.h"

__declspec(dllimport) void* __stdcall GetProcessHeap(void);
__declspec(dllimport) int __stdcall HeapFree(void* heap, unsigned long flags, void* block);
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long size, unsigned long* written,
                                              void* overlapped);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int code);

static void Print(const char* text) {
    unsigned long size = 0;
    while (text[size] != 0) ++size;
    unsigned long written = 0;
    WriteFile(GetStdHandle((unsigned long)-11 /* STD_OUTPUT_HANDLE */), text, size, &written, 0);
}

void __cdecl HostEntry(void) {
    static const char text[] = "attack at dawn";
    const int32_t textLength = (int32_t)(sizeof text - 1);
    void* block = 0;
    int32_t length = 0;
    Pass(text, textLength, &block, &length);
    if (block == 0) ExitProcess(1); /* the heap could not give the result block */

    Print("Pass(\"attack at dawn\") =");
    static const char digits[] = "0123456789abcdef";
    for (int32_t k = 0; k < length; ++k) {
        const unsigned char byte = ((const unsigned char*)block)[k];
        char hex[4] = {' ', digits[byte >> 4], digits[byte & 15], 0};
        Print(hex);
    }
    Print("\n");

    /* Passing the result again gives the text back. */
    void* again = 0;
    int32_t againLength = 0;
    Pass(block, length, &again, &againLength);
    int restored = again != 0 && againLength == textLength;
    for (int32_t k = 0; restored && k < textLength; ++k) restored = ((const char*)again)[k] == text[k];
    Print(restored ? "passed again: the text is back\n" : "passed again: FAILED\n");

    HeapFree(GetProcessHeap(), 0, again); /* the blocks are the caller's to free */
    HeapFree(GetProcessHeap(), 0, block);
    ExitProcess(restored ? 0 : 1);
}
