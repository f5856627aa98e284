// Objects: constructors, type checks, strings, arrays, comparison and the
// == text.
#include <cmath>
#include <limits>

#include "core_fixture.h"
#include "interp/exec.h"
#include "interp/psnative.h"

namespace {

// Calls the object helpers directly on the context that CoreTest sets up. A test builds values
// with the fixture's makers, passes them to a helper, then looks at the object's fields, at the
// storage behind it or at the code ErrorOf returns, which is nullptr when nothing was raised. Some
// tests also lean on state kept in the context, such as the save level, local or global
// allocation, the operand stack and the standard output, and put it in place first.
class ObjTest : public CoreTest {};

// rt_Code is a character pointer, so EXPECT_EQ on two codes compares addresses. An error passes
// when it is the interned code itself, not merely a string with the same spelling.
rt_Code Pse(int k) { return Pse_Code(k); }

// ----- constructors and type checks ------------------------------------------------------

TEST_F(ObjTest, ConstructorsFillEveryField) {
  PsObject o;
  // With junk in every byte, a field that a constructor forgets shows up instead of passing as an
  // accidental zero.
  std::memset(&o, 0xAB, sizeof o);
  ps_int(&o, -5);
  EXPECT_EQ(o.type, kPsInteger);
  EXPECT_EQ(o.attributes, 0);
  EXPECT_EQ(o.level, 0);
  EXPECT_EQ(o.offset, 0);
  EXPECT_EQ(o.length, 0);
  EXPECT_EQ(o.value.i, -5);
  // A negative number is the telling case: -5 fills the low half with 0xFFFFFFFB, and sign
  // extension would leave 0xFFFFFFFF above it.
  EXPECT_EQ(o.value.bits >> 32, 0u) << "the value's high half is cleared too";

  std::memset(&o, 0xAB, sizeof o);
  ps_null(&o);
  const PsObject zero{};
  EXPECT_EQ(std::memcmp(&o, &zero, sizeof o), 0);

  ps_real(&o, 0.1);
  EXPECT_EQ(o.value.r, static_cast<float>(0.1));
  ps_oper(&o, 117);
  EXPECT_EQ(o.type, kPsOperator);
  EXPECT_EQ(o.attributes, kPsExec);
  ps_mark(&o, kMarkOpenProc);
  EXPECT_EQ(o.value.i, kMarkOpenProc);
  ps_name(&o, "abc", 3);
  EXPECT_EQ(o.length, 3);
  EXPECT_EQ(o.attributes, 0);

  PsObject i = Int(3);
  ps_make_real(&i);
  EXPECT_EQ(i.type, kPsReal);
  EXPECT_EQ(i.value.r, 3.0f);
  PsObject b = Bool(true);
  ps_make_real(&b);
  EXPECT_EQ(b.type, kPsBoolean);
}

// Runs each case through both forms of the check: ps_verify reports acceptance as 0, while
// psverify raises an error on refusal. Testing them side by side keeps the two in agreement.
TEST_F(ObjTest, VerifyAcceptsExactlyTheMaskedTypes) {
  struct Case {
    PsObject object;
    uint32_t mask;
    bool accepted;
  };
  // Both are arrays and differ in the executable attribute alone. kMaskProc must therefore look
  // past the type, whereas kMaskArray takes the procedure too.
  PsObject proc = Array({}, kPsExec);
  PsObject literal = Array({});
  PsObject op, v;
  ps_oper(&op, 1);
  ps_void(&v);
  const Case cases[] = {
      {Int(1), kMaskInteger, true},  {Int(1), kMaskReal, false},     {Real(1), kMaskNumber, true},
      {Str("a"), kMaskString, true}, {proc, kMaskProc, true},        {literal, kMaskProc, false},
      {proc, kMaskArray, true},      {op, kMaskAny, false},          {v, kMaskAny, false},
      {Bool(false), kMaskBoolean, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ps_verify(c.mask, &c.object) == 0, c.accepted)
        << "type " << int(c.object.type) << " mask " << c.mask;
    EXPECT_EQ(ErrorOf([&] { psverify(c.mask, &c.object); }) == nullptr, c.accepted);
  }
}

TEST_F(ObjTest, TypeNamesAreInternedExecutableNames) {
  PsObject packed = Array({Int(1)}, kPsExec | kPsReadOnly | kPsPacked);
  PsObject v, g;
  ps_void(&v);
  ps_gstate(&g, nullptr);
  const std::pair<PsObject, const char*> cases[] = {
      {Int(1), "integertype"}, {Real(1), "realtype"},         {Str("s"), "stringtype"},
      {Array({}), "arraytype"}, {packed, "packedarraytype"},  {Dict(), "dicttype"},
      {Name("n"), "nametype"}, {v, "type"},                  {g, "gstatetype"},
  };
  for (const auto& [object, text] : cases) {
    PsObject t;
    psobjtyp_(ctx, &object, &t);
    EXPECT_EQ(t.type, kPsName);
    EXPECT_EQ(t.attributes, kPsExec);
    EXPECT_EQ(Text(t), text);
    EXPECT_EQ(t.value.name, Name(text).value.name) << "interned";
  }
}

// ----- strings -------------------------------------------------------------------------------

TEST_F(ObjTest, StringViewsShareTheirStorage) {
  PsObject s = Str("hello world");
  EXPECT_EQ(s.value.str->sharing, 1);
  PsObject view;
  PSSTR_Spawn(&s, 6, 5, &view);
  EXPECT_EQ(Text(view), "world");
  EXPECT_EQ(view.offset, 6);
  EXPECT_EQ(view.value.str, s.value.str);
  EXPECT_EQ(s.value.str->sharing, 2);
  PsObject inner;
  // Offsets are relative to the object spawned from: position 1 of a view that starts at 6 is
  // character 7 of the store, so four characters read "orld".
  PSSTR_Spawn(&view, 1, 4, &inner);
  EXPECT_EQ(Text(inner), "orld");
  EXPECT_EQ(ErrorOf([&] { PSSTR_Spawn(&view, 1, 5, &inner); }), Pse(kPse_limitcheck));
  EXPECT_EQ(ErrorOf([&] { PSSTR_Spawn(&view, -1, 1, &inner); }), Pse(kPse_rangecheck));
  EXPECT_EQ(PSSTR_Length(s.value.str), 11);
  EXPECT_EQ(PSSTR_BasePtr(s.value.str), PSSTR_Ptr(&s));

  char buffer[8];
  // Eight bytes yield six characters, because the last two both end up as zeros. With a size of 1
  // there is room for the terminator and nothing is copied.
  EXPECT_EQ(PSSTR_Getz(&s, buffer, sizeof buffer), 6);
  EXPECT_STREQ(buffer, "hello ");
  EXPECT_EQ(buffer[7], 0);
  EXPECT_EQ(PSSTR_Getz(&s, buffer, 1), 0);
  EXPECT_EQ(buffer[0], 0);

  PsObject zeros;
  PSSTR_NewAlloc(ctx, nullptr, 3, &zeros);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(PSSTR_Ptr(&zeros)), 3), std::string(3, '\0'));
  EXPECT_EQ(ErrorOf([&] { PSSTR_NewAlloc(ctx, nullptr, 65536, &zeros); }), Pse(kPse_limitcheck));
  PSSTR_NewAlloc(ctx, nullptr, 65535, &zeros);
  EXPECT_EQ(zeros.length, 65535);
}

