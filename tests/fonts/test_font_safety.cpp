// Fonts built from hostile pieces, through whole jobs on the trace device
// with several capability profiles: Type 3 glyph procedures that restore,
// recurse or change their font, CMaps that use each other, composite fonts
// nested deep or made to contain themselves, not-a-number operands, Type 1
// charstrings that recurse or run off their stack, TrueType data whose
// composite glyphs refer to themselves and CID-keyed fonts whose offsets
// point outside their data. Every one must end in a PostScript error the
// document can catch (or in nothing at all): the job finishes and prints
// "ok", under the sanitizers, with nothing left allocated.
//
// The reproducers come from tools/fuzz_fonts.py, made small.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "paint/dvtrace.h"
#include "job_fixture.h"
#include "trace_profile.h"

namespace {

// A Type 3 font /T3 whose glyphs are half an em wide and fill a square.
const char kType3[] =
    "/T3 << /FontType 3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1000 1000] "
    "/Encoding StandardEncoding /BuildChar {pop pop 500 0 setcharwidth 0 0 100 100 rectfill} "
    ">> definefont pop\n";

// A Type 1 font /P1 whose charstrings are plain (lenIV -1): /CS is its
// CharStrings dictionary, and /Subrs [<8b0a0b>] a subroutine that calls itself.
const char kType1[] = R"PS(
/CS 12 dict def
CS /.notdef <8bf8880d0e> put
/P1 << /FontType 1 /FontName /P1 /PaintType 0 /FontMatrix [0.001 0 0 0.001 0 0]
       /FontBBox [0 0 1000 1000] /Encoding StandardEncoding /CharStrings CS
       /Private << /lenIV -1 /Subrs [<8b0a0b>]
                   /OtherSubrs [{} {} {} {} {clear} {count {pop} repeat} {FuzzSave restore}
                                {clear 100 {123456789} repeat} {clear 100 {(zzzzzzzzzzzzzzzz)} repeat}
                                {clear /P1 findfont 100 array}] >> >>
definefont pop
)PS";

