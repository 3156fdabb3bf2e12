// The MD5 digest stream against published digests, whatever the sizes of the writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/operations/kbpHash.h"

namespace kbp {
namespace {

// Hashes the whole string in one Write and returns DigestString's text, which the tables below
// give as 32 upper-case hex digits.
std::string DigestOf(const std::string& text) {
  TMD5Stream md5;
  md5.Write(text.data(), static_cast<int32_t>(text.size()));
  return md5.DigestString();
}

struct Vector {
  std::string input;
  std::string digest;
};

// RFC 1321, appendix A.5, in upper case.
class RfcVectorTest : public ::testing::TestWithParam<Vector> {};

// Each parameter goes through DigestOf, so these cases check a single write per input.
TEST_P(RfcVectorTest, DigestMatchesTheRfc) { EXPECT_EQ(DigestOf(GetParam().input), GetParam().digest); }

INSTANTIATE_TEST_SUITE_P(
    Md5, RfcVectorTest,
    ::testing::Values(
        Vector{"", "D41D8CD98F00B204E9800998ECF8427E"}, Vector{"a", "0CC175B9C0F1B6A831C399E269772661"},
        Vector{"abc", "900150983CD24FB0D6963F7D28E17F72"},
        Vector{"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        Vector{"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        Vector{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
               "D174AB98D277D9F5A5611C2C9F419D9F"},
        Vector{"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
               "57EDF4A22BE3C955AC49DA2E2107B67A"}));

// Lengths around the padding boundaries: the length field fits in the last block (55), just
// does not (56), and whole blocks with and without a byte more.
class PaddingTest : public ::testing::TestWithParam<Vector> {};

// With a 64-byte block and an 8-byte length field, 55 bytes leave exactly room for the 0x80 pad
// byte and the length (55 + 1 + 8 = 64), while 56 force a second block.
TEST_P(PaddingTest, DigestOfRepeatedLetter) { EXPECT_EQ(DigestOf(GetParam().input), GetParam().digest); }

INSTANTIATE_TEST_SUITE_P(Md5, PaddingTest,
                         ::testing::Values(Vector{std::string(55, 'a'), "EF1772B6DFF9A122358552954AD0DF65"},
                                           Vector{std::string(56, 'a'), "3B0C8AC703F828B04C6C197006D17218"},
                                           Vector{std::string(63, 'a'), "B06521F39153D618550606BE297466D5"},
                                           Vector{std::string(64, 'a'), "014842D480B571495A4A0363793F7367"},
                                           Vector{std::string(65, 'a'), "C743A45E0D2E6A95CB859ADAE0248435"},
                                           Vector{std::string(120, 'a'), "5F61C0CCAD4CAC44C75FF505E1F1E537"},
                                           Vector{std::string(128, 'a'), "E510683B3F5FFE4093D021808BC6FF70"}));

// Byte i is (i * 7 + 3) mod 251, so the pattern repeats every 251 bytes; 251 is not a multiple of
// 64, so successive blocks start at different points of it. Example: byte 36 is 255 mod 251 = 4.
std::vector<uint8_t> Pattern(std::size_t size) {
  std::vector<uint8_t> data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>((i * 7 + 3) % 251);
  return data;
}

TEST(Md5Stream, OneMebibyteInOddPiecesGivesTheDigestOfOneWrite) {
  const std::vector<uint8_t> data = Pattern(1 << 20);
  const std::string expected = "BAC259E6F14C8B831C02F85042E13805";

  TMD5Stream whole;
  whole.Write(data.data(), static_cast<int32_t>(data.size()));
  EXPECT_EQ(whole.DigestString(), expected);

  // Pieces of every length from 1 to 200, so each block boundary is met at every offset.
  TMD5Stream pieces;
  std::size_t offset = 0;
  // piece runs 1, 2, ..., 200 and back to 1 (200 % 200 + 1 = 1); one round covers 20100 bytes, 4
  // more than 314 blocks, so each round meets the block boundaries 4 bytes further on.
  for (std::size_t piece = 1; offset < data.size(); piece = piece % 200 + 1) {
    // The last piece is cut to what remains, so offset stops exactly at data.size().
    const std::size_t n = std::min(piece, data.size() - offset);
    // Write must report every byte it was given as taken.
    EXPECT_EQ(pieces.Write(data.data() + offset, static_cast<int32_t>(n)), static_cast<int32_t>(n));
    offset += n;
  }
  EXPECT_EQ(pieces.DigestString(), expected);

  TMD5Stream bytes;
  // AddByte, one byte at a time, must reach the same digest as one Write and as the odd pieces.
  for (const uint8_t b : data) bytes.AddByte(b);
  EXPECT_EQ(bytes.DigestString(), expected);
}

TEST(Md5Stream, SeekReportsTheBytesTakenAndReadGivesNothing) {
  TMD5Stream md5;
  EXPECT_EQ(md5.Seek(0, 0), 0);
  const std::vector<uint8_t> data = Pattern(1000);
  md5.Write(data.data(), 130);
  // Seek ignores its offset and origin here and returns the count of bytes hashed so far, 130
  // after the first write.
  EXPECT_EQ(md5.Seek(12345, 2), 130);
  md5.Write(data.data(), 870);
  EXPECT_EQ(md5.Seek(0, 0), 1000);
  uint8_t buffer[16] = {};
  EXPECT_EQ(md5.Read(buffer, sizeof buffer), 0);
  // A negative length takes nothing and leaves the count at 1000.
  EXPECT_EQ(md5.Write(data.data(), -5), 0);
  EXPECT_EQ(md5.Seek(0, 0), 1000);
}

// DigestString gives the digest and starts a new stream: the count falls to 0, the next digest is
// that of the empty input, and then that of "a" alone.
TEST(Md5Stream, ReadingTheDigestResetsTheStream) {
  TMD5Stream md5;
  md5.Write("abc", 3);
  EXPECT_EQ(md5.DigestString(), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(md5.Seek(0, 0), 0);
  EXPECT_EQ(md5.DigestString(), "D41D8CD98F00B204E9800998ECF8427E");
  md5.Write("a", 1);
  EXPECT_EQ(md5.DigestString(), "0CC175B9C0F1B6A831C399E269772661");
}

}  // namespace
}  // namespace kbp
