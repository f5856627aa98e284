// The image operators and their drawing step.
#include "paint/imageop.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "colour/clr.h"
#include "geometry/pth.h"
#include "interp/gstate.h"
#include "interp/ostack.h"
#include "interp/psdict.h"
#include "interp/pserror.h"
#include "interp/psmatrix.h"
#include "interp/psnative.h"
#include "paint/dvzmu.h"
#include "paint/gxstate.h"
#include "paint/imgstream.h"
#include "paint/paint.h"

namespace {

// Lends the current record, or throws undefined when there is none. psgsave_ makes another record
// current, so a pointer kept across that call has to be fetched again, as psimage_draw does.
GStateRecord* State(InterpContext* ctx) {
  GStateRecord* g = ctx->GState;
  if (!g) PS_THROW(kPse_undefined);
  return g;
}

// Takes one more use of the current colour, which the callers give up through ColourUse. The
// colour thus outlives the drawing as info.ColorSpace, even when the one in the state is replaced
// meanwhile.
Clr* CurrentColour(InterpContext* ctx) {
  Clr* c = State(ctx)->color;
  if (!c) PS_THROW(kPse_undefined);
  GCO_Use(c);
  return c;
}

// Width, height and depth of a document's image, checked before anything
// is popped.
void CheckSize(int64_t width, int64_t height) {
  if (width < 0 || height < 0) PS_THROW(kPse_rangecheck);
  if (width > kImageMaxSide || height > kImageMaxSide) PS_THROW(kPse_limitcheck);
}
void CheckDepth(int64_t bits) {
  if (!Image_ValidDepth(bits)) PS_THROW(kPse_rangecheck);
}

// Of the arrays only executable ones, that is procedures, count as a source. The plain array of
// sources that pscolorimage builds goes straight to image_render and does not pass this test.
bool DataSourceType(const PsObject& o) {
  return o.type == kPsString || o.type == kPsFile ||
         ((o.type == kPsArray || o.type == kPsSeqArray) && ps_is_exec(o));
}
void CheckSource(const PsObject& o) {
  if (!DataSourceType(o)) PS_THROW(kPse_typecheck);
}

// Samples are packed without gaps and each row is padded to a whole byte: 10 pixels of 3
// components at 1 bit are 30 bits, so (30 + 7) / 8 = 4 bytes. The product is formed in 64 bits so
// that it cannot overflow int32_t.
int64_t RowBytes(const ImageInfo* info) {
  return (int64_t{info->Width} * info->BitsPerComponent * info->NComponents + 7) / 8;
}

// The data of an image within the limits (limitcheck otherwise).
void CheckData(int64_t width, int64_t height, int64_t n, int64_t bits) {
  const int64_t rowBytes = (width * bits * n + 7) / 8;
  // The row is tested first, so the product with the height is formed only from a row size already
  // within its limit.
  if (rowBytes > kImageMaxRowBytes || rowBytes * height > kImageMaxDataBytes)
    PS_THROW(kPse_limitcheck);
}

// Resets the whole record before filling in the geometry, so Decode, MaskType and ColorSpace must
// be set after this call; callers that need earlier values save them first.
void StartInfo(ImageInfo* info, int32_t width, int32_t height, int32_t n, int32_t bits) {
  CheckData(width, height, n, bits);
  *info = ImageInfo{};
  info->Width = width;
  info->Height = height;
  info->NComponents = n;
  info->BitsPerComponent = bits;
  info->Orientation = 1;
  info->BytesPerRow = static_cast<int32_t>(RowBytes(info));
}

// The colour space use an operator holds while it draws.
struct ColourUse {
  Clr* c = nullptr;
  // The number of exceptions in flight at the start lets the discard tell an unwinding from a
  // normal scope end.
  int uncaught = std::uncaught_exceptions();
  ~ColourUse() { gco::DiscardOnScopeEnd(c, uncaught); }
};

// curve_flags bits 3 and 4 cleared for one drawing, put back at its end.
struct CapsBits {
  // Stays null unless the flags were changed, and then the destructor leaves the device's byte
  // alone.
  DevCaps* caps = nullptr;
  uint8_t saved = 0;
  ~CapsBits() {
    if (caps) caps->curve_flags = saved;
  }
};

// One use of an image source, given up at the end of the scope.
struct SourceUse {
  FFsImageSource* s;
  int uncaught = std::uncaught_exceptions();
  ~SourceUse() { gco::DiscardOnScopeEnd(s, uncaught); }
};

// ----- operand forms ---------------------------------------------------------------------------

void ReadMatrix(InterpContext* ctx, int32_t depth, float m[6]) {
  // Depth counts from the top of the stack, which is 0; the operand stays there.
  PsObject* p;
  psopget1_(ctx, kMaskArray, &p, depth);
  psar2mtx(p, m);
}

int32_t OperandInt(InterpContext* ctx, int32_t depth) {
  PsObject* p;
  psopget1_(ctx, kMaskInteger, &p, depth);
  return p->value.i;
}

// The operands from the bottom up are width, height, bits, matrix and source. All of them are
// checked while still on the stack, so an error leaves them in place.
void psimage_operands(InterpContext* ctx) {
  PsObject* ds;
  psopget_(ctx, &ds, 0);
  float m[6];
  ReadMatrix(ctx, 1, m);
  const int32_t bits = OperandInt(ctx, 2);
  const int32_t height = OperandInt(ctx, 3);
  const int32_t width = OperandInt(ctx, 4);
  CheckSize(width, height);
  CheckDepth(bits);
  // StartInfo makes the same check, but only after the pop, when the operands could no longer be
  // left for an error handler.
  CheckData(width, height, 1, bits);
  CheckSource(*ds);
  // ds points at the operand on the stack, so the object is copied before the pop.
  const PsObject source = *ds;
  psopdec_(ctx, 5);
  // An image without area is no error here: the operands are gone, nothing is painted and the
  // source is not read. The dictionary forms throw typecheck for a zero side instead.
  if (width == 0 || height == 0) return;
  ImageInfo info;
  StartInfo(&info, width, height, 1, bits);
  ColourUse colour;
  colour.c = Clr_NewBase(kClrKindGray);
  info.ColorSpace = colour.c;
  image_render(ctx, &info, &source, 0, m);
}

// Like psimage_operands, but the third operand is the polarity instead of a depth, the depth is
// fixed at 1 bit, and the samples select where the current colour is painted.
void psimagemask_operands(InterpContext* ctx) {
  PsObject* ds;
  psopget_(ctx, &ds, 0);
  float m[6];
  ReadMatrix(ctx, 1, m);
  PsObject* polarity;
  psopget1_(ctx, kMaskBoolean, &polarity, 2);
  const int32_t height = OperandInt(ctx, 3);
  const int32_t width = OperandInt(ctx, 4);
  CheckSize(width, height);
  CheckData(width, height, 1, 1);
  CheckSource(*ds);
  const PsObject source = *ds;
  const bool invert = polarity->value.u != 0;
  psopdec_(ctx, 5);
  if (width == 0 || height == 0) return;
  ImageInfo info;
  StartInfo(&info, width, height, 1, 1);
  ColourUse colour;
  colour.c = CurrentColour(ctx);
  info.ColorSpace = colour.c;
  info.MaskType = kStencilMask;
  // Polarity true is the same as a Decode of [1 0]: sample 0 becomes 1 and sample 1 becomes 0, so
  // the 1 samples are the ones painted.
  if (invert) {
    info.HasDecode = 1;
    info.Decode[0] = 1.0;
    info.Decode[1] = 0.0;
  }
  image_render(ctx, &info, &source, 0, m);
}

// ----- dictionary forms ------------------------------------------------------------------------

PsDict* DictOf(const PsObject* o) {
  if (!o || o->type != kPsDict) PS_THROW(kPse_typecheck);
  return o->value.dict;
}

bool Find(PsDict* d, const char* key, PsObject* out) { return ps_dictfind(d, key, out) == 0; }

// A missing key gives 0, so callers cannot tell it from a stored 0. They rely on this: a missing
// Width, ImageType or InterleaveType ends in the same typecheck as a zero one.
int32_t DictInt(PsDict* d, const char* key) {
  PsObject o;
  if (!Find(d, key, &o)) return 0;
  if (o.type != kPsInteger) PS_THROW(kPse_typecheck);
  return o.value.i;
}

}  // namespace