// One hostile document, held as two pointers to string literals. Literals live for the whole run,
// so gtest may copy a Case by value with no ownership to settle.
struct Case {
  // Becomes the last part of the gtest name, so it must be unique in kCases and hold just letters,
  // digits and underscores; gtest aborts on a duplicate or on other characters.
  const char* name;
  // The text may use what is defined before it: the fonts /T3 and /P1, the dictionary CS,
  // concatstrings and the save object FuzzSave. It must print nothing, since the output is
  // compared as a whole, and it must catch its own errors. Operands it leaves on the stack do not
  // matter to the closing line.
  const char* program;  // runs after kType3 and kType1; ends before "(ok) ="
};
// Found by gtest through argument-dependent lookup when it prints a parameter. Without it gtest
// would dump the bytes of the two pointers, which tell a reader nothing about the case that
// failed.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The cases share one pattern. "{...} stopped pop clear" runs a step, drops the flag that says
// whether it failed and empties the stack, so an error and a success both count as an end. Where
// making the font may itself fail, "stopped {clear} {...} ifelse" shows text just when a font came
// out. Depth comes from loops: "0 1 200 {...} for" runs 201 times and so stacks 201 composite
// fonts on /T3. In the callothersubr case, byte 5 of the string becomes the number plus 139, so 4
// is stored as 143.
const Case kCases[] = {
    {"Type3RestoresAnOuterSave", R"PS(
      /S save def
      /R << /FontType 3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1000 1000]
            /Encoding StandardEncoding /BuildChar {pop pop 500 0 setcharwidth S restore} >>
      definefont 12 scalefont setfont 100 100 moveto
      {(abc) show} stopped pop {(abc) true charpath} stopped pop
      {(abc) stringwidth} stopped pop clear
    )PS"},
    {"ShowProceduresRestoreAnOuterSave", R"PS(
      /S save def
      /T3 findfont 12 scalefont setfont 100 100 moveto
      {{pop pop S restore} (abc) kshow} stopped pop
      {{pop pop pop S restore} (abc) cshow} stopped pop clear
    )PS"},
    {"Type3ShowsItsOwnFont", R"PS(
      /R << /FontType 3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1000 1000]
            /Encoding StandardEncoding
            /BuildChar {pop pop 500 0 setcharwidth currentfont setfont 0 0 moveto (a) show} >>
      definefont 12 scalefont setfont 100 100 moveto
      {(ab) show} stopped pop {(ab) true charpath} stopped pop clear
    )PS"},
    {"Type3ChangesItsFontWhileShown", R"PS(
      /R << /FontType 3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1000 1000]
            /Encoding StandardEncoding
            /BuildChar {pop pop 500 0 setcharwidth currentfont /Encoding 256 array put
                        currentfont /FontMatrix [1e30 0 0 1e30 0 0] put /R undefinefont} >>
      definefont 12 scalefont setfont 100 100 moveto
      {(abc) show} stopped pop clear
      /R2 << /FontType 3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1000 1000]
             /Encoding StandardEncoding
             /BuildChar {pop pop 1000 0 -1e9 -1e9 1e9 1e9 setcachedevice
                         0 0 moveto 1e9 1e9 lineto fill} >>
      definefont 12 scalefont setfont 100 100 moveto {(ab) show} stopped pop clear
    )PS"},
    {"CMapsThatUseEachOther", R"PS(
      /CIDInit /ProcSet findresource begin
      12 dict begin begincmap /CMapName /CB def /CMapType 1 def
        1 begincodespacerange <00> <ff> endcodespacerange
      endcmap CMapName currentdict /CMap defineresource pop end
      12 dict begin begincmap /CMapName /CA def /CMapType 1 def /CB usecmap
        1 begincodespacerange <00> <ff> endcodespacerange
        1 begincidrange <00> <ff> 0 endcidrange
      endcmap CMapName currentdict /CMap defineresource pop end
      12 dict begin begincmap /CMapName /CB def /CMapType 1 def /CA usecmap
        1 begincodespacerange <00> <ff> endcodespacerange
      endcmap CMapName currentdict /CMap defineresource pop end
      12 dict begin begincmap /CMapName /CC def /CMapType 1 def
        1 begincodespacerange <00> <ff> endcodespacerange
      endcmap CMapName currentdict /CMap defineresource pop end
      12 dict begin begincmap /CMapName /CC def /CMapType 1 def /CC usecmap
      endcmap CMapName currentdict /CMap defineresource pop end
      end
      /C1 << /CIDFontType 1 /FontType 10 /CIDFontName /C1
             /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>
             /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1 1] /CIDCount 100
             /BuildGlyph {pop pop 500 0 setcharwidth} >> /CIDFont defineresource pop
      [/CA /CB /CC] {
        /Z exch [/C1 /CIDFont findresource] {composefont} stopped {clear} {
          10 scalefont setfont 100 100 moveto {(abc) show} stopped pop clear
        } ifelse
      } forall
    )PS"},
    {"CompositeFontsNestedDeep", R"PS(
      /F /T3 findfont def
      0 1 200 { pop /F /FF << /FontType 0 /FMapType 2 /FontMatrix [1 0 0 1 0 0]
                /Encoding [0] /FDepVector [F] >> definefont def } for
      F 10 scalefont setfont 100 100 moveto {500 string show} stopped pop clear
      /F /T3 findfont def
      0 1 200 { pop /F /FF << /FontType 0 /FMapType 3 /EscChar 255 /FontMatrix [1 0 0 1 0 0]
                /Encoding [0 0] /FDepVector [F F] >> definefont def } for
      F 10 scalefont setfont 100 100 moveto
      {5000 string dup 0 1 4999 {255 put dup} for pop show} stopped pop clear
    )PS"},
    {"CompositeFontMadeToContainItself", R"PS(
      /Y << /FontType 0 /FMapType 3 /EscChar 255 /FontMatrix [1 0 0 1 0 0] /Encoding [0 1]
            /FDepVector [/T3 findfont /T3 findfont] >> definefont pop
      /Z << /FontType 0 /FMapType 7 /EscChar 255 /FontMatrix [1 0 0 1 0 0] /Encoding [0 1 0 1]
            /FDepVector [/Y findfont /T3 findfont] >> definefont 10 scalefont setfont
      100 100 moveto
      {<ffff01ff00ffffff61ff> show} stopped pop {<ffffff> show} stopped pop
      {{pop pop pop rootfont /FDepVector get 0 rootfont put} <ff0161ff0062ff0063> cshow} stopped pop
      {<ff0161ff0062> show} stopped pop clear
    )PS"},
    {"CompositeMappingsWithOddParameters", R"PS(
      [ << /FMapType 6 /SubsVector <00 10 10 10> >>
        << /FMapType 6 /SubsVector <03 00000010 00000010> >>
        << /FMapType 6 /SubsVector <05 0000000000> >>
        << /FMapType 6 /SubsVector <01 ffff ffff> >>
        << /FMapType 6 /SubsVector <> >>
        << /FMapType 8 /ShiftIn 97 /ShiftOut 97 >>
        << /FMapType 3 /EscChar 256 >>
        << /FMapType 4 >> << /FMapType 5 >> ] {
        dup /FontType 0 put dup /FontMatrix [1 0 0 1 0 0] put dup /Encoding [0 1 0 1 300 -1] put
        dup /FDepVector [/T3 findfont /T3 findfont] put
        /W exch {definefont} stopped {clear} {
          10 scalefont setfont 100 100 moveto
          {<61626364ff80ff00ffffff01> show} stopped pop clear
        } ifelse
      } forall
    )PS"},
    {"NotANumberOperands", R"PS(
      /nan <8a7fc00000> cvx exec def  % binary tokens: IEEE not-a-number
      /inf <8a7f800000> cvx exec def  % and infinity
      [ {/T3 findfont nan scalefont setfont (abc) show}
        {/T3 findfont [nan 0 0 nan 0 0] makefont setfont (abc) show}
        {/T3 findfont [inf 0 0 1 0 0] makefont setfont (abc) show}
        {/T3 findfont 12 scalefont setfont nan 0 (abc) ashow}
        {/T3 findfont 12 scalefont setfont (abc) [nan inf 1] xshow}
        {/T3 findfont 12 scalefont setfont (abc) [nan nan 1 1 1 1] xyshow}
        {/T3 findfont 12 scalefont setfont nan nan 97 (abc) widthshow}
        {/T3 findfont 12 scalefont setfont nan nan moveto (abc) show}
        {/T3 nan selectfont (abc) show}
        {/T3 findfont dup length dict copy dup /FontMatrix [nan 0 0 0.001 0 0] put
         /T5 exch definefont 10 scalefont setfont (abc) show}
        {/T3 findfont dup length dict copy dup /FontBBox [nan 0 inf 1000] put
         /T5 exch definefont 10 scalefont setfont (abc) show}
        {/N << /FontType 3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1000 1000]
               /Encoding StandardEncoding
               /BuildChar {pop pop nan 0 0 0 inf nan setcachedevice 0 0 100 100 rectfill} >>
         definefont 12 scalefont setfont (abc) show (abc) stringwidth}
      ] { 100 100 moveto stopped pop clear } forall
    )PS"},
    {"Type1CharstringsThatMisbehave", R"PS(
      [ <8bf8880d8b8b8becec0c06>  % seac of itself
        <8bf8880d8b0a0e>  % calls a subroutine that calls itself
        <8bf8880d8c8dc78e0c100e>  % callothersubr with more operands than it has
        <8bf8880d8b8c0c109595158b8d0c109595158b8d0c109595158b8d0c10bd8b8b8e8b0c100c110c110c210e>
        <8bf8880d0c110c110c110c110c110c110c110c110c110c110c110c110c110c110c110e>  % pops
        <8bf8880dff0001>  % a number cut off
        <8bf8880defef15ff7fffffffff7fffffff05ff7fffffffff7fffffff05ff7fffffffff7fffffff05090e>
        <8bf8880d908b0c0cff800000008a0c0c150e>  % division by 0 and of the least integer by -1
        <8bf8880d8b8f0c100e> <8bf8880d8b900c100e> <8bf8880d8b910c100e>  % othersubrs 4 5 6
        <> <0d> <0c>
      ] {
        CS exch /a exch {put} stopped {clear} if
        /P1 findfont 12 scalefont setfont 100 100 moveto
        1 2 3 {(aa) show} stopped pop clear
        {(a) true charpath} stopped pop clear newpath {(a) stringwidth} stopped pop clear
      } forall
    )PS"},
    {"OtherSubrsRewriteTheOperandStackUnderEveryShow", R"PS(
      /P1 findfont 12 scalefont setfont
      [4 5 6 7 8 9] {
        /cs <8bf8880d8b000c100e> 9 string copy def  % hsbw, 0 n callothersubr, endchar
        cs 5 3 -1 roll 139 add put CS /a cs put
        [ {(aaaa) show} {1 2 (aaaa) ashow} {(aaaa) [1 2 3 4] xshow} {{pop pop} (aaaa) kshow}
          {{pop pop pop} (aaaa) cshow} {(aaaa) stringwidth} {(aaaa) true charpath}
          {3 0 97 (aaaa) widthshow} {1 0 98 2 0 (aaaa) awidthshow}
          {(aaaa) [1 2 3 4 5 6 7 8] xyshow} {/a glyphshow} ]
        { 100 100 moveto stopped pop clear newpath } forall
      } forall
    )PS"},
    {"TrueTypeCompositeGlyphsThatReferToThemselves", R"PS(
      /ttf <000100000006001000000000676c7966000000000000006c000000606865616400000000000000cc00000036
            68686561000000000000010400000024686d74780000000000000128000000146c6f6361000000000000013c
            000000186d617870000000000000015400000020ffff0000000003e803e800030001000a000a0000ffff0000
            000003e803e800030003000a000a0000ffff0000000003e803e800030002000a000a000000030000000003e8
            03e800000001000200000101010117ffd8ffef00a7ff9001330000000001000000010000000000005f0f3cf5
            000003e8000000000000000000000000000000000000000003e803e800000008000200010000000000010000
            0320ff38000003e80000000003e800010000000000000000000000000000000501f4000001f4000001f40000
            01f4000001f40000000000000000000000000014000000280000003c000000600001000000050040000800400
            008000200000000000000000040004000030002> def
      [ [ttf] [ttf 0 100 getinterval] [ttf 0 ttf length 1 sub getinterval] [()] [ttf ttf] ] {
        /sf exch def
        [ null [ttf ttf] << 1 (x) 2 5 >> 5 ] {
          /gd exch def
          << /FontType 42 /FontName /T42 /PaintType 0 /FontMatrix [1 0 0 1 0 0]
             /FontBBox [0 0 1000 1000] /Encoding StandardEncoding
             /CharStrings << /.notdef 0 /a 1 /b 2 /c 3 /d 4 >> /sfnts sf >>
          gd null ne { dup /GlyphDirectory gd put } if
          /T42 exch {definefont} stopped {clear} {
            12 scalefont setfont 100 100 moveto
            {(abcd) show} stopped pop {(abcd) true charpath} stopped pop clear newpath
          } ifelse
        } forall
      } forall
    )PS"},
    {"CIDFontOffsetsOutsideTheirData", R"PS(
      [ [1 2 <00000000000d> <8bf8880d0e>]  % a map entry that ends past the data
        [1 2 <ff0006000b> <8bf8880d0e>]   % a font number past FDArray
        [4 4 <ffffffff00000010ffffffff00000016> <8bf8880d0e>]
        [0 4 <7fffffff7fffffff> <>]
        [5 5 <00> <>] ] {
        aload pop /cs exch def /map exch def /gdb exch def /fdb exch def
        << /CIDFontType 0 /FontType 9 /CIDFontName /C0
           /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>
           /FontMatrix [1 0 0 1 0 0] /FontBBox [0 0 1000 1000] /CIDCount 1 /CIDMapOffset 0
           /FDBytes fdb /GDBytes gdb /GlyphData map cs concatstrings
           /FDArray [ << /FontType 1 /FontMatrix [0.001 0 0 0.001 0 0] /PaintType 0
                         /Private << /lenIV -1 >> >> ] >>
        /C0 exch {/CIDFont defineresource} stopped {clear} {
          /ZC /Identity-H [4 -1 roll] {composefont} stopped {clear} {
            12 scalefont setfont 100 100 moveto {<00000001ffff> show} stopped pop clear
          } ifelse
        } ifelse
      } forall
    )PS"},
};

