// Build steps of the resource machinery: the implementation procedures that
// the categories share, the setup procedures that fill a category's
// implementation dictionary, the category table @category with its initial
// instances (among them the procedure set CIDInit, with which CMap files
// define CMaps, and the default colour rendering dictionary), and the five
// resource operators.
//
// A category's implementation dictionary (local VM) holds DefineResource,
// UndefineResource, FindResource, ResourceStatus, ResourceForAll and
// ResourceFileName, its own name under Category, the instance type under
// InstanceType (Generic has none), and the instances: LInstances (local VM)
// and GInstances (global VM). A resource operator looks the category up,
// stores its dictionary in systemdict as .rd, makes it current and runs the
// category's procedure under sysstopped with the local-into-global store
// check off (the instance dictionaries of a global category may receive
// local instances; a store that outlives its save level is taken out again
// by the restore that ends it).
//
// Everything is defined in systemdict, the procedures in global VM with
// "@bd"; the category table and the implementation dictionaries are local.
#include <string>
#include <vector>

#include "runtime/gco_options.h"
#include "interp/exec.h"
#include "interp/ostack.h"
#include "input/psfile.h"
#include "interp/psnative.h"
#include "interp/pserror.h"
#include "interp/psobj.h"
#include "interp/psseams.h"
#include "interp/psstr.h"
#include "procsets/sysdict.h"
#include "procsets/sysdict_steps.h"

// ----- the implementation procedures ------------------------------------------------------------

