// The resource categories of the system dictionary: the category table,
// the generic category procedures in local and global mode, the IdiomSet,
// Category and CMap variants, the initial instances (encodings, procedure
// sets with CIDInit, the default colour rendering, the name and integer
// categories), and the CMap loader's file access.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "standin/disk_ioprocs.h"
#include "job_fixture.h"
#include "peer.h"
#include "sysdict_fixture.h"
#include "temp_dir.h"
#include "procsets/sysdict_steps.h"

namespace {

using sysdict_fixture::SysdictStepTest;
using testing_support::TempDir;

class SysdictResourcesTest : public SysdictStepTest {};

const char* const kCategoryNames[] = {
    "Font",       "Encoding",     "CMap",         "CIDFont",         "FontSet",
    "Form",       "Pattern",      "ProcSet",      "ColorSpace",      "Halftone",
    "ColorRendering", "IdiomSet", "InkParams",    "TrapParams",      "OutputDevice",
    "ControlLanguage", "Localization", "PDL",     "HWOptions",       "Filter",
    "ColorSpaceFamily", "Emulator", "IODevice",   "ColorRenderingType", "FMapType",
    "FontType",   "FormType",     "HalftoneType", "ImageType",       "PatternType",
    "FunctionType", "ShadingType", "TrappingType", "Category",       "Generic",
};

std::multiset<std::string> Lines(const std::string& text) {
  std::multiset<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  return lines;
}

// ----- the category table ----------------------------------------------------------------------

TEST_F(SysdictResourcesTest, CategoriesAreTheInstancesOfCategory) {
  // Category's global instances are @category itself, so finding the
  // category Category gives Category's own implementation dictionary.
  EXPECT_EQ(Stack("/Category /Category findresource @category /Category get eq "
                  "/Form /Category findresource @category /Form get eq"),
            "true true");
  // Every category, once each, as its text (local mode sees GInstances,
  // which for Category is @category, and the empty LInstances).
  EXPECT_EQ(Run("(*) { == } 100 string /Category resourceforall").error, "");
  std::multiset<std::string> expected;
  for (const char* n : kCategoryNames) expected.insert(std::string("(") + n + ")");
  EXPECT_EQ(Lines(I().Output()), expected);
  EXPECT_EQ(Stack("@category length"), "35");
}

TEST_F(SysdictResourcesTest, ImplementationDictionariesHoldTheSixProceduresAndTheirName) {
  for (const char* n : kCategoryNames) {
    const std::string cat = n;
    EXPECT_EQ(Stack("@category /" + cat +
                    " get dup /Category get exch dup /DefineResource get xcheck exch "
                    "dup /ResourceFileName get 0 get exch length"),
              "/" + cat + " true @resnam " + (cat == "Generic" ? "9" : "10"))
        << cat;
  }
  EXPECT_EQ(Stack("/Font /Category findresource /InstanceType get "
                  "/Generic /Category findresource /InstanceType known"),
            "/dicttype false");
  const struct {
    const char* category;
    const char* type;
  } kTypes[] = {{"Encoding", "/arraytype"}, {"ColorSpace", "/arraytype"},
                {"Filter", "/nametype"},    {"IODevice", "/nametype"},
                {"FontType", "/integertype"}, {"ShadingType", "/integertype"},
                {"IdiomSet", "/dicttype"},  {"CMap", "/dicttype"}};
  for (const auto& t : kTypes)
    EXPECT_EQ(Stack(std::string("@category /") + t.category + " get /InstanceType get"), t.type);
  // The setups give each its own implementations.
  EXPECT_EQ(Stack("@category /IdiomSet get /DefineResource get 0 get "
                  "@category /Category get /DefineResource get 0 get "
                  "@category /CMap get /FindResource get 0 get "
                  "@category /Form get /ResourceForAll get 0 get"),
            "@idi_defres @cat_defres @cmap_fndres @resfor");
}

TEST_F(SysdictResourcesTest, VmOfThePieces) {
  EXPECT_EQ(Stack("@category gcheck @category /Form get gcheck "
                  "@category /Form get /LInstances get gcheck "
                  "@category /Form get /GInstances get gcheck"),
            "false false false true");
  EXPECT_EQ(Stack("@category /Category get /GInstances get @category eq"), "true");
  EXPECT_EQ(Stack("@category /Font get dup /LInstances get LocalFontDirectory eq "
                  "exch /GInstances get GlobalFontDirectory eq"),
            "true true");
  EXPECT_EQ(Stack("/@defres load gcheck /@generic load gcheck"), "true true");
}

// ----- initial instances ---------------------------------------------------------------------

TEST_F(SysdictResourcesTest, InitialInstances) {
  EXPECT_EQ(Stack("/StandardEncoding /Encoding findresource StandardEncoding eq "
                  "/ISOLatin1Encoding /Encoding findresource ISOLatin1Encoding eq"),
            "true true");
  EXPECT_EQ(Stack("42 /FontType resourcestatus"), "0 -1 true");
  EXPECT_EQ(Stack("2 /FontType resourcestatus"), "false");
  EXPECT_EQ(Stack("0 /FontType findresource 3 /FontType findresource"), "0 3");
  EXPECT_EQ(Stack("/FlateDecode /Filter findresource /SubFileDecode /Filter findresource "
                  "/Separation /ColorSpaceFamily findresource"),
            "/FlateDecode /SubFileDecode /Separation");
  EXPECT_EQ(Stack("@category /Filter get /GInstances get length "
                  "@category /ColorSpaceFamily get /GInstances get length "
                  "@category /FontType get /GInstances get length"),
            "17 11 4");
  EXPECT_EQ(Stack("@category /ProcSet get /GInstances get length "
                  "/ColorRendering /ProcSet findresource length"),
            "4 0");
  EXPECT_EQ(Stack("0 0 /RRCustomProcs /ProcSet findresource begin setjobtype setautopq "
                  "end count"),
            "0");
  EXPECT_EQ(Stack("/CIDInit /ProcSet findresource gcheck"), "true");
}

TEST_F(SysdictResourcesTest, BitmapFontInitStoresGlyphMasks) {
  EXPECT_EQ(Stack("/BitmapFontInit /ProcSet findresource begin "
                  "<< >> dup 1 2 /g 4 -1 roll addglyph "
                  "dup 5 6 /h 4 -1 roll addglyph end "
                  "/GlyphMasks get dup /g get exch /h get"),
            "[1 2] [5 6]");
}

TEST_F(SysdictResourcesTest, DefaultColorRendering) {
  const char* const kNames[] = {"DefaultColorRendering", "AbsoluteColorimetric",
                                "RelativeColorimetric", "Saturation", "Perceptual"};
  for (const char* n : kNames)
    EXPECT_EQ(Stack(std::string("/") + n +
                    " /ColorRendering findresource /DefaultColorRendering /ColorRendering "
                    "findresource eq"),
              "true")
        << n;
  EXPECT_EQ(Stack("/Perceptual /ColorRendering findresource dup gcheck exch length"), "true 7");
  EXPECT_EQ(Stack("/DefaultColorRendering /ColorRendering findresource begin "
                  "ColorRenderingType WhitePoint RangeLMN MatrixABC length "
                  "EncodeABC length EncodeABC 0 get EncodeABC 1 get eq EncodeABC 2 get EncodeABC 0 get eq "
                  "TransformPQR length end"),
            "1 [0.9505 1 1.0891] [0 0.9505 0 1 0 1.0891] 9 3 true true 3");
  // EncodeABC: 0 for negative input, else v^0.45.
  EXPECT_EQ(Stack("/DefaultColorRendering /ColorRendering findresource /EncodeABC get 0 get "
                  "dup -1 exch exec exch 1 exch exec"),
            "0.0 1.0");
  // TransformPQR N maps v to (v - Bs) (Wd - Bd) / (Ws - Bs) + Bd with
  // element N (3, 4, 5) of the points Ws Bs Wd Bd.
  EXPECT_EQ(Stack("/DefaultColorRendering /ColorRendering findresource /TransformPQR get "
                  "{ [ 0 0 0 2 4 8 ] [ 0 0 0 1 1 1 ] [ 0 0 0 5 7 9 ] [ 0 0 0 1 2 3 ] 1.5 "
                  "6 -1 roll exec } forall"),
            "3.0 2.8333 3.4286");
}

// ----- generic categories --------------------------------------------------------------------

TEST_F(SysdictResourcesTest, GenericDefineFindStatusAndUndefineByMode) {
  // Local mode: an instance defined locally is found there and not in
  // global mode; one defined in global mode is found in both.
  EXPECT_EQ(Stack("/L << /v 1 >> /Form defineresource /v get"), "1");
  EXPECT_EQ(Stack("/L /Form resourcestatus /L /Form findresource /v get"), "0 -1 true 1");
  EXPECT_EQ(Stack("true setglobal /L /Form resourcestatus false setglobal"), "false");
  EXPECT_EQ(Stack("true setglobal /G << /v 2 >> /Form defineresource gcheck false setglobal "
                  "/G /Form resourcestatus /G /Form findresource /v get"),
            "true 0 -1 true 2");
  EXPECT_EQ(Stack("@category /Form get dup /GInstances get /G known exch /LInstances get /G known"),
            "true false");
  // A local instance under the same key hides the global one in local
  // mode.
  EXPECT_EQ(Stack("/G << /v 3 >> /Form defineresource pop /G /Form findresource /v get "
                  "true setglobal /G /Form findresource /v get false setglobal"),
            "3 2");
  // Local undefine removes only the local one; global undefine both.
  EXPECT_EQ(Stack("/G /Form undefineresource /G /Form findresource /v get"), "2");
  EXPECT_EQ(Stack("/G << /v 4 >> /Form defineresource pop true setglobal /G /Form "
                  "undefineresource false setglobal /G /Form resourcestatus"),
            "false");
  // Generic has no instance type: any object is an instance.
  EXPECT_EQ(Stack("/I 5 /Generic defineresource /S (s) /Generic defineresource "
                  "/I /Generic findresource /S /Generic findresource /S /Generic resourcestatus"),
            "5 (s) 5 (s) 0 -1 true");
  // The operator leaves nothing else behind and the check is back on.
  EXPECT_EQ(ctx->LimitAccess, 0);
  EXPECT_EQ(Stack("count"), "0");
}

TEST_F(SysdictResourcesTest, ResourceForAllMatchesTemplatesInBothDictionaries) {
  Stack("/Alpha [ ] /ColorSpace defineresource pop /Beta [ ] /ColorSpace defineresource pop "
        "true setglobal /Gamma [ ] /ColorSpace defineresource pop "
        "/Alpha [ ] /ColorSpace defineresource pop false setglobal");
  EXPECT_EQ(Run("(*) { == } 20 string /ColorSpace resourceforall").error, "");
  // A key in both dictionaries is visited once; the key comes as its text.
  EXPECT_EQ(Lines(I().Output()), (std::multiset<std::string>{"(Alpha)", "(Beta)", "(Gamma)"}));
  EXPECT_EQ(Run("(?eta) { == } 20 string /ColorSpace resourceforall").error, "");
  EXPECT_EQ(I().Output(), "(Beta)\n");
  // Global mode visits GInstances only.
  EXPECT_EQ(Run("true setglobal (*) { == } 20 string /ColorSpace resourceforall false setglobal")
                .error,
            "");
  EXPECT_EQ(Lines(I().Output()), (std::multiset<std::string>{"(Alpha)", "(Gamma)"}));
  // The procedure runs with the operand stack of the caller below the key.
  EXPECT_EQ(Stack("7 (Gamma) { exch 1 add exch pop } 20 string /ColorSpace resourceforall"), "8");
  // The category's dictionary keeps no state of an enumeration.
  EXPECT_EQ(Stack("@category /ColorSpace get dup /.tmp known exch /.scr known"), "false false");
}

// The key is a string in the scratch string, the procedure runs with the
// caller's dictionary stack, and enumerations nest.
TEST_F(SysdictResourcesTest, ResourceForAllRunsTheProcedureAsTheCallersCode) {
  Stack("/Alpha [ ] /ColorSpace defineresource pop /Beta [ ] /ColorSpace defineresource pop "
        "true setglobal /Gamma [ ] /ColorSpace defineresource pop false setglobal");
  const struct {
    const char* program;
    const char* stack;
  } kCases[] = {
      // A def inside the procedure lands in the caller's current dictionary.
      {"/n 0 def (*) { pop /n n 1 add def } 100 string /Category resourceforall n", "35"},
      {"/n 0 def (*) { pop /n n 1 add def } 20 string /ColorSpace resourceforall n", "3"},
      {"1 dict begin /m 0 def (*) { pop /m m 1 add def } 20 string /ColorSpace resourceforall "
       "m currentdict /m get end",
       "3 3"},
      {"(*) { pop countdictstack } 20 string /ColorSpace resourceforall", "3 3 3"},
      // The substring of the scratch string, written anew for every key.
      {"/s 20 string def (Gamma) { } s /ColorSpace resourceforall", "(Gamma)"},
      {"/s 20 string def (Gamma) { length } s /ColorSpace resourceforall s 0 5 getinterval",
       "5 (Gamma)"},
      {"(Gamma) { type } 20 string /ColorSpace resourceforall", "stringtype"},
      {"0 (*) { length add } 20 string /ColorSpace resourceforall", "14"},
      // Integer keys give their text.
      {"(4?) { } 10 string /FontType resourceforall", "(42)"},
      // An enumeration inside the procedure, of the same category and of
      // another one, leaves the outer one as it was.
      {"/n 0 def (*) { pop (*) { pop /n n 1 add def } 20 string /ColorSpace resourceforall } "
       "20 string /ColorSpace resourceforall n",
       "9"},
      {"(Gamma) { (Beta) { } 20 string /ColorSpace resourceforall "
       "/Form /Category findresource pop } 20 string /ColorSpace resourceforall",
       "(Gamma) (Beta)"},
      {"(?amma) { /x exch def (Alpha) { pop } 30 string /ColorSpace resourceforall x } "
       "20 string /ColorSpace resourceforall",
       "(Gamma)"},
      // exit ends the enumeration only.
      {"0 (*) { pop 1 add exit } 20 string /ColorSpace resourceforall 7", "1 7"},
  };
  for (const auto& k : kCases) {
    EXPECT_EQ(Stack(k.program), k.stack) << k.program;
    EXPECT_EQ(Stack("countdictstack currentglobal"), "3 false") << k.program;
  }
  // A stop inside the procedure leaves the dictionary stack as it was.
  EXPECT_EQ(Stack("{ (*) { pop stop } 20 string /ColorSpace resourceforall } stopped "
                  "countdictstack"),
            "true 3");
}

// The same behaviour in a table that the peer runs too (resources of its
// own, so that the peer's other instances do not count).
struct ForAllCase {
  const char* program;
  const char* stack;
  const char* error;
};

const std::vector<ForAllCase>& ForAllTable() {
  static const std::string define =
      "/ZZa [ /DeviceGray ] /ColorSpace defineresource pop "
      "/ZZbb [ /DeviceGray ] /ColorSpace defineresource pop "
      "true setglobal /ZZccc [ /DeviceGray ] /ColorSpace defineresource pop "
      "/ZZa [ /DeviceGray ] /ColorSpace defineresource pop false setglobal ";
  static const std::vector<std::string> programs = {
      define + "/n 0 def (ZZ*) { pop /n n 1 add def } 20 string /ColorSpace resourceforall n",
      define + "0 (ZZ*) { length add } 20 string /ColorSpace resourceforall",
      define + "(ZZc*) { dup type exch } 20 string /ColorSpace resourceforall",
      define + "1 dict begin /m 0 def (ZZ*) { pop /m m 1 add def } 20 string "
               "/ColorSpace resourceforall m currentdict /m get end",
      define + "/n 0 def (ZZ*) { pop (ZZ*) { pop /n n 1 add def } 20 string "
               "/ColorSpace resourceforall } 20 string /ColorSpace resourceforall n",
      define + "(ZZccc) { (ZZbb) { } 20 string /ColorSpace resourceforall } 20 string "
               "/ColorSpace resourceforall",
      define + "true setglobal 0 (ZZ*) { length add } 20 string /ColorSpace resourceforall "
               "false setglobal",
  };
  static const std::vector<ForAllCase> t = {
      {programs[0].c_str(), "3", ""},
      {programs[1].c_str(), "12", ""},
      {programs[2].c_str(), "stringtype (ZZccc)", ""},
      {programs[3].c_str(), "3 3", ""},
      {programs[4].c_str(), "9", ""},
      {programs[5].c_str(), "(ZZccc) (ZZbb)", ""},
      {programs[6].c_str(), "8", ""},
  };
  return t;
}

TEST_F(SysdictResourcesTest, ResourceForAllTable) {
  for (const ForAllCase& c : ForAllTable()) {
    const ps_harness::Outcome r = Run(c.program);
    EXPECT_EQ(r.stack, c.stack) << c.program;
    EXPECT_EQ(r.error, c.error) << c.program;
    Run("/ZZa /ColorSpace undefineresource /ZZbb /ColorSpace undefineresource "
        "true setglobal /ZZa /ColorSpace undefineresource /ZZccc /ColorSpace undefineresource "
        "false setglobal");
  }
}

TEST_F(SysdictResourcesTest, ResourceForAllTableAgreesWithPeer) {
  testing_support::ExpectPeerAgrees(ForAllTable());
}

TEST_F(SysdictResourcesTest, IdiomSetInstancesAreGlobalUnderStringKeys) {
  EXPECT_EQ(Stack("/MyIdioms << /k [ { 1 } { 2 } ] >> /IdiomSet defineresource /k known"), "true");
  EXPECT_EQ(Stack("@category /IdiomSet get dup /GInstances get (MyIdioms) known "
                  "exch /LInstances get length /MyIdioms /IdiomSet resourcestatus"),
            "true 0 0 -1 true");
}

TEST_F(SysdictResourcesTest, NewCategoriesThroughCategory) {
  // Defined in local mode, the category is a local instance of Category
  // (not in @category) and still usable by the resource operators.
  EXPECT_EQ(Stack("<< @generic /Widget /InstanceType /arraytype >> dup "
                  "/Widget exch /Category defineresource eq @category /Widget known"),
            "true false");
  EXPECT_EQ(Stack("/Widget /Category findresource dup /Category get exch dup /LInstances get "
                  "gcheck exch /GInstances get gcheck"),
            "/Widget false true");
  EXPECT_EQ(Stack("/W1 [ 1 2 ] /Widget defineresource pop /W1 /Widget findresource"), "[1 2]");
  EXPECT_EQ(Stack("currentglobal"), "false");  // the caller's mode came back
  EXPECT_EQ(Stack("/Widget /Category resourcestatus"), "0 -1 true");
}

TEST_F(SysdictResourcesTest, CMapFindGivesTheKeyForAnAbsentCMap) {
  EXPECT_EQ(Stack("/NoSuchCMap /CMap findresource"), "/NoSuchCMap");
  EXPECT_EQ(Stack("/M << /CMapName /M >> /CMap defineresource pop /M /CMap findresource /CMapName get"),
            "/M");
}

// ----- CIDInit -----------------------------------------------------------------------------

TEST_F(SysdictResourcesTest, CIDInitCollectsTheMappingsOfACMapFile) {
  EXPECT_EQ(Run(R"PS(
    /CIDInit /ProcSet findresource begin
    12 dict begin
      begincmap
      /CMapName /Test def
      1 begincodespacerange <00> <7f> endcodespacerange
      2 beginbfchar <01> <0041> <02> <0042> endbfchar
      1 beginbfrange <10> <1f> <0050> endbfrange
      3 usefont
      1 begincidchar <03> 99 endcidchar
      1 begincidrange <20> <2f> 200 endcidrange
      1 beginnotdefchar <04> 1 endnotdefchar
      1 beginnotdefrange <30> <3f> 2 endnotdefrange
      CMapName currentdict /CMap defineresource pop
    end end
  )PS").error,
            "");
  EXPECT_EQ(Stack("/Test /CMap findresource begin "
                  ".space <00> get .range <01> get .range <02> get .range <10> get "
                  ".range <03> get .range <20> get .nrange <04> get .nrange <30> get "
                  ".usesname .index end"),
            "[(\\000) (\\177)] [(\\001) (\\001) (\\000A) 0] [(\\002) (\\002) (\\000B) 0] "
            "[(\\020) (\\037) (\\000P) 0] [(\\003) (\\003) 99 3] [( ) (/) 200 3] "
            "[(\\004) (\\004) 1 3] [(0) (?) 2 3] /none 3");
}

TEST_F(SysdictResourcesTest, UsecmapAdoptsAParentAndItsCodespace) {
  Run(R"PS(
    /CIDInit /ProcSet findresource begin
    12 dict begin begincmap
      2 begincodespacerange <00> <80> <8140> <9ffc> endcodespacerange
      /CMapName /Parent def CMapName currentdict /CMap defineresource pop
    end
    12 dict begin begincmap
      /Parent usecmap
      /CMapName /Child def CMapName currentdict /CMap defineresource pop
    end end
  )PS");
  EXPECT_EQ(Stack("/Child /CMap findresource dup /.usesname get exch dup /.usesmap get "
                  "/Parent /CMap findresource eq exch /.space get length"),
            "/Parent true 2");
  // A parent that neither the category holds nor a file supplies.
  EXPECT_EQ(Stack("/CIDInit /ProcSet findresource begin 12 dict begin begincmap "
                  "{ /NoSuchParent usecmap } stopped end end "
                  "$error /errorname get $error /command get"),
            "/NoSuchParent true /undefinedresource /findresource");
}

TEST_F(SysdictResourcesTest, RearrangedFontsAreRefused) {
  EXPECT_EQ(Stack("/CIDInit /ProcSet findresource begin "
                  "{ 1 2 beginrearrangedfont } stopped end $error /errorname get $error /command get"),
            "true /undefined /beginrearrangedfont");
  EXPECT_EQ(I().Output(), "(REARRANGED FONTS NOT IMPLEMENTED)\n");
}

// ----- the CMap loader and the file access policy ------------------------------------------------

// The loader opens files through the file procedures: the disk's here.
class CMapLoaderTest : public SysdictResourcesTest {
 protected:
  void SetUp() override {
    DiskIOProcs_Install();
    SysdictResourcesTest::SetUp();
  }
  void TearDown() override {
    SysdictResourcesTest::TearDown();
    QVRPS_SetIOProcs(nullptr);
  }
  // Runs c_loadCMap on a string operand; answers the error's name, or "".
  std::string Load(const std::string& name) {
    std::string error;
    rt_TryBlock blk;
    RT_TRY(blk) {
      OpString_(ctx, name.c_str());
      c_loadCMap(ctx);
    }
    RT_CATCH(blk) { error = rt_CodeName(blk.code); }
    ExecClear(ctx->Exec);
    return error;
  }
  std::string Value(const char* key) { return Stack(std::string("userdict /") + key + " known"); }
};

TEST_F(CMapLoaderTest, RunsTheFileFoundUnderTheReadRoots) {
  TempDir root, outside;
  ASSERT_TRUE(root.ok() && outside.ok());
  root.Add("TestCMap", "/loadedA true def 1 2 3");
  root.Add("lowercmap", "/loadedB true def");
  const std::string enc = root.Mkdir("enc");
  root.Add("enc/EncCMap", "/loadedC true def");
  const std::string evil = outside.Add("Evil", "/loadedEvil true def");
  ctx->host.SearchPath = root.path().c_str();
  ini_SetString("EncodingDir", enc.c_str());

  Run("userdict begin");  // the CMap programs define into userdict
  EXPECT_EQ(Load("TestCMap"), "");
  EXPECT_EQ(Stack("count"), "0");  // run between mark and cleartomark
  EXPECT_EQ(Load("LowerCMap"), "");  // through its lower-case name
  EXPECT_EQ(Load("EncCMap"), "");    // under EncodingDir
  EXPECT_EQ(Value("loadedA") + Value("loadedB") + Value("loadedC"), "truetruetrue");

  // Names the policy refuses run nothing and raise nothing, as a missing
  // file does: a path outside the read roots, ".." out of a root, the
  // standard files.
  EXPECT_EQ(Load(evil), "");
  const std::string outsideName = outside.path().substr(outside.path().rfind('/') + 1);
  EXPECT_EQ(Load("../" + outsideName + "/Evil"), "");
  EXPECT_EQ(Load(root.path() + "/../" + outsideName + "/Evil"), "");
  EXPECT_EQ(Load("%stdin"), "");
  EXPECT_EQ(Load("NoSuchCMap"), "");
  EXPECT_EQ(Load(""), "");
  EXPECT_EQ(Value("loadedEvil"), "false");
  ctx->host.SearchPath = nullptr;
}

TEST_F(CMapLoaderTest, ErrorsOfTheCMapProgramTravelOn) {
  TempDir root;
  ASSERT_TRUE(root.ok());
  root.Add("BadCMap", "/x 1 def 1 0 idiv");
  ctx->host.SearchPath = root.path().c_str();
  EXPECT_EQ(Load("BadCMap"), "undefinedresult");
  // A name or a string, nothing else.
  std::string error;
  rt_TryBlock blk;
  RT_TRY(blk) {
    OpInteger_(ctx, 5);
    c_loadCMap(ctx);
  }
  RT_CATCH(blk) { error = rt_CodeName(blk.code); }
  EXPECT_EQ(error, "typecheck");
  ctx->host.SearchPath = nullptr;
}

}  // namespace

