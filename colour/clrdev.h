// Separation and DeviceN colours: indirect colours whose base is the
// alternate colour, reached through a tint transform (a Function).
//
// - ClrSep: one colorant, sampled into a 256-entry Indexed table when made,
//   so that setting the colour never runs the tint transform again.
// - ClrDev: any number of colorants, evaluating the tint transform; a
//   one-colorant space caches its 256 converted values on first use.
// - ClrDevSeps: a DeviceN whose colorants are all known separations, computed
//   as the sum of the separations' colours.
// - ClrDevJoin: separation inks and an RGB appearance side by side (the
//   duotone join); its tint transform is a DropperFunc.
//
// The custom-colour registry (ClrSeps_*) maps colorant names to their
// Separation colours natively: documents never see the colour pointers.
#pragma once

#include "colour/clr.h"
#include "colour/function.h"

struct FFs;
struct StringArray;

struct ClrDev {
  using Super = ClrIndirect;
  ClrIndirect super;
  Function* tint;     // one use, or null
  uint32_t hasRanges;
  double ranges[kClrMaxComps][2];  // (minimum, width) of each alternate component
  uint8_t* cache;     // one colorant: 256 x alternate count bytes, or null
  StringArray* names; // one use; clones share it
};
GCO_DECLARE_CLASS(ClrDev);

namespace ClrDevCls {
using New = gco::Slot<6, ClrDev*(GcoClass*, const char* const* names, int32_t n, Clr* alternate,
                                 Function* tint)>;
}  // namespace ClrDevCls
// A DeviceN colour (n colorants, 1 .. 32, else RangeCheck). The alternate and
// the tint are borrowed (the colour takes its own uses).
Clr* ClrDev_New(const char* const* names, int32_t n, Clr* alternate, Function* tint);

struct ClrDevSeps {
  using Super = ClrDev;
  ClrDev super;
  uint32_t linear;   // "DeviceNLinearColorants" when made
  uint32_t cmykSum;  // the alternate was replaced by a CMYK colour
  Clr* seps[kClrMaxComps];   // one use each
  uint32_t none[kClrMaxComps];
};
GCO_DECLARE_CLASS(ClrDevSeps);
GCO_SLOT_COUNTS(ClrDevSeps, 35, 5);

namespace ClrDevSepsOp {
using GetComponentColor = gco::Slot<35, Clr*(ClrDevSeps*, int32_t i)>;
using WriteTintProc = gco::Slot<36, void(ClrDevSeps*, FFs* stream)>;
}  // namespace ClrDevSepsOp
namespace ClrDevSepsCls {
using New = gco::Slot<6, ClrDevSeps*(GcoClass*, const char* const* names, Clr* const* seps,
                                     int32_t n, Clr* alternate)>;
}  // namespace ClrDevSepsCls
// The separations and the alternate are borrowed.
Clr* ClrDevSeps_New(const char* const* names, Clr* const* seps, int32_t n, Clr* alternate);
// Separation colour i (lent), or null outside 0 .. n - 1.
inline Clr* ClrDevSepsGetComponentColor(ClrDevSeps* c, int32_t i) {
  return gco::vcall<ClrDevSepsOp::GetComponentColor>(c, i);
}
// Writes a PostScript procedure computing the CMYK alternate of the sum.
inline void ClrDevSepsWriteTintProc(ClrDevSeps* c, FFs* stream) {
  gco::vcall<ClrDevSepsOp::WriteTintProc>(c, stream);
}

struct ClrDevJoin {
  using Super = ClrDevSeps;
  ClrDevSeps super;
  uint32_t k;  // separation colorants before the RGB components
};
GCO_DECLARE_CLASS(ClrDevJoin);
GCO_SLOT_COUNTS(ClrDevJoin, 35, 6);
namespace ClrDevJoinCls {
using NewJoin = gco::Slot<7, Clr*(GcoClass*, Clr* source, Clr* indexed, Clr* rgb)>;
}  // namespace ClrDevJoinCls
// The duotone join: an Indexed colour over a ClrDevJoin of the source's
// separations and the RGB appearance of `indexed`, or null when it cannot be
// made. Releases the caller's uses of source, indexed and rgb (rgb may be
// null: an "IEC_RGB" colour is made).
Clr* ClrDevJoin_New(Clr* source, Clr* indexed, Clr* rgb);

struct ClrSep {
  using Super = ClrIndex;
  ClrIndex super;
  char name[64];
};
GCO_DECLARE_CLASS(ClrSep);
namespace ClrSepCls {
using New = gco::Slot<6, Clr*(GcoClass*, const char* name, Clr* alternate, Function* tint)>;
}  // namespace ClrSepCls
// A Separation colour, or a ClrNone for the name "None" (any case). The
// alternate and the tint are borrowed.
Clr* ClrSep_New(const char* name, Clr* alternate, Function* tint);

// One colorant whose full strength in the alternate is a vector of values;
// tint t gives t x value (subtractive alternate) or 1 - t (1 - value)
// (additive), in colours and rows alike.
struct ClrSepTint {
  using Super = ClrIndirect;
  ClrIndirect super;
  uint32_t m;
  char name[128];
  double full[kClrMaxComps];   // per alternate component, in subtractive form
  uint32_t full8[kClrMaxComps];
  uint32_t full16[kClrMaxComps];
};
GCO_DECLARE_CLASS(ClrSepTint);
// The alternate is borrowed; values holds m (1 .. 32) full-strength values.
// "None" gives a ClrNone.
Clr* ClrSepTint_New(Clr* alternate, const char* name, const double* values, int32_t m);

// One colorant sampled at 256 tints per alternate component (samples given
// component by component: samples[j x 256 + i]). Every path yields the
// sample itself as the alternate's value.
struct ClrSepScaled {
  using Super = ClrIndirect;
  ClrIndirect super;
  uint32_t m;
  char name[128];
  uint8_t* table8;    // 256 x m, owned
  uint16_t* table16;  // 256 x m, owned
};
GCO_DECLARE_CLASS(ClrSepScaled);
Clr* ClrSepScaled_New(Clr* alternate, const char* name, const double* samples, int32_t m);

// A function of n inputs that drops the first k and passes the rest.
struct DropperFunc {
  using Super = Function;
  Function super;
  int32_t k, n;
};
GCO_DECLARE_CLASS(DropperFunc);
Function* DropperFunc_New(int32_t k, int32_t n);

// ----- the custom-colour registry --------------------------------------------------------------

// Registers the Separation colour of a colorant (one use taken; an existing
// entry of that name is replaced). The registry lives until the runtime ends.
void ClrSeps_Add(const char* name, Clr* colour);
// The registered colour (lent), or null.
Clr* ClrSeps_Find(const char* name);
// 1 once a colour was registered.
int ClrSeps_Exists();
// Releases every registered colour and the registry (also done when the
// runtime ends).
void ClrSeps_Clear();
