// The abstract font: a name, a kind, descriptor flags, matrices, a bounding
// box, an encoding and the operations for widths, outlines and glyph
// bitmaps, whose base versions answer neutral values. The font layer
// (fonts/fnt_ft.h) implements them over the font rasteriser; the attribute
// record and the devices only hold uses of fonts, compare them and read
// their character set.
#pragma once

#include <cstdint>

#include "runtime/gco.h"

struct CharEnc;  // the encoding class of the fonts layer

// Descriptor flag bits.
constexpr uint32_t kFntFixedPitch = 1;
constexpr uint32_t kFntSerif = 2;
constexpr uint32_t kFntSymbolic = 4;
constexpr uint32_t kFntNonSymbolic = 32;
constexpr uint32_t kFntItalic = 64;
constexpr uint32_t kFntNarrow = 128;
constexpr uint32_t kFntBold = 0x40000;

constexpr int kFntNameSize = 128;

// A glyph bitmap. Pixels point into the rasteriser's glyph slot (rows top
// first) unless the record was made by a caller, which frees it with
// Fnt.FreeBitmap.
struct FntBitmap {
  uint32_t width;   // pixels
  uint32_t rows;
  uint32_t depth;   // 1 or 8 bits per pixel
  uint32_t pitch;   // bytes per row
  int32_t left;     // offset of the upper-left pixel from the origin, y up
  int32_t top;
  int32_t advanceX;  // 26.6 pixels
  int32_t advanceY;
  uint8_t* pixels;
};

// A glyph outline in 26.6 units of the current size.
struct FntOutline {
  int32_t contours;
  uint32_t* counts;   // points per contour
  int32_t* points;    // x, y pairs
  uint32_t* flags;    // 1 cubic control or curve end, 0 line point; null without curves
  uint32_t evenOdd;
};

struct Fnt {
  using Super = Generic;
  Generic super;
  uint32_t kind;             // 0 base, 1 not SFNT, 2 SFNT
  char name[kFntNameSize];   // may begin with '/'
  uint32_t flags;            // descriptor bits
  double fontMatrix[6];
  double matrix[6];          // current matrix for outlines and bitmaps
  double bbox[4];            // em units
  uint32_t style;
  uint32_t unitsPerEm;
  int32_t encodingId;        // 1 Standard, 8 Symbol, 9 ZapfDingbats, 0 identity
  CharEnc* encoding;         // owned, made on first use
  int32_t charSet;           // Windows character-set number
  Generic* ownedMap1;        // the four owned maps, each one use or null
  Generic* codeMap;
  Generic* ownedMap3;
  Generic* toUnicodeMap;
};
GCO_DECLARE_CLASS(Fnt);
GCO_SLOT_COUNTS(Fnt, 40, 6);

