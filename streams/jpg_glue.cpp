// libjpeg glue. libjpeg reports fatal errors through its error_exit hook,
// which must not return; the glue's hook jumps back (longjmp) to the glue
// function that called into libjpeg, which then raises the error as a
// runtime error from its own frame. The jump only passes libjpeg's C frames
// and callback frames that hold no objects with destructors: client
// callbacks run inside a protected region of their own, and an error they
// raise is stored and carried across libjpeg the same way.
#include "streams/jpg_glue.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>

#include "runtime/rt.h"
#include "runtime/rt_error.h"

namespace {

constexpr int kMaxQueuedMessages = 8;
// A progressive file may repeat scans without limit, each costing a pass
// over the whole image; more than this many are refused.
constexpr int kMaxScans = 500;
// The decoding work of all scans together, in blocks decoded: at least
// this many, and otherwise kScanPasses passes over every block of the
// image, so a file of many (possibly empty) scans cannot run for minutes.
constexpr int64_t kMinScanWork = int64_t{1} << 26;
constexpr int64_t kScanPasses = 40;
constexpr int kMessageLength = JMSG_LENGTH_MAX;

enum PendingKind : int { kNone, kRuntime, kFatal, kForeign };

const JOCTET kFakeEoi[2] = {0xFF, JPEG_EOI};

}  // namespace

struct JpgState {
  uint32_t width, height, components;
  void* context;
  JpgCallbacks cb;
  bool decoder;
  bool alive;     // the libjpeg object exists
  bool started;   // decoding: header read and decompression started
  bool dead;      // an error stopped the codec
  bool fakeEoi;   // the source window is the supplied end-of-image marker
  // The source window libjpeg was given last (the source's own window then).
  const uint8_t* handedStart;
  const uint8_t* handedEnd;
  union {
    jpeg_decompress_struct d;
    jpeg_compress_struct c;
  };
  jpeg_error_mgr err;
  jpeg_progress_mgr progress;
  jpeg_source_mgr src;
  jpeg_destination_mgr dst;
  JSAMPARRAY scanline;  // one row, from libjpeg's image pool
  uint32_t linesRead;
  uint32_t rowDelivered;  // bytes of scanline[0] already handed out
  uint32_t rowBytes;
  int lastScan;       // the scan whose work was counted last
  int64_t scanWork;   // blocks of the scans begun so far
  int64_t workLimit;  // most blocks all scans may decode
  // An error raised by a callback while libjpeg was running.
  PendingKind pending;
  rt_Exception error;
  rt_Failure failure;
  // libjpeg's messages, delivered when control is back in the glue.
  int queued;
  char messages[kMaxQueuedMessages][kMessageLength];
  std::jmp_buf jump;
};

