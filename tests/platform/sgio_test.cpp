// The SG_IO transport where no drive is needed: what it does with descriptors that are no SCSI
// device, how it opens nodes, and how it judges an outcome. Commands to a real drive are tried
// in a virtual machine that has one.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "platform/sgio.h"
#include "tests/support/TempTree.h"

namespace platform {
namespace {

// Closes a descriptor opened by a test, whatever the test's outcome.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  [[nodiscard]] int Get() const { return fd_; }

 private:
  int fd_;
};

TEST(SgioCommand, ADescriptorThatIsNoScsiDeviceFailsInTheSystemAndTouchesNoBuffer) {
  morvik::test::TempTree tree;
  const std::string regular = tree.File("image.iso", std::string(4096, 'x'));
  const struct {
    const char* what;
    std::string path;
    DataDirection direction;
    uint8_t cdb[6];
  } cases[] = {
      {"TEST UNIT READY to a regular file", regular, DataDirection::None, {0x00, 0, 0, 0, 0, 0}},
      {"INQUIRY to a regular file", regular, DataDirection::In, {0x12, 0, 0, 0, 36, 0}},
      {"MODE SELECT to a regular file", regular, DataDirection::Out, {0x15, 0x10, 0, 0, 36, 0}},
      {"INQUIRY to /dev/null", "/dev/null", DataDirection::In, {0x12, 0, 0, 0, 36, 0}},
      {"MODE SELECT to /dev/null", "/dev/null", DataDirection::Out, {0x15, 0x10, 0, 0, 36, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Descriptor fd(::open(c.path.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_GE(fd.Get(), 0);
    uint8_t data[36];
    std::fill(std::begin(data), std::end(data), uint8_t{0xa5});
    uint8_t sense[32];
    std::fill(std::begin(sense), std::end(sense), uint8_t{0x5a});
    const SgioOutcome outcome =
        SendScsiCommand(fd.Get(), c.cdb, sizeof c.cdb, c.direction, data, sizeof data, sense, sizeof sense, 5000);
    EXPECT_TRUE(outcome.OsError == ENOTTY || outcome.OsError == EINVAL) << outcome.OsError;
    EXPECT_FALSE(outcome.Ok());
    EXPECT_EQ(outcome.SenseLength, 0);
    for (const uint8_t byte : data) ASSERT_EQ(byte, 0xa5);
    for (const uint8_t byte : sense) ASSERT_EQ(byte, 0x5a);
  }
}

TEST(SgioCommand, ArgumentsThatCannotFormACommandAreRefusedBeforeTheSystemIsAsked) {
  const uint8_t inquiry[6] = {0x12, 0, 0, 0, 36, 0};
  uint8_t data[36] = {};
  uint8_t sense[18] = {};
  const struct {
    const char* what;
    int fd;
    const uint8_t* cdb;
    uint8_t cdbLength;
    void* data;
    uint32_t length;
    uint8_t* sense;
    uint8_t senseSize;
    int expected;
  } cases[] = {
      {"a closed descriptor", -1, inquiry, 6, data, sizeof data, sense, sizeof sense, EBADF},
      {"no command block", STDIN_FILENO, nullptr, 6, data, sizeof data, sense, sizeof sense, EINVAL},
      {"an empty command block", STDIN_FILENO, inquiry, 0, data, sizeof data, sense, sizeof sense, EINVAL},
      {"a length without a buffer", STDIN_FILENO, inquiry, 6, nullptr, sizeof data, sense, sizeof sense, EINVAL},
      {"a sense size without a buffer", STDIN_FILENO, inquiry, 6, data, sizeof data, nullptr, sizeof sense, EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const SgioOutcome outcome =
        SendScsiCommand(c.fd, c.cdb, c.cdbLength, DataDirection::In, c.data, c.length, c.sense, c.senseSize, 1000);
    EXPECT_EQ(outcome.OsError, c.expected);
    EXPECT_FALSE(outcome.Ok());
  }
}

TEST(SgioOutcome, OnlyAGoodStatusWithNoAdapterOrDriverErrorIsOk) {
  const struct {
    const char* what;
    SgioOutcome outcome;
    bool ok;
  } cases[] = {
      {"all good", SgioOutcome{}, true},
      {"the ioctl failed", SgioOutcome{EIO, 0, 0, 0, 0, 0}, false},
      {"check condition", SgioOutcome{0, 2, 0, 0, 18, 0}, false},
      {"busy", SgioOutcome{0, 8, 0, 0, 0, 0}, false},
      {"the adapter timed out", SgioOutcome{0, 0, 3, 0, 0, 0}, false},
      {"the driver timed out", SgioOutcome{0, 0, 0, 6, 0, 0}, false},
      {"a driver error with a retry hint", SgioOutcome{0, 0, 0, 0x14, 0, 0}, false},
      {"the driver only flags sense data", SgioOutcome{0, 0, 0, 0x08, 18, 0}, true},
      {"a short transfer is not a failure", SgioOutcome{0, 0, 0, 0, 0, 512}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.outcome.Ok(), c.ok);
  }
}

TEST(SgioOpen, ReadWriteFirstThenReadOnlyWithEachFailureRecorded) {
  morvik::test::TempTree tree;
  const struct {
    const char* what;
    std::string path;
    bool opens;
    int accessMode;               // of the descriptor, when it opens
    std::vector<int> failures;    // recorded, in order
  } cases[] = {
      {"a node that can be written", tree.File("node"), true, O_RDWR, {}},
      // A folder cannot be opened for writing whoever asks, so the fallback shows even for root.
      {"a node that can only be read", tree.Dir("folder"), true, O_RDONLY, {EISDIR}},
      {"a missing node", tree.Path("missing"), false, 0, {ENOENT, ENOENT}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int> failures = {-7};  // what the caller logged before stays first
    const Descriptor fd(OpenDeviceNode(c.path, &failures));
    std::vector<int> expected = {-7};
    expected.insert(expected.end(), c.failures.begin(), c.failures.end());
    EXPECT_EQ(failures, expected);
    ASSERT_EQ(fd.Get() >= 0, c.opens);
    if (!c.opens) continue;
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    EXPECT_EQ(flags & O_ACCMODE, c.accessMode);
    EXPECT_NE(flags & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(fd.Get(), F_GETFD) & FD_CLOEXEC, 0);
  }
  EXPECT_EQ(OpenDeviceNode(tree.Path("missing"), nullptr), -1);
}

TEST(SgioDevice, AddressAndTrayAreRefusedOnWhatIsNoOpticalDrive) {
  morvik::test::TempTree tree;
  for (const std::string& path : {tree.File("image.iso", "data"), std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_GE(fd.Get(), 0);
    EXPECT_FALSE(ScsiAddressOf(fd.Get()).has_value());
    EXPECT_FALSE(EjectTray(fd.Get()));
    EXPECT_FALSE(CloseTray(fd.Get()));
  }
  EXPECT_FALSE(ScsiAddressOf(-1).has_value());
}

// The kernel packs target, LUN, channel and the host's low byte into one word; the host number
// asked for on its own is the whole of it, on machines with hundreds of USB or iSCSI hosts too.
TEST(SgioDevice, TheAddressKeepsTheWholeHostNumber) {
  for (const int host : {0, 254, 255, 256, 511}) {
    SCOPED_TRACE(host);
    const uint32_t packed = (static_cast<uint32_t>(host & 0xff) << 24) | (1u << 16) | (3u << 8) | 5u;
    const ScsiAddress address = ScsiAddressFrom(packed, host);
    EXPECT_EQ(address.Host, static_cast<uint32_t>(host));
    EXPECT_EQ(address.Channel, 1);
    EXPECT_EQ(address.Lun, 3);
    EXPECT_EQ(address.Target, 5);
  }
}

}  // namespace
}  // namespace platform
