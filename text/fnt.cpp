// The abstract font: its fields, the neutral base operations and the
// standard substitute chosen from its flags and name. Only a concrete font
// can be cloned.
#include "text/fnt.h"

#include <cstring>

#include "runtime/rt_error.h"

namespace {

// Supplies the base behaviour of a font: small functions that return stored fields or neutral
// values, gathered in the class's slot table at the end. Where one method needs another property
// it mostly calls the slot wrapper, so a subclass's override takes effect there too. Encoding
// objects come from the hooks held here, which are shared by all fonts and null until
// Fnt_SetEncodingHooks installs them. A font makes its encoding on first request, and Fnt_Destroy
// releases it with the owned maps.
FntEncodingHooks gEncodingHooks = {nullptr, nullptr, nullptr};

int Fnt_Equals(Fnt* f, Fnt* other) { return f == other ? 1 : 0; }
uint32_t Fnt_Kind(Fnt* f) { return f->kind; }
// Answers 1 when at least one of the bits is set, not only when all are: asking for bold and
// italic together succeeds on a bold upright font.
int Fnt_HasFlags(Fnt* f, uint32_t bits) { return (f->flags & bits) != 0 ? 1 : 0; }
// The result points into the font's own name buffer, so it must not be freed or used after the
// font is gone. Only one slash is skipped.
const char* Fnt_Name(Fnt* f) { return f->name[0] == '/' ? f->name + 1 : f->name; }
// A null m changes nothing and just reads the current matrix; otherwise m must hold six doubles,
// which are copied.
const double* Fnt_SetMatrix(Fnt* f, const double* m) {
  if (m) std::memcpy(f->matrix, m, sizeof f->matrix);
  return f->matrix;
}
const double* Fnt_Matrix(Fnt* f) { return f->matrix; }
const double* Fnt_FontMatrix(Fnt* f) { return f->fontMatrix; }
const double* Fnt_BBox(Fnt* f) { return f->bbox; }
int Fnt_Zero(Fnt*) { return 0; }
double Fnt_AdvanceWidth(Fnt*, int32_t) { return 0.0; }
double Fnt_Query16(Fnt*) { return 0.0; }
int32_t Fnt_UniqueId(Fnt*) { return 0; }
int Fnt_Query18(Fnt*, int32_t) { return 1; }
uint32_t Fnt_Query20(Fnt* f) { return f->style; }
FntBitmap* Fnt_StyledBitmap(Fnt*, int32_t, int32_t) { return nullptr; }
FntBitmap* Fnt_OtherBitmap(Fnt*, int32_t, int32_t, int32_t) { return nullptr; }
// Releases the pixels as well as the record, so a record whose pixels belong to the rasteriser
// must not be passed here.
void Fnt_FreeBitmap(Fnt*, FntBitmap* r) {
  if (!r) return;
  rt_free(r->pixels);
  rt_free(r);
}
uint32_t Fnt_UnitsPerEm(Fnt* f) { return f->unitsPerEm; }
FntOutline* Fnt_GlyphOutline(Fnt*, int32_t) { return nullptr; }
// The arrays go first because their pointers are read from the record.
void Fnt_FreeOutline(Fnt*, FntOutline* r) {
  if (!r) return;
  rt_free(r->counts);
  rt_free(r->points);
  rt_free(r->flags);
  rt_free(r);
}
// An existing encoding object overrides the stored id, but none is created just to answer this.
int32_t Fnt_EncodingId(Fnt* f) {
  if (f->encoding && gEncodingHooks.id) return gEncodingHooks.id(f->encoding);
  return f->encodingId;
}
// The font keeps ownership of the result. Id 0 makes no object, and if the hook returns null the
// next call tries again. Once an object exists, a change to encodingId does not replace it.
CharEnc* Fnt_Encoding(Fnt* f) {
  if (!f->encoding && f->encodingId != 0 && gEncodingHooks.make)
    f->encoding = gEncodingHooks.make(f->encodingId);
  return f->encoding;
}
int32_t Fnt_CharSet(Fnt* f) { return f->charSet; }
Generic* Fnt_OwnedMap1(Fnt* f) { return f->ownedMap1; }
Generic* Fnt_CodeMap(Fnt* f) { return f->codeMap; }
Generic* Fnt_OwnedMap3(Fnt* f) { return f->ownedMap3; }
Generic* Fnt_ToUnicodeMap(Fnt* f) { return f->toUnicodeMap; }
// Goes through the slot, so a subclass that overrides only AdvanceWidth gets matching values here.
double Fnt_AdvanceWidthAlt(Fnt* f, int32_t code) { return FntAdvanceWidth(f, code); }
void Fnt_Hook37(Fnt*) {}
// Each output may be null if not wanted. The second follows the advance: a width of 0.6 gives 1.0,
// 0.3 and 0.86.
void Fnt_SyntheticMetrics(Fnt* f, int32_t code, double* o1, double* o2, double* o3) {
  if (o1) *o1 = 1.0;
  if (o2) *o2 = 0.5 * FntAdvanceWidthAlt(f, code);
  if (o3) *o3 = 0.86;
}
void Fnt_SetFlags(Fnt* f, uint32_t bits, int on) {
  if (on) f->flags |= bits;
  else f->flags &= ~bits;
}

// Matching is case-sensitive. Serif is looked for in the whole name, style words only from the
// first hyphen on: "MySerif-BoldItalic" gives serif, bold and italic, while "MyBold" gives 0.
uint32_t FlagsFromName(const char* name) {
  if (!name) return 0;
  uint32_t bits = 0;
  // The check for Sans keeps names such as "SansSerif" from counting as serif.
  if (std::strstr(name, "Serif") && !std::strstr(name, "Sans")) bits |= kFntSerif;
  const char* style = std::strchr(name, '-');
  if (!style) return bits;
  if (std::strstr(style, "Bold") || std::strstr(style, "Medium")) bits |= kFntBold;
  if (std::strstr(style, "Italic") || std::strstr(style, "Oblique")) bits |= kFntItalic;
  if (std::strstr(style, "Narrow") || std::strstr(style, "Condensed")) bits |= kFntNarrow;
  return bits;
}
uint32_t Fnt_FlagsFromName(GcoClass*, const char* name) { return FlagsFromName(name); }

// Returns a constant string that the caller must not free. The two symbol encodings are settled
// first, since style plays no part in them.
const char* Fnt_StandardSubstitute(Fnt* f) {
  const int32_t id = FntEncodingId(f);
  if (id == 8) return "Symbol";
  if (id == 9) return "ZapfDingbats";
  const uint32_t named = FlagsFromName(FntName(f));
  // Either source is enough: the name can add a style that the flags lack but cannot cancel one
  // they have.
  const bool bold = FntHasFlags(f, kFntBold) || (named & kFntBold);
  const bool italic = FntHasFlags(f, kFntItalic) || (named & kFntItalic);
  const bool serif = FntHasFlags(f, kFntSerif) || (named & kFntSerif);
  static const char* const kCourier[4] = {"Courier", "Courier-Bold", "Courier-Oblique",
                                          "Courier-BoldOblique"};
  static const char* const kHelvetica[4] = {"Helvetica", "Helvetica-Bold", "Helvetica-Oblique",
                                            "Helvetica-BoldOblique"};
  static const char* const kTimes[4] = {"Times-Roman", "Times-Bold", "Times-Italic",
                                        "Times-BoldItalic"};
  // Indexes the tables above, whose order must stay plain, bold, italic, both. Bold and italic
  // give 1 + 2 = 3, for example "Helvetica-BoldOblique".
  const int k = (bold ? 1 : 0) + (italic ? 2 : 0);
  // Fixed pitch wins over serif, so a font with both flags becomes a Courier. FlagsFromName yields
  // no fixed-pitch bit, so only the stored flag counts.
  if (f->flags & kFntFixedPitch) return kCourier[k];
  if (!serif) return kHelvetica[k];
  return kTimes[k];
}

Generic* Fnt_Clone(Fnt*) { RT_THROW_ERR(kErr_AbstractMethod); }

Fnt* Fnt_New(GcoClass* c) {
  FntBind_C(c);
  Fnt* f = GenericAlloc<Fnt>(c);
  Fnt_Init(f);
  return f;
}

}  // namespace