namespace {

JpgState* StateOf(j_common_ptr cinfo) { return static_cast<JpgState*>(cinfo->client_data); }
j_common_ptr Common(JpgState* s) {
  return s->decoder ? reinterpret_cast<j_common_ptr>(&s->d) : reinterpret_cast<j_common_ptr>(&s->c);
}

void Queue(JpgState* s, j_common_ptr cinfo) {
  if (s->queued >= kMaxQueuedMessages) return;
  (*cinfo->err->format_message)(cinfo, s->messages[s->queued]);
  s->messages[s->queued][kMessageLength - 1] = 0;
  ++s->queued;
}

// libjpeg hooks. They never return into libjpeg on an error.
void OnOutputMessage(j_common_ptr cinfo) { Queue(StateOf(cinfo), cinfo); }

[[noreturn]] void OnErrorExit(j_common_ptr cinfo) {
  JpgState* s = StateOf(cinfo);
  Queue(s, cinfo);
  std::longjmp(s->jump, 1);
}

// Runs a client callback; false (the error stored) when it raised one.
template <class F>
bool Client(JpgState* s, F&& call) {
  bool ok = false;
  try {
    rt_TryBlock blk;
    RT_TRY(blk) {
      call();
      ok = true;
    }
    RT_CATCH(blk) {
      s->pending = kRuntime;
      s->error = rt_Exception{blk.code, blk.message, blk.throwFile, blk.throwLine};
    }
  } catch (const rt_Failure& f) {
    s->pending = kFatal;
    s->failure = f;
  } catch (...) {
    s->pending = kForeign;
  }
  return ok;
}

// Leaves libjpeg after a callback failed.
[[noreturn]] void Bail(JpgState* s) { std::longjmp(s->jump, 1); }

// Runs a piece of glue that calls libjpeg; false when libjpeg (or a
// callback) failed. The body must not hold objects with destructors.
template <class F>
bool Guarded(JpgState* s, F&& body) {
  if (setjmp(s->jump) != 0) return false;
  body();
  return true;
}

void FlushMessages(JpgState* s) {
  const int n = s->queued;
  s->queued = 0;
  for (int i = 0; i < n; ++i) rt_Warning_Message(s->messages[i], __FILE__, __LINE__);
}

void Destroy(JpgState* s) {
  if (!s->alive) return;
  s->alive = false;
  jpeg_destroy(Common(s));
}

// After a failed Guarded: the codec is dead; raise what went wrong.
[[noreturn]] void Fail(JpgState* s) {
  Destroy(s);
  s->dead = true;
  const PendingKind kind = s->pending;
  s->pending = kNone;
  FlushMessages(s);
  switch (kind) {
    case kRuntime:
      rt_ThrowException(s->error.code,
                        s->error.message ? s->error.message : ErrorMgr_Message(s->error.code),
                        s->error.file, s->error.line);
    case kFatal:
      throw s->failure;
    case kForeign:
      RT_THROW_ERR(kErr_Failure);
    default:
      RT_THROW_ERR(s->decoder ? kErr_DataError : kErr_Failure);
  }
}

void SetUpErrors(JpgState* s) {
  jpeg_std_error(&s->err);
  s->err.error_exit = OnErrorExit;
  s->err.output_message = OnOutputMessage;
}

JpgState* NewState(void* context, const JpgCallbacks* cb, bool decoder) {
  if (!cb || !cb->allocate || !cb->release) return nullptr;
  auto* s = static_cast<JpgState*>(cb->allocate(sizeof(JpgState), __FILE__, __LINE__));
  if (!s) return nullptr;
  std::memset(static_cast<void*>(s), 0, sizeof *s);
  s->context = context;
  s->cb = *cb;
  s->decoder = decoder;
  SetUpErrors(s);
  return s;
}

void FreeState(JpgState* s) {
  void (*release)(void*) = s->cb.release;
  release(s);
}

// Abandons the codec and frees the state (the abort of either direction).
void AbortState(JpgState* s) {
  if (!s) return;
  Destroy(s);
  FlushMessages(s);
  FreeState(s);
}

// ----- source manager ------------------------------------------------------------------

JpgState* StateOf(j_decompress_ptr cinfo) { return StateOf(reinterpret_cast<j_common_ptr>(cinfo)); }

void SetWindow(JpgState* s, const uint8_t* p, int64_t n) {
  s->fakeEoi = false;
  s->handedStart = p;
  s->handedEnd = p && n > 0 ? p + n : p;
  s->src.next_input_byte = p;
  s->src.bytes_in_buffer = p && n > 0 ? static_cast<size_t>(n) : 0;
}

void SupplyEoi(JpgState* s) {
  s->fakeEoi = true;
  s->handedStart = s->handedEnd = nullptr;
  s->src.next_input_byte = kFakeEoi;
  s->src.bytes_in_buffer = sizeof kFakeEoi;
}

void SrcInit(j_decompress_ptr cinfo) {
  JpgState* s = StateOf(cinfo);
  const uint8_t* p = nullptr;
  int64_t n = 0;
  if (!Client(s, [&] { p = s->cb.findStart(s->context, &n); })) Bail(s);
  SetWindow(s, p, n);
}

boolean SrcFill(j_decompress_ptr cinfo) {
  JpgState* s = StateOf(cinfo);
  const uint8_t* p = nullptr;
  int64_t n = 0;
  if (!s->fakeEoi && !Client(s, [&] { p = s->cb.getInput(s->context, &n); })) Bail(s);
  if (p && n > 0) {
    SetWindow(s, p, n);
  } else {
    WARNMS(cinfo, JWRN_JPEG_EOF);
    SupplyEoi(s);
  }
  return TRUE;
}

void SrcSkip(j_decompress_ptr cinfo, long count) {
  JpgState* s = StateOf(cinfo);
  if (count <= 0) return;
  size_t left = static_cast<size_t>(count);
  while (left > s->src.bytes_in_buffer) {
    left -= s->src.bytes_in_buffer;
    SrcFill(cinfo);
    if (s->fakeEoi) return;  // nothing left to skip
  }
  s->src.next_input_byte += left;
  s->src.bytes_in_buffer -= left;
}

void SrcTerm(j_decompress_ptr cinfo) {
  JpgState* s = StateOf(cinfo);
  const uint8_t* position = s->fakeEoi ? nullptr : s->src.next_input_byte;
  if (!Client(s, [&] { s->cb.endInput(s->context, position); })) Bail(s);
}

// Between calls the source belongs to its other readers too. Before each
// call the source's window is compared with the one libjpeg was given: when
// somebody else has read, refilled or closed the source meanwhile, libjpeg
// goes on from the source's window as it is now (or from its end).
void DecWindow(JpgState* s) {
  if (!s->cb.peekInput || !s->started || s->fakeEoi) return;
  int64_t n = 0;
  const uint8_t* p = s->cb.peekInput(s->context, &n);
  if (p && p == s->handedStart && p + n == s->handedEnd) return;  // untouched
  if (p)
    SetWindow(s, p, n);
  else
    SupplyEoi(s);
}

// ----- destination manager ---------------------------------------------------------------

JpgState* StateOf(j_compress_ptr cinfo) { return StateOf(reinterpret_cast<j_common_ptr>(cinfo)); }

void DstWindow(JpgState* s, uint8_t* p, int64_t room) {
  if (!p || room <= 0) ERREXIT(&s->c, JERR_FILE_WRITE);
  s->dst.next_output_byte = p;
  s->dst.free_in_buffer = static_cast<size_t>(room);
}

void DstInit(j_compress_ptr cinfo) {
  JpgState* s = StateOf(cinfo);
  uint8_t* p = nullptr;
  int64_t room = 0;
  if (!Client(s, [&] { p = s->cb.startOutput(s->context, &room); })) Bail(s);
  DstWindow(s, p, room);
}

boolean DstEmpty(j_compress_ptr cinfo) {
  JpgState* s = StateOf(cinfo);
  uint8_t* p = nullptr;
  int64_t room = 0;
  if (!Client(s, [&] { p = s->cb.moreOutput(s->context, &room); })) Bail(s);
  DstWindow(s, p, room);
  return TRUE;
}

void DstTerm(j_compress_ptr cinfo) {
  JpgState* s = StateOf(cinfo);
  uint8_t* position = s->dst.next_output_byte;
  s->dst.next_output_byte = nullptr;
  s->dst.free_in_buffer = 0;
  if (!Client(s, [&] { s->cb.endOutput(s->context, position); })) Bail(s);
}

// The encoder commits what it wrote after each call and takes the target's
// window afresh before the next: between calls the target may be written,
// flushed or replaced by others (outside libjpeg: these may raise).
void EncCommit(JpgState* s) {
  uint8_t* position = s->dst.next_output_byte;
  if (!position) return;
  s->dst.next_output_byte = nullptr;
  s->dst.free_in_buffer = 0;
  s->cb.endOutput(s->context, position);
}

void EncWindow(JpgState* s) {
  int64_t room = 0;
  uint8_t* p = s->cb.startOutput(s->context, &room);
  if (!p || room <= 0) RT_THROW_ERR(kErr_IOError);
  s->dst.next_output_byte = p;
  s->dst.free_in_buffer = static_cast<size_t>(room);
}

// ----- decoding --------------------------------------------------------------------

// Called by libjpeg while it reads the data: stops a file of too many scans.
// Leaves libjpeg with a limit check.
[[noreturn]] void Refuse(JpgState* s) {
  s->pending = kRuntime;
  s->error = rt_Exception{Error_Code(kErr_LimitCheck), nullptr, __FILE__, __LINE__};
  Bail(s);
}

// Called by libjpeg while it reads the data: stops a file of too many scans
// and counts the work of each scan as it begins.
void OnProgress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  JpgState* s = StateOf(cinfo);
  if (d->input_scan_number > kMaxScans) Refuse(s);
  if (d->input_scan_number == s->lastScan) return;
  s->lastScan = d->input_scan_number;
  for (int i = 0; i < d->comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i)
    if (const jpeg_component_info* c = d->cur_comp_info[i])
      s->scanWork += int64_t{c->width_in_blocks} * c->height_in_blocks;
  if (s->scanWork > s->workLimit) Refuse(s);
}

