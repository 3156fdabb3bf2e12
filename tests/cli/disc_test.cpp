// morvik-cli's commands on the disc in a drive (erase, label, read-image, ls -d) against the
// virtual recorder's drives holding an image the engine built, and the progress display and
// Ctrl-C handling those commands wait with.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/Capture.h"
#include "tests/support/FifoReader.h"
#include "tests/support/Layouts.h"
#include "tests/support/TempTree.h"
#include "tests/support/Text.h"
#include "tests/support/VirtualDrives.h"
#include "tools/morvik-cli/commands.h"
#include "tools/morvik-cli/progress.h"
#include "tools/vrecorder/vrDisc.h"
#include "tools/vrecorder/vrFaults.h"

namespace morvik::cli {
namespace {

using morvik::test::CapturedRun;
using morvik::test::CommandFunction;
using vrecorder::TMediumKind;

// The expected messages name "drive E" literally, so changing this letter breaks them.
constexpr char kDrive = 'E';
// Passed to every drive command so the commands load the virtual recorder's library.
const std::string kAspi = std::string("--aspi=") + MORVIK_VRECORDER_LIBRARY;

// The command on drive E of the virtual recorder.
CapturedRun OnDrive(CommandFunction command, std::vector<std::string> args) {
  // For example, {"--yes"} becomes {"-d", "E", "--yes", "--aspi=…"}. Taking args by value leaves
  // the caller's vector untouched.
  args.insert(args.begin(), {"-d", std::string(1, kDrive)});
  args.push_back(kAspi);
  return morvik::test::RunCapturing(command, args);
}

using morvik::test::ReadFile;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Standard input from /dev/null while it lives: the commands find no terminal to ask on, whoever
// runs the tests and from wherever.
class NoTerminalInput {
 public:
  // A duplicate of the original standard input is kept so the destructor can put it back.
  // O_CLOEXEC only covers the /dev/null descriptor, which is closed once descriptor 0 refers to
  // it.
  NoTerminalInput() : saved_(::dup(STDIN_FILENO)) {
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::dup2(null, STDIN_FILENO);
    ::close(null);
  }
  // Restores descriptor 0 to the original input and closes the saved duplicate.
  ~NoTerminalInput() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }
  // A copy would restore and close the same saved descriptor a second time.
  NoTerminalInput(const NoTerminalInput&) = delete;
  NoTerminalInput& operator=(const NoTerminalInput&) = delete;

 private:
  // Duplicate of the original standard input, owned by this object.
  int saved_;
};

// A small tree built into an image by the image command, to be put on discs in drive E.
class DiscCommandsTest : public ::testing::Test {
 protected:
  // The UTF-8 locale is set before the image is built, as the volume label holds a non-ASCII
  // character.
  void SetUp() override {
    morvik::test::UseUtf8Locale();
    tree.File("src/readme.txt", "hello");
    // Enough data to span many blocks, so reading and listing cover more than one sector.
    tree.File("src/docs/data.bin", morvik::test::PatternText(100000));
    // An empty folder gives the volume a directory without files.
    tree.Dir("src/empty");
    image = tree.Path("src.iso");
    // The image is built by the image command itself with kLabel as its volume name; the label
    // checks later compare against that name.
    const CapturedRun built = morvik::test::RunCapturing(RunImage, {"-o", image, "--volume", kLabel, tree.Path("src")});
    ASSERT_EQ(built.status, kExitOk) << built.err;
    bytes = ReadFile(image);
    // The image must be whole sectors, so that blocks counts it exactly and WriteSectors writes
    // only whole blocks.
    ASSERT_EQ(bytes.size() % kbp::kSectorSize, 0u);
    // Used both as the recorded length of inserted discs and as the "N blocks" count read-image
    // must report.
    blocks = static_cast<uint32_t>(bytes.size() / kbp::kSectorSize);
    drives.Add(kDrive);
  }

  // A disc of `kind` holding the image from block 0.
  void InsertImage(TMediumKind kind) { InsertImage(vrecorder::RecordedDisc(kind, 0, blocks, false)); }
  // The disc is inserted first, then the image's bytes are written over it from LBA 0, so the
  // volume is found at the disc's start.
  void InsertImage(vrecorder::TDisc disc) {
    drives.Insert(kDrive, std::move(disc));
    drives.WriteSectors(kDrive, 0, bytes);
  }

