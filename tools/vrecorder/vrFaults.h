// Faults a virtual drive is told to show, so that the engine's retry and failure paths can be
// run without a real drive misbehaving on cue. A user types a rule ("answer=3/0C/00 opcode=2A
// nth=3"); the drive file keeps its canonical text, counters included, so that a fault armed by
// one process fires in the next one that loads the library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vrecorder {

enum class TFaultKind { Answer, NotReady, Reset, Vanish, Dead };

struct TFaultRule {
  TFaultKind Kind = TFaultKind::Answer;
  int Opcode = -1;                     // -1: any command (INQUIRY 12h and REQUEST SENSE 03h never count)
  // Only WRITE (10) (2Ah) at this LBA or beyond (CDB bytes 2..5, big-endian); with opcode 28h,
  // only READ (10) of a run that takes in this block.
  std::optional<uint32_t> FromLba;
  uint32_t Nth = 1;                    // fires first at the Nth matching command (1-based)
  int Times = 1;                       // how often it fires, -1 = always
  bool Busy = false;                   // Answer: target status BUSY instead of CHECK CONDITION
  uint8_t Key = 0, Asc = 0, Ascq = 0;  // Answer: the sense
  uint32_t Seen = 0;                   // matching commands counted so far
  uint32_t Fired = 0;                  // times it has fired
};

// One rule from the text a user types, e.g. "answer=3/0C/00 opcode=2A nth=3 times=2". Tokens are
// separated by blanks or commas:
//   answer=K/AS/AQ | answer=busy | notready=N | reset | vanish | dead   the kind (one per rule)
//   opcode=XX  lba=N  nth=N  times=N|always  seen=N  fired=N            filter, count, counters
// Sense and opcode are hex (with or without 0x or h), the rest decimal. A rule other than an
// answer carries the sense its caller reports, so that every hit holds what to answer. Nullopt
// with a one-line reason naming the bad token in `error` when the text is not a rule.
std::optional<TFaultRule> ParseFaultRule(const std::string& text, std::string& error);

// The canonical text of a rule (parses back to an equal rule, counters included) for the drive file.
std::string FaultRuleText(const TFaultRule& rule);

// Times != -1 && Fired >= Times: the rule neither counts nor fires any more.
bool IsSpent(const TFaultRule& rule);

struct TFaultHit {
  TFaultKind Kind;
  bool Busy;
  uint8_t Key, Asc, Ascq;
};

// One command as the drive receives it (cdb holds 16 bytes). Every live rule whose filter matches
// counts it (Seen), and the first rule (in list order) whose count has reached Nth and that is not
// spent fires (Fired++) and is returned. `changed` is set when any counter moved (the caller then
// saves the rules) and cleared otherwise. INQUIRY and REQUEST SENSE are never counted nor answered
// by a fault: a host must always be able to identify the drive and fetch the sense of a failure.
std::optional<TFaultHit> ApplyFaults(std::vector<TFaultRule>& rules, const uint8_t* cdb, bool& changed);

}  // namespace vrecorder
