// Files on Windows: UTF-16 paths of any length, Windows handles, 64-bit sizes, and messages in the
// system's own words.
#include <windows.h>
#include <bcrypt.h>

#include <cstring>

#include "files.h"
#include "quoted.h"
#include "stream_name.h"

namespace {

std::wstring Wide(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], n);
  return wide;
}

std::string Utf8(const std::wstring& wide) {
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &utf8[0], n, nullptr, nullptr);
  return utf8;
}

std::string SystemMessage(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = n ? std::wstring(text, n) : L"";
  LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ' ||
                              message.back() == L'.'))
    message.pop_back();
  return message.empty() ? "error " + std::to_string(error) : Utf8(message);
}

[[noreturn]] void Fail(const std::string& label, DWORD error) { throw ToolError(label + ": " + SystemMessage(error)); }

bool StartsWith(const std::wstring& text, const wchar_t* prefix) { return text.rfind(prefix, 0) == 0; }

// A path in the system's device namespace, where a name may lead to a device or to a file.
bool InDeviceNamespace(const std::wstring& path) {
  const wchar_t globalRoot[] = L"\\\\?\\GLOBALROOT\\";
  return StartsWith(path, L"\\\\.\\") ||
         (path.size() >= wcslen(globalRoot) && _wcsnicmp(path.c_str(), globalRoot, wcslen(globalRoot)) == 0);
}

// "Is a directory", in the system's words.
[[noreturn]] void FailAsFolder(const std::string& label) {
  throw ToolError(label + ": " + SystemMessage(ERROR_ACCESS_DENIED) + " (it is a folder)");
}

// A path the system takes at any length: absolute, with the \\?\ prefix that lifts the limit of 260
// characters. Device names (NUL, CON, COM1) come back from GetFullPathNameW as \\.\NUL and the like,
// and paths that carry a prefix already are left as they are.
std::wstring SystemPath(const std::string& path) {
  std::wstring wide = Wide(path);
  if (StartsWith(wide, L"\\\\?\\") || StartsWith(wide, L"\\\\.\\")) {
    // The prefix turns off the system's own clean-up of the path, under which / separates folders
    // as \ does; no file name can hold a /, so it is taken as a separator here too.
    for (wchar_t& c : wide) c = c == L'/' ? L'\\' : c;
    return wide;
  }
  const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return wide;
  std::wstring full(size, L'\0');
  full.resize(GetFullPathNameW(wide.c_str(), size, &full[0], nullptr));
  if (StartsWith(full, L"\\\\.\\")) return full;
  if (StartsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// The path as a user would write it, for messages.
std::string UserPath(const std::wstring& path) {
  if (StartsWith(path, L"\\\\?\\UNC\\")) return Utf8(L"\\\\" + path.substr(8));
  if (StartsWith(path, L"\\\\?\\")) return Utf8(path.substr(4));
  return Utf8(path);
}

// Where an existing path finally leads, through symbolic links and junctions, so that replacing
// the file leaves them in place. The path as it is where the system cannot say.
std::wstring FinalPath(const std::wstring& path, const std::string& label) {
  HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      throw ToolError(label + ": the file its link leads to cannot be opened: " + SystemMessage(error));
    Fail(label, error);
  }
  const DWORD flags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
  std::wstring final(GetFinalPathNameByHandleW(handle, nullptr, 0, flags), L'\0');
  final.resize(final.empty() ? 0
                             : GetFinalPathNameByHandleW(handle, &final[0], static_cast<DWORD>(final.size()), flags));
  CloseHandle(handle);
  return final.empty() ? path : final;
}

HANDLE Native(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
intptr_t Stored(HANDLE handle) { return reinterpret_cast<intptr_t>(handle); }

// A disk file's identity, kind and size; a pipe or a device has no identity to compare.
FileIdentity Describe(HANDLE handle, const std::string& label, std::optional<uint64_t>* size) {
  FileIdentity identity;
  if (GetFileType(handle) != FILE_TYPE_DISK) return identity;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(handle, &info)) {
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) FailAsFolder(label);
    identity = {info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow, true};
    if (size) *size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    return identity;
  }
  // Wine answers that for no handle it inherits from a Unix shell's redirections, yet gives their
  // index and size this way, with a volume of 0 (compared as unknown). Where neither answers, the
  // handle is taken as a stream: it reads and writes all the same.
  FILE_STANDARD_INFO standard;
  FILE_ID_INFO id;
  if (!GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) ||
      !GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id))
    return identity;
  if (standard.Directory) FailAsFolder(label);
  uint64_t low, high;  // the index the other call gives is the low half, on every file system that has one
  std::memcpy(&low, id.FileId.Identifier, sizeof low);
  std::memcpy(&high, id.FileId.Identifier + sizeof low, sizeof high);
  identity = {id.VolumeSerialNumber, low ^ high, true};
  if (size) *size = static_cast<uint64_t>(standard.EndOfFile.QuadPart);
  return identity;
}

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.regular && b.regular && a.index == b.index && (a.device == b.device || a.device == 0 || b.device == 0);
}

