// The test streams of ffs_fixture.h.
#include "ffs_fixture.h"

#include <cstring>

namespace {

// Gives tests a chunked reader and a recording sink, with factories for both and a loop that reads
// a stream to its end. Each reader refill copies the next piece of its private block into the
// stream's buffer and publishes it as the read window, with pos marking how far it has served. The
// sink moves each flushed buffer into a string the caller owns, which must outlive the stream. The
// factories set the mode and the limits that the refill and flush methods check.
void Chunk_Destroy(TestChunkStream* self) {
  rt_free(self->data);
  self->data = nullptr;
  FFs_Destroy(&self->super);
}

int Chunk_FillBuffer(TestChunkStream* self) {
  FFs* s = &self->super;
  if (!s->ReadPtr) return 0;
  ++self->fills;
  // With emptyEvery 3, refills 3, 6 and 9 publish a window of no bytes and leave pos alone, so the
  // data due comes with the next refill. A value of 1 would deliver no data at all.
  if (self->emptyEvery && self->fills % self->emptyEvery == 0)
    return FFS_SetWindow(s, s->Buffer, s->Buffer);
  if (self->failAt >= 0 && self->pos >= self->failAt) FFS_THROW(kErr_IOError);
  int64_t n = self->size - self->pos;
  if (n > self->chunk) n = self->chunk;
  // Stops the piece at failAt so the bytes before it still arrive: with 8 bytes, chunk 2 and
  // failAt 5, the windows hold 2, 2 and 1 bytes and the fourth refill raises.
  if (self->failAt >= 0 && self->pos + n > self->failAt) n = self->failAt - self->pos;
  if (n <= 0) return FFS_EndOfData(s);
  std::memcpy(s->Buffer, self->data + self->pos, static_cast<size_t>(n));
  self->pos += n;
  return FFS_SetWindow(s, s->Buffer, s->Buffer + n);
}

int Chunk_FlushBuffer(TestChunkStream*) { FFS_THROW(kErr_IOError); }

int Sink_FillBuffer(TestSinkStream* self) { return FFS_EndOfData(self); }

int Sink_FlushBuffer(TestSinkStream* self) {
  FFs* s = &self->super;
  int64_t n = s->WritePtr - s->Buffer;
  if (n <= 0) return 0;
  // Raised before the window is appended or emptied, so *out holds just the earlier flushes; empty
  // flushes returned above and do not count.
  if (self->failAfter >= 0 && self->flushes >= self->failAfter) FFS_THROW(kErr_DiskFull);
  ++self->flushes;
  self->out->append(reinterpret_cast<char*>(s->Buffer), static_cast<size_t>(n));
  s->WritePtr = s->Buffer;
  return 1;
}

}  // namespace

FFS_CLASS(TestChunkStream, {
                               .instance = {gco::slot<FFsOp::Destroy, Chunk_Destroy>(),
                                            gco::slot<FFsOp::FillBuffer, Chunk_FillBuffer>(),
                                            gco::slot<FFsOp::FlushBuffer, Chunk_FlushBuffer>()},
                               .klass = {},
                           })

FFS_CLASS(TestSinkStream, {
                              .instance = {gco::slot<FFsOp::FillBuffer, Sink_FillBuffer>(),
                                           gco::slot<FFsOp::FlushBuffer, Sink_FlushBuffer>()},
                              .klass = {},
                          })

namespace ffs_testing {

FFs* NewChunkReader(const std::string& text, int64_t chunk, int32_t emptyEvery, int64_t failAt) {
  GcoClass* c = TestChunkStreamBind();
  auto* s = FFsMake<TestChunkStream>(c, nullptr, static_cast<uint64_t>(chunk));
  s->super.Mode = FFS_READ;
  s->size = static_cast<int64_t>(text.size());
  s->data = s->size ? static_cast<uint8_t*>(rt_dupe(text.data(), s->size)) : nullptr;
  s->chunk = chunk;
  s->emptyEvery = emptyEvery;
  s->failAt = failAt;
  return &s->super;
}

FFs* NewSink(std::string* out, uint64_t buffer, int32_t failAfter) {
  auto* s = FFsMake<TestSinkStream>(TestSinkStreamBind(), nullptr, buffer);
  s->super.Mode = FFS_WRITE;
  s->out = out;
  s->failAfter = failAfter;
  return &s->super;
}

std::string ReadAll(FFs* s) {
  std::string text;
  char buffer[97];
  for (;;) {
    int64_t n = FFsRead(s, buffer, sizeof buffer);
    text.append(buffer, static_cast<size_t>(n));
    if (n < static_cast<int64_t>(sizeof buffer)) return text;
  }
}

}  // namespace ffs_testing