  // The files of a folder, temporary ones included.
  std::vector<std::string> FilesIn(const std::string& folder) const {
    std::vector<std::string> names;
    // directory_iterator lists every entry, temporary files included, which lets tests prove
    // nothing was left beside the output.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    // Sorted so the comparison with an expected list does not depend on the order the directory
    // gives.
    std::sort(names.begin(), names.end());
    return names;
  }

  // The non-ASCII letter checks that a multi-byte label comes back unchanged from the disc.
  static constexpr const char* kLabel = "Urlaub Süd";
  // Declared first among the members, so standard input is redirected before the others are built
  // and restored only after they are gone.
  const NoTerminalInput noTerminal;
  morvik::test::TempTree tree;
  morvik::test::VirtualDrives drives;
  std::string image;
  std::string bytes;
  uint32_t blocks = 0;
};

TEST_F(DiscCommandsTest, AnErasedDiscHoldsNoVolumeAnyMore) {
  const struct {
    TMediumKind kind;
    bool full;
  } cases[] = {
      {TMediumKind::CdRw, false},
      {TMediumKind::CdRw, true},
      {TMediumKind::DvdPlusRw, false},
      {TMediumKind::DvdPlusRw, true},
      {TMediumKind::HdDvdRam, false},
      {TMediumKind::HdDvdRam, true},
  };
  // Each rewritable kind is erased both quick and full.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(vrecorder::InfoOf(c.kind).Name) + (c.full ? " full" : " quick"));
    InsertImage(c.kind);
    // The label is checked before erasing, so the later failure shows the erase removed the volume
    // and not that none was there.
    ASSERT_EQ(OnDrive(RunLabel, {}).out, std::string(kLabel) + "\n") << "the disc holds the volume before";
    std::vector<std::string> args{"--yes"};
    if (c.full) args.push_back("--full");
    const CapturedRun erased = OnDrive(RunErase, args);
    EXPECT_EQ(erased.status, kExitOk) << erased.err;
    EXPECT_EQ(erased.out, "The disc in drive E is erased.\n");
    const CapturedRun label = OnDrive(RunLabel, {});
    EXPECT_EQ(label.status, kExitFailed);
    EXPECT_EQ(label.err, "morvik-cli label: the disc in drive E holds no ISO 9660 volume\n");
    // ls also fails once the volume is gone.
    EXPECT_EQ(OnDrive(RunLs, {}).status, kExitFailed);
  }
}

TEST_F(DiscCommandsTest, AnEraseThatCannotOrMayNotRunLeavesTheDiscAlone) {
  const struct {
    const char* what;
    std::optional<TMediumKind> disc;  // none: the drive is empty
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {"no terminal to ask on", TMediumKind::CdRw, {}, kExitUsage,
       "morvik-cli erase: there is no terminal to ask whether to erase the disc in drive E; give --yes to erase it\n"},
      {"a disc that cannot be erased", TMediumKind::CdR, {"--yes"}, kExitFailed,
       "morvik-cli erase: the disc in drive E (CD-R) cannot be erased\n"},
      {"a write-once disc written anywhere", TMediumKind::BdRRrm, {"--yes"}, kExitFailed,
       "morvik-cli erase: the disc in drive E (BD-R (random recording)) cannot be erased\n"},
      {"a write-once HD DVD", TMediumKind::HdDvdR, {"--yes"}, kExitFailed,
       "morvik-cli erase: the disc in drive E (HD DVD-R) cannot be erased\n"},
      {"no disc", std::nullopt, {"--yes"}, kExitFailed, "morvik-cli erase: there is no disc in drive E\n"},
  };
  for (const auto& c : cases) {
    if (c.disc) {
      InsertImage(*c.disc);
    } else {
      // The no-disc case ejects whatever the previous case inserted.
      drives.Eject(kDrive);
    }
    const CapturedRun run = OnDrive(RunErase, c.args);
    EXPECT_EQ(run.status, c.status) << c.what;
    EXPECT_EQ(run.err, c.err) << c.what;
    // The disc still giving kLabel proves the refused erase wrote nothing to it.
    if (c.disc) {
      EXPECT_EQ(OnDrive(RunLabel, {}).out, std::string(kLabel) + "\n") << c.what << ": still there";
    }
  }
}

