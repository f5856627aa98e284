// The `filter` operator: a data source or target (file, string or
// procedure), a filter name and its parameters become a new file object
// over one of the stream filters.
//
// Every parameter a document gives is checked before a stream is built:
// the listed type and range checks raise typecheck; sizes the streams
// cannot take raise rangecheck (below their minimum) or limitcheck (above
// what they accept), all computed in 64 bits. Errors the stream layer
// raises while a filter is built become PostScript errors.
#include <algorithm>
#include <cstring>
#include <exception>

#include "streams/ccitt.h"
#include "streams/ffs.h"
#include "streams/ffs_dct.h"
#include "streams/ffs_filters.h"
#include "interp/ostack.h"
#include "input/psstreams.h"
#include "ops/op_filter.h"
#include "interp/psdict.h"
#include "interp/pserror.h"
#include "input/psfile.h"
#include "interp/psnative.h"
#include "interp/psstr.h"
#include "interp/psvm.h"

// The stream of a ReusableStreamDecode filter. Its data count against the
// VM cap, together with the VM itself and every other such filter alive,
// from the moment they are read until the stream is freed.
struct PsReusable {
  using Super = FFsRsd;
  FFsRsd super;
  InterpContext* Context;  // the interpreter whose count holds the data
  int64_t Charged;         // bytes counted
};
GCO_DECLARE_CLASS(PsReusable);

