// Stream views and structural filters: FFsMask (joined byte ranges), FFsTap
// (an independent window, FFs.Clone's result), FFsSeekRel (look-back for
// non-seekable streams), FFsSub (SubFileDecode), FFsInvert, FFsByteSwap and
// FFsPassThru.
#include <algorithm>
#include <cstring>

#include "streams/ffs.h"
#include "streams/ffs_imp.h"

namespace {

// Nearly all the streams here wrap a source stream and produce data one window at a time: a refill
// puts source bytes into Buffer and publishes them between ReadPtr and ReadLimit, or reports the
// end through FFS_EndOfData. The stored position belongs to the end of the window, so the Tell
// methods subtract the unread bytes, and a seek has to change position and window together. The
// source is shared state that other readers may move, so the views either reposition it, restore
// it afterwards or check that its window is unchanged. The pass-through filter has no buffer of
// its own and works on its source's. The tables at the end bind these functions to the operation
// slots of their classes.
constexpr uint64_t kInt64Max = static_cast<uint64_t>(INT64_MAX);

// a + b for seek targets; saturates instead of overflowing.
int64_t AddSaturated(int64_t a, int64_t b) {
  int64_t r;
  // Addition can overflow only when both operands have the same sign, so the sign of b alone tells
  // which limit was crossed.
  if (__builtin_add_overflow(a, b, &r)) return b < 0 ? INT64_MIN : INT64_MAX;
  return r;
}

// =============================================================================
// FFsMask

FFs* MaskStream(FFsMask* m) { return &m->super.super.super; }
FFs*& MaskFile(FFsMask* m) { return m->super.super.File; }

// The three arrays belong to the mask, which allocated them in FFsMask_New. Their pointers are
// cleared before the base destructor runs on the same object, so it never sees a freed one.
void FFsMask_Destroy(FFsMask* self) {
  rt_free(self->Offsets);
  rt_free(self->Lengths);
  rt_free(self->Starts);
  self->Offsets = self->Lengths = self->Starts = nullptr;
  FFsFilter_Destroy(&self->super.super);
}

// The result counts bytes of the joined ranges, not source offsets. Starts[Current] + InRange is
// the position just after the last byte buffered. With range lengths 10 and 5, Current 1, InRange
// 2 and 4 bytes unread, it is 10 + 2 - 4 = 8. A null ReadPtr counts as nothing unread.
int64_t FFsMask_Tell(FFsMask* self) {
  FFs* s = MaskStream(self);
  int64_t unread = s->ReadPtr ? s->ReadLimit - s->ReadPtr : 0;
  return static_cast<int64_t>(self->Starts[self->Current] + self->InRange) - unread;
}

int64_t FFsMask_GetSize(FFsMask* self) { return static_cast<int64_t>(self->Total); }

// Called at the start of a refill, so the figure covers what was consumed before it: position 50
// of 200 gives 25. An empty mask reports 100. The callback runs only when the whole percentage
// changes, and a nonzero answer from it aborts the read by raising an error.
void ReportMaskProgress(FFsMask* self) {
  if (!self->Progress) return;
  int32_t percent = 100;
  if (self->Total > 0) {
    float ratio = 100.0f * static_cast<float>(FFsMask_Tell(self)) / static_cast<float>(self->Total);
    percent = ratio <= 0.0f ? 0 : ratio >= 100.0f ? 100 : static_cast<int32_t>(ratio);
  }
  if (percent == self->LastPercent) return;
  self->LastPercent = percent;
  if (self->Progress(percent, self->ProgressData)) FFS_THROW(kErr_Abort);
}

// One window may join several ranges. With offsets 100 and 300, lengths 4 and 6 and a large enough
// buffer, a refill delivers source bytes 100 to 103 followed directly by 300 to 305.
int FFsMask_FillBuffer(FFsMask* self) {
  FFs* s = MaskStream(self);
  ReportMaskProgress(self);
  if (self->super.AtEOD || !s->ReadPtr) return FFS_EndOfData(s);
  FFs* src = MaskFile(self);
  int64_t want = static_cast<int64_t>(self->Offsets[self->Current] + self->InRange);
  // The source is shared, so another reader may have moved it since the last refill. It is sought
  // only when its position differs from the expected one.
  if (FFsTell(src) != want) FFsSeek(src, want, FFS_BEGIN);
  uint8_t* p = s->Buffer;
  uint8_t* end = s->Buffer + s->BufferSize;
  while (p < end && !self->super.AtEOD) {
    // Tested before reading, so ranges of length 0 are stepped over without a read. When the last
    // range is used up AtEOD is set, but bytes already gathered are still delivered; the next call
    // reports the end.
    if (self->InRange >= self->Lengths[self->Current]) {
      if (self->Current + 1 >= self->Count) {
        self->super.AtEOD = 1;
        break;
      }
      ++self->Current;
      self->InRange = 0;
      if (!FFsSeek(src, static_cast<int64_t>(self->Offsets[self->Current]), FFS_BEGIN)) {
        self->super.AtEOD = 1;
        break;
      }
      continue;
    }
    uint64_t rest = self->Lengths[self->Current] - self->InRange;
    // The minimum is taken in unsigned 64-bit arithmetic because a range can be far larger than
    // the buffer. The result never exceeds the room left, so the cast back is lossless.
    int64_t k = static_cast<int64_t>(std::min<uint64_t>(rest, static_cast<uint64_t>(end - p)));
    int64_t got = FFsRead(src, p, k);
    p += got;
    self->InRange += static_cast<uint64_t>(got);
    if (got < k) break;  // the source ended inside the range
  }
  if (p == s->Buffer) return FFS_EndOfData(s);
  return FFS_SetWindow(s, s->Buffer, p);
}

// Targets outside the mask are clamped to its start or end instead of being refused. For FFS_END
// the offset is added to the total length, so going back from the end takes a negative offset.
int FFsMask_Seek(FFsMask* self, int64_t offset, int origin) {
  int64_t target = 0;
  switch (origin) {
    case FFS_BEGIN:
      target = offset;
      break;
    case FFS_CURRENT:
      target = AddSaturated(FFsMask_Tell(self), offset);
      break;
    case FFS_END:
      target = AddSaturated(static_cast<int64_t>(self->Total), offset);
      break;
    default:
      RT_FAIL("assert: 0");
  }
  if (target <= 0) {
    self->Current = 0;
    self->InRange = 0;
  } else if (static_cast<uint64_t>(target) >= self->Total) {
    // The end is represented as the last range fully used. The next refill then finds nothing left
    // in it and sets AtEOD. A mask of total length 0 does not get here, since each target is then
    // either <= 0 or handled with InRange equal to a length of 0.
    self->Current = self->Count - 1;
    self->InRange = self->Lengths[self->Current];
  } else {
    // The last range starting at or before the target holds it (a range of
    // length 0 is followed by one with the same start).
    uint64_t* found =
        std::upper_bound(self->Starts, self->Starts + self->Count, static_cast<uint64_t>(target));
    // With Starts 0, 10, 10, 15 and target 10, upper_bound yields index 3, so Current becomes 2
    // and InRange 0; the empty range 1 is passed over. The subtraction cannot go below zero
    // because Starts[0] is 0 and the target is positive here.
    self->Current = static_cast<uint64_t>(found - self->Starts) - 1;
    self->InRange = static_cast<uint64_t>(target) - self->Starts[self->Current];
  }
  FFsSeek(MaskFile(self), static_cast<int64_t>(self->Offsets[self->Current] + self->InRange),
          FFS_BEGIN);
  // FillBuffer refuses to read while AtEOD is set or ReadPtr is null, so both are reset to let a
  // stream that had ended read again. The empty window also forces the next read to refill from
  // the new position.
  self->super.AtEOD = 0;
  FFs* s = MaskStream(self);
  s->ReadPtr = s->ReadLimit = s->Buffer;
  return 1;
}

int FFsMask_FlushBuffer(FFsMask*) { RT_FAIL("assert: 0"); }

// Percentages run from 0 to 100, so -1 matches none of them and the new callback is called at the
// next refill whatever was reported before.
void FFsMask_SetProgressCallback(FFsMask* self, FFsProgressFn fn, void* data) {
  self->Progress = fn;
  self->ProgressData = data;
  self->LastPercent = -1;
}

FFsMask* FFsMask_New(GcoClass* c, FFs* stream, uint64_t n, const uint64_t* offsets,
                     const uint64_t* lengths) {
  // An unsuitable source or an empty list gives a null result, while bad ranges or too many of
  // them raise an error. Random access is required because ranges may lie in any order and refills
  // seek between them.
  if (!stream || n == 0 || !FFS_IsRead(stream) || !FFS_IsRandom(stream)) return nullptr;
  if (n > (uint64_t{1} << 24)) FFS_THROW(kErr_LimitCheck);
  uint64_t total = 0;
  for (uint64_t i = 0; i < n; ++i) {
    // The checks subtract from the limit so that they cannot overflow themselves. They guarantee
    // that each offset + length and the running total fit in int64_t, which the signed casts in
    // Tell, FillBuffer and Seek depend on.
    if (offsets[i] > kInt64Max || lengths[i] > kInt64Max - offsets[i] ||
        lengths[i] > kInt64Max - total)
      FFS_THROW(kErr_RangeCheck);
    total += lengths[i];
  }
  FFsMaskBind_C(c);
  // The reference holds the mask while its arrays are filled in; release() hands it to the caller.
  GcoRef<FFsMask> m(FFsFilterMake<FFsMask>(c, stream, FFS_READ | FFS_RANDOM));
  auto count = static_cast<int64_t>(n);
  m->Offsets = static_cast<uint64_t*>(rt_allocX(count, sizeof(uint64_t)));
  m->Lengths = static_cast<uint64_t*>(rt_allocX(count, sizeof(uint64_t)));
  m->Starts = static_cast<uint64_t*>(rt_allocX(count, sizeof(uint64_t)));
  uint64_t start = 0;
  for (uint64_t i = 0; i < n; ++i) {
    m->Offsets[i] = offsets[i];
    m->Lengths[i] = lengths[i];
    // Starts[i] is the sum of the lengths before range i: lengths 4, 6 and 5 give 0, 4 and 10. The
    // values never decrease, as the binary search in FFsMask_Seek requires.
    m->Starts[i] = start;
    start += lengths[i];
  }
  m->Count = n;
  m->Total = total;
  m->LastPercent = -1;
  FFsSeek(stream, static_cast<int64_t>(offsets[0]), FFS_BEGIN);
  return m.release();
}

// =============================================================================
// FFsTap

FFs* TapStream(FFsTap* t) { return &t->super.super; }
FFs* TapFile(FFsTap* t) { return t->super.File; }

// Shared by creation and cloning. It only records the position and size and leaves the source
// where it is.
FFsTap* MakeTap(GcoClass* c, FFs* stream, uint64_t position, uint64_t size) {
  auto* t = FFsFilterMake<FFsTap>(c, stream, FFS_READ | FFS_RANDOM);
  t->Position = position;
  t->SourceSize = size;
  return t;
}

FFsTap* FFsTap_New(GcoClass* c, FFs* stream) {
  FFs* ffs = stream;
  // The source must be readable, seekable and not writable. The tap takes the size once and keeps
  // it, so it relies on a length that does not change underneath it.
  RT_ASSERT(FFS_IsRead(ffs) && FFS_IsRandom(ffs) && !FFS_IsWrite(ffs));
  if (ffs->Closed) FFS_THROW(kErr_IOError);
  FFsTapBind_C(c);
  int64_t position = FFsTell(ffs);
  int64_t size = FFsGetSize(ffs);
  // A negative position or size means the source does not know it. The tap cannot work without
  // both, and the unsigned casts below would turn them into huge values.
  if (position < 0 || size < 0) FFS_THROW(kErr_IOError);
  return MakeTap(c, ffs, static_cast<uint64_t>(position), static_cast<uint64_t>(size));
}

// Position is the source offset of the next refill, just past the buffered bytes. With Position
// 4096 and 96 bytes unread the result is 4000.
int64_t FFsTap_Tell(FFsTap* self) {
  FFs* s = TapStream(self);
  int64_t unread = s->ReadPtr ? s->ReadLimit - s->ReadPtr : 0;
  return static_cast<int64_t>(self->Position) - unread;
}

// Borrows the source for one read: its position is noted, the tap's own data is read, and the
// position is put back. This lets the source's own reader and several taps take turns without
// disturbing each other.
int FFsTap_FillBuffer(FFsTap* self) {
  FFs* s = TapStream(self);
  FFs* src = TapFile(self);
  if (!s->ReadPtr || self->Position >= self->SourceSize) return FFS_EndOfData(s);
  if (!src || src->Closed) FFS_THROW(kErr_IOError);
  int64_t back = FFsTell(src);
  if (!FFsSeek(src, static_cast<int64_t>(self->Position), FFS_BEGIN)) FFS_THROW(kErr_IOError);
  // Capped at the size taken at creation, so bytes beyond it are never requested.
  int64_t want = static_cast<int64_t>(std::min(self->SourceSize - self->Position, s->BufferSize));
  int64_t got = FFsRead(src, s->Buffer, want);
  // Restored before the result is checked, so a read that returns nothing still leaves the source
  // where its own reader had it. Since Position is below SourceSize here, an empty read counts as
  // an error and not as the end.
  if (back >= 0) FFsSeek(src, back, FFS_BEGIN);
  if (got == 0) FFS_THROW(kErr_IOError);
  self->Position += static_cast<uint64_t>(got);
  return FFS_SetWindow(s, s->Buffer, s->Buffer + got);
}

// Tries the target on the source itself and then puts the source back. Position and window change
// only when the source accepts the seek and can tell its position; otherwise the tap stays as it
// was.
int FFsTap_Seek(FFsTap* self, int64_t offset, int origin) {
  FFs* src = TapFile(self);
  if (!src || src->Closed) FFS_THROW(kErr_IOError);
  int64_t target = 0;
  switch (origin) {
    case FFS_BEGIN:
      target = offset;
      break;
    case FFS_CURRENT:  // relative to the tap, not to the source
      target = AddSaturated(FFsTap_Tell(self), offset);
      break;
    case FFS_END:
      target = AddSaturated(static_cast<int64_t>(self->SourceSize), offset);
      break;
    default:
      RT_FAIL("assert: 0");
  }
  if (target < 0) return 0;
  int64_t back = FFsTell(src);
  int answer = FFsSeek(src, target, FFS_BEGIN);
  if (answer) {
    // The source is asked where it landed because it may adjust the target. A 100-byte FFsMask
    // sought to 150 stops at 100, and the tap has to record 100.
    int64_t position = FFsTell(src);
    if (position >= 0) {
      self->Position = static_cast<uint64_t>(position);
      FFs* s = TapStream(self);
      s->ReadPtr = s->ReadLimit = s->Buffer;
    } else {
      answer = 0;
    }
  }
  if (back >= 0) FFsSeek(src, back, FFS_BEGIN);
  return answer;
}

int64_t FFsTap_GetSize(FFsTap* self) { return static_cast<int64_t>(self->SourceSize); }

int FFsTap_FlushBuffer(FFsTap*) { FFS_THROW(kErr_AbstractMethod); }

// Flushing a tap drops the rest of its own data; the shared source stays.
int FFsTap_Flush(FFsTap* self) {
  // With Position at SourceSize each later refill takes the end path, until a seek sets a smaller
  // position and a fresh window.
  self->Position = self->SourceSize;
  FFS_EndOfData(self);
  return 0;
}

// The copy starts at Tell, the next byte this tap would deliver, and not at Position, which lies
// past the buffered bytes. It reads the same source directly instead of stacking a tap on a tap,
// and inherits the recorded size.
Generic* FFsTap_Clone(FFsTap* self) {
  FFs* s = TapStream(self);
  if (!s->ReadPtr) FFS_THROW(kErr_IOError);
  FFs* src = TapFile(self);
  if (!src || src->Closed) FFS_THROW(kErr_IOError);
  return gco::AsGeneric(MakeTap(GCO_ClassOf(gco::AsGeneric(self)), src,
                                static_cast<uint64_t>(FFsTap_Tell(self)), self->SourceSize));
}

// =============================================================================
// FFsSeekRel
//
// Each refill copies bytes from the source's window into this stream's own
// buffer behind the last LookBack bytes already delivered. The bytes
// [Linked, ReadLimit) are still present, unchanged, just before the source's
// read pointer (as long as the source's window is the one recorded in
// SrcBuffer/SrcPtr/SrcLimit), so unread bytes can be handed back to it.

FFs* RelStream(FFsSeekRel* r) { return &r->super; }

// All three pointers must match, so a read or refill of the source by someone else normally shows
// up here. Without a source the answer is false.
bool SourceUnchanged(const FFsSeekRel* self) {
  const FFs* src = self->File;
  return src && src->Buffer == self->SrcBuffer && src->ReadPtr == self->SrcPtr &&
         src->ReadLimit == self->SrcLimit;
}

// Must follow each step in which this stream itself moves the source. Otherwise SourceUnchanged
// would take that move for a foreign one and unread bytes would no longer be given back.
void RecordSource(FFsSeekRel* self) {
  FFs* src = self->File;
  self->SrcBuffer = src ? src->Buffer : nullptr;
  self->SrcPtr = src ? src->ReadPtr : nullptr;
  self->SrcLimit = src ? src->ReadLimit : nullptr;
}

// Seeks a seekable source back over this stream's unread bytes, which then
// leave this stream's window; false when the source cannot go back (its
// errors are dropped: the source then stays where it was).
bool SeekSourceBack(FFsSeekRel* self) {
  FFs* s = RelStream(self);
  FFs* src = self->File;
  const int64_t n = s->ReadLimit - s->ReadPtr;
  bool done = false;
  rt_TryBlock blk;
  RT_TRY(blk) {
    const int64_t at = FFsTell(src);
    // The test at >= n keeps the target from going below zero when the source has delivered fewer
    // bytes than are to be returned.
    done = at >= n && FFsSeek(src, at - n, FFS_BEGIN) != 0;
  }
  RT_CATCH(blk) { done = false; }
  if (!done) return false;
  // Window end and Base drop by the same n, so FFsSeekRel_Tell is unchanged. Linked moves to the
  // end because the seek may have replaced the source's window, which leaves no byte here known to
  // precede its read pointer.
  s->ReadLimit = s->ReadPtr;
  self->Base -= static_cast<uint64_t>(n);
  self->Linked = s->ReadLimit;
  RecordSource(self);
  return true;
}

// Gives the unread bytes back to the source so that its next reader gets
// them; this stream's window then ends where the source resumes. Bytes
// still in the source's window just before its read pointer are handed
// back by moving that pointer; a seekable source is sought back over any
// others. Bytes of an earlier window of a source that cannot seek are no
// longer anywhere in the source: only those after them go back.
void GiveBack(FFsSeekRel* self) {
  FFs* s = RelStream(self);
  FFs* src = self->File;
  // If the source was used by someone else in the meantime, the bytes before its read pointer are
  // no longer the ones copied here, and moving it would disturb the other reader.
  if (!src || !s->ReadPtr || !SourceUnchanged(self)) return;
  // Suppose 100 bytes are unread and the first 30 lie before Linked. A seekable source is sought
  // back over all 100. Otherwise only the last 70 return, by moving the source's read pointer, and
  // the 30 stay readable in this stream.
  uint8_t* from = std::max(s->ReadPtr, self->Linked);
  int64_t back = s->ReadLimit - from;
  const bool inWindow = from == s->ReadPtr && src->ReadPtr - src->Buffer >= back;
  if (!inWindow && FFS_IsSeekableRead(src) && SeekSourceBack(self)) return;
  if (back <= 0 || src->ReadPtr - src->Buffer < back) return;
  src->ReadPtr -= back;
  s->ReadLimit = from;
  self->Base -= static_cast<uint64_t>(back);
  if (self->Linked > s->ReadLimit) self->Linked = s->ReadLimit;
  RecordSource(self);
}

// At the end of data ReadPtr is null, so the place is taken from Saved, which FillBuffer set. That
// keeps Tell working and lets a seek go back into the kept bytes after the end.
uint8_t* RelCurrent(FFsSeekRel* self) {
  FFs* s = RelStream(self);
  if (s->ReadPtr) return s->ReadPtr;
  return self->Saved ? self->Saved : s->ReadLimit;
}

FFsSeekRel* FFsSeekRel_New(GcoClass* c, FFs* stream, int32_t lookBack) {
  if (lookBack < 0 || lookBack > (1 << 20)) FFS_THROW(kErr_RangeCheck);
  FFsSeekRelBind_C(c);
  // The look-back is added on top of the default size, so even with LookBack bytes kept, a refill
  // has a full default buffer's room for new data.
  uint64_t size = FFs_DefaultBufferSize(c) + static_cast<uint64_t>(lookBack);
  auto* r = FFsMake<FFsSeekRel>(c, nullptr, size);
  r->super.Mode = FFS_READ;
  r->File = stream;
  // This reference to the source is held until FFsSeekRel_Destroy drops it; closing gives back
  // bytes but keeps the reference.
  if (stream) GCO_Use(stream);
  r->LookBack = lookBack;
  r->FirstRefill = 1;
  r->super.WritePtr = r->super.WriteLimit = r->super.Buffer;  // nothing is written here
  r->Linked = r->super.Buffer;
  return r;
}

void FFsSeekRel_Close(FFsSeekRel* self) {
  if (self->super.Closed) return;
  // Has to come before FFs_Close, while the window still describes the unread bytes.
  GiveBack(self);
  FFs_Close(&self->super);
}

void FFsSeekRel_Destroy(FFsSeekRel* self) {
  // A closed stream has already given its bytes back, and the source may have been read since.
  if (!self->super.Closed) GiveBack(self);
  GCO_DisPtr(&self->File);
  FFs_Destroy(&self->super);
}

// Takes bytes straight from the source's window by advancing its read pointer, with no read call.
// The copied bytes therefore remain just before that pointer, where GiveBack can return them.
int FFsSeekRel_FillBuffer(FFsSeekRel* self) {
  FFs* s = RelStream(self);
  FFs* src = self->File;
  if (!s->ReadPtr) return 0;
  // Keep the last LookBack bytes delivered at the start of the buffer.
  int64_t have = s->ReadLimit - s->Buffer;
  // With 1000 bytes in the buffer and LookBack 64, the last 64 move to the front and everything
  // shifts by 936. Linked shifts too, but not below Buffer. The window counts as fully read here,
  // so a refill must come only when it is used up.
  int64_t keep = std::min<int64_t>(have, self->LookBack);
  if (keep < have) {
    int64_t shift = have - keep;
    std::memmove(s->Buffer, s->ReadLimit - keep, static_cast<size_t>(keep));
    self->Linked = self->Linked - shift < s->Buffer ? s->Buffer : self->Linked - shift;
    s->ReadLimit = s->Buffer + keep;
  }
  s->ReadPtr = s->ReadLimit;
  // After foreign use of the source the kept bytes no longer sit before its read pointer. Only
  // bytes copied from now on count as linked.
  if (!SourceUnchanged(self)) self->Linked = s->ReadLimit;
  if (!src || !src->ReadPtr || src->ReadPtr >= src->ReadLimit) {
    bool more = src && FFS_Refill(src);
    self->Linked = s->ReadLimit;  // the source's window was replaced
    if (!more) {
      // Records where reading stopped before the end is reported, for RelCurrent.
      self->Saved = s->ReadLimit;
      RecordSource(self);
      return FFS_EndOfData(s);
    }
  }
  int64_t room = s->Buffer + s->BufferSize - s->ReadLimit;
  // One source window at most is taken per refill; a larger room is not filled by further source
  // refills.
  int64_t take = std::min<int64_t>(room, src->ReadLimit - src->ReadPtr);
  std::memcpy(s->ReadLimit, src->ReadPtr, static_cast<size_t>(take));
  src->ReadPtr += take;
  s->ReadLimit += take;
  // Base is the stream position of ReadLimit, so it grows with each byte taken and shrinks when
  // bytes go back.
  self->Base += static_cast<uint64_t>(take);
  self->FirstRefill = 0;
  RecordSource(self);
  return 1;
}

// With Base 500 and 20 bytes unread the result is 480.
int64_t FFsSeekRel_Tell(FFsSeekRel* self) {
  return RelCurrent(self) - self->super.ReadLimit + static_cast<int64_t>(self->Base);
}

// Moves inside the buffer just shift ReadPtr; forward moves past it read and discard. Seeking from
// the end is ruled out, as the size is unknown.
int FFsSeekRel_Seek(FFsSeekRel* self, int64_t offset, int relative) {
  RT_ASSERT(relative == FFS_BEGIN || relative == FFS_CURRENT);
  FFs* s = RelStream(self);
  uint8_t* cur = RelCurrent(self);
  int64_t tell = FFsSeekRel_Tell(self);
  int64_t target = relative == FFS_BEGIN ? offset : AddSaturated(tell, offset);
  int64_t delta = target - tell;
  // All bytes before the current one in the buffer can be reached, not just LookBack of them: with
  // 64 kept bytes and 200 read after them, a seek may go back 264.
  if (target < 0 || delta < -(cur - s->Buffer)) FFS_THROW(kErr_IOError);  // beyond the look-back
  if (delta <= s->ReadLimit - cur) {
    s->ReadPtr = cur + delta;
    // A non-null ReadPtr makes a stream that had ended readable again, so the saved place no
    // longer applies.
    self->Saved = nullptr;
    return 1;
  }
  if (!s->ReadPtr) return 0;  // at the end already
  int64_t skip = delta - (s->ReadLimit - cur);
  // Marks the window as used up, which a refill requires. With 30 bytes unread and a move of 100,
  // the loop still has 70 to discard. If the source ends first, the result is 0 and the bytes
  // skipped so far stay consumed.
  s->ReadPtr = s->ReadLimit;
  while (skip > 0) {
    if (!FFS_Refill(s)) return 0;
    int64_t k = std::min<int64_t>(skip, s->ReadLimit - s->ReadPtr);
    s->ReadPtr += k;
    skip -= k;
  }
  return 1;
}

int64_t FFsSeekRel_GetSize(FFsSeekRel*) { return -1; }

int FFsSeekRel_FlushBuffer(FFsSeekRel*) { RT_FAIL("unimplemented"); }

// The unread bytes go back first so that the source's clone starts where this stream stands, as
// far as they can be returned. The new stream takes its own reference to that clone and starts
// with an empty buffer, so it cannot seek back before its start.
Generic* FFsSeekRel_Clone(FFsSeekRel* self) {
  GiveBack(self);
  if (!self->File) return nullptr;
  GcoRef<FFs> copy(FFsClone(self->File));
  if (!copy) return nullptr;
  return gco::AsGeneric(
      FFsSeekRel_New(GCO_ClassOf(gco::AsGeneric(self)), copy.get(), self->LookBack));
}

// =============================================================================
// FFsSub
//
// The end string is matched with its prefix function, reading every source
// byte once: while a prefix of the string matches, its bytes are held back
// (they are the string's own first bytes, so nothing is stored); a mismatch
// releases those that can no longer start a match.

FFs* SubStream(FFsSub* f) { return &f->super.super.super; }
FFs*& SubFile(FFsSub* f) { return f->super.super.File; }

void FFsSub_Destroy(FFsSub* self) {
  rt_free(self->EndString);
  rt_free(self->Fail);
  self->EndString = nullptr;
  self->Fail = nullptr;
  FFsFilter_Destroy(&self->super.super);
}

FFsSub* FFsSub_New(GcoClass* c, FFs* stream, uint32_t count, const uint8_t* endString,
                   int32_t endLength, uint32_t mode) {
  if (endLength < 0 || endLength > 65535) FFS_THROW(kErr_RangeCheck);
  const uint8_t* str = endLength > 0 ? endString : nullptr;
  if (!str) endLength = 0;
  // A count or end string is accepted for reading only, since FFsSub_FlushBuffer forwards written
  // bytes without looking at them.
  RT_ASSERT(mode == FFS_READ || (!count && !str));
  FFsSubBind_C(c);
  // The fill loop needs more than EndLength free bytes for a step. The enlarged buffer ensures
  // that an empty one has them even for the longest string.
  uint64_t size = FFs_DefaultBufferSize(c) + static_cast<uint64_t>(endLength);
  GcoRef<FFsSub> f(FFsFilterMake<FFsSub>(c, stream, mode, nullptr, size));
  f->Remaining = count;
  if (str) {
    f->EndString = static_cast<uint8_t*>(rt_dupe(str, endLength));
    f->EndLength = endLength;
    f->Fail = static_cast<int32_t*>(rt_allocX(endLength, sizeof(int32_t)));
    f->Fail[0] = 0;
    // Fail[i] is the length of the longest proper prefix of the string that also ends at byte i.
    // For "abab" the table is 0, 0, 1, 2. Each entry uses only earlier ones, so it is built from
    // left to right.
    for (int32_t i = 1, k = 0; i < endLength; ++i) {
      while (k > 0 && str[i] != str[k]) k = f->Fail[k - 1];
      if (str[i] == str[k]) ++k;
      f->Fail[i] = k;
    }
  }
  return f.release();
}

// Without an end string, bytes are copied up to the count. With one, it is searched for, and
// Remaining says how many occurrences belong to the data. In both cases the source is consumed
// only up to the end of the data, so its next reader continues right after it.
int FFsSub_FillBuffer(FFsSub* self) {
  FFs* s = SubStream(self);
  uint32_t& atEOD = self->super.AtEOD;
  if (atEOD) {
    GCO_DisPtr(&SubFile(self));
    return FFS_EndOfData(s);
  }
  if (!s->ReadPtr) return 0;
  FFs* src = SubFile(self);
  uint8_t* out = s->Buffer;
  uint8_t* end = s->Buffer + s->BufferSize;
  const uint8_t* str = self->EndString;
  const int32_t length = self->EndLength;
  if (!src) {
    atEOD = 1;
  } else if (length == 0) {
    // A count, or (count 0) everything: one source window at most.
    if (!FFS_Refill(src)) {
      atEOD = 1;
    } else {
      int64_t k = std::min<int64_t>(end - out, src->ReadLimit - src->ReadPtr);
      if (self->Remaining > 0) k = std::min<int64_t>(k, self->Remaining);
      std::memcpy(out, src->ReadPtr, static_cast<size_t>(k));
      src->ReadPtr += k;
      out += k;
      if (self->Remaining > 0) {
        self->Remaining -= static_cast<uint32_t>(k);
        // Zero also stands for "no limit", so the end must be noted at the moment the count runs
        // out; otherwise the next refill would copy everything that follows.
        if (self->Remaining == 0) atEOD = 1;
      }
    }
  } else {
    // Each step releases at most `length` bytes.
    while (end - out > length) {
      if (!FFS_Refill(src)) {
        // The source ended inside a partial match, so the held bytes were data after all and are
        // released.
        std::memcpy(out, str, static_cast<size_t>(self->Matched));
        out += self->Matched;
        self->Matched = 0;
        atEOD = 1;
        break;
      }
      uint8_t b = *src->ReadPtr;
      // For "abab" with "aba" held and 'a' arriving, Fail[2] = 1 releases "ab" and keeps "a". That
      // still does not fit, so Fail[0] = 0 releases the other "a". The new 'a' then starts a match
      // of length 1.
      while (self->Matched > 0 && b != str[self->Matched]) {
        int32_t still = self->Fail[self->Matched - 1];
        int32_t released = self->Matched - still;
        std::memcpy(out, str, static_cast<size_t>(released));
        out += released;
        self->Matched = still;
      }
      ++src->ReadPtr;
      // A mismatch at this point means that nothing is held, so the byte goes out directly.
      if (b != str[self->Matched]) {
        *out++ = b;
        continue;
      }
      if (++self->Matched < length) continue;
      // Matching starts afresh, so occurrences do not overlap: "aa" is counted once in "aaa".
      self->Matched = 0;
      if (self->Remaining == 0) {  // the end string ends the data and is dropped
        atEOD = 1;
        break;
      }
      std::memcpy(out, str, static_cast<size_t>(length));  // counted occurrences stay
      out += length;
      // With a count of 2 the first two occurrences are copied to the output and the data ends
      // right after the second.
      if (--self->Remaining == 0) {
        atEOD = 1;
        break;
      }
    }
  }
  if (out == s->Buffer) {
    // Closed while the source is still attached; its reference is dropped only afterwards.
    FFsClose(s);
    GCO_DisPtr(&SubFile(self));
    return FFS_EndOfData(s);
  }
  return FFS_SetWindow(s, s->Buffer, out);
}

int FFsSub_FlushBuffer(FFsSub* self) {
  FFs* s = SubStream(self);
  int64_t n = s->WritePtr - s->Buffer;
  // Emptied before the write, with the length kept in n, so the same bytes stay out of a later
  // flush even if the write raises an error.
  s->WritePtr = s->Buffer;
  if (n <= 0) return 0;
  if (SubFile(self)) FFsWrite(SubFile(self), s->Buffer, n);
  return 1;
}

// =============================================================================
// FFsInvert and FFsByteSwap

using ByteTransform = void (*)(uint8_t* p, int64_t n);

// Applying it twice restores the data, so reading and writing share it: 0x0F becomes 0xF0 and
// back.
void Complement(uint8_t* p, int64_t n) {
  for (int64_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(~p[i]);
}

// Pairs are counted from p and an odd last byte stays in place: 01 02 03 becomes 02 01 03.
void SwapPairs(uint8_t* p, int64_t n) {
  for (int64_t i = 0; i + 1 < n; i += 2) std::swap(p[i], p[i + 1]);
}

int TransformFill(FFsFilter* self, ByteTransform transform) {
  FFs* s = &self->super;
  if (!s->ReadPtr || !self->File) return FFS_EndOfData(s);
  int64_t n = FFsRead(self->File, s->Buffer, static_cast<int64_t>(s->BufferSize));
  if (n <= 0) return FFS_EndOfData(s);
  transform(s->Buffer, n);
  return FFS_SetWindow(s, s->Buffer, s->Buffer + n);
}

// The result is 0 when nothing is pending, when there is no source or when the write reports
// failure.
int TransformFlush(FFsFilter* self, ByteTransform transform) {
  FFs* s = &self->super;
  int64_t n = s->WritePtr - s->Buffer;
  if (n <= 0) return 0;
  transform(s->Buffer, n);
  // The buffer now holds transformed bytes. Emptying it before the write keeps a repeated flush
  // from transforming them a second time.
  s->WritePtr = s->Buffer;
  return self->File && FFsWrite(self->File, s->Buffer, n) != 0 ? 1 : 0;
}

int FFsInvert_FillBuffer(FFsInvert* self) { return TransformFill(&self->super, Complement); }
int FFsInvert_FlushBuffer(FFsInvert* self) { return TransformFlush(&self->super, Complement); }
int FFsByteSwap_FillBuffer(FFsByteSwap* self) { return TransformFill(&self->super, SwapPairs); }
int FFsByteSwap_FlushBuffer(FFsByteSwap* self) { return TransformFlush(&self->super, SwapPairs); }

// =============================================================================
// FFsPassThru: shares its source's buffer and windows; every forwarded
// operation hands the windows to the source and takes them back after.

void ToSource(FFsPassThru* self) {
  // Only the pointers are copied, since the buffer is the source's own. A closed source is left
  // untouched.
  FFs* s = &self->super.super;
  FFs* src = self->super.File;
  if (!src || src->Closed) return;
  src->ReadPtr = s->ReadPtr;
  src->ReadLimit = s->ReadLimit;
  src->WritePtr = s->WritePtr;
  src->WriteLimit = s->WriteLimit;
}

void FromSource(FFsPassThru* self) {
  FFs* s = &self->super.super;
  FFs* src = self->super.File;
  if (!src) return;
  // Buffer and size are taken over as well, because an operation on the source may have replaced
  // its buffer, and pointers into the old one would then be wrong.
  s->Buffer = src->Buffer;
  s->BufferSize = src->BufferSize;
  s->ReadPtr = src->ReadPtr;
  s->ReadLimit = src->ReadLimit;
  s->WritePtr = src->WritePtr;
  s->WriteLimit = src->WriteLimit;
}

// Runs op on the source with the windows handed over and back, also when
// op raises an error.
template <class F>
auto Forward(FFsPassThru* self, F&& op) {
  ToSource(self);
  // The destructor runs after op's result has been computed, so FromSource sees the source as op
  // left it.
  struct Back {
    FFsPassThru* self;
    ~Back() { FromSource(self); }
  } back{self};
  return op(self->super.File);
}

FFsFilter* FFsPassThru_New(GcoClass* c, FFs* stream, uint32_t mode) {
  RT_ASSERT(stream);
  if (stream->Closed) FFS_THROW(kErr_IOError);
  FFsPassThruBind_C(c);
  // Built directly on the source's buffer. FromSource then adopts its current window, so bytes
  // already buffered there are delivered first.
  auto* f = FFsFilterMake<FFsPassThru>(c, stream, mode, stream->Buffer, stream->BufferSize);
  FromSource(f);
  return &f->super;
}

FFs* FFsPassThru_SetBase(FFsPassThru* self, FFs* newBase) {
  FFs*& file = self->super.File;
  RT_ASSERT(file);
  // A source with a deeper base is a filter itself, and the replacement is passed down to it.
  // Otherwise the source is the base and is swapped here.
  if (FFsGetBase(file) != file)
    return Forward(self, [&](FFs* src) { return FFsSetBase(src, newBase); });
  // The old base must receive the windows before the pointer changes, so that it keeps the
  // position reached; afterwards the new one's are adopted. No reference count changes here: the
  // old pointer goes to the caller and newBase is stored as it is.
  ToSource(self);
  FFs* old = file;
  file = newBase;
  FromSource(self);
  return old;
}

int FFsPassThru_Flush(FFsPassThru* self) {
  return Forward(self, [](FFs* src) { return FFsFlush(src); });
}
int FFsPassThru_Seek(FFsPassThru* self, int64_t offset, int origin) {
  return Forward(self, [&](FFs* src) { return FFsSeek(src, offset, origin); });
}
// Even a query needs the hand-over: reading through the filter advances only the filter's copy of
// ReadPtr, and the source would otherwise compute its position from an outdated one.
int64_t FFsPassThru_Tell(FFsPassThru* self) {
  return Forward(self, [](FFs* src) { return FFsTell(src); });
}
int64_t FFsPassThru_GetSize(FFsPassThru* self) {
  return Forward(self, [](FFs* src) { return FFsGetSize(src); });
}
int FFsPassThru_FillBuffer(FFsPassThru* self) {
  // Without a source there is nothing to forward to, so this is the end of data. Flushing, in
  // contrast, asserts that a source exists.
  if (!self->super.File) return FFS_EndOfData(self);
  return Forward(self, [](FFs* src) { return FFsFillBuffer(src); });
}
int FFsPassThru_FlushBuffer(FFsPassThru* self) {
  RT_ASSERT(self->super.File);
  return Forward(self, [](FFs* src) { return FFsFlushBuffer(src); });
}

// The source keeps the position reached through the filter.
void FFsPassThru_Close(FFsPassThru* self) {
  // A second close must not hand over the windows again, as the source may have moved on since the
  // first.
  if (self->super.super.Closed) return;
  ToSource(self);
  FFsFilter_Close(&self->super);
}

}  // namespace

// ----- class definitions --------------------------------------------------------------

FFS_CLASS(
    FFsMask,
    {
        .instance = {gco::slot<FFsOp::Destroy, FFsMask_Destroy>(),  // frees the range arrays
                     gco::slot<FFsOp::Clone, FFs_Clone>(),          // a tap over the mask
                     gco::slot<FFsOp::Seek, FFsMask_Seek>(), gco::slot<FFsOp::Tell, FFsMask_Tell>(),
                     gco::slot<FFsOp::GetSize, FFsMask_GetSize>(),  // the total length
                     gco::slot<FFsOp::FillBuffer, FFsMask_FillBuffer>(),
                     gco::slot<FFsOp::FlushBuffer, FFsMask_FlushBuffer>(),  // not offered
                     gco::slot<FFsMaskOp::SetProgressCallback, FFsMask_SetProgressCallback>()},
        .klass = {gco::slot<FFsMaskCls::New, FFsMask_New>()},
    })

FFS_CLASS(FFsTap,
          {
              .instance = {gco::slot<FFsOp::Clone, FFsTap_Clone>(),  // a tap at the same position
                           gco::slot<FFsOp::Flush, FFsTap_Flush>(),  // drops its own rest only
                           gco::slot<FFsOp::Seek, FFsTap_Seek>(),
                           gco::slot<FFsOp::Tell, FFsTap_Tell>(),
                           gco::slot<FFsOp::GetSize, FFsTap_GetSize>(),  // fixed at creation
                           gco::slot<FFsOp::FillBuffer, FFsTap_FillBuffer>(),
                           gco::slot<FFsOp::FlushBuffer, FFsTap_FlushBuffer>()},  // AbstractMethod
              .klass = {gco::slot<FFsTapCls::New, FFsTap_New>()},
          })

FFS_CLASS(
    FFsSeekRel,
    {
        .instance =
            {gco::slot<FFsOp::Destroy, FFsSeekRel_Destroy>(),  // unread bytes back, drop source
             gco::slot<FFsOp::Clone, FFsSeekRel_Clone>(),
             gco::slot<FFsOp::Close, FFsSeekRel_Close>(),  // unread bytes back to the source
             gco::slot<FFsOp::Seek, FFsSeekRel_Seek>(), gco::slot<FFsOp::Tell, FFsSeekRel_Tell>(),
             gco::slot<FFsOp::GetSize, FFsSeekRel_GetSize>(),  // -1
             gco::slot<FFsOp::FillBuffer, FFsSeekRel_FillBuffer>(),
             gco::slot<FFsOp::FlushBuffer, FFsSeekRel_FlushBuffer>()},  // not offered
        .klass = {gco::slot<FFsSeekRelCls::New, FFsSeekRel_New>()},
    })

FFS_CLASS(
    FFsSub,
    {
        .instance = {gco::slot<FFsOp::Destroy, FFsSub_Destroy>(),  // frees the end string
                     gco::slot<FFsOp::FillBuffer, FFsSub_FillBuffer>(),
                     gco::slot<FFsOp::FlushBuffer, FFsSub_FlushBuffer>()},  // pass-through writer
        .klass = {gco::slot<FFsSubCls::New, FFsSub_New>()},
    })

FFS_CLASS(FFsInvert, {
                         .instance = {gco::slot<FFsOp::FillBuffer, FFsInvert_FillBuffer>(),
                                      gco::slot<FFsOp::FlushBuffer, FFsInvert_FlushBuffer>()},
                         .klass = {},
                     })

FFS_CLASS(FFsByteSwap, {
                           .instance = {gco::slot<FFsOp::FillBuffer, FFsByteSwap_FillBuffer>(),
                                        gco::slot<FFsOp::FlushBuffer, FFsByteSwap_FlushBuffer>()},
                           .klass = {},
                       })

FFS_CLASS(FFsPassThru, {
                           .instance = {gco::slot<FFsOp::SetBase, FFsPassThru_SetBase>(),
                                        gco::slot<FFsOp::Close, FFsPassThru_Close>(),
                                        gco::slot<FFsOp::Flush, FFsPassThru_Flush>(),
                                        gco::slot<FFsOp::Seek, FFsPassThru_Seek>(),
                                        gco::slot<FFsOp::Tell, FFsPassThru_Tell>(),
                                        gco::slot<FFsOp::GetSize, FFsPassThru_GetSize>(),
                                        gco::slot<FFsOp::FillBuffer, FFsPassThru_FillBuffer>(),
                                        gco::slot<FFsOp::FlushBuffer, FFsPassThru_FlushBuffer>()},
                           .klass = {gco::slot<FFsFilterCls::New, FFsPassThru_New>()},
                       })