// ----- error paths, through whole jobs ------------------------------------------------------------


namespace {

TEST_F(ApiJobTest, ResourceOperatorErrors) {
  const struct {
    const char* program;  // runs under stopped
    const char* out;      // the stopped result, the operands left and the error
    const char* command;  // the command $error names, null for an operator's own error
  } kCases[] = {
      {"/X [ 1 ] /Pattern defineresource", "true 2 typecheck", "defineresource"},
      {"/X << >> /NoSuchCategory defineresource", "true 4 undefined", nullptr},
      {"/Nope /ProcSet findresource", "true 2 undefined", "findresource"},
      {"/Nope /NoSuchCategory findresource", "true 2 undefined", "findresource"},
      {"/Nope /NoSuchCategory resourcestatus", "true 3 undefined", nullptr},
      {"/Nope /Form undefineresource", "false 0 -", nullptr},
      {"(*) { } 10 string /NoSuchCategory resourceforall", "true 5 undefined", nullptr},
      {"(*) { 1 (a) add } 20 string /Encoding resourceforall", "true 3 typecheck", nullptr},
  };
  for (const auto& k : kCases) {
    const std::string program =
        std::string("{ ") + k.program + " } stopped =print ( ) print count =print ( ) print " +
        "$error /newerror get { $error /errorname get = $error /command get = } "
        "{ (-) = (-) = } ifelse $error /newerror false put "
        // the store check is back on afterwards
        "clear { globaldict /y [ 1 ] put } stopped = $error /errorname get =";
    const job_test::Job job = RunText(program);
    EXPECT_EQ(job.result, 0) << k.program << "\n" << job.err;
    const size_t line = job.out.find('\n');
    ASSERT_NE(line, std::string::npos) << job.out;
    EXPECT_EQ(job.out.substr(0, line), k.out) << k.program;
    const size_t next = job.out.find('\n', line + 1);
    if (k.command) {
      EXPECT_EQ(job.out.substr(line + 1, next - line - 1), k.command) << k.program;
    }
    EXPECT_EQ(job.out.substr(next + 1), "true\ninvalidaccess\n") << k.program;
  }
}

TEST_F(ApiJobTest, ResourceForAllErrorsLeaveTheCallersState) {
  // A key longer than the scratch string is a rangecheck; the global mode
  // and the dictionary stack are the caller's again, and so is the store
  // check; an error of the procedure travels the same way.
  const job_test::Job job = RunText(
      "true setglobal /Gamma [ ] /ColorSpace defineresource pop "
      "{ (*) { } 3 string /ColorSpace resourceforall } stopped = $error /errorname get = "
      "countdictstack = currentglobal = "
      "false setglobal { (*) { pop 1 dict begin 1 (a) add } 20 string /ColorSpace resourceforall } "
      "stopped = $error /errorname get = countdictstack = currentglobal = "
      "clear { globaldict /y [ 1 ] put } stopped =");
  EXPECT_EQ(job.result, 0) << job.err;
  EXPECT_EQ(job.out, "true\nrangecheck\n3\ntrue\ntrue\ntypecheck\n4\nfalse\ntrue\n");
}

TEST_F(ApiJobTest, ResourcesOfTheOtherMode) {
  // In global mode a resource defined in local mode is not found; in local
  // mode a global one is.
  const job_test::Job job = RunText(
      "/L << >> /Form defineresource pop "
      "true setglobal /G << >> /Form defineresource pop "
      "{ /L /Form findresource } stopped = clear "
      "false setglobal /G /Form findresource type =");
  EXPECT_EQ(job.result, 0) << job.err;
  EXPECT_EQ(job.out, "true\ndicttype\n");
  // Uncaught, the failure is reported against findresource.
  const job_test::Job top = RunText("/Missing /Encoding findresource");
  EXPECT_EQ(top.result, 11);
  EXPECT_TRUE(top.err.rfind("Error Type:     undefined\nCurrent Object: findresource\n", 0) == 0)
      << top.err;
}

}  // namespace