namespace {

void PsReusable_Destroy(PsReusable* self) {
  InterpContext* context = self->Context;
  // (A count restarted by a new start of the interpreter holds less.)
  if (context && self->Charged <= context->core.VmBytes) context->core.VmBytes -= self->Charged;
  self->Context = nullptr;
  self->Charged = 0;
  gco::supercall<FFsOp::Destroy>(gFFsRsd, self);
}

enum FilterIndex : int {
  kASCIIHexDecode,
  kASCIIHexEncode,
  kASCII85Decode,
  kASCII85Encode,
  kLZWDecode,
  kLZWEncode,
  kRunLengthDecode,
  kRunLengthEncode,
  kCCITTFaxDecode,
  kCCITTFaxEncode,
  kDCTDecode,
  kDCTEncode,
  kFlateDecode,
  kFlateEncode,
  kSubFileDecode,
  kNullEncode,
  kEncryptDecode,
  kReusableStreamDecode,
  kFilterCount
};

const char* const kFilterNames[kFilterCount] = {
    "ASCIIHexDecode", "ASCIIHexEncode", "ASCII85Decode",   "ASCII85Encode",
    "LZWDecode",      "LZWEncode",      "RunLengthDecode", "RunLengthEncode",
    "CCITTFaxDecode", "CCITTFaxEncode", "DCTDecode",       "DCTEncode",
    "FlateDecode",    "FlateEncode",    "SubFileDecode",   "NullEncode",
    "EncryptDecode",  "ReusableStreamDecode"};

bool IsEncoder(int index) {
  return index == kNullEncode || (index < kSubFileDecode && (index & 1) != 0);
}

// The table index of a filter name (exact text), or -1.
int FindFilter(const char* text, int32_t n) {
  for (int i = 0; i < kFilterCount; ++i)
    if (static_cast<int32_t>(std::strlen(kFilterNames[i])) == n &&
        std::memcmp(kFilterNames[i], text, static_cast<size_t>(n)) == 0)
      return i;
  return -1;
}

// ----- stream-layer errors --------------------------------------------------------------------

// Runs a stream constructor; null (no stream) raises ioerror. Its errors
// leave as the file layer raises them (psfile_rethrow_): those of the
// interpreter (of procedures run while a filter is built) and an abort
// travel on unchanged, the stream layer's become their PostScript
// counterparts.
template <class F>
FFs* Construct(F&& make) {
  FFs* made = psfile_guard_([&] { return reinterpret_cast<FFs*>(make()); });
  if (!made) PS_THROW(kPse_ioerror);
  return made;
}

// ----- what a filter holds ----------------------------------------------------------------
//
// Every filter counts against the VM cap (input/psfile.h): its streams'
// records and buffers are measured there; the codecs' own state is not
// reachable, so each codec counts as an estimate of what it allocates.

// Room a new filter needs at least, besides its codec: its record and
// buffer, those of a string's or a procedure's stream, its count and links.
constexpr int64_t kFilterLeast = 4096;
// Estimates of the codecs' state.
constexpr int64_t kLzwState = 40 << 10;       // 4,096 table entries and the string buffer
constexpr int64_t kInflateState = 40 << 10;   // zlib's state and its 32 KB window
constexpr int64_t kDeflateState = 272 << 10;  // zlib's window, hash chains and buffers
constexpr int64_t kJpegState = 48 << 10;      // the codec's records, tables and row buffers
constexpr int64_t kFaxStateBase = 1 << 10;
constexpr int64_t kFaxStatePerColumn = 9;  // a row, two lists of changes and a buffer

// The estimate by filter name, for the room checked before anything is built.
int64_t CodecEstimate(int index) {
  switch (index) {
    case kLZWDecode:
    case kLZWEncode:
      return kLzwState;
    case kFlateDecode:
      return kInflateState;
    case kFlateEncode:
      return kDeflateState;
    case kDCTDecode:
    case kDCTEncode:
      return kJpegState;
    case kCCITTFaxDecode:
    case kCCITTFaxEncode:
      return kFaxStateBase + kFaxStatePerColumn * 1728;
    default:
      return 0;
  }
}

// The codec state of one stream.
int64_t CodecOf(FFs* f) {
  Generic* g = gco::AsGeneric(f);
  if (SafeCast<FFsLzw>(g)) return kLzwState;
  if (SafeCast<FFsFlate>(g)) return (f->Mode & FFS_WRITE) ? kDeflateState : kInflateState;
  if (SafeCast<FFsJpeg>(g)) return kJpegState;
  if (FFsCcitt* fax = SafeCast<FFsCcitt>(g))
    return kFaxStateBase + kFaxStatePerColumn * (int64_t{fax->Params.Columns} + 8);
  return 0;
}

// The codecs of a chain from `top` down to `below` (bounded as the chains
// are).
int64_t ChainCodecs(FFs* top, FFs* below) {
  int64_t bytes = 0;
  int32_t k = 0;
  for (FFs* f = top; f && f != below && k <= 2 * kPsMaxFilterChain + 4; f = FFsGetSource(f), ++k)
    bytes += CodecOf(f);
  return bytes;
}

// What a predictor holds beside its buffer for its whole life: two rows.
int64_t PredictorRows(FFs* f) {
  if (FFsPngPre* p = SafeCast<FFsPngPre>(gco::AsGeneric(f))) return 2 * int64_t{p->RowSize};
  return 0;
}

// Counts a new filter against the VM cap (VMerror when it does not fit).
// `below` is the stream of the file it was made over, or null.
void CountFilter(InterpContext* context, FFs* filter, FFs* below) {
  int64_t kept = PredictorRows(filter);
  if (PsReusable* r = SafeCast<PsReusable>(gco::AsGeneric(filter))) {
    // Its data (the stream's buffer) join the filter's count, which closing
    // gives back; the chain it read them through stays (unread) until the
    // stream goes.
    if (r->Context == context) {
      context->core.VmBytes -= r->Charged;
      r->Charged = 0;
    }
    FFs* source = r->super.Source;
    kept += psfile_chainbytes_(source, below) + ChainCodecs(source, below);
    int32_t k = 0;
    for (FFs* f = source; f && f != below && k <= 2 * kPsMaxFilterChain + 4;
         f = FFsGetSource(f), ++k)
      kept += PredictorRows(f);
  }
  psfile_countfilter_(context, filter, below, kept, ChainCodecs(filter, below));
}

// Counts (bytes > 0: nonzero when they fit under the VM cap) or gives back
// (bytes < 0) memory a codec takes beside what CountFilter counted.
int ChargeVm(void* context, int64_t bytes) {
  auto* c = static_cast<InterpContext*>(context);
  if (bytes < 0) {
    // (A count restarted by a new start of the interpreter holds less.)
    c->core.VmBytes -= std::min(-bytes, c->core.VmBytes);
    return 1;
  }
  if (!ps_vmroom(c, bytes)) return 0;
  c->core.VmBytes += bytes;
  return 1;
}

// ----- parameters --------------------------------------------------------------------------

int32_t ChainDepth(FFs* s) {
  int32_t depth = 0;
  for (FFs* f = s; f && depth <= kPsMaxFilterChain; f = FFsGetSource(f)) ++depth;
  return depth;
}

// The end string and count of SubFileDecode.
struct SubParams {
  int64_t count = -1;
  PsObject endString{};
  bool haveString = false;
};

SubParams SubParamsFromDict(PsDict* dict) {
  SubParams p;
  p.count = psdict_getint(dict, "EODCount", -1);
  if (p.count < 0) PS_THROW(kPse_typecheck);
  PsObject v;
  if (!dict || ps_dictfind(dict, "EODString", &v) != 0) PS_THROW(kPse_typecheck);
  if (v.type != kPsString) PS_THROW(kPse_typecheck);
  p.endString = v;
  p.haveString = true;
  return p;
}

// Predictor parameters of LZWDecode and FlateDecode; the decoder's use is
// taken over (the wrapper, when there is one, holds the decoder).
FFs* WithPredictor(FFs* decoder, PsDict* dict) {
  GcoRef<FFs> held(decoder);
  if (!dict) return held.release();
  const int32_t predictor = psdict_getint(dict, "Predictor", -1);
  if (predictor <= 1) return held.release();
  if (predictor < 10 && predictor != 2) PS_THROW(kPse_typecheck);
  const int32_t colors = psdict_getint(dict, "Colors", 1);
  const int32_t bits = psdict_getint(dict, "BitsPerComponent", 8);
  const int32_t columns = psdict_getint(dict, "Columns", 1);
  if (colors < 0 || bits < 0 || columns < 0) PS_THROW(kPse_typecheck);
  if (colors < 1 || columns < 1) PS_THROW(kPse_rangecheck);
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) PS_THROW(kPse_rangecheck);
  // Horizontal differencing is made for 1-, 8- and 16-bit samples.
  if (predictor == 2 && (bits == 2 || bits == 4)) PS_THROW(kPse_rangecheck);
  const int64_t pixelBits = int64_t{colors} * bits;
  const int64_t rowBytes = (int64_t{columns} * pixelBits + 7) / 8;
  if (pixelBits > 8 * kFFsMaxRowSize || rowBytes > kFFsMaxRowSize) PS_THROW(kPse_limitcheck);
  FFs* source = held.get();
  if (predictor == 2)
    return Construct([&] { return FFsTiffP2New(source, columns, colors, bits, FFS_READ); });
  return Construct([&] { return FFsPngPreNew(source, columns, colors, bits, FFS_READ); });
}

