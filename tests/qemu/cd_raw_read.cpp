// Raw CD sectors checked against the image they hold, inside the QEMU guest of the burning
// programs test:
//   cd_raw_read device DEV IMAGE   reads each block of IMAGE's size through the kernel's own raw
//                                  read (CDROMREADRAW, a READ CD of whole 2352-byte sectors)
//   cd_raw_read file RAW IMAGE     takes the sectors of RAW, a raw image another program read
// and checks every sector: the sync pattern, the header's BCD address and mode 1, the EDC over
// bytes 0..2063, and the 2048 bytes of user data against IMAGE. Prints "raw sectors N ok", or the
// first sector that is wrong and why, and exits 1 then. Needs nothing of the project: the EDC is
// computed here bit by bit from its polynomial.
#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kRaw = 2352;
constexpr std::size_t kUser = 2048;

// x^32+x^31+x^16+x^15+x^4+x^3+x+1, the bits taken least significant first.
uint32_t Edc(const uint8_t* data, std::size_t length) {
  uint32_t crc = 0;
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xD8018001u : crc >> 1;
  }
  return crc;
}

uint8_t Bcd(unsigned v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }

// What is wrong with the raw sector at `lba`, or an empty text.
std::string Check(const uint8_t* s, uint32_t lba, const uint8_t* user) {
  static const uint8_t kSync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  if (std::memcmp(s, kSync, 12) != 0) return "no sync pattern";
  const unsigned frames = lba + 150;
  const uint8_t header[4] = {Bcd(frames / 4500), Bcd(frames / 75 % 60), Bcd(frames % 75), 1};
  if (std::memcmp(s + 12, header, 4) != 0) return "header is not its address in mode 1";
  const uint32_t edc = Edc(s, 2064);
  const uint8_t stored[4] = {static_cast<uint8_t>(edc), static_cast<uint8_t>(edc >> 8), static_cast<uint8_t>(edc >> 16),
                             static_cast<uint8_t>(edc >> 24)};
  if (std::memcmp(s + 2064, stored, 4) != 0) return "EDC does not match";
  if (std::memcmp(s + 16, user, kUser) != 0) return "user data differ from the image";
  return "";
}

std::vector<uint8_t> Slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s device DEV IMAGE | file RAW IMAGE\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const std::vector<uint8_t> image = Slurp(argv[3]);
  const uint32_t blocks = static_cast<uint32_t>(image.size() / kUser);
  std::vector<uint8_t> raw;
  int fd = -1;
  if (mode == "file") {
    raw = Slurp(argv[2]);
    if (raw.size() < std::size_t{blocks} * kRaw) {
      std::printf("raw image holds %zu sectors, fewer than the %u of the image\n", raw.size() / kRaw, blocks);
      return 1;
    }
  } else {
    fd = ::open(argv[2], O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
      std::printf("cannot open %s\n", argv[2]);
      return 1;
    }
  }
  for (uint32_t lba = 0; lba < blocks; ++lba) {
    uint8_t sector[kRaw];
    if (fd >= 0) {
      // The address goes in as MSF in the buffer the sector comes back in.
      auto* msf = reinterpret_cast<cdrom_msf*>(sector);
      const unsigned frames = lba + 150;
      msf->cdmsf_min0 = static_cast<uint8_t>(frames / 4500);
      msf->cdmsf_sec0 = static_cast<uint8_t>(frames / 75 % 60);
      msf->cdmsf_frame0 = static_cast<uint8_t>(frames % 75);
      if (::ioctl(fd, CDROMREADRAW, sector) != 0) {
        std::printf("sector %u: CDROMREADRAW failed: %s\n", lba, std::strerror(errno));
        return 1;
      }
    } else {
      std::memcpy(sector, &raw[std::size_t{lba} * kRaw], kRaw);
    }
    const std::string wrong = Check(sector, lba, &image[std::size_t{lba} * kUser]);
    if (!wrong.empty()) {
      std::printf("sector %u: %s\n", lba, wrong.c_str());
      return 1;
    }
  }
  std::printf("raw sectors %u ok\n", blocks);
  return 0;
}
