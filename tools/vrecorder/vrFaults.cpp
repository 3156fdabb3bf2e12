#include "tools/vrecorder/vrFaults.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <limits>

#include "engine/device/kbpSCSIDefs.h"

namespace vrecorder {

namespace {

// The sense each kind other than an answer reports, kept in the rule so that a hit is complete.
constexpr uint8_t kAscBecomingReady = 0x04, kAscqBecomingReady = 0x01;
constexpr uint8_t kAscPowerOnReset = 0x29;
constexpr uint8_t kAscMediumNotPresent = 0x3A;

constexpr uint32_t kMostCounter = std::numeric_limits<uint32_t>::max();

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::vector<std::string> Tokens(const std::string& text) {
  std::vector<std::string> tokens;
  std::string token;
  for (const char c : text + ' ') {
    if (c == ',' || std::isspace(static_cast<unsigned char>(c)) != 0) {
      if (!token.empty()) tokens.push_back(token);
      token.clear();
    } else {
      token += c;
    }
  }
  return tokens;
}

// Digits only, no sign: std::stoul would take " -1" and wrap it.
std::optional<uint32_t> Number(const std::string& digits, int base, uint32_t most) {
  const auto isDigit = [base](unsigned char c) { return base == 16 ? std::isxdigit(c) != 0 : std::isdigit(c) != 0; };
  if (digits.empty() || digits.size() > 10 || !std::all_of(digits.begin(), digits.end(), isDigit)) return std::nullopt;
  const unsigned long long n = std::stoull(digits, nullptr, base);
  if (n > most) return std::nullopt;
  return static_cast<uint32_t>(n);
}

std::optional<uint32_t> Decimal(const std::string& text, uint32_t least, uint32_t most) {
  const std::optional<uint32_t> n = Number(text, 10, most);
  if (!n || *n < least) return std::nullopt;
  return n;
}

// Hex as people write it from drive documentation: 2A, 0x2A or 2Ah.
std::optional<uint32_t> Hex(const std::string& text, uint32_t most) {
  std::string digits = Lower(text);
  if (digits.size() > 2 && digits.compare(0, 2, "0x") == 0) {
    digits.erase(0, 2);
  } else if (digits.size() > 1 && digits.back() == 'h') {
    digits.pop_back();
  }
  return Number(digits, 16, most);
}

// "always" or a count of at least one; -1 stands for always.
std::optional<int> Count(const std::string& text) {
  if (Lower(text) == "always") return -1;
  const std::optional<uint32_t> n = Decimal(text, 1, INT_MAX);
  if (!n) return std::nullopt;
  return static_cast<int>(*n);
}

std::string HexText(unsigned value, int width) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", width, value);
  return text;
}

std::string CountText(int times) { return times == -1 ? "always" : std::to_string(times); }

// What the tokens of a rule said, before the kind's defaults fill in the rest.
struct TRuleDraft {
  std::optional<TFaultKind> Kind;
  std::string KindToken;
  bool Busy = false;
  uint8_t Key = 0, Asc = 0, Ascq = 0;
  int NotReadyCount = 0;
  std::optional<int> Opcode;
  std::optional<uint32_t> FromLba, Nth, Seen, Fired;
  std::optional<int> Times;
  std::string OpcodeToken, LbaToken, TimesToken;
};

bool ParseSense(const std::string& value, TRuleDraft& draft) {
  if (Lower(value) == "busy") {
    draft.Busy = true;
    return true;
  }
  const std::size_t first = value.find('/');
  const std::size_t second = first == std::string::npos ? first : value.find('/', first + 1);
  if (second == std::string::npos || value.find('/', second + 1) != std::string::npos) return false;
  const std::optional<uint32_t> key = Hex(value.substr(0, first), 0x0F);
  const std::optional<uint32_t> asc = Hex(value.substr(first + 1, second - first - 1), 0xFF);
  const std::optional<uint32_t> ascq = Hex(value.substr(second + 1), 0xFF);
  if (!key || !asc || !ascq) return false;
  draft.Key = static_cast<uint8_t>(*key);
  draft.Asc = static_cast<uint8_t>(*asc);
  draft.Ascq = static_cast<uint8_t>(*ascq);
  return true;
}

std::optional<TFaultKind> KindOfKey(const std::string& key) {
  if (key == "answer") return TFaultKind::Answer;
  if (key == "notready") return TFaultKind::NotReady;
  if (key == "reset") return TFaultKind::Reset;
  if (key == "vanish") return TFaultKind::Vanish;
  if (key == "dead") return TFaultKind::Dead;
  return std::nullopt;
}

// The kind token: answer=..., notready=N, or a bare reset, vanish, dead.
bool TakeKind(TFaultKind kind, const std::string& token, bool hasValue, const std::string& value, TRuleDraft& draft,
              std::string& error) {
  if (draft.Kind) {
    error = "two kinds in one rule: '" + draft.KindToken + "' and '" + token + "'";
    return false;
  }
  draft.Kind = kind;
  draft.KindToken = token;
  if (kind == TFaultKind::Answer) {
    if (ParseSense(value, draft)) return true;
    error = "bad answer in '" + token + "': give K/AS/AQ in hex (sense key at most F) or busy";
    return false;
  }
  if (kind == TFaultKind::NotReady) {
    const std::optional<int> count = Count(value);
    if (count) draft.NotReadyCount = *count;
    if (!count) error = "bad count in '" + token + "': give a number of commands of at least 1, or always";
    return count.has_value();
  }
  if (hasValue) error = "'" + token + "' takes no value";
  return !hasValue;
}

// Any other key=value token. A key given twice is refused rather than letting the last one win
// silently: in a typed rule that is nearly always a slip.
bool TakeSetting(const std::string& key, const std::string& token, const std::string& value, TRuleDraft& draft,
                 std::string& error) {
  const auto once = [&](bool given) {
    if (given) error = "'" + token + "': " + key + " given twice";
    return !given;
  };
  const auto bad = [&](const char* what) {
    error = "bad number in '" + token + "': " + what;
    return false;
  };
  if (key == "opcode") {
    if (!once(draft.Opcode.has_value())) return false;
    const std::optional<uint32_t> opcode = Hex(value, 0xFF);
    if (!opcode) return bad("give an operation code in hex, 00 to FF");
    draft.Opcode = static_cast<int>(*opcode);
    draft.OpcodeToken = token;
  } else if (key == "lba") {
    if (!once(draft.FromLba.has_value())) return false;
    if (!(draft.FromLba = Decimal(value, 0, kMostCounter))) return bad("give a block address in decimal");
    draft.LbaToken = token;
  } else if (key == "nth") {
    if (!once(draft.Nth.has_value())) return false;
    if (!(draft.Nth = Decimal(value, 1, kMostCounter))) return bad("give a decimal count of at least 1");
  } else if (key == "times") {
    if (!once(draft.Times.has_value())) return false;
    if (!(draft.Times = Count(value))) return bad("give a decimal count of at least 1, or always");
    draft.TimesToken = token;
  } else if (key == "seen" || key == "fired") {
    std::optional<uint32_t>& counter = key == "seen" ? draft.Seen : draft.Fired;
    if (!once(counter.has_value())) return false;
    if (!(counter = Decimal(value, 0, kMostCounter))) return bad("give a decimal count");
  } else {
    error = "unknown key in '" + token + "'";
    return false;
  }
  return true;
}

bool TakeToken(const std::string& token, TRuleDraft& draft, std::string& error) {
  const std::size_t equals = token.find('=');
  const bool hasValue = equals != std::string::npos;
  const std::string key = Lower(token.substr(0, equals));
  const std::string value = hasValue ? token.substr(equals + 1) : std::string();
  const std::optional<TFaultKind> kind = KindOfKey(key);
  if (kind) return TakeKind(*kind, token, hasValue, value, draft, error);
  if (!hasValue) {
    error = "unknown key in '" + token + "'";
    return false;
  }
  return TakeSetting(key, token, value, draft, error);
}

// The opcode a kind watches when the rule names none: a medium goes away while being written.
int DefaultOpcode(TFaultKind kind) { return kind == TFaultKind::Vanish ? kbp::SCSI_WRITE10 : -1; }

void SetSense(TFaultRule& rule, uint8_t key, uint8_t asc, uint8_t ascq) {
  rule.Key = key;
  rule.Asc = asc;
  rule.Ascq = ascq;
}

// Checks what only the whole rule shows, and fills in the kind's defaults.
std::optional<TFaultRule> Finish(const TRuleDraft& draft, const std::string& text, std::string& error) {
  if (!draft.Kind) {
    error = "missing answer in '" + text + "': give answer=K/AS/AQ or answer=busy (or notready, reset, vanish, dead)";
    return std::nullopt;
  }
  const TFaultKind kind = *draft.Kind;
  if (draft.Times && (kind == TFaultKind::NotReady || kind == TFaultKind::Dead)) {
    error = "'" + draft.TimesToken + "' does not go with '" + draft.KindToken + "', which says how long it lasts";
    return std::nullopt;
  }
  if (draft.FromLba && draft.Opcode && *draft.Opcode != kbp::SCSI_WRITE10 && *draft.Opcode != kbp::SCSI_READ10) {
    error = "'" + draft.LbaToken + "' filters WRITE (10) and READ (10) only, not '" + draft.OpcodeToken + "'";
    return std::nullopt;
  }
  TFaultRule rule;
  rule.Kind = kind;
  rule.Busy = draft.Busy;
  switch (kind) {
    case TFaultKind::Answer:
      SetSense(rule, draft.Key, draft.Asc, draft.Ascq);
      break;
    case TFaultKind::NotReady:
      SetSense(rule, kbp::SENSE_NOT_READY, kAscBecomingReady, kAscqBecomingReady);
      rule.Times = draft.NotReadyCount;
      break;
    case TFaultKind::Reset:
      SetSense(rule, kbp::SENSE_UNIT_ATTENTION, kAscPowerOnReset, 0);
      break;
    case TFaultKind::Vanish:
      SetSense(rule, kbp::SENSE_NOT_READY, kAscMediumNotPresent, 0);
      break;
    case TFaultKind::Dead:
      SetSense(rule, kbp::SENSE_NOT_READY, kAscBecomingReady, kAscqBecomingReady);
      rule.Times = -1;
      break;
  }
  rule.Opcode = draft.Opcode.value_or(draft.FromLba ? kbp::SCSI_WRITE10 : DefaultOpcode(kind));
  rule.FromLba = draft.FromLba;
  rule.Nth = draft.Nth.value_or(1);
  rule.Times = draft.Times.value_or(rule.Times);
  rule.Seen = draft.Seen.value_or(0);
  rule.Fired = draft.Fired.value_or(0);
  return rule;
}

std::string KindText(const TFaultRule& rule) {
  switch (rule.Kind) {
    case TFaultKind::Answer:
      if (rule.Busy) return "answer=busy";
      return "answer=" + HexText(rule.Key, 1) + "/" + HexText(rule.Asc, 2) + "/" + HexText(rule.Ascq, 2);
    case TFaultKind::NotReady:
      return "notready=" + CountText(rule.Times);
    case TFaultKind::Reset:
      return "reset";
    case TFaultKind::Vanish:
      return "vanish";
    case TFaultKind::Dead:
      return "dead";
  }
  return "";
}

bool Matches(const TFaultRule& rule, const uint8_t* cdb) {
  if (rule.Opcode >= 0 && cdb[0] != rule.Opcode) return false;
  if (!rule.FromLba) return true;
  const uint32_t lba = (uint32_t{cdb[2]} << 24) | (uint32_t{cdb[3]} << 16) | (uint32_t{cdb[4]} << 8) | cdb[5];
  // A bad sector: every read that takes it in, whatever else it asks for. A read is filtered
  // only when asked for by its opcode; an address alone means writes.
  if (cdb[0] == kbp::SCSI_READ10 && rule.Opcode == kbp::SCSI_READ10) {
    const uint32_t count = (uint32_t{cdb[7]} << 8) | cdb[8];
    return lba <= *rule.FromLba && *rule.FromLba - lba < count;
  }
  return cdb[0] == kbp::SCSI_WRITE10 && lba >= *rule.FromLba;
}

// Counters stop at their top instead of wrapping: an "always" rule on a drive used for years must
// not come back to its Nth.
bool Bump(uint32_t& counter) {
  if (counter == kMostCounter) return false;
  ++counter;
  return true;
}

}  // namespace