CcittParams CcittParamsFromDict(PsDict* dict) {
  CcittParams p{};
  p.Uncompressed = psdict_getbool(dict, "Uncompressed", 0) ? 1 : 0;
  p.K = psdict_getint(dict, "K", 0);
  p.EndOfLine = psdict_getbool(dict, "EndOfLine", 0) ? 1 : 0;
  p.EncodedByteAlign = psdict_getbool(dict, "EncodedByteAlign", 0) ? 1 : 0;
  p.Columns = psdict_getint(dict, "Columns", 1728);
  p.Rows = psdict_getint(dict, "Rows", 0);
  p.EndOfBlock = psdict_getbool(dict, "EndOfBlock", 1) ? 1 : 0;
  p.BlackIs1 = psdict_getbool(dict, "BlackIs1", 0) ? 1 : 0;
  if (p.Rows < 0) PS_THROW(kPse_typecheck);
  if (p.Columns < 1) PS_THROW(kPse_rangecheck);
  if (p.Columns > kCitMaxColumns) PS_THROW(kPse_limitcheck);
  return p;
}

// The most a new reusable filter reads into memory: what the VM may still
// hold (its cap less what the VM and the reusable filters alive take), and
// never more than a stream can hold.
int64_t ReusableRoom(InterpContext* context) {
  const int64_t cap = context->core.VmCap;
  const int64_t most = int64_t{UINT32_MAX} - 1;
  const int64_t room = cap <= 0 ? int64_t{kPsDefaultVmCapMB} << 20 : cap - context->core.VmBytes;
  return room < 0 ? 0 : room < most ? room : most;
}

FFs* BuildFilter(InterpContext* context, int index, FFs* source, PsDict* dict,
                 const SubParams& sub, int32_t recordSize);

