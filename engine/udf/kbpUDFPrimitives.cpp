/*
 * Low-level encoders shared by every UDF descriptor writer: a table-driven CRC-16, the tag
 * checksum, OSTA compressed-unicode strings, UTC timestamps from Unix time, and fixed-size
 * character-set and entity-identifier fields. The CRC tables are built at compile time, so calls
 * need no setup. A descriptor's body must be filled before MakeDescriptorTag runs, because the
 * tag's CRC reads the body and its checksum then reads the finished tag.
 */
#include "engine/udf/kbpUDFPrimitives.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

#include "platform/systime.h"

namespace kbp {

namespace {

// Builds the MSB-first table for polynomial 0x1021: entry i is the CRC register after shifting
// byte i through eight steps.
constexpr std::array<uint16_t, 256> MakeCrcTable() {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned crc = i << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000u) != 0 ? (crc << 1) ^ 0x1021u : crc << 1;
    table[i] = static_cast<uint16_t>(crc);
  }
  return table;
}

// Slicing by eight: kCrcSlices[k][b] is what byte b contributes when k more bytes follow it,
// so eight bytes take eight lookups and no data-dependent chain. A File Entry's CRC covers
// 2032 bytes, and an image holds one File Entry per file.
using CrcSlices = std::array<std::array<uint16_t, 256>, 8>;

// Each slice k pushes slice k-1's value through one more zero byte: table[c >> 8] ^ (c << 8), kept
// to 16 bits.
constexpr CrcSlices MakeCrcSlices() {
  CrcSlices slices{};
  slices[0] = MakeCrcTable();
  for (std::size_t k = 1; k < slices.size(); ++k) {
    for (unsigned b = 0; b < 256; ++b) {
      const unsigned c = slices[k - 1][b];
      slices[k][b] = static_cast<uint16_t>(slices[0][c >> 8] ^ ((c << 8) & 0xFFFFu));
    }
  }
  return slices;
}

constexpr CrcSlices kCrcSlices = MakeCrcSlices();
constexpr const std::array<uint16_t, 256>& kCrcTable = kCrcSlices[0];

constexpr int64_t kSecondsPerDay = 86400;

}  // namespace

uint16_t UDFCrc(const uint8_t* Data, std::size_t Length) {
  uint16_t crc = 0;
  std::size_t i = 0;
  // Because the register is 16 bits wide, it folds only into the first two bytes. Those bytes use
  // slices 7 and 6, and the other six bytes use lower slices according to how many bytes follow
  // them.
  for (; i + 8 <= Length; i += 8) {
    const uint8_t* d = Data + i;
    const unsigned x = crc ^ (static_cast<unsigned>(d[0]) << 8 | d[1]);
    crc = static_cast<uint16_t>(kCrcSlices[7][x >> 8] ^ kCrcSlices[6][x & 0xFFu] ^ kCrcSlices[5][d[2]] ^
                                kCrcSlices[4][d[3]] ^ kCrcSlices[3][d[4]] ^ kCrcSlices[2][d[5]] ^
                                kCrcSlices[1][d[6]] ^ kCrcSlices[0][d[7]]);
  }
  // Finishes the last 0 to 7 bytes one at a time with the plain table, which gives the same result
  // as the sliced loop.
  for (; i < Length; ++i) {
    crc = static_cast<uint16_t>(kCrcTable[((crc >> 8) ^ Data[i]) & 0xFFu] ^ (crc << 8));
  }
  return crc;
}

uint8_t TagChecksum(const uint8_t* Tag) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < kTagSize; ++i) {
    // Byte 4 is skipped because it holds the checksum itself.
    if (i != 4) sum += Tag[i];
  }
  return static_cast<uint8_t>(sum & 0xFFu);
}

void MakeDescriptorTag(uint16_t Identifier, const uint8_t* Body, uint16_t CRCLength, uint8_t* Tag,
                       uint32_t Location) {
  // Zeroing first gives the reserved bytes and the checksum byte a known value before the sum is
  // taken.
  std::memset(Tag, 0, kTagSize);
  PutLE16(Tag, Identifier);
  PutLE16(Tag + 2, 2);  // descriptor version
  PutLE16(Tag + 6, 1);  // serial number
  PutLE16(Tag + 8, UDFCrc(Body, CRCLength));
  PutLE16(Tag + 10, CRCLength);
  PutLE32(Tag + 12, Location);
  // Set last so the sum covers every other finished tag field.
  Tag[4] = TagChecksum(Tag);
}

// Returns 1 + units for id 8, or 1 + 2 x units for id 16. For example, "ab" with id 16 gives 5
// bytes: 16, 0, 'a', 0, 'b'.
int EncodeOSTAString(int Count, int CompressionId, std::u16string_view Source, uint8_t* Dest) {
  if ((CompressionId != 8 && CompressionId != 16) || Count < 0) return -1;
  const std::size_t units = std::min(static_cast<std::size_t>(Count), Source.size());
  Dest[0] = static_cast<uint8_t>(CompressionId);
  uint8_t* out = Dest + 1;
  for (std::size_t i = 0; i < units; ++i) {
    const char16_t unit = Source[i];
    if (CompressionId == 16) *out++ = static_cast<uint8_t>(unit >> 8);
    *out++ = static_cast<uint8_t>(unit & 0xFFu);
  }
  return static_cast<int>(out - Dest);
}

