// Halftone dictionaries: validation, the parsed halftone and spot sampling.
#include "colour/halftone.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "colour/pscall.h"
#include "interp/gstate.h"
#include "interp/htable.h"
#include "interp/psdict.h"
#include "interp/pserror.h"
#include "streams/ffs.h"

namespace {

// The order fixes the component index used for types 2 and 4, and the names double as key prefixes
// in the dictionary.
const char* const kComponentNames[4] = {"Red", "Green", "Blue", "Gray"};

// Takes a length because the text of names and strings in the dictionary need not end in a zero;
// the copy does.
char* CopyText(const char* text, size_t n) {
  auto* s = static_cast<char*>(rt_alloc(static_cast<int64_t>(n) + 1));
  std::memcpy(s, text, n);
  s[n] = 0;
  return s;
}
// Null stays null, which PsHt_Clone relies on for names that were not set.
char* CopyText(const char* text) { return text ? CopyText(text, std::strlen(text)) : nullptr; }

// Null or an empty length gives null, so PsHt_Clone can call this for arrays the halftone type
// does not have.
uint8_t* CopyBytes(const uint8_t* bytes, int64_t n) {
  if (!bytes || n <= 0) return nullptr;
  auto* b = static_cast<uint8_t*>(rt_alloc(n));
  std::memcpy(b, bytes, static_cast<size_t>(n));
  return b;
}

// ----- reading the dictionary ---------------------------------------------------------------

struct Reader {
  PsDict* dict;

