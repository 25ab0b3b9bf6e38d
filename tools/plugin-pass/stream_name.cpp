#include "stream_name.h"

namespace {

bool StartsWith(const std::wstring& text, const wchar_t* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

bool NamesAStream(const std::wstring& fullPath) {
  // Device paths (\\.\NUL, \\.\COM1) have no streams; what follows their prefix is the system's.
  if (StartsWith(fullPath, L"\\\\.\\")) return false;
  std::wstring rest = StartsWith(fullPath, L"\\\\?\\UNC\\") ? fullPath.substr(8)
                      : StartsWith(fullPath, L"\\\\?\\")    ? fullPath.substr(4)
                                                            : fullPath;
  const bool drive = rest.size() >= 2 && rest[1] == L':' &&
                     ((rest[0] >= L'A' && rest[0] <= L'Z') || (rest[0] >= L'a' && rest[0] <= L'z'));
  if (drive) rest.erase(0, 2);
  const size_t separator = rest.find_last_of(L"\\/");
  return rest.find(L':', separator == std::wstring::npos ? 0 : separator + 1) != std::wstring::npos;
}