void UnixTimeToTimestamp(timestamp& Stamp, int SubSecond, int64_t Seconds) {
  // Floor division keeps rest in 0 to 86399 for times before 1970. Seconds -1 gives days -1 and
  // rest 86399, so the time is 23:59:59.
  const int64_t days = platform::FloorDiv(Seconds, kSecondsPerDay);
  const int64_t rest = Seconds - days * kSecondsPerDay;
  const platform::CivilDate date = platform::CivilFromDays(days);
  Stamp.typeAndTimezone = 0x1000;  // type 1 (local time) with offset 0: the time is UTC
  Stamp.year = static_cast<int16_t>(date.year);
  Stamp.month = static_cast<uint8_t>(date.month);
  Stamp.day = static_cast<uint8_t>(date.day);
  Stamp.hour = static_cast<uint8_t>(rest / 3600);
  Stamp.minute = static_cast<uint8_t>((rest % 3600) / 60);
  Stamp.second = static_cast<uint8_t>(rest % 60);
  // SubSecond 123456 gives 12 centiseconds, 34 hundreds of microseconds and 56 microseconds.
  Stamp.centiseconds = static_cast<uint8_t>(SubSecond / 10000);
  Stamp.hundredsOfMicroseconds = static_cast<uint8_t>((SubSecond % 10000) / 100);
  Stamp.microseconds = static_cast<uint8_t>(SubSecond % 100);
}

void UnixNanosecondsToTimestamp(timestamp& Stamp, int64_t Nanoseconds) {
  constexpr int64_t kNanosecondsPerSecond = 1000000000;
  const int64_t seconds = platform::FloorDiv(Nanoseconds, kNanosecondsPerSecond);
  // The remainder is never negative, so microseconds stays in 0 to 999999. For example, -1 ns
  // gives seconds -1 and microseconds 999999.
  const int64_t microseconds = (Nanoseconds - seconds * kNanosecondsPerSecond) / 1000;
  UnixTimeToTimestamp(Stamp, static_cast<int>(microseconds), seconds);
}

int64_t CurrentUnixTime() { return RoundedSeconds(CurrentUnixTimeNanoseconds()); }

int64_t CurrentUnixTimeNanoseconds() {
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count();
}

int64_t RoundedSeconds(int64_t Nanoseconds) {
  // std::chrono::round picks the nearest second and breaks ties toward the even value: 1.5 s gives
  // 2, and 2.5 s also gives 2.
  return std::chrono::round<std::chrono::seconds>(std::chrono::nanoseconds(Nanoseconds)).count();
}

void StoreTimestamp(const timestamp& Stamp, uint8_t* Dest) {
  PutLE16(Dest, Stamp.typeAndTimezone);
  // A negative year is stored as its two's-complement 16 bits.
  PutLE16(Dest + 2, static_cast<uint16_t>(Stamp.year));
  Dest[4] = Stamp.month;
  Dest[5] = Stamp.day;
  Dest[6] = Stamp.hour;
  Dest[7] = Stamp.minute;
  Dest[8] = Stamp.second;
  Dest[9] = Stamp.centiseconds;
  Dest[10] = Stamp.hundredsOfMicroseconds;
  Dest[11] = Stamp.microseconds;
}

void StoreCharSpec(uint8_t* Dest) {
  static constexpr std::string_view kOSTACompressedUnicode = "OSTA Compressed Unicode";
  std::memset(Dest, 0, kCharSpecSize);
  Dest[0] = 0;  // CS0
  // The text fills bytes 1 to 23; the memset leaves the rest of the 64 bytes zero.
  std::memcpy(Dest + 1, kOSTACompressedUnicode.data(), kOSTACompressedUnicode.size());
}

void StoreRegId(uint8_t* Dest, std::string_view Identifier, std::initializer_list<uint8_t> Suffix) {
  std::memset(Dest, 0, kRegIdSize);
  // Byte 0 (flags) stays zero. Identifier text is cut to bytes 1 to 23, and suffix bytes are cut
  // to bytes 24 to 31.
  std::memcpy(Dest + 1, Identifier.data(), std::min<std::size_t>(Identifier.size(), 23));
  std::copy_n(Suffix.begin(), std::min<std::size_t>(Suffix.size(), 8), Dest + 24);
}

void StoreImplementationId(uint8_t* Dest) {
  // Operating-system class 6 (Windows NT), as every disc of this system has always said.
  StoreRegId(Dest, "*Zentrafolio TovraUDF", {0x06});
}

}  // namespace kbp
