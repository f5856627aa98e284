// The absent PDF and image-library interfaces answer "nothing here".
#include <gtest/gtest.h>

#include "streams/ffs.h"
#include "runtime_fixture.h"
#include "ops/pspdf.h"

using PdfAbsentTest = RuntimeTest;

TEST_F(PdfAbsentTest, NoDocumentIsEverOpened) {
  InterpContext* context = static_cast<InterpContext*>(rt_clalloc(sizeof(InterpContext)));
  context->host.PdfEnabled = 1;
  const char pdf[] = "%PDF-1.4\n1 0 obj << >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";
  GcoRef<FFsBuf> source(FFsBufNew(pdf, sizeof pdf - 1));
  EXPECT_EQ(PdfOpenStream(gco::Up<FFs>(source.get()), context), nullptr);
  EXPECT_EQ(PdfOpenFile("document.pdf", context), nullptr);
  // The other class operations answer 0 as well.
  GcoClass* c = PdfBind();
  EXPECT_EQ(gco::ccall<PdfCls::Op<6>>(c), 0);
  EXPECT_EQ(gco::ccall<PdfCls::Op<10>>(c), 0);
  EXPECT_EQ(PDEBind(), nullptr);
  // The stream is left for the PostScript reader, unread.
  EXPECT_EQ(source->super.ReadPtr, source->super.Buffer);
  EXPECT_EQ(context->host.PdfDocument, nullptr);
  rt_free(context);
}

TEST_F(PdfAbsentTest, EveryInstanceOperationAnswersZero) {
  // No document exists to call them on; the table still answers 0 (and
  // 0.0 in slot 82) for whatever object a caller might hand it.
  GcoClass* c = PdfBind();
  Pdf fake{};
  fake.super.vtable = c->instanceTable;
  EXPECT_EQ(c->instanceTable->count, 150u);
  EXPECT_EQ(gco::vcall<PdfOp::Op<6>>(&fake), 0);
  EXPECT_EQ(gco::vcall<PdfOp::Op<81>>(&fake), 0);
  EXPECT_EQ(gco::vcall<PdfOp::Real>(&fake), 0.0);
  EXPECT_EQ(gco::vcall<PdfOp::Op<151>>(&fake), 0);
}

TEST_F(PdfAbsentTest, HooksWithCallersSucceedWithoutWork) {
  EXPECT_EQ(FreeImageProcess(nullptr), 0);  // the job monitor then runs the job
  EXPECT_EQ(dvrep_install(nullptr), 0);
  EXPECT_EQ(dvrep_release(nullptr), 0);
  EXPECT_EQ(psdebug(), 0);
}