// Fills everything but ColorSpace and MaskType, which depend on the operator and are set by the
// caller afterwards. The dictionary is only read, and the source is handed back unopened.
void psimage_readdict(InterpContext* ctx, const PsObject* dict, ImageInfo* out, float matrix[6],
                      PsObject* dataSource, uint32_t* multipleSources) {
  PsDict* d = DictOf(dict);
  const int32_t width = DictInt(d, "Width");
  const int32_t height = DictInt(d, "Height");
  const int32_t bits = DictInt(d, "BitsPerComponent");
  PsObject m;
  if (width == 0 || height == 0 || !Find(d, "ImageMatrix", &m) || m.type != kPsArray)
    PS_THROW(kPse_typecheck);
  CheckSize(width, height);
  CheckDepth(bits);
  psar2mtx(&m, matrix);
  // A missing source is not an error at this point, because a type 3 mask interleaved with its
  // image must not have one.
  if (!Find(d, "DataSource", dataSource)) ps_null(dataSource);
  PsObject decode;
  int32_t n;
  bool hasDecode = false;
  double pairs[2 * MAX_COLOR_COMPONENTS] = {};
  if (Find(d, "Decode", &decode)) {
    if (decode.type != kPsArray) PS_THROW(kPse_typecheck);
    // The component count follows from Decode when it is present: six numbers mean 3 components.
    // Without it the current colour decides.
    n = decode.length / 2;
    if (n > MAX_COLOR_COMPONENTS) PS_THROW(kPse_typecheck);
    if (n < 1) PS_THROW(kPse_rangecheck);
    float f[2 * MAX_COLOR_COMPONENTS];
    psar_getfloats(&decode, f, 2 * n);
    for (int32_t i = 0; i < 2 * n; ++i) pairs[i] = f[i];
    // Only a pair that differs from 0 1 turns decoding on, so [0 1 0 1 0 1] leaves HasDecode at 0
    // while [1 0] sets it.
    for (int32_t i = 0; i < n; ++i)
      if (!(std::fabs(pairs[2 * i]) < 1e-6 && std::fabs(pairs[2 * i + 1] - 1) < 1e-6)) hasDecode = true;
  } else {
    n = ClrGetNComps(State(ctx)->color);
    if (n < 1 || n > MAX_COLOR_COMPONENTS) PS_THROW(kPse_rangecheck);
  }
  // Has to come before the Decode fields are stored, since it clears the record.
  StartInfo(out, width, height, n, bits);
  out->HasDecode = hasDecode ? 1 : 0;
  std::memcpy(out->Decode, pairs, sizeof pairs);
  PsObject multi;
  *multipleSources = 0;
  if (Find(d, "MultipleDataSources", &multi)) {
    if (multi.type != kPsBoolean) PS_THROW(kPse_typecheck);
    *multipleSources = multi.value.u ? 1 : 0;
  }
}