void psldsysd_resprocs(InterpContext* context) {
  psldsysd_run(context, R"PS(
    % category -> : its implementation dictionary becomes systemdict's .rd.
    % Categories are the instances of Category, so one that a job defined
    % in local mode (which is in Category's LInstances) is found too; an
    % unknown category is the undefined error of the lookup in @category.
    /@resbegin {
      dup /Category exch @findinst { exch pop } { @category exch get } ifelse
      systemdict exch /.rd exch put
    } @bd

    % -> dictionary: the instances of the current allocation mode.
    /@getinst { .rd currentglobal { /GInstances } { /LInstances } ifelse get } @bd

    % category key -> instance true, or false: in local mode LInstances,
    % then GInstances; in global mode GInstances only.
    /@findinst {
      exch @category exch get exch
      currentglobal not {
        1 index /LInstances get exch 2 copy known { get exch pop true } { exch pop false } ifelse
      } { false } ifelse
      dup not {
        pop exch /GInstances get exch 2 copy known { get true } { pop pop false } ifelse
      } if
    } @bd

    % instance -> instance: typecheck (reported against defineresource)
    % when the category has an instance type and the instance another.
    /@reschktyp {
      dup type .rd /InstanceType known {
        .rd /InstanceType get ne { /defineresource errordict /typecheck get exec } if
      } { pop } ifelse
    } @bd

    % key instance -> instance: stored in the current mode's instances.
    /@defres { @reschktyp @getinst 3 1 roll dup 4 1 roll put } @bd

    % key -> : global mode removes it from both instance dictionaries, local
    % mode from LInstances.
    /@udefres {
      currentglobal {
        dup .rd /GInstances get exch undef .rd /LInstances get exch undef
      } { .rd /LInstances get exch undef } ifelse
    } @bd

    % key -> instance (undefined from get when absent).
    /@fndres {
      currentglobal { .rd /GInstances get exch get } {
        .rd /LInstances get 1 index known
        { .rd /LInstances get exch get } { .rd /GInstances get exch get } ifelse
      } ifelse
    } @bd

    % key -> 0 -1 true, or false.
    /@resstt {
      dup .rd /GInstances get exch known { pop 0 -1 true } {
        currentglobal { pop false } {
          .rd /LInstances get exch known { 0 -1 true } { false } ifelse
        } ifelse
      } ifelse
    } @bd

    % proc -> a new executable copy of it (in the current VM).
    /@rescopy { dup length array copy cvx } @bd

    % template procedure scratch -> : the procedure runs once for every key
    % whose text matches the template (the global instances, and in local
    % mode the local ones not among them), with the key's text copied into
    % the scratch string: it gets that substring. The keys are collected
    % first; then the category's dictionary leaves the dictionary stack, so
    % the procedure runs with the caller's, and with the store check on as
    % the caller's code has it. The enumeration keeps its state in
    % procedures made for it (local VM), so an enumeration inside the
    % procedure disturbs nothing.
    /@resfor {
      currentglobal false setglobal
      mark {
        % key -> : kept when its text matches (scratch and template lie
        % below the mark and the global flag)
        .rd /GInstances get {
          pop dup counttomark 2 add index cvs counttomark 4 add index wild
          { pop } { pop pop } ifelse
        } forall
        counttomark 1 add index not {
          .rd /LInstances get {
            pop dup .rd /GInstances get exch known { pop } {
              dup counttomark 2 add index cvs counttomark 4 add index wild
              { pop } { pop pop } ifelse
            } ifelse
          } forall
        } if
      } sysstopped { cleartomark setglobal stop } if
      ]                                                % template proc scratch global keys
      { 0 0 forall } @rescopy dup 0 4 -1 roll put      % F = { keys P forall }
      { 0 cvs 0 exec } @rescopy                        % P = { scratch cvs proc exec }
      dup 0 5 index put dup 2 6 index put
      1 index exch 1 exch put
      { true limitaccess 0 sysstopped false limitaccess 0 begin { stop } if } @rescopy
      dup 2 4 -1 roll put                              % template proc scratch global W
      exch setglobal 4 1 roll pop pop pop
      dup 6 currentdict put end exec
    } @bd

    % IdiomSet: always into GInstances, under a new string of the key's
    % text (which the recognizer reads).
    /@idi_defres {
      @reschktyp .rd /GInstances get 3 1 roll exch dup length string cvs exch dup 4 1 roll put
    } @bd

    % Category: a new category's dictionary gets empty LInstances (local)
    % and GInstances (global) and its own name under Category.
    /@cat_defres {
      1 index 3 1 roll @defres
      currentglobal exch
      false setglobal dup /LInstances << >> put
      true setglobal dup /GInstances << >> put
      exch setglobal
      dup /Category 4 -1 roll put
    } @bd

    % CMap: the key itself when the category has no such instance.
    /@cmap_fndres { dup /CMap exch @findinst { exch pop } if } @bd

    % The setup procedures: the six procedure pairs and /Category, which
    % the category's name follows.
    /@generic {
      /DefineResource { @defres } /UndefineResource { @udefres } /FindResource { @fndres }
      /ResourceStatus { @resstt } /ResourceForAll { @resfor } /ResourceFileName { @resnam }
      /Category
    } @bd
    /@idi_setup {
      /DefineResource { @idi_defres } /UndefineResource { @udefres } /FindResource { @fndres }
      /ResourceStatus { @resstt } /ResourceForAll { @resfor } /ResourceFileName { @resnam }
      /Category
    } @bd
    /@cat_setup {
      /DefineResource { @cat_defres } /UndefineResource { @udefres } /FindResource { @fndres }
      /ResourceStatus { @resstt } /ResourceForAll { @resfor } /ResourceFileName { @resnam }
      /Category
    } @bd
    /@cmap_setup {
      /DefineResource { @defres } /UndefineResource { @udefres } /FindResource { @cmap_fndres }
      /ResourceStatus { @resstt } /ResourceForAll { @resfor } /ResourceFileName { @resnam }
      /Category
    } @bd
  )PS");
}

// ----- initial instances -------------------------------------------------------------------------

