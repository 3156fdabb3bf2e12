// The building blocks of every UDF descriptor: CRC, tag, timestamps, OSTA strings.
#include <gtest/gtest.h>

#include <array>
#include <ctime>
#include <string>
#include <vector>

#include "engine/udf/kbpUDFPrimitives.h"
#include "tests/udf/UDFTestLayout.h"

namespace kbp {
namespace {

using udftest::LE16;
using udftest::LE32;

// A single byte 0x01 with a zero start comes out as the polynomial itself: the byte is shifted
// into the high half as 0x0100, reaches 0x8000 after seven shifts, and the eighth shift overflows
// and XORs in 0x1021. Empty input returns the starting value, 0.
TEST(UDFCrc, MatchesTheCcittPolynomialWithZeroStart) {
  const uint8_t one = 0x01;
  EXPECT_EQ(UDFCrc(&one, 1), 0x1021);
  EXPECT_EQ(UDFCrc(nullptr, 0), 0);
  // The published check value of CRC-16/XMODEM, the same CRC under another name.
  const std::string check = "123456789";
  EXPECT_EQ(UDFCrc(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0x31C3);
}

TEST(UDFCrc, AgreesWithTheBitwiseDefinitionAtEveryLength) {
  // Reference CRC processed most significant bit first: each byte is XORed into the high byte,
  // then there are eight shift steps that XOR in 0x1021 when bit 15 was set. Bits shifted above
  // bit 15 never feed back down, so masking once at the end is enough.
  const auto bitwise = [](const uint8_t* data, std::size_t length) {
    unsigned crc = 0;
    for (std::size_t i = 0; i < length; ++i) {
      crc ^= static_cast<unsigned>(data[i]) << 8;
      for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000u) != 0 ? (crc << 1) ^ 0x1021u : crc << 1;
    }
    return static_cast<uint16_t>(crc & 0xFFFFu);
  };
  std::vector<uint8_t> data(2100);
  uint32_t state = 12345;
  // A fixed-seed linear congruential generator makes the data the same on every run. Each byte
  // takes bits 16 to 23 of the state.
  for (uint8_t& b : data) b = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 16);
  // Every length from 0 to 40 is checked to cover short inputs. After that, lengths step by 97
  // (137, 234, …) up to the 2100-byte buffer.
  for (std::size_t length = 0; length <= data.size(); length += (length < 40 ? 1 : 97)) {
    ASSERT_EQ(UDFCrc(data.data(), length), bitwise(data.data(), length)) << length;
  }
}

TEST(DescriptorTag, CarriesIdentifierVersionSerialCrcAndLocation) {
  std::array<uint8_t, 64> descriptor{};
  // Only the body from offset 16 gets non-zero bytes, so the 16-byte tag starts out zeroed.
  for (std::size_t i = 16; i < descriptor.size(); ++i) descriptor[i] = static_cast<uint8_t>(i * 7);
  // The tag goes at the start and the CRC covers 40 body bytes from offset 16, which leaves the
  // last 8 bytes of the buffer outside it.
  MakeDescriptorTag(261, descriptor.data() + 16, 40, descriptor.data(), 0x12345678);

  EXPECT_EQ(LE16(descriptor.data()), 261);
  EXPECT_EQ(LE16(descriptor.data() + 2), 2);
  EXPECT_EQ(descriptor[5], 0);
  EXPECT_EQ(LE16(descriptor.data() + 6), 1);
  EXPECT_EQ(LE16(descriptor.data() + 8), UDFCrc(descriptor.data() + 16, 40));
  EXPECT_EQ(LE16(descriptor.data() + 10), 40);
  EXPECT_EQ(LE32(descriptor.data() + 12), 0x12345678u);
  // The checksum is the sum of the other fifteen tag bytes modulo 256, skipping byte 4 where it is
  // stored.
  unsigned sum = 0;
  for (int i = 0; i < 16; ++i) {
    if (i != 4) sum += descriptor[static_cast<std::size_t>(i)];
  }
  EXPECT_EQ(descriptor[4], sum % 256);
}

TEST(DescriptorTag, ChecksumLeavesItsOwnByteOut) {
  std::array<uint8_t, 16> tag{};
  // The body pointer equals the tag pointer with length 0, so the CRC is taken over nothing.
  MakeDescriptorTag(8, tag.data(), 0, tag.data(), 300);
  const uint8_t before = TagChecksum(tag.data());
  // Changing the stored checksum byte must not change the recomputed value, or a written tag could
  // never verify.
  tag[4] = static_cast<uint8_t>(tag[4] + 99);
  EXPECT_EQ(TagChecksum(tag.data()), before);
}

TEST(EncodeOSTAString, WritesTheCompressionIdAndOneOrTwoBytesPerUnit) {
  const struct {
    int count;
    int id;
    std::u16string source;
    std::vector<uint8_t> expected;
  } cases[] = {
      {2, 16, u"A\u00e9", {16, 0x00, 'A', 0x00, 0xE9}},
      {1, 16, u"\u4e2dX", {16, 0x4E, 0x2D}},
      {3, 8, u"abc", {8, 'a', 'b', 'c'}},
      {0, 16, u"abc", {16}},
      {5, 8, u"ab", {8, 'a', 'b'}},  // no more than the source holds
  };
  for (const auto& c : cases) {
    std::array<uint8_t, 32> dest{};
    const int written = EncodeOSTAString(c.count, c.id, c.source, dest.data());
    ASSERT_EQ(written, static_cast<int>(c.expected.size()));
    EXPECT_EQ(std::vector<uint8_t>(dest.begin(), dest.begin() + written), c.expected);
  }
}

TEST(EncodeOSTAString, RefusesOtherCompressionIdsWithoutWriting) {
  // A rejected id returns -1, and the untouched 0x77 in the first byte shows that not even the id
  // byte was written.
  for (const int id : {0, 1, 9, 15, 254}) {
    std::array<uint8_t, 8> dest{};
    dest.fill(0x77);
    EXPECT_EQ(EncodeOSTAString(1, id, u"a", dest.data()), -1) << id;
    EXPECT_EQ(dest[0], 0x77);
  }
  std::array<uint8_t, 8> dest{};
  // A negative unit count is refused the same way.
  EXPECT_EQ(EncodeOSTAString(-1, 16, u"a", dest.data()), -1);
}

struct CalendarCase {
  int64_t seconds;
  int year, month, day, hour, minute, second;
};

TEST(UnixTimeToTimestamp, KnownInstants) {
  // The second argument is microseconds and is zero here, so every sub-second field must stay
  // zero. 68255999 is the last second of the 1972 leap day.
  const CalendarCase cases[] = {
      {0, 1970, 1, 1, 0, 0, 0},
      {1356955200, 2012, 12, 31, 12, 0, 0},   // last day of a leap year
      {1356998400, 2013, 1, 1, 0, 0, 0},      // and the day after
      {951782400, 2000, 2, 29, 0, 0, 0},      // divisible by 400: leap
      {4107456000, 2100, 2, 28, 0, 0, 0},     // divisible by 100 only: not leap
      {4107542400, 2100, 3, 1, 0, 0, 0},      // so March follows February 28
      {68255999, 1972, 2, 29, 23, 59, 59},
  };
  for (const auto& c : cases) {
    timestamp t;
    UnixTimeToTimestamp(t, 0, c.seconds);
    EXPECT_EQ(t.typeAndTimezone, 0x1000);
    EXPECT_EQ(t.year, c.year) << c.seconds;
    EXPECT_EQ(t.month, c.month) << c.seconds;
    EXPECT_EQ(t.day, c.day) << c.seconds;
    EXPECT_EQ(t.hour, c.hour) << c.seconds;
    EXPECT_EQ(t.minute, c.minute) << c.seconds;
    EXPECT_EQ(t.second, c.second) << c.seconds;
    EXPECT_EQ(t.centiseconds + t.hundredsOfMicroseconds + t.microseconds, 0);
  }
}

TEST(UnixTimeToTimestamp, AgreesWithTheCLibraryOverTwoCenturies) {
  // Steps of a prime number of seconds land on every hour, month and leap day in turn.
  for (int64_t s = 0; s < 7258118400; s += 999983) {
    timestamp t;
    UnixTimeToTimestamp(t, 0, s);
    const auto when = static_cast<std::time_t>(s);
    std::tm tm{};
    // gmtime_r fails only if the value does not fit the C library's time range, and the assertion
    // stops the test there rather than comparing garbage.
    ASSERT_NE(gmtime_r(&when, &tm), nullptr);
    ASSERT_EQ(t.year, tm.tm_year + 1900) << s;
    ASSERT_EQ(t.month, tm.tm_mon + 1) << s;
    ASSERT_EQ(t.day, tm.tm_mday) << s;
    ASSERT_EQ(t.hour, tm.tm_hour) << s;
    ASSERT_EQ(t.minute, tm.tm_min) << s;
    ASSERT_EQ(t.second, tm.tm_sec) << s;
  }
}

TEST(UnixTimeToTimestamp, SubSecondFillsCentiHundredsOfMicroAndMicroseconds) {
  timestamp t;
  // 123456 µs splits as 12 centiseconds (120000 µs), 34 hundreds of microseconds (3400 µs) and 56
  // µs.
  UnixTimeToTimestamp(t, 123456, 0);
  EXPECT_EQ(t.centiseconds, 12);
  EXPECT_EQ(t.hundredsOfMicroseconds, 34);
  EXPECT_EQ(t.microseconds, 56);
}

// A time is recorded to the microsecond and what lies below is cut: rounded, an instant late in
// its second would be recorded in the next one, ahead of the clock of whoever reads it then.
TEST(UnixNanosecondsToTimestamp, KeepsTheFractionAndNeverRoundsUp) {
  const struct {
    int64_t nanoseconds;
    int minute, second, centiseconds, hundredsOfMicroseconds, microseconds;
  } cases[] = {
      {1400000000'000000000, 53, 20, 0, 0, 0},
      {1400000000'580000000, 53, 20, 58, 0, 0},    // more than half a second: still this second
      {1400000000'999999999, 53, 20, 99, 99, 99},  // a nanosecond before the next second
      {1400000039'999999999, 53, 59, 99, 99, 99},  // and before the next minute
      {1400000000'123456789, 53, 20, 12, 34, 56},
  };
  for (const auto& c : cases) {
    timestamp t;
    UnixNanosecondsToTimestamp(t, c.nanoseconds);
    EXPECT_EQ(t.typeAndTimezone, 0x1000);
    EXPECT_EQ(t.year, 2014) << c.nanoseconds;
    EXPECT_EQ(t.hour, 16) << c.nanoseconds;
    EXPECT_EQ(t.minute, c.minute) << c.nanoseconds;
    EXPECT_EQ(t.second, c.second) << c.nanoseconds;
    EXPECT_EQ(t.centiseconds, c.centiseconds) << c.nanoseconds;
    EXPECT_EQ(t.hundredsOfMicroseconds, c.hundredsOfMicroseconds) << c.nanoseconds;
    EXPECT_EQ(t.microseconds, c.microseconds) << c.nanoseconds;
  }
  timestamp before1970;
  // -1 ns must land in the previous second (floor, not truncation toward zero). That leaves a
  // fraction of 999999999 ns, which cuts to 999999 µs, so the microseconds field is 99.
  UnixNanosecondsToTimestamp(before1970, -1);  // 1969-12-31 23:59:59.999999999
  EXPECT_EQ(before1970.year, 1969);
  EXPECT_EQ(before1970.second, 59);
  EXPECT_EQ(before1970.microseconds, 99);
}

TEST(StoreTimestamp, TwelveLittleEndianBytes) {
  timestamp t;
  // The offset 3723 s adds 1 h 2 min 3 s to noon.
  UnixTimeToTimestamp(t, 0, 1356955200 + 3723);  // 2012-12-31 13:02:03
  std::array<uint8_t, 14> bytes{};
  bytes.fill(0xEE);
  StoreTimestamp(t, bytes.data());
  // Type and year are 16-bit little-endian (2012 is 0x07DC). Month through microseconds take one
  // byte each. The two trailing 0xEE bytes show that exactly twelve bytes are written.
  const std::array<uint8_t, 14> expected = {0x00, 0x10, 0xDC, 0x07, 12, 31, 13, 2, 3, 0, 0, 0, 0xEE, 0xEE};
  EXPECT_EQ(bytes, expected);
}

TEST(CurrentUnixTime, IsTheSystemClock) {
  // Reading std::time on both sides brackets the call. The extra second allows for rounding up
  // past the later reading.
  const auto before = static_cast<int64_t>(std::time(nullptr));
  const int64_t now = CurrentUnixTime();
  const auto after = static_cast<int64_t>(std::time(nullptr));
  EXPECT_GE(now, before);
  EXPECT_LE(now, after + 1);  // rounded to the nearest second
}

TEST(CharSpecAndRegId, FixedContents) {
  std::array<uint8_t, 64> charspec{};
  // Filling with 0xFF first means every zero checked below was written by the store call.
  charspec.fill(0xFF);
  StoreCharSpec(charspec.data());
  EXPECT_EQ(charspec[0], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(charspec.data() + 1), 23), "OSTA Compressed Unicode");
  for (std::size_t i = 24; i < 64; ++i) EXPECT_EQ(charspec[i], 0) << i;

  std::array<uint8_t, 32> regid{};
  regid.fill(0xFF);
  // The identifier is zero-padded from byte 1 through byte 23, the three suffix bytes start at
  // byte 24, and bytes 27 to 31 are cleared.
  StoreRegId(regid.data(), "+NSR02", {0x50, 0x01, 0x06});
  EXPECT_EQ(regid[0], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(regid.data() + 1), 6), "+NSR02");
  for (std::size_t i = 7; i < 24; ++i) EXPECT_EQ(regid[i], 0) << i;
  EXPECT_EQ(regid[24], 0x50);
  EXPECT_EQ(regid[25], 0x01);
  EXPECT_EQ(regid[26], 0x06);
  for (std::size_t i = 27; i < 32; ++i) EXPECT_EQ(regid[i], 0) << i;
}

}  // namespace
}  // namespace kbp
