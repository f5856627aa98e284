// The idiom sets of the system dictionary: pairs of a procedure that some
// applications write again and again (the template) and a procedure that
// does the same job better for this output (the substitute), in three
// instances of the IdiomSet category. `bind` of a document procedure equal
// to a template hands back the substitute when IdiomRecognition is on.
//
// QuarkIdioms: run-length string decoding, done by the native quarkxupl.
// BoldIdioms: text shown four times with small offsets to look bold, shown
// once with a stroked outline when the device draws text rendering modes.
// FreeHandIdioms: stepped gradient fills, one smooth shading instead.
#include <string>

#include "procsets/sysdict.h"

namespace {

// The template and substitute of a BoldIdioms key: the application's
// procedure duplicates the show operands three times and shows the text
// at three offsets of sBdx, then at the pen position.
std::string BoldPair(const char* key, const char* dup, bool once, const char* show, const char* text) {
  const std::string d = once ? std::string(dup) : std::string(dup) + " " + dup + " " + dup;
  const std::string s = show;
  const std::string body = d + " gsave sBdx 0 rmoveto " + s + " grestore gsave 0 sBdx rmoveto " + s +
                           " grestore gsave sBdx sBdx rmoveto " + s + " grestore " + s;
  return std::string("/") + key + " [ { " + body + " } bind { @gxc_want_textmode { gsave sBdx sBdx add " +
         "setlinewidth [ ] 0 setdash 1 setmiterlimit 0 setlinejoin 0 setlinecap 2 settextrenderingmode " +
         text + " currentpoint grestore moveto } { " + body + " } ifelse } bind ] def ";
}

constexpr const char* kQuark = R"PS(
  /QuarkIdioms 1 dict dup begin
    /upl [
      { dup length exch 0 0 { 3 copy exch pop get dup 64 lt { 32 sub 4 copy exch pop put pop 1 }
        { 63 sub exch 1 add exch 4 copy 3 -1 roll pop getinterval 5 copy 3 1 roll pop pop putinterval pop }
        ifelse dup 4 -1 roll add 3 1 roll add dup 4 index ge { exit } if } loop 4 -1 roll pop pop 0 exch
        getinterval } bind
      { quarkxupl } bind
    ] def
  end /IdiomSet defineresource pop
)PS";

constexpr const char* kFreeHand = R"PS(
  /FreeHandIdioms 2 dict dup begin
    /adjnumsteps [
      { dup dtransform abs exch abs max printerRes div gradfrequency mul round 5 max min } bind
      { dup dtransform abs exch abs max printerRes div gradfrequency printerRes min mul round 5 max min } bind
    ] def
    /lfp4 [
      { 1 pop /yt xdf /xt xdf /ang xdf storerect /taperfcn xdf /k2 xdf /y2 xdf /m2 xdf /c2 xdf /k1 xdf
        /y1 xdf /m1 xdf /c1 xdf c1 c2 sub abs m1 m2 sub abs y1 y2 sub abs k1 k2 sub abs maxcolor
        calcgraysteps mul abs round height abs adjnumsteps dup 1 lt { pop 1 } if 1 sub /numsteps1 xdf
        currentflat mark currentflat clipflatness /delta top bottom sub numsteps1 1 add div def
        /right right left sub def /botsv top delta sub def
        { { W xt yt translate ang rotate xt neg yt neg translate dup setflat /bottom botsv def
            0 1 numsteps1 { numsteps1 dup 0 eq { pop pop 0.5 } { div } ifelse taperfcn /frac xdf
              bc4 0 c2 c1 sub frac mul c1 add put bc4 1 m2 m1 sub frac mul m1 add put
              bc4 2 y2 y1 sub frac mul y1 add put bc4 3 k2 k1 sub frac mul k1 add put bc4 vc
              1 index setflat
              { mark { newpath left bottom right delta /rectfill } stopped
                { cleartomark exch 1.3 mul dup setflat exch 2 copy gt { stop } if }
                { cleartomark exit } ifelse } loop
              /bottom bottom delta sub def } for } gsave stopped grestore
          { exch pop 2 index exch 1.3 mul dup 100 gt { cleartomark setflat stop } if } { exit } ifelse
        } loop cleartomark setflat } bind
      { /yt xdf /xt xdf /ang xdf storerect /taperfcn xdf /k2 xdf /y2 xdf /m2 xdf /c2 xdf /k1 xdf
        /y1 xdf /m1 xdf /c1 xdf mark
        { W xt yt translate ang rotate xt neg yt neg translate
          << /ShadingType 2 /ColorSpace /DeviceCMYK /Coords [ left top left bottom ]
             /Function << /FunctionType 2 /Domain [ 0 1 ] /Range [ 0 1 0 1 0 1 0 1 ]
                          /C0 [ c1 m1 y1 k1 ] /C1 [ c2 m2 y2 k2 ]
                          /N /taperfcn load /logtaper load eq { 0.5 } { 1 } ifelse >> >> shfill
        } gsave stopped grestore cleartomark } bind
    ] def
  end /IdiomSet defineresource pop
)PS";

}  // namespace

void psldsysd_idioms(InterpContext* context) {
  psldsysd_run(context, "currentglobal true setglobal");
  psldsysd_run(context, kQuark);
  std::string bold = "/BoldIdioms 8 dict dup begin ";
  bold += BoldPair("sB", "1 copy 2 copy", true, "show", "show");
  bold += BoldPair("asB", "3 copy", false, "ashow", "ashow");
  bold += BoldPair("wsB", "4 copy", false, "widthshow", "widthshow");
  bold += BoldPair("awsB", "6 copy", false, "awidthshow", "awidthshow");
  bold += BoldPair("xsB_9x", "2 copy", false, "XSE", "xshow");
  bold += BoldPair("xsB_NT", "2 copy", false, "xshow", "xshow");
  bold += BoldPair("ysB", "2 copy", false, "yshow", "yshow");
  bold += BoldPair("zsB", "2 copy", false, "xyshow", "xyshow");
  bold += "end /IdiomSet defineresource pop";
  psldsysd_run(context, bold.c_str());
  psldsysd_run(context, kFreeHand);
  psldsysd_run(context, "setglobal");
}
