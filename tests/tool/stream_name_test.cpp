// Which Windows paths name a stream of a file rather than a file: tested here, on every system,
// since Wine takes ':' as an ordinary character in a name and so cannot show what Windows does.
#include "stream_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ToolStreamName, OnlyAColonInTheLastComponentNamesAStream) {
  const struct {
    const wchar_t* path;  // as the tool has it: absolute, behind \\?\ (or \\?\UNC\), or a device
    bool stream;
  } cases[] = {
      {L"\\\\?\\C:\\data\\out.bin:extra", true},
      {L"\\\\?\\C:\\data\\out.bin::$DATA", true},  // the file's own stream, named as a stream
      {L"\\\\?\\C:\\data\\out.bin:extra:$DATA", true},
      {L"\\\\?\\UNC\\server\\share\\out.bin:extra", true},
      {L"C:\\data\\out.bin:extra", true},
      {L"\\\\?\\C:/data/out.bin:extra", true},
      {L"\\\\?\\C:\\data\\out.bin", false},
      {L"\\\\?\\C:\\data:old\\out.bin", false},  // a folder's part: the system refuses it, as a path
      {L"\\\\?\\C:", false},                     // the drive's own colon
      {L"\\\\?\\C:\\", false},
      {L"C:out.bin", false},
      {L"\\\\?\\UNC\\server\\share", false},
      {L"\\\\.\\COM1", false},
      {L"\\\\.\\C:", false},  // the volume, a device
      {L"\\\\.\\pipe\\name:part", false},
      // The device namespace leads to files too.
      {L"\\\\.\\C:\\data\\out.bin:extra", true},
      {L"\\\\.\\C:\\data\\out.bin", false},
      {L"\\\\.\\GLOBALROOT\\Device\\HarddiskVolume1\\out.bin:extra", true},
      {L"\\\\?\\globalroot\\device\\harddiskvolume1\\out.bin:extra", true},
  };
  for (const auto& c : cases) {
    const std::wstring path = c.path;
    EXPECT_EQ(NamesAStream(path), c.stream) << std::string(path.begin(), path.end());
  }
}

}  // namespace
