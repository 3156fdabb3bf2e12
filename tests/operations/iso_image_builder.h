// Builds small ISO 9660 images byte by byte: volume descriptors and directory extents laid
// out by hand, so that tests (and the fuzzer's seeds) can make both sound images and
// hostile ones that no image writer would produce.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace morvik::test {

inline constexpr uint32_t kBlock = 2048;

// One directory record. `id` is the identifier exactly as stored.
struct IsoRecord {
  std::vector<uint8_t> id;
  uint32_t extent = 0;
  uint32_t size = 0;
  uint8_t flags = 0;
  uint8_t date[7] = {114, 5, 13, 10, 20, 30, 0};  // 2014-05-13 10:20:30, UTC
  std::vector<uint8_t> systemUse = {};  // after the identifier and its pad

  static constexpr uint8_t kHidden = 0x01;
  static constexpr uint8_t kDirectory = 0x02;
  static constexpr uint8_t kMultiExtent = 0x80;
};

inline std::vector<uint8_t> NarrowId(std::string_view text) { return {text.begin(), text.end()}; }

inline std::vector<uint8_t> JolietId(std::u16string_view text) {
  std::vector<uint8_t> id;
  for (const char16_t c : text) {
    id.push_back(static_cast<uint8_t>(c >> 8));
    id.push_back(static_cast<uint8_t>(c & 0xFF));
  }
  return id;
}

inline void PutBothEndian32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<uint8_t>(v >> (8 * i));
    p[7 - i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

// The record's bytes: 33 + identifier length, padded to an even length.
inline std::vector<uint8_t> RecordBytes(const IsoRecord& r) {
  const std::size_t fixed = 33 + r.id.size() + (r.id.size() % 2 == 0 ? 1 : 0);
  std::vector<uint8_t> b(fixed + r.systemUse.size() + r.systemUse.size() % 2, 0);
  std::copy(r.systemUse.begin(), r.systemUse.end(), b.begin() + static_cast<std::ptrdiff_t>(fixed));
  b[0] = static_cast<uint8_t>(b.size());
  PutBothEndian32(&b[2], r.extent);
  PutBothEndian32(&b[10], r.size);
  std::copy(std::begin(r.date), std::end(r.date), b.begin() + 18);
  b[25] = r.flags;
  b[28] = 1;
  b[31] = 1;
  b[32] = static_cast<uint8_t>(r.id.size());
  std::copy(r.id.begin(), r.id.end(), b.begin() + 33);
  return b;
}

class IsoImageBuilder {
 public:
  explicit IsoImageBuilder(uint32_t blocks) : image_(static_cast<std::size_t>(blocks) * kBlock, 0) {}

  uint8_t* Block(uint32_t n) {
    Grow(n + 1);
    return image_.data() + static_cast<std::size_t>(n) * kBlock;
  }

  // A volume descriptor whose root directory is at `rootExtent`, `rootSize` bytes long.
  // Joliet descriptors carry the UCS-2 level 3 escape sequence.
  void Descriptor(uint32_t block, uint8_t type, uint8_t version, uint32_t rootExtent, uint32_t rootSize,
                  bool joliet = false) {
    uint8_t* d = Block(block);
    d[0] = type;
    std::memcpy(d + 1, "CD001", 5);
    d[6] = version;
    if (joliet) {
      d[88] = 0x25;
      d[89] = 0x2F;
      d[90] = 0x45;
    }
    d[128] = 0x00;
    d[129] = 0x08;  // logical block size 2048, little-endian half
    const IsoRecord root{{0}, rootExtent, rootSize, IsoRecord::kDirectory};
    const std::vector<uint8_t> rec = RecordBytes(root);
    std::copy(rec.begin(), rec.end(), d + 156);
    d[881] = version;
  }
  void Primary(uint32_t block, uint32_t rootExtent, uint32_t rootSize) { Descriptor(block, 1, 1, rootExtent, rootSize); }
  void Joliet(uint32_t block, uint32_t rootExtent, uint32_t rootSize) {
    Descriptor(block, 2, 1, rootExtent, rootSize, true);
  }
  void Terminator(uint32_t block) {
    uint8_t* d = Block(block);
    d[0] = 255;
    std::memcpy(d + 1, "CD001", 5);
    d[6] = 1;
  }

  // A directory extent at `extent`: ".", ".." and `entries`, no record crossing a block.
  // Returns its size in bytes (whole blocks), which the "." record also states unless
  // `statedSize` is given.
  // `selfSystemUse` goes into the "." record (a root's SP and ER).
  uint32_t Directory(uint32_t extent, uint32_t parentExtent, uint32_t parentSize,
                     const std::vector<IsoRecord>& entries, uint32_t statedSize = 0,
                     const std::vector<uint8_t>& selfSystemUse = {}) {
    std::vector<std::vector<uint8_t>> records;
    records.push_back({});
    records.push_back(RecordBytes({{1}, parentExtent, parentSize, IsoRecord::kDirectory}));
    for (const IsoRecord& e : entries) records.push_back(RecordBytes(e));
    IsoRecord self{{0}, extent, 0, IsoRecord::kDirectory};
    self.systemUse = selfSystemUse;
    uint32_t blocks = 1, used = static_cast<uint32_t>(RecordBytes(self).size() + records[1].size());
    for (std::size_t i = 2; i < records.size(); ++i) {
      if (used + records[i].size() > kBlock) {
        ++blocks;
        used = 0;
      }
      used += static_cast<uint32_t>(records[i].size());
    }
    const uint32_t size = statedSize != 0 ? statedSize : blocks * kBlock;
    self.size = size;
    records[0] = RecordBytes(self);
    uint32_t block = extent, offset = 0;
    for (const std::vector<uint8_t>& r : records) {
      if (offset + r.size() > kBlock) {
        ++block;
        offset = 0;
      }
      std::copy(r.begin(), r.end(), Block(block) + offset);
      offset += static_cast<uint32_t>(r.size());
    }
    return blocks * kBlock;
  }

  // Raw bytes anywhere, for damage.
  void Put(uint32_t block, uint32_t offset, const std::vector<uint8_t>& bytes) {
    std::copy(bytes.begin(), bytes.end(), Block(block) + offset);
  }
  void Fill(uint32_t block, std::string_view text) {
    uint8_t* b = Block(block);
    for (uint32_t i = 0; i < kBlock; ++i) b[i] = static_cast<uint8_t>(text[i % text.size()]);
  }

  [[nodiscard]] const std::vector<uint8_t>& Bytes() const { return image_; }

 private:
  void Grow(uint32_t blocks) {
    if (image_.size() < static_cast<std::size_t>(blocks) * kBlock) image_.resize(static_cast<std::size_t>(blocks) * kBlock, 0);
  }
  std::vector<uint8_t> image_;
};

}  // namespace morvik::test