// What libjpeg will allocate for the image, in bytes: the coefficient
// buffer of the whole image when it has several scans (or is progressive),
// and the row buffers of each component and of the output.
int64_t WorkingMemory(const jpeg_decompress_struct* d, int64_t* blocks) {
  int64_t rows = 0;
  *blocks = 0;
  for (int i = 0; i < d->num_components; ++i) {
    const jpeg_component_info* c = &d->comp_info[i];
    const int64_t h = c->h_samp_factor > 0 ? c->h_samp_factor : 1;
    const int64_t v = c->v_samp_factor > 0 ? c->v_samp_factor : 1;
    const int64_t wide = (int64_t{c->width_in_blocks} + h - 1) / h * h;
    const int64_t high = (int64_t{c->height_in_blocks} + v - 1) / v * v;
    *blocks += wide * high;
    // The decoder's sample rows: a few block rows of the component.
    rows += wide * DCTSIZE * v * DCTSIZE * 3;
  }
  rows += int64_t{d->output_width} * (d->out_color_components > 0 ? d->out_color_components : 1) *
          d->max_v_samp_factor * DCTSIZE * 2;
  const bool multiScan = d->progressive_mode || jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(d));
  return rows + (multiScan ? *blocks * static_cast<int64_t>(sizeof(JBLOCK)) : 0);
}

