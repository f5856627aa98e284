// The graphics error table and the blend-mode and intent name tables.
#include "geometry/gxe.h"

#include <cstring>

namespace {

// Holds the messages of the GXE error class and maps blend-mode and intent names to indices and
// back, with both name lookups sharing one linear search and index 0 standing in for whatever is
// not recognised.
ErrorPair gGxePairs[kGxe_Count] = {
    {"nocurrentpoint: Path requires move before draw", nullptr},
    {"freetypeerror: Error from FreeType Lib", nullptr},
    {"Failure", nullptr},
    {"UndefinedResult", nullptr},
    {"RangeCheck", nullptr},
    {"AbstractMethod", nullptr},
    {"Unimplemented", nullptr},
    {"LimitCheck", nullptr},
};

const char* const kBlendModeNames[kBlendModeCount] = {
    "Normal",     "Multiply",   "Screen",    "Overlay",   "Darken",     "Lighten",
    "ColorDodge", "ColorBurn",  "HardLight", "SoftLight", "Difference", "Exclusion",
    "Hue",        "Saturation", "Color",     "Luminosity",
};

const char* const kIntentNames[kIntentCount] = {
    "Perceptual",
    "RelativeColorimetric",
    "Saturation",
    "AbsoluteColorimetric",
};

// Entry 0 is also the fallback, so a result of 0 doesn't tell a caller whether the name matched or
// was unknown.
uint32_t IndexOf(const char* const* table, uint32_t count, const char* name) {
  if (!name) return 0;
  // Only one slash is dropped: "/Multiply" gives 1, while "//Multiply" matches nothing and gives
  // 0.
  if (*name == '/') ++name;
  for (uint32_t i = 0; i < count; ++i)
    if (std::strcmp(table[i], name) == 0) return i;
  return 0;
}

}  // namespace

uint32_t NameToBlendMode(const char* name) {
  return IndexOf(kBlendModeNames, kBlendModeCount, name);
}

uint32_t NameToIntent(const char* name) { return IndexOf(kIntentNames, kIntentCount, name); }

const char* BlendModeToName(uint32_t i) { return kBlendModeNames[i < kBlendModeCount ? i : 0]; }

const char* IntentToName(uint32_t i) { return kIntentNames[i < kIntentCount ? i : 0]; }

GCO_ERROR_CLASS(GXE, gGxePairs)
