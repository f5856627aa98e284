// Text runs and glyph rendering by font kind (see fonts/pstext.h).
//
// A run turns a shown string into character codes (bytes, Unicode units of
// CJK fonts, codes the device maps, 16-bit text), a piece at a time, and
// yields one glyph after the other with its advance. The renderer chooses
// by font kind how a glyph comes to be: Type 1 and CIDFontType 0
// charstrings, Type 3 procedures, TrueType data through Type42, bitmap
// fonts through imagemask, and device fonts by asking the device.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "fonts/charmap.h"
#include "fonts/pstext.h"
#include "fonts/pstext_imp.h"
#include "fonts/t1charstring.h"
#include "fonts/type42.h"
#include "geometry/pth.h"
#include "interp/exec.h"
#include "interp/htable.h"
#include "interp/gstate.h"
#include "interp/ostack.h"
#include "interp/psdevice.h"
#include "interp/psdict.h"
#include "interp/pserror.h"
#include "interp/psmatrix.h"
#include "interp/psnative.h"
#include "interp/psstr.h"
#include "paint/dvrec.h"
#include "runtime/gco_array.h"
#include "runtime/rt.h"
#include "text/encodings.h"

namespace {

// How the pieces of a run are mapped.
enum : uint32_t {
  kMapNone = 0,     // the bytes (or preset codes) as they are: one piece
  kMapUnicode = 1,  // bytes to Unicode units (text-code mode)
  kMapDevice = 2,   // bytes to 32-bit codes the device maps
  kMapLowBytes = 3, // 16-bit units to their low bytes (device fonts)
  kMapWide = 4,     // 16-bit units to 32-bit codes
  kMapCharMap = 5,  // bytes to Unicode units through a character map
  kMapFinished = 6, // the last piece is out
};

// Bytes of text the device maps at once.
constexpr int32_t kDevMapMax = 512;
// The longest text a run takes (characters or 16-bit units).
constexpr int32_t kTextMax = int32_t{1} << 24;
// Point buffers of a glyph on the stack (they grow beyond).
constexpr int32_t kGlyphPoints = 1024;

// Gives null both for a code of 256 or more, since enc_names is read only for codes 0 to 255, and
// for a slot without a name. Callers must handle null: pstx_type3char then passes the code as a
// number, while the Type 3 case and pstx_charstring turn to ".notdef".
const char* EncodingName(const GStateFont& f, uint32_t code) {
  return code < 256 ? f.enc_names[code] : nullptr;
}

// The vector through the matrix without its translation.
void Through(const float m[6], const float in[2], float out[2]) {
  pstrans(m, &out[0], &out[1], 1, in[0], in[1]);
}

// Maps the next piece of run->rest into the run's buffers.
void MapPiece(InterpContext* context, TextRun* run) {
  uint8_t* buffer = run->codeBuffer;
  switch (run->mapping) {
    case kMapUnicode: {
      // One unit stands for one byte: a piece is the next bytes.
      const int32_t bytes = run->restCount < kTextRunCodes ? run->restCount : kTextRunCodes;
      auto* units = reinterpret_cast<uint16_t*>(buffer);
      const int32_t n = pstx_unicode(context, run->rest, bytes, units, kTextRunCodes * 2,
                                     run->unicodeBuffer, sizeof run->unicodeBuffer);
      run->text = run->rest;
      run->textLeft = n;
      run->codes16 = units;
      run->codes32 = nullptr;
      run->count = n;
      // A byte text of 1200 is handed out as pieces of 512, 512 and 176 bytes; restCount goes
      // 1200, 688, 176, 0, and the zero ends the run.
      run->rest += bytes;
      run->restCount -= bytes;
      break;
    }
    case kMapCharMap: {
      // A character map may take several bytes for one unit and tells no
      // input position: the whole text is converted and the next units of
      // it handed out. rest and restCount stay the whole text.
      const int64_t capacity = 4 * int64_t{run->restCount} + 4;
      std::unique_ptr<uint16_t, void (*)(void*)> all(
          static_cast<uint16_t*>(rt_alloc(static_cast<size_t>(capacity))), rt_free);
      // Each later piece converts the whole text again and skips the units counted in done. The
      // second map's result is wanted only from the first conversion, so later pieces pass null
      // and leave unicodeBuffer as it is.
      uint8_t* second = run->done == 0 ? run->unicodeBuffer : nullptr;
      // The capacity is in bytes: a text of 10 bytes gets 44, room for 22 units. The cast to 32
      // bits holds because pstx_begin limits a text to 2^24 bytes, which makes at most 67108868.
      const int32_t total = pstx_unicode(context, run->rest, run->restCount, all.get(),
                                         static_cast<int32_t>(capacity), second,
                                         second ? static_cast<int32_t>(sizeof run->unicodeBuffer) : 0);
      const int32_t left = total - run->done;
      const int32_t n = left < 0 ? 0 : left < kTextRunCodes ? left : kTextRunCodes;
      auto* units = reinterpret_cast<uint16_t*>(buffer);
      std::memcpy(units, all.get() + run->done, 2 * static_cast<size_t>(n));
      // The byte of unit i is byte i of the text, as far as there is one.
      run->text = run->rest + run->done;
      const int32_t bytesLeft = run->restCount - run->done;
      // When the map yields more units than the text has bytes, the surplus units have no byte of
      // their own. With 10 bytes and 12 units textLeft is 10, and TakeCode uses the low byte of
      // the code for the last two.
      run->textLeft = bytesLeft <= 0 ? 0 : bytesLeft < n ? bytesLeft : n;
      run->codes16 = units;
      run->codes32 = nullptr;
      run->count = n;
      run->done += n;
      // Since restCount never shrinks in this mode, this is what stops pstx_refill. The test for n
      // == 0 covers a conversion that produces nothing, which would otherwise be repeated without
      // end.
      if (n == 0 || run->done >= total) run->mapping = kMapFinished;
      break;
    }
    case kMapDevice: {
      const int32_t bytes = run->restCount < kDevMapMax ? run->restCount : kDevMapMax;
      uint32_t produced = 0;
      auto* codes = reinterpret_cast<uint32_t*>(buffer);
      run->text = run->rest;
      run->textLeft = bytes;
      // The device may return more or fewer codes than bytes, so count follows the codes while
      // textLeft follows the bytes. A count of 0 is allowed: pstx_refill then goes on to the next
      // bytes.
      if (pstx_devmap(context, run->rest, bytes, codes, &produced)) {
        run->codes32 = codes;
        run->count = static_cast<int32_t>(produced);
      } else {
        // On a refusal the plain bytes serve as the codes of this piece; TakeCode reads them from
        // text because both code pointers are null. The next piece asks the device again.
        run->codes32 = nullptr;
        run->count = bytes;
      }
      run->codes16 = nullptr;
      run->rest += bytes;
      run->restCount -= bytes;
      break;
    }
    case kMapLowBytes:
    case kMapWide: {
      // restCount is negative here and counts up to zero: 700 units start as -700, the first piece
      // takes 512 and leaves -188, and the second takes the remaining 188.
      const int32_t units = -run->restCount < kTextRunCodes ? -run->restCount : kTextRunCodes;
      const uint8_t* source = run->rest;
      if (run->mapping == kMapLowBytes) {
        for (int32_t i = 0; i < units; ++i) {
          uint16_t u;
          // The units are copied out bytewise because a PostScript string may start at an odd
          // address.
          std::memcpy(&u, source + 2 * i, 2);
          buffer[i] = static_cast<uint8_t>(u & 0xFF);
        }
        run->text = buffer;
        run->textLeft = units;
        run->codes16 = nullptr;
        run->codes32 = nullptr;
      } else {
        auto* codes = reinterpret_cast<uint32_t*>(buffer);
        for (int32_t i = 0; i < units; ++i) {
          uint16_t u;
          std::memcpy(&u, source + 2 * i, 2);
          // The codes have an 8-byte stride, so code i sits at index 2 * i with a zero word after
          // it. 512 codes of 8 bytes fill the 4096 bytes of codeBuffer exactly, which is why a
          // piece may not exceed kTextRunCodes.
          codes[2 * i] = u;
          codes[2 * i + 1] = 0;
        }
        run->text = source;
        run->textLeft = 0;  // the byte of a 16-bit code is its low byte
        run->codes16 = reinterpret_cast<const uint16_t*>(source);
        run->codes32 = codes;
      }
      run->count = units;
      run->rest += 2 * static_cast<int64_t>(units);
      run->restCount += units;
      break;
    }
    default:
      run->restCount = 0;
      break;
  }
}

// The next character of the run: its code and the byte rendering uses.
void TakeCode(TextRun* run, uint32_t* code, uint8_t* byte) {
  uint8_t b = 0;
  bool haveByte = false;
  if (run->textLeft > 0) {
    b = *run->text++;
    --run->textLeft;
    haveByte = true;
  }
  uint32_t c;
  if (run->codes16) c = *run->codes16++;
  else if (run->codes32) {
    c = *run->codes32;
    // Steps over both 32-bit words of the 8-byte slot.
    run->codes32 += 2;
  } else c = b;
  if (!haveByte) b = static_cast<uint8_t>(c & 0xFF);
  --run->count;
  *code = c;
  *byte = b;
}

// A point buffer pair that starts on the stack.
struct GlyphPoints {
  CharstringPoint pointStore[kGlyphPoints];
  uint8_t typeStore[kGlyphPoints];
  alignas(8) uint8_t pointVec[sizeof(MVec)];
  alignas(8) uint8_t typeVec[sizeof(MVec)];
  MVec* points;
  MVec* types;
  GlyphPoints() {
    points = MVecNewInPlace(pointVec, pointStore, sizeof(CharstringPoint), kGlyphPoints);
    types = MVecNewInPlace(typeVec, typeStore, 1, kGlyphPoints);
  }
  ~GlyphPoints() {
    GCO_Discard(gco::Up<Generic>(points));
    GCO_Discard(gco::Up<Generic>(types));
  }
  GlyphPoints(const GlyphPoints&) = delete;
  GlyphPoints& operator=(const GlyphPoints&) = delete;
  // The data pointer is asked for anew on each call because a vector that outgrows its stack array
  // has its data elsewhere. Call it after decoding and do not keep the result while points are
  // still being added.
  const int32_t (*xy() const)[2] {
    return reinterpret_cast<const int32_t(*)[2]>(MVecData(points));
  }
  const uint8_t* kinds() const { return static_cast<const uint8_t*>(MVecData(types)); }
};

// The CharStrings value a glyph procedure of a Type 1 or Type 42 font runs
// like a Type 3 glyph.
bool IsProcedure(const PsObject& o) { return o.type == kPsArray && (o.attributes & kPsExec); }

// Returns 1 only when the CharStrings value was a procedure, which paints by itself through
// pstx_type3char. For a string, or a name whose characters are taken as the charstring bytes, it
// decodes the points, appends them to the path if there is one, and returns 0. Any other type
// raises typecheck. The advance stays in glyph space; pstx_renderglyph transforms it.
int32_t Type1Glyph(InterpContext* context, const char* name, uint32_t code, int32_t measuring,
                   const float matrix[6], const float origin[2], Pth* path, float advance[2]) {
  PsObject value;
  pstx_charstring(context, name, code, &value);
  const uint8_t* bytes;
  int32_t length;
  if (value.type == kPsString) {
    bytes = PSSTR_Ptr(&value);
    length = value.length;
  } else if (value.type == kPsName) {
    bytes = reinterpret_cast<const uint8_t*>(value.value.name);
    length = value.length;
  } else if (IsProcedure(value)) {
    pstx_type3char(context, name, code, &value, matrix, measuring, origin, path, advance);
    return 1;
  } else {
    PS_THROW(kPse_typecheck);
  }
  GlyphPoints pts;
  uint32_t count = 0;
  int32_t metrics[2] = {250, 0};
  pscdecode(context, bytes, length, &count, pts.points, pts.types, metrics, path ? 0 : 1);
  advance[0] = static_cast<float>(metrics[0]);
  advance[1] = static_cast<float>(metrics[1]);
  if (path && count > 0)
    pstx_outline2path(path, origin, pts.xy(), pts.kinds(), static_cast<int32_t>(count), matrix, 0);
  return 0;
}

void CidGlyph(InterpContext* context, uint32_t cid, const float matrix[6], const float origin[2],
              Pth* path, float advance[2]) {
  GlyphPoints pts;
  uint32_t count = 0;
  int32_t metrics[2] = {1000, 0};
  float fd[6];
  // A CID that does not fit a signed 32-bit integer is decoded as CID 0. The decoder also fills
  // fd, the matrix that is combined with the glyph matrix below.
  pscidecode(context, static_cast<int32_t>(cid > 0x7FFFFFFF ? 0 : cid), &count, pts.points,
             pts.types, metrics, path ? 0 : 1, fd);
  advance[0] = static_cast<float>(metrics[0]);
  advance[1] = static_cast<float>(metrics[1]);
  if (!path || count == 0) return;
  float m[6];
  std::memcpy(m, matrix, sizeof m);
  // Six zeros mean there is no extra matrix to apply, and concatenating them would collapse the
  // outline to a point.
  bool zero = true;
  for (float v : fd) zero = zero && v == 0;
  if (!zero) {
    bool small = true;
    // When all four linear entries lie between -0.5 and 0.5, the matrix is taken to include the
    // 1/1000 glyph scale, which the glyph matrix supplies already. [0.001 0 0 0.001 0 0] is thus
    // scaled to the identity and leaves the glyph matrix as it was, while [1 0 0 1 0 0] is
    // concatenated unscaled.
    for (int i = 0; i < 4; ++i) small = small && fd[i] > -0.5f && fd[i] < 0.5f;
    if (small)
      for (int i = 0; i < 4; ++i) fd[i] *= 1000;
    psconcat(fd, matrix, m);
  }
  pstx_outline2path(path, origin, pts.xy(), pts.kinds(), static_cast<int32_t>(count), m, 0);
}

int32_t Type42Glyph(InterpContext* context, const char* name, uint32_t code, int32_t measuring,
                    const float matrix[6], const float origin[2], Pth* path, float advance[2]) {
  // Without a Type 42 object the glyph has a zero advance and no outline, and no error is raised.
  Type42* t = pstx_type42(context);
  advance[0] = advance[1] = 0;
  if (!t) return 0;
  PsObject value;
  pstx_type42glyph(context, name, code, &value);
  if (value.type == kPsInteger) {
    // The origin goes into the translation, so Type42GlyphOutline can place the outline without a
    // separate offset. With a null path the same call still supplies the width. Negative glyph
    // indexes are drawn as glyph 0.
    const double m[6] = {matrix[0], matrix[1], matrix[2], matrix[3],
                         double{matrix[4]} + origin[0], double{matrix[5]} + origin[1]};
    const uint32_t index = value.value.i < 0 ? 0 : static_cast<uint32_t>(value.value.i);
    advance[0] = static_cast<float>(Type42GlyphOutline(t, index, m, path));
    return 0;
  }
  if (IsProcedure(value)) {
    pstx_type3char(context, name, code, &value, matrix, measuring, origin, path, advance);
    return 1;
  }
  PS_THROW(kPse_invalidfont);
}

// A glyph of a bitmap font: the code's entry of GlyphMasks is
// [metrics mask], the metrics as setcachedevice (6 numbers) or
// setcachedevice2 (10) take them; the mask goes to imagemask at the box's
// corner unless the glyph is only measured.
void BitmapGlyph(InterpContext* context, uint32_t code, int32_t measuring, const float origin[2],
                 float advance[2]) {
  PsDict* font = pstx_fontdict(context);
  PsObject masks;
  if (!pstx_find(font, "GlyphMasks", &masks) ||
      (masks.type != kPsArray && masks.type != kPsDict))
    PS_THROW(kPse_invalidfont);
  PsObject entry;
  if (masks.type == kPsArray) {
    if (code >= masks.length) PS_THROW(kPse_invalidfont);
    entry = masks.value.array[code];
  } else {
    PsObject key = ps_intobj(static_cast<int32_t>(code & 0x7FFFFFFF));
    if (psdsrch(masks.value.dict, &key, &entry) != 0) PS_THROW(kPse_invalidfont);
  }
  if (entry.type != kPsArray || entry.length < 2) PS_THROW(kPse_invalidfont);
  const PsObject metrics = entry.value.array[0];
  const PsObject mask = entry.value.array[1];
  if (metrics.type != kPsArray || (metrics.length != 6 && metrics.length != 10) ||
      mask.type != kPsString)
    PS_THROW(kPse_invalidfont);
  float v[10];
  for (int i = 0; i < metrics.length; ++i) {
    const PsObject& e = metrics.value.array[i];
    if (e.type == kPsInteger) v[i] = static_cast<float>(e.value.i);
    else if (e.type == kPsReal) v[i] = e.value.r;
    else PS_THROW(kPse_invalidfont);
  }
  GStateRecord* g = pstx_gs(context);
  // The widths (wx wy, or w0x w0y) and the box (llx lly urx ury) that
  // setcachedevice and setcachedevice2 take.
  context->font.Type3Width[0] = v[0];
  context->font.Type3Width[1] = v[1];
  const float llx = v[2], lly = v[3], urx = v[4], ury = v[5];
  // The mask's size in samples is the box size with its fraction cut off: a box from 2 to 10.6 is
  // 8 wide. An empty or reversed box, or one of 65536 or more, paints nothing but still has its
  // advance.
  const double w = std::trunc(double{urx} - llx), h = std::trunc(double{ury} - lly);
  if (!measuring && w > 0 && h > 0 && w < 65536 && h < 65536) {
    float corner[2];
    const float ll[2] = {llx, lly};
    // The box's lower left corner is turned into a device offset and added to the origin. It then
    // replaces the CTM's translation, so that imagemask, given an identity image matrix, starts
    // painting exactly there.
    Through(g->ctm, ll, corner);
    corner[0] += origin[0];
    corner[1] += origin[1];
    const float tx = g->ctm[4], ty = g->ctm[5];
    g->ctm[4] = corner[0];
    g->ctm[5] = corner[1];
    rt_TryBlock blk;
    RT_TRY(blk) {
      // imagemask takes its operands in this order: width, height, polarity, matrix, data.
      // Reordering the pushes would break the call.
      pspushint(context, static_cast<int32_t>(w));
      pspushint(context, static_cast<int32_t>(h));
      pspushobj(context, ps_boolobj(true));
      PsObject m;
      psacreat_(context, &m, 0, 6);
      const float identity[6] = {1, 0, 0, 1, 0, 0};
      psmtx2ar_(context, identity, &m);
      pspushobj(context, m);
      pspushobj(context, mask);
      ExecExecuteOp(context->Exec, 87);  // imagemask
    }
    RT_CATCH(blk) {
      // The CTM belongs to the caller's graphics state and no gsave protects it here, so the
      // translation must be put back on the error path as well as on the normal one.
      g->ctm[4] = tx;
      g->ctm[5] = ty;
      rt_RethrowException(&blk.code);
    }
    g->ctm[4] = tx;
    g->ctm[5] = ty;
  }
  advance[0] = context->font.Type3Width[0];
  advance[1] = context->font.Type3Width[1];
}

}  // namespace

