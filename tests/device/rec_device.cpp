// The recording device of the device-chain tests.
#include "rec_device.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <type_traits>

#include "colour/clr.h"
#include "geometry/matrix.h"
#include "geometry/pth.h"

namespace rec {

namespace {

// Records device calls as lines of text that a test can compare. A generated recorder logs the
// slot's name and arguments, passes the call to the base device and returns a value made from the
// slot's index; the drawing, clip and query slots have their own versions below. Lines collect in
// a RecState that the test hands to New and that the device does not own. The recorders read that
// pointer unchecked, so it has to be set before the first call.
std::string Num(double v) {
  char buf[64];
  // Six significant digits: 0.1 + 0.2 prints as 0.3, so rounding noise does not disturb a
  // comparison, but neither do real differences further down show.
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

template <class T>
std::string Fmt(T v) {
  // The branch is chosen at compile time by exact type. A null path is caught here because
  // FormatPath does not test for it, whereas FormatColour handles null itself.
  if constexpr (std::is_same_v<T, Pth*>) {
    return v ? FormatPath(v) : "null";
  } else if constexpr (std::is_same_v<T, Clr*>) {
    return FormatColour(v);
  } else if constexpr (std::is_same_v<T, Matrix*>) {
    if (!v) return "null";
    std::string s = "m[";
    for (int i = 0; i < 6; ++i) s += (i ? " " : "") + Num(v->m[i]);
    return s + "]";
  } else if constexpr (std::is_floating_point_v<T>) {
    return Num(v);
  } else if constexpr (std::is_integral_v<T>) {
    return std::to_string(v);
  } else {
    char buf[32];
    // Other pointers print as addresses, which can differ from run to run, so a test should not
    // expect fixed text for them.
    std::snprintf(buf, sizeof buf, "%p", reinterpret_cast<const void*>(v));
    return buf;
  }
}

// Answers that tell the slots apart.
template <class R>
R Answer(int index) {
  // Slot 7 answers 7.5, 1007 or the pointer 0x70, depending on its return type. Such a pointer
  // refers to no object and may be compared but not followed.
  if constexpr (std::is_void_v<R>) {
    return;
  } else if constexpr (std::is_floating_point_v<R>) {
    return index + 0.5;
  } else if constexpr (std::is_integral_v<R>) {
    return static_cast<R>(1000 + index);
  } else {
    return reinterpret_cast<R>(static_cast<uintptr_t>(index) << 4);
  }
}

RecState* State(Dv* d) { return reinterpret_cast<RecDv*>(d)->state; }

void Log(Dv* d, std::string line) {
  RecState* s = State(d);
  s->log.push_back(std::move(line));
}

void Hook(Dv* d, const char* slot) {
  RecState* s = State(d);
  // The drawing slots call this before they log, so a hook that raises leaves no line for that
  // call.
  if (s->hook) s->hook(slot);
}

template <class S>
struct Rec;
template <int I, class R, class... A>
struct Rec<gco::Slot<I, R(Dv*, A...)>> {
  static R Fn(Dv* self, A... a) {
    // The fold below appends the arguments in call order, each after a space. The base's own
    // result is dropped in favour of Answer.
    std::string line = SlotName(I);
    ((line += " " + Fmt(a)), ...);
    Log(self, line);
    gco::supercall<gco::Slot<I, R(Dv*, A...)>>(gDv, self, a...);  // the base records
    return Answer<R>(I);
  }
};

void RecDv_Destroy(RecDv* d) {
  // Counted first, because the device may be gone once the base's Destroy has run; the counter
  // lives in the RecState.
  ++d->state->destroyed;
  gco::supercall<GenericOp::Destroy>(gDv, d);
}

int32_t RecDv_Query(Dv* d, uint32_t what, void*) {
  if (State(d)->onQuery) State(d)->onQuery(what);
  Log(d, "Query " + std::to_string(what));
  // A question the test has not prepared is answered with 0.
  auto it = State(d)->query.find(what);
  return it == State(d)->query.end() ? 0 : it->second;
}

int32_t RecDv_FillPath(Dv* d, Pth* p) {
  Hook(d, "FillPath");
  // Rule and colour come from the device's own fields and not from arguments, so the line shows
  // the state in force when the path is filled.
  Log(d, "FillPath rule=" + std::to_string(d->fillRule) + " colour=" + FormatColour(d->fillColor) +
             " " + FormatPath(p));
  return State(d)->fillAnswer;
}

void RecDv_StrokePath(Dv* d, Pth* p) {
  Hook(d, "StrokePath");
  Log(d, "StrokePath width=" + Num(d->lineWidth) + " " + FormatPath(p));
}

void RecDv_SetClip(Dv* d, Pth** paths, const uint32_t* rules, int32_t n) {
  std::string line = "SetClip n=" + std::to_string(n);
  for (int32_t i = 0; i < n; ++i)
    line += " rule=" + std::to_string(rules ? rules[i] : 0) + " " + FormatPath(paths[i]);
  Log(d, line);
}

void RecDv_InitClip(Dv* d) { Log(d, "InitClip"); }

// Pixels of the image as cells through the callback: pixel (i, j) is the
// unit-square cell (i / w, j / h) .. ((i + 1) / w, (j + 1) / h) mapped
// through the corners, truncated to integers.
void RecDv_DrawImage(Dv* d, ImageSource* source, const double* c) {
  Hook(d, "DrawImage");
  std::string line = "DrawImage";
  for (int k = 0; k < 8; ++k) line += (k ? "," : " ") + Num(c[k]);
  Log(d, line);
  // The cast is unchecked: this device can draw only a TestImage.
  auto* image = reinterpret_cast<TestImage*>(source);
  if (!d->cellCallback) {
    Log(d, "DrawImage whole");
    return;
  }
  // Maps by the first three corners; the fourth is logged but not used. With corners 0,0 then 10,0
  // then 0,20, the point (0.5, 0.5) lands on 5,10.
  auto at = [&](double u, double v, int axis) {
    return c[axis] + u * (c[2 + axis] - c[axis]) + v * (c[4 + axis] - c[axis]);
  };
  for (int32_t j = 0; j < image->height; ++j) {
    for (int32_t i = 0; i < image->width; ++i) {
      const double u0 = double(i) / image->width, u1 = double(i + 1) / image->width;
      const double v0 = double(j) / image->height, v1 = double(j + 1) / image->height;
      // The corners go round the cell, not row by row. Neighbouring cells compute their common
      // edge from the same fraction, so truncation leaves no gap between them.
      const double uv[4][2] = {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}};
      int32_t corners[8];
      for (int k = 0; k < 4; ++k) {
        corners[2 * k] = static_cast<int32_t>(at(uv[k][0], uv[k][1], 0));
        corners[2 * k + 1] = static_cast<int32_t>(at(uv[k][0], uv[k][1], 1));
      }
      std::vector<double> colour(size_t(std::max(image->ncomps, 0)));
      for (int32_t k = 0; k < image->ncomps; ++k)
        colour[size_t(k)] = image->values.at(size_t((j * image->width + i) * image->ncomps + k));
      // A zero answer means the callback declined the cell, which is logged as left to the device.
      if (!d->cellCallback(d->cellContext, corners, colour.data(), image->ncomps))
        Log(d, "Cell drawn by device");
    }
  }
  // A last call with null corners tells the callback that the image is finished; it comes even
  // when the image has no pixels.
  d->cellCallback(d->cellContext, nullptr, nullptr, 0);
}

RecDv* RecDv_New(GcoClass* c, RecState* s) {
  RecDvBind_C(c);
  RecDv* d = GenericAlloc<RecDv>(c);
  d->state = s;
  return d;
}

struct NamedSlot {
  int index;
  const char* name;
};
#define REC_NAME(Name) {DvOp::Name::index, #Name},
const NamedSlot kNames[] = {DV_FOR_EACH_SLOT(REC_NAME)};

}  // namespace

const char* SlotName(int index) {
  for (const NamedSlot& n : kNames)
    if (n.index == index) return n.name;
  return "?";
}

}  // namespace rec

