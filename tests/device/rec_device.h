// A recording device for the device-chain tests: every slot call is logged
// as one line of text, with the attributes the device had recorded when it
// was called, and answered with a value that tells the slot apart, so that
// a forwarded result can be recognised.
//
// Lines: the slot's name, then its arguments. Paths are written as
// "[M0,0 L10,0 C.. Z]" (moveto, lineto, curve point, closepath records).
// FillPath lines carry "rule=<fill rule> colour=<fill colour>", StrokePath
// lines "width=<line width>", SetClip lines the rules and every path.
//
// The device draws images given as a TestImage (the tests' own stand-in
// for an image source): without a cell callback it logs "DrawImage whole";
// with one it reports every pixel as a cell through the callback, and logs
// "Cell drawn by device" for a cell the callback left to it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "device/dv.h"

// What a recording device shares with its test.
struct RecState {
  std::vector<std::string> log;
  std::map<uint32_t, int32_t> query;  // Dv.Query answers; others 0
  int32_t fillAnswer = 1;             // Dv.FillPath's answer
  int destroyed = 0;                  // Destroy calls seen
  std::function<void(const char* slot)> hook;  // runs before a drawing slot is logged
  std::function<void(uint32_t what)> onQuery;  // runs first in every Dv.Query
  // Lines of the log that are not Dv.Query calls.
  std::vector<std::string> Drawing() const;
};

struct RecDv {
  using Super = Dv;
  Dv super;
  RecState* state;
};
GCO_DECLARE_CLASS(RecDv);
GCO_SLOT_COUNTS(RecDv, 57, 5);
namespace RecDvCls {
using New = gco::Slot<6, RecDv*(GcoClass*, RecState*)>;
}

namespace rec {

// A small image: width x height pixels of ncomps values in 0..1, rows top
// to bottom. A device reads it through the pointer it is handed as the
// image source.
struct TestImage {
  int32_t width = 0;
  int32_t height = 0;
  int32_t ncomps = 1;
  std::vector<double> values;  // width * height * ncomps, read with at()
};
inline ImageSource* AsSource(TestImage* image) { return reinterpret_cast<ImageSource*>(image); }

inline Dv* NewRecDv(RecState* s) { return &gco::ccall<RecDvCls::New>(RecDvBind(), s)->super; }

// The slot's name ("FillPath") from its number.
const char* SlotName(int index);

// Text forms used in the log.
std::string FormatPath(Pth* p);
std::string FormatColour(Clr* c);

// A path from the log's notation: "M0,0 L10,0 C1,2 3,4 5,6 Z" (C takes three
// points).
Pth* ParsePath(const std::string& text);

}  // namespace rec