namespace {

// Draws an image with an explicit mask. Both dictionaries are read first, then one or two streams
// are opened according to InterleaveType, and a reader is put on each; the mask's reader hangs on
// the image's record, so that drawing the image reaches both.
void psimage_type3(InterpContext* ctx, PsDict* d) {
  PsObject dataDict, maskDict;
  if (!Find(d, "DataDict", &dataDict) || dataDict.type != kPsDict || !Find(d, "MaskDict", &maskDict) ||
      maskDict.type != kPsDict)
    PS_THROW(kPse_typecheck);
  ImageInfo image, mask;
  float m[6], maskMatrix[6];
  PsObject imageSource, maskSource;
  uint32_t imageMulti, maskMulti;
  psimage_readdict(ctx, &dataDict, &image, m, &imageSource, &imageMulti);
  psimage_readdict(ctx, &maskDict, &mask, maskMatrix, &maskSource, &maskMulti);
  if (mask.BitsPerComponent != 1) PS_THROW(kPse_rangecheck);
  // A mask without Decode was given the component count of the current colour. With 3 components a
  // mask 8 pixels wide would have 3 bytes per row; set up again with one component it has 1.
  StartInfo(&mask, mask.Width, mask.Height, 1, 1);
  {
    PsObject md;
    // The reset above cleared the pair, so it is read again. psimage_readdict has already refused
    // a Decode that is no array or has fewer than two numbers.
    if (Find(maskDict.value.dict, "Decode", &md)) {
      float f[2] = {0, 1};
      psar_getfloats(&md, f, 2);
      mask.Decode[0] = f[0];
      mask.Decode[1] = f[1];
      mask.HasDecode = f[0] > f[1] ? 1 : 0;
    }
  }
  const int32_t interleave = DictInt(d, "InterleaveType");
  GcoRef<FFs> maskHold, imageHold;
  // Here mask and image samples come out of one source, the image's, so the mask may not name its
  // own and the image may not have several.
  if (interleave == 1 || interleave == 2) {
    if (maskSource.type != kPsNull) PS_THROW(kPse_typecheck);
    if (imageMulti) PS_THROW(kPse_typecheck);
    FFs* maskStream = nullptr;
    FFs* imageStream = nullptr;
    FFsImageMaskMaster_Open(ctx, &image, &mask, &imageSource, interleave, &maskStream, &imageStream);
    maskHold.reset(maskStream);
    imageHold.reset(imageStream);
    image.MaskType = kImageMaskExplicit;
  } else if (interleave == 3) {
    maskHold.reset(psimage_ds2ffs(ctx, &mask, &maskSource, static_cast<int>(maskMulti)));
    imageHold.reset(psimage_ds2ffs(ctx, &image, &imageSource, static_cast<int>(imageMulti)));
    image.MaskType = kImageMaskSeparate;
  } else {
    PS_THROW(kPse_typecheck);
  }
  // Each reader takes over its stream's use once it is made.
  FFsImageSource* maskReader = FFsImageSourceNew(&mask, maskHold.get());
  maskHold.release();
  // Declared outside the block that holds the image's reader, so the mask's reader is given up
  // last; image.Mask points to it until then.
  SourceUse releaseMask{maskReader};
  ColourUse colour;
  colour.c = CurrentColour(ctx);
  image.ColorSpace = colour.c;
  image.Mask = gco::Up<ImageSource>(maskReader);
  FFsImageSource* reader = FFsImageSourceNew(&image, imageHold.get());
  imageHold.release();
  {
    SourceUse release{reader};
    psimage_draw(ctx, gco::Up<ImageSource>(reader), m);
    FFsImageSourceSkipRest(reader);
  }
  // Only in this form does the mask have a source of its own, which must also be read to its end.
  if (interleave == 3) FFsImageSourceSkipRest(maskReader);
}

// Types 1 and 4 share one path, type 4 adding the colour ranges to be masked out; type 3 has
// nested dictionaries and goes its own way.
void psimage_dicts(InterpContext* ctx, const PsObject* dict) {
  PsDict* d = DictOf(dict);
  const int32_t type = DictInt(d, "ImageType");
  if (type == 3) {
    psimage_type3(ctx, d);
    return;
  }
  if (type != 1 && type != 4) PS_THROW(kPse_typecheck);
  ImageInfo info;
  float m[6];
  PsObject ds;
  uint32_t multi;
  psimage_readdict(ctx, dict, &info, m, &ds, &multi);
  if (type == 4) {
    info.MaskType = kImageMaskColorKey;
    PsObject mc;
    if (Find(d, "MaskColor", &mc) && mc.type == kPsArray && mc.length > 0) {
      const int32_t n = info.NComponents, len = mc.length;
      // MaskColor holds either one value or a low and high pair per component. For n = 3, [10 20
      // 30] gives the ranges 10-10, 20-20 and 30-30, and [10 12 20 22 30 32] gives 10-12, 20-22
      // and 30-32.
      if (len != n && len != 2 * n) PS_THROW(kPse_typecheck);
      for (int32_t i = 0; i < len; ++i) {
        PsObject v;
        psaget(&mc, i, &v);
        if (v.type != kPsInteger) PS_THROW(kPse_typecheck);
      }
      for (int32_t i = 0; i < n; ++i) {
        PsObject lo, hi;
        psaget(&mc, len == n ? i : 2 * i, &lo);
        psaget(&mc, len == n ? i : 2 * i + 1, &hi);
        // Negative bounds become 0 before the cast, because -1 would turn into 4294967295.
        info.MaskRanges[i][0] = static_cast<uint32_t>(std::max(lo.value.i, 0));
        info.MaskRanges[i][1] = static_cast<uint32_t>(std::max(hi.value.i, 0));
      }
    } else if (Find(d, "MaskColor", &mc) && mc.type != kPsArray) {
      PS_THROW(kPse_typecheck);
    }
  }
  ColourUse colour;
  colour.c = CurrentColour(ctx);
  info.ColorSpace = colour.c;
  image_render(ctx, &info, &ds, static_cast<int>(multi), m);
}

void psimagemask_dict(InterpContext* ctx, const PsObject* dict) {
  ImageInfo info;
  float m[6];
  PsObject ds;
  uint32_t multi;
  psimage_readdict(ctx, dict, &info, m, &ds, &multi);
  if (info.BitsPerComponent != 1) PS_THROW(kPse_rangecheck);
  // StartInfo is called again to force one component, as the count may have come from the current
  // colour. It clears the record, so the decoding is carried across it.
  const uint32_t hasDecode = info.HasDecode;
  const double d0 = info.Decode[0], d1 = info.Decode[1];
  StartInfo(&info, info.Width, info.Height, 1, 1);
  info.HasDecode = hasDecode;
  info.Decode[0] = d0;
  info.Decode[1] = d1;
  ColourUse colour;
  colour.c = CurrentColour(ctx);
  info.ColorSpace = colour.c;
  info.MaskType = kStencilMask;
  image_render(ctx, &info, &ds, 0, m);
}

// Runs a dictionary form with the dictionary still on the stack (a
// failing form leaves its operand for the handler), then pops it.
template <class F>
bool DictionaryForm(InterpContext* ctx, F form) {
  PsObject* top;
  psopget_(ctx, &top, 0);
  if (top->type != kPsDict) return false;
  // A copy, because data procedures run by the form work on the same operand stack.
  const PsObject dict = *top;
  form(ctx, &dict);
  psopdec_(ctx, 1);
  return true;
}

// ----- cells -----------------------------------------------------------------------------------

void FillCells(InterpContext* ctx) {
  GStateRecord* g = State(ctx);
  Pth* path = g->path;
  if (!path || PthCount(path) == 0) return;
  if (ctx->DevCaps.stroke_cells) {
    // The fill gets a clone, so the path is still whole when psstroke_ outlines the same cells.
    GcoRef<Pth> copy(GenericClone(path));
    psfill_(ctx, 1, copy.get());
    float inv[6];
    // The line width is in user units, so one device unit is taken back through the inverse
    // matrix. With a plain scale of 2, wx is 0.5, which strokes one device unit wide.
    psinvmtx(g->ctm, inv);
    float wx = 0, wy = 0;
    pstrans(inv, &wx, &wy, 1, 1, 1);
    const float width = g->line_width;
    const uint32_t cap = g->line_cap, join = g->line_join;
    g->line_width = std::fabs(wx);
    g->line_cap = 0;
    g->line_join = 2;
    // Puts the line settings back even when the stroke throws.
    struct Restore {
      GStateRecord* g;
      float w;
      uint32_t c, j;
      ~Restore() {
        g->line_width = w;
        g->line_cap = c;
        g->line_join = j;
      }
    } restore{g, width, cap, join};
    psstroke_(ctx);
  } else {
    psfill_(ctx, 1, path);
  }
  if (g->path) PthClear(g->path);
}

}  // namespace

