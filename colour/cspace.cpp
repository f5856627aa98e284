// PostScript colour spaces: the factory, the builders and the CIE-based
// colour.
#include "colour/cspace.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "colour/clrcms.h"
#include "colour/clrdev.h"
#include "colour/clrmgr.h"
#include "colour/function.h"
#include "colour/pscall.h"
#include "colour/psfunction.h"
#include "interp/devcaps.h"
#include "interp/ostack.h"
#include "interp/psdict.h"
#include "interp/pserror.h"
#include "interp/psseams.h"
#include "interp/psvm.h"
#include "runtime/gco_options.h"
#include "runtime/rt_string.h"

// ----- seams of the painting and pattern layers ---------------------------------------------

// (ps_gxs_blackgeneration, ps_gxs_undercolorremoval and ps_gxs_colorrendering
// are the painting layer's, paint/gxstate.cpp; ps_new_pattern_colour and the
// pattern-dictionary entries are the pattern layer's, shading/pattern.cpp.)

namespace {

PsObject Element(const PsObject& array, int32_t i) {
  PsObject e;
  psaget(&array, i, &e);
  return e;
}

// The text of a name or string, at most `max` characters.
bool Text(const PsObject& o, size_t max, std::string* out) {
  if (o.type == kPsName) {
    out->assign(o.value.name, std::min<size_t>(o.length, max));
    return true;
  }
  if (o.type == kPsString) {
    const char* c = reinterpret_cast<const char*>(o.value.str->chars + o.offset);
    out->assign(c, std::min<size_t>(o.length, max));
    const size_t nul = out->find('\0');
    if (nul != std::string::npos) out->resize(nul);
    return true;
  }
  return false;
}

// Holds one use of a colour or function for a scope.
template <class T>
using Ref = GcoRef<T>;

// An Indexed base may be a DeviceN or Separation space, but an alternate space may not, and
// neither may be Indexed or Pattern. An unrecognised family (0) passes here and is refused later,
// when CSpace_New finds no case for it.
bool Forbidden(uint32_t family, bool indexedBase) {
  if (family == kCSpaceIndexed || family == kCSpacePattern) return true;
  return !indexedBase && (family == kCSpaceDeviceN || family == kCSpaceSeparation);
}

// Separations are wanted when the device asks for them or the option
// "DeviceNSeparations" (default false) is set.
bool SeparationsWanted(InterpContext* context) {
  return context->DevCaps.separations != 0 || ini_GetBool("DeviceNSeparations", 0) != 0;
}

// Set only for the one nested factory call of a duotone join.
uint32_t gDuotoneBuilding = 0;

// The alternate is built before the tint procedure because its component count fixes how many
// results the procedure must leave for its one input. Both are held by Ref, so their local uses
// end with the scope.
Clr* NewSeparation(InterpContext* context, const PsObject* o) {
  if (o->type != kPsArray) PS_THROW(kPse_typecheck);
  if (o->length < 4) PS_THROW(kPse_rangecheck);
  std::string name;
  if (!Text(Element(*o, 1), 63, &name)) PS_THROW(kPse_typecheck);
  const PsObject alt = Element(*o, 2);
  if (Forbidden(CSPACE_GetType(&alt), false)) PS_THROW(kPse_typecheck);
  const PsObject tint = Element(*o, 3);
  if (tint.type != kPsArray) PS_THROW(kPse_typecheck);
  Ref<Clr> alternate(CSpace_New(&alt, context));
  Ref<PsProc> proc(PsProcNew(context, &tint, 1, ClrGetNComps(alternate.get())));
  Clr* made = Clr_NewSeparation(name.c_str(), alternate.get(), gco::Up<Function>(proc.get()));
  // Only a ClrSep over a CMYK alternate is registered. CSpace_NewDeviceN can later find it by name
  // and build a DeviceN from it without running the tint procedure.
  if (made && SafeCast<ClrSep>(made) && ClrGetKind(alternate.get()) == kClrKindCMYK &&
      SeparationsWanted(context))
    CSpace_AddCustomColor(context, name.c_str(), made);
  return made;
}

// A lookup result as a byte of base component c: scaled from the
// component's range when the base has ranges, clamped to 0..1 first.
uint8_t LookupByte(double v, bool ranged, const double* ranges, int32_t c) {
  // With a range of -100..100, v = 50 becomes (50 + 100) / 200 = 0.75, then 191.25, stored as 191.
  // An empty or reversed range gives 0 instead of dividing by zero.
  if (ranged) {
    const double lo = ranges[2 * c], width = ranges[2 * c + 1] - ranges[2 * c];
    v = width > 0 ? (v - lo) / width : 0;
  }
  // The negated test also turns a NaN into 0; a plain v < 0 would let it through to the cast.
  if (!(v > 0)) v = 0;
  if (v > 1) v = 1;
  return static_cast<uint8_t>(std::trunc(255 * v));
}

// The value of a name on the dictionary stack (false when undefined).
bool Where(InterpContext* context, const char* name, PsObject* out) {
  PsObject key;
  psnamobj_(context, &key, name, static_cast<int32_t>(std::strlen(name)));
  return psdswhere_(context, &key, out, 0) != nullptr;
}

// The destructor sets the flag to 0 instead of restoring an earlier value, so scopes must not
// nest. They don't, because CSpace_New skips DuotoneJoin while the flag is set.
class DuotoneScope {
 public:
  DuotoneScope() { gDuotoneBuilding = 1; }
  ~DuotoneScope() { gDuotoneBuilding = 0; }
  DuotoneScope(const DuotoneScope&) = delete;
  DuotoneScope& operator=(const DuotoneScope&) = delete;
};

// A fresh copy of a 4-element array with element i replaced.
PsObject CopyWith(InterpContext* context, const PsObject& a, int32_t i, const PsObject& value) {
  // The copy leaves the document's own array unchanged. Exactly four elements are read and
  // written, so callers check for a length of at least 4 first, and later elements are dropped.
  PsObject c;
  psacreat_(context, &c, 0, 4);
  for (int32_t k = 0; k < 4; ++k) {
    const PsObject e = k == i ? value : Element(a, k);
    psaput_(context, &c, k, &e);
  }
  return c;
}

// The duotone join of an Indexed space that the document declares as the
// alternate of a duotone (PhotoshopDuotoneAltColorSpace), or null when the
// space is not one. The duotone's own space is built with its separations
// in CMYK and joined with the Indexed colour.
Clr* DuotoneJoin(InterpContext* context, const PsObject* o) {
  // Both names are looked up on the dictionary stack, and the Indexed space must equal the
  // declared alternate. Any mismatch answers null, which sends CSpace_New on to the plain Indexed
  // colour.
  PsObject alt, duo;
  if (!Where(context, "PhotoshopDuotoneAltColorSpace", &alt) || !psobjeq(&alt, o)) return nullptr;
  if (!Where(context, "PhotoshopDuotoneColorSpace", &duo) || duo.type != kPsArray ||
      duo.length < 4 || CSPACE_GetType(&duo) != kCSpaceIndexed)
    return nullptr;
  const PsObject base = Element(duo, 1);
  if (base.type != kPsArray || base.length < 4) return nullptr;
  PsObject cmyk, cmykName;
  psacreat_(context, &cmyk, 0, 1);
  psnamobj_(context, &cmykName, "DeviceCMYK", 10);
  psaput_(context, &cmyk, 0, &cmykName);
  // The inner copy puts [/DeviceCMYK] in place of the base's alternate (element 2), and the outer
  // copy puts that base into the Indexed array (element 1). CSpace_NewDeviceN needs a CMYK
  // alternate before it will use registered separations.
  const PsObject copy = CopyWith(context, duo, 1, CopyWith(context, base, 2, cmyk));
  Clr* joined = nullptr;
  {
    // While this is in scope the nested CSpace_New cannot start another join, and
    // CSpace_NewDeviceN tries the registered separations even if "DeviceNSeparations" is set.
    DuotoneScope building;
    joined = CSpace_New(&copy, context);
  }
  // Built directly and not through CSpace_New: the flag is 0 again here, so the factory would
  // match the same object and enter this function once more without end.
  Clr* indexed = CSpace_NewIndexed(context, o);
  return ClrDevJoin_New(joined, indexed, nullptr);
}

}  // namespace

