// Type 1 and CIDFontType 0 charstrings (see t1charstring.h).
#include "fonts/t1charstring.h"

#include <cmath>
#include <cstring>

#include "interp/exec.h"
#include "interp/gstate.h"
#include "interp/ostack.h"
#include "interp/psdict.h"
#include "interp/pserror.h"
#include "interp/psnative.h"
#include "interp/psstr.h"
#include "runtime/rt.h"
#include "text/encodings.h"

namespace {

// Decodes Type 1 charstrings, encrypted or plain, into typed absolute points and a width, both for
// ordinary fonts and for CID-keyed fonts, whose glyph bytes are first located through a CIDMap or
// a GlyphDirectory. An entry point prepares a CharstringState with Start, adds the font's
// subroutines and OtherSubrs, runs the glyph through psft_t1decrypt and hands the result back with
// Finish. Decryption and interpretation recurse: Interpret calls the `subr` callback, which
// decrypts the subroutine's string and interprets it on the same state. Operand stack, current
// point, step count and depth are therefore shared by a glyph and its subroutines. Errors are
// thrown past Finish, so the caller's count and metrics then keep their old values.
constexpr uint16_t kCipherStart = 4330;
constexpr uint16_t kCipherC1 = 52845;
constexpr uint16_t kCipherC2 = 22719;
// The longest glyph name FindCharString looks up; a longer one goes straight to ".notdef".
constexpr int32_t kNameMax = 39;

[[noreturn]] void BadFont() { PS_THROW(kPse_invalidfont); }

// Wrapping 32-bit arithmetic: coordinates of a hostile charstring may
// overflow, which must not be undefined behaviour.
int32_t Add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Operators call this before they lower `sp` or index below it, so the stack is never read under
// its first element.
void Need(const CharstringState* s, int32_t n) {
  if (s->sp < n) BadFont();
}

void Push(CharstringState* s, int32_t v) {
  if (s->sp >= kCharstringStack) BadFont();
  s->stack[s->sp++] = v;
}

// Points and types are parallel vectors: both get room for the same index before either is
// written, and `count` grows last.
void AddPoint(CharstringState* s, int32_t x, int32_t y, uint8_t type) {
  // `count` starts from the caller's count, so this limit covers the points of earlier glyphs in
  // the same vectors as well as this one's.
  if (s->count >= kCharstringPoints) BadFont();
  auto* pts = static_cast<CharstringPoint*>(MVecReserve(s->points, int64_t{s->count} + 1));
  auto* types = static_cast<uint8_t*>(MVecReserve(s->types, int64_t{s->count} + 1));
  pts[s->count] = {x, y};
  types[s->count] = type;
  ++s->count;
}

CharstringPoint* Points(CharstringState* s) { return static_cast<CharstringPoint*>(MVecData(s->points)); }
uint8_t* Types(CharstringState* s) { return static_cast<uint8_t*>(MVecData(s->types)); }

// Turns a relative step into an absolute point. The current point moves even when the flex code
// later takes the stored point away again, which lets the next step continue from it.
void Move(CharstringState* s, int32_t dx, int32_t dy, uint8_t type) {
  s->x = Add(s->x, dx);
  s->y = Add(s->y, dy);
  AddPoint(s, s->x, s->y, type);
}

// Each pair of deltas is relative to the point before it, so the three moves must run in this
// order. A curve is stored as three consecutive kCsCurve points: two control points and the end
// point.
void Curve(CharstringState* s, int32_t dx1, int32_t dy1, int32_t dx2, int32_t dy2, int32_t dx3,
           int32_t dy3) {
  Move(s, dx1, dy1, kCsCurve);
  Move(s, dx2, dy2, kCsCurve);
  Move(s, dx3, dy3, kCsCurve);
}

// Closes the open subpath with an explicit line where one is needed. `s->x` and `s->y` are left
// alone, so the next relative move starts from the last drawn point and not from the subpath's
// start.
void ClosePath(CharstringState* s) {
  if (s->count <= s->first) return;
  uint8_t* types = Types(s);
  // A moveto with nothing drawn after it has no outline to close.
  if (types[s->count - 1] == kCsMoveTo) return;
  // The start of the subpath: its moveto, or the glyph's first point when
  // the glyph has no moveto.
  uint32_t start = s->first;
  // The decrement in the condition makes the loop visit count - 1 down to `first` without the
  // unsigned index going below it, and keeps it out of points from earlier glyphs.
  for (uint32_t i = s->count; i-- > s->first;)
    if (types[i] == kCsMoveTo) {
      start = i;
      break;
    }
  // Both points are copied by value because AddPoint reserves room in the vector they come from.
  const CharstringPoint p = Points(s)[start];
  const CharstringPoint last = Points(s)[s->count - 1];
  // With a start of (0, 0) and a last point of (0, 50), a line to (0, 0) is added; a subpath that
  // already ends at its start gets no zero-length line.
  if (last.x != p.x || last.y != p.y) AddPoint(s, p.x, p.y, kCsLineTo);
}

// The charstring of a glyph name in the font's CharStrings, or ".notdef".
void FindCharString(CharstringState* s, const char* name, PsObject* out) {
  PsDict* cs = psdict_getdict(s->font.type == kPsDict ? s->font.value.dict : nullptr, "CharStrings");
  if (!cs) BadFont();
  // An entry that is missing or not a string falls through to ".notdef"; only when that fails too
  // is the font invalid.
  if (std::strlen(name) <= kNameMax && ps_dictfind(cs, name, out) == 0 && out->type == kPsString) return;
  if (ps_dictfind(cs, ".notdef", out) == 0 && out->type == kPsString) return;
  BadFont();
}

// Composes an accented glyph by running two charstrings of the same font, the base and then the
// accent, into one point list. The two character codes are looked up in the standard encoding,
// whatever encoding the font itself has.
void Seac(CharstringState* s) {
  Need(s, 5);
  const int32_t achar = s->stack[s->sp - 1];
  const int32_t bchar = s->stack[s->sp - 2];
  const int32_t ady = s->stack[s->sp - 3];
  const int32_t adx = s->stack[s->sp - 4];
  // The operands must be off the stack before the component glyphs run, since those use the same
  // stack.
  s->sp -= 5;
  if (bchar < 0 || bchar > 255 || achar < 0 || achar > 255) BadFont();
  const char* base = gStandardEncoding.glyphNames[bchar];
  const char* accent = gStandardEncoding.glyphNames[achar];
  if (!base || !accent) BadFont();
  PsObject glyph;
  FindCharString(s, base, &glyph);
  psft_runsubr(s, &glyph);
  // Set here only when a width-only decode stopped at the base's width; the accent is then not
  // needed.
  if (s->ended) return;
  const int32_t bw = s->metrics[0];
  const int32_t bh = s->metrics[1];
  // hsbw, sbw and setcurrentpoint add this offset, so the accent's start point is shifted and its
  // relative moves follow.
  s->accent[0] = adx;
  s->accent[1] = ady;
  FindCharString(s, accent, &glyph);
  psft_runsubr(s, &glyph);
  // The accent's width replaces the base's only when it is at least as large in both directions.
  // With a base of {600, 0} and an accent of {300, 0}, 600 is restored.
  if (!(s->metrics[0] >= bw && s->metrics[1] >= bh)) {
    s->metrics[0] = bw;
    s->metrics[1] = bh;
  }
  s->accent[0] = s->accent[1] = 0;
}

// The numbers of the othersubrs the interpreter handles itself, and the
// PostScript procedures for the others.
void CallOtherSubr(CharstringState* s) {
  Need(s, 2);
  const int32_t number = s->stack[s->sp - 1];
  const int32_t n = s->stack[s->sp - 2];
  s->sp -= 2;
  // The argument count comes from the charstring, so it is checked against what is really on the
  // stack before anything is removed.
  if (n < 0 || n > s->sp) BadFont();
  InterpContext* context = s->context;
  switch (number) {
    case 0: {
      s->sp -= n;
      // Flex end: two curves through the six stored points after the
      // reference point; the end point goes to the operand stack for the
      // two pops and setcurrentpoint that follow.
      CharstringPoint end{s->x, s->y};
      // The flex needs all seven points: index 0 is the reference point and is dropped, 1 to 6
      // form the two curves. With fewer, no curve is added and the end point is the current point.
      if (s->flexCount >= 7) {
        for (int i = 1; i <= 6; ++i) AddPoint(s, s->flex[i].x, s->flex[i].y, kCsCurve);
        end = s->flex[6];
      }
      s->flexCount = 0;
      // y goes first so that x is on top: the first `pop` brings back x, the second y, which is
      // the order setcurrentpoint expects on the charstring stack.
      pspushobj(context, ps_intobj(end.y));
      pspushobj(context, ps_intobj(end.x));
      return;
    }
    case 1:
      s->sp -= n;
      s->flexCount = 0;
      return;
    case 2:
      s->sp -= n;
      // The moveto just before this call has stored a point that belongs to the flex and not to
      // the outline. It is taken off the list and kept, already in absolute coordinates, until the
      // flex ends.
      if (s->count > s->first) {
        const CharstringPoint p = Points(s)[s->count - 1];
        --s->count;
        if (s->flexCount < 7) s->flex[s->flexCount++] = p;  // further points are ignored
      }
      return;
    case 3:
      s->sp -= n;
      pspushobj(context, ps_intobj(3));  // declines hint replacement: `pop callsubr` runs subr 3
      return;
    default:
      break;
  }
  if (!s->otherSubrs || number < 0 || number >= s->otherSubrCount) return;
  // The top argument is pushed first, which reverses the order: for arguments 10 20 the procedure
  // finds 10 on top of the operand stack.
  for (int32_t i = 0; i < n; ++i) pspushobj(context, ps_intobj(s->stack[--s->sp]));
  OSTACK* ds = &context->DictStack;
  // The depth is noted before the two `begin`s, so that after an error whatever was left above it,
  // by them or by the procedure, can be dropped before the error is passed on.
  const int32_t dicts = OSTACK_Size(ds);
  rt_TryBlock blk;
  RT_TRY(blk) {
    ExecExecuteOp(context->Exec, kOpSystemdict);
    ExecExecuteOp(context->Exec, kOpBegin);
    pspushobj(context, s->font);
    ExecExecuteOp(context->Exec, kOpBegin);
    psexec_(context, &s->otherSubrs[number]);
    ExecExecuteOp(context->Exec, kOpEnd);
    ExecExecuteOp(context->Exec, kOpEnd);
  }
  RT_CATCH(blk) {
    if (OSTACK_Size(ds) > dicts) OSTACK_Drop(ds, OSTACK_Size(ds) - dicts);
    rt_RethrowException(&blk.code);
  }
}

// `pop`: a number from the PostScript operand stack, a real truncated.
void PopOperand(CharstringState* s) {
  PsObject* o = nullptr;
  psopget_(s->context, &o, 0);
  int32_t v;
  if (o->type == kPsInteger) {
    v = o->value.i;
  } else if (o->type == kPsReal) {
    const double r = std::trunc(static_cast<double>(o->value.r));
    // Written as a negated range test so that a NaN, for which every comparison is false, is
    // rejected too. The check must come before the cast, which is undefined for values outside the
    // int32 range.
    if (!(r >= -2147483648.0 && r <= 2147483647.0)) PS_THROW(kPse_rangecheck);
    v = static_cast<int32_t>(r);
  } else {
    PS_THROW(kPse_typecheck);
  }
  // Pushed before the operand is removed, so if the charstring stack is full the PostScript
  // operand is still in place when the error is thrown.
  Push(s, v);
  psopdec_(s->context, 1);
}

void Escape(CharstringState* s, uint8_t e) {
  switch (e) {
    case 0:  // dotsection
      return;
    case 1:  // vstem3
    case 2:  // hstem3
      Need(s, 6);
      s->sp -= 6;
      return;
    case 6:
      Seac(s);
      // A value of 1 from a width-only stop is kept, as it must end the whole decode; 2 ends only
      // the run that holds the seac, and Interpret resets it.
      s->ended = s->ended ? s->ended : 2;  // the glyph ends with its composition
      return;
    case 7: {  // sbw
      Need(s, 4);
      const int32_t* a = s->stack + s->sp - 4;
      // The operands are the side bearing x and y followed by the width x and y. The side bearing
      // sets the current point but adds no point to the outline.
      s->metrics[0] = a[2];
      s->metrics[1] = a[3];
      s->x = Add(a[0], s->accent[0]);
      s->y = Add(a[1], s->accent[1]);
      s->sp -= 4;
      if (s->widthOnly) s->ended = 1;
      return;
    }
    case 12: {  // div
      Need(s, 2);
      const int32_t a = s->stack[s->sp - 2];
      const int32_t b = s->stack[s->sp - 1];
      // The quotient is an integer truncated toward zero, so 7 2 div gives 3 and -7 2 div gives
      // -3; a zero divisor gives 0.
      int32_t q = 0;
      if (b == -1) q = static_cast<int32_t>(0u - static_cast<uint32_t>(a));  // INT_MIN / -1 wraps
      else if (b != 0) q = a / b;
      s->stack[s->sp - 2] = q;
      --s->sp;
      return;
    }
    case 16:
      CallOtherSubr(s);
      return;
    case 17:
      PopOperand(s);
      return;
    case 33:  // setcurrentpoint
      Need(s, 2);
      s->x = Add(s->stack[s->sp - 2], s->accent[0]);
      s->y = Add(s->stack[s->sp - 1], s->accent[1]);
      s->sp -= 2;
      return;
    default:
      return;  // ignored without touching the stack
  }
}

// Runs plain charstring bytes.
void Interpret(CharstringState* s, const uint8_t* p, const uint8_t* end) {
  while (p < end && !s->ended) {
    // The counter lives in the state and is not reset for subroutines, so it bounds the work of
    // the whole glyph, however the calls are nested.
    if (++s->steps > kCharstringSteps) BadFont();
    const uint8_t v = *p++;
    if (v >= 32) {
      int32_t n;
      // One byte covers -107 to 107: 139 is 0 and 239 is 100.
      if (v <= 246) {
        n = v - 139;
      } else if (v <= 254) {
        if (p >= end) BadFont();
        const int32_t w = *p++;
        // Two bytes extend the range on both sides: 247 0 is 108 and 250 255 is 768 + 255 + 108 =
        // 1131, while 251 0 is -108 and 254 255 is -1131.
        n = v <= 250 ? (v - 247) * 256 + w + 108 : -(v - 251) * 256 - w - 108;
      } else {
        if (end - p < 4) BadFont();
        // The bytes are joined as unsigned values, since shifting a high byte into the sign bit of
        // a signed int is to be avoided.
        n = static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
        p += 4;
      }
      Push(s, n);
      continue;
    }
    int32_t* a = s->stack;
    switch (v) {
      case 1:   // hstem
      case 3:   // vstem
        // Hints are not used, and unlike the drawing operators a stem with too few operands is
        // tolerated and leaves the stack as it is.
        if (s->sp >= 2) s->sp -= 2;
        break;
      case 4:   // vmoveto
        Need(s, 1);
        Move(s, 0, a[--s->sp], kCsMoveTo);
        break;
      case 5:   // rlineto
        Need(s, 2);
        // `sp` is lowered first; the operands then lie at `a[sp]` and above, in the order they
        // were pushed, and stay readable until the next push.
        s->sp -= 2;
        Move(s, a[s->sp], a[s->sp + 1], kCsLineTo);
        break;
      case 6:   // hlineto
        Need(s, 1);
        Move(s, a[--s->sp], 0, kCsLineTo);
        break;
      case 7:   // vlineto
        Need(s, 1);
        Move(s, 0, a[--s->sp], kCsLineTo);
        break;
      case 8:   // rrcurveto
        Need(s, 6);
        s->sp -= 6;
        Curve(s, a[s->sp], a[s->sp + 1], a[s->sp + 2], a[s->sp + 3], a[s->sp + 4], a[s->sp + 5]);
        break;
      case 9:   // closepath
        ClosePath(s);
        break;
      case 10: {  // callsubr
        Need(s, 1);
        const int32_t n = a[--s->sp];
        if (!s->subr) BadFont();
        // The callback is psft_subr or psft_cidsubr. It runs the subroutine to its end on this
        // same state, so the loop resumes with the stack and current point the subroutine left.
        s->subr(s->subrContext, s, n);
        break;
      }
      case 11:  // return
      case 14:  // endchar
        return;
      case 12:
        if (p >= end) BadFont();
        Escape(s, *p++);
        if (s->ended == 2) {  // seac: this run is over, the glyph goes on ending
          s->ended = 0;
          return;
        }
        break;
      case 13:  // hsbw
        Need(s, 2);
        s->sp -= 2;
        s->metrics[0] = a[s->sp + 1];
        s->metrics[1] = 0;
        s->x = Add(a[s->sp], s->accent[0]);
        s->y = s->accent[1];
        // The width is known before any outline operator, so a width-only decode can stop here
        // without producing points.
        if (s->widthOnly) s->ended = 1;
        break;
      case 21:  // rmoveto
        Need(s, 2);
        s->sp -= 2;
        Move(s, a[s->sp], a[s->sp + 1], kCsMoveTo);
        break;
      case 22:  // hmoveto
        Need(s, 1);
        Move(s, a[--s->sp], 0, kCsMoveTo);
        break;
      case 30:  // vhcurveto: dy1 dx2 dy2 dx3
        Need(s, 4);
        s->sp -= 4;
        Curve(s, 0, a[s->sp], a[s->sp + 1], a[s->sp + 2], a[s->sp + 3], 0);
        break;
      case 31:  // hvcurveto: dx1 dx2 dy2 dy3
        Need(s, 4);
        s->sp -= 4;
        Curve(s, a[s->sp], 0, a[s->sp + 1], a[s->sp + 2], 0, a[s->sp + 3]);
        break;
      default:
        break;  // ignored without touching the stack
    }
    if (s->sp < 0 || s->sp > kCharstringStack) BadFont();
  }
}

void Start(CharstringState* s, InterpContext* context, PsDict* font, uint32_t* count, MVec* points,
           MVec* types, int32_t widthOnly) {
  // Zeroes the stack, counters, metrics and accent offset in one go; fields set by the callers,
  // such as `subr` and `lenIV`, must be assigned after this call.
  std::memset(s, 0, sizeof *s);
  s->context = context;
  s->points = points;
  s->types = types;
  s->count = count ? *count : 0;
  // Marks where this glyph's points begin, so that closepath and flex leave the points of earlier
  // glyphs alone.
  s->first = s->count;
  s->widthOnly = widthOnly ? 1 : 0;
  PsValue v{};
  v.dict = font;
  s->font = ps_make(kPsDict, 0, v);
}

// The caller's count changes only here, after a complete decode; points stored by a decode that
// failed lie beyond the old count.
void Finish(CharstringState* s, uint32_t* count, int32_t metrics[2]) {
  if (count) *count = s->count;
  if (metrics) {
    metrics[0] = s->metrics[0];
    metrics[1] = s->metrics[1];
  }
}

// lenIV, Subrs and OtherSubrs of a font's Private dictionary.
void TakePrivate(CharstringState* s, PsDict* font) {
  PsDict* priv = psdict_getdict(font, "Private");
  s->lenIV = psdict_getint(priv, "lenIV", 4);
  int32_t n = 0;
  s->otherSubrs = psdict_getarray(priv, "OtherSubrs", &n);
  s->otherSubrCount = s->otherSubrs ? n : 0;
  PsObject subrs{};
  if (psdict_getarrayp(priv, "Subrs", &n, &subrs)) s->subrs = subrs;
}

uint32_t BigEndian(const uint8_t* p, int32_t n) {
  uint32_t v = 0;
  for (int32_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

// Runs one encrypted string, be it a glyph or a subroutine. `depth` counts the nested calls, which
// stops a subroutine that calls itself before the native stack runs out.
void psft_t1decrypt(CharstringState* s, const uint8_t* bytes, int32_t length) {
  if (length < 0) BadFont();
  if (++s->depth > kCharstringDepth) BadFont();
  // A negative lenIV means the bytes are not encrypted and carry no leading bytes to skip, so they
  // are interpreted in place.
  if (s->lenIV < 0) {
    Interpret(s, bytes, bytes + length);
    --s->depth;
    return;
  }
  if (length < s->lenIV) PS_THROW(kPse_unregistered);
  uint8_t local[512];
  // Short strings are decrypted in the local buffer; longer ones use the heap, and that block has
  // to be freed on both the normal and the error path.
  uint8_t* plain = length <= static_cast<int32_t>(sizeof local) ? local
                                                                : static_cast<uint8_t*>(rt_alloc(length));
  uint16_t r = kCipherStart;
  // The leading lenIV bytes are decrypted as well although they are skipped afterwards, because
  // the key for each byte depends on the cipher bytes before it. The first byte is XORed with 4330
  // >> 8 = 16.
  for (int32_t i = 0; i < length; ++i) {
    const uint8_t c = bytes[i];
    plain[i] = static_cast<uint8_t>(c ^ (r >> 8));
    r = static_cast<uint16_t>((static_cast<uint16_t>(c + r)) * kCipherC1 + kCipherC2);
  }
  rt_TryBlock blk;
  RT_TRY(blk) { Interpret(s, plain + s->lenIV, plain + length); }
  RT_CATCH(blk) {
    if (plain != local) rt_free(plain);
    rt_RethrowException(&blk.code);
  }
  if (plain != local) rt_free(plain);
  --s->depth;
}

void psft_runsubr(CharstringState* s, const PsObject* string) {
  if (!string || string->type != kPsString) BadFont();
  psft_t1decrypt(s, PSSTR_Ptr(string), string->length);
}

void psft_subr(void*, CharstringState* s, int32_t n) {
  if (s->subrs.type != kPsArray || n < 0 || n >= s->subrs.length) BadFont();
  psft_runsubr(s, &s->subrs.value.array[n]);
}

// Finds subroutine n of a CID-keyed font through a table of offsets in GlyphData; the entry after
// n's gives the end of its bytes.
void psft_cidsubr(void* data, CharstringState* s, int32_t n) {
  const auto* map = static_cast<const CharstringSubrMap*>(data);
  if (n < 0 || n >= map->subrCount) BadFont();
  if (map->sdBytes == 0) return;
  if (map->sdBytes > 4) BadFont();
  // With a table at 100 and 2-byte offsets, subroutine 3 has its start at 106 and its end at 108,
  // so the data must reach at least 110. The 64-bit sum cannot overflow.
  const int64_t at = int64_t{map->subrMapOffset} + int64_t{n} * map->sdBytes;
  if (at < 0 || at + 2 * int64_t{map->sdBytes} > map->glyphDataLength) BadFont();
  const uint32_t start = BigEndian(map->glyphData + at, map->sdBytes);
  const uint32_t end = BigEndian(map->glyphData + at + map->sdBytes, map->sdBytes);
  // The order test keeps `end - start` from wrapping, and the bound keeps the whole subroutine
  // inside GlyphData.
  if (start > end || end > static_cast<uint32_t>(map->glyphDataLength)) BadFont();
  psft_t1decrypt(s, map->glyphData + start, static_cast<int32_t>(end - start));
}

const uint8_t* psft_gdir_lookup(InterpContext* context, const PsObject* gd, int32_t index,
                                uint32_t* length) {
  PsObject value{};
  bool found = false;
  if (gd->type == kPsDict) {
    // A dictionary without the index falls back to entry 0. Only a missing key does so: a value
    // found but not a string gives null.
    for (int32_t key : {index, 0}) {
      PsObject k = ps_intobj(key);
      if (psdsrch(gd->value.dict, &k, &value) == 0) {
        found = true;
        break;
      }
    }
  } else if (gd->type == kPsArray) {
    if (gd->length == 0) return nullptr;
    // An array falls back to element 0 only for an index out of range; an element that is not a
    // string gives null.
    if (index < 0 || index >= gd->length) index = 0;
    value = gd->value.array[index];
    found = true;
  }
  if (!found || value.type != kPsString) return nullptr;
  if (length) *length = value.length;
  return PSSTR_Ptr(&value);
}

void pscdecodeLenIV(InterpContext* context, PsDict* font, const uint8_t* bytes, int32_t length,
                    uint32_t* count, MVec* points, MVec* types, int32_t metrics[2],
                    int32_t widthOnly, int32_t lenIV) {
  CharstringState s;
  Start(&s, context, font, count, points, types, widthOnly);
  TakePrivate(&s, font);
  // The caller's value replaces the one TakePrivate has just read, and applies to the subroutines
  // as well as to the glyph.
  s.lenIV = lenIV;
  s.subr = psft_subr;
  psft_t1decrypt(&s, bytes, length);
  Finish(&s, count, metrics);
}

void pscdecodeFont(InterpContext* context, PsDict* font, const uint8_t* bytes, int32_t length,
                   uint32_t* count, MVec* points, MVec* types, int32_t metrics[2],
                   int32_t widthOnly) {
  PsDict* priv = psdict_getdict(font, "Private");
  pscdecodeLenIV(context, font, bytes, length, count, points, types, metrics, widthOnly,
                 psdict_getint(priv, "lenIV", 4));
}

void pscidecodeFont(InterpContext* context, PsDict* cidFont, int32_t cid, uint32_t* count,
                    MVec* points, MVec* types, int32_t metrics[2], int32_t widthOnly,
                    float fdMatrix[6]) {
  int32_t fdCount = 0;
  PsObject fdArray{};
  if (!psdict_getarrayp(cidFont, "FDArray", &fdCount, &fdArray)) BadFont();
  const int32_t mapOffset = psdict_getint(cidFont, "CIDMapOffset", 0);
  const int32_t fdBytes = psdict_getint(cidFont, "FDBytes", 0);
  const int32_t gdBytes = psdict_getint(cidFont, "GDBytes", 0);
  const int32_t cidCount = psdict_getint(cidFont, "CIDCount", 0);
  int32_t dataLength = 0;
  const uint8_t* data = psdict_getstr(cidFont, "GlyphData", &dataLength);
  if (fdBytes < 0 || fdBytes > 4 || gdBytes < 0 || gdBytes > 4 || mapOffset < 0) BadFont();
  // A CID outside the font shows CID 0 instead of raising an error.
  if (cid < 0 || cid >= cidCount) cid = 0;

  int64_t fd = 0;
  const uint8_t* chars = nullptr;
  int64_t charsLength = 0;
  PsObject gd{};
  if (ps_dictfind(cidFont, "GlyphDirectory", &gd) != 0) {
    // The CIDMap entry of the CID and the next one, whose offset ends it.
    const int64_t entry = int64_t{fdBytes} + gdBytes;
    // With FDBytes 1, GDBytes 3 and a map at 0, CID 5 has its entry at 20: the font number at 20,
    // the start offset at 21 to 23, and the end offset at 25 to 27 in the next entry. The data
    // must therefore reach 28, and the map needs one entry more than its last CID.
    const int64_t at = int64_t{mapOffset} + int64_t{cid} * entry;
    if (!data || at < 0 || at + 2 * entry > dataLength) BadFont();
    fd = BigEndian(data + at, fdBytes);
    if (gdBytes > 0) {
      const uint32_t start = BigEndian(data + at + fdBytes, gdBytes);
      const uint32_t end = BigEndian(data + at + entry + fdBytes, gdBytes);
      if (start > end || end > static_cast<uint32_t>(dataLength)) BadFont();
      chars = data + start;
      charsLength = end - start;
    }
  } else {
    uint32_t n = 0;
    chars = psft_gdir_lookup(context, &gd, cid, &n);
    if (!chars) BadFont();
    charsLength = n;
    // In a GlyphDirectory the font number is stored in front of the charstring itself, so it is
    // read and stepped over before decryption.
    if (fdBytes > 0) {
      if (charsLength < fdBytes) BadFont();
      fd = BigEndian(chars, fdBytes);
      chars += fdBytes;
      charsLength -= fdBytes;
    }
  }
  // The font number comes from the glyph data and is checked before it indexes FDArray. With
  // FDBytes 0 it is 0, the first font dictionary.
  if (fd < 0 || fd >= fdCount) BadFont();
  const PsObject& entry = fdArray.value.array[fd];
  if (entry.type != kPsDict) BadFont();
  PsDict* fontDict = entry.value.dict;
  PsDict* priv = psdict_getdict(fontDict, "Private");

  CharstringState s;
  Start(&s, context, fontDict, count, points, types, widthOnly);
  s.lenIV = psdict_getint(priv, "lenIV", 4);
  int32_t n = 0;
  s.otherSubrs = psdict_getarray(priv, "OtherSubrs", &n);
  s.otherSubrCount = s.otherSubrs ? n : 0;
  // The map lives on this function's stack and the state only points to it, so it must outlast the
  // decode below.
  CharstringSubrMap map{data, dataLength, psdict_getint(priv, "SubrMapOffset", 0),
                        psdict_getint(priv, "SDBytes", 0), psdict_getint(priv, "SubrCount", 0)};
  s.subr = psft_cidsubr;
  s.subrContext = &map;
  if (fdMatrix) {
    // The caller gets all zeros when the font dictionary has no FontMatrix.
    float m[6] = {0, 0, 0, 0, 0, 0};
    PsObject fm{};
    if (ps_dictfind(fontDict, "FontMatrix", &fm) == 0) psdict_getmatrix(fontDict, "FontMatrix", m);
    std::memcpy(fdMatrix, m, sizeof m);
  }
  // An empty charstring is not run, as it would be shorter than a positive lenIV and raise an
  // error. The glyph then has no points and a zero width.
  if (charsLength > 0) psft_t1decrypt(&s, chars, static_cast<int32_t>(charsLength));
  Finish(&s, count, metrics);
}

// ----- the current font ------------------------------------------------------------------------

namespace {
PsDict* CurrentFont(InterpContext* context) {
  GStateRecord* g = context->GState;
  if (!g || g->font.type != kPsDict) BadFont();
  return g->font.value.dict;
}
}  // namespace

void pscdecode(InterpContext* context, const uint8_t* bytes, int32_t length, uint32_t* count,
               MVec* points, MVec* types, int32_t metrics[2], int32_t widthOnly) {
  PsDict* font = CurrentFont(context);
  const GStateFont& f = context->GState->text;
  CharstringState s;
  Start(&s, context, font, count, points, types, widthOnly);
  // Takes the key length, subroutines and OtherSubrs from the values kept in the graphics state
  // rather than from the Private dictionary, so those values must belong to the current font.
  s.lenIV = f.len_iv;
  s.otherSubrs = const_cast<PsObject*>(f.other_subrs);
  s.otherSubrCount = f.other_subrs ? static_cast<int32_t>(f.other_subr_count) : 0;
  if (f.subrs) {
    PsValue v{};
    v.array = const_cast<PsObject*>(f.subrs);
    s.subrs = ps_make(kPsArray, 0, v, static_cast<uint16_t>(f.subr_count));
  }
  s.subr = psft_subr;
  psft_t1decrypt(&s, bytes, length);
  Finish(&s, count, metrics);
}

void pscidecode(InterpContext* context, int32_t cid, uint32_t* count, MVec* points, MVec* types,
                int32_t metrics[2], int32_t widthOnly, float fdMatrix[6]) {
  pscidecodeFont(context, CurrentFont(context), cid, count, points, types, metrics, widthOnly,
                 fdMatrix);
}
