// The PNG predictors and TIFF predictor 2 on rows of samples.
#include <cstring>

#include "streams/ffs_filters.h"
#include "streams/ffs_filters_imp.h"
#include "streams/ffs_imp.h"

using ffs_detail::Eod;
using ffs_detail::Filt;
using ffs_detail::PutOut;
using ffs_detail::Self;

int32_t ffs_detail::CheckedRowSize(int32_t columns, int32_t colors, int32_t bitsPerComponent) {
  if (columns < 1 || colors < 1 || bitsPerComponent < 1) FFS_THROW(kErr_RangeCheck);
  int64_t bits = 0;
  // The product of two 32-bit factors always fits in 64 bits; only the multiplication by the third
  // can overflow, so only that one is checked.
  if (__builtin_mul_overflow(static_cast<int64_t>(columns) * colors,
                             static_cast<int64_t>(bitsPerComponent), &bits))
    FFS_THROW(kErr_LimitCheck);
  // Rounds up without adding 7 first, which could overflow for a bit count near the 64-bit limit.
  // For 10 columns of 3 colors at 1 bit, 30 bits give 3 + 1 = 4 bytes.
  int64_t bytes = bits / 8 + (bits % 8 != 0);
  if (bytes > kFFsMaxRowSize) FFS_THROW(kErr_LimitCheck);
  return static_cast<int32_t>(bytes);
}

