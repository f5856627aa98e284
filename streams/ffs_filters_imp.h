// Helpers shared by the filter sources (ffs_ascii, ffs_lzw, ffs_flate,
// ffs_predict, ffs_png).
#pragma once

#include <cstring>

#include "streams/ffs.h"
#include "streams/ffs_filters.h"

namespace ffs_detail {

// Writes n bytes into a target's write window, through FFs.Write (which
// flushes the target) when the window lacks room. Without a target (a
// filter whose target was already released) the bytes are dropped.
inline void PutOut(FFs* target, const void* bytes, int64_t n) {
  if (!target) return;
  if (target->WritePtr && target->WriteLimit - target->WritePtr >= n) {
    std::memcpy(target->WritePtr, bytes, static_cast<size_t>(n));
    target->WritePtr += n;
    return;
  }
  // A target closed under its filter (a document closed it while the
  // filter still wrote into it) takes nothing: an error, not a misuse.
  if (target->Closed) FFS_THROW(kErr_IOError);
  FFsWrite(target, bytes, n);
}

// Output staged in a small local buffer and handed to the target in pieces.
class Staged {
 public:
  explicit Staged(FFs* target) : target_(target) {}
  ~Staged() = default;
  Staged(const Staged&) = delete;
  Staged& operator=(const Staged&) = delete;
  // Room for at least n more bytes (n <= kSize).
  uint8_t* Reserve(int n) {
    if (kSize - used_ < n) Drain();
    return bytes_ + used_;
  }
  void Commit(int n) { used_ += n; }
  void Byte(uint8_t b) {
    if (used_ == kSize) Drain();
    bytes_[used_++] = b;
  }
  void Drain() {
    int n = used_;
    used_ = 0;  // an output that throws loses the bytes, not the stage
    if (n) PutOut(target_, bytes_, n);
  }

 private:
  static constexpr int kSize = 1024;
  FFs* target_;
  int used_ = 0;
  uint8_t bytes_[kSize];
};

// Bytes in a row of count samples of the given width: (columns x colors x
// bits + 7) / 8, checked in 64 bits. Raises RangeCheck for a factor below
// 1 and LimitCheck for a row above kFFsMaxRowSize.
int32_t CheckedRowSize(int32_t columns, int32_t colors, int32_t bitsPerComponent);

// A filter's own view of itself.
template <class T>
inline FFs* Self(T* f) {
  return gco::Up<FFs>(f);
}
template <class T>
inline FFswEOD* Eod(T* f) {
  return gco::Up<FFswEOD>(f);
}
template <class T>
inline FFsFilter* Filt(T* f) {
  return gco::Up<FFsFilter>(f);
}

}  // namespace ffs_detail
