#include "stream_name.h"

#include <cwctype>

namespace {

bool StartsWith(const std::wstring& text, const wchar_t* prefix) { return text.rfind(prefix, 0) == 0; }

bool IsDrive(const std::wstring& text) {
  return text.size() >= 2 && text[1] == L':' &&
         ((text[0] >= L'A' && text[0] <= L'Z') || (text[0] >= L'a' && text[0] <= L'z'));
}

// What follows \\.\ when it names a path of files: a drive's folders, or the GLOBALROOT.
bool LeadsToFiles(const std::wstring& rest) {
  if (IsDrive(rest)) return rest.size() > 2 && (rest[2] == L'\\' || rest[2] == L'/');
  const std::wstring root = L"GLOBALROOT\\";
  if (rest.size() < root.size()) return false;
  for (size_t k = 0; k < root.size(); ++k)
    if (std::towupper(rest[k]) != root[k]) return false;
  return true;
}

}  // namespace

bool NamesAStream(const std::wstring& fullPath) {
  // Devices (\\.\NUL, \\.\COM1) have no streams, and what follows their prefix is the system's; but
  // the device namespace also leads to files, through a drive (\\.\C:\...) or GLOBALROOT.
  if (StartsWith(fullPath, L"\\\\.\\") && !LeadsToFiles(fullPath.substr(4))) return false;
  std::wstring rest = StartsWith(fullPath, L"\\\\?\\UNC\\")                             ? fullPath.substr(8)
                      : StartsWith(fullPath, L"\\\\?\\") || StartsWith(fullPath, L"\\\\.\\") ? fullPath.substr(4)
                                                                                      : fullPath;
  if (IsDrive(rest)) rest.erase(0, 2);
  const size_t separator = rest.find_last_of(L"\\/");
  return rest.find(L':', separator == std::wstring::npos ? 0 : separator + 1) != std::wstring::npos;
}
