// A small PNG writer: chunks, and a file of one RGB image.
#include <cstring>

#include "streams/ffs_filters.h"
#include "streams/ffs_filters_imp.h"
#include "streams/ffs_imp.h"

using ffs_detail::Filt;
using ffs_detail::PutOut;
using ffs_detail::Self;

namespace {

// Stores the high byte first whatever the machine's order: 13 becomes 00 00 00 0D.
inline void PutBig32(uint8_t* out, uint32_t v) {
  out[0] = static_cast<uint8_t>(v >> 24);
  out[1] = static_cast<uint8_t>(v >> 16);
  out[2] = static_cast<uint8_t>(v >> 8);
  out[3] = static_cast<uint8_t>(v);
}

// ===== chunks ===================================================================================

void FFsPngChunk_SetType(FFsPngChunk* self, const char* type) {
  // Copies exactly four bytes without a terminator. Bytes still waiting in the window go out under
  // the new type, so flush before changing it.
  std::memcpy(self->Type, type, 4);
}

// Writes [Buffer, WritePtr) as one chunk of the current type.
int FFsPngChunk_FlushBuffer(FFsPngChunk* self) {
  FFs* s = Self(self);
  int64_t n = s->WritePtr - s->Buffer;
  // The window is emptied before any output, so bytes whose output raised an error are not written
  // again by a later flush.
  s->WritePtr = s->Buffer;
  // An empty window makes no chunk, so repeated flushes add nothing to the file.
  if (n == 0) return 0;
  FFs* target = Filt(self)->File;
  uint8_t head[8];
  // The length counts the data alone, while the checksum covers type and data but not the length.
  // A chunk therefore takes n + 12 bytes: 25 for the 13-byte header.
  PutBig32(head, static_cast<uint32_t>(n));
  std::memcpy(head + 4, self->Type, 4);
  uLong crc = crc32(0L, self->Type, 4);
  crc = crc32(crc, s->Buffer, static_cast<uInt>(n));
  uint8_t tail[4];
  PutBig32(tail, static_cast<uint32_t>(crc));
  PutOut(target, head, 8);
  PutOut(target, s->Buffer, n);
  PutOut(target, tail, 4);
  return 1;
}

int FFsPngChunk_FillBuffer(FFsPngChunk*) { RT_FAIL("unimplemented"); }

// ===== the file =================================================================================

FFsPngFile* FFsPngFile_New(GcoClass* c, FFs* target, int32_t width, int32_t height,
                           int32_t colors, int32_t bitDepth, int32_t writeSignature,
                           uint32_t mode) {
  FFsPngFileBind_C(c);
  RT_ASSERT(mode & FFS_WRITE);
  // Lower bounds for width, colors and bitDepth are left to CheckedRowSize. Both checks come
  // before the first write, so a refused size leaves the target untouched.
  if (height < 1 || bitDepth > 16) FFS_THROW(kErr_RangeCheck);
  ffs_detail::CheckedRowSize(width, colors, bitDepth);  // raises for unusable sizes
  if (writeSignature) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    FFsWrite(target, kSignature, 8);
  }
  // The filters are stacked from the target upwards: chunks, deflate, row encoder, and this file
  // on top. Pixels written to the file pass through them in the reverse order.
  GcoRef<FFsPngChunk> chunks(FFsPngChunkNew(target));
  FFsPngChunkSetType(chunks.get(), "IHDR");
  uint8_t header[13];
  PutBig32(header, static_cast<uint32_t>(width));
  PutBig32(header + 4, static_cast<uint32_t>(height));
  header[8] = static_cast<uint8_t>(bitDepth);
  header[9] = 2;  // colour type: RGB
  header[10] = header[11] = header[12] = 0;  // deflate, adaptive filtering, no interlace
  FFsWrite(chunks.get(), header, 13);
  // Flushing here closes the header off as a chunk of its own. Without it the 13 bytes would still
  // be waiting when the type changes and would go out as "IDAT".
  FFsFlush(chunks.get());
  FFsPngChunkSetType(chunks.get(), "IDAT");
  GcoRef<FFsFlate> flate(FFsFlateNew(Self(chunks.get()), FFS_WRITE));
  if (!flate) return nullptr;
  GcoRef<FFsPngPre> rows(FFsPngPreNew(Self(flate.get()), width, colors, bitDepth, FFS_WRITE));
  FFsPngFile* f = FFsFilterMake<FFsPngFile>(c, Self(rows.get()), mode);
  if (!f) return nullptr;
  f->Target = target;
  // The file keeps its own use of the target, because the end chunk is written straight to it
  // after the filters between have been closed.
  GCO_Use(target);
  f->Chunks = chunks.release();
  return f;
}

