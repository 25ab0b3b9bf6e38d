// Paths that name an alternate data stream of a file on Windows ("out.bin:extra"). Such a path
// leads into the file; replacing "the file it leads to" would replace the whole file, every
// stream with it. Kept apart from the Windows calls so that it is tested on every system.
#pragma once

#include <string>

// Whether `fullPath`, absolute as GetFullPathNameW gives it (C:\..., \\server\share\..., or either
// behind \\?\ or \\?\UNC\), names a stream: its last component holds a ':' (the drive's own ':'
// comes before the first separator and is no part of any component).
bool NamesAStream(const std::wstring& fullPath);
