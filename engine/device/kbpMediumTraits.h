// What each kind of medium is and how it is written, closed and erased: one table, one row per
// TMedium, read by the device queries, the operations and the front ends alike, so that no two
// places can hold different ideas of which discs are written over or which can simulate.
#pragma once

#include <array>
#include <cstdint>

#include "engine/device/kbpSCSIDefs.h"

namespace kbp {

enum class TMediumFamily : uint8_t { Unknown, CD, DDCD, DVD, HDDVD, BD };

enum class TRecording : uint8_t {
  Unknown,              // no medium, or one the drive names by no profile we know
  ReadOnly,             // pressed: nothing is written
  Sequential,           // written once at the next writable address, session after session
  RestrictedOverwrite,  // written over anywhere in its formatted size, in whole packets
  RandomWritable,       // written over anywhere, block by block
};

// What closes the disc after a write. The DVD kinds first let the drive empty its cache, the
// others have it do so in the background and wait until it is ready.
enum class TClosing : uint8_t {
  CdSession,           // wait until ready, close the session (or the track, where that is refused)
  DvdMinusRTracks,     // close the reserved track and the one behind it, then the session
  DvdPlusRSession,     // close the track, then the session or, when finalizing, the disc
  DvdPlusRDlSession,   // as DVD+R, with the double-layer disc's own finalizing function
  DvdPlusRwEndFormat,  // end the background format: nothing else is open on a DVD+RW
  DvdMinusRwSession,   // close track 1 and then the session, and wait for the drive
  TrackThenSession,    // wait until ready, close the track, then the session
  TrackThenSessionNow, // the same without the waits: random writes leave nothing to settle
};

// How an erase empties the disc.
enum class TEraseWay : uint8_t {
  Blank,            // BLANK; a medium that cannot be blanked is refused by the drive
  DvdPlusRwFormat,  // format, then zeros over the start
  BdReFormat,       // certify quickly, then zeros over the start
  DvdRamFormat,     // zeros over the start, or a full format
};

// Whether the write parameters page leaves the disc open for another session (its multi-session
// bits).
enum class TSessionBits : uint8_t {
  AsAsked,            // open when the caller asks for a next session; a simulation keeps them open
  AsAskedEvenInTest,  // open when asked, in a simulation too
  AlwaysOpen,         // open whatever is asked: the drive closes nothing of an incremental DVD-R(W)
};

// How the write parameters page (05h) tells a drive to record the medium. What a row leaves
// out is a track written at once in mode 4, without packets.
struct TWritePage {
  uint8_t WriteType = 1;  // 0 incremental, 1 track at once, 2 session at once
  uint8_t TrackMode = 4;
  TSessionBits Sessions = TSessionBits::AsAsked;
  bool FixedPackets = false;  // FP
  uint8_t PacketBlocks = 0;
  bool LinkSizeValid = false;  // LS_V
  uint8_t LinkBlocks = 0;
  bool PacketsOnlyWhenOpen = false;  // a write that closes the disc goes without packets and link
  bool UnderrunFree = true;          // takes BUFE where the drive records without underruns
};

struct TMediumTraits {
  TMedium Medium;
  const char* Name;  // as the information report prints it
  uint16_t Profile;  // the current profile of GET CONFIGURATION that names it (0: none does)
  TMediumFamily Family;
  TRecording Recording;
  bool Blankable;       // BLANK empties it
  bool Formattable;     // FORMAT UNIT applies
  bool ErasableByKind;  // erasable whatever its disc information says (others are asked)
  bool CanSimulate;     // takes the test-write bit: a trial run that records nothing
  bool TakesStreaming;  // its drive is told the expected stream (SET STREAMING) before a write
  TClosing Closing;
  TEraseWay Erase;
  TWritePage WritePage;

