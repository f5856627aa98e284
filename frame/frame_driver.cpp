// One import from start to end: the output library and its workstation,
// the structuring comments, the optional measuring pass and the rendering
// pass of the interpreter.
#include <cmath>
#include <cstring>

#include "frame/frame.h"
#include "input/ffsps.h"
#include "job/zmu.h"
#include "streams/ffs_file.h"
#include "paint/dvrec.h"
#include "runtime/rt_string.h"

namespace {
DriverState gDriver;

const char* InputPath(FilterSetup* s) { return s->input; }

int16_t To96(float points) { return Sat16f(static_cast<double>(points) / 72.0 * 96.0); }

}  // namespace

const char* const DefaultDeviceFontList[kMaxFonts] = {
    "Modern:Courier", "Modern:Courier Oblique", "Modern:Courier Bold",
    "Modern:Courier Bold Oblique", "Swiss:Helvetica", "Swiss:Helvetica Oblique",
    "Swiss:Helvetica Bold", "Swiss:Helvetica Bold Oblique", "Roman:Times Roman",
    "Roman:Times Italic", "Roman:Times Bold", "Roman:Times Bold Italic", "Symbol:Symbol",
    "Swiss:AvantGarde Book", "Swiss:AvantGarde Book Oblique", "Swiss:AvantGarde Demi",
    "Swiss:AvantGarde Demi Oblique", "Swiss:Bookman Demi", "Swiss:Bookman Demi Italic",
    "Swiss:Bookman Light", "Swiss:Bookman Light Italic", "Swiss:Helvetica Narrow",
    "Swiss:Helvetica Narrow Oblique", "Swiss:Helvetica Narrow Bold",
    "Swiss:Helvetica Narrow Bold Oblique", "Roman:NewCenturySchlbk Roman",
    "Roman:NewCenturySchlbk Italic", "Roman:NewCenturySchlbk Bold",
    "Roman:NewCenturySchlbk Bold Italic", "Roman:Palatino Roman",
    "Symbol:ZapfChancery Medium Italic", "Symbol:ZapfDingbats",
};

DriverState& Driver() { return gDriver; }

// The initial clip of the measuring pass, and of the rendering pass after it.
constexpr int16_t kMeasuringClip[4] = {-32767, -32767, 32767, 32767};

void WidenExtent(int16_t e[4], int16_t x, int16_t y) {
  if (x < e[0]) e[0] = x;
  if (x > e[2]) e[2] = x;
  if (y < e[1]) e[1] = y;
  if (y > e[3]) e[3] = y;
}

void DriverReset(FilterSetup* s) {
  gDriver = DriverState{};
  gDriver.setup = s;
  DeviceReset();
}

int32_t vomex(FilterSetup* s) {
  // The host's own file procedures, if it installed any, come back after
  // the run.
  const IOProcs saved = *FFS_GetIOProcs();
  DriverReset(s);
  s->qxmf = OpenQXMF(nullptr);
  if (!s->qxmf) {
    wyxgen_error(s, kHostNoMemory);
    gDriver.setup = nullptr;
    QVRPS_SetIOProcs(saved.Open ? &saved : nullptr);
    return kHostNoMemory;
  }
  Qx(s, QXMF_SetStrings, reinterpret_cast<intptr_t>(s->hostStrings[0]),
     reinterpret_cast<intptr_t>(s->hostStrings[1]), reinterpret_cast<intptr_t>(s->hostStrings[2]));
  int32_t result = OpenDevice(s);
  if (result == 0) {
    const int32_t fonts = SetFontList(s, 0, nullptr);
    Qx(s, QXMF_Slot29, 0);
    if (fonts == 0) {
      if (zmul(InputPath(s)) != 0) {
        // The driver's failure becomes the host code it stands for: the
        // user's stop, else the error it reported.
        result = gDriver.abort ? gDriver.abort : gDriver.lastCode ? gDriver.lastCode : kHostPsError;
      }
    } else {
      result = fonts;
    }
    const int32_t closed = CloseDevice(s);
    if (result == 0) result = closed;
  }
  CloseQXMF(s->qxmf);
  s->qxmf = nullptr;
  if (gDriver.lockedMemory && s->callbacks && s->callbacks->memory)
    GlobalUnlock(s->callbacks->memory);
  gDriver.lockedMemory = nullptr;
  gDriver.setup = nullptr;
  QVRPS_SetIOProcs(saved.Open ? &saved : nullptr);
  return result;
}