// Hands the window to the row encoder.
int FFsPngFile_FlushBuffer(FFsPngFile* self) {
  FFs* s = Self(self);
  int64_t n = s->WritePtr - s->Buffer;
  s->WritePtr = s->Buffer;
  if (n == 0) return 0;
  // File is null once Close has released the row encoder; bytes flushed after that are dropped.
  if (FFs* rows = Filt(self)->File) FFsWrite(rows, s->Buffer, n);
  return 1;
}

int FFsPngFile_FillBuffer(FFsPngFile*) { RT_FAIL("unimplemented"); }

void FFsPngFile_Close(FFsPngFile* self) {
  FFs* s = Self(self);
  if (s->Closed) return;
  FFs*& file = Filt(self)->File;
  // A non-null Target means that the end of the image is still to be written. The steps below must
  // keep their order, as each one pushes its remaining bytes into the next stream.
  if (self->Target) {
    FFsPngFile_FlushBuffer(self);
    // Closing the row encoder finishes the deflate data into the last
    // "IDAT" chunk; closing the chunk stream writes it.
    if (file) FFsClose(file);
    GCO_DisPtr(&file);
    if (self->Chunks) FFsClose(self->Chunks);
    GCO_DisPtr(&self->Chunks);
    // This chunk has no data, and FFsPngChunk_FlushBuffer writes nothing for an empty window, so
    // its bytes are given here as a constant.
    static const uint8_t kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    PutOut(self->Target, kEnd, 12);
    file = self->Target;  // the target's use moves to File, which the filter close handles
    // With Target cleared, a Close repeated after an error in FFsFilter_Close does not write the
    // end chunk twice.
    self->Target = nullptr;
  }
  FFsFilter_Close(Filt(self));
}

void FFsPngFile_Destroy(FFsPngFile* self) {
  if (!Self(self)->Closed) FFs_CloseDroppingErrors(Self(self));
  // A Close that failed midway can leave these two uses behind; after a complete one both are
  // already null.
  GCO_DisPtr(&self->Chunks);
  GCO_DisPtr(&self->Target);
  gco::supercall<GenericOp::Destroy>(gFFsFilter, self);
}

}  // namespace

FFsPngChunk* FFsPngChunkNew(FFs* target) {
  // The window of 8192 bytes is also the upper limit for the data of one chunk, so longer deflate
  // data spread over several "IDAT" chunks.
  return reinterpret_cast<FFsPngChunk*>(gco::ccall<FFsFilterCls::NewWithBuffer>(
      FFsPngChunkBind(), target, FFS_WRITE, nullptr, uint64_t{8192}));
}

FFS_CLASS(FFsPngChunk, {
    .instance = {gco::slot<FFsOp::FillBuffer, FFsPngChunk_FillBuffer>(),   // writing only
                 gco::slot<FFsOp::FlushBuffer, FFsPngChunk_FlushBuffer>(),  // one chunk
                 gco::slot<FFsPngChunkOp::SetType, FFsPngChunk_SetType>()},
    .klass = {},
})

FFS_CLASS(FFsPngFile, {
    .instance = {gco::slot<FFsOp::Destroy, FFsPngFile_Destroy>(),
                 gco::slot<FFsOp::Close, FFsPngFile_Close>(),  // finishes the data, "IEND"
                 gco::slot<FFsOp::FillBuffer, FFsPngFile_FillBuffer>(),  // writing only
                 gco::slot<FFsOp::FlushBuffer, FFsPngFile_FlushBuffer>()},
    .klass = {gco::slot<FFsPngFileCls::New, FFsPngFile_New>()},
})