// Not in every library: concatstrings for the CID-keyed case.
const char kHelpers[] =
    "/concatstrings { exch dup length 2 index length add string dup dup 4 2 roll copy length "
    "4 -1 roll putinterval } bind def\n/FuzzSave save def\n";

// Each case runs once per entry, so 13 cases make 52 jobs. The first three entries are bare names;
// the last is a text of settings, one to a line, that names native and then sets glyph_resolution
// and the two image masks. Both kinds go through the same TraceProfile call, so another device
// needs just another string.
const char* const kProfiles[] = {
    "native",
    "polygons",
    "noclip",
    "profile native\nglyph_resolution 37\nimage_flags 0xFF\nimage_formats 0xFF\n",
};

// Receives the trace text and drops it: a case is judged by the job's result and output, not by
// what was drawn. It keeps no state, which is why dv_trace_start is given a null pointer beside
// it.
void Discard(void*, const char*, size_t) {}

// ApiJobTest is an ordinary fixture without parameters, so WithParamInterface is mixed in to
// supply GetParam. TestWithParam would bring in testing::Test a second time.
class FontSafetyTest : public ApiJobTest, public testing::WithParamInterface<Case> {
 protected:
  // Runs a job on the trace device with a capability profile.
  job_test::Job Job(const std::string& program, const char* profile) {
    // A local is enough: its address goes to dv_trace_start, and it stays alive until the function
    // returns, which is after dv_trace_stop. Keep that order if this is changed.
    const DvTraceProfile p = testing_support::TraceProfile(profile);
    dv_trace_start(&p, Discard, nullptr);
    // The callback puts dv_trace_device into the job's context as its device procedure, so the job
    // draws on the trace device. The type is written job_test::Job because inside this class the
    // bare name Job means the function.
    job_test::Job job = RunText(program, [](InterpContext* c) { c->host.DeviceProc = dv_trace_device; });
    // The result is held in a variable so that the trace can be stopped before returning. Start
    // and stop must stay paired, since the next profile starts a trace of its own.
    dv_trace_stop();
    return job;
  }
};