// ----- families ------------------------------------------------------------------------------

uint32_t CSPACE_GetType(const PsObject* object) {
  // Accepts a bare name or an array that starts with a name or a string of at most 31 characters;
  // everything else is family 0. The match is exact and case-sensitive. A bare /Separation still
  // gets its code, and the builder then rejects it for not being an array.
  if (!object) return 0;
  std::string text;
  if (object->type == kPsName) {
    Text(*object, 255, &text);
  } else if (object->type == kPsArray && object->length > 0) {
    const PsObject first = Element(*object, 0);
    if (first.type == kPsName)
      Text(first, 255, &text);
    else if (first.type == kPsString && first.length <= 31)
      Text(first, 31, &text);
    else
      return 0;
  } else {
    return 0;
  }
  static const struct {
    const char* name;
    uint32_t code;
  } kFamilies[] = {
      {"DeviceGray", kCSpaceGray},         {"DeviceRGB", kCSpaceRGB},
      {"DeviceCMYK", kCSpaceCMYK},         {"CIEBasedA", kCSpaceCIEBasedA},
      {"CIEBasedABC", kCSpaceCIEBasedABC}, {"CIEBasedDEF", kCSpaceCIEBasedDEF},
      {"CIEBasedDEFG", kCSpaceCIEBasedDEFG}, {"DeviceN", kCSpaceDeviceN},
      {"Separation", kCSpaceSeparation},   {"Indexed", kCSpaceIndexed},
      {"Pattern", kCSpacePattern},
  };
  for (const auto& f : kFamilies)
    if (text == f.name) return f.code;
  return 0;
}

