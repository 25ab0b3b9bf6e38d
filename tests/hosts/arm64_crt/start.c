/* The little of a C runtime that the examples need on ARM64, where Debian has none (example_test.sh):
 * the entry point runs main and ends the process through msvcrt.dll's exit, which flushes stdout.
 * printf and memcmp come from msvcrt.dll itself, as they do for mingw-w64's own runtime. */
__declspec(dllimport) __declspec(noreturn) void __cdecl exit(int status);
int main(void);

void mainCRTStartup(void) { exit(main()); }
