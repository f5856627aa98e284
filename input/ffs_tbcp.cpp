// The printer-job decoder: removes what a printer job puts around and inside
// the PostScript program and decodes the Tagged Binary Communications
// Protocol.
//
// A universal exit ESC "%-12345X" is dropped. At a job start (the
// beginning of the data, or right after a universal exit, while nothing but
// white space followed) it drops job-language lines ("@P...", with the "@"
// lines after them) and printer command blocks ("!R" ... "EXIT;"). "01 M"
// switches the protocol on; from then on the control bytes 03 04 05 11 13
// 14 1C are dropped and 01 quotes the next byte (01 "A" is 01, 01 "[" is
// ESC, ...). A universal exit switches the protocol off again and starts a
// new job.
#include "input/ffsps.h"

namespace {

constexpr int kEsc = 27;
constexpr int kQuote = 1;
// The universal exit after its ESC.
constexpr char kUniversalExit[] = "%-12345X";
constexpr int kUniversalExitLength = 8;
// Room kept at the end of the buffer for one escape sequence beyond the
// refill limit (ESC and the 8 bytes of a universal exit).
constexpr uint64_t kEscapeRoom = 8;

FFs* Stream(FFsTbcp* f) { return gco::Up<FFs>(f); }

// Control bytes the protocol drops wherever they appear.
bool IsDropped(int c) {
  return c == 3 || c == 4 || c == 5 || c == 17 || c == 19 || c == 20 || c == 28;
}

// Bytes that keep a job start: white space and control bytes.
bool KeepsJobStart(int c) { return c >= 2 && c <= 32; }

bool IsBlank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// The byte a quoted byte stands for, or -1 when it may not be quoted.
int Unquoted(int q) {
  switch (q) {
    case 'A':
    case 'C':
    case 'D':
    case 'E':
    case 'Q':
    case 'S':
    case 'T':
    case '[':
    case '\\':
      return q ^ 0x40;
    default:
      return -1;
  }
}

// Drops a job-language line whose "@" was read, the line ends after it, and
// every following line that begins with "@" in the same way.
void DropJobLines(FFs* src) {
  for (;;) {
    int c;
    do c = FFS_GetByte(src);
    while (c >= 0 && c != '\r' && c != '\n');
    if (c < 0) return;
    for (c = FFS_PeekByte(src); c == '\r' || c == '\n'; c = FFS_PeekByte(src)) FFS_GetByte(src);
    if (c != '@') return;
    FFS_GetByte(src);
  }
}

// Drops a printer command block whose "!" was read: everything up to and
// including the ";" after the word EXIT (in any case), or up to and
// including an ESC or 01 byte; then the white space and control bytes
// after it (an ESC stays).
void DropCommandBlock(FFs* src) {
  uint32_t last4 = 0;  // the last four non-blank bytes, upper-cased
  for (;;) {
    const int c = FFS_GetByte(src);
    if (c < 0) return;
    if (c == kEsc || c == kQuote) break;
    if (c == ';' && last4 == 0x45584954u) break;  // "EXIT"
    if (!IsBlank(c)) {
      const int u = c >= 'a' && c <= 'z' ? c - 32 : c;
      last4 = last4 << 8 | static_cast<uint32_t>(u);
    }
  }
  for (int c = FFS_PeekByte(src); KeepsJobStart(c) && c != kEsc; c = FFS_PeekByte(src))
    FFS_GetByte(src);
}

int FFsTbcp_FillBuffer(FFsTbcp* self) {
  FFs* s = Stream(self);
  if (self->super.AtEOD) return FFS_EndOfData(s);
  if (!s->ReadPtr) return 0;
  FFs* src = FFsFile(self);
  // The job start carries over from one refill to the next, so the bytes
  // decoded do not depend on where the refills fall.
  bool jobStart = self->JobStart != 0;
  uint8_t* out = s->Buffer;
  uint8_t* const limit = s->Buffer + (s->BufferSize - kEscapeRoom);
  while (out < limit) {
    int c = FFS_GetByte(src);
    if (c < 0) {
      self->super.AtEOD = 1;
      break;
    }
    if (c == kEsc) {
      uint8_t* const escape = out;
      *out++ = static_cast<uint8_t>(c);
      int matched = 0;
      int next = -1;
      for (; matched < kUniversalExitLength; ++matched) {
        next = FFS_PeekByte(src);
        if (next != kUniversalExit[matched]) break;
        *out++ = static_cast<uint8_t>(FFS_GetByte(src));
      }
      if (matched == kUniversalExitLength) {
        // The universal exit is printer-job framing, not program text: the
        // scanner would read "%-12345X" as a comment that runs on into the
        // first program line once the job-language lines after it are
        // dropped.
        out = escape;
        jobStart = true;
        self->State = kTbcpOffAtJobStart;
      } else if (!KeepsJobStart(next)) {
        jobStart = false;
      }
      continue;
    }
    if (jobStart) {
      if (c == '@' && FFS_PeekByte(src) == 'P') {
        DropJobLines(src);
        continue;
      }
      if (c == '!' && FFS_PeekByte(src) == 'R') {
        DropCommandBlock(src);
        continue;
      }
    }
    if (self->State < kTbcpOn && c == kQuote && (self->State == kTbcpOff || jobStart) &&
        FFS_PeekByte(src) == 'M') {
      FFS_GetByte(src);
      self->State = kTbcpOn;
      jobStart = false;
      continue;
    }
    if (self->State == kTbcpOn) {
      if (IsDropped(c)) continue;
      if (c == kQuote) {
        int q;
        do q = FFS_GetByte(src);
        while (q >= 0 && IsDropped(q));
        c = Unquoted(q);
        if (c < 0) FFS_THROW(kErr_IOError);  // a byte that may not be quoted
      }
    }
    *out++ = static_cast<uint8_t>(c);
    if (!KeepsJobStart(c)) jobStart = false;
  }
  self->JobStart = jobStart ? 1 : 0;
  if (out == s->Buffer) return FFS_EndOfData(s);
  return FFS_SetWindow(s, s->Buffer, out);
}

int FFsTbcp_FlushBuffer(FFsTbcp*) { RT_FAIL("FFSTCBCP_drain_: unimplemented"); }

// A seek is passed to the source unchanged. A rewind to the start begins the
// job again (so a rewound job reads as it did the first time); any other
// seek leaves the protocol off but recognisable anywhere.
int FFsTbcp_Seek(FFsTbcp* self, int64_t offset, int origin) {
  FFs* s = Stream(self);
  if (origin == FFS_BEGIN && offset == 0) {
    self->State = kTbcpOffAtJobStart;
    self->JobStart = 1;
  } else if (self->State == kTbcpOn) {
    self->State = kTbcpOff;
  }
  self->super.AtEOD = 0;
  s->ReadPtr = s->ReadLimit = s->Buffer;
  return FFsSeek(FFsFile(self), offset, origin);
}

int64_t FFsTbcp_Tell(FFsTbcp* self) {
  FFs* s = Stream(self);
  const int64_t at = FFsTell(FFsFile(self));
  if (!s->ReadPtr || at < 0) return at;
  return at - (s->ReadLimit - s->ReadPtr);
}

int64_t FFsTbcp_GetSize(FFsTbcp* self) { return FFsGetSize(FFsFile(self)); }

FFsTbcp* FFsTbcp_New(GcoClass* c, FFs* source) {
  if (!source || !FFS_IsRead(source) || source->Closed) return nullptr;
  FFsTbcpBind_C(c);
  GcoRef<FFsTbcp> f(FFsFilterMake<FFsTbcp>(c, source, FFS_READ | (source->Mode & FFS_RANDOM)));
  f->State = kTbcpOffAtJobStart;
  f->JobStart = 1;
  FFsFillBuffer(f.get());
  return f.release();
}

FFsTbcp* FFsTbcp_NewByteAtATime(GcoClass* c, FFs* source) {
  FFsTbcp* f = FFsTbcp_New(c, source);
  if (f) Stream(f)->BufferSize = kEscapeRoom + 1;
  return f;
}

}  // namespace

FFS_CLASS(FFsTbcp,
          {
              .instance = {gco::slot<FFsOp::Seek, FFsTbcp_Seek>(),  // rewinds restart the job
                           gco::slot<FFsOp::Tell, FFsTbcp_Tell>(),  // source position less unread
                           gco::slot<FFsOp::GetSize, FFsTbcp_GetSize>(),        // the source's size
                           gco::slot<FFsOp::FillBuffer, FFsTbcp_FillBuffer>(),  // decodes
                           gco::slot<FFsOp::FlushBuffer, FFsTbcp_FlushBuffer>()},  // never writable
              .klass = {gco::slot<FFsTbcpCls::New, FFsTbcp_New>(),
                        gco::slot<FFsTbcpCls::NewByteAtATime, FFsTbcp_NewByteAtATime>()},
          })