// There is no list of expected errors: a case passes whether the interpreter raises an error at a
// step or carries it out, provided the job comes to its last line. An error that escapes the
// stopped contexts ends the program before that line, and the missing "ok" shows it.
TEST_P(FontSafetyTest, EndsInAnErrorTheDocumentCatches) {
  // Order matters. kHelpers takes FuzzSave before the fonts exist, so entry 6 of OtherSubrs, which
  // restores it, asks to roll back /P1 while one of its glyphs is being built. The fonts precede
  // the case because it looks them up. The first operand is made a std::string since two character
  // arrays cannot be added, and the newline ahead of (ok) keeps a % comment at the end of a case
  // from swallowing the final line.
  const std::string program = std::string(kHelpers) + kType3 + kType1 + GetParam().program + "\n(ok) =\n";
  // The same text runs again for each profile. The checks inside are EXPECT, not ASSERT, so a
  // failure under one profile does not hide the results of the others.
  for (const char* profile : kProfiles) {
    // Adds the profile to the failure messages of this pass; the checks below attach just the
    // job's error text, which need not say which device was in use.
    SCOPED_TRACE(profile);
    const job_test::Job job = Job(program, profile);
    EXPECT_EQ(job.result, 0) << job.err;
    // The comparison is exact: "=" writes the string and a newline, so one stray line from a case
    // fails the test. job.err is shown with a failure but is not compared, so text there does not
    // fail a case by itself.
    EXPECT_EQ(job.out, "ok\n") << job.err;
  }
}

// Names the instances after the cases instead of their index, as in
// Hostile/FontSafetyTest.EndsInAnErrorTheDocumentCatches/NotANumberOperands. A single document can
// then be picked with --gtest_filter, and its name stays the same when entries are added before
// it.
INSTANTIATE_TEST_SUITE_P(Hostile, FontSafetyTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