// Receives the cells of an image one by one and merges neighbours of equal colour: they gather in
// the current path until a cell of another colour arrives, which first paints the waiting ones in
// the old colour. Null corners ask for the last group to be painted. With a pattern the values are
// ignored and all cells form one group.
int psimage_cellproc(void* context, const int32_t* corners, const double* values, int32_t ncomps) {
  auto* ctx = static_cast<InterpContext*>(context);
  GStateRecord* g = State(ctx);
  const bool pattern = g->color && ClrGetKind(g->color) == kClrKindPattern;
  if (corners && !pattern) {
    uint16_t native[32] = {};
    psnatcolor(ctx, native, 2);
    // Colours are compared as the device's whole numbers, so cells that differ by less than a
    // device step stay in one fill. At scale 255 a value of 0.5 gives 127.5 + 0.5 = 128.
    const double scale = ctx->DevCaps.wide_components ? 65535.0 : 255.0;
    // Every component counts (the device's model may have four).
    for (int32_t i = 0; i < std::clamp(ncomps, 0, 32); ++i)
      if (static_cast<int32_t>(values[i] * scale + 0.5) != native[i]) {
        FillCells(ctx);
        break;
      }
  }
  if (!corners) {
    FillCells(ctx);
    return 1;
  }
  if (!g->path) return 0;
  // corners holds five points, ten numbers in all.
  PthMoveTo(g->path, corners[0], corners[1]);
  for (int i = 1; i < 5; ++i) PthLineTo(g->path, corners[2 * i], corners[2 * i + 1]);
  // The new colour is set only after the waiting cells were painted, since FillCells uses whatever
  // colour is current.
  if (!pattern && g->color) ClrSetComponents(g->color, std::clamp(ncomps, 0, 4), values);
  return 1;
}