TEST_F(ObjTest, DiscardFreesOnlyUnsharedStorage) {
  // Two released reference records, so that no record chunk is made below.
  void* a = psalloc(ctx, 1);
  void* b = psalloc(ctx, 1);
  psfree(ctx, a);
  psfree(ctx, b);
  // VM bytes in use (small blocks live in slabs, not one allocation each).
  const int64_t before = ps_vmbytes(ctx);
  PsObject s = Str("abc");
  const int64_t both = ps_vmbytes(ctx) - before;  // the characters and the store
  // Two blocks are counted, each with 8 bytes on top of its payload. The text contributes 3 bytes,
  // so no terminator is counted.
  EXPECT_EQ(both, int64_t{3 + 8} + int64_t{sizeof(PsStrStore) + 8});
  PSSTR_Discard(&s, ctx);
  EXPECT_EQ(ps_vmbytes(ctx), before);

  PsObject t = Str("abc");
  PSSTR_Use(&t);
  PSSTR_Discard(&t, ctx);
  EXPECT_EQ(ps_vmbytes(ctx), before + both) << "shared storage stays";
  EXPECT_EQ(Text(t), "abc");
}

TEST_F(ObjTest, TokenIsComputedOverTheStorageAndMovesOnChange) {
  // Computes the expected token separately. It starts from the full length but mixes in at most
  // the first 256 characters, adding k, which counts down, at each step. For the 13-character text
  // below, the first step is (0xFFFFFFFF ^ 13) + 13 = 0xFFFFFFFF, doubled to 0xFFFFFFFE.
  auto reference = [](const std::string& s) {
    uint32_t h = static_cast<uint32_t>(s.size());
    uint32_t k = s.size() < 256 ? static_cast<uint32_t>(s.size()) : 256;
    for (size_t i = 0, n = k; i < n; ++i, --k) {
      // Characters are sign-extended, so 0xff enters as -1. The test text begins with two bytes
      // above 0x7f, which tells this from an unsigned reading.
      const int32_t c = static_cast<int8_t>(s[i]);
      h = ((static_cast<uint32_t>(c) ^ h) + k) * 2u;
    }
    return h;
  };
  const std::string text = "\xff\x80 token text";
  PsObject s = Str(text.c_str());
  PsObject view;
  PSSTR_Spawn(&s, 3, 5, &view);
  EXPECT_EQ(PSSTR_Token(&view), reference(text)) << "the storage's token, not the view's";
  const uint32_t t = PSSTR_Token(&s);
  PSSTR_Changed(&s);
  // The characters are the same as before, yet the token moves by one. A change is recorded by
  // stepping the value, so a remembered token no longer matches.
  EXPECT_EQ(PSSTR_Token(&s), t + 1);
  std::string longer(300, 'q');
  EXPECT_EQ(PSSTR_Token(Ref(Str(longer.c_str()))), reference(longer));
  PsObject empty;
  PSSTR_NewAlloc(ctx, nullptr, 0, &empty);
  EXPECT_EQ(PSSTR_Token(&empty), 0u);
}

