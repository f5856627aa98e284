// Build steps of the painting procedures written in PostScript: the
// device colour shortcuts, custom colours, the screen tables, the default
// screen and halftone, initgraphics, execform, patterns,
// findcolorrendering, the user-path and insideness operators, and the
// page-size procedures.
#include <cstdio>

#include "interp/psnative.h"
#include "paint/gxstate.h"
#include "procsets/sysdict.h"

// Hands PostScript text to psldsysd_run, which defines procedures for jobs to call later or, for
// the default screen and halftone, acts at once. User paths are the shared thread: the painting,
// stroking and aperture tests append them through uappend, and the stroke variants ask @ismatrix
// whether a matrix lies above the path. Names of procedures are looked up only when run, so ufill
// may be defined before uappend.
void psldsysd_colorprocs(InterpContext* c) {
  // setcustomcolor builds a tint procedure that multiplies each CMYK part by the tint and then
  // drops the tint: 1 0.5 0 0.2 at 0.5 gives 0.5 0.25 0 0.1. In the second @colorscreenfuncs entry
  // the boolean stays beneath the growing results, hence the indexes 2, 5 and 8, until 12 -1 roll
  // removes it. Each entry there must leave twelve values, three per colour.
  psldsysd_run(c, R"PS(
    /setgray { /DeviceGray setcolorspace setcolor } @bd
    /setrgbcolor { /DeviceRGB setcolorspace setcolor } @bd
    /setcmykcolor { /DeviceCMYK setcolorspace setcolor } @bd
    /findcmykcustomcolor { 5 array astore readonly } @bd
    /setcustomcolor {
      dup null eq { pop } {
        exch aload pop
        [ /Separation 3 -1 roll /DeviceCMYK
          [ 9 -4 roll 4 { 4 index mul 4 1 roll } /repeat cvx 5 -1 /roll cvx /pop cvx ] cvx
        ] setcolorspace setcolor
      } ifelse
    } @bd
    /@screenfuncs [
      { Frequency Angle 3 -1 roll { currentdict } { /SpotFunction load } ifelse }
      { GrayFrequency GrayAngle 3 -1 roll { currentdict } { /GraySpotFunction load } ifelse }
      { pop 60 0 currentdict } dup dup
    ] @bd
    /@colorscreenfuncs [
      { Frequency Angle 3 -1 roll { currentdict } { /SpotFunction load } ifelse 3 { 3 copy } repeat }
      { RedFrequency RedAngle 2 index { currentdict } { /RedSpotFunction load } ifelse
        GreenFrequency GreenAngle 5 index { currentdict } { /GreenSpotFunction load } ifelse
        BlueFrequency BlueAngle 8 index { currentdict } { /BlueSpotFunction load } ifelse
        GrayFrequency GrayAngle 12 -1 roll { currentdict } { /GraySpotFunction load } ifelse }
      { pop 60 0 currentdict 3 { 3 copy } repeat } dup dup
    ] @bd
  )PS");
}

// The spot function drops both coordinates and returns 0.0, so all points of the cell rank equal.
void psldsysd_defaultscreen(InterpContext* c) { psldsysd_run(c, "20 0 { pop pop 0.0 } setscreen"); }