namespace {

// The procedure sets ProcSet starts with, as key-value pairs inside the
// "<<" of its GInstances (global VM). Their procedures are not bound.
void ProcSets(InterpContext* c) {
  psldsysd_run(c, R"PS(
    /ColorRendering << >>
    /RRCustomProcs << /setjobtype { pop } /setautopq { pop } >>
    /BitmapFontInit <<
      % a b key font -> : [a b] under key in the font's GlyphMasks.
      /addglyph {
        dup /GlyphMasks known not { dup /GlyphMasks << >> put } if
        /GlyphMasks get 4 1 roll 3 1 roll 2 array astore put
      }
      /removeglyphs { }
      /removeall { }
    >>
  )PS");

  // CIDInit keeps its state in the CMap dictionary that a CMap file has
  // begun: .usesname, .usesmap, .space (codespace ranges lo -> [lo hi]),
  // .range (src -> [src src dst index], lo -> [lo hi dst index]), .nrange
  // (notdef mappings, the same forms), .matrix and .index (the font index).
  psldsysd_run(c, R"PS(
    /CIDInit <<
      /begincmap {
        /.usesname /none def /.space << >> def /.range << >> def /.nrange << >> def
        /.matrix << >> def 0 usefont
      }
      /endcmap {
  )PS");
  OpFunc_(c, c_compilecmap);
  psldsysd_run(c, R"PS(
        callCeeProc
      }
      % name -> : adopts a parent CMap, loading its file when the category
      % does not hold it, and merges its codespace ranges.
      /usecmap {
        dup /.usesname exch def
        /CMap findresource dup type /dicttype eq not {
          dup
  )PS");
  OpFunc_(c, c_loadCMap);
  psldsysd_run(c, R"PS(
          callCeeProc
          /CMap findresource dup type /dicttype eq not {
            /findresource errordict /undefinedresource get exec
          } if
        } if
        dup /.usesmap exch def
        dup /.space get .space copy pop pop
      }
      /beginrearrangedfont {
        pop pop (REARRANGED FONTS NOT IMPLEMENTED) ==
        /beginrearrangedfont errordict /undefined get exec
      }
      /endrearrangedfont { }
      /begincodespacerange { pop mark }
      /endcodespacerange {
        counttomark 2 idiv { 2 array astore dup 0 get exch .space 3 1 roll put } repeat cleartomark
      }
      /usefont { /.index exch def }
      /beginbfchar { pop mark }
      /endbfchar {
        counttomark 2 idiv {
          1 index exch .index 4 array astore dup 0 get exch .range 3 1 roll put
        } repeat cleartomark
      }
      /beginbfrange { pop mark }
      /endbfrange {
        counttomark 3 idiv { .index 4 array astore dup 0 get exch .range 3 1 roll put } repeat
        cleartomark
      }
      /begincidchar { beginbfchar }
      /endcidchar { endbfchar }
      /begincidrange { beginbfrange }
      /endcidrange { endbfrange }
      /beginnotdefchar { pop mark }
      /endnotdefchar {
        counttomark 2 idiv {
          1 index exch .index 4 array astore dup 0 get exch .nrange 3 1 roll put
        } repeat cleartomark
      }
      /beginnotdefrange { pop mark }
      /endnotdefrange {
        counttomark 3 idiv { .index 4 array astore dup 0 get exch .nrange 3 1 roll put } repeat
        cleartomark
      }
      /beginusematrix { }
      /endusematrix { .matrix 3 1 roll put }
      % format count -> : the glyph data of a CIDFont file, read from the
      % current file (through ASCIIHexDecode for the format (Hex)); the
      % current dictionary becomes the CIDFont resource CIDFontName.
      /StartData {
        exch (Hex) eq {
          string currentfile /ASCIIHexDecode filter exch readstring pop
        } { string currentfile exch readstring pop } ifelse
        /GlyphData exch def
        CIDFontName currentdict /CIDFont defineresource pop
        end end
      }
    >>
  )PS");
}

// The colour rendering dictionary that ColorRendering starts with, under
// all five of its names, as key-value pairs inside the "<<" of its
// GInstances (global VM).
void ColorRenderings(InterpContext* c) {
  psldsysd_run(c, R"PS(
    <<
      /ColorRenderingType 1
      /RangeLMN [ 0 0.950456 0 1 0 1.089058 ]
      /MatrixABC [ 3.239504 -0.968983 0.055627 -1.536688 1.875877 -0.204019
                   -0.498385 0.041512 1.057231 ]
      /EncodeABC [ { dup 0 gt { } { pop 0 } ifelse 0.45 exp } bind dup dup ]
      /WhitePoint [ 0.950456 1 1.089058 ]
      /RangePQR [ 0 0.950456 0 1 0 1.089058 ]
      % v Ws Bs Wd Bd -> (v - Bs) * (Wd - Bd) / (Ws - Bs) + Bd, with entry N
      % (3, 4, 5: the P, Q, R components) of the four white and black points.
      /TransformPQR [
        { 5 1 roll 4 { 3 get 5 1 roll } repeat 3 index sub 1 index 6 2 roll sub 5 1 roll sub
          4 2 roll mul exch div add }
        { 5 1 roll 4 { 4 get 5 1 roll } repeat 3 index sub 1 index 6 2 roll sub 5 1 roll sub
          4 2 roll mul exch div add }
        { 5 1 roll 4 { 5 get 5 1 roll } repeat 3 index sub 1 index 6 2 roll sub 5 1 roll sub
          4 2 roll mul exch div add }
      ]
    >>
    /DefaultColorRendering exch
    dup /AbsoluteColorimetric exch
    dup /RelativeColorimetric exch
    dup /Saturation exch
    dup /Perceptual exch
  )PS");
}

// One row of the category table.
struct CategoryRow {
  const char* name;
  const char* setup;
  const char* instanceType;        // null: none (Generic)
  const char* instances;           // initial global instances as key-value text, or null
  void (*pushInstances)(InterpContext*);  // or pushed by native code
};

// The 35 categories in the order @category is built.
const CategoryRow kCategories[] = {
    {"Font", "@fnt_setup", "dicttype", nullptr, nullptr},  // the font directories, below
    {"Encoding", "@generic", "arraytype",
     "/StandardEncoding StandardEncoding /ISOLatin1Encoding ISOLatin1Encoding", nullptr},
    {"CMap", "@cmap_setup", "dicttype", nullptr, nullptr},
    {"CIDFont", "@cfnt_setup", "dicttype", nullptr, nullptr},
    {"FontSet", "@generic", "dicttype", nullptr, nullptr},
    {"Form", "@generic", "dicttype", nullptr, nullptr},
    {"Pattern", "@generic", "dicttype", nullptr, nullptr},
    {"ProcSet", "@generic", "dicttype", nullptr, ProcSets},
    {"ColorSpace", "@generic", "arraytype", nullptr, nullptr},
    {"Halftone", "@generic", "dicttype", nullptr, nullptr},
    {"ColorRendering", "@generic", "dicttype", nullptr, ColorRenderings},
    {"IdiomSet", "@idi_setup", "dicttype", nullptr, nullptr},
    {"InkParams", "@generic", "dicttype", nullptr, nullptr},
    {"TrapParams", "@generic", "dicttype", nullptr, nullptr},
    {"OutputDevice", "@generic", "dicttype", nullptr, nullptr},
    {"ControlLanguage", "@generic", "dicttype", nullptr, nullptr},
    {"Localization", "@generic", "dicttype", nullptr, nullptr},
    {"PDL", "@generic", "dicttype", nullptr, nullptr},
    {"HWOptions", "@generic", "dicttype", nullptr, nullptr},
    {"Filter", "@generic", "nametype",
     "/ASCIIHexEncode /ASCIIHexEncode /ASCIIHexDecode /ASCIIHexDecode "
     "/ASCII85Encode /ASCII85Encode /ASCII85Decode /ASCII85Decode "
     "/LZWEncode /LZWEncode /LZWDecode /LZWDecode /FlateDecode /FlateDecode "
     "/FlateEncode /FlateEncode /RunLengthEncode /RunLengthEncode "
     "/RunLengthDecode /RunLengthDecode /CCITTFaxEncode /CCITTFaxEncode "
     "/CCITTFaxDecode /CCITTFaxDecode /DCTEncode /DCTEncode /DCTDecode /DCTDecode "
     "/ReusableStreamDecode /ReusableStreamDecode /NullEncode /NullEncode "
     "/SubFileDecode /SubFileDecode",
     nullptr},
    {"ColorSpaceFamily", "@generic", "nametype",
     "/DeviceGray /DeviceGray /DeviceRGB /DeviceRGB /DeviceCMYK /DeviceCMYK "
     "/CIEBasedABC /CIEBasedABC /CIEBasedA /CIEBasedA /CIEBasedDEF /CIEBasedDEF "
     "/CIEBasedDEFG /CIEBasedDEFG /Pattern /Pattern /Indexed /Indexed "
     "/DeviceN /DeviceN /Separation /Separation",
     nullptr},
    {"Emulator", "@generic", "nametype", nullptr, nullptr},
    {"IODevice", "@generic", "nametype", nullptr, nullptr},
    {"ColorRenderingType", "@generic", "integertype", nullptr, nullptr},
    {"FMapType", "@generic", "integertype", nullptr, nullptr},
    {"FontType", "@generic", "integertype", "0 0 1 1 3 3 42 42", nullptr},
    {"FormType", "@generic", "integertype", nullptr, nullptr},
    {"HalftoneType", "@generic", "integertype", nullptr, nullptr},
    {"ImageType", "@generic", "integertype", nullptr, nullptr},
    {"PatternType", "@generic", "integertype", nullptr, nullptr},
    {"FunctionType", "@generic", "integertype", nullptr, nullptr},
    {"ShadingType", "@generic", "integertype", nullptr, nullptr},
    {"TrappingType", "@generic", "integertype", nullptr, nullptr},
    {"Category", "@cat_setup", "dicttype", nullptr, nullptr},  // GInstances: @category itself
    {"Generic", "@generic", nullptr, nullptr, nullptr},
};
static_assert(std::size(kCategories) == 35);

// One category inside the "<<" of @category, on the pattern
//   /Name << setup /Name /InstanceType /type /LInstances << >>
//            true setglobal /GInstances << ... >> false setglobal >>
// (allocation is local around it).
void DefineCategory(InterpContext* c, const CategoryRow& row) {
  const std::string name = row.name;
  std::string text = "/" + name + " << " + row.setup + " /" + name;
  if (row.instanceType) text += std::string(" /InstanceType /") + row.instanceType;
  if (name == "Font") {
    // The font directories are the Font category's instances.
    psldsysd_run(c, (text + " /LInstances LocalFontDirectory /GInstances GlobalFontDirectory >>").c_str());
    return;
  }
  text += " /LInstances << >>";
  if (name == "Category") {
    psldsysd_run(c, (text + " >>").c_str());
    return;
  }
  text += " true setglobal /GInstances << ";
  if (row.instances) text += row.instances;
  psldsysd_run(c, text.c_str());
  if (row.pushInstances) row.pushInstances(c);
  psldsysd_run(c, ">> false setglobal >>");
}

}  // namespace