namespace FntOp {
// 1 when both are the same object, else 0.
using Equals = gco::Slot<6, int(Fnt*, Fnt* other)>;
using Kind = gco::Slot<7, uint32_t(Fnt*)>;
using HasFlags = gco::Slot<8, int(Fnt*, uint32_t bits)>;
using Name = gco::Slot<9, const char*(Fnt*)>;
using SetMatrix = gco::Slot<10, const double*(Fnt*, const double* m)>;
using Matrix = gco::Slot<11, const double*(Fnt*)>;
using FontMatrix = gco::Slot<12, const double*(Fnt*)>;
using BBox = gco::Slot<13, const double*(Fnt*)>;
using Query14 = gco::Slot<14, int(Fnt*)>;
using AdvanceWidth = gco::Slot<15, double(Fnt*, int32_t code)>;
using Query16 = gco::Slot<16, double(Fnt*)>;
using UniqueId = gco::Slot<17, int32_t(Fnt*)>;
using Query18 = gco::Slot<18, int(Fnt*, int32_t value)>;
using StandardSubstitute = gco::Slot<19, const char*(Fnt*)>;
using Query20 = gco::Slot<20, uint32_t(Fnt*)>;
using StyledBitmap = gco::Slot<21, FntBitmap*(Fnt*, int32_t code, int32_t depth)>;
using BoldBitmap = gco::Slot<22, FntBitmap*(Fnt*, int32_t code, int32_t depth, int32_t)>;
using PlainBitmap = gco::Slot<23, FntBitmap*(Fnt*, int32_t code, int32_t depth, int32_t)>;
using FreeBitmap = gco::Slot<24, void(Fnt*, FntBitmap* record)>;
using UnitsPerEm = gco::Slot<25, uint32_t(Fnt*)>;
using GlyphOutline = gco::Slot<26, FntOutline*(Fnt*, int32_t code)>;
using FreeOutline = gco::Slot<27, void(Fnt*, FntOutline* record)>;
using EncodingId = gco::Slot<28, int32_t(Fnt*)>;
using Encoding = gco::Slot<29, CharEnc*(Fnt*)>;
using Query30 = gco::Slot<30, int(Fnt*)>;
// The character set; the devices read this slot (31) by number.
using CharSet = gco::Slot<31, int32_t(Fnt*)>;
using OwnedMap1 = gco::Slot<32, Generic*(Fnt*)>;
using CodeMap = gco::Slot<33, Generic*(Fnt*)>;
using OwnedMap3 = gco::Slot<34, Generic*(Fnt*)>;
using ToUnicodeMap = gco::Slot<35, Generic*(Fnt*)>;
using AdvanceWidthAlt = gco::Slot<36, double(Fnt*, int32_t code)>;
using Hook37 = gco::Slot<37, void(Fnt*)>;
using SyntheticMetrics =
    gco::Slot<38, void(Fnt*, int32_t code, double* out1, double* out2, double* out3)>;
using SetFlags = gco::Slot<39, void(Fnt*, uint32_t bits, int on)>;
using Query40 = gco::Slot<40, int(Fnt*)>;
using Query41 = gco::Slot<41, int(Fnt*)>;
}  // namespace FntOp
namespace FntCls {
using New = gco::Slot<6, Fnt*(GcoClass*)>;
using FlagsFromName = gco::Slot<7, uint32_t(GcoClass*, const char* name)>;
}  // namespace FntCls

