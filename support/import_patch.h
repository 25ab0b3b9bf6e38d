/* Stands in for a Windows function inside one loaded DLL, under the real loader: the DLL's import
 * address table slot for that function is pointed elsewhere. Works the same for every
 * architecture, and in plain C with no C runtime, so that the ARM64 host, which has none, uses it
 * too. */
#pragma once

#include <windows.h>

/* Points `dll`'s import of `function` from `library` at `replacement`. Returns the address the slot
 * held, or 0 when the DLL does not import that function by name. */
static inline void* PatchImport(HMODULE dll, const char* library, const char* function, void* replacement) {
  BYTE* base = (BYTE*)dll;
  const IMAGE_NT_HEADERS* nt = (const IMAGE_NT_HEADERS*)(base + ((const IMAGE_DOS_HEADER*)base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY* imports = &nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (IMAGE_IMPORT_DESCRIPTOR* entry = (IMAGE_IMPORT_DESCRIPTOR*)(base + imports->VirtualAddress); entry->Name != 0;
       ++entry) {
    if (lstrcmpiA((const char*)(base + entry->Name), library) != 0) continue;
    IMAGE_THUNK_DATA* name = (IMAGE_THUNK_DATA*)(base + entry->OriginalFirstThunk);
    IMAGE_THUNK_DATA* slot = (IMAGE_THUNK_DATA*)(base + entry->FirstThunk);
    for (; name->u1.AddressOfData != 0; ++name, ++slot) {
      if (IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal)) continue;
      const IMAGE_IMPORT_BY_NAME* byName = (const IMAGE_IMPORT_BY_NAME*)(base + name->u1.AddressOfData);
      if (lstrcmpA((const char*)byName->Name, function) != 0) continue;
      DWORD protection = 0;
      if (!VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE, &protection)) return 0;
      void* previous = (void*)slot->u1.Function;
      slot->u1.Function = (ULONG_PTR)replacement;
      VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, protection, &protection);
      return previous;
    }
  }
  return 0;
}
