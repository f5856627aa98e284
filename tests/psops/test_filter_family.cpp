// The filter operators as the operator families register them.
#include "psops_fixture.h"

using FilterFamilyTest = PsOpsTest;

// A failing operator leaves its operands on the stack. The same decoding file gives rangecheck
// with 256 but invalidfileaccess with 0, so writeobject tests that operand's range before the
// file's write access.
TEST_F(FilterFamilyTest, RegisteredWithTheFileFamily) {
  Check({
      {"(414243>) /ASCIIHexDecode filter type", "filetype", ""},
      {"/filter load type /writeobject load type", "operatortype operatortype", ""},
      {"(abc) /Foo filter", "(abc) /Foo", "undefined"},
      {"0 1 writeobject", "0 1", "stackunderflow"},
      {"(x) /ASCIIHexDecode filter 1 256 writeobject", "-file- 1 256", "rangecheck"},
      {"(x) /ASCIIHexDecode filter 1 0 writeobject", "-file- 1 0", "invalidfileaccess"},
  });
}