// ----- runs ---------------------------------------------------------------------------------------

int32_t pstx_check(InterpContext* context) {
  // Activation has to come first: a setfont only records the font, and an activation may run code
  // that changes the state tested below. The graphics state is therefore fetched after it.
  psftflush_(context);
  GStateRecord* g = pstx_gs(context);
  if (g->font.type != kPsDict) PS_THROW(kPse_invalidfont);
  if (!g->path || PthCount(g->path) == 0) PS_THROW(kPse_nocurrentpoint);
  return 1;
}

int32_t pstx_begin(InterpContext* context, TextRun* run, const void* text, int32_t length,
                   const char* glyphName) {
  if (context->font.ActivationBusy) return 0;
  if ((!text || length == 0) && !glyphName) return 0;
  // The limit applies in both directions because a negative length counts 16-bit units. It also
  // keeps the buffer sizes computed in MapPiece within 32 bits.
  if (length > kTextMax || length < -kTextMax) PS_THROW(kPse_limitcheck);
  // Clears only the fields before path. The path pointer and both buffers keep whatever they held,
  // so the caller must set path itself.
  std::memset(run, 0, offsetof(TextRun, path));
  if (glyphName) {
    const int32_t code = pstx_glyphcode(context, glyphName);
    run->glyphName = glyphName;
    // pstx_glyphcode answers 256 when neither the name nor ".notdef" is encoded, and that would
    // not fit a byte; code 0 stands in. The name stays in glyphName, so rendering still finds the
    // glyph by name.
    run->singleCode = static_cast<uint8_t>(code < 256 ? code : 0);
    // The text pointer refers to a field of the run itself, so the run has to stay where it is
    // while it is being used.
    run->text = &run->singleCode;
    run->count = 1;
    run->textLeft = 1;
  } else {
    run->text = static_cast<const uint8_t*>(text);
    run->count = length;
    run->textLeft = length > 0 ? length : 0;
  }
  run->savedCount = run->count;
  return 1;
}