// Held while a temporary becomes the output, so that a console event waits for the move to end
// instead of cutting it short; the process never lets go of it once the event has it.
SRWLOCK replacing = SRWLOCK_INIT;

// Ctrl-C, Ctrl-Break, the console window closing, logoff, shutdown: the run ends as Windows ends a
// console program on Ctrl-C, with STATUS_CONTROL_C_EXIT, so that `a && b` stops. The temporary
// goes with its handle: it is marked for deletion from the moment it is made.
BOOL WINAPI OnConsoleEvent(DWORD) {
  AcquireSRWLockExclusive(&replacing);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  return TRUE;
}

void CatchConsoleEventsOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

// Whether the system deletes the file when its last handle closes, however the process ends.
bool MarkForDeletion(HANDLE handle, bool deleted) {
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = deleted;
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// A standard handle as the parent gave it. None at all, or one that cannot be a stream (a
// directory, which is what Wine makes of a descriptor a Unix shell closed), is refused when used.
HANDLE StandardHandle(DWORD which, const std::string& label) {
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) Fail(label, ERROR_INVALID_HANDLE);
  SetLastError(NO_ERROR);
  if (GetFileType(handle) == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) Fail(label, GetLastError());
  FILE_STANDARD_INFO standard;
  if (GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) && standard.Directory)
    Fail(label, ERROR_INVALID_HANDLE);
  return handle;
}

// The attributes a replacement can be given (others, such as compression, are the file system's).
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                      FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                                      FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_TEMPORARY;

bool SetAttributes(HANDLE handle, DWORD attributes) {
  FILE_BASIC_INFO basic = {};  // times of 0 stay as they are
  basic.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) != 0;
}

bool IsConsole(HANDLE handle) {
  DWORD mode;
  return GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode);
}

// A temporary's name, from the system's random generator: no one can make it first.
std::wstring TemporaryName(const std::string& label) {
  uint8_t bytes[8];
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    throw ToolError(label + ": the system's random generator failed");
  std::wstring name = L".plugin-pass-";
  const wchar_t* digits = L"0123456789abcdef";
  for (uint8_t byte : bytes) name += {digits[byte >> 4], digits[byte & 15]};
  return name;
}

// The identity of the file at `path` itself (a link is not followed); none where nothing is there.
FileIdentity IdentityAt(const std::wstring& path, const std::string& label) {
  HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};
  const FileIdentity identity = Describe(handle, label, nullptr);
  CloseHandle(handle);
  return identity;
}

// Where a device-namespace path (\\.\C:\..., \\?\GLOBALROOT\Device\...) leads to an ordinary file or
// folder: its own path, so that it is handled as any file is. Nothing for a real device (NUL, a
// volume, a port), or where nothing can be opened.
std::optional<std::wstring> FileBehind(const std::wstring& path) {
  HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  std::wstring final;
  if (GetFileType(handle) == FILE_TYPE_DISK) {
    const DWORD flags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    final.resize(GetFinalPathNameByHandleW(handle, nullptr, 0, flags));
    final.resize(final.empty() ? 0
                               : GetFinalPathNameByHandleW(handle, &final[0], static_cast<DWORD>(final.size()), flags));
  }
  CloseHandle(handle);
  // A volume's own path ends at its root: the volume is the device.
  if (final.empty() || final.back() == L'\\') return std::nullopt;
  return final;
}

}  // namespace

std::string Utf8FromWide(const wchar_t* text) { return Utf8(text); }

// Windows numbers no handles: no file the tool opens can take the place of a standard stream.
bool OpenStandardDescriptors() { return true; }

InputFile::InputFile(const std::string& path)
    : handle_(0), owned_(path != "-"), label_(path == "-" ? "standard input" : Quoted(path)) {
  HANDLE handle = owned_ ? INVALID_HANDLE_VALUE : StandardHandle(STD_INPUT_HANDLE, label_);
  if (owned_) {
    // Others may read, write or even delete it meanwhile: a change of size is reported at the end.
    handle = CreateFileW(SystemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) Fail(label_, GetLastError());
  }
  handle_ = Stored(handle);
  identity_ = Describe(handle, label_, &sizeAtOpen_);
  // Standard input is read from where it stands, as the shell or an earlier command left it.
  LARGE_INTEGER at;
  if (sizeAtOpen_ && !owned_ && SetFilePointerEx(handle, LARGE_INTEGER{}, &at, FILE_CURRENT) && at.QuadPart > 0)
    startOffset_ = static_cast<uint64_t>(at.QuadPart);
}

