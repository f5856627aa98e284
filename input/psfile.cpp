// The interpreter's file layer: standard files, opening by name, the write
// directory, the access policy and the liveness of the streams of file
// objects (see input/psfile.h).
#include "input/psfile.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "streams/ffs.h"
#include "streams/ffs_file.h"
#include "runtime/gco_options.h"
#include "runtime/gco_props.h"
#include "runtime/rt_format.h"
#include "runtime/rt_string.h"
#include "interp/exec.h"
#include "input/ffsps.h"
#include "input/psstreams.h"
#include "interp/vmstate.h"
#include "interp/pserror.h"
#include "interp/psstr.h"
#include "interp/psvm.h"

// The file layer's state, one per context (InterpContext::core.FileState).
struct PsFileState {
  // Streams closed by closefile while somebody else (a filter writing into
  // them) still held them: marked closed, physically open. One use each.
  FFs** marked;
  int32_t markedCount;
  int32_t markedCapacity;
  // The marked streams are looked at again (to close those nobody else
  // holds any more) when a counted stream has gone since they were last
  // looked at (it may have been their last holder), and otherwise after as
  // many closes as there are marked streams, so that closing stays linear.
  uint32_t pruneDue;
  int32_t pruneWait;
  // Requests for a filter's room that found none, still to come before the
  // tracked streams are looked through again for closed filters whose
  // buffers have gone (half the streams found the last time), so that the
  // looks stay linear in all.
  int64_t sweepWait;
  // The last stream found tracked, and the save level it was found at.
  FFs* cacheStream;
  uint32_t cacheSerial;
  int32_t cacheDepth;
  // The streams of %lineedit and %statementedit: empty (this system has
  // no line editor, so they are always at the end of their data).
  FFs* editLine;
  FFs* editStatement;
  uint32_t copies;  // copy count announced by a packet-wrapped input
  // Registered inputs and read directories (rt_strdup'd).
  char** inputs;
  int32_t inputCount;
  int32_t inputCapacity;
  char** dirs;
  int32_t dirCount;
  int32_t dirCapacity;
};

// ----- the count of document streams --------------------------------------------------------
//
// Every stream that `file` and `run` open, and every filter that `filter`
// makes, carries one of these as a property, which dies with the stream.
// While a file is open it counts against the open-file limit; closing it
// ends that. A closed stream stays in memory as long as file objects may
// name it (until the restore of its save level, or the end of the job for
// global ones), so for its whole life its memory counts against the VM cap
// of the context that made it. A filter's count covers its own streams
// (the filter and the streams made for it below, down to the file it was
// made over): their records for their whole life, their buffers and the
// codec's state while they are open. Closing gives the latter back.
// Streams marked closed (see PsFileState::marked) carry one too.

struct PsFileCount {
  using Super = Generic;
  Generic super;
  InterpContext* context;  // whose VM is charged
  int64_t charged;         // bytes counted against that VM's cap
  int64_t kept;            // filter: what stays counted once closed, besides the records
  int64_t codec;           // filter: the codec's state, counted while the filter is open
  int32_t streams;         // filter: its own streams (0 for files)
  uint32_t open;           // counts against the open-file limit
  uint32_t run;            // opened by `run`: its run ends with the end of the file
  uint32_t marked;         // in the marked list
};
GCO_DECLARE_CLASS(PsFileCount);

namespace {

int64_t gLiveFiles = 0;

void PsFileCount_Destroy(PsFileCount* self) {
  if (self->open) --gLiveFiles;
  if (InterpContext* context = self->context) {
    context->core.VmBytes -= self->charged;
    // It may have held a marked stream.
    if (PsFileState* st = context->core.FileState) st->pruneDue = 1;
  }
  Generic_Destroy(&self->super);
}

}  // namespace

GCO_CLASS(PsFileCount, {
    .instance = {gco::slot<GenericOp::Destroy, PsFileCount_Destroy>()},
    .klass = {},
})

int64_t psfile_livecount_() { return gLiveFiles; }

