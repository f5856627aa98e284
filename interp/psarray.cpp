// Array storage: creation, element access and stores with save logging.
#include <vector>

#include "interp/vmstate.h"
#include "interp/interp.h"
#include "interp/psobj.h"
#include "interp/pserror.h"
#include "interp/psstr.h"
#include "interp/psvm.h"

namespace {

void CheckArray(const PsObject* array) {
  if (array->type != kPsArray) PS_THROW(kPse_typecheck);
}

// A local composite may not go into a global array while LimitAccess >= 0.
void CheckLocalIntoGlobal(InterpContext* context, bool arrayGlobal, const PsObject* value) {
  if (arrayGlobal && ps_is_composite(value->type) && !psisglob_(context, value) &&
      context->LimitAccess >= 0)
    PS_THROW(kPse_invalidaccess);
}

// Stores value into slot i of an array already checked.
void Store(InterpContext* context, const PsObject* array, bool arrayGlobal, int64_t i,
           const PsObject* value) {
  PsObject* slot = array->value.array + i;
  if (psobjsame(slot, value)) return;
  const int32_t current = pssavedepth(context);
  // A slot of a local array older than the current level is logged unless
  // its element says the slot is in this level's log already. A local
  // composite of a save level above 0 in a global array (stored while the
  // local-into-global check is off), or a file whose stream a restore will
  // discard, is logged as well: the restore that frees what it refers to
  // puts the old element back.
  const bool dangling = arrayGlobal && psobjdangles_(context, value);
  if (!context->RestoreInProgress &&
      (dangling || (!arrayGlobal && psobjlevel_(context, array) < current &&
                    psslotlevel_(context, slot) < current)))
    VmStateLogSlot(ps_vmstate(context), slot);
  PsObject stored = *value;
  if (!ps_has_storage_level(value->type)) stored.level = static_cast<uint16_t>(current);
  *slot = stored;
}

}  // namespace

void psacreat_(InterpContext* context, PsObject* out, uint8_t attributes, int64_t n) {
  if (n < 0 || n > kPsMaxArray) PS_THROW(kPse_rangecheck);
  auto* elements = static_cast<PsObject*>(psalloc(context, n * int64_t{sizeof(PsObject)}));
  for (int64_t k = 0; k < n; ++k) ps_null(&elements[k]);
  PsValue v;
  v.array = elements;
  PsObject a = ps_make(kPsArray, attributes, v, static_cast<uint16_t>(n));
  a.level = static_cast<uint16_t>(pssavedepth(context));
  *out = a;
}

void psaget(const PsObject* array, int64_t i, PsObject* out) {
  CheckArray(array);
  if (i < 0 || i >= array->length) PS_THROW(kPse_rangecheck);
  *out = array->value.array[i];
}

void psagetin_(const PsObject* array, int64_t i, int64_t n, PsObject* out) {
  CheckArray(array);
  if (i < 0 || n < 0 || i + n > array->length) PS_THROW(kPse_rangecheck);
  PsObject view = *array;
  view.value.array = array->value.array + i;
  view.offset = static_cast<uint16_t>(array->offset + i);
  view.length = static_cast<uint16_t>(n);
  *out = view;
}

namespace {

// The store of psaput_ after its type, range and access checks, at save
// level `current`.
inline void PutChecked(InterpContext* context, const PsObject* array, int64_t i,
                       const PsObject* value, int32_t current) {
  if (!ps_is_composite(value->type) && value->type != kPsFile && current == 0) {
    // At save level 0 nothing is logged, and a simple value needs no
    // local-into-global check: the store alone.
    PsObject* slot = array->value.array + i;
    PsObject stored = *value;
    stored.level = 0;
    *slot = stored;
    return;
  }
  const bool global = psisglob_(context, array) != 0;
  CheckLocalIntoGlobal(context, global, value);
  Store(context, array, global, i, value);
}

}  // namespace

void psaput_(InterpContext* context, const PsObject* array, int64_t i, const PsObject* value) {
  if (value->type == kPsString) PSSTR_Use(value);
  CheckArray(array);
  if (i < 0 || i >= array->length) PS_THROW(kPse_rangecheck);
  if ((array->attributes & kPsAccessMask) != 0) PS_THROW(kPse_invalidaccess);
  PutChecked(context, array, i, value, pssavedepth(context));
}

void psaputn_(InterpContext* context, const PsObject* array, const PsObject* first,
              int64_t step, int64_t n) {
  if (n <= 0) return;
  CheckArray(array);
  if (n > array->length) PS_THROW(kPse_rangecheck);
  if ((array->attributes & kPsAccessMask) != 0) PS_THROW(kPse_invalidaccess);
  const int32_t current = pssavedepth(context);
  const PsObject* value = first;
  PsObject* slots = array->value.array;
  for (int64_t k = 0; k < n; ++k, value += step) {
    const uint8_t type = value->type;
    if (current == 0 && !ps_is_composite(type) && type != kPsFile) {
      // PutChecked's first case, without the call.
      PsObject stored = *value;
      stored.level = 0;
      slots[k] = stored;
      continue;
    }
    if (type == kPsString) PSSTR_Use(value);
    PutChecked(context, array, k, value, current);
  }
}

void psaputin_(InterpContext* context, const PsObject* array, const PsObject* source, int64_t i) {
  CheckArray(array);
  CheckArray(source);
  if (i < 0 || i + source->length > array->length) PS_THROW(kPse_rangecheck);
  if ((array->attributes & kPsAccessMask) != 0) PS_THROW(kPse_invalidaccess);
  const bool global = psisglob_(context, array) != 0;
  // Every element is checked before the first is stored, and the source is
  // read through a copy, so that a failing or overlapping putinterval does
  // not leave the array half changed or read back what it just wrote.
  std::vector<PsObject> elements(source->value.array, source->value.array + source->length);
  for (const PsObject& e : elements) CheckLocalIntoGlobal(context, global, &e);
  for (size_t k = 0; k < elements.size(); ++k) {
    if (elements[k].type == kPsString) PSSTR_Use(&elements[k]);
    Store(context, array, global, i + static_cast<int64_t>(k), &elements[k]);
  }
}

void psar_getfloats(const PsObject* array, float* out, int64_t n) {
  CheckArray(array);
  if (array->length < n) PS_THROW(kPse_rangecheck);
  for (int64_t k = 0; k < n; ++k) {
    const PsObject& e = array->value.array[k];
    if (!ps_is_number(e)) PS_THROW(kPse_typecheck);
    out[k] = ps_num(e);
  }
}