// Reads the header and starts the decompression (libjpeg's default output:
// gray, RGB or CMYK samples of 8 bits).
void StartDecoding(JpgState* s) {
  jpeg_decompress_struct* d = &s->d;
  jpeg_read_header(d, TRUE);
  jpeg_calc_output_dimensions(d);
  const int64_t samples = int64_t{d->output_width} * d->output_height * d->output_components;
  if (samples <= 0 || samples > kJpgMaxSamples) Refuse(s);
  // libjpeg's memory is its own: what it will take is granted first (and
  // counted by the client), and libjpeg may take no more than that beside
  // its small fixed records.
  int64_t blocks = 0;
  const int64_t memory = WorkingMemory(d, &blocks);
  if (memory > kJpgMaxMemory) Refuse(s);
  if (s->cb.reserve) {
    bool granted = false;
    if (!Client(s, [&] { granted = s->cb.reserve(s->context, memory); })) Bail(s);
    if (!granted) Refuse(s);
  }
  d->mem->max_memory_to_use = static_cast<long>(std::min(kJpgMaxMemory, memory + kJpgFixedMemory));
  s->scanWork = 0;
  s->lastScan = 0;
  s->workLimit = std::max(kMinScanWork, kScanPasses * blocks);
  jpeg_start_decompress(d);
  s->width = d->output_width;
  s->height = d->output_height;
  s->components = static_cast<uint32_t>(d->output_components);
  s->rowBytes = s->width * s->components;
  s->scanline = (*d->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(d), JPOOL_IMAGE, s->rowBytes, 1);
  s->linesRead = 0;
  s->rowDelivered = s->rowBytes;  // nothing left over
  s->started = true;
}