// Places the image on the page and sends it through a DvZmu device, either whole or as cells that
// psimage_cellproc fills as paths. The caller keeps its use of the source and its colour, and
// reads whatever samples are left over.
void psimage_draw(InterpContext* ctx, ImageSource* source, const float imageMatrix[6]) {
  psclipflush_(ctx);
  GStateRecord* g = State(ctx);
  const ImageInfo* info = ImageInfoOf(source);
  float inv[6], m[6];
  // The image matrix leads from user space to image space, so its inverse followed by the CTM
  // leads from samples to the device. For 100 by 50 samples and [100 0 0 -50 0 50], sample corner
  // (0, 0) lands on user point (0, 1) and (100, 50) on (1, 0).
  psinvmtx(imageMatrix, inv);
  psconcat(inv, g->ctm, m);
  double corners[8];
  const float pts[4][2] = {{0, 0},
                           {static_cast<float>(info->Width), 0},
                           {0, static_cast<float>(info->Height)},
                           {static_cast<float>(info->Width), static_cast<float>(info->Height)}};
  for (int i = 0; i < 4; ++i) {
    float x, y;
    pstrans(m, &x, &y, 0, pts[i][0], pts[i][1]);
    corners[2 * i] = x;
    corners[2 * i + 1] = y;
  }
  if (g->null_device || g->no_paint) {
    // Nothing is drawn, but the data are read exactly as drawing would.
    Image_Copy(source, nullptr);
    return;
  }
  if (info->Width == 0 || info->Height == 0) return;
  DevCaps& caps = ctx->DevCaps;
  CapsBits bits;
  // The clip is more complex than the device takes for images. Unless the image lies wholly inside
  // it, the image is drawn as cells, so that ordinary fills apply the clip.
  if (pscliptype_(ctx) > caps.image_clip_level) {
    // Starts inside out, so the first corner sets all four sides.
    int32_t box[4] = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (int i = 0; i < 4; ++i) {
      // Converting a double beyond the range of int32_t is undefined in C++, so far-off corners
      // are held to that range first.
      const double x = std::clamp(corners[2 * i], -2147483648.0, 2147483647.0);
      const double y = std::clamp(corners[2 * i + 1], -2147483648.0, 2147483647.0);
      box[0] = std::min(box[0], static_cast<int32_t>(x));
      box[1] = std::min(box[1], static_cast<int32_t>(y));
      box[2] = std::max(box[2], static_cast<int32_t>(x));
      box[3] = std::max(box[3], static_cast<int32_t>(y));
    }
    if (ClpCheckBox(gx_clip(g), box) != 1) {
      bits.caps = &caps;
      bits.saved = caps.curve_flags;
      caps.curve_flags = static_cast<uint8_t>(caps.curve_flags & ~(kDevCurveImages | kDevCurveMasks));
    }
  }
  GcoRef<DvZmu> dev(DvZmuNew(ctx));
  Dv* dv = DvZmuAsDv(dev.get());
  Clr* colourSpace = info->ColorSpace;
  DvSetFillColor(dv, colourSpace);
  DvSetFillAlpha(dv, 1.0);
  const bool pattern = colourSpace && ClrGetKind(colourSpace) == kClrKindPattern;
  const uint8_t mask = info->MaskType == 0 ? kDevCurveImages : kDevCurveMasks;
  // Cells are needed for a pattern, which has to be painted by fills, and when the device does not
  // take this kind of image itself.
  const bool cells = pattern || (caps.curve_flags & mask) == 0;
  bool saved = false;
  int uncaught = std::uncaught_exceptions();
  // Takes the callback off and undoes the psgsave_ on every way out, but only once saved is set.
  // Declared after dev, it runs while the device still exists.
  struct Cells {
    InterpContext* ctx;
    Dv* dv;
    bool* saved;
    int u;
    ~Cells() {
      if (!*saved) return;
      DvSetCellCallback(dv, nullptr, nullptr);
      if (std::uncaught_exceptions() > u)
        rt_RunDropping([this] { psgrestor_(ctx); });
      else
        psgrestor_(ctx);
    }
  } restore{ctx, dv, &saved, uncaught};
  if (cells) {
    DvSetCellCallback(dv, psimage_cellproc, ctx);
    psgsave_(ctx);
    saved = true;
    // psgsave_ made a new level current, and the changes to colour and path below must fall on
    // that one so that psgrestor_ undoes them.
    g = State(ctx);
    // The new level inherits the program's own path, which the first flush would otherwise paint
    // along with the cells.
    if (g->path) PthClear(g->path);
    if (!pattern) {
      // Cells carry device colours of the device's model.
      const int32_t model = caps.native_color;
      Clr* device = Clr_NewDevBase(static_cast<ClrKind>(model == 1 || model == 4 ? model : 3));
      Clr* old = g->color;
      // The old colour is given up only after the new one is in place, so the record never points
      // to a released object.
      g->color = device;
      GCO_Discard(old);
    }
  }
  DvSetOverprint(dv, g->overprint, g->overprint, g->overprint_mode);
  DvDrawImage(dv, source, corners);
  // The last group has no following cell to trigger its fill. This must happen before restore
  // brings back the old level, since path and colour belong to the saved one.
  if (cells) psimage_cellproc(ctx, nullptr, nullptr, 0);
}