TEST_F(DiscCommandsTest, TheLabelIsThatOfTheSessionAsked) {
  const struct {
    const char* what;
    bool recorded;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {"the last session", true, {}, kExitOk, std::string(kLabel) + "\n", ""},
      {"session 1", true, {"--session", "1"}, kExitOk, std::string(kLabel) + "\n", ""},
      {"an empty session", true, {"--session", "2"}, kExitFailed, "",
       "morvik-cli label: the disc in drive E holds no ISO 9660 volume in session 2\n"},
      {"a blank disc", false, {}, kExitFailed, "", "morvik-cli label: the disc in drive E holds no ISO 9660 volume\n"},
  };
  for (const auto& c : cases) {
    if (c.recorded) {
      // A recorded CD-R holds the image as session 1, so session 2 is empty.
      InsertImage(TMediumKind::CdR);
    } else {
      // A blank disc fails without naming a session, unlike the empty-session case.
      drives.Insert(kDrive, vrecorder::BlankDisc(TMediumKind::CdR, 0));
    }
    const CapturedRun run = OnDrive(RunLabel, c.args);
    EXPECT_EQ(run.status, c.status) << c.what;
    EXPECT_EQ(run.out, c.out) << c.what;
    EXPECT_EQ(run.err, c.err) << c.what;
  }
}

