// File streams over the IOProcs table: FFsOS (the abstract operating-system
// file stream), FFsBase (its implementation) and FFsStd (standard files).
#include "streams/ffs_file.h"

#include <climits>
#include <cstring>

#include "streams/ffs_imp.h"
#include "runtime/rt_string.h"

namespace {

// Fetched through FFS_GetIOProcs on every use, not kept here. Entries of the table may be null, so
// the code below tests an entry before calling it.
const IOProcs& IO() { return *FFS_GetIOProcs(); }

// The operating-system class selected for FFsOS.Open (null: FFsBase).
GcoClass* gOSClass = nullptr;

FFs* Stream(FFsBase* b) { return &b->super.super; }

// Output is pending only once WritePtr has moved past the start of the buffer; the null pointers
// left by FFs_Close count as no data.
bool HasData(const FFs* s) { return s->WritePtr && s->WritePtr != s->Buffer; }

// ----- FFsOS --------------------------------------------------------------------------

const char* FFsOS_GetName(FFsOS* self) { return self->Name; }

// LastPercent -1 equals no real percentage, so the next report always reaches the callback.
// Writers are not asked for their size because FFsBase_GetSize raises an error for any mode with
// FFS_WRITE.
void FFsOS_SetProgressCallback(FFsOS* self, FFsProgressFn fn, void* data) {
  self->Progress = fn;
  self->ProgressData = data;
  self->LastPercent = -1;
  int64_t size = FFS_IsWrite(self) ? 0 : FFsGetSize(self);
  self->FileSize = size > 0 ? static_cast<uint64_t>(size) : 0;
}

// FFsBase_FillBuffer calls this before it reads, so the figure covers the windows already
// delivered: a 4096-byte file read in 1024-byte fills reports 0, 25, 50, 75 and, on the fill that
// meets the end, 100.
void FFsOS_ReportProgress(FFsOS* self) {
  if (!self->Progress) return;
  int32_t percent = 100;  // an empty file is read completely at once
  if (self->FileSize > 0) {
    double ratio =
        100.0 * static_cast<double>(self->FileOffset) / static_cast<double>(self->FileSize);
    // The cast cuts off the fraction, so 999 of 1000 bytes is still 99; 100 appears only when the
    // offset has reached the size.
    percent = ratio >= 100.0 ? 100 : static_cast<int32_t>(ratio);
  }
  if (percent == self->LastPercent) return;
  self->LastPercent = percent;
  // A nonzero answer from the callback cancels the read with kErr_Abort, before the next bytes are
  // taken from the file.
  if (self->Progress(percent, self->ProgressData)) FFS_THROW(kErr_Abort);
}

FFsOS* FFsOS_Open(GcoClass* c, const char* name, uint32_t mode);
FFsOS* FFsOS_OpenWide(GcoClass* c, const uint16_t* name, uint32_t mode);

// The class FFsOS forwards its openers to; never FFsOS itself.
GcoClass* OSClass() {
  GcoClass* os = gOSClass ? BINDCLASS(gOSClass) : FFsBaseBind();
  auto open = gco::RawSlot(os->classTable, FFsOSCls::Open::index);
  // A class that merely inherits the forwarding Open would send the call back to FFsOS_Open, which
  // would ask for this class again without end; FFsBase takes its place.
  if (open == reinterpret_cast<GcoFn>(&FFsOS_Open)) os = FFsBaseBind();
  return os;
}

FFsOS* FFsOS_Open(GcoClass*, const char* name, uint32_t mode) {
  return gco::ccall<FFsOSCls::Open>(OSClass(), name, mode);
}

FFsOS* FFsOS_OpenWide(GcoClass*, const uint16_t* name, uint32_t mode) {
  return gco::ccall<FFsOSCls::OpenWide>(OSClass(), name, mode);
}

// Affects later opens only. The class is kept as given and bound in OSClass when a file is opened;
// null selects FFsBase again.
GcoClass* FFsOS_SetOSClass(GcoClass*, GcoClass* osClass) {
  GcoClass* previous = gOSClass;
  gOSClass = osClass;
  return previous;
}

FFsOS* FFsOS_NewWithBuffer(GcoClass* c, void* buffer, uint64_t size) {
  auto* s = reinterpret_cast<FFsOS*>(FFs_NewWithBuffer(c, buffer, size));
  s->LastPercent = -1;
  return s;
}

// ----- FFsBase -------------------------------------------------------------------------

FFsOS* FFsBase_Open(GcoClass* c, const char* name, uint32_t mode) {
  // Done first, so that an unsupported mode raises its error even when the name is null or the
  // table cannot open files.
  const char* openMode = FFsBase_ModeString(mode);
  if (!name || !IO().Open) return nullptr;
  void* handle = IO().Open(name, openMode);
  char found[kFFsNameSize];
  const char* used = name;
  // Only a plain read falls back to the search path. Any mode that writes uses the name exactly as
  // given, so it cannot land on a file found elsewhere.
  if (!handle && mode == FFS_READ && FFS_ApplySearchPath(found, sizeof found, name)) {
    handle = IO().Open(found, openMode);
    used = found;
  }
  if (!handle) return nullptr;
  FFsBase* b = FFsBase_WrapHandle(c, handle, mode);
  // Name records the path that was really opened, which is the search path's result when the
  // fallback succeeded.
  rt_strcpyz(b->super.Name, kFFsNameSize, used);
  return reinterpret_cast<FFsOS*>(b);
}

FFsOS* FFsBase_OpenWide(GcoClass*, const uint16_t*, uint32_t mode) {
  // Called only for its check: a bad mode raises the same error as in FFsBase_Open.
  FFsBase_ModeString(mode);
  return nullptr;  // the procedure table has no wide-name open
}

int FFsBase_FlushBuffer(FFsBase* self) {
  FFs* s = Stream(self);
  int64_t n = s->WritePtr - s->Buffer;
  if (n <= 0) return 0;
  // Emptied before the write, so a failed write drops these bytes; the flush inside a later Close
  // finds nothing pending and does not repeat the failure.
  s->WritePtr = s->Buffer;
  if (self->Handle) {
    int32_t want = static_cast<int32_t>(n);  // a buffer is below 2^31 bytes
    int32_t wrote = IO().Write ? IO().Write(s->Buffer, 1, want, self->Handle) : -1;
    // The item size is 1, so the result counts bytes; a short write is treated like a failed one.
    if (wrote != want) FFS_THROW(kErr_DiskFull);
  }
  self->super.FileOffset += static_cast<uint64_t>(n);
  return 1;
}

int FFsBase_FillBuffer(FFsBase* self) {
  FFs* s = Stream(self);
  if (!self->Handle) return FFS_EndOfData(s);
  // A null ReadPtr means that reading has ended, the same sign FFS_RefillSlow goes by.
  if (!s->ReadPtr) return 0;
  FFsOSReportProgress(&self->super);
  if (!IO().Read || (IO().Eof && IO().Eof(self->Handle))) return FFS_EndOfData(s);
  int32_t want = s->BufferSize > INT32_MAX ? INT32_MAX : static_cast<int32_t>(s->BufferSize);
  int32_t n = IO().Read(s->Buffer, 1, want, self->Handle);
  if (n > want) FFS_THROW(kErr_IOError);  // a procedure claiming more than it was given room for
  if (n > 0) {
    // FileOffset follows the handle, which stands at the end of the window, not at the reader's
    // next byte; Tell and Seek correct for the unread part.
    self->super.FileOffset += static_cast<uint64_t>(n);
    return FFS_SetWindow(s, s->Buffer, s->Buffer + n);
  }
  // Nothing read: -1 is the procedure's own end of file; 0 ends the data
  // only when the handle reports its end.
  if (n < 0 || !IO().Eof || IO().Eof(self->Handle)) {
    s->ReadLimit = s->Buffer;
    return FFS_EndOfData(s);
  }
  FFS_THROW(kErr_IOError);
}

int FFsBase_Flush(FFsBase* self) {
  FFs* s = Stream(self);
  if (!self->Handle) return 0;
  if (s->Mode & FFS_WRITE) {
    // Two stages: the window goes to the table's Write first, then the table's own Flush pushes on
    // what it holds. The other order would leave the window's bytes behind.
    if (HasData(s)) FFsFlushBuffer(s);
    if (IO().Flush && IO().Flush(self->Handle) != 0) FFS_THROW(kErr_DiskFull);
    return 0;
  }
  // Seeking also empties the read window, so buffered bytes are discarded too. It needs the
  // table's Seek and Tell and raises kErr_IOError without them.
  FFsSeek(s, 0, FFS_END);  // flushing an input file discards the rest of it
  return 0;
}

int FFsBase_Seek(FFsBase* self, int64_t offset, int origin) {
  FFs* s = Stream(self);
  if (!self->Handle) return 1;
  // Pending output belongs at the old position, so it must be written before the handle moves.
  if ((s->Mode & FFS_WRITE) && HasData(s)) FFsFlushBuffer(s);
  // The handle is ahead of the reader by the unread bytes. With FileOffset 1024 and 1000 bytes
  // unread the reader is at 24; a move of +10 becomes 10 - 1000 = -990, and 1024 - 990 = 34.
  if (origin == FFS_CURRENT && s->ReadPtr && s->ReadLimit > s->ReadPtr)
    offset -= s->ReadLimit - s->ReadPtr;  // bytes buffered but not read
  // The old window no longer matches the new position. Setting ReadPtr to a non-null value also
  // lets a stream that had reached its end be read again.
  s->ReadPtr = s->ReadLimit = s->Buffer;
  // The table takes 32-bit offsets; the range is tested after the correction for unread bytes.
  if (offset < INT32_MIN || offset > INT32_MAX || !IO().Seek || !IO().Tell) FFS_THROW(kErr_IOError);
  if (IO().Seek(self->Handle, static_cast<int32_t>(offset), origin) != 0) FFS_THROW(kErr_IOError);
  // Asking the handle gives the absolute position for all three origins.
  int32_t position = IO().Tell(self->Handle);
  if (position < 0) FFS_THROW(kErr_IOError);
  self->super.FileOffset = static_cast<uint64_t>(position);
  return 1;
}

int64_t FFsBase_Tell(FFsBase* self) {
  FFs* s = Stream(self);
  if (!self->Handle) FFS_THROW(kErr_IOError);
  // FileOffset counts only bytes handed to the table, so pending output is flushed to be included.
  if ((s->Mode & FFS_WRITE) && HasData(s)) FFsFlushBuffer(s);
  auto offset = static_cast<int64_t>(self->super.FileOffset);
  // After two fills of 1024 bytes with 24 still unread, this gives 2048 - 24 = 2024.
  if (s->ReadPtr && s->ReadLimit > s->Buffer) return offset - (s->ReadLimit - s->ReadPtr);
  return offset;
}

int64_t FFsBase_GetSize(FFsBase* self) {
  FFs* s = Stream(self);
  // A stream open for both reading and writing is refused as well, since its mode contains
  // FFS_WRITE.
  if (s->Closed || (s->Mode & FFS_WRITE)) FFS_THROW(kErr_AbstractMethod);
  if (!self->Handle) return 0;
  if (!IO().Seek || !IO().Tell) FFS_THROW(kErr_IOError);
  int32_t position = IO().Tell(self->Handle);
  if (position < 0) FFS_THROW(kErr_IOError);
  IO().Seek(self->Handle, 0, FFS_END);
  int32_t size = IO().Tell(self->Handle);
  // The handle returns to the end of the current window, so the window and FileOffset stay valid
  // and the next fill continues without a gap. This comes before the size is checked, so a failed
  // Tell does not leave the handle at the end.
  IO().Seek(self->Handle, position, FFS_BEGIN);
  if (size < 0) FFS_THROW(kErr_IOError);
  return size;
}

// The handle is released even when the final flush fails; the error then
// continues.
void FFsBase_Close(FFsBase* self) {
  FFs* s = Stream(self);
  if (s->Closed) return;
  rt_TryBlock blk;
  RT_TRY(blk) {
    if ((s->Mode & FFS_WRITE) && self->Handle) FFsFlush(s);
  }
  RT_CATCH(blk) {}
  if (self->Handle) {
    if (IO().Close) IO().Close(self->Handle);
    self->Handle = nullptr;
  }
  // Must follow the flush, which still needs the buffer that this call frees.
  FFs_Close(s);
  // By now the stream is marked closed, so a later Destroy does not try to close it again.
  if (blk.code) rt_RethrowException(&blk.code);
}

// ----- FFsStd --------------------------------------------------------------------------

FFsStdClassData* StdData() { return gco::ClassData<FFsStdClassData>(FFsStdBind()); }

FFsStd* FFsStd_New(GcoClass* c, int32_t index) {
  FFsStdBind_C(c);
  auto* s = reinterpret_cast<FFsStd*>(FFsOS_NewWithBuffer(c, nullptr, 0));
  // The table numbers the standard files from 1: index 0 becomes 1, index 1 becomes 2, and any
  // other index becomes 3.
  int32_t which = index == 0 ? 1 : index == 1 ? 2 : 3;
  // A null handle is accepted: without a hook, reads then end at once and written bytes are
  // discarded.
  s->super.Handle = IO().OpenSpecial ? IO().OpenSpecial(which) : nullptr;
  s->super.super.super.Mode = index == 0 ? FFS_READ : FFS_WRITE;
  s->Index = index;
  return s;
}
FFsStd* FFsStd_NewStdin(GcoClass* c) { return FFsStd_New(c, 0); }
FFsStd* FFsStd_NewStdout(GcoClass* c) { return FFsStd_New(c, 1); }
FFsStd* FFsStd_NewStderr(GcoClass* c) { return FFsStd_New(c, 2); }

void FFsStd_SetFlag(GcoClass*, uint32_t bits) { StdData()->flags |= bits; }
void FFsStd_ClearFlag(GcoClass*, uint32_t bits) { StdData()->flags &= ~bits; }
// The hook lives in the class data, so it serves all FFsStd streams, existing ones included, and
// tells them apart by the index it receives. Null returns them to their handles.
void FFsStd_SetCharHook(GcoClass*, FFsStdCharHook hook, void* data) {
  StdData()->hook = hook;
  StdData()->hookData = data;
}

FFs* StdStream(FFsStd* s) { return &s->super.super.super; }

int FFsStd_FillBuffer(FFsStd* self) {
  FFs* s = StdStream(self);
  FFsStdClassData* d = StdData();
  if (!d->hook || !(s->Mode & FFS_READ)) return FFsBase_FillBuffer(&self->super);
  if (!s->ReadPtr) return 0;
  uint8_t* p = s->Buffer;
  uint8_t* end = s->Buffer + s->BufferSize;
  // The hook supplies one byte per call until the buffer is full or it answers a negative value.
  // Bytes gathered before a negative answer are still delivered; it means end of data only when it
  // comes first.
  while (p < end) {
    int c = d->hook(self->Index, d->hookData, 0);
    if (c < 0) break;
    *p++ = static_cast<uint8_t>(c);
  }
  if (p == s->Buffer) return FFS_EndOfData(s);
  return FFS_SetWindow(s, s->Buffer, p);
}

int FFsStd_FlushBuffer(FFsStd* self) {
  FFs* s = StdStream(self);
  FFsStdClassData* d = StdData();
  if (!d->hook || !(s->Mode & FFS_WRITE)) return FFsBase_FlushBuffer(&self->super);
  uint8_t* end = s->WritePtr;
  // Reset before the hook runs, so bytes are not delivered a second time if the hook raises an
  // error.
  s->WritePtr = s->Buffer;
  for (uint8_t* p = s->Buffer; p < end; ++p) d->hook(self->Index, d->hookData, *p);
  return end > s->Buffer ? 1 : 0;
}

int FFsStd_Flush(FFsStd* self) {
  FFs* s = StdStream(self);
  FFsStdClassData* d = StdData();
  if (!d->hook) return FFsBase_Flush(&self->super);
  // For a reader this falls through to FFsBase_FlushBuffer, which finds nothing pending; with a
  // hook set, flushing input therefore discards nothing.
  FFsStd_FlushBuffer(self);
  // -1 tells the hook to flush; it cannot be mistaken for data, which arrives as 0 to 255. The
  // hook's answer becomes the result.
  if (s->Mode & FFS_WRITE) return d->hook(self->Index, d->hookData, -1);
  return 0;
}

// The standard files stay open: the handle is dropped, never closed.
void FFsStd_Close(FFsStd* self) {
  FFs* s = StdStream(self);
  if (s->Closed) return;
  rt_TryBlock blk;
  RT_TRY(blk) {
    if (s->Mode & FFS_WRITE) FFsFlush(s);
  }
  RT_CATCH(blk) {}
  self->super.Handle = nullptr;
  // With the handle already null, this neither flushes again nor reaches the table's Close; it
  // just frees the buffer and marks the stream closed.
  FFsBase_Close(&self->super);
  if (blk.code) rt_RethrowException(&blk.code);
}

}  // namespace