// ----- the category table and the resource operators ---------------------------------------------

void psldsysd_categories(InterpContext* context) {
  InterpContext* const c = context;

  psldsysd_run(c, "false setglobal /@category <<");
  for (const CategoryRow& row : kCategories) DefineCategory(c, row);
  psldsysd_run(c, R"PS(
    >> def
    % The categories themselves are the instances of Category.
    true setglobal
    @category /Category get /GInstances @category put
  )PS");

  // The resource operators. Each looks the category up and runs the
  // category's procedure with its dictionary current, under sysstopped,
  // the store check off; whatever stops inside (an unknown category, the
  // procedure's own error, already recorded in $error by its handler)
  // raises the counter again and stops on to the job. findresource reports
  // every failure as undefined, its operands back on the stack.
  psldsysd_run(c, R"PS(
    % key instance category -> instance
    /defineresource {
      false limitaccess
      { @resbegin .rd begin { DefineResource } sysstopped end { stop } if } sysstopped
      true limitaccess { stop } if
    } @bd
    % key category ->
    /undefineresource {
      false limitaccess
      { @resbegin .rd begin { UndefineResource } sysstopped end { stop } if } sysstopped
      true limitaccess { stop } if
    } @bd
    % key category -> instance
    /findresource {
      false limitaccess
      2 copy mark 3 1 roll
      { @resbegin .rd begin { FindResource } sysstopped end { stop } if } sysstopped
      true limitaccess
      { cleartomark /findresource errordict /undefined get exec } { exch 4 2 roll cleartomark } ifelse
    } @bd
    % key category -> status size true, or false
    /resourcestatus {
      false limitaccess
      { @resbegin .rd begin { ResourceStatus } sysstopped end { stop } if } sysstopped
      true limitaccess { stop } if
    } @bd
    % template procedure scratch category ->
    /resourceforall {
      false limitaccess
      { @resbegin .rd begin { ResourceForAll } sysstopped end { stop } if } sysstopped
      true limitaccess { stop } if
    } @bd
  )PS");
}

