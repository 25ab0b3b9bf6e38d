/* The DLL's stack cookie as the Wine hosts that check it see it (host_test.cpp, arm64_host.c): where
 * the loader finds it, the value the loader replaces, a stand-in HeapAlloc that overwrites it while
 * Pass runs, and the child process that must end for it. Plain C with no C runtime, as the ARM64
 * host has none. */
#pragma once

#include <windows.h>

#include "import_patch.h"

/* What the loader replaces with a random value: the cookie as the linker left it
 * (src/export/stack_cookie.cpp), which Windows' own tools also give. */
#if defined(_WIN64)
#define UNSEEDED_STACK_COOKIE 0x00002B992DDFA232ull
#else
#define UNSEEDED_STACK_COOKIE 0xBB40E64Eu
#endif
#define STACK_BUFFER_OVERRUN 0xC0000409u

/* The loaded DLL's stack cookie, found as the loader finds it: through its load configuration. */
static ULONG_PTR* FindStackCookie(HMODULE dll) {
  const BYTE* base = (const BYTE*)dll;
  const IMAGE_NT_HEADERS* nt = (const IMAGE_NT_HEADERS*)(base + ((const IMAGE_DOS_HEADER*)base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY* directory = &nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG];
  if (directory->VirtualAddress == 0) return 0;
  return (ULONG_PTR*)((const IMAGE_LOAD_CONFIG_DIRECTORY*)(base + directory->VirtualAddress))->SecurityCookie;
}

static ULONG_PTR* cookieToOverwrite;
static void* heapAllocBeforeTheCookie;

/* Changes the cookie, as an overrun that reached it would, while Pass's protected frames are on the
 * stack. */
static LPVOID WINAPI CookieOverwritingHeapAlloc(HANDLE heap, DWORD flags, SIZE_T size) {
  *cookieToOverwrite ^= 0x5A5A;
  return ((LPVOID(WINAPI*)(HANDLE, DWORD, SIZE_T))heapAllocBeforeTheCookie)(heap, flags, size);
}

/* Makes every HeapAlloc of `dll` overwrite its cookie first. 0 where the DLL names no cookie or
 * imports no HeapAlloc. */
static int OverwriteCookieInEveryHeapAlloc(HMODULE dll) {
  cookieToOverwrite = FindStackCookie(dll);
  if (cookieToOverwrite == 0) return 0;
  heapAllocBeforeTheCookie = PatchImport(dll, "KERNEL32.dll", "HeapAlloc", (void*)&CookieOverwritingHeapAlloc);
  return heapAllocBeforeTheCookie != 0;
}

/* Runs `command` (this host again, told to overwrite the cookie) to its end: FALSE where it did not
 * start, else TRUE with its exit code in *code. */
static BOOL RunChildHost(char* command, DWORD* code) {
  STARTUPINFOA startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child;
  ZeroMemory(&child, sizeof child);
  if (!CreateProcessA(0, command, 0, 0, FALSE, 0, 0, 0, &startup, &child)) return FALSE;
  WaitForSingleObject(child.hProcess, INFINITE);
  *code = 0;
  GetExitCodeProcess(child.hProcess, code);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  return TRUE;
}
