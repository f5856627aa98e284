// Image colour converters and the normalising chain builder.
#include "image/image_convert.h"

#include <algorithm>
#include <cstring>

#include "geometry/gxe.h"
#include "image/image_decode.h"
#include "image/image_imp.h"

// ----- families and row converters -----------------------------------------------------------

int32_t Image_FamilySamples(uint32_t family) {
  // These counts must agree with the input and output steps of the row converters in kPairs,
  // because ImageColorConverter_New checks the upstream against one and sizes its output by the
  // other. An unknown family gives 0.
  switch (family) {
    case 1: case 20: return 1;
    case 2: return 2;
    case 3: case 5: return 3;
    case 4: case 6: case 7: return 4;
    case 8: case 9: return 5;
    default: return 0;
  }
}

namespace {

template <int S>
inline uint32_t Get(const uint8_t* p, int i) {
  // i counts samples, not bytes. 16-bit samples are read high byte first.
  return S == 1 ? p[i] : (uint32_t{p[2 * i]} << 8) | p[2 * i + 1];
}
template <int S>
inline void Put(uint8_t* p, int i, uint32_t v) {
  if (S == 1) {
    p[i] = static_cast<uint8_t>(v);
  } else {
    p[2 * i] = static_cast<uint8_t>(v >> 8);
    p[2 * i + 1] = static_cast<uint8_t>(v);
  }
}
template <int S>
constexpr uint32_t kMax = S == 1 ? 255u : 65535u;

// Copies the samples Idx... of each In-sample pixel.
template <int S, int In, int... Idx>
void Pick(const uint8_t* in, uint8_t* out, int64_t n) {
  // The indices are sample positions within a pixel and must be below In. Pick<1, 3, 2, 1, 0>
  // turns 10 20 30 into 30 20 10. Input and output must not be the same buffer, since a reordering
  // would overwrite samples it has yet to read.
  constexpr int idx[] = {Idx...};
  constexpr int kOut = sizeof...(Idx);
  for (int64_t p = 0; p < n; ++p, in += In * S, out += kOut * S)
    for (int k = 0; k < kOut; ++k) Put<S>(out, k, Get<S>(in, idx[k]));
}

// c x max / a, truncated (a colour above its alpha saturates).
template <int S>
inline uint32_t Unpremultiply(uint32_t c, uint32_t a) {
  // The alpha must not be 0, which UnpremultiplyRow sorts out beforehand. In 8 bits, colour 64
  // with alpha 128 gives 16320 / 128 = 127, while colour 200 with alpha 100 gives 510 and is held
  // at 255.
  const uint64_t v = uint64_t{c} * kMax<S> / a;
  return v > kMax<S> ? kMax<S> : static_cast<uint32_t>(v);
}

// Premultiplied pixels of Colours samples and an alpha into plain ones;
// alpha 0 gives `white`.
template <int S, int Colours>
void UnpremultiplyRow(const uint8_t* in, uint8_t* out, int64_t n, uint32_t white) {
  for (int64_t p = 0; p < n; ++p, in += (Colours + 1) * S, out += Colours * S) {
    const uint32_t a = Get<S>(in, Colours);
    for (int k = 0; k < Colours; ++k) {
      const uint32_t c = Get<S>(in, k);
      // Testing for 0 first keeps the division from running on a zero alpha. Full alpha means the
      // colour was not scaled, so it is copied.
      Put<S>(out, k, a == 0 ? white : a >= kMax<S> ? c : Unpremultiply<S>(c, a));
    }
  }
}

template <int S>
void RgbaToRgb(const uint8_t* in, uint8_t* out, int64_t n) {
  // An invisible pixel becomes white, which is full samples in RGB. CmykaToCmyk passes 0 for the
  // same purpose, as white there means no ink.
  UnpremultiplyRow<S, 3>(in, out, n, kMax<S>);
}
template <int S>
void CmykaToCmyk(const uint8_t* in, uint8_t* out, int64_t n) {
  UnpremultiplyRow<S, 4>(in, out, n, 0);
}

template <int S, bool Fast>
void CmykToRgb(const uint8_t* in, uint8_t* out, int64_t n) {
  if (S == 1)
    (Fast ? CLR_CMYK2RGB8_Fast : CLR_CMYK2RGB8_Smart)(in, out, n);
  else
    (Fast ? CLR_CMYK2RGB16_Fast : CLR_CMYK2RGB16_Smart)(in, out, n);
}

// Five-sample CMYK pixels to RGB, in chunks through a CMYK area: the fifth
// sample dropped (family 8), or unpremultiplied by it (family 9, where
// alpha 0 gives white).
template <int S, bool Fast, bool Premultiplied>
void Cmyk5ToRgb(const uint8_t* in, uint8_t* out, int64_t n) {
  constexpr int64_t kChunk = 256;
  // The fixed chunk bounds this stack area to 1024 bytes in 8 bits and 2048 in 16, whatever the
  // row width. A row of 600 pixels is done as 256, 256 and 88.
  uint8_t cmyk[kChunk * 4 * S];
  while (n > 0) {
    const int64_t k = std::min(n, kChunk);
    if (Premultiplied)
      UnpremultiplyRow<S, 4>(in, cmyk, k, 0);
    else
      Pick<S, 5, 0, 1, 2, 3>(in, cmyk, k);
    CmykToRgb<S, Fast>(cmyk, out, k);
    // Alpha 0 reached the CMYK area as no ink. Writing full samples here makes the result exactly
    // white whatever the CMYK conversion returned. It rereads the alpha from in, so it must run
    // before the pointers advance and in must not overlap out.
    if (Premultiplied)
      for (int64_t p = 0; p < k; ++p)
        if (Get<S>(in + p * 5 * S, 4) == 0)
          for (int c = 0; c < 3; ++c) Put<S>(out + p * 3 * S, c, kMax<S>);
    in += k * 5 * S;
    out += k * 3 * S;
    n -= k;
  }
}

// One supported conversion in both depths. fast8 and fast16 must be set or left null together,
// because Image_FamilyConverter tests only fast8 before it returns either.
struct FamilyPair {
  uint32_t from, to;
  ClrRowConverter c8, c16;
  ClrRowConverter fast8, fast16;  // the fast CMYK forms, when they differ
};

// A pair that is absent here is unsupported, and equal families are absent too. Targets 1 and 20
// from families 7 and 9 extract the alpha sample, not a grey value. From family 2, target 1 takes
// the first sample and 20 the second, with no unpremultiplying.
const FamilyPair kPairs[] = {
    {1, 3, CLR_Gray2RGB8, CLR_Gray2RGB16, nullptr, nullptr},
    {1, 4, CLR_Gray2CMYK8, CLR_Gray2CMYK16, nullptr, nullptr},
    {3, 1, CLR_RGB2Gray8, CLR_RGB2Gray16, nullptr, nullptr},
    {3, 4, CLR_RGB2CMYK8, CLR_RGB2CMYK16, nullptr, nullptr},
    {4, 1, CLR_CMYK2Gray8, CLR_CMYK2Gray16, nullptr, nullptr},
    {4, 3, CLR_CMYK2RGB8_Smart, CLR_CMYK2RGB16_Smart, CLR_CMYK2RGB8_Fast, CLR_CMYK2RGB16_Fast},
    {2, 1, Pick<1, 2, 0>, Pick<2, 2, 0>, nullptr, nullptr},
    {2, 20, Pick<1, 2, 1>, Pick<2, 2, 1>, nullptr, nullptr},
    {3, 5, Pick<1, 3, 2, 1, 0>, Pick<2, 3, 2, 1, 0>, nullptr, nullptr},
    {5, 3, Pick<1, 3, 2, 1, 0>, Pick<2, 3, 2, 1, 0>, nullptr, nullptr},
    {6, 3, Pick<1, 4, 0, 1, 2>, Pick<2, 4, 0, 1, 2>, nullptr, nullptr},
    {7, 3, RgbaToRgb<1>, RgbaToRgb<2>, nullptr, nullptr},
    {7, 1, Pick<1, 4, 3>, Pick<2, 4, 3>, nullptr, nullptr},
    {7, 20, Pick<1, 4, 3>, Pick<2, 4, 3>, nullptr, nullptr},
    {8, 3, Cmyk5ToRgb<1, false, false>, Cmyk5ToRgb<2, false, false>, Cmyk5ToRgb<1, true, false>,
     Cmyk5ToRgb<2, true, false>},
    {8, 4, Pick<1, 5, 0, 1, 2, 3>, Pick<2, 5, 0, 1, 2, 3>, nullptr, nullptr},
    {9, 3, Cmyk5ToRgb<1, false, true>, Cmyk5ToRgb<2, false, true>, Cmyk5ToRgb<1, true, true>,
     Cmyk5ToRgb<2, true, true>},
    {9, 4, CmykaToCmyk<1>, CmykaToCmyk<2>, nullptr, nullptr},
    {9, 1, Pick<1, 5, 4>, Pick<2, 5, 4>, nullptr, nullptr},
    {9, 20, Pick<1, 5, 4>, Pick<2, 5, 4>, nullptr, nullptr},
};

// The row converters work on whole bytes, so packed samples have to be widened first, as
// ImageSource_Normalize does with a decoder.
void CheckDepth(const ImageInfo* info) {
  if (info->BitsPerComponent != 8 && info->BitsPerComponent != 16) GXE_THROW(kGxe_RangeCheck);
}

}  // namespace

