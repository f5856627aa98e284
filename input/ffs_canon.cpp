// The packet stream: a printer stream cut into packets behind 20-byte
// headers (signature CD CA 10, type, payload length big-endian at bytes 8-9,
// FF FF at bytes 10-11). The reader delivers the data packets' contents
// (each without its first payload byte), reports the copy count of a value
// packet to its callback and skips every other packet.
#include <algorithm>
#include <cstring>

#include "input/ffsps.h"

namespace {

constexpr uint8_t kDataPacket = 2;
// Placed in front of the data when the first data packet begins a PCL XL
// stream, so that a job-language reader sees the language switch.
constexpr char kPclXlEnter[] = "@PJL ENTER LANGUAGE=PCLXL\r\n";

FFs* Stream(FFsCanon* f) { return gco::Up<FFs>(f); }

bool HasSignature(const uint8_t* b) { return b[0] == 0xCD && b[1] == 0xCA && b[2] == 0x10; }

// Reads packet headers until a data packet with data comes; false (with
// AtEOD set) at the end of the packets. `out` is where the window's data
// end; the PCL XL prefix is placed there.
bool NextDataPacket(FFsCanon* self, uint8_t** out) {
  FFs* src = FFsFile(self);
  for (;;) {
    uint8_t h[kCanonHeaderSize];
    if (FFsRead(src, h, kCanonHeaderSize) < kCanonHeaderSize) {
      self->super.AtEOD = 1;
      return false;
    }
    if (!HasSignature(h) || h[10] != 0xFF || h[11] != 0xFF) {
      self->super.AtEOD = 1;
      FFS_THROW(kErr_IOError);
    }
    const uint32_t length = static_cast<uint32_t>(h[8]) << 8 | h[9];
    if (h[3] == kDataPacket) {
      // A data packet without payload has not even the byte that is
      // dropped: it carries nothing.
      if (length == 0) continue;
      if (FFS_GetByte(src) < 0) {
        self->super.AtEOD = 1;
        return false;
      }
      self->DataLength = length - 1;
      self->Delivered = 0;
      if (self->DataLength == 0) continue;
      if (self->FirstData) {
        self->FirstData = 0;
        if (FFS_PeekByte(src) == ')') {
          const size_t n = sizeof kPclXlEnter - 1;
          std::memcpy(*out, kPclXlEnter, n);
          *out += n;
        }
      }
      return true;
    }
    if (self->Callback && length == 4 && h[4] == 0x00 && h[5] == 0x15) {
      uint8_t v[4];
      if (FFsRead(src, v, 4) < 4) FFS_THROW(kErr_IOError);
      if (v[0] == 0x07 && v[1] == 0xD7)
        self->Callback(self->CallbackContext, static_cast<uint32_t>(v[2]) << 8 | v[3]);
      continue;
    }
    // Any other packet: skip its payload. A payload running past the end
    // leaves the source at its end, where the next header is short.
    if (length > 0) FFsSeek(src, length, FFS_CURRENT);
  }
}

int FFsCanon_FillBuffer(FFsCanon* self) {
  FFs* s = Stream(self);
  if (self->super.AtEOD || !s->ReadPtr) return FFS_EndOfData(s);
  uint8_t* out = s->Buffer;
  if (self->Delivered >= self->DataLength && !NextDataPacket(self, &out)) {
    if (out == s->Buffer) return FFS_EndOfData(s);
    return FFS_SetWindow(s, s->Buffer, out);
  }
  const uint64_t room = static_cast<uint64_t>(s->Buffer + s->BufferSize - out);
  const auto want =
      static_cast<int64_t>(std::min<uint64_t>(room, self->DataLength - self->Delivered));
  const int64_t got = FFsRead(FFsFile(self), out, want);
  if (got == 0) self->super.AtEOD = 1;
  self->Delivered += static_cast<uint32_t>(got);
  out += got;
  if (out == s->Buffer) return FFS_EndOfData(s);
  return FFS_SetWindow(s, s->Buffer, out);
}

int FFsCanon_FlushBuffer(FFsCanon*) { FFS_THROW(kErr_Unimplemented); }

// Only rewinds are offered: FFS_BEGIN (whatever the offset), or any origin
// with offset 0. The data then read again are the same as the first time.
int FFsCanon_Seek(FFsCanon* self, int64_t offset, int origin) {
  if (origin != FFS_BEGIN && offset != 0) FFS_THROW(kErr_Failure);
  FFs* s = Stream(self);
  self->DataLength = 0;
  self->Delivered = 0;
  self->FirstData = 1;
  self->super.AtEOD = 0;
  s->ReadPtr = s->ReadLimit = s->Buffer;
  return FFsSeek(FFsFile(self), 0, FFS_BEGIN);
}

// The size of the data is not known without reading every packet (and
// finding the end by seeking would rewind the stream).
int64_t FFsCanon_GetSize(FFsCanon*) { FFS_THROW(kErr_AbstractMethod); }

FFsCanon* FFsCanon_New(GcoClass* c, FFs* source, FFsCanonCallback callback, void* context) {
  if (!source || !FFS_IsRead(source) || !FFS_IsRandom(source) || source->Closed) return nullptr;
  FFsSeek(source, 0, FFS_BEGIN);
  FFsCanonBind_C(c);
  auto* f = FFsFilterMake<FFsCanon>(c, source, FFS_READ | FFS_RANDOM);
  f->Callback = callback;
  f->CallbackContext = context;
  f->FirstData = 1;
  return f;
}

int FFsCanon_Sniff(GcoClass*, const uint8_t* bytes, int64_t count) {
  return bytes && count >= 3 && HasSignature(bytes) ? 1 : 0;
}

}  // namespace

FFS_CLASS(
    FFsCanon,
    {
        .instance = {gco::slot<FFsOp::Seek, FFsCanon_Seek>(),              // rewinds only
                     gco::slot<FFsOp::GetSize, FFsCanon_GetSize>(),        // not known
                     gco::slot<FFsOp::FillBuffer, FFsCanon_FillBuffer>(),  // next data packet bytes
                     gco::slot<FFsOp::FlushBuffer, FFsCanon_FlushBuffer>()},  // never writable
        .klass = {gco::slot<FFsCanonCls::New, FFsCanon_New>(),
                  gco::slot<FFsCanonCls::Sniff, FFsCanon_Sniff>()},
    })