void psldsysd_initgraphics(InterpContext* c) {
  psldsysd_run(c, R"PS(
    /initgraphics {
      initmatrix newpath initclip 1 setlinewidth 0 setlinecap 0 setlinejoin
      [ ] 0 setdash 0 setgray 10 setmiterlimit
  )PS");
  // The procedure body opened above is still unclosed, so the function object lands inside it, and
  // the next text calls it and closes the body. These three calls must stay in this order.
  OpFunc_(c, ginit_signal);
  psldsysd_run(c, "callCeeProc } @bd");
}

void psldsysd_execform(InterpContext* c) {
  // Matrix is applied first because BBox is in form space. The corners become origin and size for
  // rectclip: 10 20 110 70 turns into 10 20 100 50. The form dictionary stays on the stack as
  // PaintProc's operand.
  psldsysd_run(c, R"PS(
    /execform {
      gsave dup /Matrix get concat dup /BBox get aload pop
      exch 3 index sub exch 2 index sub rectclip
      dup /PaintProc get exec grestore
    } @bd
  )PS");
}

void psldsysd_findcolorrendering(InterpContext* c) {
  psldsysd_run(c, "/findcolorrendering { pop (DefaultColorRendering) false } @bd");
}

void psldsysd_patterns(InterpContext* c) {
  // setpattern wraps the current space as the underlying one, unless it is already a Pattern
  // space, which must not be nested. makepattern works on a copy, so the caller's dictionary gains
  // no Implementation entry; the gstate stored there keeps the concatenated matrix, an empty path
  // and the initial clip.
  psldsysd_run(c, R"PS(
    /setpattern {
      currentcolorspace 0 get /Pattern ne { [ /Pattern currentcolorspace ] setcolorspace } if
      setcolor
    } @bd
    /makepattern {
      gsave concat << >> copy dup newpath initclip gstate currentgstate
      /Implementation exch put grestore
    } @bd
  )PS");
}

void psldsysd_defaulthalftone(InterpContext* c) {
  psldsysd_run(c,
               "<< /Angle 0.0 /SpotFunction { pop pop 0.0 } /HalftoneType 1 /Frequency 10.0 >> "
               "sethalftone");
}

void psldsysd_upathaux(InterpContext* c) {
  // @ismatrix consumes its operand, so callers dup first. Six numbers in an array make a matrix; a
  // six-element user path fails because it also holds operators.
  psldsysd_run(c, R"PS(
    /@ismatrix {
      dup type /arraytype eq {
        dup length 6 eq {
          /@ismtx true def
          { dup type /realtype eq exch type /integertype eq or not { /@ismtx false def exit } if }
          forall @ismtx
        } { pop false } ifelse
      } { pop false } ifelse
    } @bd
    /@drawrect { 4 -2 roll moveto 1 index 0 rlineto 0 exch rlineto neg 0 rlineto closepath } @bd
  )PS");
}

// Does nothing, but must exist: upath can put the name ucache into a path, and uappend executes
// it.
void psldsysd_ucache(InterpContext* c) { psldsysd_run(c, "/ucache { } @bd"); }

void psldsysd_upath(InterpContext* c) {
  // With a matrix, the path is appended before concat, so the matrix shapes the pen and not the
  // path. ustrokepath cannot use gsave, since its outline must survive, so it saves and restores
  // the matrix itself. uappend takes a two-element array as encoded; otherwise it puts systemdict
  // on top, so that a job's redefinitions of path operators are not picked up.
  psldsysd_run(c, R"PS(
    /ufill { gsave newpath uappend fill grestore } @bd
    /ueofill { gsave newpath uappend eofill grestore } @bd
    /ustroke {
      gsave newpath dup @ismatrix { exch uappend concat } { uappend } ifelse stroke grestore
    } @bd
    /ustrokepath {
      newpath dup @ismatrix
      { exch uappend matrix currentmatrix exch concat strokepath setmatrix }
      { newpath uappend strokepath } ifelse
    } @bd
    /upath {
      [ exch { /ucache cvx } if pathbbox /setbbox cvx
        { /moveto cvx } { /lineto cvx } { /curveto cvx } { /closepath cvx } pathforall ] cvx
    } @bd
    /uappend {
      dup type /arraytype eq exch dup type /packedarraytype eq 3 -1 roll or not
      { /uappend errordict /typecheck get exec } if
      dup length 2 eq { uappendencoded } { systemdict begin cvx exec end } ifelse
    } @bd
  )PS");
}

void psldsysd_insideness(InterpContext* c) {
  for (const char* pair : {"infill xyinfill", "ineofill xyineofill", "instroke xyinstroke"}) {
    char name[16], test[16], text[512];
    std::sscanf(pair, "%15s %15s", name, test);
    // For an aperture path, 3 1 roll moves the intersection result beneath the aperture's last
    // point, which is then tested against the path grestore brought back; either result being true
    // suffices.
    std::snprintf(text, sizeof text,
                  "/%s { dup type /arraytype eq 1 index type /packedarraytype eq or "
                  "{ gsave newpath uappend currentpoint intersectingpaths grestore 3 1 roll %s or } "
                  "{ %s } ifelse } @bd",
                  name, test, test);
    psldsysd_run(c, text);
  }
  psldsysd_run(c, R"PS(
    /inufill { gsave newpath uappend infill grestore } @bd
    /inueofill { gsave newpath uappend ineofill grestore } @bd
    /inustroke {
      gsave newpath dup @ismatrix { exch uappend concat } { uappend } ifelse instroke grestore
    } @bd
  )PS");
}

void psldsysd_pagesizes(InterpContext* c) {
  // The 5 counts width, height, the two marks and the key, so the roll lifts the sizes into the
  // inner array.
  psldsysd_run(c, "/@spag { << /PageSize [ 5 -2 roll ] >> setpagedevice } @bd");
  struct Size {
    const char* name;
    int32_t w, h;      // 0 0: an alias of `alias`
    const char* alias;
    int32_t type;      // page type first (0 or 1), or -1
  };
  static constexpr Size kSizes[] = {
      {"letter", 612, 792, nullptr, 0}, {"lettersmall", 0, 0, "letter", -1},
      {"halfletter", 396, 612, nullptr, -1}, {"note", 612, 792, nullptr, 1},
      {"legal", 612, 1008, nullptr, -1}, {"ledger", 1224, 792, nullptr, -1},
      {"11x17", 792, 1224, nullptr, -1}, {"a4small", 595, 842, nullptr, -1},
      {"a0", 2380, 3368, nullptr, -1}, {"a1", 1684, 2380, nullptr, -1},
      {"a2", 1190, 1684, nullptr, -1}, {"a3", 842, 1190, nullptr, -1},
      {"a4", 0, 0, "a4small", -1}, {"a5", 421, 595, nullptr, -1},
      {"a6", 297, 421, nullptr, -1}, {"a7", 210, 297, nullptr, -1},
      {"a8", 148, 210, nullptr, -1}, {"a9", 105, 148, nullptr, -1},
      {"a10", 74, 105, nullptr, -1}, {"isob0", 2836, 4008, nullptr, -1},
      {"b0", 0, 0, "isob0", -1}, {"isob1", 2004, 2836, nullptr, -1},
      {"b1", 0, 0, "isob1", -1}, {"isob2", 1418, 2004, nullptr, -1},
      {"b2", 0, 0, "isob2", -1}, {"isob3", 1002, 1418, nullptr, -1},
      {"b3", 0, 0, "isob3", -1}, {"isob4", 709, 1002, nullptr, -1},
      {"b4", 0, 0, "isob4", -1}, {"isob5", 501, 709, nullptr, -1},
      {"b5", 0, 0, "isob5", -1}, {"isob6", 354, 501, nullptr, -1},
      {"b6", 0, 0, "isob6", -1}, {"jisb0", 2916, 4128, nullptr, -1},
      {"jisb1", 2064, 2916, nullptr, -1}, {"jisb2", 1458, 2064, nullptr, -1},
      {"jisb3", 1032, 1458, nullptr, -1}, {"jisb4", 729, 1032, nullptr, -1},
      {"jisb5", 516, 729, nullptr, -1}, {"jisb6", 363, 516, nullptr, -1},
      {"c0", 2600, 3677, nullptr, -1}, {"c1", 1837, 2600, nullptr, -1},
      {"c2", 1298, 1837, nullptr, -1}, {"c3", 918, 1298, nullptr, -1},
      {"c4", 649, 918, nullptr, -1}, {"c5", 459, 649, nullptr, -1},
      {"c6", 323, 459, nullptr, -1}, {"archE", 2592, 3456, nullptr, -1},
      {"archD", 1728, 2592, nullptr, -1}, {"archC", 1296, 1728, nullptr, -1},
      {"archB", 864, 1296, nullptr, -1}, {"archA", 648, 864, nullptr, -1},
      {"flsa", 612, 936, nullptr, -1}, {"flse", 612, 936, nullptr, -1},
  };
  static_assert(sizeof kSizes / sizeof kSizes[0] == 54);
  for (const Size& s : kSizes) {
    char text[160];
    // Aliases are tested first, as their zero sizes must not reach @spag. They look in systemdict
    // when run, so a job's own letter in userdict does not change lettersmall.
    if (s.alias)
      std::snprintf(text, sizeof text, "/%s { systemdict /%s get exec } def", s.name, s.alias);
    else if (s.type >= 0)
      std::snprintf(text, sizeof text,
                    "/%s { statusdict begin %d setpagetype end %d %d @spag } def", s.name, s.type,
                    s.w, s.h);
    else
      std::snprintf(text, sizeof text, "/%s { %d %d @spag } def", s.name, s.w, s.h);
    psldsysd_run(c, text);
  }
}
