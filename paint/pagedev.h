// The page device: the page-device parameters (PageSize, NumCopies,
// BeginPage, EndPage and the rest) that setpagedevice changes and
// currentpagedevice reports. Each gsave level holds one, shared with the
// enclosing level until it is changed (copy on write: PageDevWritable).
#pragma once

#include <cstdint>

#include "runtime/gco.h"
#include "interp/gstate.h"
#include "interp/interp.h"
#include "interp/psobj.h"

constexpr int32_t kPageDevKeys = 31;

struct PageDev {
  using Super = Generic;
  Generic super;
  InterpContext* context;
  uint32_t isNull;              // a null device has no parameters
  PsObject values[kPageDevKeys];
};
GCO_DECLARE_CLASS(PageDev);

// Indices of the keys the painting layer reads.
constexpr int32_t kPdPageSize = 0;
constexpr int32_t kPdInputAttributes = 4;
constexpr int32_t kPdNumCopies = 9;
constexpr int32_t kPdInstall = 25;
constexpr int32_t kPdBeginPage = 26;
constexpr int32_t kPdEndPage = 27;

// The key names in table order.
const char* PageDevKeyName(int32_t i);

// A page device with the defaults (one use).
PageDev* PageDevNew(InterpContext* context);
// The page device of the current gsave level (lent), or null.
PageDev* PageDevCurrent(InterpContext* context);
// The current page device made private to the current level first (lent).
PageDev* PageDevWritable(InterpContext* context);
// A copy sharing the parameter objects (one use).
PageDev* PageDevCopy(PageDev* d);
bool PageDevSameAs(PageDev* a, PageDev* b);
void PageDevSetNull(PageDev* d);
// Stores a value: false for a null device or an unknown key;
// configurationerror for a type the key does not allow (dictionaries are
// merged into a private copy of the stored dictionary).
bool PageDevPut(PageDev* d, const PsObject* key, const PsObject* value);
bool PageDevGet(PageDev* d, const char* key, PsObject* out);
void PageDevPutAll(PageDev* d, const PsObject* dict);
// A new dictionary with the 31 keys (empty for a null device).
void PageDevToDict(PageDev* d, PsObject* out);
// 0 when PageSize is unset ([792 792]), else 1 with the size in out.
int PageDevPageSize(PageDev* d, float out[2]);

// BeginPage scheduled / EndPage run (see interp/gstate.h).
void pd_beginpage(InterpContext* context, PageDev* device);
bool pd_endpage(InterpContext* context, PageDev* device, int32_t reason);
