// Build steps of the parameters and of the values that describe the
// interpreter to a job: the system parameters @sysparms with their two
// operators, the version values, statusdict, internaldict, the default
// input attributes of the page device, and the last step of the build,
// which closes systemdict, makes globaldict, shareddict and userdict with
// the user parameters @userparms, and leaves the state a job starts in.
//
// The parameters are data: setting them changes what currentsystemparams
// and currentuserparams report and nothing else (the idiom recognizer reads
// IdiomRecognition from @userparms). The limits the interpreter enforces
// are its own.
#include <string>

#include "interp/psnative.h"
#include "procsets/sysdict.h"

// ----- system parameters -----------------------------------------------------------------------

void psldsysd_sysparams(InterpContext* context) {
  psldsysd_run(context, R"PS(
    /@sysparms <<
      /DoPrintErrors false
      /GenericResourcePathSep (/)
      /Revision 6110
      /BuildTime 0
      /RamSize 10000000
      /MaxGlobalVM 2147483647
      /MaxDisplayAndSourceList 160000
      /RealFormat (IEEE)
      /GenericResourceDir (/Resource/)
      /FontResourceDir (/Resource/Font)
      /ByteOrder true
      /CurPatterCache 0
      /MaxPatternCache 100000
      /CurFontCache 0
      /MaxFontCache 500000
      /CurSourceList 0
      /MaxSourceList 25000
      /CurDisplayList 0
      /MaxDisplayList 140000
      /CurUPathCache 0
      /MaxUPathCache 300000
      /CurFormCache 0
      /MaxFormCache 100000
      /CurScreenStorage 0
      /MaxScreenStorage 84000
      /CurOutlineCache 0
      /MaxOutlineCache 65000
    >> def

    % @sysparms is global and outlives every restore, so what is merged
    % into it is first copied to global VM: a local value (a string made
    % by the job, say) would otherwise be taken out again by the restore
    % of its save level.
    /setsystemparams { copytoglobal @sysparms copy pop } @bd
    /currentsystemparams { @sysparms << >> copy } @bd
    /setuserparams { @userparms copy pop } @bd
    /currentuserparams { @userparms << >> copy } @bd
  )PS");
}

// ----- version values --------------------------------------------------------------------------

void psldsysd_versions(InterpContext* context) {
  psldsysd_run(context, R"PS(
    /version (3010) def
    /languagelevel 3 def
    /product (Korvane Systems - Vellinore PS) def
    /revision 6110 def
  )PS");
}

// ----- statusdict ----------------------------------------------------------------------------------

void psldsysd_statusdict(InterpContext* context) {
  // Local VM; the procedures are not bound (repeat and statusdict are names
  // looked up when they run).
  psldsysd_run(context, R"PS(
    false setglobal
    /statusdict <<
      /product (Korvane Systems - Vellinore PS)
      /printername { (korvane) exch copy }
      /pagecount 1
      /processcolors 3
      /papertray 0
      /manualfeed false
      /setpage { 3 { pop } repeat }
      % width height offset orientation: [height width] for orientation 0,
      % else [width height].
      /setpageparams { exch pop << /PageSize [ 6 -3 roll 0 eq { exch } if ] >> setpagedevice }
      /setjobtimeout { pop }
      /setduplexmode { pop }
      /duplexmode false
      /settumble { pop }
      /tumble false
      /setpapertray { statusdict exch /papertray exch put }
      /setresolution { pop }
      /setpagetype { statusdict exch /pagetype exch put }
      /lettertray { << /PageSize [ 612 792 ] >> setpagedevice }
      /legaltray { << /PageSize [ 612 1008 ] >> setpagedevice }
      /executivetray { << /PageSize [ 522 756 ] >> setpagedevice }
      /a3tray { << /PageSize [ 842 1190 ] >> setpagedevice }
      /a4tray { << /PageSize [ 595 842 ] >> setpagedevice }
      /a5tray { << /PageSize [ 419 595 ] >> setpagedevice }
      /b5tray { << /PageSize [ 516 729 ] >> setpagedevice }
    >> def
    true setglobal
  )PS");
}

// ----- internaldict --------------------------------------------------------------------------------

void psldsysd_internaldict(InterpContext* context) {
  // integer -> @internaldict for the published operand; anything else is
  // an invalidaccess against internaldict, the operand left on the stack.
  const std::string key = std::to_string(kPsInternalDictKey);
  const std::string text = R"PS(
    false setglobal /@internaldict 0 dict def true setglobal
    /internaldict {
      dup type /integertype eq not { /internaldict errordict /invalidaccess get exec } if
      dup )PS" + key + R"PS( eq not { /internaldict errordict /invalidaccess get exec } if
      pop @internaldict
    } @bd
  )PS";
  psldsysd_run(context, text.c_str());
}

// ----- the page device's input attributes ------------------------------------------------------

void psldsysd_inputattributes(InterpContext* context) {
  psldsysd_run(context, R"PS(
    <<
      /InputAttributes <<
        0 << /PageSize [ 612 792 ] >>
        1 << /PageSize [ 792 612 ] >>
        2 << /PageSize [ 1584 1224 ] >>
        3 << /PageSize [ 1224 1584 ] >>
        4 << /PageSize [ 5040 4320 ] >>
        5 << /PageSize [ 4320 5040 ] >>
      >>
    >> setpagedevice
  )PS");
}

// ----- the last step -----------------------------------------------------------------------------

void psldsysd_userdict(InterpContext* context) {
  InterpContext* const c = context;
  // systemdict closes (the builder's def still writes into it), globaldict
  // and shareddict are one global dictionary, userdict is local and on top
  // of the dictionary stack, allocation stays local.
  psldsysd_run(c, R"PS(
    systemdict readonly pop
    /globaldict 200 dict def
    /shareddict globaldict def
    false setglobal
    /userdict 200 dict def
    globaldict begin userdict begin
    /@userparms <<
      /AccurateScreens false
      /HalftoneMode 0
      /IdiomRecognition true
      /JobName (ZMU)
      /JobTimeout 0
      /MaxDictStack 500
      /MaxExecStack 250
      /MaxFontItem 5000
      /MaxFormItem 100000
      /MaxLocalVM 2147483647
      /MaxOpStack 50000
      /MaxPatternItem 20000
      /MaxSuperScreen 1016
      /MaxScreenItem 48000
      /MaxUPathItem 5000
      /MinFontCompress 500
      /MinScreenLevels 1
      /VMReclaim 0
      /VMThreshold 250000
      /WaitTimeout 0
    >> def
    true limitaccess
  )PS");
  // The current font: an empty local dictionary (once fonts exist).
  if (psldsysd_ready(c, kSdOpSetfont)) psldsysd_run(c, "<< >> setfont");
  psldsysd_run(c, "/=string 256 string def");
  // The default colour rendering (once colour rendering exists).
  if (psldsysd_ready(c, kSdOpSetcolorrendering))
    psldsysd_run(c, "/DefaultColorRendering /ColorRendering findresource setcolorrendering");
}