namespace {

PsFileState* State(InterpContext* context) { return context->core.FileState; }

// The innermost streams of a chain, bounded (a filter over a filter ...).
constexpr int32_t kChainWalk = 256;

// What a document stream keeps in memory once closed, beyond its objects
// (its count, the tracked list's links).
constexpr int64_t kStreamOverhead = 512;
// What a stream opened by `file` or `run` keeps at least.
constexpr int64_t kStreamLeast = static_cast<int64_t>(sizeof(FFsOS)) + kStreamOverhead;
// What a filter keeps beyond its streams' records and buffers: its count,
// its properties, the tracked list's links and their index entries.
constexpr int64_t kFilterOverhead = kStreamOverhead + 128;

// The memory a stream and the streams below it keep while they live.
int64_t Footprint(FFs* s) {
  int64_t bytes = kStreamOverhead;
  FFs* f = s;
  for (int32_t k = 0; f && k < kChainWalk; ++k, f = FFsGetSource(f))
    bytes += GCO_ClassOf(gco::AsGeneric(f))->fgInstanceSize;
  return bytes;
}

void CountStream(InterpContext* context, FFs* s, bool run) {
  auto* tag = GenericAlloc<PsFileCount>(PsFileCountBind());
  tag->open = 1;
  tag->run = run ? 1 : 0;
  ++gLiveFiles;
  tag->context = context;
  tag->charged = Footprint(s);
  context->core.VmBytes += tag->charged;
  PropsAttach(gco::AsGeneric(s), gco::AsGeneric(tag));
}

PsFileCount* CountOf(FFs* s) { return PropsFind<PsFileCount>(gco::AsGeneric(s)); }

// What a filter's own streams hold now: each record, and each buffer the
// stream owns. The walk ends at `below` (the file the filter was made
// over) or after `most` streams; *count receives the streams walked.
int64_t ChainBytes(FFs* top, FFs* below, int32_t most, int32_t* count) {
  int64_t bytes = 0;
  int32_t k = 0;
  for (FFs* f = top; f && f != below && k < most; f = FFsGetSource(f), ++k) {
    bytes += GCO_ClassOf(gco::AsGeneric(f))->fgInstanceSize;
    if (f->OwnsBuffer && f->Buffer) bytes += static_cast<int64_t>(f->BufferSize);
  }
  if (count) *count = k;
  return bytes;
}

// A filter's count once it is closed (or its buffers have gone): what it
// holds now, given back as it shrinks.
void Recount(PsFileCount* tag, FFs* s) {
  if (!tag || tag->streams <= 0 || !tag->context) return;
  const int64_t now =
      tag->kept + (s->Closed ? 0 : tag->codec) + ChainBytes(s, nullptr, tag->streams, nullptr);
  if (now >= tag->charged) return;
  tag->context->core.VmBytes -= tag->charged - now;
  tag->charged = now;
}

void GiveBack(FFs* s) { Recount(CountOf(s), s); }

// The count of a stream, made (counting nothing) when it has none.
PsFileCount* CountFor(InterpContext* context, FFs* s) {
  if (PsFileCount* tag = CountOf(s)) return tag;
  auto* tag = GenericAlloc<PsFileCount>(PsFileCountBind());
  tag->context = context;
  PropsAttach(gco::AsGeneric(s), gco::AsGeneric(tag));
  return tag;
}

// A closed stream no longer counts as open.
void Uncount(FFs* s) {
  PsFileCount* tag = CountOf(s);
  if (tag && tag->open) {
    tag->open = 0;
    --gLiveFiles;
  }
}

template <class T>
void Append(T**& items, int32_t& count, int32_t& capacity, T* item) {
  if (count == capacity) {
    const int32_t grown = capacity ? capacity * 2 : 8;
    items = static_cast<T**>(items ? rt_reallocX(items, grown, sizeof(T*))
                                   : rt_allocX(grown, sizeof(T*)));
    capacity = grown;
  }
  items[count++] = item;
}

// The standard files and the edit files: the interpreter's own streams.
bool IsStandard(InterpContext* context, FFs* s) {
  if (!s) return false;
  if (s == context->StdIn || s == context->StdOut || s == context->StdErr) return true;
  const PsFileState* st = State(context);
  return st && (s == st->editLine || s == st->editStatement);
}

// The count's flag answers without a walk of the marked list.
bool IsMarked(PsFileState* st, FFs* s) {
  if (!st || st->markedCount == 0) return false;
  const PsFileCount* tag = CountOf(s);
  return tag && tag->marked;
}

void Unmark(FFs* s) {
  if (PsFileCount* tag = CountOf(s)) tag->marked = 0;
}

}  // namespace

// ----- errors ----------------------------------------------------------------------------------

void psfile_rethrow_(const rt_TryBlock& block) {
  rt_Code code = block.code;
  if (ps_is_interp_error(code) || code == Error_Code(kErr_Abort)) rt_RethrowException(&block.code);
  int k = kPse_ioerror;
  if (code == Error_Code(kErr_RangeCheck))
    k = kPse_rangecheck;
  else if (code == Error_Code(kErr_LimitCheck))
    k = kPse_limitcheck;
  else if (code == Error_Code(kErr_OutOfMemory))
    k = kPse_VMerror;
  else if (code == Error_Code(kErr_TypeError))
    k = kPse_typecheck;
  ps_throw_code(Pse_Code(k), block.throwFile, block.throwLine);
}

// ----- liveness ----------------------------------------------------------------------------------

bool psfile_usable_(InterpContext* context, FFs* stream) {
  if (!stream) return false;
  if (IsStandard(context, stream)) return true;
  if (context->SaveStack) {
    PsFileState* st = State(context);
    VmState* v = ps_vmstate(context);
    const uint32_t serial = v ? v->serial : 0;
    const int32_t depth = pssavedepth(context);
    // A stream found tracked stays tracked while the same save level is on
    // top: only a restore of its level drops it, and that changes the top.
    if (st && st->cacheStream == stream && st->cacheSerial == serial && st->cacheDepth == depth)
      return true;
    // The tracked lists hold a use of what they hold, so a stream found
    // there is alive (comparing pointers reads nothing of a stale one).
    if (psobjistracked(context, gco::AsGeneric(stream)) &&
        GCO_InstanceIsKindOf(gco::AsGeneric(stream), FFsBind())) {
      if (st) {
        st->cacheStream = stream;
        st->cacheSerial = serial;
        st->cacheDepth = depth;
      }
      return true;
    }
  }
  // Files being executed are kept alive by whoever put them there (a
  // restore refuses to free a stream named on a stack).
  if (::Exec* e = context->Exec) {
    for (int32_t i = 0, n = ExecDepth(e); i < n; ++i) {
      const PsObject* o = ExecIndex(e, i);
      if (o->type == kPsFile && o->value.file == stream) return true;
    }
  }
  return false;
}

bool psfile_isopen_(InterpContext* context, FFs* stream) {
  return psfile_usable_(context, stream) && !stream->Closed && !IsMarked(State(context), stream);
}

bool psfile_isstdin_(InterpContext* context, FFs* stream) {
  return stream && stream == context->StdIn;
}