InputFile::~InputFile() { Close(); }

void InputFile::Close() {
  if (owned_ && handle_ != 0) CloseHandle(Native(handle_));
  handle_ = 0;
}

size_t InputFile::Read(uint8_t* into, size_t capacity) {
  DWORD got = 0;
  const DWORD asked = capacity > (1u << 30) ? (1u << 30) : static_cast<DWORD>(capacity);
  if (ReadFile(Native(handle_), into, asked, &got, nullptr)) return got;
  const DWORD error = GetLastError();
  if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;  // the writing end is closed: the end
  Fail(label_, error);
}

void InputFile::CheckUnchanged(uint64_t bytesRead) const {
  if (!sizeAtOpen_) return;
  LARGE_INTEGER size;
  const uint64_t now = GetFileSizeEx(Native(handle_), &size) ? static_cast<uint64_t>(size.QuadPart) : bytesRead;
  if (bytesRead != *BytesAhead() || now != *sizeAtOpen_) ReportChangedSize(bytesRead, now);
}

OutputFile::OutputFile(const std::optional<std::string>& path, const InputFile& input, bool force) {
  CatchConsoleEventsOnce();
  label_ = path ? Quoted(*path) : "standard output";
  std::wstring target = path ? SystemPath(*path) : L"";
  // Found through the file it belongs to, a stream would be replaced with the whole file.
  if (path && NamesAStream(target)) {
    throw ToolError(label_ +
                    ": names a stream of a file (the part after ':'); plugin-pass writes whole files, "
                    "so give the file's own name");
  }
  // Only a real device is written in place: a file reached through the device namespace is replaced
  // as any file is.
  if (path && InDeviceNamespace(target)) {
    if (const auto file = FileBehind(target)) target = *file;
  }
  DWORD attributes = path ? GetFileAttributesW(target.c_str()) : INVALID_FILE_ATTRIBUTES;
  const DWORD lookupError = GetLastError();
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY)) FailAsFolder(label_);

  if (!path || InDeviceNamespace(target)) {
    // Written in place: standard output as the shell set it up, or a device such as NUL.
    HANDLE handle = path ? INVALID_HANDLE_VALUE : StandardHandle(STD_OUTPUT_HANDLE, label_);
    if (path) {
      handle = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
      if (handle == INVALID_HANDLE_VALUE) Fail(label_, GetLastError());
      owned_ = true;
    }
    handle_ = Stored(handle);
    // Writing onto the file being read would read back what was just written, without end.
    if (SameFile(Describe(handle, label_, nullptr), input.Identity()))
      throw ToolError(input.Label() + ": input file is output file");
    return;
  }

  // The system resolves the path: what it cannot resolve (a loop of links, more than it follows) is
  // refused in its words, never taken for a new file.
  if (!exists && lookupError != ERROR_FILE_NOT_FOUND && lookupError != ERROR_PATH_NOT_FOUND) Fail(label_, lookupError);
  if (exists) {
    target = FinalPath(target, label_);
    attributes = GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) Fail(label_, GetLastError());
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) FailAsFolder(label_);
    replaced_ = IdentityAt(target, label_);
  }
  if (exists && (attributes & FILE_ATTRIBUTE_READONLY) && !force) {
    throw ToolError(label_ + ": " + SystemMessage(ERROR_ACCESS_DENIED) +
                    " (it is read-only; -f replaces it all the same)");
  }
  attributes_ = exists ? attributes & kSettableAttributes : 0;
  force_ = force;

  // Replaced: written beside the file under a name no one can guess, then moved over it.
  target_ = Utf8(target);
  const std::wstring folder = target.substr(0, target.find_last_of(L'\\'));
  try {
    for (int attempt = 0;; ++attempt) {
      const std::wstring temporary = folder + L"\\" + TemporaryName(label_);
      HANDLE handle = CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle != INVALID_HANDLE_VALUE) {
        handle_ = Stored(handle);
        owned_ = true;
        temporary_ = Utf8(temporary);
        break;
      }
      const DWORD error = GetLastError();
      if (error != ERROR_FILE_EXISTS || attempt == 10) {
        throw ToolError(label_ + ": cannot create a file in the folder " + Quoted(UserPath(folder)) + ": " +
                        SystemMessage(error));
      }
    }
    // Gone when the process ends before Commit, whatever ends it: Ctrl-C, a kill, a crash.
    marked_ = MarkForDeletion(Native(handle_), true);
    // The old file's attributes, but read-only, which would stop the writing: what cannot be kept
    // is found before anything is read, and only -f goes on without it.
    if (!SetAttributes(Native(handle_), attributes_ & ~FILE_ATTRIBUTE_READONLY)) {
      const DWORD error = GetLastError();
      if (!force) {
        throw ToolError(label_ + ": cannot keep its attributes on replacing it (" + SystemMessage(error) +
                        "); -f replaces it all the same, without them");
      }
      attributes_ &= FILE_ATTRIBUTE_READONLY;
    }
  } catch (...) {
    Discard();
    throw;
  }
}

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Discard() {
  if (owned_ && handle_ != -1) CloseHandle(Native(handle_));  // the temporary goes with it
  handle_ = -1;
  if (!temporary_.empty()) {
    DeleteFileW(Wide(temporary_).c_str());  // where the file system would not mark it
    temporary_.clear();
  }
}