// Common end of the single-image forms: opens the data source as a stream, draws from a reader on
// it and uses up the rest. info must be complete, ColorSpace included.
void image_render(InterpContext* ctx, ImageInfo* info, const PsObject* dataSource,
                  int multipleSources, const float imageMatrix[6]) {
  FFs* stream = psimage_ds2ffs(ctx, info, dataSource, multipleSources);
  GcoRef<FFs> keep(stream);
  FFsImageSource* source = FFsImageSourceNew(info, stream);  // took keep's use
  GCO_Use(stream);                                          // keep's own again
  {
    SourceUse release{source};
    psimage_draw(ctx, gco::Up<ImageSource>(source), imageMatrix);
    // Drawing may stop early or skip rows outside the clip; reading on leaves the source at the
    // same place regardless.
    FFsImageSourceSkipRest(source);
  }
  // A decoder over the document reads on to its end of data, so the
  // program goes on after the encoded data.
  if (SafeCast<FFswEOD>(stream)) FFsFlush(stream);
}

void psimage(InterpContext* ctx) {
  if (!DictionaryForm(ctx, psimage_dicts)) psimage_operands(ctx);
}

void psimagemask(InterpContext* ctx) {
  if (!DictionaryForm(ctx, psimagemask_dict)) psimagemask_operands(ctx);
}

