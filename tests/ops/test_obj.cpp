// Stack, array, dictionary and string operators, and forall.
#include "interp/pscan.h"
#include "psops_fixture.h"

namespace {

using ObjTest = PsOpsTest;

TEST_F(ObjTest, EveryOperatorHasItsSystemName) {
  // An operator's number is the index of its name in the system name table.
  int32_t checked = 0;
  for (int32_t n = 0; n <= 480; ++n) {
    const char* registered = ExecOpName(ctx->Exec, n);
    if (!registered) continue;
    const char* system = PSCAN_SystemName(n);
    ASSERT_NE(system, nullptr) << n << " " << registered;
    EXPECT_STREQ(registered, system) << n;
    ++checked;
  }
  EXPECT_GE(checked, 100);
  // The built-in dictionaries are placeholders until the system dictionary
  // is built: void values, which lookups pass over.
  for (const char* name : {"shareddict", "errordict", "statusdict"}) {
    PsObject v;
    ASSERT_EQ(ps_dictfind(pssystemdict_(ctx)->value.dict, name, &v), 0) << name;
    EXPECT_EQ(v.type, kPsVoid) << name;
  }
}

TEST_F(ObjTest, StackOperators) {
  Check({
      {"1 2 3 pop", "1 2", ""},
      {"pop", "", "stackunderflow"},
      {"1 2 exch", "2 1", ""},
      {"1 exch", "1", "stackunderflow"},
      {"1 dup", "1 1", ""},
      {"1 2 3 1 index", "1 2 3 2", ""},
      {"1 2 3 0 index", "1 2 3 3", ""},
      {"1 -1 index", "1 -1", "rangecheck"},
      {"1 2 5 index", "1 2 5", "stackunderflow"},
      {"1 2 2147483647 index", "1 2 2147483647", "stackunderflow"},
      {"1 2 3 3 1 roll", "3 1 2", ""},
      {"1 2 3 3 -1 roll", "2 3 1", ""},
      {"1 2 3 3 4 roll", "3 1 2", ""},
      {"1 2 3 3 -4 roll", "2 3 1", ""},
      {"1 2 3 3 1000000000 roll", "3 1 2", ""},
      {"1 2 3 3 -2147483648 roll", "3 1 2", ""},
      {"1 2 3 3 2147483647 roll", "3 1 2", ""},
      {"1 2 0 5 roll", "1 2", ""},
      {"1 2 1 roll", "1 2 1", "stackunderflow"},
      {"1 -1 0 roll", "1 -1 0", "rangecheck"},
      {"1 2 3 clear count", "0", ""},
      {"1 mark 2 3 counttomark", "1 -mark- 2 3 2", ""},
      {"1 mark 2 3 cleartomark", "1", ""},
      {"1 [ 2 << 3 cleartomark", "1 -mark- 2", ""},
      {"1 2 cleartomark", "1 2", "unmatchedmark"},
      {"counttomark", "", "unmatchedmark"},
  });
}

TEST_F(ObjTest, RollOfManyObjectsByAHugeCount) {
  std::string program;
  for (int i = 0; i < 20000; ++i) program += "0 ";
  program += "1 20001 2147483646 roll";
  // One positive step moves the top object to the bottom of the group, so j
  // steps leave it at depth n - (j mod n).
  const ps_harness::Outcome r = Run(program);
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(OSTACK_Size(&ctx->OperandStack), 20001);
  const int32_t depth = 20001 - 2147483646 % 20001;
  for (int32_t d = 0; d < 20001; ++d)
    ASSERT_EQ(OSTACK_At(&ctx->OperandStack, d)->value.i, d == depth ? 1 : 0) << d;
}

TEST_F(ObjTest, Copy) {
  Check({
      {"1 2 3 2 copy", "1 2 3 2 3", ""},
      {"1 2 3 copy", "1 2 3", "rangecheck"},
      {"1 -1 copy", "1 -1", "rangecheck"},
      {"0 copy", "", ""},
      {"[1 2 3] [0 0 0 0 0] copy", "[1 2 3]", ""},
      {"/d [0 0 0 0 0] def [1 2 3] d copy pop d", "[1 2 3 0 0]", ""},
      {"[1 2 3] [0 0] copy", "[1 2 3] [0 0]", "rangecheck"},
      {"/a [1 2 3 4] def a 1 3 getinterval a copy pop a", "[2 3 4 4]", ""},
      {"(abc) (xxxxx) copy", "(abc)", ""},
      {"/s (xxxxx) def (ab) s copy pop s", "(abxxx)", ""},
      {"(abc) (xx) copy", "(abc) (xx)", "rangecheck"},
      {"<< /a 1 /b 2 >> 1 dict copy length", "2", ""},
      {"/d << /a 1 >> def d d copy length", "1", ""},
      {"1 (a) copy", "1 (a)", "typecheck"},
      {"[1] (a) copy", "[1] (a)", "typecheck"},
      {"/x copy", "/x", "typecheck"},
      // Into a read-only array or string.
      {"[1 2] 1 2 2 packedarray copy", "[1 2] [1 2]", "invalidaccess"},
  });
}

TEST_F(ObjTest, Arrays) {
  Check({
      {"3 array", "[null null null]", ""},
      {"0 array", "[]", ""},
      {"-1 array", "-1", "rangecheck"},
      {"65536 array", "65536", "limitcheck"},
      {"65535 array length", "65535", ""},
      {"(a) array", "(a)", "typecheck"},
      {"[1 2 3] aload", "1 2 3 [1 2 3]", ""},
      {"1 2 3 3 array astore", "[1 2 3]", ""},
      {"0 array astore", "[]", ""},
      {"1 3 array astore", "1 [null null null]", "stackunderflow"},
      {"1 2 3 3 packedarray", "[1 2 3]", ""},
      {"1 2 2 packedarray 0 5 put", "[1 2] 0 5", "invalidaccess"},
      {"1 2 3 packedarray", "1 2 3", "stackunderflow"},
      {"-1 packedarray", "-1", "rangecheck"},
      {"[ 1 2 ]", "[1 2]", ""},
      {"mark 1 2 ]", "[1 2]", ""},
      {"1 ]", "1", "unmatchedmark"},
  });
}

// astore, copy and packedarray store their elements as put does: logged
// for restore in an array older than the save level, checked for access
// before the first store.
TEST_F(ObjTest, ArrayStoresAreUndoneByRestore) {
  Check({
      {"/a [1 2 3] def save 7 8 9 a astore pop restore a", "[1 2 3]", ""},
      {"/a [1 2 3] def save 7 8 9 a astore pop 4 5 6 a astore pop restore a", "[1 2 3]", ""},
      {"/a [1 2 3] def save 7 8 9 a astore pop save 4 5 6 a astore pop restore a 0 get exch "
       "restore a 0 get",
       "7 1", ""},
      {"/a [1 2 3] def save (x) [4] /n a astore pop restore a", "[1 2 3]", ""},
      {"/a [1 2 3] def [4 5 6] a copy pop save [7 8 9] a copy pop restore a", "[4 5 6]", ""},
      {"/a [1 2 3] def 7 8 9 a astore pop a", "[7 8 9]", ""},
      {"/a [1 2 3] def save pop 7 (s) [9] a astore", "[7 (s) [9]]", ""},
      {"1 2 3 [0 0 0] readonly astore", "1 2 3 [0 0 0]", "invalidaccess"},
      {"1 2 [0 0 0] astore", "1 2 [0 0 0]", "stackunderflow"},
      {"[1 (a) [2]] aload", "1 (a) [2] [1 (a) [2]]", ""},
      {"[] aload", "[]", ""},
      {"[1 2] readonly aload", "1 2 [1 2]", ""},
      {"[1 2] executeonly aload", "[1 2]", "invalidaccess"},
      {"save (a) [1] 2 packedarray dup 0 get length exch 1 get 0 get 3 -1 roll restore", "1 1",
       ""},
      {"1 dict begin 5 array dictstack length end", "4", ""},
      {"/a 5 array def save a dictstack pop restore a 0 get", "null", ""},
  });
}

// copy into a dictionary leaves out the entries the destination holds
// already; the rest are stored (and logged) as put stores them.
TEST_F(ObjTest, DictionaryCopyStoresWhatDiffers) {
  Check({
      {"/s << /a 1 /b (x) /c [1] >> def /d 3 dict def s d copy pop s d copy length", "3", ""},
      {"/s << /a 1 /b 2 >> def /d << /a 1 >> def s d copy dup /b get exch length", "2 2", ""},
      {"/s << /a 1 /b 2 >> def /d << /a 1 >> def save s d copy pop restore d length d /a get",
       "1 1", ""},
      {"/s << /a 1 >> def /d << /a 2 >> def save s d copy pop d /a get exch restore d /a get",
       "1 2", ""},
      {"/s << /a 1 >> def /d << /a 1 >> def save s d copy pop restore d /a get", "1", ""},
      // Keys of every kind find their entry in the destination.
      {"/s << 1 (one) /n 2 2.5 3 true 4 (str) 5 >> def /d 8 dict def s d copy pop s d copy "
       "dup length exch dup 1 get exch dup /n get exch dup 2.5 get exch dup true get exch "
       "/str get",
       "5 (one) 2 3 4 5", ""},
      // Integer keys between tables of other and of the same sizes.
      {"/s 4 dict def 1 1 20 { s exch dup put } for /d 200 dict def s d copy pop d 7 0 put "
       "s d copy dup length exch 7 get",
       "20 7", ""},
      {"/s 64 dict def 1 1 20 { s exch dup put } for /d 64 dict def s d copy pop d 7 0 put "
       "save s d copy pop d 7 get exch restore d 7 get",
       "7 0", ""},
      {"/v 1.0 def << /a v >> << /a 2.0 >> copy /a get", "1.0", ""},
      {"<< /a 1 >> << /a 1.0 >> copy /a get", "1", ""},
      // Access is checked even when nothing would change.
      {"<< /a 1 >> << /a 1 >> readonly copy", "-dict- -dict-", "invalidaccess"},
  });
  // Into a global dictionary: the local-into-global check covers every
  // entry, those it holds already as well, before anything is stored.
  VmStateSetGlobal(ps_vmstate(ctx), 1);
  ASSERT_EQ(Run("/gd << /a 1 /b 2 >> def").error, "");
  VmStateSetGlobal(ps_vmstate(ctx), 0);
  Check({
      {"<< /a 1 /b 3 /c 1 dict >> gd copy", "-dict- -dict-", "invalidaccess"},
      {"gd /b get gd length", "2 2", ""},
      {"<< /a 1 /b 3 >> gd copy pop gd /b get", "3", ""},
  });
}

TEST_F(ObjTest, ElementAccess) {
  Check({
      {"[1 2 3] 1 get", "2", ""},
      {"[1 2 3] 3 get", "[1 2 3] 3", "rangecheck"},
      {"[1 2 3] -1 get", "[1 2 3] -1", "rangecheck"},
      {"[1 2 3] (a) get", "[1 2 3] (a)", "typecheck"},
      {"(abc) 0 get", "97", ""},
      {"(\\377) 0 get", "255", ""},
      {"<< /a 1 >> /a get", "1", ""},
      {"<< (a) 1 >> /a get", "1", ""},
      {"<< /a 1 >> /b get", "-dict- /b", "undefined"},
      {"1 2 get", "1 2", "typecheck"},
      {"/s (abc) def s 1 44 put s", "(a,c)", ""},
      {"(abc) 1 300 put", "(abc) 1 300", "rangecheck"},
      {"(abc) 1 (x) put", "(abc) 1 (x)", "typecheck"},
      {"(abc) 3 65 put", "(abc) 3 65", "rangecheck"},
      {"/a [1 2 3] def a 0 /x put a", "[/x 2 3]", ""},
      {"/d 1 dict def d /k /add load put d /k get", "--add--", ""},
      {"1 2 3 put", "1 2 3", "typecheck"},
      {"[1 2 3 4] 1 2 getinterval", "[2 3]", ""},
      {"(abcd) 1 2 getinterval", "(bc)", ""},
      {"(abcd) 4 0 getinterval", "()", ""},
      {"(abcd) 3 2 getinterval", "(abcd) 3 2", "rangecheck"},
      {"(abcd) -1 1 getinterval", "(abcd) -1 1", "rangecheck"},
      {"/s (abcd) def (XY) s 1 2 getinterval copy pop s", "(aXYd)", ""},
      {"/a [1 2 3 4] def a 1 [8 9] putinterval a", "[1 8 9 4]", ""},
      {"/a [1 2 3 4] def a 1 a 0 3 getinterval putinterval a", "[1 1 2 3]", ""},
      {"/s (abcd) def s 2 (XY) putinterval s", "(abXY)", ""},
      {"/s (abcd) def s 1 s 0 3 getinterval putinterval s", "(aabc)", ""},
      {"(abcd) 3 (XY) putinterval", "(abcd) 3 (XY)", "rangecheck"},
      {"[1 2] 0 (a) putinterval", "[1 2] 0 (a)", "typecheck"},
      {"[1 2] length (abc) length /abcd length << /a 1 /b 2 >> length", "2 3 4 2", ""},
      {"1 length", "1", "typecheck"},
  });
}

// dup, index and copy hand out further views of a string's storage, which
// then may no longer be freed early (PSSTR_Discard) through one of them.
TEST_F(ObjTest, DuplicatedStringsShareTheirStorage) {
  for (const char* program : {"(abc) dup", "(abc) 0 index", "(abc) 1 copy"}) {
    ASSERT_EQ(Run(program).error, "") << program;
    EXPECT_EQ(OSTACK_At(&ctx->OperandStack, 0)->value.str->sharing, 2) << program;
  }
  ASSERT_EQ(Run("3 string").error, "");
  EXPECT_EQ(OSTACK_At(&ctx->OperandStack, 0)->value.str->sharing, 1);
}

TEST_F(ObjTest, AccessRules) {
  Check({
      {"{1 2} executeonly 0 get", "{1 2} 0", "invalidaccess"},
      {"{1 2} executeonly length", "{1 2}", "invalidaccess"},
      {"{1 2} executeonly aload", "{1 2}", "invalidaccess"},
      {"{1 2} executeonly 0 1 getinterval", "{1 2} 0 1", "invalidaccess"},
      {"(ab) noaccess length", "(ab)", "invalidaccess"},
      {"1 dict noaccess /a known", "-dict- /a", "invalidaccess"},
      {"/abc length", "3", ""},
      {"[1 2] readonly 0 get", "1", ""},
      {"[1 2] readonly [3 4] copy", "[1 2]", ""},
      {"[3 4] [1 2] readonly copy", "[3 4] [1 2]", "invalidaccess"},
      {"[1 2] executeonly [3 4] copy", "[1 2] [3 4]", "invalidaccess"},
      {"(ab) readonly 0 65 put", "(ab) 0 65", "invalidaccess"},
      {"(xy) (ab) readonly copy", "(xy) (ab)", "invalidaccess"},
      {"(ab) executeonly (a) search", "(ab) (a)", "invalidaccess"},
      {"(abcd) readonly 1 2 getinterval 0 65 put", "(bc) 0 65", "invalidaccess"},
      {"[0 0] 0 [1] executeonly putinterval", "[0 0] 0 [1]", "invalidaccess"},
  });
}

TEST_F(ObjTest, ReadOnlyDictionariesRefuseEveryStore) {
  Check({
      {"1 dict readonly dup /a 1 put", "-dict- -dict- /a 1", "invalidaccess"},
      {"<< /a 1 >> readonly dup /a undef", "-dict- -dict- /a", "invalidaccess"},
      {"<< /b 2 >> 1 dict readonly copy", "-dict- -dict-", "invalidaccess"},
      {"<< /a 1 >> readonly /a get", "1", ""},
      {"<< /a 1 >> readonly /a known", "true", ""},
      {"<< /b 2 >> readonly 1 dict copy /b get", "2", ""},
      // A refused store changes nothing.
      {"/d << /a 1 >> readonly def d /a 2 put", "-dict- /a 2", "invalidaccess"},
      {"d /a get d length", "1 1", ""},
      {"1 dict noaccess begin", "-dict-", "invalidaccess"},
      {"countdictstack", "3", ""},
      // While LimitAccess is negative (the system-dictionary build, and the
      // built-in procedures that keep read-only dictionaries up to date)
      // stores go through.
      {"1 dict readonly false limitaccess dup /a 1 put true limitaccess /a get", "1", ""},
      {"<< /a 1 >> readonly false limitaccess dup /a undef true limitaccess length", "0", ""},
  });
  // def into the current dictionary; store into the one that holds the key,
  // even below a writable one. (A failure leaves the dictionary stack as it
  // was, so each case ends with clearing it.)
  const PsCase current[] = {
      {"1 dict readonly begin /a 1 def", "/a 1", "invalidaccess"},
      {"<< /k 1 >> readonly begin /k 2 store", "/k 2", "invalidaccess"},
      {"<< /k 1 >> readonly begin 1 dict begin /k 2 store", "/k 2", "invalidaccess"},
      {"<< /k 1 >> readonly begin 1 dict begin /j 2 store /j load /k load", "2 1", ""},
  };
  for (const PsCase& c : current) {
    Check({c});
    ASSERT_EQ(Run("clear cleardictstack countdictstack").stack, "3");
  }
}

TEST_F(ObjTest, Strings) {
  Check({
      {"3 string", "(\\000\\000\\000)", ""},
      {"0 string", "()", ""},
      {"65535 string length", "65535", ""},
      {"65536 string", "65536", "limitcheck"},
      {"70000 string", "70000", "limitcheck"},
      {"-1 string", "-1", "rangecheck"},
      {"(abcde) (cd) search", "(e) (cd) (ab) true", ""},
      {"(abc) (x) search", "(abc) false", ""},
      {"(abc) (ab) anchorsearch", "(c) (ab) true", ""},
      {"(abc) (bc) anchorsearch", "(abc) false", ""},
      // First characters that start no match, matches at either end, empty
      // and longer seeks, seeks compared in place and through memcmp.
      {"(abcabd) (abd) search", "() (abd) (abc) true", ""},
      {"(aaab) (ab) search", "() (ab) (aa) true", ""},
      {"(abc) (c) search", "() (c) (ab) true", ""},
      {"(abc) (a) search", "(bc) (a) () true", ""},
      {"(abc) () search", "(abc) () () true", ""},
      {"() () search", "() () () true", ""},
      {"() (a) search", "() false", ""},
      {"(ab) (abc) search", "(ab) false", ""},
      {"(abc) (abc) anchorsearch", "() (abc) true", ""},
      {"(xy0123456789abcdefghZ) (0123456789abcdefgh) search",
       "(Z) (0123456789abcdefgh) (xy) true", ""},
      {"(0123456789abcdefgX0123456789abcdefgh) (0123456789abcdefgh) search",
       "() (0123456789abcdefgh) (0123456789abcdefgX) true", ""},
      {"(0123456789abcdefgX) (0123456789abcdefgh) search", "(0123456789abcdefgX) false", ""},
      // Results are views of the string's storage, also for a view.
      {"(xxabcab) 2 5 getinterval (ca) search", "(b) (ca) (ab) true", ""},
      {"/s (abcd) def s (bc) search pop pop exch pop 0 (X) putinterval s", "(aXcd)", ""},
      {"(abc) 1 search", "(abc) 1", "typecheck"},
      {"(abc) search", "(abc)", "stackunderflow"},
      {"(abc) executeonly (b) search", "(abc) (b)", "invalidaccess"},
  });
}

TEST_F(ObjTest, Dictionaries) {
  Check({
      {"-1 dict", "-1", "rangecheck"},
      {"65536 dict", "65536", "limitcheck"},
      {"3 dict maxlength", "3", ""},
      {"1 dict dup /a 1 put dup /b 2 put maxlength", "4", ""},
      {"/x 5 def x", "5", ""},
      {"/x 6 def /x load", "6", ""},
      {"/nope load", "/nope", "undefined"},
      {"/x where exch userdict eq", "true true", ""},
      {"/nope where", "false", ""},
      {"/x where { /x get } if", "6", ""},
      {"userdict /x known", "true", ""},
      {"userdict /x undef userdict /x known", "false", ""},
      {"userdict /nope undef", "", ""},
      {"1 /x known", "1 /x", "typecheck"},
      {"/y 1 def 1 dict begin /y 2 store end y", "2", ""},
      {"2 dict begin /z 3 store currentdict /z known end", "true", ""},
      {"/p /add load def /p load", "--add--", ""},
      {"countdictstack", "3", ""},
      {"1 dict begin countdictstack end countdictstack", "4 3", ""},
      {"end", "", "dictstackunderflow"},
      {"1 dict begin end end countdictstack", "", "dictstackunderflow"},
      {"1 dict begin 1 dict begin cleardictstack countdictstack", "3", ""},
      {"currentdict userdict eq", "true", ""},
      {"systemdict /systemdict get systemdict /add known", "--systemdict-- true", ""},
      {"1 begin", "1", "typecheck"},
      {"3 array dictstack length", "3", ""},
      {"2 array dictstack", "[null null]", "rangecheck"},
      {"4 array dictstack dup 2 get userdict eq exch length", "true 3", ""},
      {"<< /a 1 /b >>", "-mark- /a 1 /b", "rangecheck"},
      {"currentpacking", "false", ""},
      {"true setpacking currentpacking false setpacking", "true", ""},
      {"1 setpacking", "1", "typecheck"},
  });
}

TEST_F(ObjTest, PlaceholdersCountAsAbsentExceptForStore) {
  Check({
      {"systemdict /shareddict known", "false", ""},
      {"/shareddict where", "false", ""},
      {"/shareddict load", "/shareddict", "undefined"},
      {"systemdict /shareddict get", "-dict- /shareddict", "undefined"},
      {"/shareddict 5 store systemdict /shareddict get userdict /shareddict known",
       "5 false", ""},
  });
}

TEST_F(ObjTest, Forall) {
  Check({
      {"[1 2 3] {} forall", "1 2 3", ""},
      {"(ab) {} forall", "97 98", ""},
      {"<< /a 1 >> {} forall", "/a 1", ""},
      {"0 [1 2 3] { add } forall", "6", ""},
      {"[1 2 3] { dup 2 eq { exit } if } forall", "1 2", ""},
      {"[] {} forall (x) () {} forall", "(x)", ""},
      {"<< >> {} forall", "", ""},
      {"0 << /a 1 /b 2 /c 3 >> { exch pop add } forall", "6", ""},
      {"[1] 1 forall", "[1] 1", "typecheck"},
      {"1 {} forall", "1 {}", "typecheck"},
      {"[1 2] { [3 4] { } forall } forall", "1 3 4 2 3 4", ""},
  });
}

TEST_F(ObjTest, ForallKeepsItsOwnPositionInTheDictionary) {
  Check({
      // A nested enumeration of the same dictionary ...
      {"/d << /a 1 /b 2 /c 3 >> def 0 d { pop pop d { pop pop 1 add } forall } forall", "9", ""},
      // ... and a copy from it inside the enumeration end nothing early.
      {"/d << /a 1 /b 2 /c 3 >> def 0 d { pop pop d 3 dict copy pop 1 add } forall", "3", ""},
      {"/d << /a 1 /b 2 >> def 0 d { pop pop 1 add d { pop pop exit } forall } forall", "2", ""},
      // Changing the dictionary inside the procedure ends the enumeration
      // all the same.
      {"/d << /a 1 >> def d { pop pop d /b 2 put } forall d length", "2", ""},
      {"/d << /a 1 /b 2 /c 3 >> def d { pop d exch undef } forall d length", "0", ""},
      // Removing entries not yet visited ends the enumeration too.
      {"/d << /a 1 /b 2 /c 3 >> def 0 d { pop pop 1 add d { pop d exch undef } forall } forall "
       "d length",
       "1 0", ""},
  });
}

TEST_F(ObjTest, ForallVisitsEveryKeyWhileTheVisitedOnesAreRemoved) {
  // Entries removed behind the enumeration do not move its place, however
  // long the chains of the table are.
  for (const char* size : {"2000", "1"}) {
    const std::string program = std::string("/d ") + size +
                                " dict def 0 1 1999 { d exch dup put } for "
                                "0 d { pop d exch undef 1 add } forall d length";
    const ps_harness::Outcome r = Run(program);
    ASSERT_EQ(r.error, "") << program;
    EXPECT_EQ(r.stack, "2000 0") << program;
  }
}

TEST_F(ObjTest, ForallOverALargeDictionaryVisitsEveryEntryOnce) {
  const ps_harness::Outcome r =
      Run("/d 10 dict def 0 1 4999 { d exch dup put } for "
          "0 d { add add } forall d length");
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.stack, "24995000 5000");  // twice 0 + 1 + ... + 4999: keys and values summed
}