// ----- arrays --------------------------------------------------------------------------------

TEST_F(ObjTest, ArraysHaveBoundedLengths) {
  PsObject a;
  psacreat_(ctx, &a, 0, 0);
  EXPECT_EQ(a.length, 0);
  EXPECT_EQ(a.type, kPsArray);
  psacreat_(ctx, &a, kPsExec, 65535);
  EXPECT_EQ(a.length, 65535);
  EXPECT_EQ(a.attributes, kPsExec);
  EXPECT_EQ(a.value.array[65534].type, kPsNull);
  EXPECT_EQ(ErrorOf([&] { psacreat_(ctx, &a, 0, 65536); }), Pse(kPse_rangecheck));
  EXPECT_EQ(ErrorOf([&] { psacreat_(ctx, &a, 0, -1); }), Pse(kPse_rangecheck));
}

TEST_F(ObjTest, ElementAccessChecksTypeAndBounds) {
  PsObject a = Array({Int(10), Int(11), Int(12)});
  PsObject e;
  psaget(&a, 2, &e);
  EXPECT_EQ(e.value.i, 12);
  EXPECT_EQ(ErrorOf([&] { psaget(&a, 3, &e); }), Pse(kPse_rangecheck));
  EXPECT_EQ(ErrorOf([&] { psaget(&a, -1, &e); }), Pse(kPse_rangecheck));
  const PsObject i = Int(0);
  EXPECT_EQ(ErrorOf([&] { psaget(&i, 0, &e); }), Pse(kPse_typecheck));
  EXPECT_EQ(ErrorOf([&] { psaput_(ctx, &i, 0, &i); }), Pse(kPse_typecheck));
  EXPECT_EQ(ErrorOf([&] { psaput_(ctx, &a, 3, &i); }), Pse(kPse_rangecheck));
  PsObject ro = a;
  ro.attributes = kPsReadOnly;
  EXPECT_EQ(ErrorOf([&] { psaput_(ctx, &ro, 0, &i); }), Pse(kPse_invalidaccess));
  EXPECT_EQ(a.value.array[0].value.i, 10);

  float f[3];
  PsObject mixed = Array({Int(1), Real(2.5), Str("x")});
  psar_getfloats(&mixed, f, 2);
  EXPECT_EQ(f[0], 1.0f);
  EXPECT_EQ(f[1], 2.5f);
  EXPECT_EQ(ErrorOf([&] { psar_getfloats(&mixed, f, 3); }), Pse(kPse_typecheck));
  // Asking for 4 of 3 elements gives rangecheck although the string at index 2 would be met on the
  // way, so the length is tested before the elements. Asking for 2 stops short of the string and
  // succeeds.
  EXPECT_EQ(ErrorOf([&] { psar_getfloats(&mixed, f, 4); }), Pse(kPse_rangecheck));
}

