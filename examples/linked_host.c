/* The same host, linked against Plugin.dll through its import library (Plugin::Plugin in
 * examples/CMakeLists.txt, or by hand from the unpacked zip:
 *   i686-w64-mingw32-gcc examples/linked_host.c -Iinclude -Lx86/lib -lPlugin -o linked_host.exe
 * with x86_64-w64-mingw32-gcc and -Lx64/lib for x64): Pass is called like any function, and Windows
 * loads Plugin.dll from the program's folder when it starts (it fails to start if the DLL there is
 * missing or of another architecture). */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "plugin.h"

int main(void) {
    static const char text[] = "attack at dawn";
    void* block = NULL;
    int32_t length = 0;
    Pass(text, (int32_t)(sizeof text - 1), &block, &length);
    if (block == NULL) return 1; /* the heap could not give the result block */

    printf("Pass(\"%s\") =", text);
    for (int32_t k = 0; k < length; ++k) printf(" %02x", ((const unsigned char*)block)[k]);
    printf("\n");

    void* again = NULL;
    int32_t againLength = 0;
    Pass(block, length, &again, &againLength);
    int restored = again != NULL && againLength == length && memcmp(again, text, (size_t)length) == 0;
    printf("passed again: %s\n", restored ? "the text is back" : "FAILED");

    HeapFree(GetProcessHeap(), 0, again);
    HeapFree(GetProcessHeap(), 0, block);
    return restored ? 0 : 1;
}