namespace {

// Reads one row into the buffer, completing a short row with zeros; false
// when the source has no more bytes.
bool ReadRow(FFs* src, uint8_t* row, int64_t size) {
  int64_t got = FFsRead(src, row, size);
  if (got <= 0) return false;
  // If 7 bytes are left for a row of 10, the last 3 become zeros and the row still counts. The
  // next call then finds nothing and ends the data.
  if (got < size) std::memset(row + got, 0, static_cast<size_t>(size - got));
  return true;
}

// ===== PNG predictors ===========================================================================

FFsPngPre* FFsPngPre_New(GcoClass* c, FFs* stream, int32_t columns, int32_t colors,
                         int32_t bitsPerComponent, uint32_t mode) {
  FFsPngPreBind_C(c);
  int32_t rowSize = ffs_detail::CheckedRowSize(columns, colors, bitsPerComponent);
  // The distance to the matching byte of the left pixel, rounded up to whole bytes: 3 colors at 8
  // bits give 3, 3 colors at 4 bits give 2, and 1 bit gives 1.
  int64_t pixel = (static_cast<int64_t>(colors) * bitsPerComponent + 7) / 8;  // <= rowSize
  // The window is exactly one row long, so a full window is a complete row for
  // FFsPngPre_FlushBuffer.
  FFsPngPre* f =
      FFsFilterMake<FFsPngPre>(c, stream, mode, nullptr, static_cast<uint64_t>(rowSize));
  if (!f) return nullptr;
  f->BytesPerPixel = pixel < 1 ? 1 : static_cast<int32_t>(pixel);
  f->RowSize = rowSize;
  // One block holds two rows: the first is the previous raw row for both directions, the second
  // takes the encoded row when writing.
  f->Rows = static_cast<uint8_t*>(rt_clallocX(2, rowSize));
  return f;
}

// Works in place from left to right, so row[i - bpp] is already decoded when it is used. The row
// above must be in decoded form as well.
void UndoPng(int tag, uint8_t* row, const uint8_t* up, int64_t n, int64_t bpp) {
  switch (tag) {
    case 0:
      break;
    case 1:
      // The first pixel has no left neighbour and stays as it is. With bpp 1, the bytes 10, 5, 250
      // become 10, 15, 9, since sums wrap at 256.
      for (int64_t i = bpp; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
      break;
    case 2:
      for (int64_t i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + up[i]);
      break;
    case 3:
      // This loop has no check against n. It relies on bpp <= n, which holds because a row has at
      // least one column.
      for (int64_t i = 0; i < bpp; ++i) row[i] = static_cast<uint8_t>(row[i] + (up[i] >> 1));
      for (int64_t i = bpp; i < n; ++i)
        row[i] = static_cast<uint8_t>(row[i] + ((row[i - bpp] + up[i]) >> 1));
      break;
    case 4:
      for (int64_t i = 0; i < bpp; ++i) row[i] = static_cast<uint8_t>(row[i] + FFS_Paeth(0, up[i], 0));
      for (int64_t i = bpp; i < n; ++i)
        row[i] = static_cast<uint8_t>(row[i] + FFS_Paeth(row[i - bpp], up[i], up[i - bpp]));
      break;
    default:
      FFS_THROW(kErr_DataError);
  }
}

// Decodes one row per refill. Before the first row the previous row is all
// zeros, which is what "no previous row" means to every predictor. The
// previous row is kept in the filter's own block, so that a reader that
// changes the delivered bytes cannot disturb the next row.
int FFsPngPre_FillBuffer(FFsPngPre* self) {
  FFs* s = Self(self);
  FFswEOD* e = Eod(self);
  if (e->AtEOD || !self->Rows) return FFS_EndOfData(s);
  int64_t n = self->RowSize;
  FFs* src = Filt(self)->File;
  int tag = FFS_GetByte(src);
  // A tag byte with no row bytes behind it ends the data just as a missing tag does.
  if (tag < 0 || !ReadRow(src, s->Buffer, n)) {
    e->AtEOD = 1;
    return FFS_EndOfData(s);
  }
  // The flag has to be set before UndoPng raises, so that the next refill reports the end and does
  // not take row bytes for a tag.
  if (tag > 4) e->AtEOD = 1;  // DataError below; nothing more is decoded
  UndoPng(tag, s->Buffer, self->Rows, n, self->BytesPerPixel);
  std::memcpy(self->Rows, s->Buffer, static_cast<size_t>(n));
  return FFS_SetWindow(s, s->Buffer, s->Buffer + n);
}

// Encodes the row in the window with the Paeth predictor. A partial row
// waits for its remaining bytes, except at Close, which completes it with
// zeros.
int FFsPngPre_FlushBuffer(FFsPngPre* self) {
  FFs* s = Self(self);
  int64_t n = self->RowSize;
  int64_t have = s->WritePtr - s->Buffer;
  if (have == 0) return 0;
  // Returning without touching WritePtr keeps the partial row in the window, where later writes
  // complete it.
  if (have < n && !self->Finishing) return 0;
  s->WritePtr = s->Buffer;
  if (!self->Rows) return 1;  // after a failed Close: nowhere to go
  uint8_t* raw = s->Buffer;
  if (have < n) std::memset(raw + have, 0, static_cast<size_t>(n - have));
  uint8_t* prev = self->Rows;
  // The encoded row needs its own space: the raw bytes still serve as left neighbours further on
  // in this row and as the row above for the next.
  uint8_t* enc = self->Rows + n;
  int64_t bpp = self->BytesPerPixel;
  for (int64_t i = 0; i < bpp && i < n; ++i)
    enc[i] = static_cast<uint8_t>(raw[i] - FFS_Paeth(0, prev[i], 0));
  for (int64_t i = bpp; i < n; ++i)
    enc[i] = static_cast<uint8_t>(raw[i] - FFS_Paeth(raw[i - bpp], prev[i], prev[i - bpp]));
  // The raw row, not the encoded one, is kept, because the decoder predicts from decoded bytes.
  std::memcpy(prev, raw, static_cast<size_t>(n));
  FFs* target = Filt(self)->File;
  static const uint8_t kPaethTag = 4;
  // The tag matches case 4 of UndoPng. Each row thus takes RowSize + 1 bytes in the target.
  PutOut(target, &kPaethTag, 1);
  PutOut(target, enc, n);
  return 1;
}

void FFsPngPre_Close(FFsPngPre* self) {
  if (Self(self)->Closed) return;
  struct Finish {
    FFsPngPre* f;
    // Resets the flag also when the close raises an error. Otherwise a filter left open would pad
    // partial rows with zeros at an ordinary flush.
    ~Finish() { f->Finishing = 0; }
  } finish{self};
  self->Finishing = 1;
  FFsFilter_Close(Filt(self));
}

void FFsPngPre_Destroy(FFsPngPre* self) {
  // The close has to come before the rows are freed, as it may still encode a last row with them.
  if (!Self(self)->Closed) FFs_CloseDroppingErrors(Self(self));
  rt_free(self->Rows);
  self->Rows = nullptr;
  gco::supercall<GenericOp::Destroy>(gFFswEOD, self);
}

// ===== TIFF predictor 2 ==========================================================================

FFsTiffP2* FFsTiffP2_New(GcoClass* c, FFs* stream, int32_t columns, int32_t colors,
                         int32_t bitsPerComponent, uint32_t mode) {
  FFsTiffP2Bind_C(c);
  RT_ASSERT(mode & FFS_READ);
  int32_t rowSize = ffs_detail::CheckedRowSize(columns, colors, bitsPerComponent);
  // FFsTiffP2_FillBuffer handles these three widths only, and its default branch takes whatever is
  // not 8 or 16 as 1 bit.
  if (bitsPerComponent != 1 && bitsPerComponent != 8 && bitsPerComponent != 16)
    FFS_THROW(kErr_RangeCheck);
  FFsTiffP2* f =
      FFsFilterMake<FFsTiffP2>(c, stream, mode, nullptr, static_cast<uint64_t>(rowSize));
  if (!f) return nullptr;
  f->RowSize = rowSize;
  f->BitsPerComponent = bitsPerComponent;
  f->Colors = colors;
  f->Columns = columns;
  return f;
}

int FFsTiffP2_FillBuffer(FFsTiffP2* self) {
  FFs* s = Self(self);
  FFswEOD* e = Eod(self);
  if (e->AtEOD) return FFS_EndOfData(s);
  uint8_t* row = s->Buffer;
  if (!ReadRow(Filt(self)->File, row, self->RowSize)) {
    e->AtEOD = 1;
    return FFS_EndOfData(s);
  }
  const int64_t colors = self->Colors;
  // Counts samples, not bytes, so the padding bits at the end of a 1-bit row are left alone.
  // Prediction stays within the row, and no earlier row has to be kept.
  const int64_t samples = static_cast<int64_t>(self->Columns) * colors;
  switch (self->BitsPerComponent) {
    case 8:
      // Starts at the second pixel and adds the same color of the pixel before it, which is
      // already decoded. For 3 colors, byte 3 gets byte 0 added.
      for (int64_t i = colors; i < samples; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - colors]);
      break;
    case 16:
      for (int64_t i = colors; i < samples; ++i) {
        uint8_t* p = row + 2 * i;
        const uint8_t* q = row + 2 * (i - colors);
        // Samples are stored high byte first and must be added as whole 16-bit values so that the
        // carry crosses bytes: 0x00FF + 0x0001 gives 0x0100.
        unsigned v = ((p[0] << 8 | p[1]) + (q[0] << 8 | q[1])) & 0xFFFF;
        p[0] = static_cast<uint8_t>(v >> 8);
        p[1] = static_cast<uint8_t>(v);
      }
      break;
    default:  // 1
      for (int64_t i = colors; i < samples; ++i) {
        int64_t j = i - colors;
        // Adding single bits modulo 2 is an exclusive or, with the highest bit of a byte as its
        // first sample. For one color, the coded bits 1 0 1 0 become 1 1 0 0.
        if (row[j >> 3] & (0x80 >> (j & 7))) row[i >> 3] ^= static_cast<uint8_t>(0x80 >> (i & 7));
      }
      break;
  }
  return FFS_SetWindow(s, row, row + self->RowSize);
}

int FFsTiffP2_FlushBuffer(FFsTiffP2*) { RT_FAIL("unimplemented"); }

}  // namespace

FFS_CLASS(FFsPngPre, {
    .instance = {gco::slot<FFsOp::Destroy, FFsPngPre_Destroy>(),  // frees the rows
                 gco::slot<FFsOp::Close, FFsPngPre_Close>(),      // completes a partial row
                 gco::slot<FFsOp::FillBuffer, FFsPngPre_FillBuffer>(),
                 gco::slot<FFsOp::FlushBuffer, FFsPngPre_FlushBuffer>()},
    .klass = {gco::slot<FFsPngPreCls::New, FFsPngPre_New>()},
})

FFS_CLASS(FFsTiffP2, {
    .instance = {gco::slot<FFsOp::FillBuffer, FFsTiffP2_FillBuffer>(),
                 gco::slot<FFsOp::FlushBuffer, FFsTiffP2_FlushBuffer>()},  // reading only
    .klass = {gco::slot<FFsTiffP2Cls::New, FFsTiffP2_New>()},
})