TEST_F(ObjTest, ViewsCountTheirOffsetInElementsAndFindTheirBlock) {
  PsObject a;
  psacreat_(ctx, &a, 0, 60000);
  PsObject view;
  psagetin_(&a, 50000, 100, &view);
  EXPECT_EQ(view.offset, 50000);
  EXPECT_EQ(view.length, 100);
  EXPECT_EQ(psa_block(&view), a.value.array);
  PsObject inner;
  psagetin_(&view, 99, 1, &inner);
  EXPECT_EQ(inner.offset, 50099);
  EXPECT_EQ(psa_block(&inner), a.value.array);
  EXPECT_FALSE(psisglob_(ctx, &inner));
  // 99 + 2 = 101 exceeds the view's 100 elements. The bound is the view's, not that of the array,
  // which still has room.
  EXPECT_EQ(ErrorOf([&] { psagetin_(&view, 99, 2, &inner); }), Pse(kPse_rangecheck));
  EXPECT_EQ(ErrorOf([&] { psagetin_(&view, 0, -1, &inner); }), Pse(kPse_rangecheck));
  psaput_(ctx, &inner, 0, Ref(Int(5)));
  EXPECT_EQ(a.value.array[50099].value.i, 5);
}

TEST_F(ObjTest, PutintervalCopiesOverlappingViewsAsIfThroughATemporary) {
  PsObject a = Array({Int(0), Int(1), Int(2), Int(3), Int(4)});
  PsObject head;
  psagetin_(&a, 0, 4, &head);
  // Copying elements 0 to 3 onto 1 to 4 must give 0 0 1 2 3. A plain forward copy would read
  // values it had just overwritten and leave zeros throughout.
  psaputin_(ctx, &a, &head, 1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a.value.array[i].value.i, i == 0 ? 0 : i - 1);
  EXPECT_EQ(ErrorOf([&] { psaputin_(ctx, &a, &head, 2); }), Pse(kPse_rangecheck));
  EXPECT_EQ(ErrorOf([&] { psaputin_(ctx, &a, Ref(Int(1)), 0); }), Pse(kPse_typecheck));
}

