// What a user would check before a disc is written: a writable disc, blank or open to add to
// (never one whose last burn stopped part-way), with room for the image, and whether a test
// write can run on it. As data: each front end says it in its own words.
#pragma once

#include <cstdint>

#include "engine/component/kbpKilnBPro.h"

namespace morvik::jobs {

// A test write needs both: the drive's capability and a medium that takes it.
bool TestWritePossible(kbp::TKilnBurnerPro& burner, kbp::TMedium medium);

// Whether the disc holds anything: a session, or a volume on an overwritable disc.
bool DiscHoldsData(kbp::TKilnBurnerPro& burner, kbp::TMedium medium);

// A burn stopped part-way (the program killed, the power gone) leaves its session open on a
// write-once disc: the volume descriptors at its start may be there while the files they list
// are not. Such a session is neither added to (its files would be listed as if whole) nor
// taken for a blank disc.
bool LastSessionInterrupted(kbp::TKilnBurnerPro& burner, kbp::TMedium medium);

// The blocks an image written from the disc's first sector may take: the whole of an
// overwritable disc.
uint32_t RoomForImage(kbp::TKilnBurnerPro& burner, kbp::TMedium medium);

// What stands in the way of a write, in the order the checks ask.
enum class WriteRefusal {
  None,
  NotWritable,           // no disc the drive can write, or a closed one
  LastSessionOpen,       // LastSessionInterrupted
  HoldsData,             // a layout burn onto a disc with data, not asked to add to it
  NotBlank,              // an image onto a disc with data: a session, or a volume on an overwritable disc
};

// What the checks found; the drive answers only the questions a refusal needs.
struct DiscCheck {
  WriteRefusal refusal = WriteRefusal::None;
  kbp::TMedium medium = kbp::mtUNKNOWN;
  bool closed = false;      // NotWritable: the disc holds sessions
  bool erasable = false;    // HoldsData, NotBlank: the disc can be erased
  bool holdsData = false;   // the disc holds a session or volume a layout burn may add to
};

// The checks before a layout is burned to the disc in the selected drive (which holds one).
// Both front ends decide by these: a disc that holds data is written only to add to it.
DiscCheck CheckForBurn(kbp::TKilnBurnerPro& burner, bool append);
// The checks before an image file is burned from the disc's first sector: onto a disc without
// data only, so that no volume is written over unasked.
DiscCheck CheckForImage(kbp::TKilnBurnerPro& burner);

}  // namespace morvik::jobs