// ----- the factory ----------------------------------------------------------------------------

Clr* CSpace_New(const PsObject* object, InterpContext* context) {
  // Callers get a colour of their own or an error, never null. The order is: the colour cached on
  // the array, then a duotone join where one applies, then the builder for the family.
  if (!object) PS_THROW(kPse_typecheck);
  const uint32_t code = CSPACE_GetType(object);
  // The colour cached on the array's block; a block carrying another
  // layer's object is left alone and gets no colour.
  void* block = object->type == kPsArray ? psa_block(object) : nullptr;
  if (block) {
    Generic* baggage = psgetbaggage(context, block);
    if (Clr* cached = SafeCast<Clr>(baggage)) {
      // The array may have been rewritten since its colour was cached, so the cached kind must
      // still match the family its first element names now. A hit hands out a clone, so that
      // setting components on it leaves the cached colour alone.
      if (ClrGetKind(cached) == code) return GenericClone(cached);
      pssetbaggage(context, block, nullptr);
    } else if (baggage) {
      // Clearing block also switches off the caching step at the end, which would otherwise
      // replace the other layer's object.
      block = nullptr;
    }
  }
  Clr* made = nullptr;
  bool cache = false;
  if (code == kCSpaceIndexed && context->DevCaps.separations && context->GState && !gDuotoneBuilding) {
    // A duotone that cannot be joined is the plain Indexed colour.
    rt_TryBlock blk;
    RT_TRY(blk) { made = DuotoneJoin(context, object); }
    RT_CATCH(blk) { made = nullptr; }
    // Only joined duotones and CIE-based colours are cached. A plain Indexed colour is built
    // afresh on each call.
    cache = made != nullptr;
  }
  if (!made) {
    switch (code) {
      case kCSpaceGray:
      case kCSpaceRGB:
      case kCSpaceCMYK:
        made = Clr_NewBase(code);
        break;
      case kCSpaceCIEBasedA:
      case kCSpaceCIEBasedABC:
      case kCSpaceCIEBasedDEF:
      case kCSpaceCIEBasedDEFG:
        if (ini_GetBool("IgnoreCIEColors", 0)) {
          // The device space is picked by component count: A gives 1 (gray), ABC and DEF give 3,
          // DEFG gives 4. The result is not cached, since its device kind would not match the CIE
          // family code on the next lookup.
          made = Clr_NewBase(code == kCSpaceCIEBasedA ? 1 : (code == kCSpaceCIEBasedDEFG ? 4 : 3));
        } else {
          made = gco::Up<Clr>(PsCieClr_New(context, code, object));
          cache = true;
        }
        break;
      case kCSpaceDeviceN:
        made = CSpace_NewDeviceN(context, object);
        break;
      case kCSpaceSeparation:
        made = NewSeparation(context, object);
        break;
      case kCSpaceIndexed:
        made = CSpace_NewIndexed(context, object);
        break;
      case kCSpacePattern: {
        // A bare /Pattern or a one-element array leaves the base null. An underlying space may be
        // of another family, but a Pattern inside a Pattern is a typecheck.
        Clr* base = nullptr;
        if (object->type == kPsArray && object->length >= 2) {
          const PsObject b = Element(*object, 1);
          if (CSPACE_GetType(&b) == kCSpacePattern) PS_THROW(kPse_typecheck);
          base = CSpace_New(&b, context);
        }
        made = ps_new_pattern_colour(context, base);
        break;
      }
      default:
        PS_THROW(kPse_typecheck);
    }
  }
  if (!made) PS_THROW(kPse_typecheck);
  // The block keeps a clone and the caller keeps the colour just made, so the two can hold
  // different components. For CIE colours both share one CIE object and with it the lookup table.
  if (cache && block) pssetbaggage(context, block, gco::AsGeneric(GenericClone(made)));
  return made;
}