// The operands from the bottom up are width, height, bits, matrix, one or n sources, the multi
// flag and n. Everything below the flag shifts with the number of sources, so n and the flag are
// read first.
void pscolorimage(InterpContext* ctx) {
  const int32_t n = OperandInt(ctx, 0);
  if (n > MAX_COLOR_COMPONENTS) PS_THROW(kPse_typecheck);
  if (n != 1 && n != 3 && n != 4) PS_THROW(kPse_rangecheck);
  PsObject* multiObj;
  psopget1_(ctx, kMaskBoolean, &multiObj, 1);
  const bool multi = multiObj->value.u != 0;
  const int32_t sources = multi ? n : 1;
  PsObject ds[MAX_COLOR_COMPONENTS];
  for (int32_t i = 0; i < sources; ++i) {
    PsObject* p;
    // The first component's source lies deepest: with three sources, i = 0, 1, 2 read depths 4, 3
    // and 2.
    psopget_(ctx, &p, 2 + (sources - 1 - i));
    CheckSource(*p);
    ds[i] = *p;
  }
  // With three sources base is 5: matrix at 5, bits at 6, height at 7, width at 8, and nine
  // operands to pop. With one source it is 3, and seven are popped.
  const int32_t base = 2 + sources;
  float m[6];
  ReadMatrix(ctx, base, m);
  const int32_t bits = OperandInt(ctx, base + 1);
  const int32_t height = OperandInt(ctx, base + 2);
  const int32_t width = OperandInt(ctx, base + 3);
  CheckSize(width, height);
  CheckDepth(bits);
  CheckData(width, height, n, bits);
  psopdec_(ctx, base + 4);
  if (width == 0 || height == 0) return;
  ImageInfo info;
  StartInfo(&info, width, height, n, bits);
  ColourUse colour;
  // The colour space follows from n alone, not from the current colour; the kinds for 1, 3 and 4
  // components have those same numbers.
  colour.c = Clr_NewBase(static_cast<ClrKind>(n));
  info.ColorSpace = colour.c;
  if (!multi) {
    image_render(ctx, &info, &ds[0], 0, m);
    return;
  }
  // Separate sources travel as one array object, and the flag passed to image_render says that its
  // elements are the sources.
  PsObject array;
  psacreat_(ctx, &array, 0, n);
  for (int32_t i = 0; i < n; ++i) psaput_(ctx, &array, i, &ds[i]);
  image_render(ctx, &info, &array, 1, m);
}

namespace {
// The operators find their operands on the stack, so the object passed by the interpreter is not
// needed.
void op_image(InterpContext* ctx, const PsObject*) { psimage(ctx); }
void op_imagemask(InterpContext* ctx, const PsObject*) { psimagemask(ctx); }
void op_colorimage(InterpContext* ctx, const PsObject*) { pscolorimage(ctx); }
}  // namespace

extern "C" void OpImageRegister(InterpContext* context) {
  psregister_(context, 86, "image", op_image);
  psregister_(context, 87, "imagemask", op_imagemask);
  psregister_(context, 267, "colorimage", op_colorimage);
}