  bool Find(const char* key, PsObject* out) const { return ps_dictfind(dict, key, out) == 0; }
  // A required entry whose type the mask accepts, else typecheck.
  PsObject Need(const char* key, uint32_t mask) const {
    PsObject o;
    if (!Find(key, &o) || ps_verify(mask, &o) != 0) PS_THROW(kPse_typecheck);
    return o;
  }
  double Number(const char* key) const { return ps_num(Need(key, kMaskNumber)); }
  // A number read as an integer (a real truncated toward zero).
  int32_t Integer(const char* key) const {
    // 7.9 gives 7 and -7.9 gives -7. The range is tested before the cast, which would be undefined
    // for a value that does not fit; the negated form also catches NaN.
    const double v = std::trunc(Number(key));
    if (!(v >= -2147483648.0 && v <= 2147483647.0)) PS_THROW(kPse_rangecheck);
    return static_cast<int32_t>(v);
  }
};

// Builds keys such as "RedWidth". The result is a temporary, so its c_str() may be used only
// within the same expression.
std::string Key(const char* prefix, const char* name) { return std::string(prefix) + name; }

// The spot cell of a frequency at the device resolution.
uint32_t CellSize(double resolution, double frequency) {
  // Rounds resolution / frequency to the nearest whole number: 300 / 53 is 5.66 and gives 6. The
  // negated comparisons refuse NaN as well. A frequency more than twice the resolution gives 0,
  // which SampledCell rejects.
  if (!(frequency > 0) || !std::isfinite(frequency)) PS_THROW(kPse_rangecheck);
  const double n = resolution / frequency + 0.5;
  if (!(n < kHtMaxCell + 1.0)) PS_THROW(kPse_limitcheck);
  return static_cast<uint32_t>(n);
}

void Resolution(InterpContext* context, double* x, double* y) {
  *x = *y = 72;
  // Each axis keeps 72 unless the graphics state has a positive resolution for it, so CellSize
  // gets a usable value even without a context.
  if (context && context->GState) {
    if (context->GState->resolution[0] > 0) *x = context->GState->resolution[0];
    if (context->GState->resolution[1] > 0) *y = context->GState->resolution[1];
  }
}

// The byte count of a w x h array of `bytesEach` byte thresholds, checked.
int64_t ArrayBytes(int64_t w, int64_t h, int32_t bytesEach) {
  if (w < 1 || h < 1) PS_THROW(kPse_rangecheck);
  // Dividing the limit avoids forming w * h before it is known to be small enough. The limit
  // counts thresholds, so with two bytes each the result may be twice as large.
  if (w > kHtMaxThresholds / h) PS_THROW(kPse_limitcheck);
  return w * h * bytesEach;
}

// A copy of the first n bytes of a thresholds string; empty: unregistered;
// shorter than the array: rangecheck.
uint8_t* StringThresholds(const PsObject& s, int64_t n) {
  if (s.length == 0) PS_THROW(kPse_unregistered);
  if (s.length < n) PS_THROW(kPse_rangecheck);
  return CopyBytes(s.value.str->chars + s.offset, n);
}

// n bytes read from a thresholds file; ending early: ioerror.
uint8_t* FileThresholds(const PsObject& f, int64_t n) {
  // The caller has already settled n against the limits, so the buffer can be allocated before
  // anything is read.
  if (!f.value.file) PS_THROW(kPse_ioerror);
  auto* b = static_cast<uint8_t*>(rt_alloc(n));
  int64_t got = 0;
  rt_TryBlock blk;
  RT_TRY(blk) { got = FFsRead(f.value.file, b, n); }
  // The read can throw, and b is known only here, so it has to be freed before the error goes on.
  RT_CATCH(blk) {
    rt_free(b);
    rt_RethrowException(&blk.code);
  }
  if (got != n) {
    rt_free(b);
    PS_THROW(kPse_ioerror);
  }
  return b;
}

// Whatever is not a string is taken as a file, so the caller must have limited the type with Need.
uint8_t* Thresholds(const PsObject& t, int64_t n) {
  return t.type == kPsString ? StringThresholds(t, n) : FileThresholds(t, n);
}

// Declared early because the two recurse: NewHt calls Fill, and Fill calls NewHt for the
// components of a type 5 halftone.
PsHt* NewHt(GcoClass* c, const PsObject* object, InterpContext* context, int32_t depth);

// The entries of a dictionary in enumeration order, leaving the table's
// cursor where it was (a forall may be walking the same dictionary).
std::vector<PsDictEntry> Entries(PsDict* dict) {
  // Collecting copies first means that code working on the entries is not in the middle of a table
  // walk, and the cursor can be restored right away.
  std::vector<PsDictEntry> v;
  HTABLE* t = dict->table;
  const int32_t bucket = t->cursorBucket;
  HtNode* node = t->cursorNode;
  HTABLE_Rewind(t);
  while (void* e = HTABLE_Next(t)) v.push_back(*static_cast<PsDictEntry*>(e));
  t->cursorBucket = bucket;
  t->cursorNode = node;
  return v;
}

// Reads the entries that h->type calls for. Any step may throw with h half filled; NewHt then
// discards h, so whatever is allocated here must be stored in h at once to be released.
void Fill(PsHt* h, InterpContext* context, const Reader& r, int32_t depth) {
  double xres, yres;
  Resolution(context, &xres, &yres);
  switch (h->type) {
    case 1:
      h->angle = r.Number("Angle");
      h->frequency = r.Number("Frequency");
      h->spot = r.Need("SpotFunction", kMaskProc);
      // The cell has one size per axis: at 300 by 600 dpi and frequency 60 it is 5 wide and 10
      // high.
      h->width = CellSize(xres, h->frequency);
      h->height = CellSize(yres, h->frequency);
      h->name = CopyText("Gray");
      break;
    case 2:
      // Each component has its own keys, such as RedAngle, and all four must be present.
      for (int i = 0; i < 4; ++i) {
        h->compName[i] = CopyText(kComponentNames[i]);
        h->compAngle[i] = r.Number(Key(kComponentNames[i], "Angle").c_str());
        h->compFrequency[i] = r.Number(Key(kComponentNames[i], "Frequency").c_str());
        h->compSpot[i] = r.Need(Key(kComponentNames[i], "SpotFunction").c_str(), kMaskProc);
        h->compWidth[i] = CellSize(xres, h->compFrequency[i]);
        h->compHeight[i] = CellSize(yres, h->compFrequency[i]);
      }
      break;
    case 3: {
      const int32_t w = r.Integer("Width"), hh = r.Integer("Height");
      const PsObject t = r.Need("Thresholds", kMaskString);
      // ArrayBytes comes before the casts to unsigned, so a negative width or height is refused
      // and cannot turn into a huge one.
      const int64_t n = ArrayBytes(w, hh, 1);
      h->width = static_cast<uint32_t>(w);
      h->height = static_cast<uint32_t>(hh);
      h->thresholds = StringThresholds(t, n);
      // Kept beside the array because PsHt_Clone needs the byte count to copy it.
      h->thresholdBytes = n;
      h->name = CopyText("Gray");
      break;
    }
    case 4: {
      PsObject tf;
      // The mere presence of this entry refuses a type 4 dictionary; its value is not looked at.
      if (r.Find("TransferFunction", &tf)) PS_THROW(kPse_typecheck);
      for (int i = 0; i < 4; ++i) {
        h->compName[i] = CopyText(kComponentNames[i]);
        const int32_t w = r.Integer(Key(kComponentNames[i], "Width").c_str());
        const int32_t hh = r.Integer(Key(kComponentNames[i], "Height").c_str());
        const PsObject t = r.Need(Key(kComponentNames[i], "Thresholds").c_str(), kMaskString);
        // Tested before the dimensions, so an empty string reports unregistered even when the
        // width or height is bad too.
        if (t.length == 0) PS_THROW(kPse_unregistered);
        const int64_t n = ArrayBytes(w, hh, 1);
        h->compWidth[i] = static_cast<uint32_t>(w);
        h->compHeight[i] = static_cast<uint32_t>(hh);
        h->compThresholds[i] = StringThresholds(t, n);
        h->compThresholdBytes[i] = n;
      }
      break;
    }
    case 5: {
      // Only entries whose value is a dictionary are components; others, such as HalftoneType
      // itself, are passed over. Gathering them first gives the size of the subs array.
      std::vector<PsDictEntry> comps;
      for (const PsDictEntry& e : Entries(r.dict))
        if (e.value.type == kPsDict) comps.push_back(e);
      // At least one slot is allocated, so that a type 5 halftone without components does not ask
      // for a block of size zero.
      h->subs = static_cast<PsHt**>(rt_clallocX(std::max<size_t>(comps.size(), 1), sizeof(PsHt*)));
      for (const PsDictEntry& e : comps) {
        if (e.key.type != kPsName && e.key.type != kPsString) PS_THROW(kPse_typecheck);
        PsObject t;
        // A component must describe a single colour, which rules out types 2, 4 and 5. Other
        // unsuitable types are left for NewHt to refuse.
        if (ps_dictfind(e.value.value.dict, "HalftoneType", &t) != 0 || t.type != kPsInteger ||
            t.value.i == 2 || t.value.i == 4 || t.value.i == 5)
          PS_THROW(kPse_typecheck);
        PsHt* sub = NewHt(PsHtBind(), &e.value, context, depth + 1);
        // Stored and counted right after creation, so a later failure releases it along with h.
        // nSub covers only slots that are filled.
        h->subs[h->nSub++] = sub;
        // The key names the component. A string key may be a part of a longer string, hence the
        // offset; both kinds carry their length.
        const char* text = e.key.type == kPsName
                               ? e.key.value.name
                               : reinterpret_cast<const char*>(e.key.value.str->chars + e.key.offset);
        // Replaces the name Fill gave the component, "Gray", with the key under which it was
        // found.
        rt_free(sub->name);
        sub->name = CopyText(text, e.key.length);
      }
      break;
    }
    case 6:
    case 16: {
      // Type 16 has two bytes per threshold, so a 4 by 4 array takes 32 bytes instead of 16.
      const int32_t each = h->type == 16 ? 2 : 1;
      PsObject v;
      if (h->type == 16) {
        // The second rectangle is optional, and Integer would throw on a missing key, so Find
        // comes first.
        if (r.Find("Width2", &v)) h->width2 = r.Integer("Width2");
        if (r.Find("Height2", &v)) h->height2 = r.Integer("Height2");
      }
      const int32_t w = r.Integer("Width"), hh = r.Integer("Height");
      const PsObject t = r.Need("Thresholds", kMaskFile);
      // Gives unregistered here; ArrayBytes alone would report rangecheck for the same sizes.
      if (w < 1 || hh < 1) PS_THROW(kPse_unregistered);
      int64_t n = ArrayBytes(w, hh, each);
      // The second rectangle of a type 16 halftone follows the first.
      if (h->width2 > 0 && h->height2 > 0) n += ArrayBytes(h->width2, h->height2, each);
      // Each rectangle passed its own check, but two of them with two bytes per threshold could
      // reach four times the limit, so the sum is capped as well. This comes before the read, so a
      // refused halftone takes nothing from the file.
      if (n > kHtMaxThresholds * 2) PS_THROW(kPse_limitcheck);
      h->width = static_cast<uint32_t>(w);
      h->height = static_cast<uint32_t>(hh);
      h->thresholds = FileThresholds(t, n);
      h->thresholdBytes = n;
      h->name = CopyText("Gray");
      break;
    }
    case 10: {
      // With squares of 3 and 4 the array has 9 + 16 = 25 bytes. The angle is atan(4 / 3), about
      // 0.927 radians, and at 300 dpi the frequency is 300 / 5 = 60.
      const int32_t x = r.Integer("Xsquare"), y = r.Integer("Ysquare");
      if (x < 1 || y < 1) PS_THROW(kPse_rangecheck);
      const PsObject t = r.Need("Thresholds", kMaskFile | kMaskString);
      // The two squares of the array, X x X then Y x Y.
      const int64_t n = ArrayBytes(x, x, 1) + ArrayBytes(y, y, 1);
      h->xsquare = x;
      h->ysquare = y;
      h->width = static_cast<uint32_t>(x);
      h->height = static_cast<uint32_t>(y);
      h->angle = std::atan(static_cast<double>(y) / x);
      // The two resolutions are averaged, and the products are formed as doubles because x * x
      // could overflow an int.
      h->frequency = (xres + yres) / 2 / std::sqrt(double(x) * x + double(y) * y);
      h->thresholds = Thresholds(t, n);
      h->thresholdBytes = n;
      h->name = CopyText("Gray");
      break;
    }
    // Reached by numbers within 1 to 16 that have no case above, such as 7 or 12.
    default:
      PS_THROW(kPse_typecheck);
  }
}

PsHt* NewHt(GcoClass* c, const PsObject* object, InterpContext* context, int32_t depth) {
  PsHtBind_C(c);
  // A missing or null object gives unregistered, any other object that is not a dictionary
  // typecheck. These tests come before the allocation, so they have nothing to clean up.
  if (!object || object->type == kPsNull) PS_THROW(kPse_unregistered);
  if (object->type != kPsDict) PS_THROW(kPse_typecheck);
  const Reader r{object->value.dict};
  PsObject t;
  if (!r.Find("HalftoneType", &t) || t.type != kPsInteger || t.value.i < 1 || t.value.i > 16)
    PS_THROW(kPse_typecheck);
  if (depth > 1) PS_THROW(kPse_limitcheck);  // components of a type 5 do not nest
  auto* h = GenericAlloc<PsHt>(c);
  // The context is kept for later: SpotValue runs the spot procedure in it and SampledCell reads
  // its resolution. It must therefore stay valid as long as those are called.
  h->context = context;
  h->type = static_cast<uint32_t>(t.value.i);
  h->dict = *object;
  // Types without spot functions still carry these objects, so they are given a defined null value
  // before anything can fail.
  ps_null(&h->spot);
  for (PsObject& s : h->compSpot) ps_null(&s);
  rt_TryBlock blk;
  RT_TRY(blk) {
    PsObject name;
    // The name is optional, and an empty one or one of another type is ignored without an error.
    if (r.Find("HalftoneName", &name)) {
      if (name.type == kPsName && name.length > 0)
        h->halftoneName = CopyText(name.value.name, name.length);
      else if (name.type == kPsString && name.length > 0)
        h->halftoneName =
            CopyText(reinterpret_cast<const char*>(name.value.str->chars + name.offset), name.length);
    }
    Fill(h, context, r, depth);
  }
  RT_CATCH(blk) {
    // Discarding h goes through PsHt_Destroy, which frees whatever Fill had stored up to the
    // failure.
    GCO_Discard(h);
    rt_RethrowException(&blk.code);
  }
  return h;
}

// Starts at depth 0; Fill passes 1 for the components of a type 5 halftone.
PsHt* PsHt_New(GcoClass* c, const PsObject* object, InterpContext* context) {
  return NewHt(c, object, context, 0);
}

// ----- lifetime ---------------------------------------------------------------------------------

void PsHt_Destroy(PsHt* h) {
  rt_free(h->thresholds);
  rt_free(h->name);
  rt_free(h->halftoneName);
  for (int i = 0; i < 4; ++i) {
    rt_free(h->compThresholds[i]);
    rt_free(h->compName[i]);
  }
  if (h->subs) {
    // Only the first nSub slots are visited. When Fill failed halfway, those are the components
    // that were finished.
    for (int32_t i = 0; i < h->nSub; ++i) GCO_Discard(h->subs[i]);
    rt_free(h->subs);
  }
  Generic_Destroy(gco::AsGeneric(h));
}

Generic* PsHt_Clone(PsHt* h) {
  auto* c = GenericAlloc<PsHt>(GCO_ClassOf(gco::AsGeneric(h)));
  // The bytewise copy brings over all plain fields but would also overwrite the new object's own
  // header, so that is saved and put back.
  Generic header = c->super;
  std::memcpy(static_cast<void*>(c), h, sizeof(PsHt));
  c->super = header;
  // After the copy, c and h point to the same memory. Each owned pointer is replaced by a copy of
  // its own, and a new owning field must be added here, or both objects would free it.
  c->thresholds = CopyBytes(h->thresholds, h->thresholdBytes);
  c->name = CopyText(h->name);
  c->halftoneName = CopyText(h->halftoneName);
  for (int i = 0; i < 4; ++i) {
    c->compThresholds[i] = CopyBytes(h->compThresholds[i], h->compThresholdBytes[i]);
    c->compName[i] = CopyText(h->compName[i]);
  }
  if (h->subs) {
    c->subs = static_cast<PsHt**>(rt_clallocX(std::max(h->nSub, 1), sizeof(PsHt*)));
    // Components are cloned as well, so renaming one in the copy leaves the original alone.
    for (int32_t i = 0; i < h->nSub; ++i) c->subs[i] = GenericClone(h->subs[i]);
  }
  return gco::AsGeneric(c);
}

// ----- accessors ------------------------------------------------------------------------------------

int32_t PsHt_GetNComponents(PsHt* h) {
  // This count bounds the index i of the accessors through InRange. Types 2 and 4 have four
  // components, type 5 those found in its dictionary, and the rest one.
  if (h->type == 2 || h->type == 4) return 4;
  if (h->type == 5) return h->nSub;
  return 1;
}

bool PerComponent(const PsHt* h) { return h->type == 2 || h->type == 4; }
bool InRange(PsHt* h, int32_t i) { return i >= 0 && i < PsHt_GetNComponents(h); }
// Null for other types and for an index out of range. The pointer is lent: no use is added for the
// caller.
PsHt* Sub(PsHt* h, int32_t i) { return h->type == 5 && InRange(h, i) ? h->subs[i] : nullptr; }

const PsObject* PsHt_GetDict(PsHt* h) { return &h->dict; }
uint32_t PsHt_GetType(PsHt* h) { return h->type; }
PsHt* PsHt_GetComponent(PsHt* h, int32_t i) { return Sub(h, i); }

// The text belongs to the halftone or its component and is valid until that is renamed or
// destroyed.
const char* PsHt_GetComponentName(PsHt* h, int32_t i) {
  if (!InRange(h, i)) return nullptr;
  if (PerComponent(h)) return h->compName[i];
  if (h->type == 5) return h->subs[i]->name;
  return h->name;
}

void PsHt_SetComponentName(PsHt* h, int32_t i, const char* text, int32_t length) {
  if (!InRange(h, i)) return;
  // Finds where the name is stored, so that one piece of code can replace it in all three layouts.
  char** slot = PerComponent(h) ? &h->compName[i] : (h->type == 5 ? &h->subs[i]->name : &h->name);
  rt_free(*slot);
  *slot = nullptr;
  // Copies at most length characters and stops at a zero: "Cyan" with length 3 gives "Cya". The
  // text must end in a zero, since strlen is applied to it. Null or empty text leaves the
  // component without a name.
  if (text && length > 0 && text[0]) *slot = CopyText(text, std::strlen(text) < size_t(length) ? std::strlen(text) : size_t(length));
}

const uint8_t* PsHt_GetThresholds(PsHt* h, int32_t i) {
  if (!InRange(h, i)) return nullptr;
  // Null for type 2, as for type 1, since those have spot functions and no threshold array.
  if (PerComponent(h)) return h->compThresholds[i];
  if (h->type == 5) return h->subs[i]->thresholds;
  return h->thresholds;
}

uint32_t PsHt_GetWidth(PsHt* h, int32_t i) {
  if (!InRange(h, i)) return 0;
  // For types with spot functions this is the cell width worked out when the dictionary was read;
  // for the others it is a size given in the dictionary.
  if (PerComponent(h)) return h->compWidth[i];
  if (h->type == 5) return h->subs[i]->width;
  return h->width;
}

uint32_t PsHt_GetHeight(PsHt* h, int32_t i) {
  if (!InRange(h, i)) return 0;
  if (PerComponent(h)) return h->compHeight[i];
  if (h->type == 5) return h->subs[i]->height;
  return h->height;
}

double PsHt_GetAngle(PsHt* h, int32_t i) {
  // Only types 1 and 2 answer here. A type 5 halftone gives 0 even if a component has an angle;
  // ask that component, from PsHt_GetComponent, instead.
  if (h->type == 1 && i == 0) return h->angle;
  if (h->type == 2 && InRange(h, i)) return h->compAngle[i];
  return 0;
}

double PsHt_GetFrequency(PsHt* h, int32_t i) {
  if (h->type == 1 && i == 0) return h->frequency;
  if (h->type == 2 && InRange(h, i)) return h->compFrequency[i];
  return 0;
}

// The spot function and frequency of component i (typecheck when it has none).
const PsObject* Spot(PsHt* h, int32_t i, double* frequency) {
  // The range is checked first, because the code below indexes compSpot and subs without another
  // test.
  if (!InRange(h, i)) PS_THROW(kPse_rangecheck);
  if (h->type == 1) {
    *frequency = h->frequency;
    return &h->spot;
  }
  if (h->type == 2) {
    *frequency = h->compFrequency[i];
    return &h->compSpot[i];
  }
  // Of the components of a type 5 halftone, only those of type 1 have a spot function.
  if (h->type == 5 && h->subs[i]->type == 1) {
    *frequency = h->subs[i]->frequency;
    return &h->subs[i]->spot;
  }
  PS_THROW(kPse_typecheck);
}

double PsHt_SpotValue(PsHt* h, int32_t i, double x, double y) {
  double f;
  const PsObject* spot = Spot(h, i, &f);
  const double in[2] = {x, y};
  double out;
  // Calls the PostScript procedure with x and y and takes one number back. It may throw, so a
  // caller holding memory must be ready to free it.
  ps_call_numbers(h->context, spot, in, 2, &out, 1);
  return out;
}

// The side n of the sampled cell and its step r (resolution / frequency).
int32_t SampledCell(PsHt* h, int32_t i, double* r) {
  double f;
  // Called for the frequency; it also throws for a component without a spot function, before
  // anything is allocated.
  Spot(h, i, &f);
  double xres, yres;
  Resolution(h->context, &xres, &yres);
  // The sampled cell is square and uses the horizontal resolution for both sides. The resolution
  // is read now, so n can differ from the stored width if it has changed since.
  const uint32_t n = CellSize(xres, f);
  // n is 0 when the frequency is too high: 72 / 200 + 0.5 is 0.86. The product is formed in 64
  // bits, so the comparison cannot be spoiled by overflow.
  if (n < 1 || int64_t{n} * n > kHtMaxSampledCells) PS_THROW(kPse_limitcheck);
  *r = xres / f;
  return static_cast<int32_t>(n);
}

uint8_t* PsHt_SampleSpot(PsHt* h, int32_t i, int32_t* width, int32_t* height) {
  double r;
  const int32_t n = SampledCell(h, i, &r);
  // The caller owns the returned cell.
  auto* cell = static_cast<uint8_t*>(rt_alloc(int64_t{n} * n));
  rt_TryBlock blk;
  RT_TRY(blk) {
    for (int32_t j = 0; j < n; ++j)
      for (int32_t k = 0; k < n; ++k) {
        // Steps by the unrounded r, so the spacing follows the true frequency. With r = 5 the
        // inputs are -1, -0.6, -0.2, 0.2 and 0.6. As n is at most r + 0.5, they stay below 1.
        const double v = PsHt_SpotValue(h, i, 2 * k / r - 1, 2 * j / r - 1);
        // Maps -1 to 0, 0 to 127 and 1 to 254; 255 is not used. Results outside the range go to
        // the nearer end.
        cell[j * n + k] = v < -1 ? 0 : v > 1 ? 254 : static_cast<uint8_t>((v + 1) * 127);
      }
  }
  RT_CATCH(blk) {
    rt_free(cell);
    rt_RethrowException(&blk.code);
  }
  *width = *height = n;
  return cell;
}

// Unlike PsHt_SampleSpot, this uses only the order of the spot values: the cells are ranked and
// the ranks spread evenly over the thresholds, whatever the shape of the function.
uint8_t* PsHt_BuildThresholds(PsHt* h, int32_t i, int32_t* width, int32_t* height) {
  double r;
  const int32_t n = SampledCell(h, i, &r);
  const int64_t cells = int64_t{n} * n;
  std::vector<double> value(static_cast<size_t>(cells));
  for (int32_t j = 0; j < n; ++j)
    for (int32_t k = 0; k < n; ++k) {
      const double v = PsHt_SpotValue(h, i, 2 * k / r - 1, 2 * j / r - 1);
      // NaN has no place in an ordering and would break the sort, so it counts as 0.
      value[static_cast<size_t>(j * n + k)] = std::isnan(v) ? 0 : std::clamp(v, -1.0, 1.0);
    }
  std::vector<int64_t> order(static_cast<size_t>(cells));
  std::iota(order.begin(), order.end(), 0);
  // Sorts cell indices, not values, so the rank can be written back to its cell. Equal values keep
  // row order, which makes the result repeatable.
  std::stable_sort(order.begin(), order.end(),
                   [&](int64_t a, int64_t b) { return value[size_t(a)] < value[size_t(b)]; });
  // Allocated after the last call of the spot function, so there is no buffer to free if that
  // throws. The caller owns it.
  auto* t = static_cast<uint8_t*>(rt_alloc(cells));
  // Rank m becomes 255 * m / cells: four cells get 0, 63, 127 and 191. The result stays below 255,
  // and with more than 255 cells several share a threshold.
  for (int64_t m = 0; m < cells; ++m) t[order[size_t(m)]] = static_cast<uint8_t>(255 * m / cells);
  *width = *height = n;
  return t;
}

}  // namespace