int32_t pstx_glyphcode(InterpContext* context, const char* name) {
  const GStateFont& f = pstx_gs(context)->text;
  // The two passes matter: one loop testing both names would return an early ".notdef" ahead of
  // the wanted glyph at a higher code. A name encoded at codes 65 and 97 gives 65.
  for (int32_t i = 0; i < 256; ++i)
    if (f.enc_names[i] && std::strcmp(f.enc_names[i], name) == 0) return i;
  for (int32_t i = 0; i < 256; ++i)
    if (f.enc_names[i] && std::strcmp(f.enc_names[i], ".notdef") == 0) return i;
  return 256;
}

// A run with a negative count must pass through here before pstx_nextglyph, since only MapPiece
// turns it into a positive count; unmapped, it would look finished at once. savedCount keeps the
// original length, sign included.
void pstx_mapcodes(InterpContext* context, TextRun* run) {
  GStateRecord* g = pstx_gs(context);
  const GStateFont& f = g->text;
  run->savedCount = run->count;
  // While cshow has selected a 16-bit code, that code replaces the whole text. It is kept in
  // unicodeBuffer, which the two 16-bit mappings chosen for a negative count do not write to, so
  // it remains valid as the source of the piece.
  if (context->font.CshowState < 0) {
    const uint16_t unit = static_cast<uint16_t>(context->font.CshowCode);
    std::memcpy(run->unicodeBuffer, &unit, 2);
    run->text = run->unicodeBuffer;
    run->count = -1;
    run->textLeft = 0;
    run->codes16 = nullptr;
    run->codes32 = nullptr;
  }
  if (run->glyphName) return;
  const int32_t kind = g->font_kind;
  run->mapping = kMapNone;
  if (run->count >= 0) {
    // The text-code mode is tested before the device's own mapping, so a font with both gets
    // Unicode units. Codes that are already present suppress the mapping that would produce them.
    if (!run->codes16 && f.text_code_mode != 0) {
      run->mapping = g->font_info[0] ? kMapCharMap : kMapUnicode;
    } else if (!run->codes32 && (kind > 200 || kind == 101) &&
               context->DevCaps.device_code_map != 0) {
      run->mapping = kMapDevice;
    }
  } else {
    run->mapping = f.text_code_mode == 0 && kind > 100 ? kMapLowBytes : kMapWide;
  }
  if (run->mapping == kMapNone) return;
  // The text becomes the unmapped rest, and count is cleared until MapPiece sets it for the first
  // piece.
  run->rest = run->text;
  run->restCount = run->count;
  run->count = 0;
  MapPiece(context, run);
}

