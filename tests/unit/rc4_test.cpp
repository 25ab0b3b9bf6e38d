#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "buffer/byte_buffer.h"
#include "buffer/platform_portable.h"
#include "cipher/pass_key.h"
#include "cipher/rc4.h"
#include "pass_test_support.h"
#include "rc4_path_lengths.h"
#include "reference_rc4.h"

namespace {

ByteBuffer Buffer(const std::vector<uint8_t>& bytes) {
  return BufferFromAddress(bytes.data(), static_cast<int32_t>(bytes.size()));
}

std::vector<uint8_t> Bytes(ByteBuffer buffer) {
  const uint8_t* first = BufferBytes(buffer);
  return std::vector<uint8_t>(first, first + BufferLength(buffer));
}

// Runs Rc4Crypt on plain vectors, releasing every buffer it made.
std::vector<uint8_t> Crypt(const std::vector<uint8_t>& key, const std::vector<uint8_t>& data) {
  ByteBuffer keyBuffer = Buffer(key);
  ByteBuffer input = Buffer(data);
  ByteBuffer output;
  Rc4Crypt(input, output, keyBuffer);
  std::vector<uint8_t> result = Bytes(output);
  ReleaseBuffer(keyBuffer);
  ReleaseBuffer(input);
  ReleaseBuffer(output);
  return result;
}

TEST(Rc4, MatchesRfc6229KeystreamForTheSixteenByteKey) {
  const std::vector<uint8_t> key(kRfc6229Key, kRfc6229Key + 16);
  ExpectRfc6229Keystream(Crypt(key, std::vector<uint8_t>(RFC6229_SPAN, 0)));
}

struct Case {
  size_t keyLength;
  size_t dataLength;
};

class Rc4AgainstOpenSsl : public ::testing::TestWithParam<Case> {};

TEST_P(Rc4AgainstOpenSsl, SameBytesAndRestoresTheInput) {
  const Case c = GetParam();
  const auto key = TestBytes(c.keyLength, static_cast<uint32_t>(c.keyLength * 7919 + c.dataLength));
  const auto data = TestBytes(c.dataLength, static_cast<uint32_t>(c.dataLength));
  const auto encrypted = Crypt(key, data);
  ASSERT_EQ(encrypted.size(), data.size());
  EXPECT_EQ(encrypted, ReferenceRc4(key, data));
  EXPECT_EQ(Crypt(key, encrypted), data);
}

INSTANTIATE_TEST_SUITE_P(
    KeysAndLengths, Rc4AgainstOpenSsl,
    ::testing::Values(Case{16, 1}, Case{16, 255}, Case{16, 256}, Case{16, 257}, Case{16, 4099},
                      Case{16, 1 << 20}, Case{1, 300}, Case{5, 513}, Case{17, 1000}, Case{255, 64},
                      Case{256, 777}),
    [](const auto& info) {
      return "key" + std::to_string(info.param.keyLength) + "_data" + std::to_string(info.param.dataLength);
    });

// The keystream the library was built with: its first PLUGIN_KEYSTREAM_PREFIX bytes, and S, i and j
// after them, as OpenSSL's RC4 leaves its state after as many bytes under the built-in key.
TEST(Rc4, KeystreamPrefixIsOpenSslsKeystreamAndStateAfterIt) {
  ASSERT_EQ(PassKeyPrefix.length, kRc4KeystreamPrefix);
  const std::vector<uint8_t> key = BuiltInKey();
  RC4_KEY theirs;
  RC4_set_key(&theirs, static_cast<int>(key.size()), key.data());
  const std::vector<uint8_t> zeros(kRc4KeystreamPrefix, 0);
  std::vector<uint8_t> keystream(kRc4KeystreamPrefix);
  RC4(&theirs, zeros.size(), zeros.data(), keystream.data());
  EXPECT_TRUE(std::equal(keystream.begin(), keystream.end(), PassKeyPrefix.keystream));
  EXPECT_EQ(std::vector<unsigned>(PassKeyPrefix.s, PassKeyPrefix.s + 256),
            std::vector<unsigned>(theirs.data, theirs.data + 256));
  EXPECT_EQ(PassKeyPrefix.i, theirs.x);
  EXPECT_EQ(PassKeyPrefix.j, theirs.y);
}

// Under the built-in key the first bytes come from the prefix and the loops take over after it:
// every path of the loops, on both sides of the prefix's end. Each call also runs in place.
TEST(Rc4, BuiltInKeyAcrossTheKeystreamPrefixAndEveryPathAfterIt) {
  const std::vector<uint8_t> key = BuiltInKey();
  for (const Rc4PathLengths& row : kRc4PathLengths) {
    for (size_t k = 0; k < row.count; ++k) {
      const size_t size = row.lengths[k];
      if (size == 0) continue;
      const auto data = TestBytes(size, static_cast<uint32_t>(size + 1));
      ByteBuffer buffer = Buffer(data);
      ByteBuffer output;
      Rc4Crypt(buffer, output, PassKey);
      const auto expected = ReferenceRc4(key, data);
      ASSERT_EQ(Bytes(output), expected) << row.path << ", " << size << " bytes";
      Rc4Crypt(buffer, buffer, PassKey);
      ASSERT_EQ(Bytes(buffer), expected) << row.path << ", " << size << " bytes, in place";
      ReleaseBuffer(buffer);
      ReleaseBuffer(output);
    }
  }
}

TEST(Rc4, EveryCallStartsTheKeystreamAfresh) {
  const auto key = TestBytes(16, 1);
  const auto data = TestBytes(100, 2);
  EXPECT_EQ(Crypt(key, data), Crypt(key, data));
}

TEST(Rc4, OneByteUsesOnlyTheFirstKeystreamByte) {
  const std::vector<uint8_t> key(kRfc6229Key, kRfc6229Key + 16);
  EXPECT_EQ(Crypt(key, {0x00}), std::vector<uint8_t>{0x9a});
  EXPECT_EQ(Crypt(key, {0xff}), std::vector<uint8_t>{0x9a ^ 0xff});
}

TEST(Rc4, ReplacesAndReleasesWhatTheOutputHeld) {
  const int64_t live = PortableHeapLiveBlocks();
  const auto keyBytes = TestBytes(16, 3);
  ByteBuffer key = Buffer(keyBytes);
  ByteBuffer input = BlankBuffer(40);
  ByteBuffer output = BlankBuffer(999);
  Rc4Crypt(input, output, key);
  EXPECT_EQ(BufferLength(output), 40);
  EXPECT_EQ(Bytes(output), ReferenceRc4(keyBytes, std::vector<uint8_t>(40, 0)));
  EXPECT_EQ(PortableHeapLiveBlocks(), live + 3) << "old output or a table was not released";
  ReleaseBuffer(key);
  ReleaseBuffer(input);
  ReleaseBuffer(output);
}

TEST(Rc4, InputAndOutputMayBeTheSameVariable) {
  const auto keyBytes = TestBytes(16, 4);
  const auto data = TestBytes(50, 5);
  ByteBuffer key = Buffer(keyBytes);
  ByteBuffer buffer = Buffer(data);
  Rc4Crypt(buffer, buffer, key);
  EXPECT_EQ(Bytes(buffer), ReferenceRc4(keyBytes, data));
  ReleaseBuffer(key);
  ReleaseBuffer(buffer);
}

TEST(Rc4, EmptyInputOrKeyGivesEmptyOutput) {
  ByteBuffer key = BlankBuffer(16);
  ByteBuffer input = BlankBuffer(8);
  ByteBuffer empty;
  ByteBuffer output = BlankBuffer(4);
  Rc4Crypt(empty, output, key);
  EXPECT_EQ(output.block, nullptr);
  output = BlankBuffer(4);
  Rc4Crypt(input, output, empty);
  EXPECT_EQ(output.block, nullptr);
  ReleaseBuffer(key);
  ReleaseBuffer(input);
}

TEST(Rc4, StreamCombinedInPiecesEqualsOnePass) {
  const auto key = TestBytes(16, 6);
  const auto data = TestBytes(5000, 7);
  uint8_t s[256];
  uint8_t t[256];
  Rc4Stream stream = Rc4ScheduleKey(s, t, key.data(), 16);
  std::vector<uint8_t> out(data.size());
  size_t done = 0;
  for (size_t piece : {1, 254, 1, 256, 3, 1000, 7}) {
    Rc4Combine(stream, data.data() + done, out.data() + done, piece);
    done += piece;
  }
  Rc4Combine(stream, data.data() + done, out.data() + done, data.size() - done);
  EXPECT_EQ(out, ReferenceRc4(key, data));
}

// Whole-group loops take over from single steps at some length and at an i that is a multiple of
// their group, and give the rest back: a second piece of each length around each threshold,
// started at each position of a group.
TEST(Rc4, SecondPieceAtEveryPositionOfAGroupAroundTheLoopsThresholds) {
  const auto key = TestBytes(16, 8);
  const auto data = TestBytes(2000, 9);
  const auto expected = ReferenceRc4(key, data);
  std::vector<size_t> seconds{1000};
  const size_t bounds[] = {RC4_SHORT_GROUP, RC4_WIDE_FROM_X64, RC4_WIDE_FROM_X64 + RC4_SHORT_GROUP,
                           RC4_WIDE_FROM_X86, RC4_WIDE_FROM_PORTABLE};
  for (size_t bound : bounds)
    for (size_t second : {bound - 1, bound, bound + 1}) seconds.push_back(second);
  for (size_t first = 0; first < RC4_WIDE_GROUP; ++first) {
    for (size_t second : seconds) {
      uint8_t s[256];
      uint8_t t[256];
      Rc4Stream stream = Rc4ScheduleKey(s, t, key.data(), 16);
      std::vector<uint8_t> out(first + second);
      Rc4Combine(stream, data.data(), out.data(), first);
      Rc4Combine(stream, data.data() + first, out.data() + first, second);
      ASSERT_TRUE(std::equal(out.begin(), out.end(), expected.begin())) << "first " << first << ", second " << second;
    }
  }
}

// The long-run loop of rc4_x64.S loads S[i + 1] to S[i + 3] ahead of step i, and a step whose j
// is one of those indices makes that value stale. Each such case at each position of a group, from
// a state that forces it in the first group (at i = 0, and at i = 240, where the group's last loads
// ahead wrap to S[0]); a long run, so that the wide path takes it. The same bytes, S and indices as
// OpenSSL's from the same state.
TEST(Rc4, EveryStaleLookaheadCaseAtEveryPositionOfAGroup) {
  const auto data = TestBytes(RC4_WIDE_FROM_PORTABLE + 100, 10);  // long for every build's loops
  for (unsigned first : {0u, 256u - kRc4GroupSize}) {
    for (unsigned m = 0; m < kRc4GroupSize; ++m) {
      for (unsigned d = 1; d <= kRc4LookaheadX64; ++d) {
        const Rc4ForcedState forced = Rc4StateMeetingStaleCase(first, m, d, kRc4LookaheadX64);
        uint8_t s[256];
        std::copy(forced.s, forced.s + 256, s);
        Rc4Stream stream{s, static_cast<uint8_t>(first - 1), forced.j};
        RC4_KEY theirs;
        theirs.x = stream.i;
        theirs.y = stream.j;
        std::copy(forced.s, forced.s + 256, theirs.data);
        std::vector<uint8_t> ours(data.size());
        std::vector<uint8_t> expected(data.size());
        Rc4Combine(stream, data.data(), ours.data(), data.size());
        RC4(&theirs, data.size(), data.data(), expected.data());
        const std::string at = "i " + std::to_string(first + m) + ", j = i + " + std::to_string(d);
        ASSERT_EQ(ours, expected) << at;
        ASSERT_EQ(std::vector<unsigned>(s, s + 256), std::vector<unsigned>(theirs.data, theirs.data + 256)) << at;
        ASSERT_EQ(stream.i, theirs.x) << at;
        ASSERT_EQ(stream.j, theirs.y) << at;
      }
    }
  }
}

}  // namespace