TEST_F(ObjTest, LocalCompositesStayOutOfGlobalArrays) {
  PsObject local = Str("local");
  Global();
  PsObject global = Array({Int(0), Int(0)});
  PsObject globalString = Str("global");
  Local();
  EXPECT_TRUE(psisglob_(ctx, &global));
  EXPECT_FALSE(psisglob_(ctx, &local));
  EXPECT_EQ(ErrorOf([&] { psaput_(ctx, &global, 0, &local); }), Pse(kPse_invalidaccess));
  // The integer in front could be stored on its own. Checking element by element while copying
  // would write 1 to element 0 before the local string was met.
  PsObject both = Array({Int(1), local});
  // Nothing of a refused putinterval is stored.
  EXPECT_EQ(ErrorOf([&] { psaputin_(ctx, &global, &both, 0); }), Pse(kPse_invalidaccess));
  EXPECT_EQ(global.value.array[0].value.i, 0);
  psaput_(ctx, &global, 0, &globalString);
  psaput_(ctx, &global, 1, Ref(Int(9)));
  ctx->LimitAccess = -1;
  psaput_(ctx, &global, 0, &local);
  EXPECT_EQ(global.value.array[0].value.str, local.value.str);
  EXPECT_EQ(local.value.str->sharing, 2) << "a stored string is a further view";
}

TEST_F(ObjTest, StoredElementsTakeTheCurrentLevelExceptArraysAndDictionaries) {
  PsObject old = Array({Int(0), Int(0), Int(0)});
  PsObject inner = Array({});
  pssave_(ctx);
  pssave_(ctx);
  psaput_(ctx, &old, 0, Ref(Int(1)));
  // inner was made before the saves and keeps level 0 when stored, while the integer is stamped
  // with the current level, 2.
  psaput_(ctx, &old, 1, &inner);
  PsObject d = Dict();
  psaput_(ctx, &old, 2, &d);
  EXPECT_EQ(old.value.array[0].level, 2);
  EXPECT_EQ(old.value.array[1].level, 0);
  EXPECT_EQ(old.value.array[2].level, 2) << "a dictionary keeps the level it was made at";
  EXPECT_EQ(d.level, 2);
  // Save 1 is the outer of the two, so restoring to it undoes both levels. The elements
  // overwritten since then get their old value and level back.
  psrestor_(ctx, 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(old.value.array[i].type, kPsInteger);
    EXPECT_EQ(old.value.array[i].value.i, 0);
    EXPECT_EQ(old.value.array[i].level, 0);
  }
}

// ----- comparison ------------------------------------------------------------------------------

TEST_F(ObjTest, EqualityFollowsEq) {
  PsObject a = Array({Int(1)});
  PsObject b = Array({Int(1)});
  PsObject view;
  // The same first element and the same length make this view equal to a. b has equal contents in
  // other storage and stays unequal, as does the shorter view.
  psagetin_(&a, 0, 1, &view);
  PsObject shorter;
  psagetin_(&a, 0, 0, &shorter);
  PsObject d = Dict();
  PsObject m1, m2, s1, s2;
  ps_mark(&m1, 0);
  ps_mark(&m2, 0);
  ps_save(&s1, 1);
  ps_save(&s2, 2);
  // The same level made again after a restore: another serial, another save.
  PsObject again = s1;
  // The serial sits in the high 32 bits of the value. Comparing the low half alone would take this
  // save for s1.
  again.value.bits |= uint64_t{7} << 32;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    PsObject x, y;
    bool equal;
  };
  const Case cases[] = {
      {Int(1), Real(1.0), true},         {Real(1.0), Int(1), true},
      {Int(1), Int(2), false},           {Real(0.0), Real(-0.0), true},
      {Real(nan), Real(nan), false},     {Str("abc"), Name("abc"), true},
      {Name("abc", true), Str("abc"), true},
      {Str("abc"), Str("abd"), false},   {Str("ab"), Str("abc"), false},
      {a, a, true},                      {a, b, false},
      {a, view, true},                   {a, shorter, false},
      {d, d, true},                      {d, Dict(), false},
      {m1, m2, true},                    {s1, s2, false},
      {s1, s1, true},                    {s1, again, false},
      {Bool(true), Int(1), false},       {Int(0), Bool(false), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(psobjeq(&c.x, &c.y), c.equal) << int(c.x.type) << " vs " << int(c.y.type);
  }
}