void EnsureStarted(JpgState* s) {
  if (s->dead) RT_THROW_ERR(kErr_Failure);
  if (s->started) return;
  if (!Guarded(s, [&] { StartDecoding(s); })) Fail(s);
  FlushMessages(s);
}

}  // namespace

JpgState* JpgDecInit(void* context, const JpgCallbacks* callbacks) {
  JpgState* s = NewState(context, callbacks, true);
  if (!s) return nullptr;
  s->d.err = &s->err;
  s->d.client_data = s;  // the error hooks need it while the object is made
  if (!Guarded(s, [&] {
        jpeg_create_decompress(&s->d);
        s->alive = true;
        s->d.mem->max_memory_to_use = static_cast<long>(kJpgMaxMemory);
        s->progress.progress_monitor = OnProgress;
        s->d.progress = &s->progress;
        s->d.src = &s->src;
        s->src.init_source = SrcInit;
        s->src.fill_input_buffer = SrcFill;
        s->src.skip_input_data = SrcSkip;
        s->src.resync_to_restart = jpeg_resync_to_restart;
        s->src.term_source = SrcTerm;
      })) {
    Destroy(s);
    FlushMessages(s);
    FreeState(s);
    return nullptr;
  }
  return s;
}

int JpgInfo(JpgState* s, uint32_t* width, uint32_t* height, uint32_t* components) {
  if (s->decoder && !s->started) {
    if (s->dead) return 0;
    if (!Guarded(s, [&] { StartDecoding(s); })) {
      // The header cannot be read: the caller is told so, not thrown at.
      Destroy(s);
      s->dead = true;
      s->pending = kNone;
      FlushMessages(s);
      return 0;
    }
    FlushMessages(s);
  }
  if (width) *width = s->width;
  if (height) *height = s->height;
  if (components) *components = s->components;
  return 1;
}

int64_t JpgDecGetN(JpgState* s, uint8_t* buffer, int64_t n) {
  EnsureStarted(s);
  int64_t delivered = 0;
  if (n <= 0) return 0;
  if (s->rowDelivered < s->rowBytes) {
    const int64_t take = std::min<int64_t>(n, s->rowBytes - s->rowDelivered);
    std::memcpy(buffer, s->scanline[0] + s->rowDelivered, static_cast<size_t>(take));
    s->rowDelivered += static_cast<uint32_t>(take);
    delivered = take;
  }
  while (delivered < n && s->linesRead < s->height) {
    const bool whole = n - delivered >= s->rowBytes;
    JSAMPROW target = whole ? buffer + delivered : s->scanline[0];
    JDIMENSION got = 0;
    DecWindow(s);
    if (!Guarded(s, [&] { got = jpeg_read_scanlines(&s->d, &target, 1); })) Fail(s);
    if (got != 1) break;
    ++s->linesRead;
    if (whole) {
      delivered += s->rowBytes;
    } else {
      const int64_t take = n - delivered;
      std::memcpy(buffer + delivered, s->scanline[0], static_cast<size_t>(take));
      s->rowDelivered = static_cast<uint32_t>(take);
      delivered = n;
    }
  }
  FlushMessages(s);
  return delivered;
}

int JpgDecAtEOD(JpgState* s) {
  return s->started && !s->dead && s->linesRead >= s->height && s->rowDelivered >= s->rowBytes;
}

void JpgDecReset(JpgState* s) {
  if (!s->alive || s->dead) return;
  if (!Guarded(s, [&] { jpeg_abort_decompress(&s->d); })) Fail(s);
  s->started = false;
  s->width = s->height = s->components = 0;
  s->rowBytes = s->rowDelivered = s->linesRead = 0;
  s->scanline = nullptr;
}

void JpgDecAbort(JpgState* s) { AbortState(s); }