int32_t zmul(const char* path) {
  DriverState& d = gDriver;
  FilterSetup* s = d.setup;
  QVRPS_SetIOProcs(FrameIOProcs());
  d.poll = 1;
  if (!d.boxRead) {
    d.boxRead = 1;
    d.boxFound = psbbox(path, d.box);
    for (int i = 0; i < 4; ++i) d.box96[i] = To96(d.box[i]);
    // A box that saturates to no area at 96 dpi (corners beyond the
    // coordinate range) is as good as none.
    if (d.boxFound && !(d.box96[0] < d.box96[2] && d.box96[1] < d.box96[3])) d.boxFound = 0;
    if (!d.boxFound) {
      // No box: the page of the medium the document declares (typesetters
      // declare an A4 or letter page and place the text on it), else a
      // square of 11 inches.
      float media[2];
      const bool medium = psmedia(path, media) != 0;
      d.box[0] = d.box[1] = 0;
      d.box[2] = medium ? media[0] : 792;
      d.box[3] = medium ? media[1] : 792;
      for (int i = 0; i < 4; ++i) d.box96[i] = To96(d.box[i]);
      if (!(d.box96[0] < d.box96[2] && d.box96[1] < d.box96[3])) {
        d.box[2] = d.box[3] = 792;
        for (int i = 0; i < 4; ++i) d.box96[i] = To96(d.box[i]);
      }
    }
  }
  const uint16_t mode = s->options.extentCheck;
  const bool two = mode == kStrAlways || (mode == kStrConditional && !d.boxFound);
  if (!two) {
    d.twoPass = 0;
    s->percent = 0;
    d.abort = 0;
    if (!d.pageCountRead) {
      d.pageCountRead = 1;
      d.pageCountFound = psnpages(path, &d.pageCount);
      if (!d.pageCountFound) d.pageCount = 1;
    }
  } else {
    d.twoPass = 1;
    if (!d.extentDone) {
      s->percent = 0;
      d.abort = 0;
      if (psInterpret(path, psdvbbox, ReportPassProgress) != 0) return 1;
      d.extentDone = 1;
      // Documents that read their page from the initial clip (groff's
      // clippath pathbbox) are drawn where they were measured: the clip
      // stays the measuring pass's.
      std::memcpy(d.clip96, kMeasuringClip, sizeof d.clip96);
    }
    const int16_t* b = d.box96;
    const int16_t* e = d.extent;
    const bool contained = b[0] <= e[0] && b[1] <= e[1] && b[2] >= e[2] && b[3] >= e[3];
    if (!(d.boxFound && contained) && e[0] < e[2] && e[1] < e[3])
      std::memcpy(d.box96, d.extent, sizeof d.box96);
    d.pageCount = d.measuredPages;
    d.pageCountFound = 1;
  }
  if (s->fontCount == 0) {
    Qx(s, QXMF_FontList, kMaxFonts, reinterpret_cast<intptr_t>(DefaultDeviceFontList));
  } else {
    const char* names[kMaxFonts];
    for (int32_t i = 0; i < s->fontCount; ++i) names[i] = s->mappedNames[i];
    Qx(s, QXMF_FontList, s->fontCount, reinterpret_cast<intptr_t>(names));
  }
  Qx(s, QXMF_Slot252, 1);
  d.rendering = 1;
  return psInterpret(path, psdvqxmf, ReportPassProgress);
}