// ReusableStreamDecode: the source through the decode filters named by
// "Filter" (each with its "DecodeParms" dictionary), read whole.
FFs* BuildReusable(InterpContext* context, FFs* source, PsDict* dict) {
  GcoRef<FFs> outer(source);
  GCO_Use(source);
  PsObject filters;
  if (dict && ps_dictfind(dict, "Filter", &filters) == 0) {
    PsObject parms;
    const bool haveParms = ps_dictfind(dict, "DecodeParms", &parms) == 0;
    if (haveParms && parms.type != kPsDict && parms.type != kPsArray && parms.type != kPsNull)
      PS_THROW(kPse_typecheck);
    int32_t n = 1;
    if (filters.type == kPsArray)
      n = filters.length;
    else if (filters.type != kPsName)
      PS_THROW(kPse_typecheck);
    if (n > kPsMaxFilterChain) PS_THROW(kPse_limitcheck);
    for (int32_t i = 0; i < n; ++i) {
      PsObject name = filters;
      if (filters.type == kPsArray) psaget(&filters, i, &name);
      if (name.type != kPsName) PS_THROW(kPse_typecheck);
      const int k = FindFilter(name.value.name, name.length);
      // Only decoders read; a reusable filter inside one is pointless.
      if (k < 0 || IsEncoder(k) || k == kReusableStreamDecode) PS_THROW(kPse_undefined);
      PsDict* p = nullptr;
      if (haveParms && parms.type == kPsDict && filters.type == kPsName) p = parms.value.dict;
      if (haveParms && parms.type == kPsArray && i < parms.length) {
        PsObject e;
        psaget(&parms, i, &e);
        if (e.type == kPsDict) p = e.value.dict;
      }
      SubParams subParams;
      if (k == kSubFileDecode) subParams = SubParamsFromDict(p);
      outer.reset(BuildFilter(context, k, outer.get(), p, subParams, 0));
    }
  }
  // Read at most one byte beyond the room, so that an endless source ends.
  const int64_t room = ReusableRoom(context);
  FFs* whole = outer.get();
  GcoRef<FFs> capped(Construct(
      [&] { return FFsSubNew(whole, static_cast<uint32_t>(room + 1), nullptr, 0, FFS_READ); }));
  outer.reset();
  FFs* limited = capped.get();
  GcoRef<FFs> reusable(Construct([&] {
    return gco::ccall<FFsRsdCls::New>(PsReusableBind(), limited, FFS_READ, 0, 0, 1);
  }));
  capped.release();  // the reusable stream took over the use
  int64_t length = 0;
  FFsBufGetData(reinterpret_cast<FFsBuf*>(reusable.get()), &length, nullptr);
  if (length > room) PS_THROW(kPse_limitcheck);
  // The data now count against the cap (the room was measured just before
  // they were read; the procedures of a source may have taken VM since).
  if (!ps_vmroom(context, length)) PS_THROW(kPse_limitcheck);
  auto* held = reinterpret_cast<PsReusable*>(reusable.get());
  held->Context = context;
  held->Charged = length;
  context->core.VmBytes += length;
  return reusable.release();
}

