// Internal pieces shared by the source files of the image library.
#pragma once

#include <cstdint>

#include "image/image.h"

namespace image_detail {

// A row area: a fixed area of Fixed bytes when the row fits, heap memory
// from the counted allocator otherwise.
class RowArea {
 public:
  RowArea(int64_t bytes, int64_t fixed)
      : heap_(bytes > fixed || fixed > kFixed ? static_cast<uint8_t*>(rt_clalloc(bytes)) : nullptr) {}
  ~RowArea() { rt_free(heap_); }
  RowArea(const RowArea&) = delete;
  RowArea& operator=(const RowArea&) = delete;
  uint8_t* data() { return heap_ ? heap_ : fixed_; }

 private:
  static constexpr int64_t kFixed = 8192;
  uint8_t* heap_;
  uint8_t fixed_[kFixed] = {};
};

// One sample of a packed row (bits 1, 2, 4, 8, 12 or 16), and the store.
inline uint32_t GetSample(const uint8_t* row, int64_t index, int32_t bits) {
  switch (bits) {
    case 8:
      return row[index];
    case 16:
      return (uint32_t{row[2 * index]} << 8) | row[2 * index + 1];
    case 12: {
      const int64_t byte = index / 2 * 3;
      return (index & 1) ? ((uint32_t{row[byte + 1]} & 0x0F) << 8) | row[byte + 2]
                         : (uint32_t{row[byte]} << 4) | (row[byte + 1] >> 4);
    }
    default: {  // 1, 2, 4
      const int64_t bit = index * bits;
      const int shift = 8 - bits - static_cast<int>(bit & 7);
      return (row[bit >> 3] >> shift) & ((1u << bits) - 1);
    }
  }
}
inline void PutSample(uint8_t* row, int64_t index, int32_t bits, uint32_t v) {
  switch (bits) {
    case 8:
      row[index] = static_cast<uint8_t>(v);
      return;
    case 16:
      row[2 * index] = static_cast<uint8_t>(v >> 8);
      row[2 * index + 1] = static_cast<uint8_t>(v);
      return;
    case 12: {
      const int64_t byte = index / 2 * 3;
      if (index & 1) {
        row[byte + 1] = static_cast<uint8_t>((row[byte + 1] & 0xF0) | ((v >> 8) & 0x0F));
        row[byte + 2] = static_cast<uint8_t>(v);
      } else {
        row[byte] = static_cast<uint8_t>(v >> 4);
        row[byte + 1] = static_cast<uint8_t>((row[byte + 1] & 0x0F) | ((v & 0x0F) << 4));
      }
      return;
    }
    default: {
      const int64_t bit = index * bits;
      const int shift = 8 - bits - static_cast<int>(bit & 7);
      const uint32_t mask = ((1u << bits) - 1) << shift;
      row[bit >> 3] = static_cast<uint8_t>((row[bit >> 3] & ~mask) | ((v << shift) & mask));
      return;
    }
  }
}

}  // namespace image_detail

// Turn and mirror slots of ImageBuffer (defined with the targets).
void ImageBuffer_MirrorX(ImageBuffer* self);
void ImageBuffer_MirrorY(ImageBuffer* self);
void ImageBuffer_Rotate180(ImageBuffer* self);
ImageBuffer* ImageBuffer_NewTurned(ImageBuffer* self);
ImageBuffer* ImageBuffer_TurnPositive(ImageBuffer* self, ImageBuffer* target);
ImageBuffer* ImageBuffer_TurnNegative(ImageBuffer* self, ImageBuffer* target);
