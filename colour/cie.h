// CIE-based colour spaces (CIEBasedA, ABC, DEF and DEFG): the `CIE` object
// reads the space's dictionary and evaluates it, components in, XYZ out.
//
// The decode procedures are PostScript; they run (through ps_call) 256
// times per component when the space is built, never while colours are
// converted. The same object keeps the device lookup table that the
// rendering code (colour/crd.h) builds for images. The 3 x 3 matrices use
// the PostScript convention for a row vector v: w[j] = v0 m[j] + v1 m[3+j]
// + v2 m[6+j].
//
// Missing or short entries raise unregistered, elements of the wrong type
// typecheck, table sizes below 1 rangecheck, tables past the caps
// limitcheck. A range of zero width maps every value to its minimum.
#pragma once

#include <cstdint>

#include "interp/interp.h"
#include "interp/psobj.h"
#include "runtime/gco.h"

constexpr uint32_t kCieA = 14;
constexpr uint32_t kCieABC = 15;
constexpr uint32_t kCieDEF = 16;
constexpr uint32_t kCieDEFG = 17;
constexpr int32_t kCieSamples = 256;
// The most grid points of a DEF or DEFG Table, or of a RenderTable.
constexpr int64_t kCieMaxTablePoints = int64_t{1} << 22;

struct CieMatrix {
  double m[9];
  uint32_t identity;
};
struct CieVector {
  double v[4];
};

// One stage of a space or a rendering dictionary.
struct CieStage {
  int32_t n;                     // components: 1, 3 or 4
  double range[8];               // (min, max) per component
  double range2[8];              // RangeHIJ / RangeHIJK: the table's input range
  double* samples[4];            // decode (or encode) samples, 256 each, or null
  CieMatrix matrix;              // A stage: its first three values
  uint32_t tableSize[4];         // NH NI NJ (NK)
  uint8_t* table;                // three bytes per grid point
  int64_t tableBytes;
};

struct CIE {
  using Super = Generic;
  Generic super;
  InterpContext* context;
  uint32_t kind;
  CieStage* lmn;
  CieStage* abc;
  CieStage* a;
  CieStage* def;
  CieStage* defg;
  double white[3];
  double black[3];
  uint8_t* lut;        // device lookup table, or null
  int32_t lutGrid;     // points per component of the table being built
  int64_t lutBytes;
  int32_t lutComps;    // device components per point
};
GCO_DECLARE_CLASS(CIE);

// Reads the space's dictionary (kind 14 to 17; another kind reads only the
// white and black points and the LMN stage).
CIE* CIE_New(uint32_t kind, const PsObject* dict, InterpContext* context);
// Components in (as many as the space has), XYZ out.
void CIE_GetXYZ(CIE* cie, double xyz[3], const double* components);
// The (min, max) pairs of the first stage; answers the component count
// (0 for another kind).
int32_t CIE_GetInputRange(CIE* cie, double* ranges);
// The input component count of the space (1, 3, 3, 4).
int32_t CIE_NComponents(const CIE* cie);
// The stages: components to LMN, LMN to XYZ.
void CIE_AToLMN(CIE* cie, double* out, const double* in);
void CIE_ABCToLMN(CIE* cie, double* out, const double* in);
void CIE_DEFToLMN(CIE* cie, double* out, const double* in);
void CIE_DEFGToLMN(CIE* cie, double* out, const double* in);
void CIE_LMNToXYZ(CIE* cie, double* out, const double* in);
// Frees the lookup table (the next row rebuilds it).
void CIE_FreeLUT(CIE* cie);

// ----- shared with the rendering dictionaries -------------------------------------------

// A stage record (zeroed, ranges (0, 1)); CIE_OBJ_Delete frees it and all it owns.
CieStage* CIE_StageNew(int32_t n);
void CIE_OBJ_Delete(CieStage* stage);
// Reads "Range<suffix>" (2n numbers or the default) into the stage.
void CIE_ReadRange(const PsObject* dict, const char* key, int32_t n, double* out);
// Reads a 3 x 3 matrix (9 numbers or the identity).
void CIE_ReadMatrix(const PsObject* dict, const char* key, CieMatrix* out);
// Reads the procedures under key (a procedure or an array with at least n)
// and samples them over the stage's ranges; absent: no samples.
void CIE_ReadProcs(InterpContext* context, const PsObject* dict, const char* key, CieStage* stage);
// A value of component c through the stage's samples (the value itself
// without samples): the last sample at or past the range's end; below its
// start the line of the first two samples extends.
double CIE_ApplySamples(const CieStage* stage, int32_t c, double v);
// At least n numbers of the array under key into out (absent: false).
bool CIE_ReadNumbers(const PsObject* dict, const char* key, int32_t n, double* out);
// Interpolates a table of `dims` inputs (positions p, sizes), `m` bytes per
// point, into out[m] (in units of the bytes).
void CIE_TableInterpolate(const uint8_t* table, int32_t dims, const uint32_t* sizes, int32_t m,
                          const double* p, double* out);
// The table position of v in (min, max) for a grid of n points.
double CIE_Position(double v, double min, double max, uint32_t n);

// ----- matrices ----------------------------------------------------------------------------

void CIE_MatrixNew(CieMatrix* out, int32_t init, const double* values);
void CIE_MatrixCopy(CieMatrix* dst, const CieMatrix* src);
void CIE_MatrixSetIdentity(CieMatrix* m);
// Gauss-Jordan with partial pivoting; a singular matrix raises unregistered.
int32_t CIE_MatrixInverse(CieMatrix* dst, const CieMatrix* m);
int32_t CIE_MatrixMultiply(CieMatrix* dst, const CieMatrix* a, const CieMatrix* b);
void CIE_MatrixTransform(double* out, const CieMatrix* m, const double* in);