// There are two results: a colour composed of registered separations, or a general DeviceN that
// runs the tint procedure. The first needs a CMYK alternate and a known separation for each
// colorant.
Clr* CSpace_NewDeviceN(InterpContext* context, const PsObject* o) {
  if (o->type != kPsArray) PS_THROW(kPse_typecheck);
  if (o->length < 4) PS_THROW(kPse_rangecheck);
  const PsObject names = Element(*o, 1);
  if (names.type != kPsArray) PS_THROW(kPse_typecheck);
  if (names.length > kClrMaxComps) PS_THROW(kPse_limitcheck);
  if (names.length < 1) PS_THROW(kPse_rangecheck);
  std::vector<std::string> texts(names.length);
  for (int32_t i = 0; i < names.length; ++i)
    if (!Text(Element(names, i), 255, &texts[size_t(i)])) PS_THROW(kPse_typecheck);
  const PsObject alt = Element(*o, 2);
  if (Forbidden(CSPACE_GetType(&alt), false)) PS_THROW(kPse_typecheck);
  const PsObject tint = Element(*o, 3);
  Ref<Clr> alternate(CSpace_New(&alt, context));
  std::vector<const char*> ptrs;
  // The pointers refer to the strings in texts, so texts must not be changed or resized from here
  // until the colour has been made.
  for (const std::string& t : texts) ptrs.push_back(t.c_str());
  // Every colorant a known separation: the DeviceN is made of them.
  if ((gDuotoneBuilding || !ini_GetBool("DeviceNSeparations", 0)) &&
      ClrGetKind(alternate.get()) == kClrKindCMYK && ClrSeps_Exists()) {
    static const char* const kProcess[4] = {"Cyan", "Magenta", "Yellow", "Black"};
    std::vector<Clr*> seps;
    for (const std::string& t : texts) {
      Clr* sep = ClrSeps_Find(t.c_str());
      // A process colorant that is not registered yet is created on the spot as full ink of its
      // own channel: Magenta becomes 0 1 0 0.
      for (int i = 0; !sep && i < 4; ++i)
        if (t == kProcess[i]) {
          double cmyk[4] = {0, 0, 0, 0};
          cmyk[i] = 1;
          sep = CSpace_NewCustomSeparation(context, t.c_str(), cmyk);
        }
      // One unknown colorant is enough to give up. For [/Cyan /Gold] with Gold unregistered, seps
      // ends with one entry against two names, the sizes differ, and the tint procedure is used.
      if (!sep) break;
      seps.push_back(sep);
    }
    if (seps.size() == texts.size())
      return ClrDevSeps_New(ptrs.data(), seps.data(), names.length, alternate.get());
  }
  // Checked this late because the separation route above never looks at the tint transform.
  if (tint.type != kPsArray) PS_THROW(kPse_typecheck);
  Ref<PsProc> proc(PsProcNew(context, &tint, names.length, ClrGetNComps(alternate.get())));
  return Clr_NewDeviceN(ptrs.data(), names.length, alternate.get(), gco::Up<Function>(proc.get()));
}