// Returns null for other depths and for unlisted pairs, so callers must test the result. Asking
// for fast is only a preference: pairs with no fast form give their usual converter.
ClrRowConverter Image_FamilyConverter(uint32_t from, uint32_t to, int32_t bits, bool fast) {
  if (bits != 8 && bits != 16) return nullptr;
  for (const FamilyPair& p : kPairs) {
    if (p.from != from || p.to != to) continue;
    if (fast && p.fast8) return bits == 8 ? p.fast8 : p.fast16;
    return bits == 8 ? p.c8 : p.c16;
  }
  return nullptr;
}

// ----- the converters ------------------------------------------------------------------------

namespace {

ImageColorConverter* ImageColorConverter_New(GcoClass* c, ImageSource* upstream, uint32_t from,
                                             uint32_t to) {
  ImageColorConverterBind_C(c);
  RT_ASSERT(upstream != nullptr);
  // Nothing is built and the upstream is left untouched, so the caller still owns it. A caller
  // that stores the result unchecked would lose its chain.
  if (from == to) return nullptr;
  const ImageInfo* up = ImageGetInfo(upstream);
  Image_CheckInfo(up);
  CheckDepth(up);
  const ClrRowConverter conv = Image_FamilyConverter(from, to, up->BitsPerComponent, Clr_UseFastCMYK());
  // The converter reads the family's samples per pixel: the rows must hold
  // exactly those.
  if (!conv || up->NComponents != Image_FamilySamples(from)) GXE_THROW(kGxe_RangeCheck);
  auto* self = GenericAlloc<ImageColorConverter>(c);
  ImageSourceRow_Init(&self->super, upstream);
  ImageInfo* info = ImageInfoOf(self);
  // Only the component count and the colour differ from the upstream's record. Both are set before
  // Fix, which must see the final record. The colour is cleared because the upstream's no longer
  // describes the samples.
  info->NComponents = Image_FamilySamples(to);
  info->ColorSpace = nullptr;
  ImageSourceRow_Fix(&self->super);
  self->Converter = conv;
  return self;
}

// Conversion changes the samples per pixel but not the width, so the upstream's width is the pixel
// count. Subclasses such as IccLabToCieLabConverter reuse this by setting Converter themselves.
void ImageColorConverter_ConvertRow(ImageColorConverter* self, uint8_t* dst) {
  if (!self->Converter) RT_FAIL("assert: self->fConverter");
  self->Converter(self->super.RowBuffer, dst, self->super.super.UpInfo->Width);
}

ImageResolveIndirect* ImageResolveIndirect_New(GcoClass* c, ImageSource* upstream,
                                               ClrIndirect* colour) {
  ImageResolveIndirectBind_C(c);
  RT_ASSERT(upstream != nullptr && colour != nullptr);
  const ImageInfo* up = ImageGetInfo(upstream);
  Image_CheckInfo(up);
  CheckDepth(up);
  Clr* base = ClrGetBase(gco::Up<Clr>(colour));
  const int32_t baseN = ClrGetNComps(base);
  // Each pixel of the upstream must hold exactly the components that the indirect colour takes.
  // The base's count becomes the output's, so it must fit a record.
  if (up->NComponents != ClrGetNComps(gco::Up<Clr>(colour)) || baseN < 1 ||
      baseN > MAX_COLOR_COMPONENTS)
    GXE_THROW(kGxe_RangeCheck);
  // The output record is tried on a copy first, so a bad one raises before an object exists and
  // before the upstream has been handed over.
  ImageInfo out = *up;
  out.NComponents = baseN;
  Image_CheckInfo(&out);
  auto* self = GenericAlloc<ImageResolveIndirect>(c);
  ImageSourceRow_Init(&self->super, upstream);
  // The filter takes its own use of the colour, which Destroy gives back. The record's ColorSpace
  // below is the base obtained from this same colour.
  GCO_Use(colour);
  self->Colour = colour;
  ImageInfo* info = ImageInfoOf(self);
  info->ColorSpace = base;
  info->NComponents = baseN;
  ImageSourceRow_Fix(&self->super);
  return self;
}

void ImageResolveIndirect_ConvertRow(ImageResolveIndirect* self, uint8_t* dst) {
  const ImageInfo* up = self->super.super.UpInfo;
  if (up->BitsPerComponent == 16)
    ClrIndirectConvertRow16(self->Colour, self->super.RowBuffer, dst, up->Width);
  else
    ClrIndirectConvertRow8(self->Colour, self->super.RowBuffer, dst, up->Width);
}

void ImageResolveIndirect_Destroy(ImageResolveIndirect* self) {
  ClrIndirect* colour = self->Colour;
  self->Colour = nullptr;
  GCO_Discard(colour);
  ImageSourceRow_Destroy(&self->super);
}

ImageGammaConverter* ImageGammaConverter_New(GcoClass* c, ImageSource* upstream,
                                             const uint8_t* const* tables, int32_t n,
                                             int32_t length, uint32_t subtractive) {
  ImageGammaConverterBind_C(c);
  RT_ASSERT(upstream != nullptr);
  const ImageInfo* up = ImageGetInfo(upstream);
  Image_CheckInfo(up);
  CheckDepth(up);
  // Tables are indexed by one byte, so a length other than 256 is refused. n may be 0, and then
  // tables may be null.
  if (n < 0 || n >= MAX_COLOR_COMPONENTS || length != 256 || (n > 0 && !tables))
    GXE_THROW(kGxe_RangeCheck);
  auto* self = GenericAlloc<ImageGammaConverter>(c);
  ImageSourceRow_Init(&self->super, upstream);
  // Only the pointers are kept, so the caller's tables must outlive the filter. A null entry
  // passes its component through unchanged. The record stays as the upstream's, so no Fix follows.
  for (int32_t i = 0; i < n; ++i) self->Tables[i] = tables[i];
  self->Length = static_cast<uint32_t>(length);
  self->Subtractive = subtractive;
  return self;
}

void ImageGammaConverter_ConvertRow(ImageGammaConverter* self, uint8_t* dst) {
  const ImageInfo* info = ImageInfoOf(self);
  const uint8_t* src = self->super.RowBuffer;
  const int32_t nc = info->NComponents;
  const int64_t count = int64_t{info->Width} * nc;
  const bool wide = info->BitsPerComponent == 16;
  int32_t c = 0;
  for (int64_t i = 0; i < count; ++i) {
    const uint8_t* t = self->Tables[c];
    if (!wide) {
      const uint8_t s = src[i];
      // For subtractive samples the table is applied to the complement and the result complemented
      // back: sample 55 looks up t[200], and an entry of 180 there gives 75.
      dst[i] = !t ? s : self->Subtractive ? static_cast<uint8_t>(255 - t[255 - s]) : t[s];
    } else {
      const uint32_t s = (uint32_t{src[2 * i]} << 8) | src[2 * i + 1];
      uint32_t v = s;
      // Only the high byte selects the entry, so the low byte of a mapped sample has no influence.
      // Multiplying by 257 spreads the entry over 16 bits: 180 becomes 46260 and 255 becomes
      // 65535.
      if (t) v = self->Subtractive ? 65535 - t[(65535 - s) >> 8] * 257u : t[s >> 8] * 257u;
      dst[2 * i] = static_cast<uint8_t>(v >> 8);
      dst[2 * i + 1] = static_cast<uint8_t>(v);
    }
    // Samples are interleaved, so the table index wraps after each pixel.
    if (++c == nc) c = 0;
  }
}

void ImageByteSwap_ConvertRow(ImageByteSwap* self, uint8_t* dst) {
  const uint8_t* src = self->super.RowBuffer;
  const int64_t n = self->super.OutRowBytes;
  int64_t i = 0;
  for (; i + 1 < n; i += 2) {
    dst[i] = src[i + 1];
    dst[i + 1] = src[i];
  }
  // With an odd byte count the last byte has no partner and is copied as it is.
  if (i < n) dst[i] = src[i];
}

ImageCallbackConverter* ImageCallbackConverter_New(GcoClass* c, ImageSource* upstream,
                                                   Clr* colourSpace, uint32_t fromKind,
                                                   uint32_t toComponents, ImageRowCallback callback,
                                                   void* context) {
  ImageCallbackConverterBind_C(c);
  RT_ASSERT(upstream != nullptr && callback != nullptr);
  const ImageInfo* up = ImageGetInfo(upstream);
  Image_CheckInfo(up);
  CheckDepth(up);
  // The range is checked while the value is still unsigned, so a huge count cannot turn negative
  // in the casts below.
  if (toComponents < 1 || toComponents > static_cast<uint32_t>(MAX_COLOR_COMPONENTS))
    GXE_THROW(kGxe_RangeCheck);
  ImageInfo out = *up;
  out.NComponents = static_cast<int32_t>(toComponents);
  Image_CheckInfo(&out);
  auto* self = GenericAlloc<ImageCallbackConverter>(c);
  ImageSourceRow_Init(&self->super, upstream);
  ImageInfoOf(self)->NComponents = static_cast<int32_t>(toComponents);
  ImageSourceRow_Fix(&self->super);
  self->Callback = callback;
  // The context and the colour space are stored without taking a use, and nothing here releases
  // them. Both must stay valid for as long as rows are converted.
  self->Context = context;
  self->ColourSpace = colourSpace;
  self->FromKind = fromKind;
  return self;
}

void ImageCallbackConverter_ConvertRow(ImageCallbackConverter* self, uint8_t* dst) {
  const ImageInfo* info = ImageInfoOf(self);
  // The callback gets RowCounter - 1 as its row number, which relies on the counter having already
  // moved past the row being converted.
  self->Callback(self->Context, self->FromKind, self->ColourSpace, info->BitsPerComponent,
                 self->super.RowBuffer, dst, info->Width, info->Height, self->super.RowCounter - 1);
}

}  // namespace