  // Written in place: a new volume goes behind the one already there, whose start it takes over.
  constexpr bool IsOverwritable() const {
    return Recording == TRecording::RestrictedOverwrite || Recording == TRecording::RandomWritable;
  }
  // Written once, session after session.
  constexpr bool IsSequential() const { return Recording == TRecording::Sequential; }
  // Takes a write at all.
  constexpr bool IsRecordable() const { return IsSequential() || IsOverwritable(); }
};

namespace medium_traits_detail {

using F = TMediumFamily;
using enum TRecording;
using enum TClosing;
using enum TEraseWay;
constexpr bool Y = true;
constexpr bool N = false;

// The write parameters pages. Packets are of one DVD ECC block; incremental DVD-R and DVD-RW
// always leave the disc open.
constexpr uint8_t kEccBlock = 16;
constexpr TWritePage TrackAtOnce{};
constexpr TWritePage DdcdSessionAtOnce{.WriteType = 2, .TrackMode = 5};
constexpr TWritePage DvdMinusRPackets{.WriteType = 0, .TrackMode = 5, .Sessions = TSessionBits::AlwaysOpen,
                                      .FixedPackets = true, .PacketBlocks = kEccBlock, .LinkSizeValid = true,
                                      .LinkBlocks = kEccBlock};
constexpr TWritePage DvdMinusRwPackets{.WriteType = 0, .TrackMode = 5, .Sessions = TSessionBits::AlwaysOpen,
                                       .PacketBlocks = kEccBlock, .LinkSizeValid = true, .LinkBlocks = kEccBlock};
constexpr TWritePage DvdMinusRwOfNoMode{.WriteType = 0, .TrackMode = 5};
constexpr TWritePage DvdPlusRw{.WriteType = 2, .LinkSizeValid = true, .LinkBlocks = kEccBlock};
constexpr TWritePage DvdPlusR{.WriteType = 2, .FixedPackets = true, .PacketBlocks = kEccBlock, .LinkSizeValid = true,
                              .LinkBlocks = kEccBlock, .PacketsOnlyWhenOpen = true};
constexpr TWritePage DvdPlusRDl{.WriteType = 2, .Sessions = TSessionBits::AsAskedEvenInTest, .LinkSizeValid = true,
                                .UnderrunFree = false};

// A DVD-RW whose drive does not tell its recording mode (mtDVDRW) is taken for a sequential one,
// the mode a DVD-RW is sold in; nothing is written over on a disc whose mode is not known.
// A BD-R in random recording mode places blocks anywhere, yet each only once: write-once, and
// to the engine as a sequential disc is. An HD DVD-RAM, like a DVD-RAM, has no blank state for
// BLANK to bring it to (drives refuse it): it is erased as a DVD-RAM is.
inline constexpr std::array<TMediumTraits, mtDDCDRW + 1> kTable{{
    // medium, name, profile, family, recording, blankable, formattable, erasable by kind, can simulate,
    // takes streaming, closing, erase, write parameters page
    {mtUNKNOWN, "mtUNKNOWN", 0x0000, F::Unknown, TRecording::Unknown, N, N, N, N, N, TrackThenSession, Blank,
     TrackAtOnce},
    {mtCDROM, "mtCDROM", 0x0008, F::CD, ReadOnly, N, N, N, N, N, TrackThenSession, Blank, TrackAtOnce},
    {mtCDR, "mtCDR", 0x0009, F::CD, Sequential, N, N, N, Y, N, CdSession, Blank, TrackAtOnce},
    {mtCDRW, "mtCDRW", 0x000A, F::CD, Sequential, Y, N, N, Y, N, CdSession, Blank, TrackAtOnce},
    {mtDVDROM, "mtDVDROM", 0x0010, F::DVD, ReadOnly, N, N, N, N, N, TrackThenSession, Blank, TrackAtOnce},
    {mtDVDR, "mtDVDR", 0x0011, F::DVD, Sequential, N, N, N, Y, Y, DvdMinusRTracks, Blank, DvdMinusRPackets},
    {mtDVDRAM, "mtDVDRAM", 0x0012, F::DVD, RandomWritable, N, Y, Y, N, N, TrackThenSessionNow, DvdRamFormat,
     TrackAtOnce},
    {mtDVDRW, "mtDVDRW", 0x0000, F::DVD, Sequential, Y, Y, Y, Y, N, TrackThenSession, Blank, DvdMinusRwOfNoMode},
    {mtDVDRWRO, "mtDVDRWRO", 0x0013, F::DVD, RestrictedOverwrite, Y, Y, Y, N, Y, DvdMinusRwSession, Blank,
     DvdMinusRwPackets},
    {mtDVDRWSR, "mtDVDRWSR", 0x0014, F::DVD, Sequential, Y, Y, Y, Y, Y, DvdMinusRwSession, Blank, DvdMinusRwPackets},
    {mtDVDPLUSRW, "mtDVDPLUSRW", 0x001A, F::DVD, RandomWritable, N, Y, Y, N, Y, DvdPlusRwEndFormat, DvdPlusRwFormat,
     DvdPlusRw},
    {mtDVDPLUSR, "mtDVDPLUSR", 0x001B, F::DVD, Sequential, N, N, N, N, Y, DvdPlusRSession, Blank, DvdPlusR},
    {mtDVDPLUSRDL, "mtDVDPLUSRDL", 0x002B, F::DVD, Sequential, N, N, N, N, Y, DvdPlusRDlSession, Blank, DvdPlusRDl},
    {mtBDROM, "mtBDROM", 0x0040, F::BD, ReadOnly, N, N, N, N, N, TrackThenSession, Blank, TrackAtOnce},
    {mtBDRSR, "mtBDRSR", 0x0041, F::BD, Sequential, N, Y, N, N, Y, TrackThenSession, Blank, TrackAtOnce},
    {mtBDRRR, "mtBDRRR", 0x0042, F::BD, Sequential, N, Y, N, N, Y, TrackThenSession, Blank, TrackAtOnce},
    {mtBDRE, "mtBDRE", 0x0043, F::BD, RandomWritable, N, Y, N, N, Y, TrackThenSession, BdReFormat, TrackAtOnce},
    {mtHDDVDROM, "mtHDDVDROM", 0x0050, F::HDDVD, ReadOnly, N, N, N, N, N, TrackThenSession, Blank, TrackAtOnce},
    {mtHDDVDR, "mtHDDVDR", 0x0051, F::HDDVD, Sequential, N, N, N, N, Y, TrackThenSession, Blank, TrackAtOnce},
    {mtHDDVDRAM, "mtHDDVDRAM", 0x0052, F::HDDVD, RandomWritable, N, Y, N, N, Y, TrackThenSession, DvdRamFormat,
     TrackAtOnce},
    {mtDDCDROM, "mtDDCDROM", 0x0020, F::DDCD, ReadOnly, N, N, N, N, N, TrackThenSession, Blank, TrackAtOnce},
    {mtDDCDR, "mtDDCDR", 0x0021, F::DDCD, Sequential, N, N, N, Y, N, TrackThenSession, Blank, DdcdSessionAtOnce},
    {mtDDCDRW, "mtDDCDRW", 0x0022, F::DDCD, Sequential, Y, N, N, Y, N, TrackThenSession, Blank, DdcdSessionAtOnce},
}};

constexpr bool RowsInOrder() {
  for (std::size_t i = 0; i < kTable.size(); ++i) {
    if (kTable[i].Medium != i) return false;
  }
  return true;
}
static_assert(RowsInOrder(), "one row per medium, in the order of TMedium");

}  // namespace medium_traits_detail

// The medium a current profile names: mtUNKNOWN for no medium (profile 0) and for profiles of
// media the engine does not know. A DVD-RW of unreported recording mode has no profile.
constexpr TMedium MediumOfProfile(uint16_t profile) {
  for (const TMediumTraits& row : medium_traits_detail::kTable) {
    if (row.Profile == profile && profile != 0) return row.Medium;
  }
  return mtUNKNOWN;
}

// The row of a medium; a value outside TMedium gets the unknown medium's. The questions are
// asked of the row (TraitsOf(medium).IsOverwritable(), TraitsOf(medium).CanSimulate), so that
// no lookup by medium can be confused with a front end's helper of the same name.
constexpr const TMediumTraits& TraitsOf(TMedium medium) {
  return medium <= mtDDCDRW ? medium_traits_detail::kTable[medium] : medium_traits_detail::kTable[mtUNKNOWN];
}

// The medium's name as the information report prints it ("mtDVDPLUSR").
constexpr const char* MediumName(TMedium medium) { return TraitsOf(medium).Name; }

}  // namespace kbp