uint32_t psfile_copies_(InterpContext* context) {
  PsFileState* st = State(context);
  return st ? st->copies : 0;
}

void psf_chkread(FFs* stream) {
  if (!stream) PS_THROW(kPse_ioerror);
  if (!(stream->Mode & FFS_READ)) PS_THROW(kPse_invalidfileaccess);
  if (stream->Closed) PS_THROW(kPse_ioerror);
}

void psf_chkwrite(FFs* stream) {
  if (!stream) PS_THROW(kPse_ioerror);
  if (!(stream->Mode & FFS_WRITE)) PS_THROW(kPse_invalidfileaccess);
  if (stream->Closed) PS_THROW(kPse_ioerror);
}

FFs* psf_stream_(InterpContext* context, const PsObject* file, uint32_t mode) {
  if (file->type != kPsFile) PS_THROW(kPse_typecheck);
  const uint8_t access = file->attributes & kPsAccessMask;
  if ((mode & FFS_WRITE) ? access != kPsUnlimited : access >= kPsExecuteOnly)
    PS_THROW(kPse_invalidaccess);
  FFs* s = file->value.file;
  if (!s || !psfile_isopen_(context, s)) PS_THROW(kPse_ioerror);
  if ((mode & FFS_READ) && !(s->Mode & FFS_READ)) PS_THROW(kPse_invalidfileaccess);
  if (mode & FFS_WRITE) {
    if (!(s->Mode & FFS_WRITE)) PS_THROW(kPse_invalidfileaccess);
    // Writing runs down the chain of targets: every one must be open.
    PsFileState* st = State(context);
    FFs* f = FFsGetSource(s);
    for (int32_t k = 0; f && k < kChainWalk; ++k, f = FFsGetSource(f))
      if (f->Closed || IsMarked(st, f)) PS_THROW(kPse_ioerror);
  }
  return s;
}

// ----- the standard files ------------------------------------------------------------------------

namespace {

FFs* OpenStandard(InterpContext* context, int32_t index) {
  FFs* s = gco::Up<FFs>(FFsStdNew(index));
  GCO_Use(s);
  psobjtrack2_(context, gco::AsGeneric(s), 1);
  return s;
}

uint8_t gNoBytes[1];

void FreeState(PsFileState* st) {
  if (!st) return;
  GCO_DisPtr(&st->editLine);
  GCO_DisPtr(&st->editStatement);
  for (int32_t i = 0; i < st->markedCount; ++i) {
    Unmark(st->marked[i]);
    GCO_Discard(st->marked[i]);
  }
  for (int32_t i = 0; i < st->inputCount; ++i) rt_free(st->inputs[i]);
  for (int32_t i = 0; i < st->dirCount; ++i) rt_free(st->dirs[i]);
  rt_free(st->marked);
  rt_free(st->inputs);
  rt_free(st->dirs);
  rt_free(st);
}

}  // namespace

void psfinit_(InterpContext* context) {
  if (!context->core.FileState)
    context->core.FileState = static_cast<PsFileState*>(rt_clalloc(sizeof(PsFileState)));
  PsFileState* st = context->core.FileState;
  if (!st->editLine) st->editLine = gco::Up<FFs>(FFsBufNew(gNoBytes, 0));
  if (!st->editStatement) st->editStatement = gco::Up<FFs>(FFsBufNew(gNoBytes, 0));
  context->StdIn = OpenStandard(context, 0);
  context->StdErr = OpenStandard(context, 2);
  if (ini_GetBool("ZMUstdout", 1)) {
    context->StdOut = OpenStandard(context, 1);
  } else {
    context->StdOut = context->StdErr;
    GCO_Use(context->StdOut);
  }
}

void psffin_(InterpContext* context) {
  // Each slot holds a use of its own, the shared %stderr in the %stdout
  // slot included.
  GCO_DisPtr(&context->StdIn);
  GCO_DisPtr(&context->StdOut);
  GCO_DisPtr(&context->StdErr);
  PsFileState* st = std::exchange(context->core.FileState, nullptr);
  FreeState(st);
}

void psfprint_(InterpContext* context, const void* bytes, int64_t count) {
  FFs* out = context->StdOut;
  if (!out) return;
  if (out->Closed || !(out->Mode & FFS_WRITE)) PS_THROW(kPse_ioerror);
  psfile_guard_([&] {
    if (count > 0) FFsWrite(out, bytes, count);
    FFsFlush(out);
  });
}

// ----- closing ---------------------------------------------------------------------------------

namespace {

void CollectList(OwnershipList* list, std::vector<FFs*>* out) {
  if (!list) return;
  ObList* l = gco::Up<ObList>(list);
  Generic* o = nullptr;
  for (ObLink* link = ObListFirst(l, &o); link; link = ObListNext(l, link, &o)) {
    auto* owner = reinterpret_cast<LinkToOwner*>(o);
    Generic* owned = owner ? owner->owned : nullptr;
    if (owned && GCO_InstanceIsKindOf(owned, FFsBind()))
      out->push_back(reinterpret_cast<FFs*>(owned));
  }
}

// Every tracked stream: the global and local lists and those that saves
// set aside.
void CollectTracked(InterpContext* context, std::vector<FFs*>* streams) {
  CollectList(context->GlobalTracked, streams);
  CollectList(context->LocalTracked, streams);
  if (context->SaveStack)
    for (int32_t k = 0, n = pssavedepth(context); k <= n; ++k)
      if (VmState* v = ps_vmstate_at(context, k)) CollectList(v->savedTracked, streams);
}

int32_t ChainDepth(FFs* s) {
  int32_t depth = 0;
  for (FFs* f = FFsGetSource(s); f && depth < kChainWalk; f = FFsGetSource(f)) ++depth;
  return depth;
}

// Replaces a writer filter's target by a sink that keeps nothing; false
// when the stream is no filter with a target.
bool DivertTarget(FFs* s) {
  FFsFilter* f = SafeCast<FFsFilter>(s);
  if (!f || !f->File) return false;
  FFs* sink = gco::Up<FFs>(FFsBufNewOwnedWriter());
  GCO_Discard(std::exchange(f->File, sink));
  return true;
}

}  // namespace