// Translates to C's fopen notation by comparing the whole mode word, so any extra flag leads to
// the error. The openers therefore pass the caller's mode, before FFsBase_WrapHandle adds
// FFS_RANDOM.
const char* FFsBase_ModeString(uint32_t mode) {
  switch (mode) {
    case FFS_READ:
      return "rb";
    case FFS_WRITE:
    case FFS_WRITE | FFS_TRUNCATE:
      return "wb";
    // As in C, "r+b" keeps the contents of an existing file, while "w+b" below empties it.
    case FFS_READ | FFS_WRITE:
      return "r+b";
    case FFS_WRITE | FFS_APPEND:
      return "ab";
    case FFS_READ | FFS_WRITE | FFS_APPEND:
      return "a+b";
    case FFS_READ | FFS_WRITE | FFS_TRUNCATE:
      return "w+b";
    default:
      FFS_THROW(kErr_Failure);
  }
}

// The stream takes over the handle: FFsBase_Close passes it to the table's Close. Name is left for
// the caller to fill in.
FFsBase* FFsBase_WrapHandle(GcoClass* c, void* handle, uint32_t mode) {
  if (!handle) return nullptr;
  FFsBaseBind_C(c);
  auto* b = reinterpret_cast<FFsBase*>(FFsOS_NewWithBuffer(c, nullptr, 0));
  b->Handle = handle;
  b->super.super.Mode = mode | FFS_RANDOM;
  return b;
}