// ----- the normalising chain -------------------------------------------------------------------

ImageSource* ImageSource_Normalize(ImageSource* source, uint32_t bpc, uint32_t kind) {
  // Takes over the source's use: on success it belongs to the returned chain, which may be the
  // source itself when nothing needs changing, and on failure it is released. The order is decode,
  // resolve indirect colours, then convert the family, as each step needs the form left by the one
  // before.
  RT_ASSERT(source != nullptr);
  ImageSource* chain = source;
  rt_TryBlock blk;
  RT_TRY(blk) {
    const ImageInfo* info = ImageGetInfo(chain);
    Clr* cs = info->ColorSpace;
    if (info->HasDecode || static_cast<uint32_t>(info->BitsPerComponent) != bpc) {
      // Tells the decoder that the samples are palette indices. Stretching those to a new depth
      // would select other entries: index 15 of a 4-bit image must stay 15, not become 255.
      const uint32_t indexMode = cs && ClrGetKind(cs) == kClrKindIndexed;
      chain = gco::Up<ImageSource>(
          ImageDecoderNew(chain, bpc, indexMode, info->HasDecode ? info->Decode : nullptr, nullptr));
    }
    // The base of an indirect colour may be indirect itself, so layers are peeled off one at a
    // time. The limit of eight ends the loop even if the bases never reach a direct colour.
    for (int depth = 0; depth < 8; ++depth) {
      ClrIndirect* ind = SafeCast<ClrIndirect>(ImageGetInfo(chain)->ColorSpace);
      if (!ind) break;
      ClrSetMode(gco::Up<Clr>(ind), kClrModeImage);
      chain = gco::Up<ImageSource>(ImageResolveIndirectNew(chain, ind));
    }
    // chain may have grown since info was read, so the record is fetched again from its current
    // end.
    info = ImageGetInfo(chain);
    cs = info->ColorSpace;
    // Without a colour the samples are taken as the device kind of their count.
    const uint32_t from = cs ? ClrGetKind(cs) : static_cast<uint32_t>(info->NComponents);
    // The test is needed because ImageColorConverter_New returns null for equal families, which
    // would replace the chain with nothing.
    if (from != kind) chain = gco::Up<ImageSource>(ImageColorConverterNew(chain, from, kind));
  }
  RT_CATCH(blk) {
    // chain moves on only once a constructor has returned, so this releases the last finished
    // link, and through it the links and source below.
    GCO_Discard(chain);
    rt_RethrowException(&blk.code);
  }
  return chain;
}

