#include "tools/vrecorder/vrMmc.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "engine/device/kbpSCSIDefs.h"
#include "tools/vrecorder/vrReadCd.h"
#include "tools/vrecorder/vrStructures.h"

namespace vrecorder {

namespace {

constexpr uint32_t kBlock = 2048;
constexpr uint8_t kInquiryLength = 36;
constexpr uint8_t kPeripheralCdDvd = 0x05;
constexpr uint8_t kParametersSavable = 0x80;  // PS, bit 7 of a mode page's code
constexpr uint8_t kAllPages = 0x3F;
constexpr uint8_t kDisableBlockDescriptors = 0x08;

// Commands that other burning programs and the kernel send and the engine does not.
constexpr uint8_t kModeSelect6 = 0x15;
constexpr uint8_t kModeSense6 = 0x1A;
constexpr uint8_t kGetEventStatusNotification = 0x4A;
constexpr uint8_t kSendOpcInformation = 0x54;
constexpr uint8_t kGetPerformance = 0xAC;
constexpr uint8_t kReadDiscStructure = 0xAD;
constexpr uint8_t kReadSubChannel = 0x42;
constexpr uint8_t kReadCdMsf = 0xB9;
constexpr uint8_t kReadCd = 0xBE;

// Event classes of GET EVENT STATUS NOTIFICATION, and the bits of those the drive reports.
constexpr uint8_t kOperationalChangeClass = 1;
constexpr uint8_t kPowerManagementClass = 2;
constexpr uint8_t kMediaClass = 4;
constexpr uint8_t kEventClasses = (1 << kOperationalChangeClass) | (1 << kPowerManagementClass) | (1 << kMediaClass);
constexpr uint8_t kNewMedia = 2;
constexpr uint8_t kMediaRemoval = 3;

// --- Outcomes -----------------------------------------------------------------------------------

TCommandOutcome Good(uint32_t transferred = 0) {
  TCommandOutcome outcome;
  outcome.Transferred = transferred;
  return outcome;
}

TCommandOutcome Check(TDriveSession& session, const TSenseBytes& sense) {
  session.LastSense = sense;
  TCommandOutcome outcome;
  outcome.TargetStatus = kbp::STATUS_CHKCOND;
  outcome.Sense = sense;
  return outcome;
}

TCommandOutcome Check(TDriveSession& session, const TSense& sense) { return Check(session, MakeSense(sense)); }

TCommandOutcome Overrun() {
  TCommandOutcome outcome;
  outcome.HostStatus = kbp::HASTAT_DO_DU;
  return outcome;
}

// Copies as much of a reply as the allocation length and the buffer take.
TCommandOutcome Reply(const TCommand& c, const TBytes& reply, uint32_t allocation) {
  const uint32_t n = std::min({static_cast<uint32_t>(reply.size()), allocation, c.Length});
  if (n > 0) std::memcpy(c.Buffer, reply.data(), n);
  return Good(n);
}

void PutPadded(uint8_t* field, std::size_t width, const std::string& text) {
  std::memset(field, ' ', width);
  std::memcpy(field, text.data(), std::min(width, text.size()));
}

// --- Long operations ----------------------------------------------------------------------------

TSense NotReadyFor(TLongOperation operation) {
  return operation == TLongOperation::Format ? sense::kFormatInProgress : sense::kOperationInProgress;
}

// The sense of a running operation, with its progress in the sense-key specific bytes.
TSenseBytes ProgressSense(const TDisc& disc, uint64_t now) {
  TSenseBytes bytes = MakeSense(NotReadyFor(disc.Operation));
  const uint64_t done = now - std::min(now, disc.OperationStartMs);
  const uint32_t fraction =
      disc.OperationMs == 0 ? 0xFFFF : static_cast<uint32_t>(std::min<uint64_t>(done * 65536 / disc.OperationMs, 0xFFFF));
  bytes[15] = 0x80;
  PutBE16(&bytes[16], fraction);
  return bytes;
}

bool Running(const TDisc& disc, uint64_t now) {
  return disc.Operation != TLongOperation::None && now < disc.OperationStartMs + disc.OperationMs;
}

// --- The command's context ----------------------------------------------------------------------

struct TContext {
  TDriveStore& Store;
  TDriveSession& Session;
  TDriveConfig& Config;
  const TCommand& Command;
  TDisc* Disc;  // nullptr: no disc, or the tray is open
  uint64_t Now;
  const uint8_t* Cdb() const { return Command.Cdb; }
};

TCommandOutcome Fail(TContext& x, const TSense& s) { return Check(x.Session, s); }

// Not ready without a disc to work on.
std::optional<TSense> NoMedium(const TContext& x) {
  if (x.Config.TrayOpen) return sense::kNoMediumTrayOpen;
  if (x.Disc == nullptr) return sense::kNoMediumTrayClosed;
  return std::nullopt;
}

TPage05 CurrentPage05(const TContext& x) { return x.Session.Page05 ? *x.Session.Page05 : DefaultPage05(x.Disc); }

bool Save(TContext& x, std::string& error) { return x.Store.SaveMedium(*x.Disc, error); }

TCommandOutcome SavedOrFailed(TContext& x) {
  std::string error;
  if (!Save(x, error)) return Fail(x, TSense{4, 0x3E, 0});  // hardware error: the state cannot be kept
  return Good();
}

// Starts a long operation, or with no immediate bit, lets it run to its end before answering.
void RunLongOperation(TContext& x, TLongOperation operation, uint64_t ms, bool immediate) {
  if (ms == 0) return;
  if (immediate) {
    x.Disc->Operation = operation;
    x.Disc->OperationStartMs = x.Now;
    x.Disc->OperationMs = ms;
    return;
  }
  if (x.Config.VirtualClock) {
    x.Store.AdvanceVirtualClock(ms);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

// The drive buffer drains at the current write speed.
void DrainBuffer(TContext& x) {
  const uint64_t speed = x.Session.WriteSpeed != 0 ? x.Session.WriteSpeed : x.Config.WriteSpeed;
  const uint64_t elapsed = x.Now - std::min(x.Now, x.Session.BufferAtMs);
  const uint64_t drained = elapsed * speed;  // kB/s × ms = bytes
  x.Session.BufferBytes -= std::min(x.Session.BufferBytes, drained);
  x.Session.BufferAtMs = x.Now;
}

void FillBuffer(TContext& x, uint64_t bytes) {
  DrainBuffer(x);
  const uint64_t size = uint64_t{x.Config.BufferKiB} * 1024;
  x.Session.BufferBytes += bytes;
  if (x.Session.BufferBytes <= size) return;
  const uint64_t excess = x.Session.BufferBytes - size;
  x.Session.BufferBytes = size;
  if (!x.Config.RealtimeWrites) return;
  // A full buffer holds the host back for as long as the excess takes to record.
  const uint64_t speed = x.Session.WriteSpeed != 0 ? x.Session.WriteSpeed : x.Config.WriteSpeed;
  const uint64_t ms = excess / std::max<uint64_t>(speed, 1);
  if (x.Config.VirtualClock) {
    x.Store.AdvanceVirtualClock(ms);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  x.Session.BufferAtMs += ms;
}

// --- Commands -----------------------------------------------------------------------------------

TCommandOutcome Inquiry(const TDriveConfig& drive, TDriveSession& session, const TCommand& c) {
  if ((c.Cdb[1] & 0x01) != 0 || c.Cdb[2] != 0) return Check(session, sense::kInvalidFieldInCdb);
  TBytes reply(kInquiryLength, 0);
  reply[0] = kPeripheralCdDvd;
  reply[1] = 0x80;  // removable medium
  reply[2] = 0x05;  // version
  reply[3] = 0x02;  // response data format
  reply[4] = kInquiryLength - 5;
  PutPadded(&reply[8], 8, drive.Vendor);
  PutPadded(&reply[16], 16, drive.Product);
  PutPadded(&reply[32], 4, drive.Revision);
  return Reply(c, reply, GetBE16(&c.Cdb[3]));
}

TCommandOutcome RequestSense(TContext& x) {
  // A running operation reports its progress; otherwise what the last failed command reported,
  // once, then no sense.
  TSenseBytes sense = x.Session.LastSense[0] != 0 ? x.Session.LastSense : MakeSense(0, 0, 0);
  if (x.Disc != nullptr && Running(*x.Disc, x.Now)) {
    sense = ProgressSense(*x.Disc, x.Now);
  } else {
    x.Session.LastSense = {};
  }
  return Reply(x.Command, TBytes(sense.begin(), sense.end()), x.Cdb()[4]);
}

TCommandOutcome StartStop(TContext& x) {
  const bool loadEject = (x.Cdb()[4] & 0x02) != 0;
  const bool start = (x.Cdb()[4] & 0x01) != 0;
  if (!loadEject) return NoMedium(x) ? Fail(x, *NoMedium(x)) : Good();
  std::string error;
  if (!start) {  // eject
    if (x.Session.Prevent) return Fail(x, sense::kRemovalPrevented);
    if (!x.Config.TrayOpen) {
      x.Config.TrayOpen = true;
      if (!x.Store.SaveConfig(error)) return Fail(x, TSense{4, 0x3E, 0});
    }
    return Good();
  }
  if (x.Config.TrayOpen) {  // load: the disc left in the tray comes back as a changed medium
    x.Config.TrayOpen = false;
    if (!x.Store.SaveConfig(error)) return Fail(x, TSense{4, 0x3E, 0});
    TDisc* disc = nullptr;
    if (x.Store.Medium(disc, error) == TDriveStore::TMediumState::Loaded) {
      ++disc->Serial;
      if (!x.Store.SaveMedium(*disc, error)) return Fail(x, TSense{4, 0x3E, 0});
    }
    x.Disc = disc;
  }
  if (x.Disc == nullptr) return Fail(x, sense::kMediumNotPresent);
  return Good();
}

TCommandOutcome Read10(TContext& x) {
  if (NoMedium(x)) return Fail(x, *NoMedium(x));
  const uint32_t lba = GetBE32(&x.Cdb()[2]);
  const uint32_t count = GetBE16(&x.Cdb()[7]);
  if (uint64_t{count} * kBlock > x.Command.Length) return Overrun();
  if (count == 0) return Good();
  const uint64_t end = uint64_t{lba} + count;
  if (end > ReadableEnd(*x.Disc)) return Fail(x, sense::kLbaOutOfRange);
  for (uint32_t block = lba; block < end; ++block) {
    if (!IsRecorded(*x.Disc, block)) return Fail(x, sense::kIllegalModeForTrack);
  }
  std::string error;
  const int fd = x.Store.Sectors(error);
  if (fd < 0) return Fail(x, TSense{3, 0x11, 0});
  const std::size_t bytes = std::size_t{count} * kBlock;
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t n = ::pread(fd, x.Command.Buffer + done, bytes - done, static_cast<off_t>(uint64_t{lba} * kBlock + done));
    if (n < 0) return Fail(x, TSense{3, 0x11, 0});  // unrecovered read error
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  std::memset(x.Command.Buffer + done, 0, bytes - done);  // never written: zeros, as the sparse file reads
  x.Session.LastRead = end - 1;
  return Good(static_cast<uint32_t>(bytes));
}

TCommandOutcome ReadCdCommand(TContext& x) {
  if (NoMedium(x)) return Fail(x, *NoMedium(x));
  std::string error;
  const TCdTransfer read = ReadCd(*x.Disc, x.Store.Sectors(error), x.Cdb(), x.Command.Buffer, x.Command.Length);
  if (read.Overrun) return Overrun();
  if (read.Refusal) return Fail(x, *read.Refusal);
  if (read.LastBlock) x.Session.LastRead = read.LastBlock;
  return Good(read.Transferred);
}

TCommandOutcome ReadSubChannelCommand(TContext& x) {
  if (NoMedium(x)) return Fail(x, *NoMedium(x));
  const TSubChannelReply reply = ReadSubChannel(*x.Disc, x.Cdb(), x.Session.LastRead);
  if (reply.Refusal) return Fail(x, *reply.Refusal);
  return Reply(x.Command, reply.Data, GetBE16(&x.Cdb()[7]));
}

// Checks a write on `disc`. The first write of a session at once lays the tracks of the cue
// sheet sent before it onto the disc, so a write that is refused leaves the disc as it was.
TRefusal CheckWriteOn(TContext& x, TDisc& disc, uint32_t lba, uint32_t count, const TPage05& page, std::size_t& track) {
  const TWriteMode mode = WriteModeOf(page);
  if (!x.Session.CueSheet || disc.AtOnce || mode.WriteType != 2) return CheckWrite(disc, lba, count, mode, track);
  TDisc laidOut = disc;
  if (const TRefusal refusal = LayOutSession(laidOut, *x.Session.CueSheet, NextSessionAllowed(page))) return refusal;
  if (const TRefusal refusal = CheckWrite(laidOut, lba, count, mode, track)) return refusal;
  disc = std::move(laidOut);
  x.Session.CueSheet.reset();
  return std::nullopt;
}

// The blocks of a write that lie before LBA 0 (the pre-gap of a first session at once): the
// drive records them in no sector anyone can read.
uint32_t BlocksBeforeZero(uint32_t lba, uint32_t count) {
  const int64_t signedLba = static_cast<int32_t>(lba);
  return signedLba < 0 ? static_cast<uint32_t>(std::min<int64_t>(count, -signedLba)) : 0;
}

TCommandOutcome Write10(TContext& x) {
  if (NoMedium(x)) return Fail(x, *NoMedium(x));
  const uint32_t lba = GetBE32(&x.Cdb()[2]);
  const uint32_t count = GetBE16(&x.Cdb()[7]);
  if (uint64_t{count} * kBlock > x.Command.Length) return Overrun();
  if (count == 0) return Good();
  const TPage05 page = CurrentPage05(x);
  if (WriteModeOf(page).TestWrite) {
    // A simulation answers as the write would and records nothing.
    if (!x.Session.Simulation) x.Session.Simulation = *x.Disc;
    std::size_t track = 0;
    if (const TRefusal refusal = CheckWriteOn(x, *x.Session.Simulation, lba, count, page, track)) return Fail(x, *refusal);
    RecordWrite(*x.Session.Simulation, track, lba, count);
    FillBuffer(x, uint64_t{count} * kBlock);
    return Good(count * kBlock);
  }
  std::size_t track = 0;
  if (const TRefusal refusal = CheckWriteOn(x, *x.Disc, lba, count, page, track)) return Fail(x, *refusal);
  std::string error;
  const int fd = x.Store.Sectors(error);
  const std::size_t bytes = std::size_t{count} * kBlock;
  const uint32_t skipped = BlocksBeforeZero(lba, count);
  const uint8_t* data = x.Command.Buffer + std::size_t{skipped} * kBlock;
  const uint64_t offset = uint64_t{lba + skipped} * kBlock;  // past a first pre-gap, the address wraps to 0
  const std::size_t stored = bytes - std::size_t{skipped} * kBlock;
  std::size_t done = 0;
  while (fd >= 0 && done < stored) {
    const ssize_t n = ::pwrite(fd, data + done, stored - done, static_cast<off_t>(offset + done));
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done < stored) return Fail(x, TSense{3, 0x0C, 0});  // write error (the backing file's disk is full)
  if (RecordWrite(*x.Disc, track, lba, count)) {
    if (!Save(x, error)) return Fail(x, TSense{3, 0x0C, 0});
  } else if (InfoOf(x.Disc->Kind).Recording == TRecording::Sequential) {
    x.Store.SaveProgress(track, x.Disc->Tracks[track].Next);
  }
  FillBuffer(x, bytes);
  return Good(static_cast<uint32_t>(bytes));
}

TCommandOutcome SendCueSheet(TContext& x) {
  if (NoMedium(x)) return Fail(x, *NoMedium(x));
  const uint32_t length = (uint32_t{x.Cdb()[6]} << 16) | GetBE16(&x.Cdb()[7]);
  if (length > x.Command.Length) return Overrun();
  if (length == 0) return Good();  // no sheet is not an error
  if (length > kCueSheetMax) return Fail(x, sense::kInvalidFieldInCdb);
  const TPage05 page = CurrentPage05(x);
  const TWriteMode mode = WriteModeOf(page);
  if (mode.WriteType != 2) return Fail(x, sense::kSequenceError);
  const std::optional<TCueSheet> sheet = ParseCueSheet(x.Command.Buffer, length);
  if (!sheet) return Fail(x, sense::kInvalidFieldInParameters);
  // Checked against the disc the writes will go to; laid onto it by the first of them.
  TDisc trial = mode.TestWrite && x.Session.Simulation ? *x.Session.Simulation : *x.Disc;
  if (const TRefusal refusal = LayOutSession(trial, *sheet, NextSessionAllowed(page))) return Fail(x, *refusal);
  x.Session.CueSheet = sheet;
  return Good();
}

TCommandOutcome SynchronizeCache(TContext& x) {
  if (NoMedium(x)) return Fail(x, *NoMedium(x));
  DrainBuffer(x);
  const bool immediate = (x.Cdb()[1] & 0x02) != 0;
  if (x.Config.RealtimeWrites && !immediate && x.Session.BufferBytes > 0) {
    const uint64_t speed = x.Session.WriteSpeed != 0 ? x.Session.WriteSpeed : x.Config.WriteSpeed;
    RunLongOperation(x, TLongOperation::None, x.Session.BufferBytes / std::max<uint64_t>(speed, 1), false);
  }
  x.Session.BufferBytes = 0;
  return Good();
}

TCommandOutcome ReadToc(TContext& x) {
  if (NoMedium(x)) return Fail(x, *NoMedium(x));
  const bool msf = (x.Cdb()[1] & 0x02) != 0;
  // Hosts of the ATAPI era, Linux's sr among them for the last session, still ask for a format
  // in the top bits of the control byte, and drives still answer it where byte 2 asks none.
  const uint8_t format = (x.Cdb()[2] & 0x0F) != 0 ? x.Cdb()[2] & 0x0F : x.Cdb()[9] >> 6;
  const std::optional<TBytes> reply =
      format == 3 || format == 5 ? EmptyLeadInData(*x.Disc, format) : Toc(*x.Disc, format, x.Cdb()[6], msf);
  if (!reply) return Fail(x, sense::kInvalidFieldInCdb);
  return Reply(x.Command, *reply, GetBE16(&x.Cdb()[7]));
}

TCommandOutcome GetConfiguration(TContext& x) {
  const uint8_t requestType = x.Cdb()[1] & 0x03;
  if (requestType == 3) return Fail(x, sense::kInvalidFieldInCdb);
  return Reply(x.Command, Configuration(x.Config, x.Disc, requestType, static_cast<uint16_t>(GetBE16(&x.Cdb()[2]))),
               GetBE16(&x.Cdb()[7]));
}

// One mode page with the values a page control asks for (0 current, 1 changeable, 2 default);
// nullopt for a page the drive does not have.
std::optional<TBytes> ModePage(const TContext& x, uint8_t code, uint8_t control) {
  if (code == 0x01) return ErrorRecoveryPage(control == 1);
  if (code == 0x05) {
    const TPage05 p = control == 0 ? CurrentPage05(x) : DefaultPage05(x.Disc);
    TBytes body(p.begin(), p.end());
    if (control == 1) std::fill(body.begin() + 2, body.end(), 0xFF);
    body[0] |= kParametersSavable;  // as real drives report their write parameters page
    return body;
  }
  if (code == 0x2A) {
    const bool current = control == 0;
    const uint16_t read = current && x.Session.ReadSpeed != 0 ? x.Session.ReadSpeed : x.Config.ReadSpeed;
    const uint16_t write = current && x.Session.WriteSpeed != 0 ? x.Session.WriteSpeed : x.Config.WriteSpeed;
    TBytes body = CapabilitiesPage(x.Config, read, write, x.Session.Prevent);
    if (control == 1) std::fill(body.begin() + 2, body.end(), 0);  // nothing in it can be changed
    return body;
  }
  if (code == 0x30 && x.Config.VendorPage) return TBytes{0x30, 0x02, 0x00, 0x00};
  return std::nullopt;
}

// Every page the drive has, in page-code order: what a request for all pages lists.
std::vector<uint8_t> PageCodes(const TContext& x) {
  std::vector<uint8_t> codes = {0x01, 0x05, 0x2A};
  if (x.Config.VendorPage) codes.push_back(0x30);
  return codes;
}

// MODE SENSE (10) and (6): the same pages after an 8- or a 4-byte header.
TCommandOutcome ModeSense(TContext& x, bool sixByte) {
  const uint8_t control = x.Cdb()[2] >> 6;
  const uint8_t page = x.Cdb()[2] & 0x3F;
  const uint8_t subpage = x.Cdb()[3];
  if (control == 3) return Fail(x, TSense{5, 0x39, 0});  // saving parameters not supported
  if (subpage != 0 && !(page == kAllPages && subpage == 0xFF)) return Fail(x, sense::kInvalidFieldInCdb);
  TBytes body;
  for (const uint8_t code : page == kAllPages ? PageCodes(x) : std::vector<uint8_t>{page}) {
    const std::optional<TBytes> one = ModePage(x, code, control);
    if (!one) return Fail(x, sense::kInvalidFieldInCdb);
    body.insert(body.end(), one->begin(), one->end());
  }
  // The header, then a block descriptor when the drive gives one and the host does not
  // decline it (density 0, no block count, 2048-byte blocks), then the pages.
  const bool declined = (x.Cdb()[1] & kDisableBlockDescriptors) != 0;
  const std::size_t header = sixByte ? 4 : 8;
  const std::size_t descriptor = x.Config.BlockDescriptor && !declined ? 8 : 0;
  TBytes reply(header + descriptor + body.size(), 0);
  if (sixByte) {
    reply[0] = static_cast<uint8_t>(std::min<std::size_t>(reply.size() - 1, 0xFF));
    reply[3] = static_cast<uint8_t>(descriptor);
  } else {
    PutBE16(&reply[0], static_cast<uint32_t>(reply.size() - 2));
    reply[7] = static_cast<uint8_t>(descriptor);
  }
  if (descriptor != 0) reply[header + 6] = 0x08;
  std::copy(body.begin(), body.end(), reply.begin() + static_cast<std::ptrdiff_t>(header + descriptor));
  return Reply(x.Command, reply, sixByte ? x.Cdb()[4] : GetBE16(&x.Cdb()[7]));
}

// MODE SELECT (10) and (6): a page 05 after an 8- or a 4-byte header and any block descriptor.
TCommandOutcome ModeSelect(TContext& x, bool sixByte) {
  const uint32_t length = sixByte ? x.Cdb()[4] : GetBE16(&x.Cdb()[7]);
  const uint32_t header = sixByte ? 4 : 8;
  if (length > x.Command.Length) return Overrun();
  const uint8_t* data = x.Command.Buffer;
  if (length < header) return Fail(x, sense::kInvalidFieldInParameters);
  const uint32_t at = header + (sixByte ? data[3] : GetBE16(&data[6]));
  if (length < at + 2) return Fail(x, sense::kInvalidFieldInParameters);  // no page in the list
  // The savable bit is reserved in what a host sends. Programs such as wodim send back the page
  // as MODE SENSE gave it, bit and all, and common drives pass over it; some firmware refuses it.
  const uint8_t code = x.Config.RefusesSavableBit ? data[at] : data[at] & 0x3F;
  if (code != 0x05 || length < at + 2 + data[at + 1] || data[at + 1] < 14) {
    return Fail(x, sense::kInvalidFieldInParameters);
  }
  TPage05 page = DefaultPage05(x.Disc);
  std::memcpy(page.data(), &data[at], std::min<std::size_t>(kPage05Size, data[at + 1] + 2u));
  page[0] = 0x05;
  page[1] = kPage05Size - 2;
  if (const TRefusal refusal = CheckPage05(page, x.Disc)) return Fail(x, *refusal);
  x.Session.Page05 = page;
  x.Session.Simulation.reset();
  return Good();
}

TCommandOutcome ReadDiscInformation(TContext& x) {
  if (NoMedium(x)) return Fail(x, *NoMedium(x));
  if ((x.Cdb()[1] & 0x07) != 0) return Fail(x, sense::kInvalidFieldInCdb);  // only the standard block
  return Reply(x.Command, DiscInformation(*x.Disc), GetBE16(&x.Cdb()[7]));
}

TCommandOutcome ReadTrackInformation(TContext& x) {
  if (NoMedium(x)) return Fail(x, *NoMedium(x));
  const uint8_t type = x.Cdb()[1] & 0x03;
  const uint32_t address = GetBE32(&x.Cdb()[2]);
  const std::vector<TTrack> tracks = VisibleTracks(*x.Disc);
  std::optional<std::size_t> index;
  if (type == 0) {
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      const TTrack& t = tracks[i];
      const uint32_t end = t.Closed ? t.Start + t.Size : t.Start + TrackLimit(*x.Disc, t);
      if (address >= t.Start && address < end) index = i;
    }
  } else if (type == 1 && address == 0xFF) {
    index = InvisibleTrack(*x.Disc);
  } else if (type == 1 && address >= 1 && address <= tracks.size()) {
    index = address - 1;
  } else if (type == 2) {
    const auto [first, last] = TracksOfSession(*x.Disc, static_cast<uint16_t>(address));
    if (first != 0) index = first - 1u;
  }
  if (!index) return Fail(x, sense::kInvalidFieldInCdb);
  return Reply(x.Command, TrackInformation(*x.Disc, static_cast<uint16_t>(*index + 1)), GetBE16(&x.Cdb()[7]));
}

TCommandOutcome ReadFormatCapacities(TContext& x) {
  if (NoMedium(x)) return Fail(x, *NoMedium(x));
  return Reply(x.Command, FormatCapacities(*x.Disc), GetBE16(&x.Cdb()[7]));
}

TCommandOutcome ReadCapacity10(TContext& x) {
  if (NoMedium(x)) return Fail(x, *NoMedium(x));
  return Reply(x.Command, ReadCapacity(*x.Disc), 8);
}

TCommandOutcome FormatUnit(TContext& x) {
  if (NoMedium(x)) return Fail(x, *NoMedium(x));
  if ((x.Cdb()[1] & 0x17) != 0x11) return Fail(x, sense::kInvalidFieldInCdb);  // format data, code 001b
  if (x.Command.Length < 12) return Fail(x, sense::kInvalidFieldInParameters);
  const uint8_t* list = x.Command.Buffer;
  const bool immediate = (list[1] & 0x02) != 0;
  const TFormatRequest request{static_cast<uint8_t>(list[8] >> 2), GetBE32(&list[4]),
                               (uint32_t{list[9]} << 16) | GetBE16(&list[10])};
  const TFormatOutcome outcome = Format(*x.Disc, request);
  if (outcome.Refusal) return Fail(x, *outcome.Refusal);
  std::string error;
  if (outcome.ClearsData && !x.Store.ClearSectors(error)) return Fail(x, TSense{3, 0x31, 1});  // format failed
  RunLongOperation(x, TLongOperation::Format, uint64_t{x.Config.OperationMs} * outcome.Weight / 10, immediate);
  return SavedOrFailed(x);
}

TCommandOutcome BlankCommand(TContext& x) {
  if (NoMedium(x)) return Fail(x, *NoMedium(x));
  const bool immediate = (x.Cdb()[1] & 0x10) != 0;
  const uint8_t type = x.Cdb()[1] & 0x07;
  if (const TRefusal refusal = Blank(*x.Disc, type)) return Fail(x, *refusal);
  std::string error;
  if (!x.Store.ClearSectors(error)) return Fail(x, TSense{3, 0x51, 0});  // erase failure
  x.Session.Simulation.reset();
  x.Session.CueSheet.reset();
  RunLongOperation(x, TLongOperation::Blank, type == 0 ? x.Config.OperationMs : x.Config.OperationMs / 10, immediate);
  return SavedOrFailed(x);
}

TCommandOutcome ReserveTrackCommand(TContext& x) {
  if (NoMedium(x)) return Fail(x, *NoMedium(x));
  if ((x.Cdb()[1] & 0x01) != 0) return Fail(x, sense::kInvalidFieldInCdb);  // reservation by address: not taken
  if (const TRefusal refusal = ReserveTrack(*x.Disc, GetBE32(&x.Cdb()[5]))) return Fail(x, *refusal);
  return SavedOrFailed(x);
}

TCommandOutcome CloseTrackSession(TContext& x) {
  if (NoMedium(x)) return Fail(x, *NoMedium(x));
  const bool immediate = (x.Cdb()[1] & 0x01) != 0;
  const uint8_t function = x.Cdb()[2] & 0x07;
  const uint16_t track = static_cast<uint16_t>(GetBE16(&x.Cdb()[4]));
  const TMediumKind kind = x.Disc->Kind;
  const TRecording recording = InfoOf(kind).Recording;
  const TPage05 page = CurrentPage05(x);
  if (WriteModeOf(page).TestWrite && recording == TRecording::Sequential) {
    x.Session.Simulation.reset();  // the end of a simulation: nothing to close
    return Good();
  }
  const bool plus = kind == TMediumKind::DvdPlusR || kind == TMediumKind::DvdPlusRDl || kind == TMediumKind::BdR ||
                    kind == TMediumKind::BdRRrm;
  TRefusal refusal;
  if (recording == TRecording::ReadOnly) {
    refusal = sense::kIncompatibleMedium;
  } else if (recording == TRecording::Overwritable) {
    if (function > 3) refusal = sense::kInvalidFieldInCdb;
    if (!refusal && kind == TMediumKind::DvdPlusRw && function >= 2 && x.Disc->BackgroundFormat == 2) {
      x.Disc->BackgroundFormat = 3;  // stops background formatting: the disc is complete to its end
    }
  } else if (function == 1) {
    refusal = CloseTrack(*x.Disc, track);
  } else if (function == 2) {
    // DVD+R and BD-R stay appendable; CD and DVD-R as the write parameters say.
    refusal = CloseSession(*x.Disc, plus || NextSessionAllowed(page));
  } else if ((function == 5 || function == 6) && plus) {
    refusal = CloseSession(*x.Disc, false);
  } else {
    refusal = sense::kInvalidFieldInCdb;
  }
  if (refusal) return Fail(x, *refusal);
  if (function >= 2) RunLongOperation(x, TLongOperation::Close, x.Config.CloseMs, immediate);
  return SavedOrFailed(x);
}

TCommandOutcome SetCdSpeed(TContext& x) {
  const auto clamp = [](uint32_t asked, uint16_t most) -> uint16_t {
    return asked == 0xFFFF || asked >= most ? 0 : static_cast<uint16_t>(asked);
  };
  x.Session.ReadSpeed = clamp(GetBE16(&x.Cdb()[2]), x.Config.ReadSpeed);
  x.Session.WriteSpeed = clamp(GetBE16(&x.Cdb()[4]), x.Config.WriteSpeed);
  return Good();
}

TCommandOutcome SetStreaming(TContext& x) {
  const uint32_t length = GetBE16(&x.Cdb()[9]);
  if (x.Cdb()[8] != 0) return Fail(x, sense::kInvalidFieldInCdb);  // only the performance descriptor
  if (length > x.Command.Length) return Overrun();
  if (length < 28) return Fail(x, sense::kInvalidFieldInParameters);
  const uint8_t* d = x.Command.Buffer;
  const uint32_t writeSize = GetBE32(&d[20]);
  const uint32_t writeTime = GetBE32(&d[24]);
  if (writeTime != 0) {
    const uint64_t speed = uint64_t{writeSize} * 1000 / writeTime;  // kB per second
    x.Session.WriteSpeed = speed == 0 || speed >= x.Config.WriteSpeed ? 0 : static_cast<uint16_t>(speed);
  }
  return Good();
}

// The time stamp of a DVD-R or DVD-RW (taken, not kept), and the layer boundary of a blank
// DVD+R DL, which growisofs sets before it writes an image that fits the disc only so.
TCommandOutcome SendDvdStructure(TContext& x) {
  if (NoMedium(x)) return Fail(x, *NoMedium(x));
  const uint32_t length = GetBE16(&x.Cdb()[8]);
  if (length > x.Command.Length) return Overrun();
  const uint8_t format = x.Cdb()[7];
  if (format == 0x20) {
    if (length < 12) return Fail(x, sense::kInvalidFieldInParameters);
    if (const TRefusal refusal = SetLayerBreak(*x.Disc, GetBE32(&x.Command.Buffer[8]))) return Fail(x, *refusal);
    return SavedOrFailed(x);
  }
  if (format != 0x0F) return Fail(x, sense::kInvalidFieldInCdb);
  if (x.Disc->Kind != TMediumKind::DvdR && x.Disc->Kind != TMediumKind::DvdRw) return Fail(x, sense::kIncompatibleMedium);
  return Good();
}

TCommandOutcome ReadBufferCapacity(TContext& x) {
  if ((x.Cdb()[1] & 0x01) != 0) return Fail(x, sense::kInvalidFieldInCdb);  // in bytes only
  DrainBuffer(x);
  const uint64_t size = uint64_t{x.Config.BufferKiB} * 1024;
  TBytes reply(12, 0);
  PutBE16(&reply[0], 10);
  PutBE32(&reply[4], static_cast<uint32_t>(size));
  PutBE32(&reply[8], static_cast<uint32_t>(size - std::min(size, x.Session.BufferBytes)));
  return Reply(x.Command, reply, GetBE16(&x.Cdb()[7]));
}

// The media event due for the drive as it is now against what was last reported: a new
// medium (a disc loaded or swapped since), its removal, or nothing.
uint8_t MediaEventDue(const TContext& x) {
  const uint32_t now = x.Disc != nullptr ? x.Disc->Serial : kNoSerial;
  if (now == x.Store.MediaEventSerial()) return 0;
  return x.Disc != nullptr ? kNewMedia : kMediaRemoval;
}

// Polled only. Of the classes asked for, the media class when it has news, else the first
// one asked, with its state; a class with news reports it once.
TCommandOutcome GetEventStatusNotification(TContext& x) {
  if ((x.Cdb()[1] & 0x01) == 0) return Fail(x, sense::kInvalidFieldInCdb);  // no asynchronous events
  const uint8_t asked = x.Cdb()[4] & kEventClasses;
  const uint32_t allocation = GetBE16(&x.Cdb()[7]);
  TBytes reply(4, 0);
  reply[3] = kEventClasses;
  if (asked == 0) {
    PutBE16(&reply[0], 2);
    reply[2] = 0x80;  // no event available: none of the classes asked is supported
    return Reply(x.Command, reply, allocation);
  }
  const uint8_t mediaEvent = MediaEventDue(x);
  uint8_t reported = static_cast<uint8_t>(std::countr_zero(asked));
  if (mediaEvent != 0 && (asked & (1 << kMediaClass)) != 0) reported = kMediaClass;
  reply.resize(8, 0);
  PutBE16(&reply[0], 6);
  reply[2] = reported;
  if (reported == kPowerManagementClass) reply[5] = 0x01;  // active
  if (reported == kMediaClass) {
    reply[4] = mediaEvent;
    reply[5] = static_cast<uint8_t>((x.Disc != nullptr ? 0x02 : 0) | (x.Config.TrayOpen ? 0x01 : 0));
    x.Store.SetMediaEventSerial(x.Disc != nullptr ? x.Disc->Serial : kNoSerial);
  }
  return Reply(x.Command, reply, allocation);
}

TCommandOutcome ReadDiscStructure(TContext& x) {
  if (NoMedium(x)) return Fail(x, *NoMedium(x));
  const TStructure structure = DiscStructure(*x.Disc, x.Cdb()[1] & 0x0F, x.Cdb()[7]);
  if (structure.Refusal) return Fail(x, *structure.Refusal);
  return Reply(x.Command, structure.Data, GetBE16(&x.Cdb()[8]));
}

// Types 00h (the performance in effect, or its exceptions, of which there are none) and 03h
// (write speeds). The reply's header tells every descriptor; the list holds as many as asked.
TCommandOutcome GetPerformance(TContext& x) {
  if (NoMedium(x)) return Fail(x, *NoMedium(x));
  const uint8_t type = x.Cdb()[10];
  const uint8_t dataType = x.Cdb()[1];
  const uint32_t asked = GetBE16(&x.Cdb()[8]);
  TBytes reply;
  if (type == 0x03) {
    reply = WriteSpeedDescriptors(x.Config, *x.Disc);
  } else if (type == 0x00 && (dataType & 0x03) != 0) {
    reply = {0, 0, 0, 4, 0x01, 0, 0, 0};  // an empty list of exceptions
  } else if (type == 0x00) {
    const bool write = (dataType & 0x04) != 0;
    const uint16_t speed = write ? (x.Session.WriteSpeed != 0 ? x.Session.WriteSpeed : x.Config.WriteSpeed)
                                 : (x.Session.ReadSpeed != 0 ? x.Session.ReadSpeed : x.Config.ReadSpeed);
    reply = PerformanceInEffect(*x.Disc, write, speed);
  } else {
    return Fail(x, sense::kInvalidFieldInCdb);
  }
  return Reply(x.Command, reply, 8 + 16 * asked);
}

// The power calibration takes no time worth telling; a pressed disc has nothing to calibrate.
TCommandOutcome SendOpcInformation(TContext& x) {
  if (NoMedium(x)) return Fail(x, *NoMedium(x));
  if (GetBE16(&x.Cdb()[7]) > x.Command.Length) return Overrun();
  if (InfoOf(x.Disc->Kind).Recording == TRecording::ReadOnly) return Fail(x, sense::kIncompatibleMedium);
  return Good();
}

TCommandOutcome Dispatch(TContext& x) {
  switch (x.Cdb()[0]) {
    case kbp::SCSI_TEST_UNIT_READY:
    case kbp::SCSI_REZERO_UNIT:
      return NoMedium(x) ? Fail(x, *NoMedium(x)) : Good();
    case kbp::SCSI_START_STOP_UNIT: return StartStop(x);
    case kbp::SCSI_PREVENT_ALLOW_MEDIUM_REMOVAL:
      x.Session.Prevent = (x.Cdb()[4] & 0x01) != 0;
      return Good();
    case kbp::SCSI_READ_CAPACITY: return ReadCapacity10(x);
    case kbp::SCSI_READ10: return Read10(x);
    case kReadCd:
    case kReadCdMsf: return ReadCdCommand(x);
    case kReadSubChannel: return ReadSubChannelCommand(x);
    case kbp::SCSI_WRITE10: return Write10(x);
    case kbp::SCSI_SYNCHRONIZE_CACHE: return SynchronizeCache(x);
    case kbp::SCSI_READ_TOC_PMA_ATIP: return ReadToc(x);
    case kbp::SCSI_GET_CONFIGURATION: return GetConfiguration(x);
    case kbp::SCSI_MODE_SENSE10: return ModeSense(x, false);
    case kbp::SCSI_MODE_SELECT10: return ModeSelect(x, false);
    case kModeSense6: return ModeSense(x, true);
    case kModeSelect6: return ModeSelect(x, true);
    case kGetEventStatusNotification: return GetEventStatusNotification(x);
    case kReadDiscStructure: return ReadDiscStructure(x);
    case kGetPerformance: return GetPerformance(x);
    case kSendOpcInformation: return SendOpcInformation(x);
    case kbp::SCSI_READ_DISC_INFORMATION: return ReadDiscInformation(x);
    case kbp::SCSI_READ_TRACK_INFORMATION: return ReadTrackInformation(x);
    case kbp::SCSI_READ_FORMAT_CAPACITIES: return ReadFormatCapacities(x);
    case kbp::SCSI_FORMAT_UNIT: return FormatUnit(x);
    case kbp::SCSI_BLANK: return BlankCommand(x);
    case kbp::SCSI_RESERVE_TRACK: return ReserveTrackCommand(x);
    case kbp::SCSI_CLOSE_TRACK_SESSION: return CloseTrackSession(x);
    case kbp::SCSI_SET_CD_SPEED: return SetCdSpeed(x);
    case kbp::SCSI_SET_STREAMING: return SetStreaming(x);
    case kbp::SCSI_SEND_DVD_STRUCTURE: return SendDvdStructure(x);
    case kbp::SCSI_READ_BUFFER_CAPACITY: return ReadBufferCapacity(x);
    case kbp::SCSI_SEND_CUE_SHEET: return SendCueSheet(x);
    default: return Fail(x, sense::kInvalidOpcode);
  }
}

// Drops what this program set for a disc or a power cycle that has ended, whichever program
// saw it end: a power cycle forgets the mode parameters and the lock, another disc the write
// parameters, the cue sheet, the simulation and where the head last read.
void ForgetWhatEnded(TDriveStore& store, TDriveSession& session, const TDisc* disc) {
  const uint32_t cycles = store.PowerCycles();
  if (session.PowerCycles != cycles) {
    session.PowerCycles = cycles;
    session.Page05.reset();
    session.Prevent = false;
    session.Simulation.reset();
    session.CueSheet.reset();
    session.LastRead.reset();
  }
  const uint32_t serial = disc != nullptr ? disc->Serial : kNoSerial;
  if (session.DiscSerial != serial) {
    session.DiscSerial = serial;
    session.Page05.reset();
    session.Simulation.reset();
    session.CueSheet.reset();
    session.LastRead.reset();
  }
}

// A fault the drive was told to show, as this command's answer.
std::optional<TCommandOutcome> Injected(TContext& x) {
  bool changed = false;
  const std::optional<TFaultHit> hit = ApplyFaults(x.Config.Faults, x.Cdb(), changed);
  std::string error;
  if (changed) x.Store.SaveConfig(error);
  if (!hit) return std::nullopt;
  if (hit->Kind == TFaultKind::Reset) {  // every program's parameters go: see ForgetWhatEnded
    x.Store.PowerCycle();
    ForgetWhatEnded(x.Store, x.Session, x.Disc);
  }
  if (hit->Kind == TFaultKind::Vanish) x.Store.RemoveMedium(error);
  if (hit->Busy) {
    TCommandOutcome busy;
    busy.TargetStatus = kbp::STATUS_BUSY;
    return busy;
  }
  return Check(x.Session, TSense{hit->Key, hit->Asc, hit->Ascq});
}

}  // namespace

TSenseBytes MakeSense(uint8_t key, uint8_t asc, uint8_t ascq) {
  TSenseBytes sense{};
  sense[0] = 0x70;
  sense[2] = key;
  sense[7] = 10;  // additional sense length: bytes 8 to 17
  sense[12] = asc;
  sense[13] = ascq;
  return sense;
}

namespace {

TCommandOutcome ExecuteOn(TDriveStore& store, TDriveConfig* config, TDriveSession& session, const TCommand& command) {
  std::string error;
  const uint8_t opcode = command.Cdb[0];
  if (opcode == kbp::SCSI_INQUIRY) return Inquiry(*config, session, command);
  if (config->VirtualClock && config->ClockStepMs != 0) store.AdvanceVirtualClock(config->ClockStepMs);

  TDisc* disc = nullptr;
  const TDriveStore::TMediumState state = store.Medium(disc, error);
  TContext x{store, session, *config, command, config->TrayOpen ? nullptr : disc, store.NowMs(*config)};
  if (opcode == kbp::SCSI_REQUEST_SENSE) return RequestSense(x);
  ForgetWhatEnded(store, session, x.Disc);
  // Polled events answer whatever the drive is doing and leave the attentions to the commands
  // that report them: the host polls in the background, and a medium's news reach it there too.
  const bool polled = opcode == kGetEventStatusNotification;
  const uint32_t serial = x.Disc != nullptr ? x.Disc->Serial : kNoSerial;
  if (!polled && store.TakePowerOn(serial)) return Check(session, sense::kPowerOn);
  if (std::optional<TCommandOutcome> fault = Injected(x)) return *fault;
  if (state == TDriveStore::TMediumState::Damaged) return Check(session, sense::kMediumFormatCorrupted);
  if (!polled && store.TakeNewDisc(serial)) return Check(session, sense::kMediumChanged);
  if (!polled && x.Disc != nullptr && x.Disc->Operation != TLongOperation::None) {
    if (Running(*x.Disc, x.Now)) return Check(session, ProgressSense(*x.Disc, x.Now));
    x.Disc->Operation = TLongOperation::None;  // it has ended
    if (!store.SaveMedium(*x.Disc, error)) return Check(session, TSense{4, 0x3E, 0});
  }
  return Dispatch(x);
}

}  // namespace

TCommandOutcome Execute(TDriveStore& store, TDriveSession& session, const TCommand& command) {
  std::string error;
  TDriveConfig* config = store.Config(error);
  if (config == nullptr) {
    TCommandOutcome gone;
    gone.NoDevice = true;
    return gone;
  }
  const TCommandOutcome outcome = ExecuteOn(store, config, session, command);
  if (config->Trace) store.AppendTrace(TraceLine(command.Cdb, command.Length, outcome));
  return outcome;
}

TCommandOutcome ExecuteLocked(TDriveStore& store, TDriveSession& session, const TCommand& command, int lockWaitMs) {
  std::string error;
  if (!store.Lock(lockWaitMs, error)) {
    if (store.Gone()) {
      // Removed while a program had it open: no drive answers at the address any more.
      TCommandOutcome gone;
      gone.NoDevice = true;
      return gone;
    }
    TCommandOutcome busy;
    busy.TargetStatus = kbp::STATUS_CHKCOND;
    busy.Sense = MakeSense(sense::kOperationInProgress);
    return busy;
  }
  const TCommandOutcome outcome = Execute(store, session, command);
  store.Unlock();
  return outcome;
}

std::string TraceLine(const uint8_t* cdb, uint32_t length, const TCommandOutcome& outcome) {
  const uint8_t group = cdb[0] >> 5;
  const std::size_t cdbLength = group == 0 ? 6 : group <= 2 ? 10 : group == 5 ? 12 : 16;
  std::string line;
  char hex[4];
  for (std::size_t i = 0; i < cdbLength; ++i) {
    std::snprintf(hex, sizeof hex, "%02X", cdb[i]);
    line += hex;
  }
  line += " len=" + std::to_string(length) + " ";
  if (outcome.NoDevice) return line + "no-device\n";
  if (outcome.HostStatus != 0) return line + "host-status=" + std::to_string(outcome.HostStatus) + "\n";
  switch (outcome.TargetStatus) {
    case kbp::STATUS_GOOD: return line + "GOOD\n";
    case kbp::STATUS_BUSY: return line + "BUSY\n";
    default: {
      char sense[32];
      std::snprintf(sense, sizeof sense, "CHECK %X/%02X/%02X\n", outcome.Sense[2] & 0x0F, outcome.Sense[12], outcome.Sense[13]);
      return line + sense;
    }
  }
}

}  // namespace vrecorder
