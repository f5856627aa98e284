// Places where the language's documented meaning is easy to miss: real
// control values of for, integer overflow to reals, the error names of
// sizes, string stores and dictionary keys, the scanner's string forms and
// immediately evaluated names. Where the peer interpreter follows the
// language as this interpreter does, the same table runs through it too.
#include "peer.h"
#include "psops_fixture.h"

namespace {

using Conformance = PsOpsTest;
using testing_support::ExpectPeerAgrees;

// ----- for ---------------------------------------------------------------------------------

// A real initial value or increment makes every control value real; three
// integers keep integers.
const std::vector<PsCase>& ForTable() {
  static const std::vector<PsCase> t = {
      {"0 1.0 2 { } for", "0.0 1.0 2.0", ""},
      {"1.0 1 3 { } for", "1.0 2.0 3.0", ""},
      {"0 0.5 1 { } for", "0.0 0.5 1.0", ""},
      {"3 -.5 1 { } for", "3.0 2.5 2.0 1.5 1.0", ""},
      {"0 1.0 2 { type } for", "realtype realtype realtype", ""},
      {"1 1 3 { } for", "1 2 3", ""},
      {"1 1 3 { type } for", "integertype integertype integertype", ""},
      // Reals accumulate in single precision: ten steps of 0.1 pass 1.
      {"[ 0 0.1 1 { } for ] length", "10", ""},
      {"1.5 1 1 { } for", "", ""},
      {"1 -1 5 { } for", "", ""},
      // The last integer of the range ends the loop without overflowing.
      {"2147483646 1 2147483647 { } for", "2147483646 2147483647", ""},
      {"-2147483647 -1 -2147483648 { } for", "-2147483647 -2147483648", ""},
      {"0 1 (a) { } for", "0 1 (a) {}", "typecheck"},
      {"0 1 2 3 for", "0 1 2 3", "typecheck"},
  };
  return t;
}

TEST_F(Conformance, ForControlValues) {
  Check(ForTable());
  // A real limit alone makes the values real too (the peer keeps integers
  // there).
  Check({
      {"0 1 2.0 { } for", "0.0 1.0 2.0", ""},
      {"0 1 2.5 { type } for", "realtype realtype realtype", ""},
  });
}

TEST_F(Conformance, ForAgreesWithPeer) { ExpectPeerAgrees(ForTable()); }

// ----- integer overflow --------------------------------------------------------------------
//
// A sum, difference, product, negation or absolute value that does not fit
// in 32 bits is the real nearest to the exact result. (The peer has 64-bit
// integers here, an extension; this table follows the language.)

TEST_F(Conformance, IntegerOverflowGivesReals) {
  Check({
      {"2147483647 1 add", "2.14748e+09", ""},
      {"2147483647 1 add type", "realtype", ""},
      {"2147483647 1 add 2147483648.0 eq", "true", ""},
      {"2147483646 1 add", "2147483647", ""},
      {"2147483646 1 add type", "integertype", ""},
      {"-2147483648 -1 add 2147483649.0 neg eq", "true", ""},
      {"-2147483647 1 sub", "-2147483648", ""},
      {"-2147483647 1 sub type", "integertype", ""},
      {"-2147483648 1 sub type", "realtype", ""},
      {"-2147483648 1 sub -2147483649.0 eq", "true", ""},
      {"2147483647 -1 sub 2147483648.0 eq", "true", ""},
      {"46340 46340 mul", "2147395600", ""},
      {"-46340 46340 mul", "-2147395600", ""},
      {"46341 46341 mul type", "realtype", ""},
      {"65536 65536 mul 4294967296.0 eq", "true", ""},
      {"-65536 32768 mul", "-2147483648", ""},
      {"-65536 32768 mul type", "integertype", ""},
      {"-2147483648 -1 mul 2147483648.0 eq", "true", ""},
      {"2147483647 2147483647 mul type", "realtype", ""},
      {"-2147483648 neg 2147483648.0 eq", "true", ""},
      {"-2147483648 neg type", "realtype", ""},
      {"-2147483647 neg", "2147483647", ""},
      {"-2147483648 abs 2147483648.0 eq", "true", ""},
      {"-2147483648 abs type", "realtype", ""},
      {"-2147483647 abs", "2147483647", ""},
      // Operands stay as they were when the check fails.
      {"2147483647 (a) add", "2147483647 (a)", "typecheck"},
  });
}

TEST_F(Conformance, OverflowedResultsKeepComputing) {
  // A coordinate that overflowed goes on as a real; nothing wraps.
  Check({
      {"2147483647 1 add 1 sub 2147483647.0 eq", "true", ""},
      {"0 0 1 10 { pop 1073741824 add } for 0 gt", "true", ""},
      {"1 1 1 40 { pop 2 mul } for 1.09951e+12 div 0.999 gt", "true", ""},
  });
}

// ----- error names ---------------------------------------------------------------------------

const std::vector<PsCase>& ErrorNameTable() {
  static const std::vector<PsCase> t = {
      // Negative sizes.
      {"-1 string", "-1", "rangecheck"},
      {"-1 array", "-1", "rangecheck"},
      {"-1 dict", "-1", "rangecheck"},
      {"-1 packedarray", "-1", "rangecheck"},
      {"-2147483648 string", "-2147483648", "rangecheck"},
      {"0 string length", "0", ""},
      {"0 array length", "0", ""},
      // A string holds character codes 0 to 255.
      {"(a) 0 256 put", "(a) 0 256", "rangecheck"},
      {"(a) 0 -1 put", "(a) 0 -1", "rangecheck"},
      {"(a) 0 1000000 put", "(a) 0 1000000", "rangecheck"},
      {"(a) dup 0 255 put", "(\\377)", ""},
      {"(a) dup 0 0 put", "(\\000)", ""},
      {"(a) 0 1.0 put", "(a) 0 1.0", "typecheck"},
      {"(a) 1 65 put", "(a) 1 65", "rangecheck"},
      {"(a) -1 65 put", "(a) -1 65", "rangecheck"},
      {"[ 1 2 ] 2 0 put", "[1 2] 2 0", "rangecheck"},
      {"[ 1 2 ] -1 get", "[1 2] -1", "rangecheck"},
      {"(ab) 2 get", "(ab) 2", "rangecheck"},
      {"(abc) 1 -1 getinterval", "(abc) 1 -1", "rangecheck"},
      {"(abc) 2 2 getinterval", "(abc) 2 2", "rangecheck"},
      {"(abc) 3 0 getinterval", "()", ""},
      {"(abc) 2 (xy) putinterval", "(abc) 2 (xy)", "rangecheck"},
      {"[ 1 2 ] -1 [ 3 ] putinterval", "[1 2] -1 [3]", "rangecheck"},
      // null is no dictionary key.
      {"null 1 def", "null 1", "typecheck"},
      {"1 dict null 1 put", "-dict- null 1", "typecheck"},
      {"null 1 store", "null 1", "typecheck"},
      {"<< null 1 >>", "-mark- null 1", "typecheck"},
      {"<< /a 1 >> null get", "-dict- null", "undefined"},
      // The permanent dictionaries cannot be ended.
      {"end", "", "dictstackunderflow"},
      {"1 dict begin end end", "", "dictstackunderflow"},
      {"1 dict begin end 1 dict begin end 5", "5", ""},
      // A string that is no number for cvi and cvr.
      {"(abc) cvi", "(abc)", "typecheck"},
      {"(1x) cvi", "(1x)", "typecheck"},
      {"(abc) cvr", "(abc)", "typecheck"},
      {"() cvi", "()", "syntaxerror"},
      {"(   ) cvr", "(   )", "syntaxerror"},
      {"(12 34) cvi", "12", ""},
  };
  return t;
}

TEST_F(Conformance, ErrorNames) {
  Check(ErrorNameTable());
  // Sizes beyond what an object can hold (the peer's limits are larger).
  Check({
      {"65536 string", "65536", "limitcheck"},
      {"65536 array", "65536", "limitcheck"},
      {"65536 packedarray", "65536", "limitcheck"},
      {"65536 dict", "65536", "limitcheck"},
      {"65535 string length", "65535", ""},
      {"65535 array length", "65535", ""},
  });
}

TEST_F(Conformance, ErrorNamesAgreeWithPeer) { ExpectPeerAgrees(ErrorNameTable()); }

// ----- null keys in lookups ------------------------------------------------------------------
//
// null is no key: the lookups that take a key raise typecheck for it
// (after the dictionary's own type and access checks), except get, whose
// key is simply not there.

const std::vector<PsCase>& NullKeyTable() {
  static const std::vector<PsCase> t = {
      {"userdict null known", "-dict- null", "typecheck"},
      {"1 dict null known", "-dict- null", "typecheck"},
      {"null where", "null", "typecheck"},
      {"null load", "null", "typecheck"},
      {"userdict null undef", "-dict- null", "typecheck"},
      {"1 dict null undef", "-dict- null", "typecheck"},
      {"1 dict null get", "-dict- null", "undefined"},
      // Access and type come first.
      {"1 dict noaccess null known", "-dict- null", "invalidaccess"},
      {"1 dict readonly null undef", "-dict- null", "invalidaccess"},
      {"5 null known", "5 null", "typecheck"},
      // Inside procedures, where known runs in place.
      {"{ userdict null known } exec", "-dict- null", "typecheck"},
      {"0 1 1 { pop 1 dict null known } for", "-dict- null", "typecheck"},
      // Other keys are unaffected.
      {"1 dict /a known 1 dict 1 known", "false false", ""},
      {"/nosuchname where", "false", ""},
  };
  return t;
}

TEST_F(Conformance, NullKeyLookups) { Check(NullKeyTable()); }

TEST_F(Conformance, NullKeyLookupsAgreeWithPeer) { ExpectPeerAgrees(NullKeyTable()); }

// ----- the scanner ---------------------------------------------------------------------------

const std::vector<PsCase>& ScannerTable() {
  static const std::vector<PsCase> t = {
      {"<414>", "(A@)", ""},
      {"<4 1\t4\n2>", "(AB)", ""},
      {"<>", "()", ""},
      {"<41 42 x>", "", "syntaxerror"},
      {"<41g2>", "", "syntaxerror"},
      {"<41-42>", "", "syntaxerror"},
      {"<~87cURDZ~>", "(Hello)", ""},
      {"<~87cUR DZ\n~>", "(Hello)", ""},
      {"<~z~>", "(\\000\\000\\000\\000)", ""},
      {"<~87cURz~>", "(Hell\\000\\000\\000\\000)", ""},
      {"<~~>", "()", ""},
      {"<~87c z URDZ~>", "", "syntaxerror"},
      {"<~87cURvZ~>", "", "syntaxerror"},
      {"<~87cUR{Z~>", "", "syntaxerror"},
      {"<~87cURDZ~x", "", "syntaxerror"},
      {"<~a~>", "", "syntaxerror"},
      {"<~s8W-\"~>", "", "syntaxerror"},
      // Neighbouring forms.
      {"(a(b)c)", "(a\\(b\\)c)", ""},
      {"(\\101\\102)", "(AB)", ""},
      {"(abc", "", "syntaxerror"},
      {"1 )", "1", "syntaxerror"},
      {"1 >", "1", "syntaxerror"},
      {"16#FF 8#17 2#101 36#z", "255 15 5 35", ""},
      // A radix number beyond the integers (this interpreter's are 32-bit).
      {"1 16#1FFFFFFFFFFFFFFFF", "1", "limitcheck"},
      {"1 36#ZZZZZZZZZZZZZZZZZZ", "1", "limitcheck"},
      {"1.5e1 .5 5. -0", "15.0 0.5 5.0 0", ""},
      {"/a# /b", "/a# /b", ""},
  };
  return t;
}

TEST_F(Conformance, ScannerForms) {
  Check(ScannerTable());
  Check({
      {"1 16#100000000", "1", "limitcheck"},  // (the peer's integers are 64-bit)
      {"(16#100000000) cvi", "(16#100000000)", "limitcheck"},
  });
}

TEST_F(Conformance, ScannerAgreesWithPeer) { ExpectPeerAgrees(ScannerTable()); }

// ----- immediately evaluated names --------------------------------------------------------

// At the top level the value is executed as an object read from the file
// would be; inside a procedure it is stored in the body.
const std::vector<PsCase>& ImmediateTable() {
  static const std::vector<PsCase> t = {
      {"3 4 //add", "7", ""},
      {"3 4 //add 5 //mul", "35", ""},
      {"/y 7 def //y", "7", ""},
      {"/n /add cvx def 3 4 //n", "7", ""},
      {"/l /add def //l", "/add", ""},
      // A procedure is pushed, as any procedure read from a file is.
      {"/p { 1 2 add } def //p", "{1 2 add}", ""},
      {"/p { 1 2 add } def //p exec", "3", ""},
      {"{ 3 4 //add }", "{3 4 --add--}", ""},
      {"/x 5 def { //x }", "{5}", ""},
      {"/x 5 def { { //x } }", "{{5}}", ""},
      {"//nosuchnameanywhere", "", "undefined"},
  };
  return t;
}

TEST_F(Conformance, ImmediatelyEvaluatedNames) { Check(ImmediateTable()); }

TEST_F(Conformance, ImmediatelyEvaluatedNamesAgreeWithPeer) { ExpectPeerAgrees(ImmediateTable()); }

}  // namespace
