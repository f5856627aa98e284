// The PDF document and image-library interfaces, absent in this system.
//
// The programming interface calls them (only when the context's PdfEnabled
// is set, for the PDF branches) and relies on their answers: no PDF
// document is ever opened, so every source is PostScript, and every
// image-library hook reports success without doing anything.
#pragma once

#include <cstdint>

#include "runtime/gco.h"
#include "interp/interp.h"

struct FFs;

// A PDF document: 150 instance operations (slots 2 to 151) and seven class
// operations (class slots 6 to 12). Slots 2 to 5 are Generic's; every other
// operation ignores its arguments and answers 0 (slot 82: 0.0).
struct Pdf {
  using Super = Generic;
  Generic super;
};
// The class binder is part of the exported C interface; the class
// declaration that follows keeps this linkage.
RT_EXPORT GcoClass* PdfBind();
GCO_DECLARE_CLASS(Pdf);
GCO_SLOT_COUNTS(Pdf, 150, 11);

namespace PdfOp {
// Instance operation k (6..151 except 82): answers 0.
template <int k>
using Op = gco::Slot<k, int64_t(Pdf*)>;
// The one operation with a floating-point answer.
using Real = gco::Slot<82, double(Pdf*)>;
}  // namespace PdfOp
namespace PdfCls {
// Class operations 6 to 10: answer 0.
template <int k>
using Op = gco::Slot<k, int64_t(GcoClass*)>;
// Opens a PDF document from a stream / from a file name: always null.
using OpenStream = gco::Slot<11, Pdf*(GcoClass*, FFs* stream, InterpContext* context)>;
using OpenFile = gco::Slot<12, Pdf*(GcoClass*, const char* path, InterpContext* context)>;
}  // namespace PdfCls

// Null: no document (the source is PostScript).
inline Pdf* PdfOpenStream(FFs* stream, InterpContext* context) {
  return gco::ccall<PdfCls::OpenStream>(PdfBind(), stream, context);
}
inline Pdf* PdfOpenFile(const char* path, InterpContext* context) {
  return gco::ccall<PdfCls::OpenFile>(PdfBind(), path, context);
}

// There is no page-description class: null.
RT_EXPORT GcoClass* PDEBind();

// The image library's hooks. FreeImageProcess is called once before a job
// runs; its 0 lets the job run. The others have no caller here.
RT_EXPORT int32_t FreeImageProcess(InterpContext* context);
RT_EXPORT int32_t FreeImageScale(InterpContext* context, void* image);
RT_EXPORT int32_t FreeImageExtent(InterpContext* context, void* image);
RT_EXPORT int32_t FreeImageICC(InterpContext* context, void* image);
RT_EXPORT void* FreeImageAllocate(InterpContext* context, int32_t width, int32_t height,
                                  int32_t bitsPerPixel);
RT_EXPORT int32_t FreeImageGetWidth(void* image);
RT_EXPORT int32_t FreeImageGetHeight(void* image);
RT_EXPORT void* FreeImageGetBits(void* image);
RT_EXPORT void* FreeImageGetInfo(void* image);
RT_EXPORT void* FreeImageColorQuantize(void* image, int32_t method);
RT_EXPORT void FreeImageUnload(void* image);
RT_EXPORT int32_t FreeImageSave(void* image, const char* path, int32_t flags);

// The device-report hooks of start-up and shut-down, the debugger hook of
// the `debug` operator and the device dump: nothing to do, answer 0.
RT_EXPORT int32_t dvrep_install(InterpContext* context);
RT_EXPORT int32_t dvrep_release(InterpContext* context);
RT_EXPORT int32_t psdebug();
RT_EXPORT int32_t psdvdump(InterpContext* context);
