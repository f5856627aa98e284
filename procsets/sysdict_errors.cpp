// Build steps of the error machinery and the encoding arrays.
//
// psldsysd_errors defines the printing procedures = and ==, the error state
// $error, the standard error handler @std_ehandler, errordict with one
// handler per PostScript error and the error reporter, and @errormap, which
// names the PostScript error that stands for an error of the runtime's own
// error classes. The job monitor is the other half: it notes where an error
// happened in $error, picks the handler from errordict (or through
// @errormap) and runs it with the failing command on the operand stack.
//
// psldsysd_encodings turns the built-in encoding tables into the encoding
// arrays of systemdict.
//
// Both run with systemdict current, global allocation and the
// local-into-global store check off, so the local dictionaries made here
// ($error, errordict, @errormap) may be defined in the global systemdict.
#include <cstring>
#include <string>

#include "interp/ostack.h"
#include "interp/psnative.h"
#include "interp/psobj.h"
#include "procsets/sysdict.h"
#include "procsets/sysdict_steps.h"

// ----- errors, = and == --------------------------------------------------------------------------

void psldsysd_errors(InterpContext* context) {
  InterpContext* const c = context;

  // Printing. = converts into the shared 256-byte buffer @$, except a
  // string, which is printed as it is: so a text of any length prints whole
  // instead of overflowing the buffer.
  psldsysd_run(c, R"PS(
    /@$ 256 string def
    /= { dup type /stringtype eq not { @$ cvs } if print (\n) print } @bd
  )PS");

  // == prints through the object printer (c_equalsequals), whose depth is
  // bounded: an array nested too deeply, or holding itself, is a
  // limitcheck.
  psldsysd_run(c, "/== {");
  OpFunc_(c, c_equalsequals);
  psldsysd_run(c, "callCeeProc } @bd");

  // @StripPath: the text after the last backslash, then after the last
  // slash, then after the last colon.
  psldsysd_run(c, R"PS(
    /@StripPath {
      1 dict begin
      /sp_str 1 string def
      (\\/:) {
        0 exch sp_str 3 1 roll put
        { sp_str search { pop pop } { exit } ifelse } loop
      } forall
      end
    } bind def
  )PS");

  // The error state and the reporter's buffer and file live in local VM.
  psldsysd_run(c, R"PS(
    false setglobal
    /$error << /newerror false /recordstacks true /binary false >> def
    /@err_name 20 string def
    /@err_file (%stderr) (w) file def
    true setglobal

    % command errorname -> (never returns): records the error and stops.
    /@std_ehandler {
      currentfile resetfile
      false setglobal
      $error begin
        /newerror true def
        /errorname exch def
        /command exch def
      end
      stop
    } @bd

    % any -> text for the reporter: a string as it is, cut to 256
    % characters, anything else its cvs text in a new 256-byte string; so
    % the report of an error never fails on a long value.
    /@err_text {
      dup type /stringtype eq { dup length 256 gt { 0 256 getinterval } if } { 256 string cvs } ifelse
    } @bd
  )PS");

  // errordict: the reporter under handleerror (not bound), then one handler
  // per PostScript error in the order of the error table; each pushes its
  // error's name and runs @std_ehandler, found by name when it runs.
  psldsysd_run(c, R"PS(
    false setglobal
    /errordict <<
      /handleerror {
        $error /errorname get signalerror
        @err_file (Error Type:     ) writestring
        @err_file $error /errorname get
          dup type /nametype eq { dup length 20 le } { false } ifelse
          { @err_name cvs } { @err_text } ifelse
        writestring
        @err_file (\nCurrent Object: ) writestring
        @err_file $error /command get @err_text writestring
        @err_file (\n) writestring
        $error /$module known {
          @err_file (Module:         ) writestring
          @err_file $error /$module get @StripPath @err_text writestring
          @err_file (\n) writestring
          @err_file (Line Number:    ) writestring
          @err_file $error /$line get @err_text writestring
          @err_file (\n) writestring
        } if
        $error /$offset known {
          @err_file (File Offset:    ) writestring
          @err_file $error /$offset get @err_text writestring
          @err_file (\n) writestring
        } if
        $error /newerror false put
        @err_file flushfile
      }
      /configurationerror { /configurationerror @std_ehandler }
      /dictfull { /dictfull @std_ehandler }
      /dictstackoverflow { /dictstackoverflow @std_ehandler }
      /dictstackunderflow { /dictstackunderflow @std_ehandler }
      /execstackoverflow { /execstackoverflow @std_ehandler }
      /interrupt { /interrupt @std_ehandler }
      /invalidaccess { /invalidaccess @std_ehandler }
      /invalidexit { /invalidexit @std_ehandler }
      /invalidfileaccess { /invalidfileaccess @std_ehandler }
      /invalidfont { /invalidfont @std_ehandler }
      /invalidrestore { /invalidrestore @std_ehandler }
      /ioerror { /ioerror @std_ehandler }
      /limitcheck { /limitcheck @std_ehandler }
      /nocurrentpoint { /nocurrentpoint @std_ehandler }
      /rangecheck { /rangecheck @std_ehandler }
      /stackoverflow { /stackoverflow @std_ehandler }
      /stackunderflow { /stackunderflow @std_ehandler }
      /syntaxerror { /syntaxerror @std_ehandler }
      /timeout { /timeout @std_ehandler }
      /typecheck { /typecheck @std_ehandler }
      /undefined { /undefined @std_ehandler }
      /undefinedfilename { /undefinedfilename @std_ehandler }
      /undefinedresource { /undefinedresource @std_ehandler }
      /undefinedresult { /undefinedresult @std_ehandler }
      /unmatchedmark { /unmatchedmark @std_ehandler }
      /unregistered { /unregistered @std_ehandler }
      /VMerror { /VMerror @std_ehandler }
    >> def
    errordict /handleerror get errordict exch /@handleerror exch put

    % Errors of the runtime's error classes, by the PostScript error that
    % stands for them.
    /@errormap <<
      /Abort /interrupt
      /OutOfMemory /VMerror
      /RangeCheck /rangecheck
      /LimitCheck /limitcheck
      /UndefinedResult /undefinedresult
      /SyntaxError /syntaxerror
      /TypeError /typecheck
      /IOError /ioerror
      /EOFError /ioerror
      /DiskFull /ioerror
      /FileNotFound /undefinedfilename
      /AccessDenied /invalidaccess
    >> def
    true setglobal
  )PS");
}