std::vector<std::string> RecState::Drawing() const {
  std::vector<std::string> out;
  // Searching backwards from position 0 can match only at the start of the line, so this drops
  // just the Query lines.
  for (const std::string& line : log)
    if (line.rfind("Query ", 0) != 0) out.push_back(line);
  return out;
}

namespace rec {

std::string FormatPath(Pth* p) {
  std::string s = "[";
  const int32_t n = PthCount(p);
  for (int32_t i = 0; i < n; ++i) {
    double pt[2];
    const int32_t type = PthGetPoint(p, i, pt);
    if (i) s += " ";
    // A close has no point, so it must leave the loop step before pt is printed.
    if (type == kPthClose) {
      s += "Z";
      continue;
    }
    s += type == kPthMoveTo ? "M" : type == kPthLineTo ? "L" : "C";
    s += Num(pt[0]) + "," + Num(pt[1]);
  }
  return s + "]";
}

std::string FormatColour(Clr* c) {
  if (!c) return "none";
  double v[kClrMaxComps];
  const int32_t n = ClrGetComponents(c, v);
  std::string s = "k" + std::to_string(ClrGetKind(c)) + "(";
  for (int32_t i = 0; i < n; ++i) s += (i ? "," : "") + Num(v[i]);
  return s + ")";
}

Pth* ParsePath(const std::string& text) {
  // The reference frees the path if one of the calls below raises; release then hands ownership to
  // the caller.
  GcoRef<Pth> p(PthNew());
  std::istringstream in(text);
  std::string tok;
  auto point = [](const std::string& t, size_t from, double* out) {
    std::sscanf(t.c_str() + from, "%lf,%lf", &out[0], &out[1]);
  };
  while (in >> tok) {
    double a[2], b[2], c[2];
    switch (tok[0]) {
      case 'M':
        point(tok, 1, a);
        PthMoveToPt(p.get(), a);
        break;
      case 'L':
        point(tok, 1, a);
        PthLineToPt(p.get(), a);
        break;
      // Takes two more tokens, as in C1,2 3,4 5,6; those carry no letter, so they are read from
      // position 0.
      case 'C': {
        point(tok, 1, a);
        std::string t2, t3;
        in >> t2 >> t3;
        point(t2, 0, b);
        point(t3, 0, c);
        PthCurveToPt(p.get(), a, b, c);
        break;
      }
      case 'Z':
        PthClosePath(p.get());
        break;
      default:
        break;
    }
  }
  return p.release();
}

}  // namespace rec

#define REC_SLOT(Name) gco::slot<DvOp::Name, &rec::Rec<DvOp::Name>::Fn>(),

GCO_CLASS(RecDv, {
    .instance = {DV_FOR_EACH_SLOT(REC_SLOT)                              // log, record, answer
                 gco::slot<GenericOp::Destroy, rec::RecDv_Destroy>(),    // counts, then Dv's
                 gco::slot<DvOp::Query, rec::RecDv_Query>(),
                 gco::slot<DvOp::FillPath, rec::RecDv_FillPath>(),
                 gco::slot<DvOp::StrokePath, rec::RecDv_StrokePath>(),
                 gco::slot<DvOp::SetClip, rec::RecDv_SetClip>(),
                 gco::slot<DvOp::InitClip, rec::RecDv_InitClip>(),
                 gco::slot<DvOp::DrawImage, rec::RecDv_DrawImage>()},
    .klass = {gco::slot<RecDvCls::New, rec::RecDv_New>()},
})