int32_t psInterpret(const char* path, DeviceProc proc, PsProgressProc callback) {
  DriverState& d = gDriver;
  FilterSetup* s = d.setup;
  const char* argv[2] = {"startup.ps", path};
  auto* context = static_cast<InterpContext*>(rt_clalloc(kInterpContextSize));
  context->host.PdfEnabled = 1;
  // The profile's directory is where the interpreter looks for its files.
  char dir[kHostNameSize];
  rt_strcpyz(dir, sizeof dir, s ? s->profile : "");
  size_t n = std::strlen(dir);
  while (n > 0 && dir[n - 1] != '\\' && dir[n - 1] != '/' && dir[n - 1] != ':') dir[--n] = 0;
  if (n > 0) context->host.SearchPath = dir;
  context->host.DeviceProc = proc;
  context->host.KeepSetImageFill = 1;
  zmuprogress(context, path, callback, nullptr);
  d.context = context;
  int32_t r = 0;
  if (path[0] || !s || !s->callbacks || !s->callbacks->memory) {
    r = zmusys(context, 2, argv);
  } else {
    // A document in host memory has no file for the job to run: it becomes
    // the job's source through the filter's own file procedures.
    r = zmuint(context, 1, argv);
    if (r == 0) {
      void* handle = FrameIOProcs()->Open("", "rb");
      FFs* stream = handle ? gco::Up<FFs>(FFsBase_WrapHandle(FFsBaseBind(), handle, FFS_READ))
                           : nullptr;
      FFs* prepared = nullptr;
      rt_TryBlock blk;
      RT_TRY(blk) { prepared = stream ? FFSPS_NewOn(stream, 0, nullptr, nullptr, nullptr) : nullptr; }
      RT_CATCH(blk) { prepared = nullptr; }
      if (!prepared || zmusetsource(context, prepared) != 0) {
        context->ApiResult = context->ApiResult ? context->ApiResult : kZmuFailure;
      } else {
        int32_t m = 0;
        while ((m = zmumon(context)) == 0) {
        }
        if (m > 0 && context->ApiResult == 0) context->ApiResult = static_cast<uint32_t>(m);
      }
    }
    zmufin(context);
  }
  d.context = nullptr;
  const uint32_t failed = context->ApiResult;
  rt_free(context);
  if (d.abort) return 1;
  if (r == kZmuStartupError || r == kZmuVersionError) {
    wyxgen_error(s, kHostNoStart);
    return 1;
  }
  if (r != 0 || failed != 0) {
    wyxgen_error(s, kHostPsError);
    return 1;
  }
  return 0;
}

int32_t ReportPassProgress(InterpContext*, void*, int32_t percent) {
  DriverState& d = gDriver;
  if (!d.setup) return 0;
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  if (!d.twoPass)
    d.setup->percent = percent;
  else
    d.setup->percent = d.rendering ? percent / 2 + 50 : percent / 2;
  return 0;
}

int32_t psdvbbox(int32_t op, void* record, InterpContext* context) {
  DriverState& d = gDriver;
  if (DevicePoll(context, op == DV_OPEN || op == DV_CLOSE)) {
    if (op == DV_CLOSE) VFntEnd();
    return 1;
  }
  switch (op) {
    case DV_OPEN: {
      auto* r = static_cast<DevOpenRecord*>(record);
      // Measuring finds where the document draws, also outside the box it
      // declares: the initial clip is the whole coordinate range (never
      // none, as a document may read its page with clippath pathbbox).
      if (r && r->caps) {
        FillDeviceCaps(r->caps);
        for (int i = 0; i < 4; ++i) r->caps->page_box[i] = kMeasuringClip[i];
      }
      d.measuredPages = 0;
      d.extent[0] = d.extent[1] = 32767;
      d.extent[2] = d.extent[3] = -32767;
      return VFntInit() != 0 ? 1 : 0;
    }
    case DV_PAGE:
      if (record && static_cast<DevPageRecord*>(record)->output) ++d.measuredPages;
      return 0;
    case DV_CLOSE:
      if (d.measuredPages <= 0) d.measuredPages = 1;
      VFntEnd();
      return 0;
    case DV_POLYLINE: {
      auto* r = static_cast<DevLineRecord*>(record);
      for (int32_t i = 0; r && r->points && i < r->n_points; ++i)
        WidenExtent(d.extent, Sat16(r->points[i][0]), Sat16(r->points[i][1]));
      return 0;
    }
    case DV_POLYGON: {
      auto* r = static_cast<DevPolygonRecord*>(record);
      for (int32_t i = 0; r && r->points && i < r->n_points; ++i)
        WidenExtent(d.extent, Sat16(r->points[i][0]), Sat16(r->points[i][1]));
      return 0;
    }
    case DV_FONT:
      return DeviceFont(record, true);
    case DV_TEXT:
      if (record) MeasureText(record, d.extent);
      return 0;
    case DV_GLYPH:
      return DeviceGlyph(record, true);
    case DV_IMAGE_BEGIN: {
      auto* r = static_cast<DevImageRecord*>(record);
      for (int i = 0; r && i < 4; ++i) WidenExtent(d.extent, Sat16(r->corners[2 * i]), Sat16(r->corners[2 * i + 1]));
      return 0;
    }
    default:
      return 0;
  }
}