// A new filter (one use) of table index `index` over a lent source or
// target.
FFs* BuildFilter(InterpContext* context, int index, FFs* source, PsDict* dict,
                 const SubParams& sub, int32_t recordSize) {
  if (ChainDepth(source) > kPsMaxFilterChain) PS_THROW(kPse_limitcheck);
  const uint32_t mode = IsEncoder(index) ? FFS_WRITE : FFS_READ;
  switch (index) {
    case kASCIIHexDecode:
    case kASCIIHexEncode:
      return Construct([&] { return FFsHexNew(source, mode); });
    case kASCII85Decode:
    case kASCII85Encode:
      return Construct([&] { return FFs85New(source, mode); });
    case kLZWDecode:
    case kLZWEncode: {
      const int32_t early = psdict_getint(dict, "EarlyChange", 1) != 0 ? 1 : 0;
      FFs* lzw = Construct([&] { return FFsLzwNew(source, mode, early); });
      return index == kLZWDecode ? WithPredictor(lzw, dict) : lzw;
    }
    case kRunLengthDecode:
      return Construct([&] { return FFsRlcNew(source, 0, FFS_READ); });
    case kRunLengthEncode:
      if (recordSize < 0) PS_THROW(kPse_rangecheck);
      if (recordSize > kFFsMaxRecordSize) PS_THROW(kPse_limitcheck);
      return Construct([&] { return FFsRlcNew(source, recordSize, FFS_WRITE); });
    case kCCITTFaxDecode:
    case kCCITTFaxEncode: {
      CcittParams p = CcittParamsFromDict(dict);
      return Construct([&] { return FFsCcittNew(source, &p, mode); });
    }
    case kDCTDecode: {
      FFs* made = Construct([&] { return FFsJpegNew(source, 0, 0, 0, FFS_READ); });
      // libjpeg's working memory for the image (known once the header is
      // read) counts against the VM cap too.
      FFsJpeg* jpeg = SafeCast<FFsJpeg>(gco::AsGeneric(made));
      jpeg->Charge = ChargeVm;
      jpeg->ChargeContext = context;
      return made;
    }
    case kDCTEncode: {
      if (!dict) PS_THROW(kPse_typecheck);
      const int32_t columns = psdict_getint(dict, "Columns", 0);
      const int32_t rows = psdict_getint(dict, "Rows", 0);
      const int32_t colors = psdict_getint(dict, "Colors", 0);
      if (columns < 1 || rows < 1 || colors < 1 || colors > 4) PS_THROW(kPse_typecheck);
      return Construct([&] { return FFsJpegNew(source, columns, rows, colors, FFS_WRITE); });
    }
    case kFlateDecode: {
      FFs* flate = Construct([&] { return FFsFlateNew(source, FFS_READ); });
      return WithPredictor(flate, dict);
    }
    case kFlateEncode:
      return Construct([&] { return FFsFlateNew(source, FFS_WRITE); });
    case kSubFileDecode: {
      const uint8_t* end = sub.haveString && sub.endString.length > 0 ? PSSTR_Ptr(&sub.endString)
                                                                     : nullptr;
      const int32_t endLength = sub.haveString ? sub.endString.length : 0;
      if (sub.count < 0 || sub.count > UINT32_MAX) PS_THROW(kPse_rangecheck);
      const auto count = static_cast<uint32_t>(sub.count);
      return Construct([&] { return FFsSubNew(source, count, end, endLength, FFS_READ); });
    }
    case kNullEncode:
      return Construct([&] { return FFsSubNew(source, 0, nullptr, 0, FFS_WRITE); });
    case kEncryptDecode:
      return Construct([&] { return FFsEExecNewDecoder(source); });
    case kReusableStreamDecode:
      return BuildReusable(context, source, dict);
    default:
      PS_THROW(kPse_undefined);
  }
}

// A composite source or target of a filter that lives in global VM must
// not refer to local storage that a restore can free under it.
void CheckLifetime(InterpContext* context, const PsObject* object) {
  if (psisglobalmode(context) && psobjlevel_(context, object) > 0) PS_THROW(kPse_invalidaccess);
}

uint8_t gNoBytes[1];

// The stream the filter reads or writes, with one use for the caller.
FFs* OpenEndpoint(InterpContext* context, const PsObject* object, bool writing) {
  switch (object->type) {
    case kPsFile: {
      // The file layer's checks: a null, closed (or only marked closed) or
      // stale stream raises ioerror before any field of it is read.
      FFs* s = psf_stream_(context, object, writing ? FFS_WRITE : FFS_READ);
      // Nor one whose operation waits below a running procedure (the
      // procedure building a filter over its own stream).
      if (FFS_IsBusyChain(s)) PS_THROW(kPse_ioerror);
      // A global filter keeps its source alive past a restore: the source
      // must not be one the restore of a save level releases (it may read
      // storage of that level).
      if (psisglobalmode(context) && psobjtrackedsince(context, gco::AsGeneric(s), 1))
        PS_THROW(kPse_invalidaccess);
      GCO_Use(s);
      return s;
    }
    case kPsString: {
      CheckLifetime(context, object);
      // A target string is filled from its start.
      if (writing) return gco::Up<FFs>(FFsPsTargetNew(object, context));
      const uint8_t* chars = object->length ? PSSTR_Ptr(object) : gNoBytes;
      return gco::Up<FFs>(FFsBufNew(chars, object->length));
    }
    case kPsArray: {
      if (!ps_is_exec(*object)) PS_THROW(kPse_typecheck);
      CheckLifetime(context, object);
      FFsProc* p = FFsProcNew(object, context);
      if (!p) PS_THROW(kPse_ioerror);
      p->super.Mode = writing ? FFS_WRITE : FFS_READ;
      return gco::Up<FFs>(p);
    }
    default:
      PS_THROW(kPse_typecheck);
  }
}

