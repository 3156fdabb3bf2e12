// The MD5 message digest (RFC 1321) as a write-only stream: everything written to it is
// digested, and DigestString gives the digest as 32 upper-case hexadecimal characters.
// Verify compares a source file with its copy on disc through two such streams; duplicate
// detection keeps the text as a file's Hash.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/layout/kbpClassesW.h"

namespace kbp {

class TMD5Stream final : public TStream {
 public:
  static constexpr std::size_t kDigestSize = 16;
  using TDigest = std::array<uint8_t, kDigestSize>;

  TMD5Stream();

  // Reads nothing: the stream only takes bytes in.
  int32_t Read(void* Buffer, int32_t Count) override;
  // Digests Count bytes and returns Count (0 for a negative Count).
  int32_t Write(const void* Buffer, int32_t Count) override;
  // Ignores its arguments: the stream cannot move. Returns the bytes taken in so far.
  int64_t Seek(int64_t Offset, uint16_t Origin) override;

  // The digest of everything written since the last reset, in upper-case hexadecimal.
  // Reading it resets the stream, so a second read without new data gives the digest of
  // empty input.
  [[nodiscard]] std::string DigestString() { return GetDigestString(); }

  void AddByte(uint8_t B);
  // Pads, takes the digest and resets.
  void Finish(TDigest& Digest);
  std::string GetDigestString();
  void Reset();

 private:
  // The compression function over the pending block in Buffer; empties it.
  void Transform();
  // The compression function over 16 little-endian words.
  void Compress(const uint32_t (&X)[16]);

  uint64_t BlockCount = 0;  // 64-byte blocks transformed so far
  uint32_t BufCount = 0;    // bytes waiting in Buffer
  uint32_t Buffer[16] = {};
  uint32_t A = 0, B = 0, C = 0, D = 0;
};

}  // namespace kbp
