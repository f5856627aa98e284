// The absent PDF document and image-library interfaces: entry points that
// exist, are exported and are called, and do nothing.
#include "ops/pspdf.h"

#include <utility>

namespace {

int64_t Pdf_Nothing(Pdf*) { return 0; }
double Pdf_Zero(Pdf*) { return 0.0; }
int64_t Pdf_ClassNothing(GcoClass*) { return 0; }
Pdf* Pdf_OpenStream(GcoClass*, FFs*, InterpContext*) { return nullptr; }
Pdf* Pdf_OpenFile(GcoClass*, const char*, InterpContext*) { return nullptr; }

// The entry of instance operation k: 0, or 0.0 for slot 82.
template <int k>
GcoSlotEntry PdfEntry() {
  if constexpr (k == 82)
    return gco::slot<PdfOp::Real, Pdf_Zero>();
  else
    return gco::slot<PdfOp::Op<k>, Pdf_Nothing>();
}

// The definition: slots 2 to 5 stay Generic's (no instance is ever made);
// every other operation answers nothing.
template <size_t... I>
const GcoClassDef* PdfDefinition(std::index_sequence<I...>) {
  static const GcoClassDef def = {
      .instance = {PdfEntry<static_cast<int>(I) + 6>()...},
      .klass = {gco::slot<PdfCls::Op<6>, Pdf_ClassNothing>(),
                gco::slot<PdfCls::Op<7>, Pdf_ClassNothing>(),
                gco::slot<PdfCls::Op<8>, Pdf_ClassNothing>(),
                gco::slot<PdfCls::Op<9>, Pdf_ClassNothing>(),
                gco::slot<PdfCls::Op<10>, Pdf_ClassNothing>(),
                gco::slot<PdfCls::OpenStream, Pdf_OpenStream>(),  // no document
                gco::slot<PdfCls::OpenFile, Pdf_OpenFile>()},     // no document
  };
  return &def;
}

}  // namespace

GCO_CLASS(Pdf, *PdfDefinition(std::make_index_sequence<146>()))

GcoClass* PDEBind() { return nullptr; }

int32_t FreeImageProcess(InterpContext*) { return 0; }
int32_t FreeImageScale(InterpContext*, void*) { return 0; }
int32_t FreeImageExtent(InterpContext*, void*) { return 0; }
int32_t FreeImageICC(InterpContext*, void*) { return 0; }
void* FreeImageAllocate(InterpContext*, int32_t, int32_t, int32_t) { return nullptr; }
int32_t FreeImageGetWidth(void*) { return 0; }
int32_t FreeImageGetHeight(void*) { return 0; }
void* FreeImageGetBits(void*) { return nullptr; }
void* FreeImageGetInfo(void*) { return nullptr; }
void* FreeImageColorQuantize(void*, int32_t) { return nullptr; }
void FreeImageUnload(void*) {}
int32_t FreeImageSave(void*, const char*, int32_t) { return 0; }

int32_t dvrep_install(InterpContext*) { return 0; }
int32_t dvrep_release(InterpContext*) { return 0; }
int32_t psdebug() { return 0; }
int32_t psdvdump(InterpContext*) { return 0; }