void op_filter(InterpContext* context, const PsObject*) {
  PsObject* nameObject;
  psopget1_(context, kMaskName, &nameObject, 0);
  const int index = FindFilter(nameObject->value.name, nameObject->length);
  if (index < 0) PS_THROW(kPse_undefined);

  // Operands, all checked (and copied) before anything is built.
  int32_t sourceDepth = 1;
  PsDict* dict = nullptr;
  SubParams sub;
  int32_t recordSize = 0;
  if (index == kSubFileDecode) {
    PsObject* d1 = psopat_(context, 1);
    if (d1->type == kPsString) {
      PsObject* c;
      psopget1_(context, kMaskInteger, &c, 2);
      if (c->value.i < 0) PS_THROW(kPse_typecheck);
      sub.count = c->value.i;
      sub.endString = *d1;
      sub.haveString = true;
      sourceDepth = 3;
      if (psopat_(context, 3)->type == kPsDict) {
        dict = psopat_(context, 3)->value.dict;
        sourceDepth = 4;
      }
    } else if (d1->type == kPsDict) {
      dict = d1->value.dict;
      sub = SubParamsFromDict(dict);
      sourceDepth = 2;
    } else {
      PS_THROW(kPse_typecheck);
    }
  } else if (index == kRunLengthEncode) {
    recordSize = psopint(context, 1);
    sourceDepth = 2;
    if (psopat_(context, 2)->type == kPsDict) {
      dict = psopat_(context, 2)->value.dict;
      sourceDepth = 3;
    }
  } else if (psopat_(context, 1)->type == kPsDict) {
    dict = psopat_(context, 1)->value.dict;
    sourceDepth = 2;
  }
  const PsObject endpoint = *psopat_(context, sourceDepth);
  // Room for the filter, before anything is built or read.
  psfile_checkfilterroom_(context, kFilterLeast + CodecEstimate(index));

  GcoRef<FFs> source(OpenEndpoint(context, &endpoint, IsEncoder(index)));
  // Building may read the source (and run its procedure): the operands are
  // held meanwhile, so nothing the procedure does to the stack is consumed
  // in their place.
  const PsHeldOperands held(context, sourceDepth + 1);
  // The file's stream is counted by whoever opened it; a string's or a
  // procedure's was made for this filter.
  FFs* below = endpoint.type == kPsFile ? source.get() : nullptr;
  GcoRef<FFs> filter(BuildFilter(context, index, source.get(), dict, sub, recordSize));
  source.reset();  // the filter holds its own use

  CountFilter(context, filter.get(), below);
  PsObject result;
  ps_file(&result, filter.get());
  psobjtrack_(context, gco::AsGeneric(filter.release()));
  pspushobj(context, result);
}

}  // namespace

PsHeldOperands::PsHeldOperands(InterpContext* context, int32_t n)
    : context_(context), count_(n), uncaught_(std::uncaught_exceptions()) {
  RT_ASSERT(n >= 0 && n <= 5);
  for (int32_t i = 0; i < n; ++i) held_[i] = *psopat_(context, n - 1 - i);
  psopdec_(context, n);
}

PsHeldOperands::~PsHeldOperands() {
  if (std::uncaught_exceptions() <= uncaught_) return;
  // Back on top, without growing the stack (nothing may raise here).
  OSTACK* operands = &context_->OperandStack;
  for (int32_t i = 0; i < count_ && operands->top - 1 >= operands->limit; ++i)
    *--operands->top = held_[i];
}

FFs* psfilter_build_(InterpContext* context, const char* name, const PsObject* endpoint,
                     PsDict* parameters) {
  const int index = FindFilter(name, static_cast<int32_t>(std::strlen(name)));
  if (index < 0) PS_THROW(kPse_undefined);
  SubParams sub;
  if (index == kSubFileDecode) sub = SubParamsFromDict(parameters);
  GcoRef<FFs> source(OpenEndpoint(context, endpoint, IsEncoder(index)));
  return BuildFilter(context, index, source.get(), parameters, sub, 0);
}

FFS_CLASS(PsReusable,
          {
              .instance = {gco::slot<FFsOp::Destroy, PsReusable_Destroy>()},  // gives the count back
              .klass = {},
          })

extern "C" void OpFilterRegister(InterpContext* context) {
  psregister_(context, kOpNumberPrintobject, "printobject", nullptr);
  psregister_(context, kOpNumberWriteobject, "writeobject", op_writeobject);
  psregister_(context, kOpNumberFilter, "filter", op_filter);
}