TEST_F(ObjTest, IdentityLooksAtAttributesPlacementAndPointers) {
  PsObject a = Array({Int(1), Int(2)});
  // Shares elements and length with a, so the executable attribute is the sole difference.
  // psobjsame is stricter than psobjeq: it also separates 1 from 1.0 and two strings that hold the
  // same text.
  PsObject exec = ps_make(kPsArray, kPsExec, a.value, a.length);
  PsObject view;
  psagetin_(&a, 0, 1, &view);
  PsObject withLevel = Int(4);
  withLevel.level = 3;
  EXPECT_TRUE(psobjsame(&a, &a));
  EXPECT_FALSE(psobjsame(&a, &exec));
  EXPECT_FALSE(psobjsame(&a, &view));
  EXPECT_TRUE(psobjsame(Ref(Int(4)), &withLevel)) << "the level is not part of identity";
  EXPECT_FALSE(psobjsame(Ref(Int(1)), Ref(Real(1))));
  EXPECT_FALSE(psobjsame(Ref(Str("x")), Ref(Str("x"))));
}

TEST_F(ObjTest, RelationalCoreOrdersNumbersAndStrings) {
  struct Case {
    PsObject a, b;
    bool ge, gt, le, lt;
  };
  // 2147483647 and 2147483646 both round to 2147483648.0 as floats, so that case fails if integers
  // are compared as reals. The byte 0xff ranks above "a", which means characters are ordered as
  // unsigned.
  const Case cases[] = {
      {Int(1), Int(2), false, false, true, true},
      {Int(2), Real(1.5), true, true, false, false},
      {Real(2), Int(2), true, false, true, false},
      {Int(2147483647), Int(2147483646), true, true, false, false},
      {Str("ab"), Str("abc"), false, false, true, true},
      {Str("b"), Str("abc"), true, true, false, false},
      {Str("\xff"), Str("a"), true, true, false, false},
      {Str("abc"), Str("abc"), true, false, true, false},
  };
  for (const Case& c : cases) {
    // Codes 0 to 3 index this array, so it has to read ge, gt, le, lt in that order.
    const bool expected[4] = {c.ge, c.gt, c.le, c.lt};
    for (int code = 0; code < 4; ++code) {
      Push(c.a);
      Push(c.b);
      EXPECT_EQ(psobjcmp_(ctx, code), expected[code]) << "code " << code;
      EXPECT_EQ(Depth(), 0);
    }
  }
  Push(Int(1));
  Push(Str("a"));
  EXPECT_EQ(ErrorOf([&] { psobjcmp_(ctx, 0); }), Pse(kPse_typecheck));
  EXPECT_EQ(Depth(), 2) << "operands stay for the error handler";
  psopdec_(ctx, 2);
  Push(Int(1));
  Push(Name("a"));
  EXPECT_EQ(ErrorOf([&] { psobjcmp_(ctx, 0); }), Pse(kPse_typecheck));
  psopdec_(ctx, 2);
  Push(Int(1));
  EXPECT_EQ(ErrorOf([&] { psobjcmp_(ctx, 0); }), Pse(kPse_stackunderflow));
  psopdec_(ctx, 1);
}

// ----- the == text -------------------------------------------------------------------------------

