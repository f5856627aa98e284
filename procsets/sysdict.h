// The system dictionary builder: systemdict, the operator registrations and
// everything written in PostScript that a job expects to find at start.
//
// psldsysd runs once per interpreter, as the "sysdic" step of start-up, with
// the name table, the standard files and the graphics state in place and VM
// allocation switched to global. It creates systemdict, registers every
// operator, and then runs its steps in a fixed order (see psldsysd below).
// Nearly everything is PostScript text that the builder hands to the
// interpreter token by token (psldsysd_run): an operator that has a native
// procedure is handed over by number (run at once outside braces, collected
// as the operator object itself inside them), except the control operators
// for, forall, loop, repeat, pathforall, stopped, sysstopped, run and
// makefont, which stay names; every other word is handed over as a name.
// "@bd" after a body binds it and defines it in the current dictionary.
//
// Build steps that belong to other parts of the system are separate
// functions declared here. Those whose owner has not landed yet are weak
// seams in procsets/sysdict_seams.cpp (doing nothing, or the least that later
// steps need, as noted at each); the owner's definition of the same name
// replaces the seam: delete the seam's line when yours lands.
//
// Operators of layers that do not exist yet (painting, text and fonts,
// graphics state, page device) are registered all the same, with a
// procedure that raises unregistered (psldsysd_notyet_), so their numbers
// and names are in place and a job that runs one gets a clean error. A
// build step that must run one of them at build time (setpagedevice,
// setfont, setcolorrendering, setscreen, sethalftone) runs that part only
// when psldsysd_ready says the operator has its real procedure.
#pragma once

#include <cstdint>

#include "runtime/rt.h"
#include "interp/interp.h"
#include "interp/psobj.h"

// ----- the build ---------------------------------------------------------------------------------

// Builds systemdict and everything in it; answers 0. Errors propagate (the
// start-up sequence reports "sysdic: Fatal error: initializing system
// dictionary"). The steps, in order:
//   1. systemdict: an empty global dictionary that grows, the only entry of
//      the dictionary stack.
//   2. OpRegisterAll, then every operator of the fixed list that no family
//      registered (the 72 without native procedure as placeholders, the
//      others with psldsysd_notyet_).
//   3. KeepSetImageFill 0: "/setimagefill where { /setimagefill undef } if".
//   4. "false limitaccess", "/@bd { bind def } bind def".
//   5. psldsysd_errors, psldsysd_encodings.
//   6. psldsysd_resprocs, psldsysd_fontdirs, psldsysd_categories,
//      psldsysd_fonts.
//   7. psldsysd_sysparams.
//   8. psldsysd_procs (the operators and job procedures written in
//      PostScript, with the family steps listed there).
//   9. psldsysd_statusdict.
//  10. psldsysd_internaldict, unless NoInternalDict is non-zero.
//  11. psldsysd_inputattributes, once the page device exists
//      (psldsysd_ready(setpagedevice)).
//  12. psldsysd_userdict (from here on userdict is current and allocation
//      local).
//  13. The idiom recognizer (once userdict's @userparms and the IdiomSet
//      category exist), then psldsysd_idioms.
int32_t psldsysd(InterpContext* context);

// The steps after the build that belong to the binding of the operators
// written in PostScript, in order: Exec.BindSystemOps (a slot without
// native procedure whose systemdict value is a procedure takes it as its
// default object and its name becomes the operator object), then
// Exec.ResolveOp for findfont, "=", "==", stack and pstack (these stay plain
// procedures). Errors propagate (undefined for a slot name that systemdict
// lacks).
void psldsysd_bindops(InterpContext* context);

// Leaves the default start-up procedure (one bound executable array) on the
// operand stack. Run with userdict current, it defines @inp, @pmt, @execut
// and executive there, prints the banner (start), runs @prefix, then @source
// or standard input, then systemdict's @args entries 1 to n - 1 with run,
// each under stopped, errors being reported by errordict's @handleerror, and
// finally the interactive executive when `executive` was asked for.
void zmudefaultstartup(InterpContext* context);

// For hosts: appends << /PageSize [width height] >> to the page device's
// InputAttributes under the largest integer key plus one (defines
// @NextPageSizeIndex and @AppendPageSize in the current dictionary on the
// way). Answers 0, or 1 when an error was raised (the page device's;
// unregistered while there is none) and 2 for a fatal failure: nothing is
// thrown to the host. The operand and dictionary stacks are put back to
// their depths at the call after an error.
extern "C" RT_EXPORT int32_t psaddpagesize(InterpContext* context, int32_t width, int32_t height);

// ----- build tokens ------------------------------------------------------------------------------

