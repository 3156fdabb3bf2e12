// Fault rules of the virtual recorder: the text a user types, the text the drive file keeps, and
// which command each rule answers.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "tools/vrecorder/vrFaults.h"

namespace vrecorder {
namespace {

// The rules filter on a command's first byte only, so each opcode here stands for a whole command.
constexpr uint8_t kTestUnitReady = 0x00, kRequestSense = 0x03, kInquiry = 0x12, kRead10 = 0x28, kWrite10 = 0x2A;
// Fields and Rule both use this value for "no lba filter". A rule whose FromLba holds 4294967295
// therefore compares equal to one with no filter, and the "vanish lba=4294967295" case passes on
// that basis.
constexpr uint32_t kNone = 0xFFFFFFFF;

// Every field, so that a mismatch prints what differs.
auto Fields(const TFaultRule& r) {
  // Fields packs every member into one tuple so that a failed EXPECT_EQ prints all of them side by
  // side. Kind is cast to int so that it prints as a number.
  return std::make_tuple(static_cast<int>(r.Kind), r.Opcode, r.FromLba.value_or(kNone), r.Nth, r.Times, r.Busy, r.Key,
                         r.Asc, r.Ascq, r.Seen, r.Fired);
}

// On a parse failure this records a non-fatal failure with the parser's message and returns a
// default rule. The test then goes on, and its later comparisons fail too, instead of the test
// stopping at the first bad text.
TFaultRule Parsed(const std::string& text) {
  std::string error;
  const std::optional<TFaultRule> rule = ParseFaultRule(text, error);
  EXPECT_TRUE(rule.has_value()) << text << ": " << error;
  return rule.value_or(TFaultRule{});
}

// Builds the rule a case expects. Passing kNone for fromLba leaves FromLba empty. The sense array
// is key, ASC, ASCQ in that order. Seen and Fired default to zero, as for a rule that has never
// counted a command.
TFaultRule Rule(TFaultKind kind, int opcode, uint32_t fromLba, uint32_t nth, int times, bool busy,
                std::array<uint8_t, 3> sense, uint32_t seen = 0, uint32_t fired = 0) {
  TFaultRule r;
  r.Kind = kind, r.Opcode = opcode, r.Nth = nth, r.Times = times, r.Busy = busy;
  // Only a real address sets the optional, so the expected rule and the parsed one agree on "no
  // filter".
  if (fromLba != kNone) r.FromLba = fromLba;
  r.Key = sense[0], r.Asc = sense[1], r.Ascq = sense[2];
  r.Seen = seen, r.Fired = fired;
  return r;
}

// The cases fix the parser's defaults and spellings. Keys and values ignore case, and commas or
// spaces separate tokens. Numbers take a 0x prefix or an h suffix. When not given, nth is 1 and
// times is 1, and "always" is stored as -1. An lba with no opcode means WRITE (10), and vanish
// watches writes by default. Each kind without an answer= carries its own fixed sense. Seen and
// fired parse back from text, so a rule's counters survive being written out.
TEST(FaultRuleText, ParsesToTheRuleAndItsTextParsesBackToTheSameRule) {
  using K = TFaultKind;
  constexpr std::array<uint8_t, 3> kBecomingReady{2, 0x04, 0x01}, kNoSense{0, 0, 0};
  const struct {
    const char* text;
    TFaultRule rule;
  } cases[] = {
      {"answer=3/0C/00 opcode=2A nth=3 times=2", Rule(K::Answer, 0x2A, kNone, 3, 2, false, {3, 0x0C, 0})},
      {"ANSWER=3/0c/09, Opcode=0x2a,Times=Always", Rule(K::Answer, 0x2A, kNone, 1, -1, false, {3, 0x0C, 9})},
      {"answer=0x5/21h/0x02 opcode=BBh", Rule(K::Answer, 0xBB, kNone, 1, 1, false, {5, 0x21, 2})},
      {"answer=busy opcode=00 nth=2 times=always", Rule(K::Answer, 0, kNone, 2, -1, true, kNoSense)},
      {"answer=3/0C/00 lba=100", Rule(K::Answer, 0x2A, 100, 1, 1, false, {3, 0x0C, 0})},
      {"answer=3/11/00 opcode=28 lba=100", Rule(K::Answer, 0x28, 100, 1, 1, false, {3, 0x11, 0})},
      {"lba=0 opcode=2A answer=F/FF/FF", Rule(K::Answer, 0x2A, 0, 1, 1, false, {0xF, 0xFF, 0xFF})},
      {"answer=3/0C/00 seen=4 fired=1 nth=3 times=2", Rule(K::Answer, -1, kNone, 3, 2, false, {3, 0x0C, 0}, 4, 1)},
      {"notready=2", Rule(K::NotReady, -1, kNone, 1, 2, false, kBecomingReady)},
      {"notready=5 opcode=0 seen=3 fired=3", Rule(K::NotReady, 0, kNone, 1, 5, false, kBecomingReady, 3, 3)},
      {"reset", Rule(K::Reset, -1, kNone, 1, 1, false, {6, 0x29, 0})},
      {"reset nth=4 times=2", Rule(K::Reset, -1, kNone, 4, 2, false, {6, 0x29, 0})},
      {"vanish", Rule(K::Vanish, 0x2A, kNone, 1, 1, false, {2, 0x3A, 0})},
      {"vanish lba=4294967295", Rule(K::Vanish, 0x2A, 4294967295u, 1, 1, false, {2, 0x3A, 0})},
      {"dead", Rule(K::Dead, -1, kNone, 1, -1, false, kBecomingReady)},
      {"dead fired=4294967295 seen=4294967295", Rule(K::Dead, -1, kNone, 1, -1, false, kBecomingReady, kNone, kNone)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // First, the text must parse to exactly the expected fields.
    const TFaultRule rule = Parsed(c.text);
    EXPECT_EQ(Fields(rule), Fields(c.rule));
    // The canonical text must parse back to the same rule. Re-printing that rule must then give
    // identical text, so printing and parsing reach a fixed point after one step.
    const std::string canonical = FaultRuleText(rule);
    EXPECT_EQ(Fields(Parsed(canonical)), Fields(rule)) << canonical;
    EXPECT_EQ(FaultRuleText(Parsed(canonical)), canonical);
  }
}

// Every refusal must return no rule and quote the offending token in single quotes. The empty
// cases say "empty" and the case with no answer says "missing answer". Kinds of refusal: unknown
// keys and bare words, a value on a kind that takes none, and zero or negative counts. Also
// numbers out of range (an lba of 2^32, an opcode above 0xFF, a sense key above 0xF), a second
// kind or a repeated key, an lba paired with a non-write opcode, and times given to notready or
// dead.
TEST(FaultRuleText, RefusesWhatIsNotARuleNamingTheBadToken) {
  const struct {
    const char* text;
    const char* named;  // what the message must quote
  } cases[] = {
      {"", "empty"},
      {" ,  ,", "empty"},
      {"answer=3/0C/00 colour=red", "'colour=red'"},
      {"answer=3/0C/00 sometimes", "'sometimes'"},
      {"reset=1", "'reset=1'"},
      {"answer=3/0C/00 nth=x", "'nth=x'"},
      {"answer=3/0C/00 nth=0", "'nth=0'"},
      {"answer=3/0C/00 times=0", "'times=0'"},
      {"answer=3/0C/00 times=-1", "'times=-1'"},
      {"answer=3/0C/00 lba=-1", "'lba=-1'"},
      {"answer=3/0C/00 lba=4294967296", "'lba=4294967296'"},
      {"answer=3/0C/00 seen=1.5", "'seen=1.5'"},
      {"answer=3/0C/00 opcode=2G", "'opcode=2G'"},
      {"answer=3/0C/00 opcode=100", "'opcode=100'"},
      {"answer=10/00/00", "'answer=10/00/00'"},
      {"answer=3/100/00", "'answer=3/100/00'"},
      {"answer=3/0C", "'answer=3/0C'"},
      {"answer=3/0C/00/00", "'answer=3/0C/00/00'"},
      {"answer=", "'answer='"},
      {"notready=0", "'notready=0'"},
      {"opcode=2A nth=3", "missing answer"},
      {"reset dead", "'dead'"},
      {"answer=busy notready=2", "'notready=2'"},
      {"answer=busy answer=3/0C/00", "'answer=3/0C/00'"},
      {"answer=busy nth=2 nth=3", "'nth=3'"},
      {"answer=3/0C/00 opcode=00 lba=100", "'lba=100'"},
      {"notready=2 times=3", "'times=3'"},
      {"dead times=3", "'times=3'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh string per case, so a message left by an earlier case cannot satisfy the find below.
    std::string error;
    EXPECT_FALSE(ParseFaultRule(c.text, error).has_value());
    EXPECT_NE(error.find(c.named), std::string::npos) << error;
    // The message must fit on one line.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

using TCdb = std::array<uint8_t, 16>;

// Lays out a 10-byte command in a zeroed 16-byte array: big-endian LBA in bytes 2 to 5, block
// count in bytes 7 and 8. For example, Cdb(kRead10, 69, 32) gives bytes 2 to 5 as 00 00 00 45 and
// bytes 7 to 8 as 00 20.
TCdb Cdb(uint8_t opcode, uint32_t lba = 0, uint16_t blocks = 1) {
  TCdb cdb{};
  cdb[0] = opcode;
  cdb[2] = static_cast<uint8_t>(lba >> 24), cdb[3] = static_cast<uint8_t>(lba >> 16);
  cdb[4] = static_cast<uint8_t>(lba >> 8), cdb[5] = static_cast<uint8_t>(lba);
  cdb[7] = static_cast<uint8_t>(blocks >> 8), cdb[8] = static_cast<uint8_t>(blocks);
  return cdb;
}

// One command and what ApplyFaults must do with it.
struct TStep {
  TCdb cdb;
  // The index refers to the scenario's rule list in its original order, as parsed before any
  // command ran.
  int fires;     // index of the rule that answers, -1 none
  // True when any rule's Seen or Fired moved. The reload pass rewrites the rules only then.
  bool changed;  // whether a counter moved
};
// The expected counters of one rule after all steps, and whether IsSpent holds for it.
struct TCounters {
  uint32_t seen, fired;
  bool spent;
};
struct TScenario {
  const char* name;
  std::vector<const char*> rules;
  std::vector<TStep> steps;
  // One entry per rule, in rule order.
  std::vector<TCounters> after;
};

// Each scenario runs twice: with the rules kept in memory, and with the rules written to text and
// read back after every command that moved a counter, as when each command comes from a new process.
TEST(ApplyFaults, RulesCountMatchingCommandsAndTheFirstDueRuleAnswers) {
  // Short alias so the test-unit-ready steps fit on a line. Traces of the first scenario: a write
  // counts Seen 1 and the read is not counted. The next writes reach Seen 2, then Seen 3, where
  // nth=3 is due and it fires (Fired 1), then Seen 4 and Fired 2. After that the rule is spent, so
  // the last write moves nothing. That ends at {4, 2, spent}.
  const uint8_t T = kTestUnitReady;
  // READ (10) lba case: a read matches when its range takes in block 100. Reading 68 for 32 blocks
  // covers 68 to 99 and misses. Reading 69 for 32 covers 69 to 100 and hits. In the INQUIRY case,
  // "answer=busy nth=2" answers the second unit-ready and "dead" answers the first and third. Dead
  // counts the second too, which gives Seen 3 but Fired 2.
  const TScenario scenarios[] = {
      {"nth of an opcode, then times limits it",
       {"answer=3/0C/00 opcode=2A nth=3 times=2"},
       {{Cdb(kWrite10), -1, true}, {Cdb(kRead10), -1, false}, {Cdb(kWrite10), -1, true}, {Cdb(kWrite10), 0, true},
        {Cdb(kWrite10), 0, true}, {Cdb(kWrite10), -1, false}},
       {{4, 2, true}}},
      {"always keeps firing",
       {"answer=busy opcode=00 nth=2 times=always"},
       {{Cdb(T), -1, true}, {Cdb(T), 0, true}, {Cdb(T), 0, true}, {Cdb(T), 0, true}, {Cdb(kWrite10), -1, false}},
       {{4, 3, false}}},
      {"lba filter: writes at or beyond it, never reads",
       {"answer=3/0C/00 lba=256 times=always"},
       {{Cdb(kWrite10, 255), -1, false}, {Cdb(kWrite10, 1), -1, false}, {Cdb(kRead10, 300), -1, false},
        {Cdb(kWrite10, 256), 0, true}, {Cdb(kWrite10, 0x01000000), 0, true}, {Cdb(T), -1, false}},
       {{2, 2, false}}},
      {"lba filter of READ (10): the reads that take in that block",
       {"answer=3/11/00 opcode=28 lba=100 times=always"},
       {{Cdb(kRead10, 68, 32), -1, false}, {Cdb(kRead10, 69, 32), 0, true}, {Cdb(kRead10, 100, 1), 0, true},
        {Cdb(kRead10, 101, 32), -1, false}, {Cdb(kWrite10, 200, 1), -1, false}},
       {{2, 2, false}}},
      {"notready=2 answers two commands, then the drive is ready",
       {"notready=2"},
       {{Cdb(T), 0, true}, {Cdb(kWrite10, 7), 0, true}, {Cdb(T), -1, false}, {Cdb(kRead10), -1, false}},
       {{2, 2, true}}},
      {"reset fires once",
       {"reset"},
       {{Cdb(kRead10), 0, true}, {Cdb(kRead10), -1, false}, {Cdb(T), -1, false}},
       {{1, 1, true}}},
      {"vanish at the first write at or beyond its lba",
       {"vanish lba=1000"},
       {{Cdb(kWrite10, 999), -1, false}, {Cdb(T), -1, false}, {Cdb(kWrite10, 1000), 0, true},
        {Cdb(kWrite10, 1001), -1, false}},
       {{1, 1, true}}},
      {"INQUIRY and REQUEST SENSE never count nor get an answer",
       {"answer=busy opcode=12", "answer=5/24/00 opcode=03 times=always", "answer=busy nth=2", "dead"},
       {{Cdb(kInquiry), -1, false}, {Cdb(kRequestSense), -1, false}, {Cdb(T), 3, true}, {Cdb(kInquiry), -1, false},
        {Cdb(T), 2, true}, {Cdb(kRequestSense), -1, false}, {Cdb(T), 3, true}},
       {{0, 0, false}, {0, 0, false}, {2, 1, true}, {3, 2, false}}},
      {"first rule in list order wins and both count",
       {"answer=3/0C/00 opcode=2A", "answer=busy opcode=2A nth=2", "reset opcode=28"},
       {{Cdb(kWrite10), 0, true}, {Cdb(kWrite10), 1, true}, {Cdb(kWrite10), -1, false}, {Cdb(kRead10), 2, true}},
       {{1, 1, true}, {2, 1, true}, {1, 1, true}}},
      {"no rules", {}, {{Cdb(T), -1, false}, {Cdb(kWrite10), -1, false}}, {}},
  };
  // The reload pass prints each rule and parses it back after every change. This checks that the
  // drive file's text alone carries enough counter state for a later process to continue.
  for (const bool reload : {false, true}) {
    for (const TScenario& s : scenarios) {
      SCOPED_TRACE(std::string(s.name) + (reload ? " (reloaded after each change)" : ""));
      std::vector<TFaultRule> rules;
      for (const char* text : s.rules) rules.push_back(Parsed(text));
      // A fixed copy of the rules as parsed. In the reload pass the live rules are replaced, so an
      // expected answer must be looked up here.
      const std::vector<TFaultRule> armed = rules;
      for (std::size_t i = 0; i < s.steps.size(); ++i) {
        SCOPED_TRACE("command " + std::to_string(i + 1));
        const TStep& step = s.steps[i];
        // Start from the opposite of the expected value, so a call that leaves the flag untouched
        // fails the check.
        bool changed = !step.changed;  // the call must set it either way
        const std::optional<TFaultHit> hit = ApplyFaults(rules, step.cdb.data(), changed);
        EXPECT_EQ(changed, step.changed);
        // ASSERT, because the lookup below needs step.fires to be a valid index whenever a hit
        // came back.
        ASSERT_EQ(hit.has_value(), step.fires >= 0);
        if (hit) {
          const TFaultRule& by = armed[static_cast<std::size_t>(step.fires)];
          // Only the answer part is compared, since the counters in armed are the starting ones.
          EXPECT_EQ(std::make_tuple(hit->Kind, hit->Busy, hit->Key, hit->Asc, hit->Ascq),
                    std::make_tuple(by.Kind, by.Busy, by.Key, by.Asc, by.Ascq));
        }
        // Reload only after a change, as a drive that saves its file only when a counter moved
        // would do.
        if (reload && changed) {
          for (TFaultRule& rule : rules) rule = Parsed(FaultRuleText(rule));
        }
      }
      // Parsing or reloading must neither add nor drop rules. The "no rules" scenario expects an
      // empty list.
      ASSERT_EQ(rules.size(), s.after.size());
      for (std::size_t i = 0; i < rules.size(); ++i) {
        SCOPED_TRACE("rule " + std::to_string(i));
        EXPECT_EQ(std::make_tuple(rules[i].Seen, rules[i].Fired, IsSpent(rules[i])),
                  std::make_tuple(s.after[i].seen, s.after[i].fired, s.after[i].spent));
      }
    }
  }
}

// The drive file holds only parsed rules, which pair lba with WRITE (10); a rule built in code with
// any opcode must still watch writes only.
TEST(ApplyFaults, AnLbaFilterWatchesWritesWhateverTheOpcodeFilter) {
  // A rule built directly with opcode -1, which parsing never yields when an lba is given. Its
  // filter at lba 10 must still skip a READ (10) at 20 and take a WRITE (10) at 20.
  std::vector<TFaultRule> rules{Rule(TFaultKind::Answer, -1, 10, 1, -1, false, {3, 0x0C, 0})};
  // Starting true shows the read call itself clears the flag.
  bool changed = true;
  EXPECT_FALSE(ApplyFaults(rules, Cdb(kRead10, 20).data(), changed).has_value());
  EXPECT_FALSE(changed);
  EXPECT_TRUE(ApplyFaults(rules, Cdb(kWrite10, 20).data(), changed).has_value());
  EXPECT_TRUE(changed);
}

}  // namespace
}  // namespace vrecorder