Clr* CSpace_NewIndexed(InterpContext* context, const PsObject* o) {
  if (o->type != kPsArray) PS_THROW(kPse_typecheck);
  if (o->length < 4) PS_THROW(kPse_rangecheck);
  const PsObject baseSpace = Element(*o, 1);
  if (Forbidden(CSPACE_GetType(&baseSpace), true)) PS_THROW(kPse_typecheck);
  const PsObject hi = Element(*o, 2);
  if (!ps_is_number(hi)) PS_THROW(kPse_typecheck);
  // Fractions are cut off before the range test: 255.9 gives 255 and so 256 entries, and -0.5
  // counts as 0. The negated test also rejects NaN.
  const double h = std::trunc(static_cast<double>(ps_num(hi)));
  if (!(h >= 0 && h <= 4095)) PS_THROW(kPse_rangecheck);
  const int32_t count = static_cast<int32_t>(h) + 1;
  const PsObject lookup = Element(*o, 3);
  if (lookup.type != kPsString && lookup.type != kPsArray) PS_THROW(kPse_typecheck);
  Ref<Clr> base(CSpace_New(&baseSpace, context));
  const int32_t m = ClrGetNComps(base.get());
  double ranges[2 * kClrMaxComps];
  // The flag says whether a component's range differs from 0..1. Only then does LookupByte rescale
  // the procedure's results.
  const bool ranged = ClrGetRanges(base.get(), ranges) != 0;
  if (lookup.type == kPsString) {
    // An RGB base with a highest index of 255 needs 3 * 256 = 768 bytes. A shorter string is a
    // rangecheck, so lookups cannot run past its end.
    if (lookup.length < int64_t{m} * count) PS_THROW(kPse_rangecheck);
    return gco::Up<Clr>(ClrIndex_New(base.get(), count, lookup.value.str->chars + lookup.offset, 0));
  }
  // The procedure form starts without data, and the loop fills the index's own table in place. Ref
  // drops the half-filled colour if the scope is left early; release() below hands it to the
  // caller.
  Ref<ClrIndex> index(ClrIndex_New(base.get(), count, nullptr, 0));
  uint8_t* table = ClrIndexGetTable(index.get());
  for (int32_t i = 0; i < count; ++i) {
    PsObject arg;
    ps_int(&arg, i);
    PsObject res[kClrMaxComps];
    // The procedure runs once per index, here and not while painting, and must leave m numbers.
    // Entry i starts at byte i * m, so with a CMYK base component 1 of index 2 is byte 9.
    ps_call(context, &lookup, &arg, 1, res, m, kMaskNumber);
    for (int32_t c = 0; c < m; ++c)
      table[int64_t{i} * m + c] = LookupByte(ps_num(res[c]), ranged, ranges, c);
  }
  return gco::Up<Clr>(index.release());
}

// ----- custom colours ------------------------------------------------------------------------

void CSpace_AddCustomColor(InterpContext*, const char* name, Clr* colour) {
  ClrSeps_Add(name, colour);
}

Clr* CSpace_NewCustomSeparation(InterpContext* context, const char* name, const double cmyk[4]) {
  // The tint function runs linearly from no ink at 0 to the given mix at 1: for 0 1 0 0, a tint of
  // 0.5 gives 0 0.5 0 0.
  Ref<Clr> alternate(Clr_NewBase(kClrKindCMYK));
  static const double kZero[4] = {0, 0, 0, 0};
  static const double kDomain[2] = {0, 1};
  static const double kRange[8] = {0, 1, 0, 1, 0, 1, 0, 1};
  Ref<UniFunc> tint(UniFunc2_NewInterpolation(4, kZero, cmyk, 1, kDomain, kRange));
  Ref<Clr> sep(ClrSep_New(name, alternate.get(), gco::Up<Function>(tint.get())));
  if (!sep.get()) return nullptr;
  CSpace_AddCustomColor(context, name, sep.get());
  // The local Ref gives up its use on return, so the answer is the registry's entry and not sep
  // itself. CSpace_NewDeviceN treats it just like a separation it found by name.
  return ClrSeps_Find(name);
}

extern "C" void ps_add_custom_color(InterpContext* context, const char* text) {
  // Expects four numbers and then a name: "0 0.5 1 0 (Warm Gold)" registers Warm Gold as 0 0.5 1
  // 0. Only the first 255 characters are read, and a line with too few parts or a bad number is
  // dropped without an error.
  if (!context || !text || !SeparationsWanted(context)) return;
  const std::string line(text, strnlen(text, 255));
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; };
  std::vector<std::string> tokens;
  size_t i = 0;
  while (tokens.size() < 5) {
    while (i < line.size() && blank(line[i])) ++i;
    if (i >= line.size()) break;
    if (tokens.size() == 4) {  // the fifth runs to the end, blanks included
      tokens.push_back(line.substr(i));
      break;
    }
    const size_t start = i;
    while (i < line.size() && !blank(line[i])) ++i;
    tokens.push_back(line.substr(start, i - start));
  }
  if (tokens.size() < 5) return;
  double cmyk[4];
  for (int k = 0; k < 4; ++k)
    if (!rt_str2double(tokens[size_t(k)].c_str(), &cmyk[k])) return;
  std::string name;
  // Every parenthesis is removed, not just an enclosing pair, so "Blue (dark)" is registered as
  // "Blue dark".
  for (char c : tokens[4])
    if (c != '(' && c != ')') name += c;
  rt_TryBlock blk;
  RT_TRY(blk) { CSpace_NewCustomSeparation(context, name.c_str(), cmyk); }
  RT_CATCH(blk) {}  // a comment that cannot be honoured is ignored
}

