// CD sectors as a drive reads them off the disc (ECMA-130): the 2352 bytes of a Mode 1 sector
// with its sync pattern, header, error detection code and the Reed-Solomon product code over
// it, and the Q sub-channel that tells where on the disc a sector lies. Copy and rescue
// programs read sectors raw and check all of it, so every byte is computed as a pressed or
// burned disc carries it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vrecorder {

inline constexpr std::size_t kRawSectorSize = 2352;
inline constexpr std::size_t kSectorUserSize = 2048;
inline constexpr std::size_t kSyncSize = 12;
inline constexpr std::size_t kHeaderSize = 4;
// EDC, 8 zero bytes, 172 bytes of P parity and 104 of Q parity.
inline constexpr std::size_t kEdcEccSize = 288;
inline constexpr std::size_t kSubChannelSize = 96;  // one frame's P to W bits, a byte per symbol
inline constexpr std::size_t kQSize = 12;           // the Q channel's 96 bits, CRC included

using TRawSector = std::array<uint8_t, kRawSectorSize>;
using TQChannel = std::array<uint8_t, kQSize>;

inline uint8_t Bcd(uint32_t value) { return static_cast<uint8_t>((value / 10 % 10) << 4 | value % 10); }

// The error detection code: a CRC-32 with the polynomial x^32+x^31+x^16+x^15+x^4+x^3+x+1, least
// significant bit first, from 0 and not inverted. A Mode 1 sector carries it, least significant
// byte first, over its bytes 0..2063.
uint32_t SectorEdc(const uint8_t* data, std::size_t length);

// The P and Q parity (bytes 2076..2351) over bytes 12..2075 of a Mode 1 sector, in place: P
// first, since the Q code words run over the P parity too.
void PutSectorEcc(TRawSector& sector);

// The raw Mode 1 sector at `lba` holding the 2048 bytes of `user`.
TRawSector Mode1Sector(uint32_t lba, const uint8_t* user);

// Where a sector lies, as the Q channel's mode-1 (position) frames say it.
struct TQPosition {
  uint8_t Control = 4;     // 4: a data track
  uint8_t Track = 1;
  uint8_t Index = 1;
  uint32_t Relative = 0;   // frames from the track's index 1 (counting down in its pre-gap)
  uint32_t Absolute = 0;   // the LBA; the Q channel gives it as MSF from 00:02:00 on
};

// The CRC the Q channel closes with: CRC-16 (x^16+x^12+x^5+1), most significant bit first, from
// 0 and inverted, of its first 80 bits (10 bytes).
uint16_t SubChannelCrc(const uint8_t* data, std::size_t length);
// Control/ADR, track, index, relative MSF, zero, absolute MSF in BCD, then the CRC.
TQChannel QPositionChannel(const TQPosition& position);
// The sub-channel of a frame as READ CD gives it raw: byte i holds bit i of each channel, P in
// bit 7, Q in bit 6, R to W (unused here: zero) below. `pause` sets the P channel, which is 1
// in a track's pre-gap and 0 in its data.
std::array<uint8_t, kSubChannelSize> RawSubChannel(const TQChannel& q, bool pause);

}  // namespace vrecorder
