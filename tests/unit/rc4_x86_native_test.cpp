// The DLL's RC4 assembly (rc4_x86.S), run natively: the same source assembled for x86-64 with
// 32-bit addressing, its tables and data mapped below 4 GiB. The DLL schedules its built-in key at
// build time, so this is where the assembly's key schedule runs for any key; both loops are
// checked against OpenSSL, the schedule entry by entry and the keystream across every boundary of
// the XOR loops: the single bytes before the first group of eight, the groups, the tail, i's wrap,
// the length from which the loop runs on the widened table, and (over the long runs, many times) the
// rare step where j lands on the next i.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "below_4gib.h"
#include "cipher/rc4.h"
#include "rc4_path_lengths.h"
#include "reference_rc4.h"

extern "C" void Rc4ScheduleAsm(uint8_t* s, const uint8_t* t);
// Assembled for x86-64, the XOR loop runs on a stack below 4 GiB: the fourth argument is its top.
extern "C" void Rc4XorInPlace(Rc4Stream* stream, uint8_t* data, uint32_t n, uint8_t* lowStackTop);

namespace {

constexpr size_t kDataCapacity = 8192;

// The XOR loop's stack, S, T and the data, below 4 GiB; the data starts at an odd address so the
// 16-bit XORs straddle words.
struct LowMemory {
  static constexpr size_t kBytes = 4096 + 512 + kDataCapacity + 1;
  uint8_t* base = MapBelow4GiB(kBytes);
  uint8_t* stackTop = base + 4096;
  uint8_t* s = base + 4096;
  uint8_t* t = s + 256;
  uint8_t* data = s + 513;
  ~LowMemory() { munmap(base, kBytes); }
};

// Schedules `key` with the assembly: T is the key repeated over 256 positions; S starts as junk,
// since the schedule must fill in the identity itself.
void ScheduleWithAssembly(LowMemory& m, const std::vector<uint8_t>& key) {
  for (size_t k = 0; k < 256; ++k) m.t[k] = key[k % key.size()];
  std::memset(m.s, 0xA5, 256);
  Rc4ScheduleAsm(m.s, m.t);
}

TEST(Rc4X86Native, ScheduleMatchesOpenSsl) {
  LowMemory m;
  for (size_t length : {1, 2, 5, 16, 255, 256}) {
    const std::vector<uint8_t> key = TestBytes(length, static_cast<uint32_t>(length));
    ScheduleWithAssembly(m, key);
    RC4_KEY theirs;
    RC4_set_key(&theirs, static_cast<int>(length), key.data());
    std::vector<unsigned> ours(m.s, m.s + 256);
    std::vector<unsigned> expected(theirs.data, theirs.data + 256);
    EXPECT_EQ(ours, expected) << "key of " << length << " bytes";
  }
}

// XORs `bytes` in with the assembly (in the data area) and with OpenSSL; returns both results.
std::pair<std::vector<uint8_t>, std::vector<uint8_t>> XorBoth(LowMemory& m, Rc4Stream& stream, RC4_KEY& theirs,
                                                              const std::vector<uint8_t>& bytes) {
  std::copy(bytes.begin(), bytes.end(), m.data);
  std::memset(m.base, 0x5A, 4096);  // what the stack held before must not matter
  Rc4XorInPlace(&stream, m.data, static_cast<uint32_t>(bytes.size()), m.stackTop);
  std::vector<uint8_t> expected(bytes.size());
  RC4(&theirs, bytes.size(), bytes.data(), expected.data());
  return {std::vector<uint8_t>(m.data, m.data + bytes.size()), expected};
}

// A stream started at every interesting i (after `skip` bytes), then `size` bytes XORed in one call:
// the same bytes as OpenSSL's, and the indices left where OpenSSL's are.
TEST(Rc4X86Native, XorMatchesOpenSslAcrossItsBoundaries) {
  LowMemory m;
  std::vector<size_t> sizes;
  for (size_t size = 0; size <= 40; ++size) sizes.push_back(size);
  for (size_t size : {247, 248, 249, 255, 256, 257, 263, 264, 1031, 4101, 8192}) sizes.push_back(size);
  // The wide path's threshold straddled with every head length; the wide runs also end in every
  // tail length.
  constexpr size_t kWide = RC4_WIDE_FROM_X86;
  for (size_t size = kWide - RC4_SHORT_GROUP; size <= kWide + RC4_SHORT_GROUP + 1; ++size) sizes.push_back(size);
  const size_t firstLong = rc4_paths::Long(rc4_paths::kFirstLong);
  for (size_t size : {firstLong, firstLong + 1}) sizes.push_back(size);
  for (size_t keyLength : {1, 5, 16, 256}) {
    const std::vector<uint8_t> key = TestBytes(keyLength, static_cast<uint32_t>(keyLength + 7));
    for (size_t skip : {0, 1, 6, 7, 8, 9, 247, 248, 250, 255}) {
      for (size_t size : sizes) {
        ScheduleWithAssembly(m, key);
        RC4_KEY theirs;
        RC4_set_key(&theirs, static_cast<int>(keyLength), key.data());
        Rc4Stream stream{m.s, 0, 0};
        const auto [leadOurs, leadTheirs] = XorBoth(m, stream, theirs, TestBytes(skip, 1));
        ASSERT_EQ(leadOurs, leadTheirs) << "lead of " << skip;
        const auto [ours, expected] =
            XorBoth(m, stream, theirs, TestBytes(size, static_cast<uint32_t>(size * 3 + skip)));
        ASSERT_EQ(ours, expected) << "key " << keyLength << ", after " << skip << ", " << size << " bytes";
        ASSERT_EQ(stream.i, theirs.x) << "key " << keyLength << ", after " << skip << ", " << size << " bytes";
        ASSERT_EQ(stream.j, theirs.y) << "key " << keyLength << ", after " << skip << ", " << size << " bytes";
        ASSERT_EQ(std::vector<unsigned>(m.s, m.s + 256), std::vector<unsigned>(theirs.data, theirs.data + 256));
      }
    }
  }
}

// The long-run loop loads S[i + 1] and S[i + 2] ahead of step i, and a step whose j is one of those
// indices makes that value stale. Each such case at each position of a group, from a state that
// forces it in the first group (at i = 0, and at i = 240, where the group's last loads ahead wrap to
// S[0]), over a run long enough for the wide path: the same bytes, S and indices as OpenSSL's.
TEST(Rc4X86Native, EveryStaleLookaheadCaseAtEveryPositionOfAGroup) {
  LowMemory m;
  const std::vector<uint8_t> data = TestBytes(RC4_WIDE_FROM_X86 + 100, 11);
  for (unsigned first : {0u, 256u - kRc4GroupSize}) {
    for (unsigned position = 0; position < kRc4GroupSize; ++position) {
      for (unsigned d = 1; d <= kRc4LookaheadX86; ++d) {
        const Rc4ForcedState forced = Rc4StateMeetingStaleCase(first, position, d, kRc4LookaheadX86);
        std::copy(forced.s, forced.s + 256, m.s);
        Rc4Stream stream{m.s, static_cast<uint8_t>(first - 1), forced.j};
        RC4_KEY theirs;
        theirs.x = stream.i;
        theirs.y = stream.j;
        std::copy(forced.s, forced.s + 256, theirs.data);
        const auto [ours, expected] = XorBoth(m, stream, theirs, data);
        const std::string at = "i " + std::to_string(first + position) + ", j = i + " + std::to_string(d);
        ASSERT_EQ(ours, expected) << at;
        ASSERT_EQ(std::vector<unsigned>(m.s, m.s + 256), std::vector<unsigned>(theirs.data, theirs.data + 256)) << at;
        ASSERT_EQ(stream.i, theirs.x) << at;
        ASSERT_EQ(stream.j, theirs.y) << at;
      }
    }
  }
}

}  // namespace
