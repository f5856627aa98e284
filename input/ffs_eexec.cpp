// The eexec cipher stream: decrypts the encrypted portion of Type 1 fonts,
// and encrypts text in the same form.
#include <cstring>

#include "runtime/rt_string.h"
#include "input/psstreams.h"

namespace {

FFs* Stream(FFsEExec* f) { return gco::Up<FFs>(f); }
FFs* Source(FFsEExec* f) { return FFsFile(f); }

// The next hexadecimal digit of the source, other characters skipped; -1
// at its end.
int NextHexDigit(FFs* s) {
  for (;;) {
    const int c = FFS_GetByte(s);
    if (c < 0) return -1;
    const int v = rt_hexdigit(c);
    if (v >= 0) return v;
  }
}

FFsEExec* FFsEExec_NewDecoder(GcoClass* c, FFs* source) {
  if (!source || !(source->Mode & FFS_READ) || source->Closed) return nullptr;
  int b = FFS_PeekByte(source);
  while (b == '\t' || b == ' ' || b == '\n' || b == '\r') {
    ++source->ReadPtr;
    b = FFS_PeekByte(source);
  }
  uint8_t lead[4];
  bool hex = true;
  for (uint8_t& l : lead) {
    const int x = FFS_GetByte(source);
    if (x < 0) return nullptr;
    l = static_cast<uint8_t>(x);
    hex = hex && rt_hexdigit(x) >= 0;
  }
  if (hex) {
    // The four characters are the first half of the hexadecimal lead bytes.
    uint8_t digits[8];
    for (int i = 0; i < 4; ++i) digits[i] = static_cast<uint8_t>(rt_hexdigit(lead[i]));
    for (int i = 4; i < 8; ++i) {
      const int v = NextHexDigit(source);
      if (v < 0) return nullptr;
      digits[i] = static_cast<uint8_t>(v);
    }
    for (int i = 0; i < 4; ++i)
      lead[i] = static_cast<uint8_t>(digits[2 * i] << 4 | digits[2 * i + 1]);
  }
  FFsEExecBind_C(c);
  auto* f = FFsFilterMake<FFsEExec>(c, source, FFS_READ);
  f->Binary = hex ? 0 : 1;
  uint16_t r = kEExecKey;
  for (uint8_t l : lead) ps_eexec_decrypt(l, &r);
  f->Key = r;
  return f;
}

FFsEExec* FFsEExec_NewEncoder(GcoClass* c, FFs* target) {
  if (!target || !(target->Mode & FFS_WRITE) || target->Closed) return nullptr;
  FFsEExecBind_C(c);
  auto* f = FFsFilterMake<FFsEExec>(c, target, FFS_WRITE);
  FFs* s = Stream(f);
  std::memset(s->Buffer, 0, 4);
  s->WritePtr = s->Buffer + 4;
  f->Binary = 1;
  f->Key = kEExecKey;
  return f;
}

// Decrypts up to BufferSize - 8 bytes, stopping after a plain byte below 33
// that is not the first of the refill: the interpreter reads the plain text
// a line at a time, so little more than that is taken from the source.
int FFsEExec_FillBuffer(FFsEExec* self) {
  FFs* s = Stream(self);
  if (self->super.AtEOD) return FFS_EndOfData(s);
  if (!s->ReadPtr) return 0;
  FFs* src = Source(self);
  uint8_t* out = s->Buffer;
  const int64_t room = s->BufferSize > 8 ? static_cast<int64_t>(s->BufferSize) - 8 : 1;
  uint16_t r = self->Key;
  while (out - s->Buffer < room) {
    int cipher;
    if (self->Binary) {
      cipher = src ? FFS_GetByte(src) : -1;
      if (cipher < 0) {
        self->super.AtEOD = 1;
        break;
      }
    } else {
      const int hi = src ? NextHexDigit(src) : -1;
      if (hi < 0) {
        self->super.AtEOD = 1;
        break;
      }
      int lo = NextHexDigit(src);
      if (lo < 0) {
        lo = 0;  // a single digit at the end is completed with "0"
        self->super.AtEOD = 1;
      }
      cipher = hi << 4 | lo;
    }
    const uint8_t plain = ps_eexec_decrypt(static_cast<uint8_t>(cipher), &r);
    *out++ = plain;
    if (self->super.AtEOD) break;
    if (plain < 33 && out - s->Buffer > 1) break;
  }
  self->Key = r;
  if (out == s->Buffer) return FFS_EndOfData(s);
  return FFS_SetWindow(s, s->Buffer, out);
}

// Encrypts the write window in place and hands it to the target.
int FFsEExec_FlushBuffer(FFsEExec* self) {
  FFs* s = Stream(self);
  const int64_t n = s->WritePtr - s->Buffer;
  if (n <= 0) return 0;
  uint16_t r = self->Key;
  for (uint8_t* p = s->Buffer; p < s->WritePtr; ++p) *p = ps_eexec_encrypt(*p, &r);
  self->Key = r;
  s->WritePtr = s->Buffer;
  FFs* target = Source(self);
  if (!target || target->Closed) FFS_THROW(kErr_IOError);
  FFsWrite(target, s->Buffer, n);
  return 1;
}

}  // namespace

FFS_CLASS(FFsEExec, {
    .instance = {gco::slot<FFsOp::FillBuffer, FFsEExec_FillBuffer>(),     // decrypts a line
                 gco::slot<FFsOp::FlushBuffer, FFsEExec_FlushBuffer>()},  // encrypts the window
    .klass = {gco::slot<FFsEExecCls::NewDecoder, FFsEExec_NewDecoder>(),
              gco::slot<FFsEExecCls::NewEncoder, FFsEExec_NewEncoder>()},
})
