// A CMYK output profile built with Little CMS called directly (its global
// context: this is test and benchmark code, not the library), and profile
// bytes from an engine handle. No CMYK profile ships with the system, so the
// tests and the benchmark make their own.
#pragma once

#include <lcms2.h>

#include <cstdint>
#include <vector>

namespace colour_test {

inline std::vector<uint8_t> SaveProfile(cmsHPROFILE h) {
  cmsUInt32Number n = 0;
  std::vector<uint8_t> out;
  if (!cmsSaveProfileToMem(h, nullptr, &n)) return out;
  out.resize(n);
  cmsSaveProfileToMem(h, out.data(), &n);
  return out;
}

// CMYK to Lab of a naive press: L falls with ink, a and b follow the inks'
// hues.
inline cmsInt32Number CmykToLabSampler(const cmsUInt16Number in[], cmsUInt16Number out[], void*) {
  double c = in[0] / 65535.0, m = in[1] / 65535.0, y = in[2] / 65535.0, k = in[3] / 65535.0;
  cmsCIELab lab;
  lab.L = 100 * (1 - k) * (1 - 0.3 * c - 0.4 * m - 0.1 * y);
  if (lab.L < 0) lab.L = 0;
  lab.a = 70 * m - 40 * c;
  lab.b = 80 * y - 50 * c - 20 * m;
  cmsFloat2LabEncoded(out, &lab);
  return 1;
}

inline cmsInt32Number LabToCmykSampler(const cmsUInt16Number in[], cmsUInt16Number out[], void*) {
  cmsCIELab lab;
  cmsLabEncoded2Float(&lab, in);
  double k = 1 - lab.L / 100;
  out[0] = out[1] = out[2] = 0;
  out[3] = static_cast<cmsUInt16Number>(65535 * (k < 0 ? 0 : (k > 1 ? 1 : k)));
  return 1;
}

// A small CLUT-based CMYK output profile (ICC version 4), as bytes: grids of
// aGrid points per input of the CMYK-to-Lab table and bGrid of the back table.
inline std::vector<uint8_t> MakeCmykProfile(int aGrid = 5, int bGrid = 9) {
  cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(h, 4.3);
  cmsSetDeviceClass(h, cmsSigOutputClass);
  cmsSetColorSpace(h, cmsSigCmykData);
  cmsSetPCS(h, cmsSigLabData);
  cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(mlu, "en", "US", "Test CMYK press");
  cmsWriteTag(h, cmsSigProfileDescriptionTag, mlu);
  cmsMLUfree(mlu);
  cmsWriteTag(h, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  cmsPipeline* a2b = cmsPipelineAlloc(nullptr, 4, 3);
  cmsStage* clut = cmsStageAllocCLut16bit(nullptr, static_cast<cmsUInt32Number>(aGrid), 4, 3, nullptr);
  cmsStageSampleCLut16bit(clut, CmykToLabSampler, nullptr, 0);
  cmsPipelineInsertStage(a2b, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
  cmsPipelineInsertStage(a2b, cmsAT_END, clut);
  cmsPipelineInsertStage(a2b, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
  cmsWriteTag(h, cmsSigAToB0Tag, a2b);
  cmsPipelineFree(a2b);
  cmsPipeline* b2a = cmsPipelineAlloc(nullptr, 3, 4);
  cmsStage* back = cmsStageAllocCLut16bit(nullptr, static_cast<cmsUInt32Number>(bGrid), 3, 4, nullptr);
  cmsStageSampleCLut16bit(back, LabToCmykSampler, nullptr, 0);
  cmsPipelineInsertStage(b2a, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
  cmsPipelineInsertStage(b2a, cmsAT_END, back);
  cmsPipelineInsertStage(b2a, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
  cmsWriteTag(h, cmsSigBToA0Tag, b2a);
  cmsPipelineFree(b2a);
  std::vector<uint8_t> bytes = SaveProfile(h);
  cmsCloseProfile(h);
  return bytes;
}

}  // namespace colour_test