// ----- native procedures of CIDInit ------------------------------------------------------------

namespace {

constexpr size_t kCMapNameMax = 254;  // a name taken from a string is cut here
constexpr size_t kCMapPathMax = 511;

// ASCII lower case (independent of the locale).
std::string Lower(std::string s) {
  for (char& ch : s)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return s;
}

bool CMapNameAllowed(const std::string& name) {
  if (name.empty()) return false;
  for (const char ch : name)
    if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
          ch == '.' || ch == '_' || ch == '+' || ch == '-'))
      return false;
  return true;
}

// Opens the first candidate that the file layer opens for reading (its
// read policy decides; a refused name counts as missing) into a file
// object. False when none opens.
bool OpenCMapFile(InterpContext* context, const std::string& name, PsObject* file) {
  std::vector<std::string> candidates{name, Lower(name)};
  const char* dir = ini_GetString("EncodingDir");
  std::string base = dir && *dir ? dir : "encoding";
  if (base.back() != '/') base += '/';
  candidates.push_back(base + name);
  candidates.push_back(Lower(base + name));
  for (const std::string& candidate : candidates) {
    if (candidate.size() > kCMapPathMax) continue;
    rt_TryBlock blk;
    RT_TRY(blk) {
      psf_openfile_(context, file, candidate, "r");
      return true;
    }
    RT_CATCH(blk) {
      if (!ps_is_error(blk.code, kPse_undefinedfilename) &&
          !ps_is_error(blk.code, kPse_invalidfileaccess))
        rt_RethrowException(&blk.code);
    }
  }
  return false;
}

}  // namespace

void c_loadCMap(InterpContext* context) {
  PsObject* operand;
  psopget1_(context, kMaskName | kMaskString, &operand, 0);
  std::string name;
  if (operand->type == kPsName) {
    name.assign(operand->value.name, operand->length);
  } else {
    name.assign(reinterpret_cast<const char*>(PSSTR_Ptr(operand)), operand->length);
    if (name.size() > kCMapNameMax) name.resize(kCMapNameMax);
  }
  psopdec_(context, 1);
  // A CMap name from a document is a name, not a path: only names of the
  // characters A-Z a-z 0-9 . _ + - are looked up (so no standard file, no
  // directory part); an empty name names nothing.
  if (!CMapNameAllowed(name)) return;

  PsObject file;
  if (!OpenCMapFile(context, name, &file)) return;
  // The VM tracks the stream (so it stays valid when the CMap program fails
  // with its file still on the execution stack); a normal end closes it.
  FFs* stream = file.value.file;
  file = ps_make(kPsFile, kPsExec, file.value);
  PsObject mark;
  ps_mark(&mark, kMarkOpen);
  pspushobj(context, mark);
  psexec_(context, &file);
  psfile_close_(context, stream);
  ExecExecuteOp(context->Exec, kSdOpCleartomark);
}