// Writes just these three fields and leaves the rest as allocation set them. Encoding 1 is
// Standard, and the two factors scale 1000 glyph units to one em, so 500 becomes 0.5.
void Fnt_Init(Fnt* f) {
  f->encodingId = 1;
  f->fontMatrix[0] = 0.001;
  f->fontMatrix[3] = 0.001;
}

void Fnt_Destroy(Fnt* f) {
  GCO_Discard(reinterpret_cast<Generic*>(f->encoding));
  // GCO_Discard receives only a cast copy of the pointer, so the field is cleared by hand.
  f->encoding = nullptr;
  Generic** maps[] = {&f->ownedMap1, &f->codeMap, &f->ownedMap3, &f->toUnicodeMap};
  for (Generic** m : maps) GCO_DisPtr(m);
  // The base part is destroyed last, after the fields that depend on the object are released.
  Generic_Destroy(gco::AsGeneric(f));
}

// The address stays the same for the whole run, but its contents change with each
// Fnt_SetEncodingHooks call.
const FntEncodingHooks* Fnt_EncodingHooks() { return &gEncodingHooks; }

// Copies the record, so the caller's may be temporary; null clears all three hooks. Encodings
// already made stay with their fonts.
void Fnt_SetEncodingHooks(const FntEncodingHooks* hooks) {
  gEncodingHooks = hooks ? *hooks : FntEncodingHooks{nullptr, nullptr, nullptr};
}

