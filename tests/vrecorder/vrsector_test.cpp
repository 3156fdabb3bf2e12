// The CD sector encoder against what others compute: the EDC and the Q channel's CRC against
// the check values of the CRC catalogue for their polynomials, and the P and Q parity against
// the check matrices of ECMA-130 evaluated here from scratch (field tables from the field
// polynomial, code words gathered by the standard's index formulas), so that an encoder that
// lays a code word out wrongly or weights it wrongly shows. Programs outside the project read
// the sectors raw in the guest test (tests/qemu/burning_programs_guest.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tools/vrecorder/vrSector.h"

namespace vrecorder {
namespace {

// GF(2^8) by exponent and logarithm tables of the primitive element 2 under x^8+x^4+x^3+x^2+1.
struct TField {
  std::array<uint8_t, 512> Exp{};
  std::array<std::size_t, 256> Log{};
  TField() {
    unsigned v = 1;
    for (std::size_t i = 0; i < 255; ++i) {
      Exp[i] = Exp[i + 255] = static_cast<uint8_t>(v);
      Log[v] = i;
      v <<= 1;
      if ((v & 0x100) != 0) v ^= 0x11D;
    }
  }
  uint8_t Times(uint8_t a, std::size_t power) const { return a == 0 ? 0 : Exp[(Log[a] + power) % 255]; }
};

// The two syndromes of a code word of n bytes: its plain sum and its sum weighted by
// alpha^(n-1-i). Both vanish for a code word.
std::pair<uint8_t, uint8_t> Syndromes(const TField& gf, const std::vector<uint8_t>& word) {
  uint8_t s0 = 0;
  uint8_t s1 = 0;
  const std::size_t n = word.size();
  for (std::size_t i = 0; i < n; ++i) {
    s0 ^= word[i];
    s1 ^= gf.Times(word[i], n - 1 - i);
  }
  return {s0, s1};
}

// The 1170 words from the header on; word n is made of sector bytes 12 + 2n (least significant)
// and 13 + 2n.
uint8_t WordByte(const TRawSector& s, int word, int plane) { return s[static_cast<std::size_t>(12 + 2 * word + plane)]; }

// ECMA-130 Annex A: P code word Np (0..42) is words 43*Mp + Np for Mp 0..25; Q code word Nq
// (0..25) is words (44*Mq + 43*Nq) mod 1118 for Mq 0..42, then words 1118 + Nq and 1144 + Nq.
std::vector<uint8_t> PWord(const TRawSector& s, int np, int plane) {
  std::vector<uint8_t> word;
  for (int mp = 0; mp < 26; ++mp) word.push_back(WordByte(s, 43 * mp + np, plane));
  return word;
}
std::vector<uint8_t> QWord(const TRawSector& s, int nq, int plane) {
  std::vector<uint8_t> word;
  for (int mq = 0; mq < 43; ++mq) word.push_back(WordByte(s, (44 * mq + 43 * nq) % 1118, plane));
  word.push_back(WordByte(s, 1118 + nq, plane));
  word.push_back(WordByte(s, 1144 + nq, plane));
  return word;
}

// The code words that do not vanish, by name.
std::vector<std::string> BadCodeWords(const TRawSector& s) {
  const TField gf;
  std::vector<std::string> bad;
  for (int plane = 0; plane < 2; ++plane) {
    for (int np = 0; np < 43; ++np) {
      if (Syndromes(gf, PWord(s, np, plane)) != std::pair<uint8_t, uint8_t>{0, 0}) {
        bad.push_back("P" + std::to_string(np) + "/" + std::to_string(plane));
      }
    }
    for (int nq = 0; nq < 26; ++nq) {
      if (Syndromes(gf, QWord(s, nq, plane)) != std::pair<uint8_t, uint8_t>{0, 0}) {
        bad.push_back("Q" + std::to_string(nq) + "/" + std::to_string(plane));
      }
    }
  }
  return bad;
}

std::vector<uint8_t> Pattern(uint32_t seed) {
  std::vector<uint8_t> data(kSectorUserSize);
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t& b : data) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return data;
}

TEST(SectorEncoder, ChecksumsMatchTheCatalogueCheckValuesOfTheirPolynomials) {
  const std::string check = "123456789";
  const auto* bytes = reinterpret_cast<const uint8_t*>(check.data());
  // CRC-32/CD-ROM-EDC: poly 8001801Bh, reflected, from 0, not inverted.
  EXPECT_EQ(SectorEdc(bytes, check.size()), 0x6EC2EDC4u);
  // CRC-16/GSM: poly 1021h, from 0, inverted: the Q channel's CRC.
  EXPECT_EQ(SubChannelCrc(bytes, check.size()), 0xCE3Cu);
}

TEST(SectorEncoder, AMode1SectorHasItsSyncAddressModeDataAndEdc) {
  struct TCase {
    uint32_t Lba;
    std::array<uint8_t, 4> Header;  // BCD minute, second, frame of LBA + 150, mode
  };
  const TCase cases[] = {{0, {0x00, 0x02, 0x00, 1}}, {16, {0x00, 0x02, 0x16, 1}}, {4349, {0x00, 0x59, 0x74, 1}},
                         {4350, {0x01, 0x00, 0x00, 1}}, {359847, {0x79, 0x59, 0x72, 1}}};
  for (const TCase& c : cases) {
    const std::vector<uint8_t> user = Pattern(c.Lba);
    const TRawSector s = Mode1Sector(c.Lba, user.data());
    const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    EXPECT_EQ(std::memcmp(s.data(), sync, 12), 0) << c.Lba;
    EXPECT_EQ((std::array<uint8_t, 4>{s[12], s[13], s[14], s[15]}), c.Header) << c.Lba;
    EXPECT_EQ(std::memcmp(&s[16], user.data(), kSectorUserSize), 0) << c.Lba;
    const uint32_t edc = SectorEdc(s.data(), 2064);
    EXPECT_EQ((std::array<uint8_t, 4>{s[2064], s[2065], s[2066], s[2067]}),
              (std::array<uint8_t, 4>{static_cast<uint8_t>(edc), static_cast<uint8_t>(edc >> 8), static_cast<uint8_t>(edc >> 16),
                                      static_cast<uint8_t>(edc >> 24)}))
        << c.Lba;
    EXPECT_EQ(std::count(&s[2068], &s[2076], 0), 8) << c.Lba;
    // A CRC appended least significant byte first leaves no remainder.
    EXPECT_EQ(SectorEdc(s.data(), 2068), 0u) << c.Lba;
  }
}

TEST(SectorEncoder, EveryPAndQCodeWordOfEcma130Vanishes) {
  for (const uint32_t lba : {0u, 1u, 150u, 12345u, 359000u}) {
    const std::vector<uint8_t> user = Pattern(lba);
    EXPECT_EQ(BadCodeWords(Mode1Sector(lba, user.data())), std::vector<std::string>{}) << lba;
  }
  const std::vector<uint8_t> zeros(kSectorUserSize, 0);
  EXPECT_EQ(BadCodeWords(Mode1Sector(0, zeros.data())), std::vector<std::string>{});
}

// Each byte of header and data lies in one P and one Q code word: changing it shows in those.
TEST(SectorEncoder, AByteChangedAfterEncodingBreaksItsPAndQCodeWords) {
  const std::vector<uint8_t> user = Pattern(7);
  TRawSector s = Mode1Sector(7, user.data());
  s[12 + 2 * (43 * 5 + 9) + 1] ^= 0x01;  // word 224 (row 5, column 9), plane 1
  const std::vector<std::string> bad = BadCodeWords(s);
  EXPECT_EQ(bad.size(), 2u);
  EXPECT_NE(std::find(bad.begin(), bad.end(), "P9/1"), bad.end());
}

TEST(SectorEncoder, TheQChannelGivesTrackIndexAndBothTimesInBcdUnderItsCrc) {
  TQPosition position;
  position.Track = 12;
  position.Index = 1;
  position.Relative = 75 * 61 + 3;  // 01:01:03
  position.Absolute = 4350;         // 01:00:00 with the 150 frames before LBA 0
  const TQChannel q = QPositionChannel(position);
  const std::array<uint8_t, 10> expected = {0x41, 0x12, 0x01, 0x01, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(q.data(), expected.data(), 10), 0);
  const uint16_t crc = SubChannelCrc(q.data(), 10);
  EXPECT_EQ(q[10], crc >> 8);
  EXPECT_EQ(q[11], crc & 0xFF);

  const std::array<uint8_t, kSubChannelSize> raw = RawSubChannel(q, false);
  TQChannel back{};
  for (std::size_t i = 0; i < kSubChannelSize; ++i) {
    EXPECT_EQ(raw[i] & 0xBF, 0) << "P and R-W are clear in a track's data, symbol " << i;
    back[i / 8] = static_cast<uint8_t>(back[i / 8] | ((raw[i] >> 6) & 1) << (7 - i % 8));
  }
  EXPECT_EQ(back, q);
  EXPECT_EQ(RawSubChannel(q, true)[0] & 0x80, 0x80);
}

}  // namespace
}  // namespace vrecorder
