// The DLL's RC4 loops are hand-written assembly; the same library built with the portable C++ loops
// is the reference. Both run here on the same bytes, across every boundary the assembly has: the
// single bytes before the first aligned group, the groups, the tail, the wrap of i, and (in one call
// long enough, under the test key) every stale case of the long-run loop's look-ahead at every
// position of a group.
#include <gtest/gtest.h>

#include "pass_caller.h"
#include "rc4_path_lengths.h"
#include "reference_rc4.h"
#include "rfc6229_vectors.h"

namespace {

TEST(Rc4Assembly, AgreesWithThePortableLoopsAndOpenSsl) {
  EmulatedDll assembly(PLUGIN_X86_TEST_KEY_DLL);
  EmulatedDll portable(PLUGIN_X86_PORTABLE_RC4_DLL);
  ASSERT_TRUE(assembly.CallEntry(1).returned);
  ASSERT_TRUE(portable.CallEntry(1).returned);
  const std::vector<uint8_t> key(kRfc6229Key, kRfc6229Key + 16);

  std::vector<size_t> sizes;
  for (size_t size = 1; size <= 40; ++size) sizes.push_back(size);
  for (size_t size : {247, 248, 249, 255, 256, 257, 263, 264}) sizes.push_back(size);  // i wraps
  for (const Rc4PathLengths& row : kRc4PathLengths)
    for (size_t k = 0; k < row.count; ++k)
      if (row.lengths[k] > 40) sizes.push_back(row.lengths[k]);
  sizes.push_back(Rc4LengthMeetingEveryStaleCase(kRfc6229Key, 16, kRc4LookaheadX86));
  for (size_t size : sizes) {
    const auto data = TestBytes(size, static_cast<uint32_t>(size * 3));
    const PassResult a = CallPass(assembly, data);
    const PassResult p = CallPass(portable, data);
    ASSERT_TRUE(a.call.returned && p.call.returned) << size;
    EXPECT_EQ(a.bytes, p.bytes) << size << " bytes";
    EXPECT_EQ(a.bytes, ReferenceRc4(key, data)) << size << " bytes";
    ReleaseHostBlock(assembly, a.block);
    ReleaseHostBlock(portable, p.block);
  }
  EXPECT_TRUE(assembly.Heap().Live().empty());
  EXPECT_TRUE(portable.Heap().Errors().empty());
}

}  // namespace