// ----- RGB to CMYK ------------------------------------------------------------------------------

void CSPACE_RGBtoCMYKWith(InterpContext* context, const PsObject* bg, const PsObject* ucr,
                          const double rgb[3], double cmyk[4]) {
  // For rgb 0.2 0.5 0.9 the complements are 0.8 0.5 0.1 and k is 0.1. If both procedures return
  // their input, the result is 0.7 0.4 0 0.1. With neither procedure, nothing is removed and black
  // stays 0.
  const double c = static_cast<float>(1 - rgb[0]);
  const double m = static_cast<float>(1 - rgb[1]);
  const double y = static_cast<float>(1 - rgb[2]);
  const double k = std::min(c, std::min(m, y));
  double u = 0, g = 0;
  if (ucr && ucr->type != kPsNull) ps_call_numbers(context, ucr, &k, 1, &u, 1);
  if (bg && bg->type != kPsNull) ps_call_numbers(context, bg, &k, 1, &g, 1);
  // The procedures may return any number; a negative removal, for instance, adds ink. NaN is
  // tested separately because std::clamp would hand it back unchanged.
  auto clamp = [](double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); };
  cmyk[0] = clamp(c - u);
  cmyk[1] = clamp(m - u);
  cmyk[2] = clamp(y - u);
  cmyk[3] = clamp(g);
}

void CSPACE_RGBtoCMYK(InterpContext* context, const double rgb[3], double cmyk[4]) {
  CSPACE_RGBtoCMYKWith(context, ps_gxs_blackgeneration(context),
                       ps_gxs_undercolorremoval(context), rgb, cmyk);
}

// ----- CIE-based colours ---------------------------------------------------------------------------