void c_equalsequals(InterpContext* context) {
  PsObject* top;
  psopget_(context, &top, 0);  // stackunderflow on an empty stack
  const PsObject object = *top;
  psobjprint_(context, &object);
  psopdec_(context, 1);
}

// ----- encoding arrays ---------------------------------------------------------------------------

namespace {

// A glyph name of the built-in tables is one regular token: no white space,
// no delimiter, no control or non-ASCII byte.
bool IsPlainName(const char* name) {
  if (!*name) return false;
  for (const char* p = name; *p; ++p) {
    const auto ch = static_cast<unsigned char>(*p);
    if (ch <= ' ' || ch >= 127 || std::strchr("()<>[]{}/%", ch)) return false;
  }
  return true;
}

}  // namespace

void psldsysd_encoding(InterpContext* context, const char* name, const EncodingTable* table) {
  RT_ASSERT(name && IsPlainName(name));
  std::string text = "/";
  text += name;
  text += " [";
  const uint32_t count = table ? table->count : 0;
  for (uint32_t i = 0; i < count; ++i) {
    const char* glyph = table->glyphNames[i];
    if (!glyph || !*glyph) glyph = ".notdef";
    RT_ASSERT(IsPlainName(glyph));
    text += " /";
    text += glyph;
  }
  text += " ] def";
  psldsysd_run(context, text.c_str());
}

void psldsysd_encodings(InterpContext* context) {
  psldsysd_encoding(context, "StandardEncoding", &gStandardEncoding);
  psldsysd_encoding(context, "@FullStandardEncoding", &gFullStandardEncoding);
  psldsysd_encoding(context, "ISOLatin1Encoding", &gISOLatin1Encoding);
  psldsysd_encoding(context, "SymbolEncoding", &gSymbolEncoding);
  psldsysd_encoding(context, "ZapfDingbatsEncoding", &gZapfDingbatsEncoding);
  // The codes of WinAnsiEncoding without a glyph are .notdef: the table
  // without the alternates of the plain WinAnsi table.
  psldsysd_encoding(context, "WinAnsiEncoding", &gWinAnsiMSEncoding);
}