// The volume alone is copied: a CD's track carries two run-out blocks more, a DVD+RW's is the
// whole disc.
TEST_F(DiscCommandsTest, ReadImageGivesBackTheImageWrittenOntoTheDisc) {
  const struct {
    TMediumKind kind;
    std::vector<std::string> args;
  } cases[] = {
      {TMediumKind::CdR, {}},
      {TMediumKind::CdR, {"--session", "1"}},
      {TMediumKind::DvdPlusR, {"--session", "0"}},
      {TMediumKind::DvdPlusRw, {}},
  };
  const std::string copy = tree.Path("out/copy.iso");
  // An older file already sits at the output path, so --force is needed and the copy must replace
  // it.
  tree.File("out/copy.iso", "an older copy, replaced");
  for (const auto& c : cases) {
    SCOPED_TRACE(vrecorder::InfoOf(c.kind).Name);
    InsertImage(c.kind);
    std::vector<std::string> args{"-o", copy, "--force"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CapturedRun run = OnDrive(RunReadImage, args);
    EXPECT_EQ(run.status, kExitOk) << run.err;
    EXPECT_EQ(run.err, "");
    // The count printed is the image's blocks, not the longer track's.
    EXPECT_TRUE(Contains(run.out, std::to_string(blocks) + " blocks")) << run.out;
    EXPECT_TRUE(ReadFile(copy) == bytes) << "the copy differs from the image";
    // Only copy.iso in out: no temporary file remains after the replacement.
    EXPECT_EQ(FilesIn(tree.Path("out")), std::vector<std::string>{"copy.iso"});
  }
}

TEST_F(DiscCommandsTest, ReadImageWritesStandardOutputAndPipesInPlace) {
  InsertImage(TMediumKind::CdR);
  // "-" as output means standard output.
  const CapturedRun run = OnDrive(RunReadImage, {"-o", "-"});
  EXPECT_EQ(run.status, kExitOk) << run.err;
  EXPECT_TRUE(run.out == bytes) << "standard output holds the image and nothing else";
  // The report moves to stderr so stdout carries only the image bytes.
  EXPECT_TRUE(run.err.starts_with("-: " + std::to_string(blocks) + " blocks")) << run.err;
  // No file literally named "-" is created in the working folder.
  EXPECT_FALSE(std::filesystem::exists("-"));

  // A named pipe is written in place too, never replaced by a file.
  tree.Dir("out");
  morvik::test::FifoReader pipe(tree.Path("out/pipe"));
  const CapturedRun piped = OnDrive(RunReadImage, {"-o", pipe.Path()});
  EXPECT_EQ(piped.status, kExitOk) << piped.err;
  EXPECT_TRUE(pipe.Take() == bytes) << "the pipe carries the image";
  EXPECT_TRUE(std::filesystem::is_fifo(pipe.Path()));
  // The pipe is written directly, with no temporary file created next to it.
  EXPECT_EQ(FilesIn(tree.Path("out")), std::vector<std::string>{"pipe"}) << "nothing beside it";
}

// A track reserved for the whole image of which only a part was recorded (a burn that
// stopped): the blocks past its end cannot be read.
TEST_F(DiscCommandsTest, ReadImageFillsUnreadableBlocksWithZerosAndNamesThem) {
  constexpr uint32_t kMissing = 40;
  // For example, an image of 100 blocks would leave 60 recorded and LBAs 60 to 99 unreadable.
  const uint32_t recorded = blocks - kMissing;
  vrecorder::TDisc disc = vrecorder::BlankDisc(TMediumKind::CdR, 0);
  disc.Tracks = {vrecorder::TTrack{1, 0, blocks, recorded, false, 0},
                 vrecorder::TTrack{1, blocks, 0, blocks, false, 0}};
  InsertImage(disc);
  const std::string copy = tree.Path("copy.iso");
  const CapturedRun run = OnDrive(RunReadImage, {"-o", copy});
  // The run fails even though a file is written.
  EXPECT_EQ(run.status, kExitFailed);
  EXPECT_EQ(run.err, "morvik-cli read-image: 40 blocks unreadable, the first at LBA " + std::to_string(recorded) +
                         "; written as zeros\n");
  const std::string expected =
      bytes.substr(0, std::size_t{recorded} * kbp::kSectorSize) + std::string(kMissing * kbp::kSectorSize, '\0');
  EXPECT_TRUE(ReadFile(copy) == expected) << "the readable blocks copied, zeros for the rest";
}

TEST_F(DiscCommandsTest, AFailedReadImageLeavesNothingUnderTheNameAsked) {
  const std::string kept = "an older copy, kept";
  // tree.File returns the path of the file it writes.
  const std::string copy = tree.File("out/copy.iso", kept);
  const struct {
    const char* what;
    const char* fault;  // on every READ (10)
    std::string output;
    std::string err;
  } cases[] = {
      {"the disc taken out", "answer=2/3A/00 opcode=28 times=always", copy,
       "morvik-cli read-image: the disc left drive E; '" + copy + "' is not written\n"},
      {"a folder that is not there", nullptr, tree.Path("gone/copy.iso"),
       "morvik-cli read-image: cannot create an image file beside '" + tree.Path("gone/copy.iso") +
           "': No such file or directory\n"},
  };
  for (const auto& c : cases) {
    InsertImage(TMediumKind::CdR);
    drives.Configure(kDrive, [&](vrecorder::TDriveConfig& d) {
      std::string error;
      // Faults are cleared for each case, so the read fault of the first case does not reach the
      // second.
      d.Faults.clear();
      if (c.fault != nullptr) d.Faults = {*vrecorder::ParseFaultRule(c.fault, error)};
    });
    // --force is given so a refusal to overwrite is not what makes the command fail.
    const CapturedRun run = OnDrive(RunReadImage, {"-o", c.output, "--force"});
    EXPECT_EQ(run.status, kExitFailed) << c.what;
    EXPECT_EQ(run.err, c.err) << c.what;
    // In both cases the existing copy keeps its old contents.
    EXPECT_EQ(ReadFile(copy), kept) << c.what;
    EXPECT_EQ(FilesIn(tree.Path("out")), std::vector<std::string>{"copy.iso"}) << c.what << ": no leftovers";
    // The command does not create the missing folder.
    EXPECT_FALSE(std::filesystem::exists(tree.Path("gone"))) << c.what;
  }
}

TEST_F(DiscCommandsTest, LsOfTheDiscListsWhatLsOfTheImageDoes) {
  // The listing of the image file is the reference for the listings of the disc.
  const CapturedRun ofImage = morvik::test::RunCapturing(RunLs, {image});
  ASSERT_EQ(ofImage.status, kExitOk) << ofImage.err;
  // Listing lines are type, size and path separated by tabs.
  ASSERT_TRUE(Contains(ofImage.out, "f\t100000\t/docs/data.bin\n")) << ofImage.out;
  for (const TMediumKind kind : {TMediumKind::CdR, TMediumKind::DvdPlusRw}) {
    InsertImage(kind);
    const CapturedRun ofDisc = OnDrive(RunLs, {});
    EXPECT_EQ(ofDisc.status, kExitOk) << ofDisc.err;
    // The listing must match byte for byte on a CD-R and a DVD+RW.
    EXPECT_EQ(ofDisc.out, ofImage.out) << vrecorder::InfoOf(kind).Name;
  }
  drives.Insert(kDrive, vrecorder::BlankDisc(TMediumKind::CdR, 0));
  const CapturedRun blank = OnDrive(RunLs, {});
  EXPECT_EQ(blank.status, kExitFailed);
  // Nothing goes to standard output when there is no volume.
  EXPECT_EQ(blank.out, "");
  EXPECT_EQ(blank.err, "morvik-cli ls: the disc in drive E holds no ISO 9660 volume\n");
}

// A line of `info`'s report that starts with `key`.
std::string InfoLine(const std::string& report, const std::string& key) {
  const std::size_t at = report.find(key);
  // If the key is absent, the result is empty. If no newline follows, find returns npos and substr
  // clamps to the report's end. The match may start anywhere, not only at a line start.
  return at == std::string::npos ? std::string() : report.substr(at, report.find('\n', at) - at);
}

// A DVD+R burned without --multisession is closed for good, as a real drive leaves it after the
// finalizing close: complete, no next writable address, no room; with --multisession it stays
// open, and an appended session without it closes it.
TEST_F(DiscCommandsTest, ADvdPlusRIsClosedUnlessLeftOpenForAnotherSession) {
  const std::string source = tree.Path("src");
  const struct {
    const char* what;
    std::vector<std::vector<std::string>> burns;  // one after the other onto a blank disc
    bool writable;
    const char* sessions;
  } cases[] = {
      {"one burn", {{source}}, false, "SessionsOnDisc: 1"},
      {"one burn, multisession", {{"--multisession", source}}, true, "SessionsOnDisc: 1"},
      {"appended without multisession", {{"--multisession", source}, {"--append", source}}, false,
       "SessionsOnDisc: 2"},
      {"appended, multisession", {{"--multisession", source}, {"--append", "--multisession", source}}, true,
       "SessionsOnDisc: 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh blank DVD+R.
    drives.Insert(kDrive, vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0));
    for (const std::vector<std::string>& args : c.burns) {
      const CapturedRun burned = OnDrive(RunBurn, args);
      ASSERT_EQ(burned.status, kExitOk) << burned.err;
    }
    const CapturedRun info = OnDrive(RunInfo, {});
    ASSERT_EQ(info.status, kExitOk) << info.err;
    EXPECT_EQ(InfoLine(info.out, "IS DISC Writable?"), std::string("IS DISC Writable? ") + (c.writable ? "True" : "False"));
    EXPECT_EQ(InfoLine(info.out, "SessionsOnDisc:"), c.sessions);
    // Everything from the last "Track " to the end is the last track's part of the report.
    const std::string lastTrack = info.out.substr(info.out.rfind("Track "));
    // A closed disc shows "-" in place of a next writable address; an open one shows an address.
    EXPECT_EQ(Contains(lastTrack, "next writable -"), !c.writable) << lastTrack;
    if (!c.writable) {
      // A further --append on a closed disc is refused.
      const CapturedRun refused = OnDrive(RunBurn, {"--append", source});
      EXPECT_EQ(refused.status, kExitFailed) << "a closed disc takes no more sessions";
    }
  }
}

// An image is written from the disc's first sector: over the volume on an overwritable disc, whose
// files would be lost unasked. Such a disc is refused until it is erased, as a write-once disc
// holding a session is; a formatted one without a volume is blank.
TEST_F(DiscCommandsTest, AnImageGoesOnlyOntoADiscWithoutData) {
  const struct {
    const char* what;
    bool holdsVolume;
    int status;
    std::string err;
  } cases[] = {
      {"a DVD+RW holding a volume", true, kExitFailed,
       "morvik-cli burn-image: the disc in drive E is not blank; erase it first\n"},
      {"a formatted blank DVD+RW", false, kExitOk, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.holdsVolume) {
      InsertImage(TMediumKind::DvdPlusRw);
    } else {
      // A blank DVD+RW is formatted but holds no volume, so it counts as blank.
      drives.Insert(kDrive, vrecorder::BlankDisc(TMediumKind::DvdPlusRw, 0));
    }
    const CapturedRun burned = OnDrive(RunBurnImage, {image});
    EXPECT_EQ(burned.status, c.status) << burned.err;
    if (c.status != kExitOk) {
      EXPECT_EQ(burned.err, c.err);
    }
    // Both cases hold kLabel afterwards. The refused disc keeps its old volume; the other gets the
    // same image burned.
    EXPECT_EQ(OnDrive(RunLabel, {}).out, std::string(kLabel) + "\n") << "the disc holds a volume after";
  }
}

TEST_F(DiscCommandsTest, HelpAndBadArguments) {
  const struct {
    CommandFunction command;
    std::vector<std::string> args;  // on drive E unless they ask for help
    int status;
    std::string start;  // of the output for help, of the error otherwise
  } cases[] = {
      {RunErase, {"--help"}, kExitOk, "Usage: morvik-cli erase -d LETTER [--full] [--yes]"},
      {RunLabel, {"-h"}, kExitOk, "Usage: morvik-cli label -d LETTER [--session N]"},
      {RunReadImage, {"--help"}, kExitOk, "Usage: morvik-cli read-image -d LETTER -o FILE.iso"},
      {RunLs, {"-d", "E", "--help"}, kExitOk, "Usage: morvik-cli ls IMAGE\n"},
      {RunErase, {"--quick"}, kExitUsage, "morvik-cli erase: unknown option or missing value '--quick'"},
      {RunReadImage, {}, kExitUsage, "morvik-cli read-image: give the image file with -o FILE.iso"},
      {RunLabel, {"--session", "100"}, kExitUsage, "morvik-cli label: --session takes a session number"},
      {RunLs, {"--bogus"}, kExitUsage, "morvik-cli ls: unknown option or missing value '--bogus'"},
  };
  for (const auto& c : cases) {
    // Help cases are the ones expected to succeed. They run without the drive arguments, while
    // errors go through OnDrive.
    const bool help = c.status == kExitOk;
    const CapturedRun run = help ? morvik::test::RunCapturing(c.command, c.args) : OnDrive(c.command, c.args);
    EXPECT_EQ(run.status, c.status) << c.start;
    // Help is checked on standard output, errors on standard error.
    EXPECT_TRUE((help ? run.out : run.err).starts_with(c.start)) << run.out << run.err;
  }
  // A letter the virtual recorder lacks is a failure, not a usage error.
  const CapturedRun noDrive = morvik::test::RunCapturing(RunLabel, {"-d", "Q", kAspi});
  EXPECT_EQ(noDrive.status, kExitFailed);
  EXPECT_EQ(noDrive.err, "morvik-cli label: there is no drive Q\n");
}

// --- The progress display and the wait --------------------------------------------------------

using std::chrono::milliseconds;

// A log gets the status changes and a line every tenth of the way; the rate counts from the
// first block written, the cache filling before it.
TEST(ProgressDisplay, OffATerminalPrintsStatusChangesAndTenths) {
  std::FILE* out = std::tmpfile();
  // Every time is passed in explicitly from t0, so the display never reads a real clock.
  const TProgressClock::time_point t0{};
  // 32 MiB: the first sample's cache is half full, later ones full.
  constexpr uint64_t kCache = 32u << 20;
  {
    // false: not a terminal, so lines are appended rather than redrawn.
    ProgressDisplay display(out, false, t0);
    const struct {
      milliseconds at;
      TProgressSample sample;
    } samples[] = {
        {milliseconds(0), {kbp::csWriting, 0, 5120, kCache / 2, kCache, 0, 0}},
        {milliseconds(1000), {kbp::csWriting, 512, 5120, kCache, kCache, 1 << 20, 2 << 20}},
        {milliseconds(1500), {kbp::csWriting, 1000, 5120, kCache, kCache, 1 << 20, 2 << 20}},
        {milliseconds(2000), {kbp::csWriting, 1536, 5120, kCache, kCache, 2 << 20, 2 << 20}},
        {milliseconds(3000), {kbp::csClosing, 5120, 5120, 0, kCache, 0, 2 << 20}},
        {milliseconds(4000), {kbp::csIdle, 5120, 5120, 0, kCache, 0, 2 << 20}},
    };
    for (const auto& s : samples) display.Show(s.sample, t0 + s.at);
  }
  // Read only after the display has been destroyed at the end of the block above.
  EXPECT_EQ(morvik::test::ReadAllOf(out),
            "Status: writing\n"
            "1.0/10.0 MiB  10%  cache 100%  buffer  50%  00:01\n"
            "3.0/10.0 MiB  30%  2.0 MiB/s  cache 100%  buffer 100%  00:02\n"
            "Status: closing the track and session\n"
            "10.0/10.0 MiB 100%  4.5 MiB/s  cache   0%  buffer   0%  00:03\n");
  std::fclose(out);
}

// On a terminal one line is redrawn in place, at most every 200 ms; a note goes beneath it.
TEST(ProgressDisplay, OnATerminalRedrawsOneLine) {
  std::FILE* out = std::tmpfile();
  const TProgressClock::time_point t0{};
  {
    // true: a terminal, so the progress line is redrawn after a carriage return.
    ProgressDisplay display(out, true, t0);
    const TProgressSample erasing{kbp::csEraseStarted};
    display.Show(erasing, t0);
    // Only 100 ms after the first draw, so nothing is redrawn.
    display.Show(erasing, t0 + milliseconds(100));
    display.Show(erasing, t0 + milliseconds(61000));
    display.Note("a note");
    // Only 100 ms after the last redraw, yet drawn again because the note ended the line. The
    // closing newline comes when the display goes out of scope, as no other call follows.
    display.Show(erasing, t0 + milliseconds(61100));
  }
  EXPECT_EQ(morvik::test::ReadAllOf(out), "Status: erasing\n\r00:00\r01:01\na note\n\r01:01\n");
  std::fclose(out);
}

// Ctrl-C before the wait: an operation that can stop is asked to once; an erase is told to go on.
TEST_F(DiscCommandsTest, CtrlCAbortsWhatCanStopAndNotAnErase) {
  InsertImage(TMediumKind::CdRw);
  for (const bool canAbort : {true, false}) {
    kbp::TComponent owner(nullptr);
    auto* burner = new kbp::TKilnBurnerPro(&owner);
    // Loads the virtual recorder's library into the component.
    ASSERT_TRUE(burner->InitializeASPI(true, MORVIK_VRECORDER_LIBRARY, ""));
    burner->SelectDevice(0);
    std::optional<bool> failed;
    // failed stays empty until the erase reports its end, which is what the erase case's wait
    // polls for.
    burner->SetOnEraseDone([&](kbp::TObject*, uint8_t, bool f) { failed = f; });
    std::FILE* out = std::tmpfile();
    bool asked = false;
    {
      ProgressDisplay display(out, false);
      // The guard is built before raise, so the signal is taken by it; SIGINT's default action
      // would end the test process.
      InterruptGuard interrupts;
      std::raise(SIGINT);
      if (canAbort) {
        // Nothing runs: the wait ends when the component has taken the abort.
        asked = WaitForOperation(*burner, [&] { return burner->ComponentStatus() == kbp::csAborted; }, display,
                                 interrupts, {});
        EXPECT_EQ(burner->ErrorNumber(), kbp::kErrorAborted);
      } else {
        // A 1 ms poll keeps the erase's wait short.
        burner->Device.NotReadyPollMs = 1;
        ASSERT_TRUE(burner->EraseDisc(true));
        asked = WaitForOperation(*burner, [&] { return failed.has_value(); }, display, interrupts,
                                 {false, "cannot be interrupted"});
        // The erase ends without failure, showing it was not aborted.
        EXPECT_EQ(failed, std::optional<bool>(false)) << "the erase ran to its end";
      }
    }
    const std::string printed = morvik::test::ReadAllOf(out);
    std::fclose(out);
    EXPECT_EQ(asked, canAbort);
    EXPECT_TRUE(printed.starts_with(canAbort ? "Aborting...\nStatus: aborted\n" : "cannot be interrupted\n")) << printed;
  }
}

}  // namespace
}  // namespace morvik::cli