TEST_F(ObjTest, PrintsTheEqualsEqualsText) {
  PsObject mark, save, v;
  ps_mark(&mark, 0);
  ps_save(&save, 1);
  PsObject nested = Array({Int(1), Array({Bool(false)})});
  // Reals keep a decimal point even when whole, and 0.00001 comes out as 0.0. Inside strings,
  // backslash and parentheses are escaped, and control characters become three octal digits:
  // newline, 10, is written as 012 after a backslash.
  const std::pair<PsObject, const char*> cases[] = {
      {Int(-42), "-42\n"},
      {Real(2.0), "2.0\n"},
      {Real(0.00001), "0.0\n"},
      {Real(1.5), "1.5\n"},
      {Real(-0.125), "-0.125\n"},
      {Bool(true), "true\n"},
      {PsObject{}, "null\n"},
      {mark, "-mark-\n"},
      {save, "-save-\n"},
      {Dict(), "-dict-\n"},
      {Name("abc"), "/abc\n"},
      {Name("abc", true), "abc\n"},
      {Str("a\\b(c)\n\x7f"), "(a\\\\b\\(c\\)\\012\\177)\n"},
      {Array({Int(1), Name("a"), Str("x")}, kPsExec), "{1 /a (x)}\n"},
      {nested, "[1 [false]]\n"},
      {Array({}), "[]\n"},
  };
  for (const auto& [object, text] : cases) {
    GCO_Discard(out_);
    CaptureOutput();
    psobjprint_(ctx, &object);
    EXPECT_EQ(Output(), text);
  }
  ps_void(&v);
  EXPECT_EQ(ErrorOf([&] { psobjprint_(ctx, &v); }), Pse(kPse_unregistered));
}

TEST_F(ObjTest, PrintingASelfReferencingArrayIsBounded) {
  CaptureOutput();
  PsObject a = Array({Int(0)});
  psaput_(ctx, &a, 0, &a);
  EXPECT_EQ(ErrorOf([&] { psobjprint_(ctx, &a); }), Pse(kPse_limitcheck));
  // PrintDepth lives in the context and outlasts the error. A leftover count would leave later
  // prints with less depth to use.
  EXPECT_EQ(ctx->PrintDepth, 0) << "the depth is given back on the way out";

  // Just within the limit prints completely.
  PsObject deep = Array({});
  // The empty array is level one and the loop wraps it kPsMaxPrintDepth - 1 times, so the nesting
  // reaches the limit exactly. The extra wrap at the end goes one over.
  for (int32_t i = 1; i < kPsMaxPrintDepth; ++i) deep = Array({deep});
  GCO_Discard(out_);
  CaptureOutput();
  psobjprint_(ctx, &deep);
  const std::string text = Output();
  EXPECT_EQ(text, std::string(kPsMaxPrintDepth, '[') + std::string(kPsMaxPrintDepth, ']') + "\n");
  deep = Array({deep});
  EXPECT_EQ(ErrorOf([&] { psobjprint_(ctx, &deep); }), Pse(kPse_limitcheck));
}

void Pop(InterpContext*, const PsObject*) {}

TEST_F(ObjTest, OperatorsPrintWithTheirNames) {
  // The operator object is made from a number, and its name comes from what was registered with
  // Exec. 117 prints as pop between dashes, while 118 has no entry and raises unregistered.
  ctx->Exec = ExecNew(0, ctx);
  ExecRegisterOp(ctx->Exec, 117, "pop", Pop);
  CaptureOutput();
  PsObject op;
  ps_oper(&op, 117);
  psobjprint_(ctx, Ref(Array({op, Int(1)}, kPsExec)));
  EXPECT_EQ(Output(), "{--pop-- 1}\n");
  ps_oper(&op, 118);
  EXPECT_EQ(ErrorOf([&] { psobjprint_(ctx, &op); }), Pse(kPse_unregistered));
  GCO_DisPtr(&ctx->Exec);
}

// CaptureOutput is not called here, so there is no output to write to. Printing must then return
// without an error and with the depth count back at zero.
TEST_F(ObjTest, PrintingWithoutAStandardOutputWritesNothing) {
  psobjprint_(ctx, Ref(Array({Int(1)})));
  EXPECT_EQ(ctx->PrintDepth, 0);
}

}  // namespace
