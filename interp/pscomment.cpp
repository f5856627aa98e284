// The structuring-comment hook: what comment lines tell the interpreter.

#include <cstring>
#include <string>
#include <string_view>

#include "runtime/gco_strmap.h"
#include "runtime/rt_string.h"
#include "interp/exec.h"
#include "interp/ostack.h"
#include "interp/pscan.h"
#include "interp/gstate.h"
#include "interp/interp.h"
#include "interp/psmatrix.h"
#include "interp/psparse.h"
#include "interp/psseams.h"

namespace {

// Most font names a driver may announce (each costs a map entry).
constexpr int32_t kMaxMatchFonts = 65536;

bool StartsWith(std::string_view line, std::string_view pattern) {
  return line.size() >= pattern.size() && line.compare(0, pattern.size(), pattern) == 0;
}

// The text after a prefix, cut at a NUL byte and to at most 255 characters,
// with white space stripped at both ends.
std::string Rest(std::string_view line, size_t from) {
  std::string_view r = line.substr(from);
  size_t nul = r.find('\0');
  if (nul != std::string_view::npos) r = r.substr(0, nul);
  if (r.size() > 255) r = r.substr(0, 255);
  auto white = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; };
  while (!r.empty() && white(r.front())) r.remove_prefix(1);
  while (!r.empty() && white(r.back())) r.remove_suffix(1);
  return std::string(r);
}

// Four numbers separated by blanks after the first ":", integers as they
// are and reals truncated toward zero, each within the bounding-box range.
// False when one is missing, is no number or lies outside the range.
bool FourValues(std::string_view line, int32_t out[4]) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  size_t i = colon + 1;
  for (int k = 0; k < 4; ++k) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\0') ++i;
    if (i == start || i - start > static_cast<size_t>(kPscanMaxToken)) return false;
    std::string token(line.substr(start, i - start));
    PsValue v{};
    const int32_t kind = PSCAN_ParseNumber(token.c_str(), &v);
    int64_t n;
    if (kind == kPscanInteger) {
      n = v.i;
    } else if (kind == kPscanReal) {
      // Range-checked before the conversion (NaN fails both tests).
      if (!(v.r >= -kPsMaxBBoxValue - 1.0f && v.r <= kPsMaxBBoxValue + 1.0f)) return false;
      n = static_cast<int64_t>(v.r);
    } else {
      return false;
    }
    if (n < -kPsMaxBBoxValue || n > kPsMaxBBoxValue) return false;
    out[k] = static_cast<int32_t>(n);
  }
  return true;
}

void Translate(InterpContext* context, int32_t tx, int32_t ty) {
  pspushint(context, tx);
  pspushint(context, ty);
  ExecExecuteOp(context->Exec, kOpTranslate);
}

void CustomColors(InterpContext* context, std::string_view line) {
  if (context->CustomColorRun) {
    if (StartsWith(line, "%+")) {
      if (context->paint.AddCustomColor) context->paint.AddCustomColor(context, Rest(line, 2).c_str());
      return;
    }
    context->CustomColorRun = 0;
  }
  static constexpr std::string_view kCustom = "%CMYKCustomColor:";
  if (StartsWith(line, kCustom)) {
    context->CustomColorRun = 1;
    if (context->paint.AddCustomColor)
      context->paint.AddCustomColor(context, Rest(line, kCustom.size()).c_str());
  }
}

// The painting layer's hook sends the line as DV_COMMENT when the device
// asked for comments; before its set-up has run nothing is sent.
void PassToDevice(InterpContext* context, const char* text, int64_t length) {
  if (context->DevCaps.comments == 0 || !context->paint.DeviceComment) return;
  context->paint.DeviceComment(context, text, length);  // the answer is not read
}

