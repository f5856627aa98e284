// VM operators, and local composites in global containers across restore.
#include "control_fixture.h"

namespace {

using Vm = ControlTest;

TEST_F(Vm, SaveRestore) {
  Check({
      {"save restore", "", ""},
      {"save type", "savetype", ""},
      {"save userdict /x 1 put restore userdict /x known", "false", ""},
      {"userdict /y 1 put save userdict /y 2 put restore userdict /y get", "1", ""},
      {"save dup restore restore", "-save-", "invalidrestore"},
      {"save save exch restore", "-save- -save-", "invalidrestore"},
      {"save [ 1 ] exch restore", "[1] -save-", "invalidrestore"},
      {"1 restore", "1", "typecheck"},
      {"restore", "", "stackunderflow"},
  });
}

TEST_F(Vm, GlobalMode) {
  Check({
      {"currentglobal", "false", ""},
      {"true setglobal currentglobal false setglobal", "true", ""},
      {"1 setglobal", "1", "typecheck"},
      {"1 gcheck", "true", ""},
      {"/a gcheck", "true", ""},
      {"(a) gcheck", "false", ""},
      {"(a) scheck", "false", ""},
      {"true setglobal (a) false setglobal gcheck", "true", ""},
      {"1 dict scheck", "false", ""},
      {"true setglobal 1 dict false setglobal scheck", "true", ""},
      {"gcheck", "", "stackunderflow"},
  });
  // The mode belongs to the save level.
  EXPECT_EQ(Run("save true setglobal currentglobal exch restore currentglobal").stack, "true false");
}

// A local composite made after a save and stored into a global container
// while the check is off must not stay there after the restore that frees
// it: the store is undone with the restore.
TEST_F(Vm, BypassedGlobalStoreGoesWithItsLevel) {
  Check({
      // Dictionary: a new key.
      {"save false limitaccess globaldict /k (abc) put true limitaccess restore "
       "globaldict /k known",
       "false", ""},
      // Dictionary: a replaced value comes back.
      {"globaldict /v 7 put save false limitaccess globaldict /v (abc) put true limitaccess "
       "restore globaldict /v get",
       "7", ""},
      // Array element.
      {"true setglobal 1 array false setglobal /g exch def save false limitaccess g 0 [ 1 2 ] "
       "put true limitaccess restore g 0 get",
       "null", ""},
      // A local composite of level 0 lives as long as global VM: it stays.
      {"false limitaccess globaldict /z (xyz) put true limitaccess save restore globaldict /z get",
       "(xyz)", ""},
      // An array key.
      {"save false limitaccess globaldict [ 1 ] 5 put true limitaccess restore "
       "globaldict length globaldict /z known",
       "2 true", ""},
      // Stored at an inner level, made at an outer one: gone with the outer.
      {"save /a (abc) def save false limitaccess globaldict /w a put true limitaccess restore "
       "globaldict /w known exch restore globaldict /w known",
       "false false", ""},
  });
}

TEST_F(Vm, BypassedStoreSurvivesUnrelatedRestores) {
  // The restore of a level above the composite's undoes only that level's
  // stores.
  Check({
      {"save false limitaccess globaldict /q (abc) put true limitaccess save restore "
       "globaldict /q get length exch restore globaldict /q known",
       "3 false", ""},
  });
}

TEST_F(Vm, DeletedGlobalKeyWithBypassedValue) {
  Check({
      {"save false limitaccess globaldict /d (abc) put true limitaccess globaldict /d undef "
       "restore globaldict /d known",
       "false", ""},
      {"save false limitaccess globaldict /e (abc) put true limitaccess globaldict /e 5 put "
       "globaldict /e undef restore globaldict /e known",
       "false", ""},
  });
}

TEST_F(Vm, FileOfASaveLevelInAGlobalContainerGoesWithIt) {
  // A file's stream tracked at a save level is discarded by its restore: a
  // global array or dictionary that holds the file object loses it then.
  ASSERT_EQ(Run("true setglobal 1 array 1 dict false setglobal /gd exch def /ga exch def "
                "save /s exch def")
                .error,
            "");
  static const char kData[] = "data";
  FFs* stream = gco::Up<FFs>(FFsBufNew(kData, 4));
  psobjtrack_(ctx, gco::AsGeneric(stream));
  PsObject file;
  ps_file(&file, stream);
  pspushobj(ctx, file);
  pspushobj(ctx, file);
  EXPECT_EQ(RunKeeping("ga 0 3 -1 roll put gd /f 3 -1 roll put ga 0 get type").stack,
            "filetype");
  EXPECT_EQ(Run("s restore ga 0 get gd /f known").stack, "null false");
}

TEST_F(Vm, SetglobalPointsFontDirectory) {
  Check({
      {"true setglobal systemdict /GlobalFontDirectory 1 dict put false setglobal "
       "false limitaccess systemdict /LocalFontDirectory 1 dict put "
       "systemdict /FontDirectory systemdict /LocalFontDirectory get put true limitaccess "
       "true setglobal systemdict /FontDirectory get systemdict /GlobalFontDirectory get eq "
       "false setglobal systemdict /FontDirectory get systemdict /LocalFontDirectory get eq",
       "true true", ""},
  });
}

TEST_F(Vm, LocalIntoGlobalIsRefusedWhileTheCheckIsOn) {
  Check({
      {"globaldict /k (abc) put", "-dict- /k (abc)", "invalidaccess"},
      {"true setglobal 1 array false setglobal 0 (abc) put", "[null] 0 (abc)", "invalidaccess"},
  });
}

TEST_F(Vm, RegistersTheFamily) {
  for (int32_t n : {132, 138, 215, 223, 336, 439}) EXPECT_NE(ExecOpProc(ctx->Exec, n), nullptr) << n;
  for (int32_t n : {42, 158, 212, 218, 372, 373, 374, 437, 444, 445, 453, 454}) {
    EXPECT_NE(ExecOpName(ctx->Exec, n), nullptr) << n;
    EXPECT_EQ(ExecOpProc(ctx->Exec, n), nullptr) << n;
  }
}

}  // namespace
