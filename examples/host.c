/* The example host that loads Plugin.dll at run time: it passes a text through Pass and back again,
 * and prints the enciphered bytes. It needs only include/plugin.h; examples/CMakeLists.txt builds it,
 * or by hand from the unpacked zip:
 *   i686-w64-mingw32-gcc examples/host.c -Iinclude -o host.exe     (x86_64-w64-mingw32-gcc for x64)
 * It loads the DLL the safe way (docs/host-guide.md, "Loading the DLL safely"): by the full path of
 * the Plugin.dll beside the program, never by its bare name. */
#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "plugin.h"

/* Plugin.dll from this program's own folder and nowhere else: the current folder and PATH, where
 * others may be able to put a DLL of that name, are never searched, and neither are they for the
 * DLLs Plugin.dll imports. */
static HMODULE LoadPluginBesideProgram(void) {
    static wchar_t path[32768]; /* the longest path Windows has */
    const DWORD room = sizeof path / sizeof path[0] - 16;
    const DWORD length = GetModuleFileNameW(NULL, path, room);
    wchar_t* slash = wcsrchr(path, L'\\');
    if (length == 0 || length >= room || slash == NULL) return NULL;
    wcscpy(slash + 1, L"Plugin.dll");
    return LoadLibraryExW(path, NULL, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

int main(void) {
    HMODULE dll = LoadPluginBesideProgram();
    if (!dll) {
        /* 126 (ERROR_MOD_NOT_FOUND): no Plugin.dll beside the program; 193 (ERROR_BAD_EXE_FORMAT): it
         * is of another architecture. */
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