namespace {

// Makes the rendering object follow the graphics state's current
// rendering dictionary; a change frees the lookup table.
void KeepCurrent(PsCieClr* self) {
  // The ICC route never uses a rendering dictionary, so crd stays null and its lookup table is not
  // affected by changes to one.
  if (self->iccRoute) return;
  const PsObject* d = ps_gxs_colorrendering(self->context);
  PsDict* record = d && d->type == kPsDict ? d->value.dict : nullptr;
  // The pointer alone is not enough: a dictionary edited in place keeps its address, and only its
  // change counter shows that the rendering object is out of date.
  if (self->crd && record && self->crd->source == record &&
      self->crd->sourceChange == record->changeCount)
    return;
  // With no dictionary before or now nothing has changed, so a table built without one is kept.
  if (!self->crd && !record) return;
  GCO_DisPtr(&self->crd);
  // The table's bytes were computed through the old rendering object, so they must go along with
  // it. ConvertRow rebuilds the table when it next needs one.
  CIE_FreeLUT(self->cie);
  if (!record) return;
  CIE_CRD* crd = CIE_CRD_New(d, self->context);
  crd->source = record;
  crd->sourceChange = record->changeCount;
  self->crd = crd;
  // The adaptation depends on this space's white and black points, so it is set up here, where
  // both the space and the dictionary are known.
  CIE_CRD_TransformInit(crd, self->cie->white, self->cie->black);
}

// Drops only this object's uses, so clones that share the same CIE and rendering objects keep
// them. The superclass runs last because it tears down the object that holds these fields.
void PsCieClr_Destroy(PsCieClr* self) {
  GCO_DisPtr(&self->cie);
  GCO_DisPtr(&self->crd);
  gco::supercall<GenericOp::Destroy>(gClrIndirect, gco::AsGeneric(self));
}

// The superclass copy carries the same cie and crd pointers, so each needs one more use to balance
// the one Destroy drops. Sharing cie also shares its lookup table.
Generic* PsCieClr_Clone(PsCieClr* self) {
  auto* copy = reinterpret_cast<PsCieClr*>(
      gco::supercall<GenericOp::Clone>(gClrIndirect, gco::AsGeneric(self)));
  GCO_Use(copy->cie);
  GCO_Use(copy->crd);
  return gco::AsGeneric(copy);
}

// Answers the base of the held colour, not the held colour itself. PsCieClr_New takes nativeComps
// from it, which sets how many bytes each table entry has.
Clr* PsCieClr_GetBase(PsCieClr* self) { return ClrGetBase(self->super.base); }

// Answers 1 when some bound is 1e-6 or more away from 0..1, as with a range of 0..0.95. The pairs
// are filled in either way; a null pairs asks only the question.
int PsCieClr_GetRanges(PsCieClr* self, double* pairs) {
  double r[8];
  const int32_t n = CIE_GetInputRange(self->cie, r);
  int differs = 0;
  for (int32_t c = 0; c < n; ++c) {
    if (std::fabs(r[2 * c]) >= 1e-6 || std::fabs(r[2 * c + 1] - 1) >= 1e-6) differs = 1;
    if (pairs) {
      pairs[2 * c] = r[2 * c];
      pairs[2 * c + 1] = r[2 * c + 1];
    }
  }
  return differs;
}

void PsCieClr_SetComponents(PsCieClr* self, int32_t n, const double* values) {
  Clr* me = gco::Up<Clr>(self);
  // The count must match exactly, and the second test keeps the copy below within comps.
  if (n != me->nComps || n > kClrMaxComps) PS_THROW(kPse_rangecheck);
  std::memcpy(me->comps, values, sizeof(double) * static_cast<size_t>(n));
  if (self->iccRoute) {
    // Lab of the space's white, in the encoding the manager's transforms read.
    double xyz[3], unit[3];
    CIE_GetXYZ(self->cie, xyz, values);
    ColorMgr_XYZToLabUnit(self->manager, xyz, self->cie->white, unit);
    ClrSetComponents(self->super.base, 3, unit);
    return;
  }
  // Has to come before the conversion, so that a rendering dictionary changed since the last call
  // takes effect.
  KeepCurrent(self);
  // Room for four, because a RenderTable may yield CMYK. The held colour is RGB on this route, so
  // four values are brought down to three first.
  double out[4];
  double rgb[3];
  if (CIE_GetRGB(self->cie, self->crd, out, values) == 4) {
    CIE_FourToRGB(out, rgb);
  } else {
    for (int c = 0; c < 3; ++c) rgb[c] = out[c];
  }
  for (double& v : rgb) v = std::isnan(v) ? 0 : std::clamp(v, 0.0, 1.0);
  ClrSetComponents(self->super.base, 3, rgb);
}

void ConvertRow(PsCieClr* self, const uint8_t* in, uint8_t* out, int64_t n, uint32_t sixteen) {
  if (n <= 0) return;
  // Must run before the table is tested, since it may free a table that no longer matches the
  // current rendering dictionary.
  KeepCurrent(self);
  if (!self->cie->lut) {
    if (self->iccRoute) {
      // Through the colour itself: its own components are put back after.
      Clr* me = gco::Up<Clr>(self);
      // Building the table sets this colour's components at each grid point. Without the save and
      // restore, converting an image would change the current colour.
      double saved[kClrMaxComps];
      std::memcpy(saved, me->comps, sizeof saved);
      CIE_BuildLUT(self->cie, nullptr, static_cast<uint32_t>(self->nativeComps), me);
      ClrSetComponents(me, me->nComps, saved);
    } else {
      CIE_BuildLUT(self->cie, self->crd, static_cast<uint32_t>(self->nativeComps), nullptr);
    }
  }
  // Source and device pixels can differ in size: 16-bit CIEBasedDEFG samples take 8 bytes in, and
  // a three-component table gives 6 bytes out.
  const int32_t inBytes = CIE_NComponents(self->cie) * (sixteen ? 2 : 1);
  const int32_t outBytes = self->cie->lutComps * (sixteen ? 2 : 1);
  while (n > 0) {
    // The row converter takes a 32-bit count while n has 64 bits, so long runs are split.
    // 3,000,000 pixels go as 1,048,576 twice and then 902,848.
    const uint32_t chunk = static_cast<uint32_t>(std::min<int64_t>(n, 1 << 20));
    CIE_TransformRow_ToNative(self->cie, in, out, chunk, sixteen);
    in += int64_t{chunk} * inBytes;
    out += int64_t{chunk} * outBytes;
    n -= chunk;
  }
}

void PsCieClr_ConvertRow8(PsCieClr* self, const uint8_t* in, uint8_t* out, int64_t n) {
  ConvertRow(self, in, out, n, 0);
}
void PsCieClr_ConvertRow16(PsCieClr* self, const uint8_t* in, uint8_t* out, int64_t n) {
  ConvertRow(self, in, out, n, 1);
}

}  // namespace