void psfile_closeall_(InterpContext* context) {
  std::vector<FFs*> streams;
  CollectTracked(context, &streams);
  PsFileState* st = State(context);
  if (st)
    for (int32_t i = 0; i < st->markedCount; ++i) streams.push_back(st->marked[i]);
  // The sources below them too: a procedure stream is never tracked itself.
  for (size_t i = 0, n = streams.size(); i < n; ++i) {
    FFs* f = FFsGetSource(streams[i]);
    for (int32_t k = 0; f && k < kChainWalk; ++k, f = FFsGetSource(f)) streams.push_back(f);
  }
  std::sort(streams.begin(), streams.end());
  streams.erase(std::unique(streams.begin(), streams.end()), streams.end());
  for (FFs* s : streams) GCO_Use(s);

  // Nothing may run PostScript from here on.
  for (FFs* s : streams)
    if (FFsProc* p = SafeCast<FFsProc>(s)) GCO_DisPtr(&p->Engine);

  // Filters first, so each flushes into a target that is still open.
  std::vector<std::pair<int32_t, FFs*>> order;
  order.reserve(streams.size());
  for (FFs* s : streams) order.emplace_back(ChainDepth(s), s);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [depth, s] : order) {
    if (IsStandard(context, s)) {
      rt_TryBlock blk;
      RT_TRY(blk) {
        if ((s->Mode & FFS_WRITE) && !s->Closed) FFsFlush(s);
      }
      RT_CATCH(blk) {
        // Dropped: shut-down goes on.
      }
      continue;
    }
    if (s->Closed) continue;
    // A writer whose target is closed or a procedure writes into a sink.
    FFs* target = FFsGetSource(s);
    if ((s->Mode & FFS_WRITE) && target && (target->Closed || SafeCast<FFsProc>(target)))
      DivertTarget(s);
    for (int attempt = 0; attempt < 2 && !s->Closed; ++attempt) {
      rt_TryBlock blk;
      RT_TRY(blk) { FFsClose(s); }
      RT_CATCH(blk) {
        // Dropped. A writer's pending output goes to a sink on the second
        // attempt, so no later close writes into a stream closed meanwhile.
        if (!(s->Mode & FFS_WRITE) || !DivertTarget(s)) break;
      }
    }
  }

  if (st) {
    for (int32_t i = 0; i < st->markedCount; ++i) {
      Unmark(st->marked[i]);
      GCO_Discard(st->marked[i]);
    }
    st->markedCount = 0;
    st->cacheStream = nullptr;
  }
  for (FFs* s : streams) GCO_Discard(s);
}

// Marks a stream closed for documents while a filter still writes into it,
// or closes it. Marked streams that nobody else holds any more are closed
// and released here too.
namespace {

void PruneMarked(InterpContext* context, PsFileState* st) {
  st->pruneDue = 0;
  int32_t kept = 0;
  for (int32_t i = 0; i < st->markedCount; ++i) {
    FFs* s = st->marked[i];
    const int32_t holders =
        GCO_GetUseCount(s) - 1 - (psobjistracked(context, gco::AsGeneric(s)) ? 1 : 0);
    if (holders <= 0) {
      rt_TryBlock blk;
      RT_TRY(blk) { FFsClose(s); }
      RT_CATCH(blk) {
        // A closed file's late failure has nobody left to report to.
      }
      Uncount(s);
      GiveBack(s);
      Unmark(s);
      GCO_Discard(s);
    } else {
      st->marked[kept++] = s;
    }
  }
  st->markedCount = kept;
  st->pruneWait = kept;
}

}  // namespace

void psfile_close_(InterpContext* context, FFs* s) {
  PsFileState* st = State(context);
  // Marked streams whose last other holder went with this close are closed
  // on the way out.
  struct Prune {
    InterpContext* context;
    PsFileState* st;
    ~Prune() {
      if (st && st->markedCount > 0 && (st->pruneDue || --st->pruneWait < 0))
        PruneMarked(context, st);
    }
  } prune{context, st};
  if (s->Closed || IsMarked(st, s)) {
    GiveBack(s);  // closed otherwise (a decoder at its end, say): its buffers have gone
    return;
  }
  if (IsStandard(context, s)) {
    // The standard files are the interpreter's: closefile flushes them.
    if (s->Mode & FFS_WRITE) psfile_guard_([&] { FFsFlush(s); });
    return;
  }
  const int32_t holders = GCO_GetUseCount(s) - (psobjistracked(context, gco::AsGeneric(s)) ? 1 : 0);
  if ((s->Mode & FFS_WRITE) && holders > 0 && st) {
    // A filter writes into it: closing it would leave that filter writing
    // into a closed stream. It is flushed and marked closed instead, and
    // closed once nobody else holds it.
    GCO_Use(s);
    CountFor(context, s)->marked = 1;
    Append(st->marked, st->markedCount, st->markedCapacity, s);
    psfile_guard_([&] { FFsFlush(s); });
    return;
  }
  // Closed, it no longer counts against the open-file limit, even when the
  // close reports a failure (the stream is closed all the same), and a
  // filter's buffers are given back.
  struct Release {
    FFs* s;
    ~Release() {
      if (!s->Closed) return;
      Uncount(s);
      GiveBack(s);
    }
  } release{s};
  psfile_guard_([&] { FFsClose(s); });
}