// The cast works because FFs is the first member down the chain of super fields; a null from a
// failed open stays null.
FFs* FFS_Open(const char* name) { return reinterpret_cast<FFs*>(FFsOSOpen(name, FFS_READ)); }
FFs* FFS_Create(const char* name) { return reinterpret_cast<FFs*>(FFsOSOpen(name, FFS_WRITE)); }
FFs* FFS_Append(const char* name) {
  return reinterpret_cast<FFs*>(FFsOSOpen(name, FFS_WRITE | FFS_APPEND));
}
// FFsBase answers null for wide names, so this succeeds only with a class chosen through
// SetOSClass that has its own OpenWide.
FFs* FFS_OpenWide(const uint16_t* name) {
  return reinterpret_cast<FFs*>(FFsOSOpenWide(name, FFS_READ));
}
FFs* FFS_CreateWide(const uint16_t* name) {
  return reinterpret_cast<FFs*>(FFsOSOpenWide(name, FFS_WRITE));
}

uint32_t FFsStd_Flags() { return StdData()->flags; }

// ----- class definitions -------------------------------------------------------------------

FFS_CLASS(FFsOS,
          {
              .instance = {gco::slot<FFsOSOp::GetName, FFsOS_GetName>(),
                           gco::slot<FFsOSOp::SetProgressCallback, FFsOS_SetProgressCallback>(),
                           gco::slot<FFsOSOp::ReportProgress, FFsOS_ReportProgress>()},
              .klass = {gco::slot<FFsOSCls::Open, FFsOS_Open>(),  // forwarded to the selected class
                        gco::slot<FFsOSCls::SetOSClass, FFsOS_SetOSClass>(),
                        gco::slot<FFsOSCls::NewWithBuffer, FFsOS_NewWithBuffer>(),
                        gco::slot<FFsOSCls::OpenWide, FFsOS_OpenWide>()},
          })

