// The system dictionary builder: its frame (systemdict, the operator list,
// the order of the steps), the build tokens, the binding of the operators
// written in PostScript, the default start-up procedure, the banner and
// psaddpagesize.
#include "procsets/sysdict.h"

#include <cstring>
#include <string>

#include "runtime/gco_options.h"
#include "runtime/rt_string.h"
#include "interp/exec.h"
#include "interp/ostack.h"
#include "interp/pscan.h"
#include "interp/vmstate.h"
#include "interp/psdict.h"
#include "interp/pserror.h"
#include "ops/psidiom.h"
#include "ops/psops.h"
#include "shading/psshade.h"
#include "interp/psnative.h"
#include "interp/psseams.h"
#include "interp/psstr.h"

namespace {

// ----- the operator list ---------------------------------------------------------------------

// Names of the system name table (0..455) that are operators of the
// language this interpreter does not provide.
const char* const kUnprovided[] = {
    "defineusername", "eoviewclip",  "initviewclip", "rectviewclip",   "viewclip", "viewclippath",
    "wtranslation",   "banddevice",  "condition",    "currentcontext", "detach",   "deviceinfo",
    "fork",           "framedevice", "join",         "lock",           "monitor",  "notify",
    "renderbands",    "wait",        "yield",
};
// Font names of the table (no operators).
constexpr int32_t kFirstFontName = 199;  // Courier
constexpr int32_t kLastFontName = 211;   // Times-Roman
// The table's operator names run up to here.
constexpr int32_t kLastTableOperator = 455;  // GlobalFontDirectory

// Operators registered without a native procedure: the build steps define
// them in PostScript, or they are values.
const char* const kWithoutNative[] = {
    // error machinery, printing, encodings
    "=",
    "==",
    "errordict",
    "StandardEncoding",
    "ISOLatin1Encoding",
    // resources
    "defineresource",
    "undefineresource",
    "findresource",
    "resourcestatus",
    "resourceforall",
    // fonts
    "findfont",
    "scalefont",
    "definefont",
    "undefinefont",
    "FontDirectory",
    "SharedFontDirectory",
    "GlobalFontDirectory",
    // parameters and values
    "globaldict",
    "shareddict",
    "userdict",
    "statusdict",
    "setsystemparams",
    "currentsystemparams",
    "setuserparams",
    "currentuserparams",
    "version",
    "languagelevel",
    "product",
    "revision",
    // operators and job procedures written in PostScript
    "currentshared",
    "setshared",
    "ineofill",
    "infill",
    "inueofill",
    "inufill",
    "instroke",
    "inustroke",
    "printobject",
    "selectfont",
    "setcmykcolor",
    "setgray",
    "setrgbcolor",
    "uappend",
    "ucache",
    "ueofill",
    "ufill",
    "upath",
    "ustroke",
    "ustrokepath",
    "execuserobject",
    "defineuserobject",
    "undefineuserobject",
    "execform",
    "makepattern",
    "setpattern",
    "cachestatus",
    "currentcacheparams",
    "setcachelimit",
    "setcacheparams",
    "setucacheparams",
    "ucachestatus",
    "echo",
    "handleerror",
    "initgraphics",
    "stack",
    "pstack",
    "currentdevparams",
    "setdevparams",
    "findencoding",
    "startjob",
    // defined by no step
    "UserObjects",
    "rootfont",
};
static_assert(sizeof kWithoutNative / sizeof kWithoutNative[0] == kPsOpsWithoutNative);

// The interpreter's own operators (500..550; 503, 516 and 517 are free).
const SysdictOp kInternalOps[] = {
    {500, "wild", true},
    {501, "limitaccess", true},
    {502, "eexec", true},
    {504, "errortrap", true},
    {505, "debug", true},
    {506, "signalerror", true},
    {507, "fontcheck", true},
    {508, "efontcheck", true},
    {509, "fontload", true},
    {510, "efontload", true},
    {511, "uappendencoded", true},
    {512, "xyineofill", true},
    {513, "xyinfill", true},
    {514, "xyinstroke", true},
    {515, "intersectingpaths", true},
    {518, "setimagefill", true},
    {519, "setsmoothness", true},
    {520, "currentsmoothness", true},
    {521, "clipsave", true},
    {522, "cliprestore", true},
    {523, "shfill", true},
    {524, "IN_loop", true},
    {525, "IN_repeat", true},
    {526, "IN_for", true},
    {527, "IN_stopped", true},
    {528, "IN_filenameforall", true},
    {529, "IN_forall", true},
    {530, "IN_eexec", true},
    {531, "IN_pathforall", true},
    {532, "callCeeProc", true},
    {533, "currentoverprintmode", true},
    {534, "setoverprintmode", true},
    {535, "copytoglobal", true},
    {536, "charpathstroke", true},
    {537, "noop", true},
    {538, "quarkxupl", true},
    {539, "END_run", true},
    {540, "DriverEscape", true},
    {541, "settextrenderingmode", true},
    {542, "sysstopped", true},
    {543, "insidemacro", true},
    {544, "setalpha", true},
    {545, "setblendmode", true},
    {546, "beginxpcgroup", true},
    {547, "endxpcgroup", true},
    {548, "beginsoftmask", true},
    {549, "endsoftmask", true},
    {550, "initsoftmask", true},
};

bool InList(const char* name, const char* const* list, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (std::strcmp(name, list[i]) == 0) return true;
  return false;
}

bool IsTableOperator(int32_t index, const char* name) {
  if (!name) return false;
  if (index >= kFirstFontName && index <= kLastFontName) return false;
  // The single letters A..Z and a..z (not "=", "[" or "]").
  if (name[0] && !name[1] &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    return false;
  return !InList(name, kUnprovided, std::size(kUnprovided));
}

struct OpList {
  SysdictOp ops[kPsRegisteredOps];
  int32_t count = 0;
  OpList() {
    for (int32_t i = 0; i <= kLastTableOperator; ++i) {
      const char* name = PSCAN_SystemName(i);
      if (!IsTableOperator(i, name)) continue;
      RT_ASSERT(count < kPsRegisteredOps);
      ops[count++] = {i, name, !InList(name, kWithoutNative, std::size(kWithoutNative))};
    }
    for (const SysdictOp& op : kInternalOps) {
      RT_ASSERT(count < kPsRegisteredOps);
      ops[count++] = op;
    }
    RT_ASSERT(count == kPsRegisteredOps);
  }
};

const OpList& TheOpList() {
  static const OpList list;
  return list;
}

// ----- build tokens ----------------------------------------------------------------------------

// Operators that the builder hands over by name although they have native
// procedures: inside a body they stay names until bind replaces them.
const char* const kByName[] = {"for",     "forall",     "loop", "repeat",  "pathforall",
                               "stopped", "sysstopped", "run",  "makefont"};

bool IsSpace(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\f' || ch == '\0';
}
bool IsDelimiter(char ch) {
  return ch == '(' || ch == ')' || ch == '<' || ch == '>' || ch == '[' || ch == ']' || ch == '{' ||
         ch == '}' || ch == '/' || ch == '%';
}

// The slot of an operator word that goes by number: it has a native
// procedure and is not one of the control operators handed over by name.
// -1 otherwise.
int32_t NativeOpNumber(InterpContext* context, const std::string& word) {
  if (word.size() > static_cast<size_t>(kPsNameMax)) return -1;
  const char* interned = psname_(context, word.data(), static_cast<int32_t>(word.size()), 0);
  if (!interned) return -1;
  if (InList(word.c_str(), kByName, std::size(kByName))) return -1;
  Exec* e = psexec_engine_(context);
  for (int32_t n = 0; n < kExecOpSlots; ++n)
    if (e->names[n] == interned) return e->procs[n] ? n : -1;
  return -1;
}

void PushString(InterpContext* context, const std::string& bytes) {
  PsObject s;
  PSSTR_NewAlloc(context, bytes.data(), static_cast<int64_t>(bytes.size()), &s);
  pspushobj(context, s);
}

// A "(...)" string starting after its "(": balanced parentheses, escapes.
// Answers the position after the closing ")".
size_t ReadString(const char* t, size_t i, std::string* out) {
  int depth = 1;
  for (;;) {
    const char ch = t[i];
    if (ch == 0) PS_THROW(kPse_syntaxerror);
    ++i;
    if (ch == '(') {
      ++depth;
    } else if (ch == ')') {
      if (--depth == 0) return i;
    } else if (ch == '\\') {
      const char e = t[i];
      if (e == 0) PS_THROW(kPse_syntaxerror);
      ++i;
      switch (e) {
        case 'n':
          out->push_back('\n');
          continue;
        case 'r':
          out->push_back('\r');
          continue;
        case 't':
          out->push_back('\t');
          continue;
        case 'b':
          out->push_back('\b');
          continue;
        case 'f':
          out->push_back('\f');
          continue;
        case '\n':
          continue;  // a line continuation
        case '\r':
          if (t[i] == '\n') ++i;
          continue;
        default:
          break;
      }
      if (e >= '0' && e <= '7') {
        int v = e - '0';
        for (int k = 0; k < 2 && t[i] >= '0' && t[i] <= '7'; ++k) v = v * 8 + (t[i++] - '0');
        out->push_back(static_cast<char>(v & 0xFF));
        continue;
      }
      out->push_back(e);  // \\, \(, \) and any other character stand for themselves
      continue;
    }
    out->push_back(ch);
  }
}

// A "<...>" hex string starting after its "<". Answers the position after ">".
size_t ReadHexString(const char* t, size_t i, std::string* out) {
  int high = -1;
  for (;; ++i) {
    const char ch = t[i];
    if (ch == '>') break;
    if (IsSpace(ch) && ch != 0) continue;
    const int v = rt_hexdigit(static_cast<unsigned char>(ch));
    if (v < 0) PS_THROW(kPse_syntaxerror);
    if (high < 0) {
      high = v;
    } else {
      out->push_back(static_cast<char>(high * 16 + v));
      high = -1;
    }
  }
  if (high >= 0) out->push_back(static_cast<char>(high * 16));
  return i + 1;
}

void Word(InterpContext* context, const std::string& word) {
  PsValue v{};
  if (PSCAN_ParseNumber(word.c_str(), &v) != 0) return OpLiteral_(context, word.c_str());
  const int32_t n = NativeOpNumber(context, word);
  if (n >= 0) return psldsysd_op(context, n);
  OpExName_(context, word.c_str());
}

PsDict* SystemDict(InterpContext* context) {
  PsObject* sd = pssystemdict_(context);
  if (!sd || sd->type != kPsDict) PS_THROW(kPse_undefined);
  return sd->value.dict;
}

PsDict* DictIn(PsDict* dict, const char* key) {
  PsObject v;
  if (!dict || ps_dictfind(dict, key, &v) != 0 || v.type != kPsDict) return nullptr;
  return v.value.dict;
}

// ----- the idiom recognizer ------------------------------------------------------------------

// Creates the recognizer once the pieces it reads exist: userdict's
// @userparms and the IdiomSet category's global instances. While the
// resource machinery or the user parameters have not been built there is
// nothing to recognize; a category table without IdiomSet is a fault of
// the build (undefined).
void MakeRecognizer(InterpContext* context) {
  PsDict* system = SystemDict(context);
  PsDict* category = DictIn(system, "@category");
  PsDict* params = DictIn(DictIn(system, "userdict"), "@userparms");
  if (!category || !params) return;
  PsDict* idiomSet = DictIn(category, "IdiomSet");
  if (!idiomSet || !DictIn(idiomSet, "GInstances")) PS_THROW(kPse_undefined);
  context->IdiomRecognizer = IdiomizerNew(context);
}

}  // namespace

// ----- build tokens ------------------------------------------------------------------------------

const SysdictOp* psldsysd_oplist(int32_t* count) {
  const OpList& list = TheOpList();
  if (count) *count = list.count;
  return list.ops;
}

void psldsysd_notyet_(InterpContext*, const PsObject*) { PS_THROW(kPse_unregistered); }

bool psldsysd_ready(InterpContext* context, int32_t number) {
  Exec* e = psexec_engine_(context);
  if (number < 0 || number >= kExecOpSlots) return false;
  PsOperatorProc proc = ExecOpProc(e, number);
  return proc && proc != psldsysd_notyet_;
}

void psldsysd_op(InterpContext* context, int32_t number) {
  Exec* e = psexec_engine_(context);
  if (e->deferral != 0) {
    ExecExecuteOp(e, number);  // collects the operator object
    return;
  }
  PsObject op;
  ps_oper(&op, number);
  op.attributes |= kPsExec;
  psexec_(context, &op);
}

void psldsysd_run(InterpContext* context, const char* text) {
  if (!text) return;
  size_t i = 0;
  std::string word;
  for (;;) {
    const char ch = text[i];
    if (ch == 0) return;
    if (IsSpace(ch)) {
      ++i;
      continue;
    }
    switch (ch) {
      case '%':
        while (text[i] && text[i] != '\n' && text[i] != '\r') ++i;
        continue;
      case '{':
      case '}':
      case '[':
      case ']': {
        const char token[2] = {ch, 0};
        OpLiteral_(context, token);
        ++i;
        continue;
      }
      case '(': {
        word.clear();
        i = ReadString(text, i + 1, &word);
        PushString(context, word);
        continue;
      }
      case ')':
        PS_THROW(kPse_syntaxerror);
      case '<':
        if (text[i + 1] == '<') {
          OpLiteral_(context, "<<");
          i += 2;
        } else {
          word.clear();
          i = ReadHexString(text, i + 1, &word);
          PushString(context, word);
        }
        continue;
      case '>':
        if (text[i + 1] != '>') PS_THROW(kPse_syntaxerror);
        OpLiteral_(context, ">>");
        i += 2;
        continue;
      default:
        break;
    }
    // "/name", "//name" or a word: regular characters up to a delimiter.
    size_t start = i;
    if (ch == '/') {
      ++i;
      if (text[i] == '/') ++i;
    }
    while (text[i] && !IsSpace(text[i]) && !IsDelimiter(text[i])) ++i;
    word.assign(text + start, i - start);
    if (ch == '/')
      OpLiteral_(context, word.c_str());
    else
      Word(context, word);
  }
}

// ----- the build ---------------------------------------------------------------------------------

int32_t psldsysd(InterpContext* context) {
  Exec* e = psexec_engine_(context);

  // 1. systemdict, alone on the dictionary stack (global: start-up has
  //    switched allocation).
  PsObject sd;
  psdcreat_(context, &sd, 0);
  OSTACK_Drop(&context->DictStack, OSTACK_Size(&context->DictStack));
  OSTACK_Push(&context->DictStack, sd);

  // 2. The operators: the families, then what no family registered.
  OpRegisterAll(context);
  for (const SysdictOp& op : TheOpList().ops) {
    if (ExecOpName(e, op.number)) continue;
    psregister_(context, op.number, op.name, op.native ? psldsysd_notyet_ : nullptr);
  }

  // 3. Without an extended device the name setimagefill leaves systemdict
  //    (the operator stays registered).
  if (context->host.KeepSetImageFill == 0)
    psldsysd_run(context, "/setimagefill where { /setimagefill undef } if");

  // 4.
  psldsysd_run(context, "false limitaccess /@bd { bind def } bind def");

  // 5. Error machinery, = and ==; the encoding arrays.
  psldsysd_errors(context);
  psldsysd_encodings(context);

  // 6. Resources: the category procedures, the font directories and the
  //    font category procedures, @category and the resource operators, the
  //    font procedures.
  psldsysd_resprocs(context);
  psldsysd_fontdirs(context);
  psldsysd_categories(context);
  psldsysd_fonts(context);

  // 7. System parameters.
  psldsysd_sysparams(context);

  // 8. The operators and procedures written in PostScript.
  psldsysd_procs(context);

  // 9.-11.
  psldsysd_statusdict(context);
  if (context->host.NoInternalDict == 0) psldsysd_internaldict(context);
  if (psldsysd_ready(context, kSdOpSetpagedevice)) psldsysd_inputattributes(context);

  // 12. systemdict closed, userdict current, allocation local.
  psldsysd_userdict(context);

  // 13. The idiom recognizer and the idiom sets.
  MakeRecognizer(context);
  psldsysd_idioms(context);
  return 0;
}

void psldsysd_bindops(InterpContext* context) {
  Exec* e = psexec_engine_(context);
  ExecBindSystemOps(e);
  for (const char* name : {"findfont", "=", "==", "stack", "pstack"}) ExecResolveOp(e, name);
}

// ----- native procedures ---------------------------------------------------------------------

void c_startupmessage(InterpContext* context) {
  pspushbool(context, ini_GetBool("ZMUShowStartupMessage", 1) != 0);
}

void c_wantwinansi(InterpContext* context) {
  pspushbool(context, ps_devcaps_word(context, kDevCapsWantWinansi) != 0);
}

void c_pdfmark(InterpContext* context) {
  Exec* e = psexec_engine_(context);
  if (ps_devcaps_word(context, kDevCapsPdfmark) != 0) {
    ExecExecuteOp(e, kOpRightBracket);
    pspushint(context, 30);
    ExecExecuteOp(e, kSdOpDriverEscape);
  } else {
    ExecExecuteOp(e, kSdOpCleartomark);
  }
}

// ----- the default start-up procedure ------------------------------------------------------------

void zmudefaultstartup(InterpContext* context) {
  psldsysd_run(context, R"PS(
{
  /@inp (%stdin) (r) file def

  % The interactive executive: prompt, read a line, run it. At the end of
  % standard input it runs what is left of the last line and ends.
  /@pmt {
    /@buf 256 string def
    {
      prompt @inp @buf readline
      { cvx exec } { dup length 0 gt { cvx exec } { pop } ifelse exit } ifelse
    } loop
  } def

  /@execut false def
  /executive { /@execut true def stop } @bd

  % After each stop below, the error is reported when an error caused it
  % ($error's newerror); a plain stop (the program's own, or the one that
  % asks for the executive) has nothing to report. An error in the prefix
  % or the source ends the start-up: the loop around the steps is what its
  % exit leaves.

  start
  {
  /@prefix where {
    pop @prefix cvx { exec } stopped {
      $error /newerror get { errordict /@handleerror get exec } if exit
    } if
  } if

  /@source where {
    pop @source cvx { exec } stopped {
      $error /newerror get { errordict /@handleerror get exec } if exit
    } if
  } {
    @args length 1 le {
      @inp cvx stopped
      @execut { clear } {
        { $error /newerror get { errordict /@handleerror get exec } if } if
      } ifelse
    } if
  } ifelse

  @args length 1 gt {
    1 1 @args length 1 sub {
      @args exch get { run } stopped {
        $error /newerror get { errordict /@handleerror get exec } if exit
      } if
    } for
  } if

  % The executive runs until standard input ends; after an error it is
  % reported and the executive starts over.
  @execut {
    {
      { @pmt } stopped { $error /newerror get { errordict /@handleerror get exec } if } { exit } ifelse
    } loop
  } if
  exit
  } loop
} bind
)PS");
}

// ----- page sizes for hosts --------------------------------------------------------------------

extern "C" int32_t psaddpagesize(InterpContext* context, int32_t width, int32_t height) {
  if (!context || !context->Exec) return 1;
  const int32_t operands = OSTACK_Size(&context->OperandStack);
  const int32_t dicts = OSTACK_Size(&context->DictStack);
  const int32_t execs = ExecDepth(context->Exec);
  bool failed = false;
  const int rc = rt_RunGuarded([&] {
    rt_TryBlock blk;
    RT_TRY(blk) {
      psldsysd_run(context, R"PS(
        /@NextPageSizeIndex {
          0 currentpagedevice /InputAttributes get
          { pop 2 copy lt { exch } if pop } forall
          1 add
        } bind def
        /@AppendPageSize {
          << /PageSize 3 -1 roll >>
          currentpagedevice /InputAttributes get dup length 1 add dict copy
          dup @NextPageSizeIndex 4 -1 roll put
          << /InputAttributes 3 -1 roll >> setpagedevice
        } bind def
      )PS");
      OpLiteral_(context, "[");
      OpInteger_(context, width);
      OpInteger_(context, height);
      OpLiteral_(context, "]");
      OpExName_(context, "@AppendPageSize");
    }
    RT_CATCH(blk) { failed = true; }
  });
  if (rc != 0 || failed) {
    // Put the stacks back as they were at the call.
    OSTACK* ops = &context->OperandStack;
    if (OSTACK_Size(ops) > operands) OSTACK_Drop(ops, OSTACK_Size(ops) - operands);
    OSTACK* ds = &context->DictStack;
    if (OSTACK_Size(ds) > dicts) OSTACK_Drop(ds, OSTACK_Size(ds) - dicts);
    if (ExecDepth(context->Exec) > execs) ExecPopN(context->Exec, ExecDepth(context->Exec) - execs);
    ExecResetDeferral(context->Exec);
  }
  if (rc == 2) return 2;
  return rc != 0 || failed ? 1 : 0;
}

// ----- operator families ---------------------------------------------------------------------

void OpRegisterAll(InterpContext* context) {
  OpPathRegister(context);
  OpTextRegister(context);
  OpFileRegister(context);
  OpMathRegister(context);
  OpMatrixRegister(context);
  OpPaintRegister(context);
  OpShadingRegister(context);
  OpObjRegister(context);
  OpStateRegister(context);
  OpCtlTypRegister(context);
  OpMemRegister(context);
  OpMiscRegister(context);
}