int32_t pstx_refill(InterpContext* context, TextRun* run) {
  // This is a loop and not a single test because a piece can map to no codes at all while text
  // still follows it.
  while (run->count <= 0) {
    if (run->mapping == kMapNone || run->mapping == kMapFinished || run->restCount == 0) return 0;
    MapPiece(context, run);
  }
  return 1;
}

// Without a character map each byte is looked up in the font's 256-entry table, giving one unit
// per byte up to the size of the output. With one, the map decides how many bytes make a unit, and
// a second map, if present, fills the other buffer with its own units, ended by a zero unit.
int32_t pstx_unicode(InterpContext* context, const uint8_t* text, int32_t length, uint16_t* out,
                     int32_t outBytes, uint8_t* second, int32_t secondSize) {
  GStateRecord* g = pstx_gs(context);
  if (length <= 0 || outBytes < 2) return 0;
  if (g->font_info[0]) {
    auto* map = reinterpret_cast<CharMap*>(g->font_info[0]);
    int32_t produced = 0;
    CharMapConvert(map, text, length, reinterpret_cast<uint8_t*>(out), outBytes, &produced);
    if (produced < 0) produced = 0;
    if (produced > outBytes) produced = outBytes;
    // Two bytes are held back for the terminating zero unit, and an odd count is rounded down so
    // that the terminator falls on a unit boundary: 7 bytes produced are kept as 6.
    if (g->font_info[1] && second && secondSize > 2) {
      auto* map2 = reinterpret_cast<CharMap*>(g->font_info[1]);
      int32_t produced2 = 0;
      CharMapConvert(map2, text, length, second, secondSize - 2, &produced2);
      if (produced2 < 0) produced2 = 0;
      if (produced2 > secondSize - 2) produced2 = secondSize - 2;
      produced2 &= ~1;
      second[produced2] = 0;
      second[produced2 + 1] = 0;
    }
    // A single byte of output is not a whole unit, and halving it would give zero units; the first
    // text byte is used as the unit instead.
    if (produced == 1) {
      out[0] = text[0];
      return 1;
    }
    return produced / 2;
  }
  const int32_t n = outBytes / 2 < length ? outBytes / 2 : length;
  for (int32_t i = 0; i < n; ++i) out[i] = g->text.unicode[text[i]];
  return n;
}