FFS_CLASS(FFsBase,
          {
              .instance = {gco::slot<FFsOp::Close, FFsBase_Close>(),  // releases the handle
                           gco::slot<FFsOp::Flush, FFsBase_Flush>(),
                           gco::slot<FFsOp::Seek, FFsBase_Seek>(),
                           gco::slot<FFsOp::Tell, FFsBase_Tell>(),
                           gco::slot<FFsOp::GetSize, FFsBase_GetSize>(),  // on the handle
                           gco::slot<FFsOp::FillBuffer, FFsBase_FillBuffer>(),
                           gco::slot<FFsOp::FlushBuffer, FFsBase_FlushBuffer>()},
              .klass = {gco::slot<FFsOSCls::Open, FFsBase_Open>(),
                        gco::slot<FFsOSCls::OpenWide, FFsBase_OpenWide>()},
          })

FFS_CLASS_WITH_DATA(FFsStd, FFsStdClassData,
                    (FFsStdClassData{FFsClassData{1024}, nullptr, nullptr, 0}),
                    {
                        .instance = {gco::slot<FFsOp::Close, FFsStd_Close>(),  // keeps the file
                                     gco::slot<FFsOp::Flush, FFsStd_Flush>(),
                                     gco::slot<FFsOp::FillBuffer, FFsStd_FillBuffer>(),
                                     gco::slot<FFsOp::FlushBuffer, FFsStd_FlushBuffer>()},
                        .klass = {gco::slot<FFsStdCls::New, FFsStd_New>(),
                                  gco::slot<FFsStdCls::SetFlag, FFsStd_SetFlag>(),
                                  gco::slot<FFsStdCls::ClearFlag, FFsStd_ClearFlag>(),
                                  gco::slot<FFsStdCls::SetCharHook, FFsStd_SetCharHook>(),
                                  gco::slot<FFsStdCls::NewStdin, FFsStd_NewStdin>(),
                                  gco::slot<FFsStdCls::NewStdout, FFsStd_NewStdout>(),
                                  gco::slot<FFsStdCls::NewStderr, FFsStd_NewStderr>()},
                    })
