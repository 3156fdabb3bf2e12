/*
 * Computes MD5 incrementally. Bytes are packed into a 64-byte block held as sixteen little-endian
 * words in Buffer, and each full block goes to Compress, which folds it into the state A to D.
 * Write passes whole blocks of its input straight to Compress once any pending block is full.
 * Finish pads, appends the bit length, writes out the state and resets.
 */
#include "engine/operations/kbpHash.h"

#include <bit>
#include <cstring>

namespace kbp {

namespace {

constexpr uint32_t kInitA = 0x67452301u;
constexpr uint32_t kInitB = 0xEFCDAB89u;
constexpr uint32_t kInitC = 0x98BADCFEu;
constexpr uint32_t kInitD = 0x10325476u;

// T[i] = floor(2^32 * |sin(i + 1)|), RFC 1321 section 3.4.
constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Shift amounts of the four rounds, four per round.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

uint32_t LoadLittleEndian(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void StoreLittleEndian(uint32_t v, uint8_t* p) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

TMD5Stream::TMD5Stream() { Reset(); }

int32_t TMD5Stream::Read(void* /*Buffer*/, int32_t /*Count*/) { return 0; }

int32_t TMD5Stream::Write(const void* Buffer_, int32_t Count) {
  if (Count <= 0) return 0;
  const auto* bytes = static_cast<const uint8_t*>(Buffer_);
  auto left = static_cast<std::size_t>(Count);
  // Fill the pending block first; whole blocks then go to the compression function
  // without the byte-wise packing.
  while (left > 0 && BufCount != 0) {
    AddByte(*bytes++);
    --left;
  }
  while (left >= 64) {
    uint32_t X[16];
    for (int i = 0; i < 16; ++i) X[i] = LoadLittleEndian(bytes + 4 * i);
    // BlockCount counts these blocks too, so Finish's bit length and Seek's position include them.
    ++BlockCount;
    Compress(X);
    bytes += 64;
    left -= 64;
  }
  while (left > 0) {
    AddByte(*bytes++);
    --left;
  }
  return Count;
}

int64_t TMD5Stream::Seek(int64_t /*Offset*/, uint16_t /*Origin*/) {
  return static_cast<int64_t>(BlockCount * 64 + BufCount);
}

void TMD5Stream::AddByte(uint8_t Byte) {
  // The OR needs the word to be zero, which Reset and Transform ensure. Byte n lands in word n/4
  // at bit 8*(n%4), so byte 6 goes to bits 16 to 23 of word 1.
  Buffer[BufCount / 4] |= static_cast<uint32_t>(Byte) << (8 * (BufCount % 4));
  if (++BufCount == 64) Transform();
}

void TMD5Stream::Transform() {
  ++BlockCount;
  Compress(Buffer);
  BufCount = 0;
  std::memset(Buffer, 0, sizeof Buffer);
}

void TMD5Stream::Compress(const uint32_t (&X)[16]) {
  uint32_t a = A, b = B, c = C, d = D;
  for (int i = 0; i < 64; ++i) {
    uint32_t f = 0;
    int k = 0;
    // Each group of 16 steps uses its own round function and its own order of message words; for
    // example, step 17 reads word (5*17+1)%16 = 6.
    switch (i / 16) {
      case 0:
        f = (b & c) | (~b & d);
        k = i;
        break;
      case 1:
        f = (d & b) | (~d & c);
        k = (5 * i + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        k = (3 * i + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        k = (7 * i) % 16;
        break;
    }
    // The four words rotate at each step: a gets d, d gets c, c gets b, and b becomes b plus the
    // rotated sum. After 64 steps they are added into the state.
    const uint32_t rotated = std::rotl(a + f + kT[i] + X[k], kShift[i / 16][i % 4]);
    a = d;
    d = c;
    c = b;
    b += rotated;
  }
  A += a;
  B += b;
  C += c;
  D += d;
}

void TMD5Stream::Finish(TDigest& Digest) {
  // The length is taken before padding adds any bytes, so 3 bytes of input give 24.
  const uint64_t bits = BlockCount * 512 + static_cast<uint64_t>(BufCount) * 8;
  AddByte(0x80);
  // If more than 56 bytes are pending after the 0x80, the length has no room, so zeros finish this
  // block and the padding goes on in the next one. A block that the 0x80 fills is transformed at
  // once, which leaves BufCount at 0.
  if (BufCount > 56) {
    for (int i = 0; i < 8; ++i) AddByte(0);  // completes this block and starts the next
  }
  while (BufCount != 56) AddByte(0);
  // The eight length bytes, least significant first, bring BufCount to 64 and trigger the last
  // Transform.
  for (int i = 0; i < 8; ++i) AddByte(static_cast<uint8_t>(bits >> (8 * i)));
  StoreLittleEndian(A, Digest.data());
  StoreLittleEndian(B, Digest.data() + 4);
  StoreLittleEndian(C, Digest.data() + 8);
  StoreLittleEndian(D, Digest.data() + 12);
  Reset();
}

std::string TMD5Stream::GetDigestString() {
  static constexpr char kHex[] = "0123456789ABCDEF";
  TDigest digest{};
  Finish(digest);
  std::string text;
  text.reserve(2 * kDigestSize);
  for (const uint8_t byte : digest) {
    text += kHex[byte >> 4];
    text += kHex[byte & 0x0F];
  }
  return text;
}

void TMD5Stream::Reset() {
  BlockCount = 0;
  BufCount = 0;
  std::memset(Buffer, 0, sizeof Buffer);
  A = kInitA;
  B = kInitB;
  C = kInitC;
  D = kInitD;
}

}  // namespace kbp