int32_t pstx_devmap(InterpContext* context, const uint8_t* text, int32_t n, uint32_t* out,
                    uint32_t* produced) {
  if (n > kDevMapMax || n < 0) PS_THROW(kPse_rangecheck);
  DevMapTextRecord r{};
  r.n_bytes = n;
  r.text = text;
  r.codes = reinterpret_cast<uint64_t*>(out);
  // A refusal returns 0 and leaves the count untouched, so callers must look at the result before
  // using it.
  if (ps_devcall_(context, DV_MAPTEXT, &r) != 0) return 0;
  // The device writes the count: never more codes than the buffer holds.
  *produced = r.n_codes < static_cast<uint32_t>(kTextRunCodes) ? r.n_codes : kTextRunCodes;
  return 1;
}

void pstx_glyphmatrix(InterpContext* context, float out[6], int32_t mode, int32_t underscore) {
  GStateRecord* g = pstx_gs(context);
  const float* m = underscore ? g->text.font_matrix_ : g->text.font_matrix;
  if (mode) {
    std::memcpy(out, m, 6 * sizeof(float));
    return;
  }
  float ctm[6];
  // The CTM's translation is dropped because glyphs are placed by adding an origin in device
  // space; keeping it would count the position twice. A FontMatrix scale of 0.01 under a CTM scale
  // of 2 gives 0.02.
  pstx_linear(g->ctm, ctm);
  float product[6];
  psconcat(m, ctm, product);
  std::memcpy(out, product, sizeof product);
}

void pstx_currentpoint(InterpContext* context, Pth* path, int32_t device, float* x, float* y) {
  if (!path || PthCount(path) == 0) PS_THROW(kPse_nocurrentpoint);
  double pt[2];
  PthGetPoint(path, PthCount(path) - 1, pt);
  if (device) {
    *x = static_cast<float>(pt[0]);
    *y = static_cast<float>(pt[1]);
    return;
  }
  psitrans(pstx_gs(context)->ctm, x, y, 0, pt[0], pt[1]);
}

void pstx_outline2path(Pth* path, const float origin[2], const int32_t (*points)[2],
                       const uint8_t* types, int32_t n, const float matrix[6], float scale) {
  // Curve points arrive one by one and are collected here until three are present: types 0, 2, 2,
  // 2, 3 make a moveto, one curveto and a closepath. Any other type in between resets the count,
  // so an unfinished curve is dropped and cannot mix with the next one.
  double curve[6];
  int32_t pending = 0;
  for (int32_t i = 0; i < n; ++i) {
    float p[2] = {static_cast<float>(points[i][0]), static_cast<float>(points[i][1])};
    if (scale != 0) {
      p[0] /= scale;
      p[1] /= scale;
    }
    float d[2];
    Through(matrix, p, d);
    const double x = double{d[0]} + origin[0];
    const double y = double{d[1]} + origin[1];
    switch (types[i]) {
      case 0:
        pending = 0;
        PthMoveTo(path, x, y);
        break;
      case 1:
        pending = 0;
        PthLineTo(path, x, y);
        break;
      case 3:
        pending = 0;
        PthClosePath(path);
        break;
      default:
        curve[2 * pending] = x;
        curve[2 * pending + 1] = y;
        if (++pending == 3) {
          PthCurveTo(path, curve[0], curve[1], curve[2], curve[3], curve[4], curve[5]);
          pending = 0;
        }
        break;
    }
  }
}

