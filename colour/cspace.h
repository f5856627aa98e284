// PostScript colour spaces: a colour-space name or array becomes the `Clr`
// the graphics state holds (CSpace_New), with the family codes, the
// builders of Separation, DeviceN and Indexed colours, the CIE-based
// colour `PsCieClr`, and RGB to CMYK through the graphics state's
// black-generation and undercolour-removal procedures.
//
// Every procedure a colour space carries (tint transforms, lookup
// procedures) runs through ps_call, so an error inside one leaves the
// stacks, the save level and the graphics state as they were.
#pragma once

#include <cstdint>

#include "colour/cie.h"
#include "colour/clr.h"
#include "colour/crd.h"
#include "interp/interp.h"
#include "interp/psobj.h"

struct ColorMgr;

// Family codes (equal to the ClrKind of the colour built, 14 to 17 for the
// CIE-based families); 0 for anything else.
constexpr uint32_t kCSpaceGray = 1;
constexpr uint32_t kCSpaceRGB = 3;
constexpr uint32_t kCSpaceCMYK = 4;
constexpr uint32_t kCSpaceCIEBasedA = 14;
constexpr uint32_t kCSpaceCIEBasedABC = 15;
constexpr uint32_t kCSpaceCIEBasedDEF = 16;
constexpr uint32_t kCSpaceCIEBasedDEFG = 17;
constexpr uint32_t kCSpaceDeviceN = 18;
constexpr uint32_t kCSpaceSeparation = 19;
constexpr uint32_t kCSpaceIndexed = 21;
constexpr uint32_t kCSpacePattern = 22;

// The family of a name, or of the first element (a name or a string of up
// to 31 characters) of an array; 0 otherwise.
uint32_t CSPACE_GetType(const PsObject* object);

// A new colour (one use) for a colour-space name or array. Errors are
// PostScript errors: typecheck for an object or element of the wrong type,
// a forbidden alternate or base family, a family outside the table or a
// builder with no result; rangecheck for a short array, hival outside
// 0..4095 or a short lookup string; limitcheck for more than 32 DeviceN
// colorants.
Clr* CSpace_New(const PsObject* object, InterpContext* context);
Clr* CSpace_NewDeviceN(InterpContext* context, const PsObject* array);
Clr* CSpace_NewIndexed(InterpContext* context, const PsObject* array);

// ----- custom colours ----------------------------------------------------------------------
//
// Registered separations live in the native registry of colour/clrdev.h
// (ClrSeps_*), never in a dictionary a document can reach. Separations are
// registered when the device asks for them (DevCaps.separations) or the
// option "DeviceNSeparations" is set, and only for CMYK alternates.

// Registers a colorant's Separation colour (the registry takes its own use).
void CSpace_AddCustomColor(InterpContext* context, const char* name, Clr* colour);
// Makes and registers the Separation of a custom CMYK colour (tint t gives
// t x cmyk); answers the registered colour (lent).
Clr* CSpace_NewCustomSeparation(InterpContext* context, const char* name, const double cmyk[4]);
// One entry of a %%CMYKCustomColor: comment, "C M Y K (Name)", registers
// the colorant (the comment hook reaches it through
// InterpContext.paint.AddCustomColor, which the device set-up installs).
extern "C" void ps_add_custom_color(InterpContext* context, const char* text);

// ----- CIE-based colours -------------------------------------------------------------------

// A colour of a CIEBasedA, ABC, DEF or DEFG space. Its base is a device RGB
// colour that receives the rendered values; image rows go through the
// space's lookup table.
struct PsCieClr {
  using Super = ClrIndirect;
  ClrIndirect super;
  InterpContext* context;
  PsDict* dict;          // the CIEBased dictionary
  CIE* cie;              // owned (shared by clones, by use count)
  CIE_CRD* crd;          // owned, or null; remembers its source and change counter
  uint32_t iccRoute;     // 0: rendering dictionary
  ColorMgr* manager;
  int32_t nativeComps;   // components of the base's own base
};
GCO_DECLARE_CLASS(PsCieClr);
// (context, family code 14..17, [/CIEBased... dict]): typecheck unless an
// array whose element 1 is a dictionary; rangecheck for a shorter array.
PsCieClr* PsCieClr_New(InterpContext* context, uint32_t code, const PsObject* array);

// ----- the graphics state's procedures ---------------------------------------------------

// RGB doubles to CMYK doubles: c, m, y = 1 - R, G, B (single precision);
// k = min; u = UCR(k) and g = BG(k) when the procedures are set (0
// otherwise); C, M, Y = c, m, y - u and K = g, each clamped to 0..1.
void CSPACE_RGBtoCMYKWith(InterpContext* context, const PsObject* blackGeneration,
                          const PsObject* undercolorRemoval, const double rgb[3], double cmyk[4]);

// The current graphics state's black-generation and undercolour-removal
// procedures and its colour-rendering dictionary, each a PsObject (lent),
// or null when none is set; defined by the painting layer.
extern "C" const PsObject* ps_gxs_blackgeneration(InterpContext* context);
extern "C" const PsObject* ps_gxs_undercolorremoval(InterpContext* context);
extern "C" const PsObject* ps_gxs_colorrendering(InterpContext* context);
// A Pattern colour over an optional base, made by the pattern layer (the
// seam answers null, which the factory reports as typecheck). The base
// colour's use passes to it.
extern "C" Clr* ps_new_pattern_colour(InterpContext* context, Clr* base);
// The pattern dictionary of a Pattern colour (typecheck when it is none or
// has no pattern yet); the same as an object (null when none); and setcolor
// in a Pattern space: the pattern of the dictionary (cached on it) installed
// into the colour (typecheck for another colour or a non-dictionary).
// Defined by the pattern layer.
PsDict* CSPACE_GetPatternDict(Clr* colour);
const PsObject* CSPACE_GetPatternDictObject(Clr* colour);
void CSPACE_SetPatternDict(Clr* colour, const PsObject* dict);
