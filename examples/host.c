/* The README's host: loads Plugin.dll at run time, passes a text through Pass and back again, and
 * prints the enciphered bytes. Needs only include/plugin.h; build it with examples/CMakeLists.txt
 * or by hand: i686-w64-mingw32-gcc host.c -I../include -o host.exe (x86_64-w64-mingw32-gcc for x64). */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "plugin.h"

int main(void) {
    HMODULE dll = LoadLibraryA("Plugin.dll");
    if (!dll) {
        /* 193 (ERROR_BAD_EXE_FORMAT): the Plugin.dll found is of the other width. */
        printf("cannot load Plugin.dll: error %lu\n", GetLastError());
        return 1;
    }
    PassFunction pass = (PassFunction)(void*)GetProcAddress(dll, "Pass"); /* or MAKEINTRESOURCEA(1) */
    if (!pass) return 1;

    static const char text[] = "attack at dawn";
    void* block = NULL;
    int32_t length = 0;
    pass(text, (int32_t)(sizeof text - 1), &block, &length);
    if (block == NULL) return 1; /* the heap could not give the result block */

    printf("Pass(\"%s\") =", text);
    for (int32_t k = 0; k < length; ++k) printf(" %02x", ((const unsigned char*)block)[k]);
    printf("\n");

    /* Passing the result again gives the text back. */
    void* again = NULL;
    int32_t againLength = 0;
    pass(block, length, &again, &againLength);
    int restored = again != NULL && againLength == length && memcmp(again, text, (size_t)length) == 0;
    printf("passed again: %s\n", restored ? "the text is back" : "FAILED");

    HeapFree(GetProcessHeap(), 0, again); /* the blocks are the caller's to free */
    HeapFree(GetProcessHeap(), 0, block);
    FreeLibrary(dll);
    return restored ? 0 : 1;
}
