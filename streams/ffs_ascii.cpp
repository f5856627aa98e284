// The ASCII85, ASCIIHex and RunLength filters.
#include <cstring>

#include "streams/ffs_filters.h"
#include "streams/ffs_filters_imp.h"
#include "runtime/rt_string.h"

using ffs_detail::Eod;
using ffs_detail::Filt;
using ffs_detail::PutOut;
using ffs_detail::Self;
using ffs_detail::Staged;

namespace {

// Characters a decoder passes over: value as a signed byte of 32 or less,
// so white space, control characters and every byte from 128 on.
inline bool SkippedBy85(uint8_t c) { return static_cast<int8_t>(c) <= 32; }

// The window [Buffer, out) or, when it is empty at the end, the end of data.
int Deliver(FFs* s, uint8_t* out, bool atEOD) {
  if (out == s->Buffer && atEOD) return FFS_EndOfData(s);
  return FFS_SetWindow(s, s->Buffer, out);
}

inline void PutBig32(uint8_t* out, uint32_t v) {
  out[0] = static_cast<uint8_t>(v >> 24);
  out[1] = static_cast<uint8_t>(v >> 16);
  out[2] = static_cast<uint8_t>(v >> 8);
  out[3] = static_cast<uint8_t>(v);
}

// Passes over the bytes at the front of src that skipped(byte) accepts;
// answers the byte after them, left unread, or -1 at the end of src.
template <class Skipped>
int PeekPast(FFs* src, Skipped skipped) {
  int c;
  while ((c = FFS_PeekByte(src)) >= 0 && skipped(static_cast<uint8_t>(c))) ++src->ReadPtr;
  return c;
}

// An encoder's flush: the window [Buffer, WritePtr) is taken out of the
// buffer and each of its bytes goes through put(stage, byte) to the target;
// then done() runs and the stage drains. Answers 0 when the window was
// empty, 1 otherwise.
template <class F, class Put, class Done>
int FlushEach(F* self, Put put, Done done) {
  FFs* s = Self(self);
  const uint8_t* p = s->Buffer;
  const uint8_t* const end = s->WritePtr;
  s->WritePtr = s->Buffer;
  if (p == end) return 0;
  Staged st(Filt(self)->File);
  for (; p < end; ++p) put(st, *p);
  done();
  st.Drain();
  return 1;
}

// Closes a filter that is not closed yet; an encoder first flushes what it
// holds and then writes its end with writeEnd(target).
template <class F, class WriteEnd>
void CloseEncoding(F* self, WriteEnd writeEnd) {
  FFs* s = Self(self);
  if (s->Closed) return;
  if (s->Mode & FFS_WRITE) {
    FFsFlush(s);
    writeEnd(Filt(self)->File);
  }
  FFsFilter_Close(Filt(self));
}

}  // namespace

// ===== ASCII85 ================================================================================