int32_t pstx_nextglyph(InterpContext* context, TextRun* run, Pth* path, uint32_t* code,
                       float advance[2]) {
  GStateRecord* g = pstx_gs(context);
  float matrix[6];
  // Without a path the matrix is the FontMatrix alone and advances come out in user space; with
  // one the CTM is included and they are in device space. This is also why only advances measured
  // without a path may enter the width cache.
  pstx_glyphmatrix(context, matrix, path ? 0 : 1, 0);
  if (run->count < 1 && !pstx_refill(context, run)) return 0;

  uint32_t c;
  uint8_t byte;
  const char* name = nullptr;
  if (run->glyphName) {
    name = run->glyphName;
    c = run->singleCode;
    byte = run->singleCode;
    // Clearing the name and the count makes this the run's only glyph: the next call finds no
    // mapping to refill from and returns 0.
    run->glyphName = nullptr;
    run->count = 0;
    run->textLeft = 0;
  } else {
    TakeCode(run, &c, &byte);
  }
  const int32_t kind = g->font_kind;
  const int32_t mode = g->text.text_code_mode;
  // In text-code mode the caller receives the mapped unit as the code, but the glyph is looked up
  // by the original byte: byte 65 mapped to unit 0x3042 reports 0x3042 and renders 65. Kinds 200
  // and 101 are given the unit itself.
  const uint32_t rendering = mode != 0 && kind != 200 && kind != 101 ? byte : c;

  float adv[2] = {0, 0};
  // Advances of codes measured without a path are kept per graphics state
  // (not for a named glyph, which the code does not identify).
  const bool cacheable = !path && c < 256 && !name;
  if (cacheable && g->text.width_valid[c]) {
    adv[0] = g->text.width_cache[c][0];
    adv[1] = g->text.width_cache[c][1];
  } else {
    float origin[2] = {0, 0};
    // The pen position is read back from the path, where pstx_renderglyph left it with a moveto
    // after the previous glyph.
    if (path) pstx_currentpoint(context, path, 1, &origin[0], &origin[1]);
    const bool vertical = mode < 0;
    if (vertical) {
      // A vertical advance does not depend on the glyph: it is 1000 units downwards through the
      // matrix, so a scale of 0.012 gives 0 and -12.
      const float down[2] = {0, -1000};
      float v[2];
      Through(matrix, down, v);
      if (path) {
        float measured[2] = {0, 0};
        const float zero[2] = {0, 0};
        // The glyph is measured once without a path because its width must be known before it can
        // be shifted left by half of it; a width of 10 moves the origin by 5. Only the second call
        // adds the outline.
        pstx_renderglyph(context, name, rendering, zero, nullptr, measured, 1, 1, matrix);
        origin[0] -= measured[0] / 2;
        pstx_renderglyph(context, name, rendering, origin, path, measured, 1, 0, matrix);
      }
      adv[0] = v[0];
      adv[1] = v[1];
    } else {
      pstx_renderglyph(context, name, rendering, origin, path, adv, 1, path ? 0 : 1, matrix);
    }
    // Rendering may run a glyph procedure with its own gsave and grestore, so the graphics state
    // is fetched again before its cache is written.
    g = pstx_gs(context);
    if (cacheable) {
      g->text.width_cache[c][0] = adv[0];
      g->text.width_cache[c][1] = adv[1];
      g->text.width_valid[c] = 1;
    }
  }
  if (code) *code = c;
  if (advance) {
    advance[0] = adv[0];
    advance[1] = adv[1];
  }
  return 1;
}

// ----- glyphs by font kind -----------------------------------------------------------------------

int32_t pstx_renderglyph(InterpContext* context, const char* name, uint32_t code,
                         const float origin[2], Pth* path, float advance[2], int32_t measuring,
                         int32_t noPath, const float* matrix) {
  GStateRecord* g = pstx_gs(context);
  const int32_t kind = g->font_kind;
  float m[6];
  // A null matrix lets the function build its own, where a non-zero measuring selects the
  // FontMatrix without the CTM. The device branch below replaces either one with a matrix from
  // FontMatrix_.
  if (matrix) std::memcpy(m, matrix, sizeof m);
  else pstx_glyphmatrix(context, m, measuring, 0);

  float adv[2] = {0, 0};
  int32_t painted = 0;
  bool scaled = false;
  const bool ownKinds = kind == 201 || kind == 203 || kind == 242;
  // Kinds 200, 101 and 111 go to the device without a further test. Kinds 201, 203 and 242 do so
  // only if the device declares that it handles them; otherwise they are rendered below like kinds
  // 1, 3 and 42.
  if (kind == 200 || kind == 101 || kind == 111 ||
      (ownKinds && context->DevCaps.own_glyph_kinds != 0)) {
    pstx_glyphmatrix(context, m, noPath, 1);
    pstx_devglyph(context, name, code, m, origin, path, adv);
    scaled = kind == 101 || ownKinds;
  } else {
    switch (kind) {
      case 1:
      case 201:
        painted = Type1Glyph(context, name, code, measuring, m, origin, path, adv);
        break;
      case 3:
      case 203: {
        PsObject font = g->font;
        // The procedure object is copied because pstx_type3glyph changes the graphics state from
        // which it was read.
        const PsObject proc = g->text.build_proc;
        // The procedure finds the font dictionary below the glyph name or character code. These
        // are the two operands announced to pstx_type3glyph.
        pspushobj(context, font);
        if (g->text.build_glyph) {
          // A code without an Encoding name is drawn as ".notdef".
          const char* glyph = name ? name : EncodingName(g->text, code);
          if (!glyph) glyph = ".notdef";
          OpName_(context, glyph);
        } else {
          pspushint(context, static_cast<int32_t>(code & 0x7FFFFFFF));
        }
        pstx_type3glyph(context, &proc, 2, m, measuring, origin, path, adv);
        painted = 1;
        break;
      }
      case 9:
        CidGlyph(context, code, m, origin, path, adv);
        break;
      case 11:
      case 42:
      case 242:
        painted = Type42Glyph(context, name, code, measuring, m, origin, path, adv);
        break;
      case 33:
        BitmapGlyph(context, code, measuring, origin, adv);
        painted = 1;
        break;
      case 4:
        // This kind draws nothing and advances by zero, but raises no error.
        break;
      default:
        PS_THROW(kPse_invalidfont);
    }
    scaled = kind == 101 || kind > 200;
  }

  float out[2];
  // All kinds deliver their advance in glyph space, and it is transformed in this one place: a
  // width of 500 with a scale of 0.012 becomes 6.
  Through(m, adv, out);
  if (scaled) {
    out[0] *= 0.71f;
    out[1] *= 0.71f;
  }
  advance[0] = out[0];
  advance[1] = out[1];
  if (path) {
    g = pstx_gs(context);
    if (code < 256) {
      g->text.advances[code][0] = out[0];
      g->text.advances[code][1] = out[1];
    }
    // The closing moveto puts the path's current point at the next glyph's origin, which
    // pstx_nextglyph reads on its next call. It is needed even for a glyph without an outline,
    // such as a space.
    PthMoveTo(path, double{origin[0]} + out[0], double{origin[1]} + out[1]);
  }
  return painted;
}

