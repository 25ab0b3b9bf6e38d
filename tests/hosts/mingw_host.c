/* A host built the usual mingw-w64 way: found through find_package(Plugin), linked against
 * libPlugin.dll.a, calling Pass directly. */
#include <stdio.h>

#include "host_checks.h"

void CheckPrint(const char* text) { fputs(text, stdout); }

int main(void) { return RunHostChecks() == 0 ? 0 : 1; }