inline int FntEquals(Fnt* f, Fnt* other) { return gco::vcall<FntOp::Equals>(f, other); }
inline uint32_t FntKind(Fnt* f) { return gco::vcall<FntOp::Kind>(f); }
inline int FntHasFlags(Fnt* f, uint32_t bits) { return gco::vcall<FntOp::HasFlags>(f, bits); }
// The name without a leading '/'.
inline const char* FntName(Fnt* f) { return gco::vcall<FntOp::Name>(f); }
inline const double* FntSetMatrix(Fnt* f, const double* m) {
  return gco::vcall<FntOp::SetMatrix>(f, m);
}
inline const double* FntMatrix(Fnt* f) { return gco::vcall<FntOp::Matrix>(f); }
inline const double* FntFontMatrix(Fnt* f) { return gco::vcall<FntOp::FontMatrix>(f); }
inline const double* FntBBox(Fnt* f) { return gco::vcall<FntOp::BBox>(f); }
inline int FntQuery14(Fnt* f) { return gco::vcall<FntOp::Query14>(f); }
// Advance of a code in em units.
inline double FntAdvanceWidth(Fnt* f, int32_t code) {
  return gco::vcall<FntOp::AdvanceWidth>(f, code);
}
inline double FntQuery16(Fnt* f) { return gco::vcall<FntOp::Query16>(f); }
// 0 or -1: the font has no identity of its own.
inline int32_t FntUniqueId(Fnt* f) { return gco::vcall<FntOp::UniqueId>(f); }
inline int FntQuery18(Fnt* f, int32_t v) { return gco::vcall<FntOp::Query18>(f, v); }
// The standard font to use instead of this one.
inline const char* FntStandardSubstitute(Fnt* f) {
  return gco::vcall<FntOp::StandardSubstitute>(f);
}
inline uint32_t FntQuery20(Fnt* f) { return gco::vcall<FntOp::Query20>(f); }
inline FntBitmap* FntStyledBitmap(Fnt* f, int32_t code, int32_t depth) {
  return gco::vcall<FntOp::StyledBitmap>(f, code, depth);
}
inline FntBitmap* FntBoldBitmap(Fnt* f, int32_t code, int32_t depth) {
  return gco::vcall<FntOp::BoldBitmap>(f, code, depth, 0);
}
inline FntBitmap* FntPlainBitmap(Fnt* f, int32_t code, int32_t depth) {
  return gco::vcall<FntOp::PlainBitmap>(f, code, depth, 0);
}
inline void FntFreeBitmap(Fnt* f, FntBitmap* r) { gco::vcall<FntOp::FreeBitmap>(f, r); }
inline uint32_t FntUnitsPerEm(Fnt* f) { return gco::vcall<FntOp::UnitsPerEm>(f); }
inline FntOutline* FntGlyphOutline(Fnt* f, int32_t code) {
  return gco::vcall<FntOp::GlyphOutline>(f, code);
}
inline void FntFreeOutline(Fnt* f, FntOutline* r) { gco::vcall<FntOp::FreeOutline>(f, r); }
inline int32_t FntEncodingId(Fnt* f) { return gco::vcall<FntOp::EncodingId>(f); }
inline CharEnc* FntEncoding(Fnt* f) { return gco::vcall<FntOp::Encoding>(f); }
inline int FntQuery30(Fnt* f) { return gco::vcall<FntOp::Query30>(f); }
inline int32_t FntCharSet(Fnt* f) { return gco::vcall<FntOp::CharSet>(f); }
inline Generic* FntOwnedMap1(Fnt* f) { return gco::vcall<FntOp::OwnedMap1>(f); }
inline Generic* FntCodeMap(Fnt* f) { return gco::vcall<FntOp::CodeMap>(f); }
inline Generic* FntOwnedMap3(Fnt* f) { return gco::vcall<FntOp::OwnedMap3>(f); }
inline Generic* FntToUnicodeMap(Fnt* f) { return gco::vcall<FntOp::ToUnicodeMap>(f); }
inline double FntAdvanceWidthAlt(Fnt* f, int32_t code) {
  return gco::vcall<FntOp::AdvanceWidthAlt>(f, code);
}
inline void FntHook37(Fnt* f) { gco::vcall<FntOp::Hook37>(f); }
inline void FntSyntheticMetrics(Fnt* f, int32_t code, double* o1, double* o2, double* o3) {
  gco::vcall<FntOp::SyntheticMetrics>(f, code, o1, o2, o3);
}
inline void FntSetFlags(Fnt* f, uint32_t bits, int on) { gco::vcall<FntOp::SetFlags>(f, bits, on); }
inline int FntQuery40(Fnt* f) { return gco::vcall<FntOp::Query40>(f); }
inline int FntQuery41(Fnt* f) { return gco::vcall<FntOp::Query41>(f); }

inline Fnt* FntNew(GcoClass* c = FntBind()) { return gco::ccall<FntCls::New>(c); }
// Bold, italic, narrow and serif bits a font name suggests.
inline uint32_t FntFlagsFromName(const char* name) {
  return gco::ccall<FntCls::FlagsFromName>(FntBind(), name);
}
// Base constructor for subclasses: fills the defaults of a new instance.
void Fnt_Init(Fnt* f);
// Base Destroy for subclasses: releases the encoding and the owned maps.
void Fnt_Destroy(Fnt* f);

// How the base makes and reads an encoding object: the fonts layer installs
// these once the encoding class exists (null: fonts have no encoding
// object and Fnt.EncodingId answers the stored id).
struct FntEncodingHooks {
  CharEnc* (*make)(int32_t id);  // a new encoding of a standard id, or null
  int32_t (*id)(CharEnc* e);     // the id of an encoding
  const char* (*glyphName)(CharEnc* e, int32_t code);  // name of code 0..255, or null
};
void Fnt_SetEncodingHooks(const FntEncodingHooks* hooks);
const FntEncodingHooks* Fnt_EncodingHooks();