void pstx_charstring(InterpContext* context, const char* name, uint32_t code, PsObject* out) {
  GStateRecord* g = pstx_gs(context);
  // Here the character code already is the glyph index, so no CharStrings dictionary is needed.
  if (g->font_kind == 11) {
    ps_int(out, static_cast<int32_t>(code & 0x7FFFFFFF));
    return;
  }
  PsObject cs;
  if (!pstx_find(pstx_fontdict(context), "CharStrings", &cs) || cs.type != kPsDict)
    PS_THROW(kPse_invalidfont);
  const char* glyph = name ? name : EncodingName(g->text, code);
  // The lookup goes from the exact name to its alternatives and finally to ".notdef". Its result
  // may have any type; the callers check that.
  if (glyph) {
    if (ps_dictfind(cs.value.dict, glyph, out) == 0) return;
    if (const char* const* alts = charenc_alts(glyph))
      for (; *alts; ++alts)
        if (ps_dictfind(cs.value.dict, *alts, out) == 0) return;
  }
  if (ps_dictfind(cs.value.dict, ".notdef", out) == 0) return;
  PS_THROW(kPse_invalidfont);
}

void pstx_type42glyph(InterpContext* context, const char* name, uint32_t code, PsObject* out) {
  Type42* t = pstx_type42(context);
  RT_ASSERT(t);
  pstx_charstring(context, name, code, out);
  // Integers and procedures go back unchanged. Only a string is replaced, by an index that the
  // TrueType data supplies for the name or the code.
  if (out->type != kPsString) return;
  if (name) {
    const uint32_t index = Type42GlyphByName(t, name);
    ps_int(out, static_cast<int32_t>(index & 0x7FFFFFFF));
    // Kept for the next time; a CharStrings that takes no store is left.
    PsObject cs;
    if (pstx_find(pstx_fontdict(context), "CharStrings", &cs) && cs.type == kPsDict) {
      rt_TryBlock blk;
      RT_TRY(blk) { psdict_put(context, cs.value.dict, name, out); }
      RT_CATCH(blk) {}
    }
  } else {
    ps_int(out, static_cast<int32_t>(Type42CharIndex(t, code) & 0x7FFFFFFF));
  }
}

void pstx_type3char(InterpContext* context, const char* name, uint32_t code,
                    const PsObject* procedure, const float matrix[6], int32_t measuring,
                    const float origin[2], Pth* path, float advance[2]) {
  OSTACK* ds = &context->DictStack;
  const int32_t dicts = OSTACK_Size(ds);
  const PsObject font = pstx_gs(context)->font;
  const PsObject proc = *procedure;
  rt_TryBlock blk;
  RT_TRY(blk) {
    // systemdict goes on first and the font dictionary above it, so names in the procedure are
    // looked up in the font before systemdict.
    ExecExecuteOp(context->Exec, kOpSystemdict);
    ExecExecuteOp(context->Exec, kOpBegin);
    pspushobj(context, font);
    ExecExecuteOp(context->Exec, kOpBegin);
    const char* glyph = name ? name : EncodingName(pstx_gs(context)->text, code);
    if (glyph) OpName_(context, glyph);
    else pspushint(context, static_cast<int32_t>(code & 0x7FFFFFFF));
    pstx_type3glyph(context, &proc, 1, matrix, measuring, origin, path, advance);
    ExecExecuteOp(context->Exec, kOpEnd);
    ExecExecuteOp(context->Exec, kOpEnd);
  }
  RT_CATCH(blk) {
    // An error can leave the two dictionaries, or more that the procedure began, on the stack.
    // They are dropped to the depth at entry, and the executor is told because the stack was
    // changed without the end operator.
    if (OSTACK_Size(ds) > dicts) {
      OSTACK_Drop(ds, OSTACK_Size(ds) - dicts);
      psexec_dictstackchanged_(context);
    }
    rt_RethrowException(&blk.code);
  }
}

void pstx_type3glyph(InterpContext* context, const PsObject* procedure, int32_t operands,
                     const float matrix[6], int32_t measuring, const float origin[2], Pth* path,
                     float advance[2]) {
  TextNest nest(context);
  const PsObject proc = *procedure;
  // Starts from zero so that a procedure which declares no width gets a zero advance and not that
  // of the glyph before it.
  context->font.Type3Width[0] = context->font.Type3Width[1] = 0;
  psgsave_(context);
  GStateRecord* g = pstx_gs(context);
  // The depth is taken after our own gsave; the cleanup uses it to unwind levels the procedure
  // left open before it restores this one.
  const int32_t gsaves = psgsavedepth(context);
  std::memcpy(g->ctm, matrix, 4 * sizeof(float));
  g->ctm[4] = matrix[4] + origin[0];
  g->ctm[5] = matrix[5] + origin[1];
  if (measuring) g->no_paint = 1;
  Pth* aside = nullptr;
  // With a path, the procedure builds straight into the caller's path. The graphics state takes a
  // reference of its own, and its former path waits in aside. Without one, the current path is
  // emptied so that the procedure does not add to the text's path.
  if (path) {
    aside = g->path;
    g->path = path;
    GCO_Use(gco::Up<Generic>(path));
  } else if (g->path) {
    PthClear(g->path);
  }
  auto finish = [&] {
    // The level the procedure left is ours again only when it kept the
    // gsave balance; psexec_canned restores its own levels.
    GStateRecord* now = context->GState;
    // The caller's path is released and the former one put back before the grestore, so that the
    // level ends with the path it began with. The discard acts on whatever path the state holds by
    // then.
    if (path && now == g) {
      Generic* mine = gco::Up<Generic>(g->path);
      GCO_Discard(mine);
      g->path = aside;
    }
    while (psgsavedepth(context) > gsaves) psgrestor_(context);
    psgrestor_(context);
  };
  rt_TryBlock blk;
  RT_TRY(blk) { psexec_canned(context, &proc, operands); }
  RT_CATCH(blk) {
    // The cleanup must run before the error is passed on; otherwise the extra gsave level and the
    // borrowed path would remain in the graphics state.
    finish();
    rt_RethrowException(&blk.code);
  }
  finish();
  advance[0] = context->font.Type3Width[0];
  advance[1] = context->font.Type3Width[1];
}