// Hands PostScript text to the interpreter one token at a time, as the
// scanner would deliver it: "{" "}" "[" "]" "<<" ">>", "/name", "//name",
// numbers, "(strings)" with the usual escapes (a new string each), and
// words: an operator word with a native procedure goes by number (see the
// top of this file), any other word as an executable name (OpExName_).
// Comments ("%" to the end of the line) are skipped. Errors propagate;
// malformed text (an unbalanced string) raises syntaxerror.
void psldsysd_run(InterpContext* context, const char* text);
// Runs operator `number` as a build token: outside braces at once (through
// the engine, so that procedures it pushes run too), inside braces its
// operator object is collected.
void psldsysd_op(InterpContext* context, int32_t number);
// True when operator `number` has its real native procedure (registered by
// its family, not the psldsysd_notyet_ stand-in).
bool psldsysd_ready(InterpContext* context, int32_t number);
// The procedure of registered operators whose layer has not landed yet:
// raises unregistered.
void psldsysd_notyet_(InterpContext* context, const PsObject* op);

// ----- native procedures reached through callCeeProc ------------------------------------------

// Pushes the options-database boolean "ZMUShowStartupMessage" (default true).
void c_startupmessage(InterpContext* context);
// DevCaps `pdfmark` non-zero: "]", then 30 DriverEscape (the marked array
// goes to the device as operation 30); otherwise cleartomark.
void c_pdfmark(InterpContext* context);
// Pushes true when the DevCaps word `want_winansi` is non-zero.
void c_wantwinansi(InterpContext* context);

// Words of the device capability block read by the builder (byte offsets).
constexpr int32_t kDevCapsPdfmark = 196;       // u32: pdfmark goes to the device (operation 30)
constexpr int32_t kDevCapsWantTextmode = 200;  // u32: the device draws text rendering modes
constexpr int32_t kDevCapsWantWinansi = 248;   // u32: device fonts carry WinAnsiEncoding

// The operand of `internaldict` (the integer published for it).
constexpr int32_t kPsInternalDictKey = 1183615869;

// Operator numbers the builder and its steps name.
enum SysdictOpNumber : int32_t {
  kSdOpCleartomark = 19,
  kSdOpSetfont = 149,
  kSdOpSetglobal = 223,
  kSdOpSetpagedevice = 224,
  kSdOpSetscreen = 349,
  kSdOpSethalftone = 344,
  kSdOpSetcolorrendering = 448,
  kSdOpCurrentpagedevice = 434,
  kSdOpDriverEscape = 540,
  kSdOpCallCeeProc = 532,
};

// The operators registered before the host's: 388 in all, of which 72 have
// no native procedure (their behaviour is PostScript, or they are values).
constexpr int32_t kPsRegisteredOps = 388;
constexpr int32_t kPsOpsWithoutNative = 72;
struct SysdictOp {
  int32_t number;
  const char* name;
  bool native;  // false: defined by a build step (or a value)
};
// The fixed list, by number; `count` receives 388.
const SysdictOp* psldsysd_oplist(int32_t* count);

// ----- steps of other parts (weak seams until they land) ---------------------------------------
//
// Each runs with systemdict the current dictionary (until psldsysd_userdict
// makes userdict current), global allocation unless the step switches, and
// the local-into-global store check off ("false limitaccess" of step 4).

// Error machinery: @$, =, ==, @StripPath, $error, @err_name, @err_file,
// @std_ehandler, errordict (with handleerror and @handleerror), @errormap.
// Native procedure of ==: c_equalsequals.
void psldsysd_errors(InterpContext* context);
void c_equalsequals(InterpContext* context);
// The encoding arrays StandardEncoding, @FullStandardEncoding,
// ISOLatin1Encoding, SymbolEncoding, ZapfDingbatsEncoding, WinAnsiEncoding.
void psldsysd_encodings(InterpContext* context);
// Resource machinery, first part: the category implementation procedures
// (@resbegin, @getinst, @findinst, @reschktyp, @defres, @udefres, @fndres,
// @resstt, @resfor, @idi_defres, @cat_defres, @cmap_fndres), the setup
// procedures @generic, @idi_setup, @cat_setup, @cmap_setup, and the initial
// procedure sets and colour rendering dictionary.
void psldsysd_resprocs(InterpContext* context);
// Font directories and the Font and CIDFont category procedures
// (GlobalFontDirectory, SharedFontDirectory, LocalFontDirectory,
// FontDirectory, @copyl2gprocs, @copyl2g, @fntfind, @fnt_*, @cfnt_*,
// @fnt_setup, @cfnt_setup). The seam defines the four directories (empty;
// LocalFontDirectory local) and @fnt_setup and @cfnt_setup as "{ @generic }",
// so that until the font resources land the Font and CIDFont categories are
// generic ones over the directories.
void psldsysd_fontdirs(InterpContext* context);
// Resource machinery, second part: @category (35 categories) and the five
// resource operators.
void psldsysd_categories(InterpContext* context);
// The font procedures @mtx2, @fakefont, scalefont, findfont, definefont,
// undefinefont.
void psldsysd_fonts(InterpContext* context);
// @sysparms, setsystemparams, currentsystemparams, setuserparams,
// currentuserparams.
void psldsysd_sysparams(InterpContext* context);
// statusdict (local VM).
void psldsysd_statusdict(InterpContext* context);
// @internaldict and internaldict (operand kPsInternalDictKey).
void psldsysd_internaldict(InterpContext* context);
// The default InputAttributes of the page device (setpagedevice). The
// builder calls it only once setpagedevice is ready.
void psldsysd_inputattributes(InterpContext* context);
// The last build step: systemdict read-only, globaldict, shareddict,
// userdict, the dictionary stack systemdict globaldict userdict,
// @userparms, "true limitaccess", "<< >> setfont", =string, the default
// colour rendering. setfont and setcolorrendering run only when
// psldsysd_ready says so.
void psldsysd_userdict(InterpContext* context);
// The IdiomSet instances QuarkIdioms, BoldIdioms, FreeHandIdioms.
void psldsysd_idioms(InterpContext* context);