// A global container must not come to hold local storage (restore would
// free it under the container), unless LimitAccess is negative.
TEST_F(ObjTest, LocalCompositesStayOutOfGlobalContainers) {
  VmStateSetGlobal(ps_vmstate(ctx), 1);
  ASSERT_EQ(Run("/ga 3 array def /gs 3 string def /gd 3 dict def").error, "");
  VmStateSetGlobal(ps_vmstate(ctx), 0);
  Check({
      {"ga 0 1 dict put", "[null null null] 0 -dict-", "invalidaccess"},
      {"ga 0 1 put ga 0 /name put ga 0 gd put ga 1 get", "null", ""},
      {"ga 0 [[1]] putinterval", "[-dict- null null] 0 [[1]]", "invalidaccess"},
      {"[1 dict] ga copy", "[-dict-] [-dict- null null]", "invalidaccess"},
      {"1 dict 1 2 ga astore", "-dict- 1 2 [-dict- null null]", "invalidaccess"},
      {"ga dictstack", "[-dict- null null]", "invalidaccess"},
      {"globaldict /k 1 dict put", "-dict- /k -dict-", "invalidaccess"},
      {"globaldict /k (s) put", "-dict- /k (s)", "invalidaccess"},
      {"globaldict /k 7 put globaldict /k known", "true", ""},
      {"gd /k [1] put", "-dict- /k [1]", "invalidaccess"},
      {"gd [1] 1 put", "-dict- [1] 1", "invalidaccess"},
      {"globaldict begin /k 1 dict def", "/k -dict-", "invalidaccess"},
      {"cleardictstack /k 2 dict store", "/k -dict-", "invalidaccess"},
      {"<< /a 1 /b 1 dict >> gd copy", "-dict- -dict-", "invalidaccess"},
      {"gd length globaldict /k get", "0 7", ""},
      // Nothing was half done: the global containers kept their contents.
      {"ga 1 get ga 2 get", "null null", ""},
  });
  // Arrays and dictionaries built in global mode from local objects.
  ASSERT_EQ(Run("/ld 1 dict def").error, "");
  VmStateSetGlobal(ps_vmstate(ctx), 1);
  Check({
      {"[ ld ]", "-mark- -dict-", "invalidaccess"},
      {"<< /a ld >>", "-mark- /a -dict-", "invalidaccess"},
      {"ld 1 packedarray", "-dict- 1", "invalidaccess"},
  });
  VmStateSetGlobal(ps_vmstate(ctx), 0);
  ctx->LimitAccess = -1;
  Check({
      {"ga 0 1 dict put ga 0 get length", "0", ""},
      {"<< /a [1] >> gd copy length", "1", ""},
  });
}

}  // namespace