// PsHt_Clone and PsHt_Destroy are registered here for the generic calls, which is how cloning or
// discarding a type 5 halftone reaches its components.
GCO_CLASS(PsHt, {
    .instance = {gco::slot<GenericOp::Destroy, PsHt_Destroy>(),
                 gco::slot<GenericOp::Clone, PsHt_Clone>(),
                 gco::slot<PsHtOp::GetDict, PsHt_GetDict>(),
                 gco::slot<PsHtOp::SetComponentName, PsHt_SetComponentName>(),
                 gco::slot<PsHtOp::GetComponentName, PsHt_GetComponentName>(),
                 gco::slot<PsHtOp::GetNComponents, PsHt_GetNComponents>(),
                 gco::slot<PsHtOp::GetAngle, PsHt_GetAngle>(),
                 gco::slot<PsHtOp::GetFrequency, PsHt_GetFrequency>(),
                 gco::slot<PsHtOp::SpotValue, PsHt_SpotValue>(),
                 gco::slot<PsHtOp::GetThresholds, PsHt_GetThresholds>(),
                 gco::slot<PsHtOp::GetWidth, PsHt_GetWidth>(),
                 gco::slot<PsHtOp::GetHeight, PsHt_GetHeight>(),
                 gco::slot<PsHtOp::GetType, PsHt_GetType>(),
                 gco::slot<PsHtOp::SampleSpot, PsHt_SampleSpot>(),
                 gco::slot<PsHtOp::BuildThresholds, PsHt_BuildThresholds>(),
                 gco::slot<PsHtOp::GetComponent, PsHt_GetComponent>()},
    .klass = {gco::slot<PsHtCls::New, PsHt_New>()},
})
