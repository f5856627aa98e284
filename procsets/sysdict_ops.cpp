// The build step of the operators and job procedures written in PostScript:
// the job, cache, virtual-memory, device and printing procedures, with the
// steps of the font, colour, user-path and page-size families at their
// places in the sequence.
//
// Every definition goes into systemdict, in global VM. Procedures end in
// "@bd" (bind, then def): names that denote operators at that moment become
// the operators; names of procedures defined earlier stay names and are
// looked up when the procedure runs. Errors that a procedure raises itself
// are reported against its own name ("/name errordict /typecheck get exec").
#include "interp/exec.h"
#include "interp/psnative.h"
#include "interp/psseams.h"
#include "procsets/sysdict.h"

void psldsysd_procs(InterpContext* context) {
  InterpContext* const c = context;

  // 1. Values: the VM mode defineuserobject saves, the font-cache and
  //    user-path-cache parameters.
  psldsysd_run(c, R"PS(
    /@savglob false def
    /@cachelimit 250 def
    /@cachesize 100000 def
    /@cachelower 25 def
    /@ucachelimit 0 def
  )PS");

  // 2. @ismatrix, @drawrect.
  psldsysd_upathaux(c);

  // 3. The job's prompt, error reporter and user objects.
  psldsysd_run(c, R"PS(
    /prompt { (PS> ) print flush } @bd
    /handleerror { errordict /@handleerror get exec } @bd
    /execuserobject { userdict /UserObjects get exch get exec } @bd
    /undefineuserobject { userdict /UserObjects get exch null put } @bd

    % index object: stores the object in userdict's UserObjects (local VM),
    % which is made, or grown, to the smallest multiple of 100 above the
    % index.
    /defineuserobject {
      1 index 0 lt { /defineuserobject errordict /rangecheck get exec } if
      systemdict /@savglob currentglobal put false setglobal
      userdict /UserObjects known not {
        userdict /UserObjects 3 index 100 idiv 1 add 100 mul array put
      } if
      1 index userdict /UserObjects get length ge {
        1 index 100 idiv 1 add 100 mul array
        dup 0 userdict /UserObjects get putinterval
        userdict exch /UserObjects exch put
      } if
      userdict /UserObjects get 3 1 roll put
      systemdict /@savglob get setglobal
    } @bd
  )PS");

  // 4. findencoding.
  psldsysd_findencoding(c);

  // 5. The version values; the banner.
  psldsysd_versions(c);
  psldsysd_run(c, "/start {");
  OpFunc_(c, c_startupmessage);
  psldsysd_run(c, R"PS(
      callCeeProc {
        product print (    Revision: ) print (6.11) print (\n) print
      } if
    } @bd
  )PS");

  // 6. and 7. Device colour shortcuts, custom colours, the screen tables;
  //    the default screen (run now, once the screen operator exists).
  psldsysd_colorprocs(c);
  if (psldsysd_ready(c, kSdOpSetscreen)) psldsysd_defaultscreen(c);

  // 8. echo; initgraphics.
  psldsysd_run(c, "/echo { pop } @bd");
  psldsysd_initgraphics(c);

  // 9. Font-cache and user-path-cache parameters: reported and kept, never
  //    used.
  psldsysd_run(c, R"PS(
    /setcachelimit {
      dup type /integertype eq
      { systemdict begin /@cachelimit exch def end }
      { /setcachelimit errordict /typecheck get exec }
      ifelse
    } @bd
    /cachestatus { systemdict begin 0 @cachesize 0 40 0 500 @cachelimit end } @bd
    /setcacheparams {
      systemdict begin
      dup type /marktype ne { /@cachelimit exch def } if
      dup type /marktype ne { /@cachelower exch def } if
      dup type /marktype ne { /@cachesize exch def } if
      cleartomark
      end
    } @bd
    /currentcacheparams { systemdict begin mark @cachesize @cachelower @cachelimit end } @bd
    /setucacheparams { dup type /marktype ne { /@ucachelimit exch def } if cleartomark } @bd
    /ucachestatus { mark 0 0 0 0 @ucachelimit } @bd
  )PS");

  // 10. execform; selectfont; ucache; the Level 2 aliases of the VM mode.
  psldsysd_execform(c);
  psldsysd_selectfont(c);
  psldsysd_ucache(c);
  psldsysd_run(c, R"PS(
    /setshared { setglobal } @bd
    /currentshared { currentglobal } @bd
  )PS");

  // 11. The user-path operators.
  psldsysd_upath(c);

  // 12. Printing objects, device parameters; findcolorrendering.
  psldsysd_run(c, R"PS(
    /printobject { (%stdout) (w) file 3 1 roll writeobject } @bd
    /currentdevparams { pop << >> } @bd
    /setdevparams { pop pop } @bd
  )PS");
  psldsysd_findcolorrendering(c);

  // 13. Insideness tests.
  psldsysd_insideness(c);

  // 14. Patterns; fontalias.
  psldsysd_patterns(c);
  psldsysd_fontalias(c);

  // 15. Jobs, stack printing, skipping input, =print.
  psldsysd_run(c, R"PS(
    /startjob { pop pop false } @bd
    /stack { 0 1 count 3 sub { index = } for } @bd
    /pstack { 0 1 count 3 sub { index == } for } @bd
    /.skipeof { currentfile exch 1 exch /SubFileDecode filter flushfile } @bd
    /=print {
      (%stdout) (w) file exch dup type /stringtype eq
      { writestring }
      { save 3 1 roll @$ cvs writestring restore }
      ifelse
    } @bd
  )PS");

  // 16. The default halftone (run now, once the halftone operator exists).
  if (psldsysd_ready(c, kSdOpSethalftone)) psldsysd_defaulthalftone(c);

  // 17. The distiller procedures, only when the host asked for them.
  if (psdistillerword_() != 0) {
    psldsysd_run(c, "/pdfmark {");
    OpFunc_(c, c_pdfmark);
    psldsysd_run(c, R"PS(
        callCeeProc
      } @bd
      /setdistillerparams { pop } @bd
      /currentdistillerparams { << /CoreDistVersion 5000 >> } @bd
    )PS");
  }

  // 18.-20. composefont; the page sizes; Type1BuildChar.
  psldsysd_composefont(c);
  psldsysd_pagesizes(c);
  psldsysd_type1buildchar(c);

  // 21. A printer job-language line met at top level is skipped to its end;
  //     met while a procedure runs, it stops that procedure.
  psldsysd_run(c, R"PS(
    /@PJL {
      insidemacro { stop } if
      {
        currentfile read not { exit } if
        dup 10 eq exch 13 eq or { exit } if
      } loop
    } @bd
  )PS");

  // 22. Whether the device draws text rendering modes, as at build time.
  psldsysd_run(c, "/@gxc_want_textmode");
  OpBool_(c, ps_devcaps_word(c, kDevCapsWantTextmode) != 0);
  psldsysd_run(c, "def");
}

// ----- the distiller-parameter word ---------------------------------------------------------

namespace {
uint32_t gDistillerWord = 0;
}  // namespace

uint32_t pssetdistillerparams(uint32_t word) {
  const uint32_t previous = gDistillerWord;
  gDistillerWord = word;
  return previous;
}

extern "C" uint32_t psdistillerword_(void) { return gDistillerWord; }