namespace {

FFs85* FFs85_New(GcoClass* c, FFs* stream, uint32_t mode) {
  FFs85Bind_C(c);
  FFs85* f = FFsFilterMake<FFs85>(c, stream, mode);
  if (!f) return nullptr;
  f->GroupCount = 0;
  f->GroupValue = 0;
  return f;
}

// The bytes of a final group of 2 to 4 digits (1 to 3 bytes): as if the
// group were completed with the largest digits.
int PartialGroup(uint32_t value, uint32_t digits, uint8_t* out) {
  static const uint64_t kPow85[4] = {1, 85, 85 * 85, 85 * 85 * 85};
  uint32_t k = 5 - digits;
  uint64_t v = (uint64_t{value} * kPow85[k] + ((uint64_t{1} << (8 * k)) - 1)) >> (8 * k);
  int n = static_cast<int>(digits) - 1;
  for (int i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
  return n;
}

int FFs85_FillBuffer(FFs85* self) {
  FFs* s = Self(self);
  FFswEOD* e = Eod(self);
  if (self->PendingError) {
    self->PendingError = 0;
    e->AtEOD = 1;
    FFS_THROW(kErr_DataError);
  }
  if (e->AtEOD) return FFS_EndOfData(s);
  FFs* src = Filt(self)->File;
  uint8_t* out = s->Buffer;
  uint8_t* const limit = s->Buffer + s->BufferSize;
  uint32_t count = self->GroupCount;
  uint32_t value = self->GroupValue;
  bool ended = false;
  while (!ended && limit - out >= 4) {
    if (!FFS_Refill(src)) {
      ended = true;  // the source ended before "~>"
      break;
    }
    uint8_t* p = src->ReadPtr;
    uint8_t* const end = src->ReadLimit;
    bool stored = false;
    while (p < end && limit - out >= 4) {
      uint8_t c = *p;
      if (SkippedBy85(c)) {
        ++p;
      } else if (c >= '!' && c <= 'u') {
        ++p;
        value = value * 85 + (c - 33);  // modulo 2^32
        if (++count == 5) {
          PutBig32(out, value);
          out += 4;
          count = value = 0;
        }
      } else if (c == 'z' && count == 0) {
        ++p;
        std::memset(out, 0, 4);
        out += 4;
      } else if (c == '~') {
        FFsFilter_SetInput(Filt(self), p + 1);
        stored = true;
        if (FFS_GetByte(src) == '>' && count >= 2) out += PartialGroup(value, count, out);
        ended = true;  // "~>", or a broken end marker: the data end either way
        break;
      } else {
        ended = true;  // "z" inside a group or a character beyond "u": left unread
        break;
      }
    }
    if (!stored) FFsFilter_SetInput(Filt(self), p);
  }
  if (ended) {
    count = value = 0;
    e->AtEOD = 1;
  } else {
    // The buffer is full: notice an end marker that follows at once.
    if (PeekPast(src, SkippedBy85) == '~') {
      ++src->ReadPtr;
      if (FFS_GetByte(src) == '>' && count == 0) {
        e->AtEOD = 1;
      } else {
        // Deliver what was decoded; the next refill reports the fault.
        self->PendingError = 1;
        count = value = 0;
      }
    }
  }
  self->GroupCount = count;
  self->GroupValue = value;
  return Deliver(s, out, e->AtEOD != 0);
}

// The five digits of a group, the most significant first.
void Digits85(uint32_t value, uint8_t* d) {
  for (int i = 4; i >= 0; --i) {
    d[i] = static_cast<uint8_t>('!' + value % 85);
    value /= 85;
  }
}

// Writes one complete group: "z" for four zero bytes, else five digits.
void Put85Group(FFs85* self, Staged& st, uint32_t value) {
  if (value == 0) {
    st.Byte('z');
    self->Column += 1;
  } else {
    Digits85(value, st.Reserve(5));
    st.Commit(5);
    self->Column += 5;
  }
  if (self->Column > 69) {
    st.Byte('\n');
    self->Column = 0;
  }
}

int FFs85_FlushBuffer(FFs85* self) {
  uint32_t count = self->GroupCount;
  uint32_t value = self->GroupValue;
  return FlushEach(
      self,
      [&](Staged& st, uint8_t b) {
        value = value << 8 | b;
        if (++count == 4) {
          Put85Group(self, st, value);
          count = value = 0;
        }
      },
      [&] {
        self->GroupCount = count;  // fewer than 4 bytes wait for the next flush
        self->GroupValue = value;
      });
}

void FFs85_Close(FFs85* self) {
  CloseEncoding(self, [self](FFs* target) {
    uint32_t n = self->GroupCount;
    if (n > 0) {
      uint8_t d[5];
      Digits85(self->GroupValue << (8 * (4 - n)), d);  // padded with zero bytes
      PutOut(target, d, n + 1);
      self->GroupCount = self->GroupValue = 0;
    }
    PutOut(target, "~>", 2);
  });
}

}  // namespace

// ===== ASCIIHex ===============================================================================

namespace {

int FFsHex_FillBuffer(FFsHex* self) {
  FFs* s = Self(self);
  FFswEOD* e = Eod(self);
  if (e->AtEOD) return FFS_EndOfData(s);
  FFs* src = Filt(self)->File;
  uint8_t* out = s->Buffer;
  uint8_t* const limit = s->Buffer + s->BufferSize;
  int high = -1;  // a first digit waiting for its second
  bool ended = false;
  while (out < limit) {
    if (!FFS_Refill(src)) {
      ended = true;
      break;
    }
    uint8_t* p = src->ReadPtr;
    uint8_t* const end = src->ReadLimit;
    while (p < end && out < limit) {
      uint8_t c = *p;
      if (c <= 32) {
        ++p;
        continue;
      }
      int d = rt_hexdigit(c);
      if (d < 0) {
        if (c == '>') ++p;  // any other character stays unread
        ended = true;
        break;
      }
      ++p;
      if (high < 0) {
        high = d;
      } else {
        *out++ = static_cast<uint8_t>(high << 4 | d);
        high = -1;
      }
    }
    FFsFilter_SetInput(Filt(self), p);
    if (ended) break;
  }
  if (ended) {
    if (high >= 0) *out++ = static_cast<uint8_t>(high << 4);  // "A>" is 0xA0
    e->AtEOD = 1;
  } else if (PeekPast(src, [](uint8_t c) { return c <= 32; }) == '>') {
    ++src->ReadPtr;
    e->AtEOD = 1;
  }
  return Deliver(s, out, e->AtEOD != 0);
}

int FFsHex_FlushBuffer(FFsHex* self) {
  static const char kDigits[] = "0123456789ABCDEF";
  return FlushEach(
      self,
      [self](Staged& st, uint8_t b) {
        uint8_t* d = st.Reserve(3);
        d[0] = static_cast<uint8_t>(kDigits[b >> 4]);
        d[1] = static_cast<uint8_t>(kDigits[b & 15]);
        int n = 2;
        self->Column += 2;
        if (self->Column > 63) {
          d[n++] = '\n';
          self->Column = 0;
        }
        st.Commit(n);
      },
      [] {});
}

void FFsHex_Close(FFsHex* self) {
  CloseEncoding(self, [](FFs* target) { PutOut(target, ">", 1); });
}

}  // namespace

// ===== RunLength ==============================================================================

namespace {

FFsRlc* FFsRlc_New(GcoClass* c, FFs* stream, int32_t recordSize, uint32_t mode) {
  FFsRlcBind_C(c);
  if (recordSize < 0) FFS_THROW(kErr_RangeCheck);
  if (recordSize > kFFsMaxRecordSize) FFS_THROW(kErr_LimitCheck);
  bool records = (mode & FFS_WRITE) && !(mode & FFS_READ) && recordSize > 0;
  // A record writer's window is exactly one record.
  FFsRlc* f = FFsFilterMake<FFsRlc>(c, stream, mode, nullptr,
                                    records ? static_cast<uint64_t>(recordSize) : 0);
  if (!f) return nullptr;
  f->RecordSize = records ? recordSize : 0;
  return f;
}

// A refill found the data ended: the decoder closes itself. A source that
// others also hold is let go at once; one only the filter holds is closed
// (its use goes with Destroy). The buffer stays until Destroy.
int EndOfDataClosing(FFsRlc* self) {
  FFs* s = Self(self);
  FFS_EndOfData(s);
  if (!s->Closed) {
    s->Closed = 1;
    FFs*& file = Filt(self)->File;
    if (file && GCO_GetUseCount(file) > 1)
      GCO_DisPtr(&file);
    else if (file)
      FFsClose(file);
  }
  return 0;
}

int FFsRlc_FillBuffer(FFsRlc* self) {
  FFs* s = Self(self);
  FFswEOD* e = Eod(self);
  if (e->AtEOD) return EndOfDataClosing(self);
  FFs* src = Filt(self)->File;
  uint8_t* out = s->Buffer;
  uint8_t* const limit = s->Buffer + s->BufferSize;
  bool ended = false;
  while (limit - out >= 128) {
    int length = FFS_GetByte(src);
    if (length < 0 || length == 128) {
      ended = true;
      break;
    }
    if (length < 128) {
      int64_t n = length + 1;
      int64_t got = FFsRead(src, out, n);
      out += got;
      if (got < n) {
        ended = true;  // a short literal: the source ended
        break;
      }
    } else {
      int b = FFS_GetByte(src);
      if (b < 0) {
        ended = true;
        break;
      }
      std::memset(out, b, static_cast<size_t>(257 - length));
      out += 257 - length;
    }
  }
  if (!ended && FFS_PeekByte(src) == 128) {
    ++src->ReadPtr;
    ended = true;
  }
  if (ended) e->AtEOD = 1;
  if (ended && out == s->Buffer) return EndOfDataClosing(self);
  return FFS_SetWindow(s, s->Buffer, out);
}

// Writes literal bytes [p, end) in pieces of at most 128.
void PutLiterals(Staged& st, const uint8_t* p, const uint8_t* end) {
  while (p < end) {
    int n = end - p > 128 ? 128 : static_cast<int>(end - p);
    uint8_t* d = st.Reserve(n + 1);
    d[0] = static_cast<uint8_t>(n - 1);
    std::memcpy(d + 1, p, static_cast<size_t>(n));
    st.Commit(n + 1);
    p += n;
  }
}

int FFsRlc_FlushBuffer(FFsRlc* self) {
  FFs* s = Self(self);
  uint8_t* const buffer = s->Buffer;
  uint8_t* const end = s->WritePtr;
  if (buffer == end) return 0;
  // Streaming: the last 128 bytes are not scanned, so that a run there can
  // still grow with the next bytes.
  bool streaming = self->RecordSize == 0 && !self->FinalFlush;
  int64_t length = end - buffer;
  int64_t scanEnd = streaming ? length - 128 : length - 1;
  Staged st(Filt(self)->File);
  int64_t lit = 0;  // first pending literal byte
  int64_t i = 0;
  while (i < scanEnd) {
    if (buffer[i] != buffer[i + 1]) {
      ++i;
      continue;
    }
    int64_t count = 2;
    while (count < 128 && i + count < length && buffer[i + count] == buffer[i]) ++count;
    PutLiterals(st, buffer + lit, buffer + i);
    uint8_t* d = st.Reserve(2);
    d[0] = static_cast<uint8_t>(257 - count);
    d[1] = buffer[i];
    st.Commit(2);
    i += count;
    lit = i;
  }
  if (streaming) {
    // Only whole 128-byte literal pieces go now; the rest moves to the
    // start of the buffer for the next flush.
    while (i - lit >= 128) {
      PutLiterals(st, buffer + lit, buffer + lit + 128);
      lit += 128;
    }
    st.Drain();
    int64_t keep = length - lit;
    std::memmove(buffer, buffer + lit, static_cast<size_t>(keep));
    s->WritePtr = buffer + keep;
  } else {
    PutLiterals(st, buffer + lit, end);
    s->WritePtr = buffer;
    st.Drain();
  }
  return 1;
}

int FFsRlc_Flush(FFsRlc* self) {
  FFs* s = Self(self);
  if (!(s->Mode & FFS_WRITE)) return FFswEOD_Flush(Eod(self));
  struct Final {
    FFsRlc* f;
    ~Final() { f->FinalFlush = 0; }
  } final{self};
  self->FinalFlush = 1;
  return FFswEOD_Flush(Eod(self));
}

void FFsRlc_Close(FFsRlc* self) {
  FFs* s = Self(self);
  if (!s->Closed && !(s->Mode & FFS_WRITE)) {
    // A source that others also hold is let go at once.
    FFs*& file = Filt(self)->File;
    if (file && GCO_GetUseCount(file) > 1) GCO_DisPtr(&file);
  }
  CloseEncoding(self, [](FFs* target) { PutOut(target, "\x80", 1); });
}

}  // namespace

// ===== classes ================================================================================

FFS_CLASS(FFs85, {
    .instance = {gco::slot<FFsOp::Close, FFs85_Close>(),             // encoder: last group, "~>"
                 gco::slot<FFsOp::FillBuffer, FFs85_FillBuffer>(),   // decode
                 gco::slot<FFsOp::FlushBuffer, FFs85_FlushBuffer>()},  // encode
    .klass = {gco::slot<FFs85Cls::New, FFs85_New>()},
})

FFS_CLASS(FFsHex, {
    .instance = {gco::slot<FFsOp::Close, FFsHex_Close>(),            // encoder: ">"
                 gco::slot<FFsOp::FillBuffer, FFsHex_FillBuffer>(),
                 gco::slot<FFsOp::FlushBuffer, FFsHex_FlushBuffer>()},
    .klass = {},
})

FFS_CLASS(FFsRlc, {
    .instance = {gco::slot<FFsOp::Close, FFsRlc_Close>(),            // encoder: end byte 128
                 gco::slot<FFsOp::Flush, FFsRlc_Flush>(),            // encoder: final flush
                 gco::slot<FFsOp::FillBuffer, FFsRlc_FillBuffer>(),
                 gco::slot<FFsOp::FlushBuffer, FFsRlc_FlushBuffer>()},
    .klass = {gco::slot<FFsRlcCls::New, FFsRlc_New>()},
})