std::optional<TFaultRule> ParseFaultRule(const std::string& text, std::string& error) {
  const std::vector<std::string> tokens = Tokens(text);
  if (tokens.empty()) {
    error = "empty fault rule";
    return std::nullopt;
  }
  TRuleDraft draft;
  for (const std::string& token : tokens) {
    if (!TakeToken(token, draft, error)) return std::nullopt;
  }
  return Finish(draft, text, error);
}

std::string FaultRuleText(const TFaultRule& rule) {
  // Only what differs from the kind's defaults, so that the drive file reads like what was typed.
  std::string text = KindText(rule);
  const int impliedOpcode = rule.FromLba ? kbp::SCSI_WRITE10 : DefaultOpcode(rule.Kind);
  if (rule.Opcode != impliedOpcode) text += " opcode=" + HexText(static_cast<unsigned>(rule.Opcode), 2);
  if (rule.FromLba) text += " lba=" + std::to_string(*rule.FromLba);
  if (rule.Nth != 1) text += " nth=" + std::to_string(rule.Nth);
  const bool kindSaysTimes = rule.Kind == TFaultKind::NotReady || rule.Kind == TFaultKind::Dead;
  if (!kindSaysTimes && rule.Times != 1) text += " times=" + CountText(rule.Times);
  if (rule.Seen != 0) text += " seen=" + std::to_string(rule.Seen);
  if (rule.Fired != 0) text += " fired=" + std::to_string(rule.Fired);
  return text;
}

bool IsSpent(const TFaultRule& rule) { return rule.Times != -1 && int64_t{rule.Fired} >= rule.Times; }

std::optional<TFaultHit> ApplyFaults(std::vector<TFaultRule>& rules, const uint8_t* cdb, bool& changed) {
  changed = false;
  // The host must always be able to identify the drive and to fetch the sense of a failure.
  if (cdb[0] == kbp::SCSI_INQUIRY || cdb[0] == kbp::SCSI_REQUEST_SENSE) return std::nullopt;
  TFaultRule* firing = nullptr;
  for (TFaultRule& rule : rules) {
    if (IsSpent(rule) || !Matches(rule, cdb)) continue;
    changed = Bump(rule.Seen) || changed;
    // Every live rule counts the command, even when an earlier one answers it, so that a rule's
    // Nth means the Nth matching command whatever the other rules do.
    if (firing == nullptr && rule.Seen >= rule.Nth) firing = &rule;
  }
  if (firing == nullptr) return std::nullopt;
  changed = Bump(firing->Fired) || changed;
  return TFaultHit{firing->Kind, firing->Busy, firing->Key, firing->Asc, firing->Ascq};
}

}  // namespace vrecorder