// ----- the open-file limit ---------------------------------------------------------------------

namespace {

bool OnExecStack(InterpContext* context, FFs* s) {
  if (::Exec* e = context->Exec)
    for (int32_t i = 0, n = ExecDepth(e); i < n; ++i) {
      const PsObject* o = ExecIndex(e, i);
      if (o->type == kPsFile && o->value.file == s) return true;
    }
  return false;
}

// Releases what no longer needs to count: streams closed other than by
// closefile (a filter closing its source), and the files of runs that
// ended without reaching their end (a stop or an error left them), which
// nothing else holds and nothing executes any more. Such a file is closed
// here, as the end of its run would have.
void ReleaseEnded(InterpContext* context) {
  std::vector<FFs*> streams;
  CollectTracked(context, &streams);
  PsFileState* st = State(context);
  for (FFs* s : streams) {
    PsFileCount* tag = CountOf(s);
    if (!tag || !tag->open) continue;
    if (s->Closed) {
      Uncount(s);
      continue;
    }
    // The tracked list's use is the only one: no filter reads from it.
    if (!tag->run || IsMarked(st, s) || GCO_GetUseCount(s) != 1 || OnExecStack(context, s))
      continue;
    rt_TryBlock blk;
    RT_TRY(blk) { FFsClose(s); }
    RT_CATCH(blk) {
      // Dropped: nobody is left to hear of it.
    }
    Uncount(s);
  }
}

// Gives back what filters closed other than by closefile no longer hold
// (a decoder closes itself at the end of its data): a look through every
// tracked stream, made again only after half as many requests as it found
// streams.
void GiveBackClosed(InterpContext* context) {
  PsFileState* st = State(context);
  if (st && st->sweepWait > 0) {
    --st->sweepWait;
    return;
  }
  std::vector<FFs*> streams;
  CollectTracked(context, &streams);
  for (FFs* s : streams)
    if (s->Closed) GiveBack(s);
  if (st) st->sweepWait = static_cast<int64_t>(streams.size() / 2);
}

// Whether `bytes` more fit under the VM cap, once what closed filters no
// longer hold has been given back if they do not at first.
bool RoomFor(InterpContext* context, int64_t bytes) {
  if (ps_vmroom(context, bytes)) return true;
  GiveBackClosed(context);
  return ps_vmroom(context, bytes);
}

}  // namespace

int64_t psfile_chainbytes_(FFs* top, FFs* below) {
  return ChainBytes(top, below, kChainWalk, nullptr);
}

void psfile_checkfilterroom_(InterpContext* context, int64_t bytes) {
  if (!RoomFor(context, bytes)) PS_THROW(kPse_VMerror);
}

void psfile_countfilter_(InterpContext* context, FFs* filter, FFs* below, int64_t kept,
                         int64_t codec) {
  int32_t streams = 0;
  const int64_t records = ChainBytes(filter, below, kChainWalk, &streams);
  const int64_t fixed = kFilterOverhead + (kept > 0 ? kept : 0);
  const int64_t bytes = fixed + records + (codec > 0 ? codec : 0);
  if (!RoomFor(context, bytes)) {
    // The caller discards the filter: an encoder then writes nothing of its
    // own into its target, and a procedure target made for it gets no last
    // call.
    if (filter->Mode & FFS_WRITE) {
      FFs* target = FFsGetSource(filter);
      if (FFsProc* p = target != below ? SafeCast<FFsProc>(target) : nullptr)
        GCO_DisPtr(&p->Engine);
      DivertTarget(filter);
    }
    PS_THROW(kPse_VMerror);
  }
  PsFileCount* tag = CountFor(context, filter);
  tag->kept = fixed;
  tag->codec = codec > 0 ? codec : 0;
  tag->streams = streams;
  tag->charged += bytes;
  context->core.VmBytes += bytes;
}

void psfile_checkopenlimit_(InterpContext* context) {
  if (gLiveFiles >= kPsMaxOpenFiles) {
    ReleaseEnded(context);
    if (gLiveFiles >= kPsMaxOpenFiles) PS_THROW(kPse_limitcheck);
  }
  if (!ps_vmroom(context, kStreamLeast)) PS_THROW(kPse_VMerror);
}

// ----- the policy --------------------------------------------------------------------------------