void pstx_devglyph(InterpContext* context, const char* name, uint32_t code,
                   const float matrix[6], const float origin[2], Pth* path, float advance[2]) {
  int32_t points[kDvGlyphPoints][2];
  uint8_t types[kDvGlyphPoints];
  DevGlyphRequest r{};
  r.glyph_name = name;
  r.code = name ? static_cast<uint32_t>(pstx_glyphcode(context, name)) : code;
  r.want_outline = path ? 1 : 0;
  r.points = points;
  r.types = types;
  if (ps_devcall_(context, DV_GLYPH, &r) != 0) PS_THROW(kPse_unregistered);
  advance[0] = r.advance[0];
  advance[1] = r.advance[1];
  if (!path) return;
  // The device writes the count: never more points than the buffers hold.
  int64_t n = r.n_points;
  float scale = 0;
  // A negative count marks coordinates in thousandths: -12 means 12 points, and a coordinate of
  // 500 becomes 0.5 before the matrix is applied. The 64-bit variable keeps the negation from
  // overflowing.
  if (n < 0) {
    n = -n;
    scale = 1000;
  }
  if (n > kDvGlyphPoints) n = kDvGlyphPoints;
  if (n > 0)
    pstx_outline2path(path, origin, points, types, static_cast<int32_t>(n), matrix, scale);
}

void pstx_fontbbox(InterpContext* context) {
  GStateRecord* g = pstx_gs(context);
  GStateFont& f = g->text;
  if (f.type42) return;
  // A box with a non-zero top and no recorded count was not computed here and is kept. Type 42
  // fonts have left already.
  if (f.font_bbox[3] != 0 && f.bbox_check == 0) return;
  PsDict* font = pstx_fontdict(context);
  PsObject cs;
  const int32_t kind = g->font_kind;
  if ((kind != 1 && kind != 201) || !pstx_find(font, "CharStrings", &cs) || cs.type != kPsDict) {
    // Fonts without Type 1 charstrings to measure get this fixed box.
    const float box[4] = {-250, -250, 1250, 1250};
    std::memcpy(f.font_bbox, box, sizeof box);
    return;
  }
  const int32_t count = psdict_length(cs.value.dict);
  // The box is computed again only when the number of CharStrings entries differs from the
  // recorded one, for example after glyphs were added to the font.
  if (f.font_bbox[3] != 0 && count == f.bbox_check) return;
  float box[4];
  std::memcpy(box, f.font_bbox, sizeof box);
  // The charstrings are collected first: running one may run PostScript.
  std::vector<PsObject> strings;
  HTABLE* table = cs.value.dict->table;
  HTABLE_Rewind(table);
  while (auto* e = static_cast<PsDictEntry*>(HTABLE_Next(table)))
    if (e->value.type == kPsString) strings.push_back(e->value);
  for (const PsObject& value : strings) {
    GlyphPoints pts;
    uint32_t n = 0;
    int32_t metrics[2];
    rt_TryBlock blk;
    RT_TRY(blk) {
      pscdecode(context, PSSTR_Ptr(&value), value.length, &n, pts.points, pts.types, metrics, 0);
    }
    // A charstring that cannot be decoded adds no points, and the others are still measured.
    RT_CATCH(blk) { n = 0; }
    const int32_t(*xy)[2] = pts.xy();
    for (uint32_t i = 0; i < n; ++i) {
      const float x = static_cast<float>(xy[i][0]), y = static_cast<float>(xy[i][1]);
      // The box starts from the existing one and only grows: from four zeros, a point at (-20,
      // 700) makes it -20 0 0 700. Curve control points count too, so it may be larger than the
      // visible shape.
      if (x < box[0]) box[0] = x;
      if (y < box[1]) box[1] = y;
      if (x > box[2]) box[2] = x;
      if (y > box[3]) box[3] = y;
    }
  }
  std::memcpy(f.font_bbox, box, sizeof box);
  f.bbox_check = count;
  PsObject fb;
  // The result is written back only into an existing four-element array. A failed store is
  // ignored, as the graphics state already has the box.
  if (pstx_find(font, "FontBBox", &fb) && fb.type == kPsArray && fb.length == 4) {
    for (int i = 0; i < 4; ++i) {
      PsObject r;
      ps_real(&r, box[i]);
      rt_TryBlock blk;
      RT_TRY(blk) { psaput_(context, &fb, i, &r); }
      RT_CATCH(blk) {}
    }
  }
  PsObject check = ps_intobj(count);
  rt_TryBlock blk;
  RT_TRY(blk) { psdict_put(context, font, "_BBoxCheck", &check); }
  RT_CATCH(blk) {}
}

void pstx_measurecode(InterpContext* context, uint8_t byte, float advance[2]) {
  TextRun run;
  // The run is set up by hand because pstx_begin refuses to work while activation runs. The text
  // pointer refers to the parameter, which lives as long as the run does.
  std::memset(&run, 0, offsetof(TextRun, path));
  run.path = nullptr;
  run.text = &byte;
  run.count = 1;
  run.textLeft = 1;
  pstx_mapcodes(context, &run);
  advance[0] = advance[1] = 0;
  float a[2];
  // One byte may map to several codes or to none, so the advances are added up and an empty result
  // stays zero.
  while (pstx_nextglyph(context, &run, nullptr, nullptr, a)) {
    advance[0] += a[0];
    advance[1] += a[1];
  }
}