void BoundingBox(InterpContext* context, std::string_view line) {
  const bool page = StartsWith(line, "%PageBoundingBox:");
  const bool document = StartsWith(line, "%BoundingBox:") ||
                        StartsWith(line, "%HiResBoundingBox:") || StartsWith(line, "%CropBox:");
  if (!page && !document) return;
  int32_t box[4];
  if (!FourValues(line, box)) return;
  std::memcpy(context->LastBBox, box, sizeof box);
  if (!document || context->DevCaps.comment_origin == 0) return;
  // A comment met while a procedure is being read is part of the
  // procedure's text, not of the page: a translation now would be compiled
  // into the procedure's body rather than move the origin.
  if (context->Exec && context->Exec->deferral != 0) return;
  InterpHost& h = context->host;
  if (!h.BBoxTranslated) {
    h.BBoxTranslated = 1;
    if (box[0] != 0 || box[1] != 0) {
      Translate(context, -box[0], -box[1]);
      h.BBoxOffset[0] = static_cast<float>(-box[0]);
      h.BBoxOffset[1] = static_cast<float>(-box[1]);
    }
  }
  if (context->DevCaps.comment_page_shift != 0 && context->PageCounter > 0)
    Translate(context, 0, -box[3]);
}

void Creator(InterpContext* context, std::string_view line) {
  if (!StartsWith(line, "%Creator:")) return;
  context->WindowsDriver =
      line.find("PScript") != std::string_view::npos && line.find(".dll") != std::string_view::npos
          ? 1
          : 0;
}

void IncludedFont(InterpContext* context, std::string_view line) {
  static constexpr std::string_view kFont = "%IncludeResource: font ";
  if (!context->WindowsDriver || !StartsWith(line, kFont)) return;
  const std::string name = Rest(line, kFont.size());
  if (name.empty()) return;
  if (!context->FontMatchMap) context->FontMatchMap = StrMapNewOwningBoth();
  StrMap* map = context->FontMatchMap;
  if (StrMap_Lookup(map, name.data(), static_cast<int64_t>(name.size()))) return;
  if (StrMapCount(map) >= kMaxMatchFonts) return;
  StrMapInsert(map, name.c_str(), nullptr, nullptr);
}

void ViewingOrientation(InterpContext* context, std::string_view line) {
  if (!StartsWith(line, "%ViewingOrientation:")) return;
  int32_t m[4];
  if (!FourValues(line, m)) return;
  if (m[0] != 0 || m[3] != 0) return;
  if (m[1] == 1 && m[2] == -1)
    context->host.Orientation = -90;
  else if (m[1] == -1 && m[2] == 1)
    context->host.Orientation = 90;
}

void PageSizeFeature(InterpContext* context, std::string_view line) {
  static constexpr std::string_view kFeature = "%BeginFeature: *PageSize";
  if (!StartsWith(line, kFeature)) return;
  std::string name = Rest(line, kFeature.size());
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  static const struct {
    const char* name;
    int32_t width, height;
  } kSizes[] = {{"letter", 612, 792}, {"legal", 612, 1008}, {"a4", 595, 842}, {"a3", 842, 1190}};
  for (const auto& s : kSizes) {
    if (name == s.name) {
      context->host.FeaturePageSize[0] = s.width;
      context->host.FeaturePageSize[1] = s.height;
      return;
    }
  }
}

void EndPageSetup(InterpContext* context, std::string_view line) {
  if (!StartsWith(line, "%EndPageSetup")) return;
  InterpHost& h = context->host;
  if (h.Orientation == 0 || h.FeaturePageSize[0] == 0 || h.FeaturePageSize[1] == 0) return;
  GStateRecord* gs = context->GState;
  if (!gs) return;
  float page[6];
  psmtxini_(context, page, gs);
  float w, hgt;
  pstrans(page, &w, &hgt, 1, static_cast<float>(h.FeaturePageSize[0]),
          static_cast<float>(h.FeaturePageSize[1]));
  float m[6] = {1, 0, 0, 1, 0, 0};
  psrotmtx(m, m, h.Orientation);
  if (h.Orientation == -90)
    m[5] = w;
  else if (h.Orientation == 90)
    m[4] = hgt;
  psconcat(m, gs->ctm, gs->ctm);
}

}  // namespace

void ps_comment(InterpContext* context, const char* text, int64_t length) {
  if (!context || !text || length < 0) return;
  const std::string_view line(text, static_cast<size_t>(length));
  CustomColors(context, line);
  PassToDevice(context, text, length);
  BoundingBox(context, line);
  Creator(context, line);
  IncludedFont(context, line);
  ViewingOrientation(context, line);
  PageSizeFeature(context, line);
  EndPageSetup(context, line);
}