// ImageResolveIndirect alone replaces Destroy, as it alone takes a use beyond its upstream.
// ImageByteSwap has an empty class table, so it offers no New slot of its own.
GCO_CLASS(ImageColorConverter, {
    .instance = {gco::slot<ImageSourceRowOp::ConvertRow, ImageColorConverter_ConvertRow>()},
    .klass = {gco::slot<ImageColorConverterCls::New, ImageColorConverter_New>()},
})

GCO_CLASS(ImageResolveIndirect, {
    .instance = {gco::slot<GenericOp::Destroy, ImageResolveIndirect_Destroy>(),  // the colour
                 gco::slot<ImageSourceRowOp::ConvertRow, ImageResolveIndirect_ConvertRow>()},
    .klass = {gco::slot<ImageResolveIndirectCls::New, ImageResolveIndirect_New>()},
})

GCO_CLASS(ImageGammaConverter, {
    .instance = {gco::slot<ImageSourceRowOp::ConvertRow, ImageGammaConverter_ConvertRow>()},
    .klass = {gco::slot<ImageGammaConverterCls::New, ImageGammaConverter_New>()},
})

GCO_CLASS(ImageByteSwap, {
    .instance = {gco::slot<ImageSourceRowOp::ConvertRow, ImageByteSwap_ConvertRow>()},
    .klass = {},
})

GCO_CLASS(ImageCallbackConverter, {
    .instance = {gco::slot<ImageSourceRowOp::ConvertRow, ImageCallbackConverter_ConvertRow>()},
    .klass = {gco::slot<ImageCallbackConverterCls::New, ImageCallbackConverter_New>()},
})