namespace {

bool HasNul(std::string_view name) { return name.find('\0') != std::string_view::npos; }

bool IsWideName(std::string_view name) {
  return name.size() >= 2 &&
         ((static_cast<uint8_t>(name[0]) == 0xFE && static_cast<uint8_t>(name[1]) == 0xFF) ||
          (static_cast<uint8_t>(name[0]) == 0xFF && static_cast<uint8_t>(name[1]) == 0xFE));
}

bool IsDriveForm(std::string_view name) {
  return name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
}

// A ".." component (separated by "/" or "\").
bool HasDotDot(std::string_view name) {
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

std::string RealPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return {};
  std::string result(real);
  std::free(real);
  return result;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Under(const std::string& path, const std::string& root) {
  if (root == "/") return !path.empty() && path[0] == '/';
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
         path[root.size()] == '/';
}

void AddRoot(std::vector<std::string>* roots, const char* directory) {
  if (!directory || !*directory) return;
  std::string real = RealPath(directory);
  if (real.empty() || !IsDirectory(real)) return;
  if (std::find(roots->begin(), roots->end(), real) == roots->end()) roots->push_back(real);
}

void AddRootList(std::vector<std::string>* roots, const char* list) {
  if (!list) return;
  std::string_view rest(list);
  while (!rest.empty()) {
    const size_t semi = rest.find(';');
    std::string one(rest.substr(0, semi));
    AddRoot(roots, one.c_str());
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
}

std::vector<std::string> ReadRoots(InterpContext* context) {
  std::vector<std::string> roots;
  AddRoot(&roots, context->host.SearchPath);
  AddRoot(&roots, context->host.SearchPath2);
  char value[kFFsNameSize];
  if (rt_getenv_r("ZMU_PATH", value, sizeof value) == 0 && value[0])
    AddRoot(&roots, value);
  else
    AddRoot(&roots, FFS_LibraryDirectory().c_str());
  AddRootList(&roots, ini_GetString("ResourceDir"));
  AddRootList(&roots, ini_GetString("EncodingDir"));
  if (PsFileState* st = State(context))
    for (int32_t i = 0; i < st->dirCount; ++i) AddRoot(&roots, st->dirs[i]);
  return roots;
}

// The source name a host sets for a document it hands over as a stream:
// it names no file.
constexpr const char kStreamSourceName[] = "ps-ffs-source";

// The job's own input: the names the host gave, byte for byte.
bool IsJobInput(InterpContext* context, const std::string& name) {
  const char* source = context->host.SourceName;
  if (source[0] && std::strcmp(source, kStreamSourceName) != 0 &&
      rt_ustrcmp(name.c_str(), source) == 0)
    return true;
  if (PsFileState* st = State(context))
    for (int32_t i = 0; i < st->inputCount; ++i)
      if (rt_ustrcmp(name.c_str(), st->inputs[i]) == 0) return true;
  return false;
}

enum Found { kFoundNone, kFoundRefused, kFoundFile };

// The regular file a candidate path resolves to; a device, a FIFO (whose
// open would block) or a directory is refused.
Found Resolve(const std::string& candidate, std::string* real) {
  if (candidate.size() >= static_cast<size_t>(kFFsNameSize)) return kFoundNone;
  *real = RealPath(candidate);
  if (real->empty()) return kFoundNone;
  struct stat st;
  if (stat(real->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return kFoundRefused;
  return kFoundFile;
}

}  // namespace

bool psfile_isplainname(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (HasNul(name) || IsWideName(name) || IsDriveForm(name)) return false;
  return name.find_first_of("/\\") == std::string_view::npos;
}

PsFileVerdict psfile_may_read_(InterpContext* context, std::string_view name,
                               std::string* resolved) {
  if (name.empty() || HasNul(name) || IsWideName(name)) return kPsFileRefused;
  if (name.size() >= static_cast<size_t>(kFFsNameSize) - 1) return kPsFileRefused;
  const std::string text(name);
  const std::vector<std::string> roots = ReadRoots(context);
  if (IsJobInput(context, text)) {
    // The host named this file, wherever it lies: it is found as the host
    // found it (a relative name in the working directory first, then in
    // the roots), and it too must be a regular file. What is opened is the
    // path checked here.
    std::vector<std::string> candidates{text};
    if (text[0] != '/')
      for (const std::string& root : roots) candidates.push_back(root + "/" + text);
    for (const std::string& candidate : candidates) {
      std::string real;
      const Found found = Resolve(candidate, &real);
      if (found == kFoundRefused) return kPsFileRefused;
      if (found == kFoundFile) {
        *resolved = std::move(real);
        return kPsFileAllowed;
      }
    }
    return kPsFileMissing;
  }
  if (IsDriveForm(name) || HasDotDot(name)) return kPsFileRefused;
  std::vector<std::string> candidates;
  if (text[0] == '/') {
    candidates.push_back(text);
  } else {
    for (const std::string& root : roots) candidates.push_back(root + "/" + text);
  }
  bool refused = false;
  for (const std::string& candidate : candidates) {
    std::string real;
    const Found found = Resolve(candidate, &real);
    if (found == kFoundNone) continue;
    if (found == kFoundRefused) {
      refused = true;
      continue;
    }
    bool inside = false;
    for (const std::string& root : roots) inside = inside || Under(real, root);
    if (!inside) {
      refused = true;  // a link leading out of the roots
      continue;
    }
    *resolved = std::move(real);
    return kPsFileAllowed;
  }
  if (text[0] == '/' && !refused) {
    // A missing absolute name is "missing" only inside a root.
    for (const std::string& root : roots)
      if (Under(text, root)) return kPsFileMissing;
    return kPsFileRefused;
  }
  return refused ? kPsFileRefused : kPsFileMissing;
}

PsFileVerdict psfile_may_read(InterpContext* context, const char* name, char* resolved,
                              int64_t size) {
  if (!name) return kPsFileRefused;
  std::string path;
  const PsFileVerdict v = psfile_may_read_(context, name, &path);
  if (v != kPsFileAllowed) return v;
  if (!resolved || static_cast<int64_t>(path.size()) >= size) return kPsFileRefused;
  std::memcpy(resolved, path.c_str(), path.size() + 1);
  return v;
}

namespace {

// The file-name part of a name: what follows its last "/" or "\".
std::string_view LastComponent(std::string_view name) {
  const size_t separator = name.find_last_of("/\\");
  return separator == std::string_view::npos ? name : name.substr(separator + 1);
}

}  // namespace

PsFileVerdict psfile_may_write_(InterpContext* context, std::string_view name,
                                std::string* resolved) {
  const char* directory = context->host.SearchPath2;
  if (!directory || !*directory) return kPsFileRefused;
  // A directory part is dropped: the file is the write directory's.
  if (HasNul(name) || IsWideName(name) || IsDriveForm(name)) return kPsFileRefused;
  const std::string_view leaf = LastComponent(name);
  if (!psfile_isplainname(leaf)) return kPsFileRefused;
  const std::string real = RealPath(directory);
  if (real.empty() || !IsDirectory(real)) return kPsFileRefused;
  std::string full = real == "/" ? "/" + std::string(leaf) : real + "/" + std::string(leaf);
  if (full.size() >= static_cast<size_t>(kFFsNameSize)) return kPsFileRefused;
  struct stat st;
  // lstat: a symbolic link is refused, not followed.
  if (lstat(full.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return kPsFileRefused;
    *resolved = std::move(full);
    return kPsFileAllowed;
  }
  if (errno != ENOENT) return kPsFileRefused;
  *resolved = std::move(full);
  return kPsFileMissing;
}

void psfile_allow_input_(InterpContext* context, const char* name) {
  PsFileState* st = State(context);
  if (!st || !name || !*name) return;
  Append(st->inputs, st->inputCount, st->inputCapacity, rt_strdup(name));
}

void psfile_allow_read_dir_(InterpContext* context, const char* directory) {
  PsFileState* st = State(context);
  if (!st || !directory || !*directory) return;
  Append(st->dirs, st->dirCount, st->dirCapacity, rt_strdup(directory));
}

// ----- opening ---------------------------------------------------------------------------------

namespace {

// The mode of an access string: "r", "w", "a", each optionally followed by
// "+"; anything else raises invalidfileaccess.
uint32_t AccessMode(std::string_view access) {
  if (access.empty() || access.size() > 2) PS_THROW(kPse_invalidfileaccess);
  if (access.size() == 2 && access[1] != '+') PS_THROW(kPse_invalidfileaccess);
  const bool plus = access.size() == 2;
  switch (access[0]) {
    case 'r':
      return plus ? (FFS_READ | FFS_WRITE) : FFS_READ;
    case 'w':
      // "w+" creates or truncates, as "w" does.
      return plus ? (FFS_READ | FFS_WRITE | FFS_TRUNCATE) : FFS_WRITE;
    case 'a':
      return plus ? (FFS_READ | FFS_WRITE | FFS_APPEND) : (FFS_WRITE | FFS_APPEND);
    default:
      PS_THROW(kPse_invalidfileaccess);
  }
}

FFs* OpenPath(const std::string& path, uint32_t mode) {
  return psfile_guard_([&] { return gco::Up<FFs>(FFsOSOpen(path.c_str(), mode)); });
}

void CloseQuietly(FFs* s) {
  rt_TryBlock blk;
  RT_TRY(blk) { FFsClose(s); }
  RT_CATCH(blk) {
    // A stream given up on: its close has nothing to report.
  }
  GCO_Discard(s);
}

FFs* OpenForReading(InterpContext* context, std::string_view name, PsFileVerdict* verdict) {
  std::string path;
  *verdict = psfile_may_read_(context, name, &path);
  return *verdict == kPsFileAllowed ? OpenPath(path, FFS_READ) : nullptr;
}

}  // namespace

FFs* psfile_openwrite_(const std::string& path, uint32_t mode) {
  // Every access but "r+" creates a missing file. "w" and "w+" truncate
  // and "a" appends when the stream opens (below): the open here only
  // finds, or creates, the file without following a link, and does not
  // wait on a FIFO.
  const bool create = !(mode & FFS_READ) || (mode & (FFS_TRUNCATE | FFS_APPEND));
  int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  flags |= (mode & FFS_READ) ? O_RDWR : O_WRONLY;
  if (create) flags |= O_CREAT;
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) {
    // A link (ELOOP), a FIFO without reader (ENXIO), a directory or a
    // device: refused. Anything else is a file that cannot be opened.
    if (errno == ELOOP || errno == ENXIO || errno == EISDIR || errno == ENODEV || errno == EMLINK)
      PS_THROW(kPse_invalidfileaccess);
    return nullptr;
  }
  struct Descriptor {
    int fd;
    ~Descriptor() { ::close(fd); }
  } held{fd};
  struct stat st;
  // A regular file with one name: a second name (a hard link) may be one
  // outside the directory.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)
    PS_THROW(kPse_invalidfileaccess);
  // The stream opens the file checked through its descriptor, whatever the
  // name has come to mean since.
  char byDescriptor[64];
  rt_snprintf(byDescriptor, sizeof byDescriptor, "/proc/self/fd/%d", fd);
  FFs* s = OpenPath(byDescriptor, mode);
  if (!s) {
    // No descriptor names (no /proc): the path, which must still be the
    // file checked.
    s = OpenPath(path, mode);
    if (!s) return nullptr;
    struct stat now;
    if (lstat(path.c_str(), &now) != 0 || !S_ISREG(now.st_mode) || now.st_dev != st.st_dev ||
        now.st_ino != st.st_ino) {
      CloseQuietly(s);
      PS_THROW(kPse_invalidfileaccess);
    }
  }
  if (FFsOS* os = SafeCast<FFsOS>(s)) rt_strcpyz(os->Name, kFFsNameSize, path.c_str());
  return s;
}

void psf_openfile_(InterpContext* context, PsObject* out, std::string_view name,
                   std::string_view access) {
  const uint32_t mode = AccessMode(access);
  if (name == "%stdin" || name == "%stdout" || name == "%stderr") {
    FFs* s = name == "%stdin"    ? context->StdIn
             : name == "%stdout" ? context->StdOut
                                 : context->StdErr;
    ps_file(out, s);
    return;
  }
  if (name == "%lineedit" || name == "%statementedit") {
    PsFileState* st = State(context);
    ps_file(out, !st ? nullptr : name == "%lineedit" ? st->editLine : st->editStatement);
    return;
  }
  psfile_checkopenlimit_(context);
  FFs* s = nullptr;
  if (mode & FFS_WRITE) {
    std::string path;
    const PsFileVerdict v = psfile_may_write_(context, name, &path);
    if (v == kPsFileRefused) PS_THROW(kPse_invalidfileaccess);
    // "r+" opens an existing file only.
    if (v == kPsFileMissing && !(mode & (FFS_TRUNCATE | FFS_APPEND)) && (mode & FFS_READ))
      PS_THROW(kPse_undefinedfilename);
    s = psfile_openwrite_(path, mode);
    if (!s) PS_THROW(kPse_undefinedfilename);
  } else {
    PsFileVerdict v, leafVerdict = kPsFileMissing;
    s = OpenForReading(context, name, &v);
    if (!s) {
      // Once more with the file-name part alone.
      const size_t slash = name.rfind('/');
      if (slash != std::string_view::npos && slash + 1 < name.size())
        s = OpenForReading(context, name.substr(slash + 1), &leafVerdict);
    }
    if (!s)
      PS_THROW(v == kPsFileRefused || leafVerdict == kPsFileRefused ? kPse_invalidfileaccess
                                                                    : kPse_undefinedfilename);
  }
  CountStream(context, s, false);
  psobjtrack_(context, gco::AsGeneric(s));
  ps_file(out, s);
}

// ----- run files ---------------------------------------------------------------------------------

namespace {

int DocumentProgress(int32_t percent, void* data) {
  auto* context = static_cast<InterpContext*>(data);
  if (!context->host.ProgressProc) return 0;
  return context->host.ProgressProc(context, context->host.ProgressData, percent);
}

void CopiesCallback(void* data, uint32_t value) {
  auto* context = static_cast<InterpContext*>(data);
  if (PsFileState* st = State(context)) st->copies = value;
}

}  // namespace

FFs* psfile_openrun_(InterpContext* context, std::string_view name, std::string* opened) {
  auto attempt = [&](std::string_view n) -> FFs* {
    std::string path;
    if (psfile_may_read_(context, n, &path) != kPsFileAllowed) return nullptr;
    const bool document = context->host.SourceName[0] &&
                          rt_ustrcmp(std::string(n).c_str(), context->host.SourceName) == 0;
    PsPag* scanner = document ? context->host.PageScanner : nullptr;
    const int32_t page = scanner ? static_cast<int32_t>(context->host.SelectedPage) + 1 : 0;
    FFs* s = psfile_guard_([&] {
      return FFSPS_New(path.c_str(), page, scanner, document ? DocumentProgress : nullptr,
                       document ? context : nullptr, CopiesCallback, context);
    });
    if (s) *opened = path;
    return s;
  };
  FFs* s = attempt(name);
  if (!s) {
    const size_t slash = name.rfind('/');
    if (slash != std::string_view::npos && slash + 1 < name.size())
      s = attempt(name.substr(slash + 1));
  }
  if (s) CountStream(context, s, true);
  return s;
}

// ----- rename and delete -------------------------------------------------------------------------

void psfrename(InterpContext* context, std::string_view oldName, std::string_view newName) {
  std::string from, to;
  const PsFileVerdict a = psfile_may_write_(context, oldName, &from);
  if (a == kPsFileRefused) PS_THROW(kPse_invalidfileaccess);
  const PsFileVerdict b = psfile_may_write_(context, newName, &to);
  if (b == kPsFileRefused) PS_THROW(kPse_invalidfileaccess);
  if (a == kPsFileMissing) PS_THROW(kPse_undefinedfilename);
  // rename(2) moves directory entries: an entry that became a link since
  // the check is moved as the link, never through it, and both names are
  // entries of the write directory.
  if (::rename(from.c_str(), to.c_str()) != 0) PS_THROW(kPse_undefinedfilename);
}

void psfdelete(InterpContext* context, std::string_view name) {
  std::string path;
  const PsFileVerdict v = psfile_may_write_(context, name, &path);
  if (v == kPsFileRefused) PS_THROW(kPse_invalidfileaccess);
  if (v == kPsFileMissing) PS_THROW(kPse_undefinedfilename);
  // unlink(2) removes the entry alone: never a directory, never what a link
  // that took the entry's place leads to.
  if (::unlink(path.c_str()) != 0) PS_THROW(kPse_undefinedfilename);
}

// ----- the rest --------------------------------------------------------------------------------

void psfreadline_(InterpContext* context, const PsObject* file, PsObject* string) {
  FFs* s = file ? psf_stream_(context, file, FFS_READ) : context->StdIn;
  psf_chkread(s);
  if (string->type != kPsString) PS_THROW(kPse_typecheck);
  static const uint8_t kStops[] = {'\n', '\r'};
  const int64_t n = psfile_guard_(
      [&] { return FFsReadUntil(s, PSSTR_Ptr(string), string->length, kStops, 2, nullptr); });
  PsObject part;
  PSSTR_Spawn(string, 0, n, &part);
  *string = part;
}

int psfdirnext(InterpContext*, std::string_view, std::string*) { return 1; }
