// Errors of the graphics library and the names of blend modes and rendering
// intents.
//
// GXE is an error table of its own. Its names are interned like every other
// error name, so "RangeCheck" raised here has the same code as the standard
// RangeCheck of Error (see runtime/rt_error.h). Raise an entry with
// GXE_THROW(kGxe_RangeCheck); compare a caught code with GXE_Code(k).
#pragma once

#include <cstdint>

#include "runtime/rt_error.h"

struct GXE {
  using Super = ErrorBase;
  ErrorBase super;
};
GCO_DECLARE_CLASS(GXE);

// Entries of the GXE table, in table order.
enum GxeIndex : int {
  kGxe_NoCurrentPoint,   // "nocurrentpoint": a path operation needs a current point
  kGxe_FreeTypeError,    // "freetypeerror": the font rasteriser failed
  kGxe_Failure,
  kGxe_UndefinedResult,
  kGxe_RangeCheck,
  kGxe_AbstractMethod,
  kGxe_Unimplemented,
  kGxe_LimitCheck,
  kGxe_Count
};

// The code of entry k (binds GXE on first use).
inline rt_Code GXE_Code(int k) { return ErrorBase_CodeAt(GXEBind(), k); }

#define GXE_THROW(k) rt_Error_Throw(GXE_Code(k), __FILE__, __LINE__)

// ----- blend modes and rendering intents ------------------------------------

constexpr uint32_t kBlendModeCount = 16;  // "Normal" (0) .. "Luminosity" (15)
constexpr uint32_t kIntentCount = 4;      // "Perceptual" (0) .. "AbsoluteColorimetric" (3)

// Index of a blend-mode name (one leading '/' is skipped; the compare is
// exact and case-sensitive); 0 for a null or unknown name.
RT_EXPORT uint32_t NameToBlendMode(const char* name);
// The same for rendering-intent names.
RT_EXPORT uint32_t NameToIntent(const char* name);
// Name of blend mode i; "Normal" for i >= 16.
RT_EXPORT const char* BlendModeToName(uint32_t i);
// Name of intent i; "Perceptual" for i >= 4.
RT_EXPORT const char* IntentToName(uint32_t i);