void JpgDecEnd(JpgState* s) {
  if (!s) return;
  struct Free {
    JpgState* s;
    ~Free() {
      Destroy(s);
      FreeState(s);
    }
  } release{s};
  if (s->alive && !s->dead) {
    const bool finish = s->started && s->linesRead >= s->height;
    if (finish) DecWindow(s);
    if (!Guarded(s, [&] {
          if (finish)
            jpeg_finish_decompress(&s->d);
          else
            jpeg_abort_decompress(&s->d);
        }))
      Fail(s);
  }
  Destroy(s);
  FlushMessages(s);
}

// ----- encoding --------------------------------------------------------------------

JpgState* JpgEncInit(void* context, const JpgCallbacks* callbacks, int64_t width, int64_t height,
                     int64_t components, int quality) {
  if (width < 1 || height < 1 || components < 1) RT_THROW_ERR(kErr_RangeCheck);
  if (width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION || components > MAX_COMPONENTS ||
      width * height * components > kJpgMaxSamples)
    RT_THROW_ERR(kErr_LimitCheck);
  JpgState* s = NewState(context, callbacks, false);
  if (!s) return nullptr;
  s->width = static_cast<uint32_t>(width);
  s->height = static_cast<uint32_t>(height);
  s->components = static_cast<uint32_t>(components);
  s->rowBytes = s->width * s->components;
  s->c.err = &s->err;
  s->c.client_data = s;
  struct FreeOnError {
    JpgState* s;
    ~FreeOnError() {
      if (s) FreeState(s);
    }
  } guard{s};
  if (!Guarded(s, [&] {
        jpeg_create_compress(&s->c);
        s->alive = true;
        s->c.mem->max_memory_to_use = static_cast<long>(kJpgMaxMemory);
        s->c.dest = &s->dst;
        s->dst.init_destination = DstInit;
        s->dst.empty_output_buffer = DstEmpty;
        s->dst.term_destination = DstTerm;
        s->c.image_width = s->width;
        s->c.image_height = s->height;
        s->c.input_components = static_cast<int>(components);
        s->c.in_color_space = components == 1   ? JCS_GRAYSCALE
                              : components == 3 ? JCS_RGB
                              : components == 4 ? JCS_CMYK
                                                : JCS_UNKNOWN;
        jpeg_set_defaults(&s->c);
        if (quality) jpeg_set_quality(&s->c, quality, TRUE);
        jpeg_start_compress(&s->c, TRUE);
        s->scanline = (*s->c.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&s->c), JPOOL_IMAGE,
                                                s->rowBytes, 1);
      }))
    Fail(s);
  FlushMessages(s);
  guard.s = nullptr;
  EncCommit(s);
  return s;
}

void JpgEncInN(JpgState* s, const uint8_t* bytes, int64_t n) {
  if (s->dead) RT_THROW_ERR(kErr_Failure);
  while (n > 0) {
    const int64_t take = std::min<int64_t>(n, s->rowBytes - s->rowDelivered);
    std::memcpy(s->scanline[0] + s->rowDelivered, bytes, static_cast<size_t>(take));
    s->rowDelivered += static_cast<uint32_t>(take);
    bytes += take;
    n -= take;
    if (s->rowDelivered == s->rowBytes) {
      EncWindow(s);
      if (!Guarded(s, [&] { jpeg_write_scanlines(&s->c, s->scanline, 1); })) Fail(s);
      EncCommit(s);
      s->rowDelivered = 0;
      ++s->linesRead;
    }
  }
  FlushMessages(s);
}

void JpgEncAbort(JpgState* s) { AbortState(s); }

void JpgEncEnd(JpgState* s) {
  if (!s) return;
  struct Free {
    JpgState* s;
    ~Free() {
      Destroy(s);
      FreeState(s);
    }
  } release{s};
  if (s->alive && !s->dead) {
    EncWindow(s);
    if (!Guarded(s, [&] { jpeg_finish_compress(&s->c); })) Fail(s);
  }
  Destroy(s);
  FlushMessages(s);
}