PsCieClr* PsCieClr_New(InterpContext* context, uint32_t code, const PsObject* array) {
  if (!array || array->type != kPsArray) PS_THROW(kPse_typecheck);
  if (array->length < 2) PS_THROW(kPse_rangecheck);
  const PsObject dict = Element(*array, 1);
  if (dict.type != kPsDict) PS_THROW(kPse_typecheck);
  // Relies on the four CIE family codes being consecutive, from CIEBasedA up to CIEBasedDEFG.
  if (code < kCSpaceCIEBasedA || code > kCSpaceCIEBasedDEFG) PS_THROW(kPse_typecheck);
  CIE* cie = CIE_New(code, &dict, context);
  Ref<Clr> base;
  ColorMgr* manager = nullptr;
  {
    // cie is a bare pointer until the new object takes it over, so an error while the base is
    // being made must discard it before being passed on. base needs no such care, being a Ref.
    rt_TryBlock blk;
    RT_TRY(blk) {
      // The ICC route: a Lab colour of the space's white point, converted by
      // the colour manager.
      if (ini_GetBool("PostScriptCIEtoICC", 0) && (manager = ColorMgr_GetTheColorMgr())) {
        ColorProfile* lab = ColorMgrCreateLabProfile(manager, cie->white);
        ClrCms* cms = lab ? ClrCms_New(manager, nullptr, lab, 3, kClrKindLab) : nullptr;
        // If the profile or the Lab colour cannot be made, manager goes back to null. That selects
        // the RGB base below and leaves iccRoute at 0.
        if (cms)
          base.reset(gco::Up<Clr>(cms));
        else
          manager = nullptr;
      }
      if (!base) base.reset(Clr_NewBase(kClrKindRGB));
    }
    RT_CATCH(blk) {
      GCO_Discard(cie);
      rt_RethrowException(&blk.code);
    }
  }
  auto* self = reinterpret_cast<PsCieClr*>(ClrIndirect_NewSlot(PsCieClrBind(), base.get()));
  Clr* me = gco::Up<Clr>(self);
  // Replaces the class defaults of CIEBasedABC and 3 components. CSpace_New compares this kind
  // with the family code, so a cached colour is recognised only if it is set here.
  me->kind = code;
  me->nComps = CIE_NComponents(cie);
  self->context = context;
  self->dict = dict.value.dict;
  self->cie = cie;
  self->iccRoute = manager ? 1 : 0;
  self->manager = manager;
  // Read through PsCieClr_GetBase, so the held base must already be in place. ConvertRow passes
  // the count to CIE_BuildLUT as the components per grid point.
  self->nativeComps = ClrGetNComps(ClrGetBase(me));
  return self;
}

// The kind and count given here are only starting values for the class, which serves all four CIE
// families. Slots not named here are left to the superclass.
GCO_CLASS_WITH_DATA(PsCieClr, ClrClassData, (ClrClassData{kClrKindCIEBasedABC, 3}),
                    {
                        .instance = {gco::slot<GenericOp::Destroy, PsCieClr_Destroy>(),
                                     gco::slot<GenericOp::Clone, PsCieClr_Clone>(),
                                     gco::slot<ClrOp::GetBase, PsCieClr_GetBase>(),
                                     gco::slot<ClrOp::GetRanges, PsCieClr_GetRanges>(),
                                     gco::slot<ClrOp::SetComponents, PsCieClr_SetComponents>(),
                                     gco::slot<ClrIndirectOp::ConvertRow8, PsCieClr_ConvertRow8>(),
                                     gco::slot<ClrIndirectOp::ConvertRow16,
                                               PsCieClr_ConvertRow16>()},
                        .klass = {},
                    })