void OutputFile::Write(const uint8_t* bytes, size_t size) {
  while (size > 0) {
    const DWORD asked = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD wrote = 0;
    if (!WriteFile(Native(handle_), bytes, asked, &wrote, nullptr)) Fail(label_, GetLastError());
    bytes += wrote;
    size -= wrote;
  }
}

void OutputFile::Commit() {
  HANDLE handle = Native(handle_);
  if (temporary_.empty()) {
    // Written in place: a disk file is flushed; pipes, consoles and devices have nothing to flush.
    if (GetFileType(handle) == FILE_TYPE_DISK && !FlushFileBuffers(handle)) Fail(label_, GetLastError());
    if (owned_) CloseHandle(handle);
    handle_ = -1;
    return;
  }
  if (!FlushFileBuffers(handle)) Fail(label_, GetLastError());

  const std::wstring target = Wide(target_);
  const std::wstring temporary = Wide(temporary_);
  // From here to the move, a console event waits: the temporary is no longer marked for deletion.
  AcquireSRWLockExclusive(&replacing);
  const bool kept = !marked_ || MarkForDeletion(handle, false);
  const DWORD keepError = GetLastError();
  handle_ = -1;
  const bool closed = CloseHandle(handle);
  const DWORD closeError = GetLastError();
  // A read-only file is replaced only with -f; the replacement keeps the old file's attributes.
  const bool readOnly = (attributes_ & FILE_ATTRIBUTE_READONLY) != 0;
  DWORD error = !kept ? keepError : !closed ? closeError : NO_ERROR;
  // Only the file the checks were made on is replaced, checked just before the move; a new OUTPUT
  // takes its name only if no one has taken it meanwhile, unless -f.
  const bool swapped =
      error == NO_ERROR && replaced_ && replaced_->regular && !SameFile(IdentityAt(target, label_), *replaced_);
  if (error == NO_ERROR && !swapped && readOnly &&
      !SetFileAttributesW(target.c_str(), attributes_ & ~FILE_ATTRIBUTE_READONLY))
    error = GetLastError();
  const DWORD overwrite = replaced_ || force_ ? MOVEFILE_REPLACE_EXISTING : 0;
  if (error == NO_ERROR && !swapped &&
      !MoveFileExW(temporary.c_str(), target.c_str(), overwrite | MOVEFILE_WRITE_THROUGH)) {
    error = GetLastError();
    if (readOnly) SetFileAttributesW(target.c_str(), attributes_);  // as it was, if it still can be
  }
  if (error == NO_ERROR && !swapped) temporary_.clear();
  ReleaseSRWLockExclusive(&replacing);
  if (swapped) throw ToolError(label_ + ": replaced by another file while plugin-pass ran; left as it is");
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
    throw ToolError(label_ + ": " + SystemMessage(error) +
                    " (made by someone else while plugin-pass ran; -f replaces it all the same)");
  }
  if (error != NO_ERROR) Fail(label_, error);
  if (readOnly && !SetFileAttributesW(target.c_str(), attributes_))
    throw ToolError(label_ + ": replaced, but it could not be made read-only again: " + SystemMessage(GetLastError()));
}

bool OutputFile::IsTerminal() const { return IsConsole(Native(handle_)); }

bool StandardErrorIsTerminal() { return IsConsole(GetStdHandle(STD_ERROR_HANDLE)); }

std::string LastErrorMessage() { return SystemMessage(GetLastError()); }

void PrintError(const std::string& line) {
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  DWORD written;
  if (IsConsole(handle)) {
    // The console shows UTF-16 text correctly whatever its code page.
    const std::wstring wide = Wide(line + "\r\n");
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
  } else {
    const std::string text = line + "\r\n";
    WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }
}
