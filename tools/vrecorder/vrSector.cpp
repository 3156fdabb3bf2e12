#include "tools/vrecorder/vrSector.h"

#include <cstring>

namespace vrecorder {

namespace {

// The header and the user data, 1170 16-bit words from byte 12 on, as the product code sees
// them: each word's two bytes belong to two separate code words (its plane), so the code runs
// over bytes. Word n's byte of plane b is byte 12 + 2n + b of the sector.
constexpr std::size_t kCodeStart = kSyncSize;
constexpr std::size_t kPColumns = 43;  // P code words per plane: columns of 24 words, then 2 parity words
constexpr std::size_t kPRows = 24;
constexpr std::size_t kQDiagonals = 26;  // Q code words per plane: diagonals of 43 words, then 2 parity words
constexpr std::size_t kQLength = 43;
constexpr std::size_t kQSpan = 1118;     // the words the diagonals run over: data and P parity
constexpr std::size_t kEdcOffset = 2064;

// GF(2^8) with the field polynomial x^8+x^4+x^3+x^2+1: multiplying by alpha (x).
constexpr uint8_t TimesAlpha(uint8_t value) {
  return static_cast<uint8_t>((value << 1) ^ ((value & 0x80) != 0 ? 0x1D : 0));
}

// Dividing by alpha + 1: the value whose product with alpha + 1 is `value`.
struct TDivideByAlphaPlusOne {
  std::array<uint8_t, 256> Table{};
  constexpr TDivideByAlphaPlusOne() {
    for (unsigned v = 0; v < 256; ++v) {
      const auto x = static_cast<uint8_t>(v);
      Table[static_cast<uint8_t>(TimesAlpha(x) ^ x)] = x;
    }
  }
};
constexpr TDivideByAlphaPlusOne kDivide;

// The two parity bytes of a code word whose k data bytes `at(0..k-1)` give: the code is the
// one of ECMA-130's check matrices, [1 1 ... 1] and [alpha^(k+1) ... alpha 1], so that the sum
// of all k+2 bytes and the sum weighted by falling powers of alpha both vanish. With S0 the sum
// of the data and S1 their weighted sum, the parity p0, p1 solves p0 + p1 = S0 and
// alpha.p0 + p1 = S1.
template <typename TAt>
void PutParity(std::size_t k, TAt at, uint8_t& p0, uint8_t& p1) {
  uint8_t sum = 0;
  uint8_t horner = 0;  // sum of data[i] alpha^(k-1-i)
  for (std::size_t i = 0; i < k; ++i) {
    const uint8_t d = at(i);
    sum ^= d;
    horner = static_cast<uint8_t>(TimesAlpha(horner) ^ d);
  }
  const uint8_t weighted = TimesAlpha(TimesAlpha(horner));
  p0 = kDivide.Table[static_cast<uint8_t>(sum ^ weighted)];
  p1 = static_cast<uint8_t>(sum ^ p0);
}

std::size_t ByteOfWord(std::size_t word, std::size_t plane) { return kCodeStart + 2 * word + plane; }

void PutPParity(TRawSector& s) {
  for (std::size_t column = 0; column < kPColumns; ++column) {
    for (std::size_t plane = 0; plane < 2; ++plane) {
      const auto at = [&](std::size_t row) { return s[ByteOfWord(kPColumns * row + column, plane)]; };
      PutParity(kPRows, at, s[ByteOfWord(kPColumns * kPRows + column, plane)],
                s[ByteOfWord(kPColumns * (kPRows + 1) + column, plane)]);
    }
  }
}

void PutQParity(TRawSector& s) {
  for (std::size_t diagonal = 0; diagonal < kQDiagonals; ++diagonal) {
    for (std::size_t plane = 0; plane < 2; ++plane) {
      const auto at = [&](std::size_t step) {
        return s[ByteOfWord((44 * step + kQLength * diagonal) % kQSpan, plane)];
      };
      PutParity(kQLength, at, s[ByteOfWord(kQSpan + diagonal, plane)], s[ByteOfWord(kQSpan + kQDiagonals + diagonal, plane)]);
    }
  }
}

struct TEdcTable {
  std::array<uint32_t, 256> Table{};
  constexpr TEdcTable() {
    constexpr uint32_t kReversedPolynomial = 0xD8018001;  // x^32+x^31+x^16+x^15+x^4+x^3+x+1, bit 0 = x^31
    for (uint32_t v = 0; v < 256; ++v) {
      uint32_t crc = v;
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) != 0 ? kReversedPolynomial : 0);
      Table[v] = crc;
    }
  }
};
constexpr TEdcTable kEdc;

// The address of a frame as MSF in BCD, from a count of frames.
void PutBcdMsf(uint8_t* at, uint32_t frames) {
  at[0] = Bcd(frames / (60 * 75));
  at[1] = Bcd(frames / 75 % 60);
  at[2] = Bcd(frames % 75);
}

}  // namespace

uint32_t SectorEdc(const uint8_t* data, std::size_t length) {
  uint32_t crc = 0;
  for (std::size_t i = 0; i < length; ++i) crc = (crc >> 8) ^ kEdc.Table[(crc ^ data[i]) & 0xFF];
  return crc;
}

void PutSectorEcc(TRawSector& sector) {
  PutPParity(sector);
  PutQParity(sector);
}

TRawSector Mode1Sector(uint32_t lba, const uint8_t* user) {
  TRawSector s{};
  std::memset(&s[1], 0xFF, 10);
  PutBcdMsf(&s[kSyncSize], lba + 150);
  s[kSyncSize + 3] = 1;  // mode
  std::memcpy(&s[kSyncSize + kHeaderSize], user, kSectorUserSize);
  const uint32_t edc = SectorEdc(s.data(), kEdcOffset);
  for (std::size_t i = 0; i < 4; ++i) s[kEdcOffset + i] = static_cast<uint8_t>(edc >> (8 * i));
  PutSectorEcc(s);  // the 8 bytes after the EDC stay zero
  return s;
}

uint16_t SubChannelCrc(const uint8_t* data, std::size_t length) {
  uint16_t crc = 0;
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= static_cast<uint16_t>(data[i] << 8);
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return static_cast<uint16_t>(~crc);
}

TQChannel QPositionChannel(const TQPosition& position) {
  TQChannel q{};
  q[0] = static_cast<uint8_t>(position.Control << 4 | 1);  // ADR 1: position
  q[1] = Bcd(position.Track);
  q[2] = Bcd(position.Index);
  PutBcdMsf(&q[3], position.Relative);
  PutBcdMsf(&q[7], position.Absolute + 150);
  const uint16_t crc = SubChannelCrc(q.data(), 10);
  q[10] = static_cast<uint8_t>(crc >> 8);
  q[11] = static_cast<uint8_t>(crc);
  return q;
}

std::array<uint8_t, kSubChannelSize> RawSubChannel(const TQChannel& q, bool pause) {
  std::array<uint8_t, kSubChannelSize> raw{};
  for (std::size_t i = 0; i < kSubChannelSize; ++i) {
    const bool qBit = ((q[i / 8] >> (7 - i % 8)) & 1) != 0;
    raw[i] = static_cast<uint8_t>((pause ? 0x80 : 0) | (qBit ? 0x40 : 0));
  }
  return raw;
}

}  // namespace vrecorder
