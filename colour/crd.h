// Colour-rendering dictionaries (ColorRenderingType 1) and the device
// lookup tables of CIE-based colours.
//
// `CIE_CRD` holds one dictionary: the white- and black-point adaptation in
// PQR space, the LMN and ABC encoding stages and an optional RenderTable
// whose outputs pass through PostScript procedures (run through ps_call).
// CIE_XYZToRGB runs it. Images never run PostScript per pixel: CIE_BuildLUT
// fills a byte table over the space's input range once (running the whole
// pipeline per grid point) and CIE_TransformRow_ToNative interpolates in
// it.
#pragma once

#include <cstdint>

#include "colour/cie.h"

struct Clr;

struct CIE_CRD {
  using Super = Generic;
  Generic super;
  InterpContext* context;
  const void* source;        // the dictionary record it was made from (set by the owner)
  uint32_t sourceChange;     // that record's change counter
  int32_t type;              // ColorRenderingType
  CieStage* lmn;
  CieStage* abc;
  double rangePQR[6];
  PsObject transformPQR[3];  // kept, not run: the default transform is used
  CieMatrix matrixPQR;
  CieMatrix inversePQR;
  PsObject renderTable;      // the array, or null
  uint32_t renderTableRead;
  uint32_t tableSize[3];     // NA NB NC
  int32_t m;                 // RenderTable outputs: 3 or 4
  uint8_t* table;
  int64_t tableBytes;
  PsObject procs[4];         // T1 .. Tm
  CieVector white;
  CieVector black;
  double ws[3], bs[3], wd[3], bd[3];  // in PQR space
  double srcWhite[3], srcBlack[3];
  uint32_t initialised;      // CIE_CRD_TransformInit has run
};
GCO_DECLARE_CLASS(CIE_CRD);

// Reads a rendering dictionary (one use). Missing or short entries:
// unregistered; wrong types: typecheck; a singular MatrixPQR: unregistered.
CIE_CRD* CIE_CRD_New(const PsObject* dict, InterpContext* context);
void CIE_CRD_TransformInit(CIE_CRD* crd, const double* srcWhite, const double* srcBlack);
void CIE_CRD_Transform(CIE_CRD* crd, double pqr[3]);
void CIE_CRD_AdjustRange(CIE_CRD* crd, double v[3]);
// 0 with out = abc without a RenderTable; else 1 and m values. The table is
// read on first use: m other than 3 or 4, too few elements or short
// strings raise unregistered then.
int32_t CIE_CRD_RenderTableEval(CIE_CRD* crd, double* out, const double abc[3]);
// The whole rendering: answers the count written to out (3, or m from a
// RenderTable: out must hold 4).
int32_t CIE_XYZToRGB(CIE* cie, CIE_CRD* crd, double* out, const double xyz[3]);
// CIE_GetXYZ then CIE_XYZToRGB; answers the count as CIE_XYZToRGB.
int32_t CIE_GetRGB(CIE* cie, CIE_CRD* crd, double* out, const double* components);
// Without a rendering dictionary the clamped XYZ stands for the ABC values.
// Four values (CMYK) as RGB.
void CIE_FourToRGB(const double* cmyk, double* rgb);

// Fills the space's lookup table unless it has one: n device components (1
// gray, 3 RGB, 4 CMYK) per grid point, through the colour object when one is
// given (its components set, its base components read), else through the
// space and the rendering dictionary (crd may be null). Values are clamped
// to 0..1 (NaN as 0) before they become bytes.
void CIE_BuildLUT(CIE* cie, CIE_CRD* crd, uint32_t n, Clr* colour);
// Converts a row of samples of the space (bytes, or big-endian 16-bit
// samples with `sixteen`) into device bytes per pixel (each written twice
// with `sixteen`). The table must have been built.
void CIE_TransformRow_ToNative(CIE* cie, const uint8_t* src, uint8_t* dst, uint32_t npixels,
                               uint32_t sixteen);

// RGB to CMYK through the graphics state's black-generation and
// undercolour-removal procedures (colour/cspace.cpp).
void CSPACE_RGBtoCMYK(InterpContext* context, const double rgb[3], double cmyk[4]);
