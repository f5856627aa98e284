// Colour output: the current colour as the device's native colour, after
// the transfer functions, scaled to the device's component range or
// replaced by a palette index; the transfer tables; HSB conversions.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "colour/clr.h"
#include "interp/ostack.h"
#include "interp/psnative.h"
#include "interp/pserror.h"
#include "paint/paint.h"

namespace {

// Maps a component of 0 to 1 onto 0 to 255, or 0 to 65535 for wide components, rounding to
// nearest: 0.5 gives 127.5 + 0.5 = 128.
uint16_t Scale(const InterpContext* context, double v) {
  const double s = context->DevCaps.wide_components ? 65535.0 : 255.0;
  // The finite test comes first because a NaN would pass through clamp unchanged and its
  // conversion to an integer would be undefined. An infinity of either sign also becomes 0.
  v = std::clamp(std::isfinite(v) ? v : 0.0, 0.0, 1.0);
  return static_cast<uint16_t>(v * s + 0.5);
}

// Scans the whole palette for the smallest sum of absolute component differences. The strict
// comparison keeps the lowest index on a tie, and without a palette the answer is 0.
int32_t PaletteIndexNearest(const InterpContext* context, const uint16_t* c) {
  const DevCaps& caps = context->DevCaps;
  if (!caps.palette || caps.palette_size <= 0) return 0;
  int32_t best = 0;
  int64_t bestDistance = INT64_MAX;
  for (int32_t i = 0; i < caps.palette_size; ++i) {
    const uint16_t* e = caps.palette[i].c;
    int64_t d;
    if (caps.native_color == 1)
      d = std::abs(int64_t{c[0]} - e[0]);
    else if (caps.native_color == 4 && c[0] == 0 && c[1] == 0 && c[2] == 0)
      d = std::abs(int64_t{c[3]} - e[3]);
    else
      d = std::abs(int64_t{c[0]} - e[0]) + std::abs(int64_t{c[1]} - e[1]) +
          std::abs(int64_t{c[2]} - e[2]);
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

}  // namespace

// Applies one channel's table in place, interpolating between neighbouring entries: 0.5 becomes x
// = 127.5, halfway between t[127] and t[128]. The value stays as it is when no transfer is active,
// the channel is outside 0 to 3 or its procedure is null.
void pstransfer_(InterpContext* context, int32_t channel, float* value) {
  const GStateRecord* r = context->GState;
  if (!r || !r->transfer_active || channel < 0 || channel > 3) return;
  if (r->transfer[channel].type == kPsNull) return;
  const uint8_t* t = r->transfer_tables[channel];
  const double x = static_cast<double>(*value) * 255.0;
  // Written as a negated test so that a NaN also takes the first entry instead of reaching the
  // integer conversion below.
  if (!(x >= 0)) {
    *value = t[0] / 255.0f;
    return;
  }
  if (x > 255) {
    *value = t[255] / 255.0f;
    return;
  }
  const int k = static_cast<int>(x);
  double v = t[k];
  // The test on k keeps t[k + 1] inside the table, and a fraction of 0.004 or less counts as an
  // exact hit on entry k.
  if (k < 255 && x - k > 0.004) v += (t[k + 1] - t[k]) * (x - k);
  *value = static_cast<float>(v / 255.0);
}

// Returns false, with out untouched, when there is no colour to paint. Otherwise it writes as many
// elements as the device model has components, and the rest of out keeps its old content.
bool psnatcolor(InterpContext* context, uint16_t out[32], int32_t purpose) {
  GStateRecord* r = context->GState;
  Clr* c = r ? r->color : nullptr;
  if (!c) return false;
  if (ClrIsNone(c)) return false;
  if (context->font.GlyphPainting == 1 && purpose != 3) purpose = 3;
  ClrSetMode(c, static_cast<ClrMode>(purpose));
  const DevCaps& caps = context->DevCaps;
  float v[4] = {0, 0, 0, 0};
  switch (caps.native_color) {
    case 3:
      ClrToRGBF(c, v);
      for (int i = 0; i < 3; ++i) {
        pstransfer_(context, i, &v[i]);
        out[i] = Scale(context, v[i]);
      }
      break;
    case 4:
      ClrToCMYKF(c, v);
      for (int i = 0; i < 4; ++i) {
        // The transfer table is applied to the complement of each ink and the result turned back,
        // so ink 0.25 is looked up as 0.75.
        float inv = 1.0f - v[i];
        pstransfer_(context, i, &inv);
        out[i] = Scale(context, 1.0f - inv);
      }
      break;
    case 1:
      ClrToGrayF(c, v);
      // Gray uses the fourth transfer channel, not the first.
      pstransfer_(context, 3, &v[0]);
      out[0] = Scale(context, v[0]);
      break;
    // Other models take the base components with no transfer function, cut off at the 32 elements
    // that out holds.
    default: {
      double comps[kClrMaxComps];
      const int32_t n = ClrGetBaseComponents(c, comps);
      for (int32_t i = 0; i < n && i < 32; ++i) out[i] = Scale(context, comps[i]);
      break;
    }
  }
  return true;
}

// With the low palette flag set, the index is computed from the layout that psclrtable_ builds, so
// the two must change together. Otherwise the palette is searched.
int32_t psgetclrindex_(InterpContext* context, const uint16_t* c) {
  const DevCaps& caps = context->DevCaps;
  const GStateRecord* r = context->GState;
  if ((caps.palette_flags & 1) == 0 || !r) return PaletteIndexNearest(context, c);
  if (caps.native_color == 1) return (r->palette_ramp - 1) * c[0] / 255;
  // A colour with only its fourth component set lies in the ramp, which starts right after the
  // cube.
  if (caps.native_color == 4 && c[0] == 0 && c[1] == 0 && c[2] == 0)
    return (r->palette_ramp - 1) * c[3] / 255 + r->palette_cube;
  const int32_t s = r->palette_side;
  // The third component varies slowest, and each one is truncated to a cube step. With side 6, the
  // colour (255, 0, 128) gives steps 5, 0 and 2, hence index (2 * 6 + 0) * 6 + 5 = 77.
  return ((c[2] * (s - 1) / 255) * s + c[1] * (s - 1) / 255) * s + c[0] * (s - 1) / 255;
}

// One transfer procedure's table: the procedure runs on 256 inputs.
void BuildTable(InterpContext* context, const PsObject& proc, uint8_t t[256]) {
  for (int j = 0; j < 256; ++j) {
    pspushfloat(context, j / 255.0);
    psexec_(context, &proc);
    PsObject* r;
    psopget1_(context, kMaskNumber, &r, 0);
    const double v = ps_num(*r);
    psopdec_(context, 1);
    // Negative results and NaN become 0 and results above 1 become 255; the rest are truncated, so
    // 0.5 gives 127.
    t[j] = !(v >= 0) ? 0 : v > 1 ? 255 : static_cast<uint8_t>(v * 255);
  }
}

void pstransinst(InterpContext* context, const PsObject procs[4]) {
  GStateRecord* r = context->GState;
  if (!r) PS_THROW(kPse_unregistered);
  // Set again below only by a table that differs from the identity, so installing identity
  // procedures alone leaves pstransfer_ with nothing to do.
  r->transfer_active = 0;
  for (int ch = 0; ch < 4; ++ch) r->transfer[ch] = procs[ch];
  for (int ch = 0; ch < 4; ++ch) {
    uint8_t* t = r->transfer_tables[ch];
    if (procs[ch].type == kPsNull) {
      for (int j = 0; j < 256; ++j) t[j] = static_cast<uint8_t>(j);
      continue;
    }
    // settransfer gives one procedure for all four channels: it runs once.
    int same = -1;
    // Only earlier channels are searched, because their tables are already filled and can be
    // copied.
    for (int k = 0; k < ch && same < 0; ++k)
      if (psobjsame(&procs[k], &procs[ch])) same = k;
    if (same >= 0)
      std::memcpy(t, r->transfer_tables[same], 256);
    else
      BuildTable(context, procs[ch], t);
    for (int j = 0; j < 256; ++j)
      if (t[j] != j) r->transfer_active = 1;
  }
}

// Converts in place: the three arguments enter as hue, saturation and brightness and leave as red,
// green and blue. The hue circle is cut into six sectors, i being the sector and f the position
// within it.
void pshsb2rgb(float* h, float* s, float* b) {
  const float hue = *h, sat = *s, v = *b;
  float rr, gg, bb;
  if (sat == 0) {
    rr = gg = bb = v;
  } else {
    constexpr float kSixth = 0.16666667f;
    int i = static_cast<int>(hue / kSixth);
    float f;
    // A hue of 1 is put at the end of the last sector, where q equals p, and so gives the same red
    // as hue 0.
    if (i >= 6) {
      i = 5;
      f = (hue - 0.8333334f) / kSixth;
    } else {
      f = (hue - i * kSixth) / kSixth;
    }
    const float p = (1 - sat) * v, q = (1 - f * sat) * v, t = (1 - (1 - f) * sat) * v;
    switch (i) {
      case 0: rr = v, gg = t, bb = p; break;
      case 1: rr = q, gg = v, bb = p; break;
      case 2: rr = p, gg = v, bb = t; break;
      case 3: rr = p, gg = q, bb = v; break;
      case 4: rr = t, gg = p, bb = v; break;
      default: rr = v, gg = p, bb = q; break;
    }
  }
  *h = std::clamp(rr, 0.0f, 1.0f);
  *s = std::clamp(gg, 0.0f, 1.0f);
  *b = std::clamp(bb, 0.0f, 1.0f);
}

void psrgb2hsb(float* r, float* g, float* b) {
  const float R = *r, G = *g, B = *b;
  // Nearly equal components count as gray with hue 0, which also keeps the division by d below
  // away from zero.
  if (std::fabs(R - G) < 1e-6f && std::fabs(G - B) < 1e-6f) {
    *r = 0, *g = 0, *b = R;
    return;
  }
  const float mx = std::max({R, G, B}), mn = std::min({R, G, B}), d = mx - mn;
  float h;
  if (mx == R)
    h = (G - B) / d;
  else if (mx == G)
    h = (B - R) / d + 2;
  else
    h = (R - G) / d + 4;
  // Hues just below red come out negative and wrap round: (1, 0, 0.5) gives -0.5, then 5.5, and a
  // final hue of 5.5 / 6.
  if (h < 0) h += 6;
  *r = h / 6;
  *g = mx > 0 ? d / mx : 0;
  *b = mx;
}

// Builds a palette that fits the device's size: a gray ramp alone, a colour cube alone, or for
// CMYK a cube followed by a ramp of the fourth component.
void psclrtable_(InterpContext* context) {
  DevCaps& caps = context->DevCaps;
  GStateRecord* r = context->GState;
  if (!r) PS_THROW(kPse_unregistered);
  int32_t n = caps.palette_size;
  int32_t cube = 0, side = 0, ramp = 0, steps = 0;
  if (caps.native_color == 1) {
    if (n < 4) PS_THROW(kPse_unregistered);
    ramp = std::min(n, 256);
  } else {
    if (n < 10) PS_THROW(kPse_unregistered);
    n = std::min(n, 1024);
    const bool cmyk = caps.native_color == 4;
    int32_t k = 2;
    // k stops at the first size that reaches n, and the side is one less. For n = 256 that is k =
    // 7 and side 6: 216 cube entries, plus a ramp of 40 for CMYK.
    if (n > (cmyk ? 10 : 8)) {
      k = 3;
      while ((cmyk ? k * k * k + k : k * k * k) < n) ++k;
    }
    side = k - 1;
    cube = side * side * side;
    steps = k - 2;
    ramp = cmyk ? n - cube : 0;
  }
  r->palette_cube = cube;
  r->palette_side = side;
  r->palette_ramp = ramp;
  const int32_t total = cube + ramp;
  auto* entries = static_cast<DevPaletteEntry*>(rt_clalloc(int64_t{total} * int64_t{sizeof(DevPaletteEntry)}));
  for (int32_t b = 0; b < side; ++b)
    for (int32_t g = 0; g < side; ++g)
      for (int32_t x = 0; x < side; ++x) {
        uint16_t* c = entries[x + side * g + side * side * b].c;
        // A cube of side 1 has no steps to divide by.
        if (steps > 0) {
          c[0] = static_cast<uint16_t>(x * 255 / steps);
          c[1] = static_cast<uint16_t>(g * 255 / steps);
          c[2] = static_cast<uint16_t>(b * 255 / steps);
        }
      }
  double level = 0;
  const double step = ramp > 1 ? 255.0 / (ramp - 1) : 0;
  // The level is a running sum, so rounding could carry the last one past 255; the min holds it
  // there.
  for (int32_t i = 0; i < ramp; ++i, level += step) {
    uint16_t* c = entries[cube + i].c;
    c[caps.native_color == 1 ? 0 : 3] = static_cast<uint16_t>(std::min(level, 255.0));
  }
  rt_free(context->paint.GeneratedPalette);
  context->paint.GeneratedPalette = entries;
  caps.palette = entries;
  caps.palette_size = total;
}

void ps_paint_fin(InterpContext* context) {
  psclipforget_(context);
  // The device's palette may instead be one that was not generated here, and that pointer is left
  // alone.
  if (context->paint.GeneratedPalette && context->DevCaps.palette == context->paint.GeneratedPalette)
    context->DevCaps.palette = nullptr;
  rt_free(context->paint.GeneratedPalette);
  context->paint.GeneratedPalette = nullptr;
}