// Fnt_Zero fills four slots and Fnt_OtherBitmap two, so a change to either function affects every
// slot that shares it.
GCO_CLASS(Fnt, {
    .instance = {gco::slot<GenericOp::Destroy, Fnt_Destroy>(),
                 gco::slot<GenericOp::Clone, Fnt_Clone>(),
                 gco::slot<FntOp::Equals, Fnt_Equals>(),
                 gco::slot<FntOp::Kind, Fnt_Kind>(),
                 gco::slot<FntOp::HasFlags, Fnt_HasFlags>(),
                 gco::slot<FntOp::Name, Fnt_Name>(),
                 gco::slot<FntOp::SetMatrix, Fnt_SetMatrix>(),
                 gco::slot<FntOp::Matrix, Fnt_Matrix>(),
                 gco::slot<FntOp::FontMatrix, Fnt_FontMatrix>(),
                 gco::slot<FntOp::BBox, Fnt_BBox>(),
                 gco::slot<FntOp::Query14, Fnt_Zero>(),
                 gco::slot<FntOp::AdvanceWidth, Fnt_AdvanceWidth>(),
                 gco::slot<FntOp::Query16, Fnt_Query16>(),
                 gco::slot<FntOp::UniqueId, Fnt_UniqueId>(),
                 gco::slot<FntOp::Query18, Fnt_Query18>(),
                 gco::slot<FntOp::StandardSubstitute, Fnt_StandardSubstitute>(),
                 gco::slot<FntOp::Query20, Fnt_Query20>(),
                 gco::slot<FntOp::StyledBitmap, Fnt_StyledBitmap>(),
                 gco::slot<FntOp::BoldBitmap, Fnt_OtherBitmap>(),
                 gco::slot<FntOp::PlainBitmap, Fnt_OtherBitmap>(),
                 gco::slot<FntOp::FreeBitmap, Fnt_FreeBitmap>(),
                 gco::slot<FntOp::UnitsPerEm, Fnt_UnitsPerEm>(),
                 gco::slot<FntOp::GlyphOutline, Fnt_GlyphOutline>(),
                 gco::slot<FntOp::FreeOutline, Fnt_FreeOutline>(),
                 gco::slot<FntOp::EncodingId, Fnt_EncodingId>(),
                 gco::slot<FntOp::Encoding, Fnt_Encoding>(),
                 gco::slot<FntOp::Query30, Fnt_Zero>(),
                 gco::slot<FntOp::CharSet, Fnt_CharSet>(),
                 gco::slot<FntOp::OwnedMap1, Fnt_OwnedMap1>(),
                 gco::slot<FntOp::CodeMap, Fnt_CodeMap>(),
                 gco::slot<FntOp::OwnedMap3, Fnt_OwnedMap3>(),
                 gco::slot<FntOp::ToUnicodeMap, Fnt_ToUnicodeMap>(),
                 gco::slot<FntOp::AdvanceWidthAlt, Fnt_AdvanceWidthAlt>(),
                 gco::slot<FntOp::Hook37, Fnt_Hook37>(),
                 gco::slot<FntOp::SyntheticMetrics, Fnt_SyntheticMetrics>(),
                 gco::slot<FntOp::SetFlags, Fnt_SetFlags>(),
                 gco::slot<FntOp::Query40, Fnt_Zero>(),
                 gco::slot<FntOp::Query41, Fnt_Zero>()},
    .klass = {gco::slot<FntCls::New, Fnt_New>(),
              gco::slot<FntCls::FlagsFromName, Fnt_FlagsFromName>()},
})