// The operators and job procedures written in PostScript (procsets/sysdict_ops.cpp).
// In order: the cache values; psldsysd_upathaux; prompt, handleerror,
// execuserobject, undefineuserobject, defineuserobject; psldsysd_findencoding;
// psldsysd_versions and start; psldsysd_colorprocs; psldsysd_defaultscreen;
// echo and psldsysd_initgraphics; the cache procedures; psldsysd_execform,
// psldsysd_selectfont, psldsysd_ucache, setshared, currentshared;
// psldsysd_upath; printobject, currentdevparams, setdevparams,
// psldsysd_findcolorrendering; psldsysd_insideness; psldsysd_patterns,
// psldsysd_fontalias; startjob, stack, pstack, .skipeof, =print;
// psldsysd_defaulthalftone; pdfmark, setdistillerparams,
// currentdistillerparams (only with the distiller word of
// pssetdistillerparams set, job/zmu.h);
// psldsysd_composefont; psldsysd_pagesizes; psldsysd_type1buildchar; @PJL;
// @gxc_want_textmode.
void psldsysd_procs(InterpContext* context);

// version, languagelevel, product, revision.
void psldsysd_versions(InterpContext* context);
// User paths and insideness: @ismatrix and @drawrect; ucache; ufill,
// ueofill, ustroke, ustrokepath, upath, uappend; ineofill, infill, instroke,
// inueofill, inufill, inustroke.
void psldsysd_upathaux(InterpContext* context);
void psldsysd_ucache(InterpContext* context);
void psldsysd_upath(InterpContext* context);
void psldsysd_insideness(InterpContext* context);
// Fonts and text: findencoding; selectfont; fontalias; @catn, @chkcid,
// @chkfnt, composefont; Type1BuildChar and %Type1BuildChar.
void psldsysd_findencoding(InterpContext* context);
void psldsysd_selectfont(InterpContext* context);
void psldsysd_fontalias(InterpContext* context);
void psldsysd_composefont(InterpContext* context);
void psldsysd_type1buildchar(InterpContext* context);
// Colour, halftone, pattern and form: setgray, setrgbcolor, setcmykcolor,
// findcmykcustomcolor, setcustomcolor, @screenfuncs, @colorscreenfuncs;
// the default screen (run at build time); initgraphics; execform;
// findcolorrendering; setpattern, makepattern; the default halftone (run at
// build time).
void psldsysd_colorprocs(InterpContext* context);
void psldsysd_defaultscreen(InterpContext* context);
void psldsysd_initgraphics(InterpContext* context);
void psldsysd_execform(InterpContext* context);
void psldsysd_findcolorrendering(InterpContext* context);
void psldsysd_patterns(InterpContext* context);
void psldsysd_defaulthalftone(InterpContext* context);
// Page sizes: @spag and the 54 page-size procedures.
void psldsysd_pagesizes(InterpContext* context);

// Registers every operator family in the fixed order (ops/psops.h).
void OpRegisterAll(InterpContext* context);

// Replaces the process-wide distiller-parameter word that the system
// dictionary build reads (non-zero: pdfmark and the distiller parameter
// procedures are defined); answers the previous word.
RT_EXPORT uint32_t pssetdistillerparams(uint32_t word);
// The distiller-parameter word now in force.
extern "C" uint32_t psdistillerword_(void);
