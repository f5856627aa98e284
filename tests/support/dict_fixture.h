// The interpreter-core fixture with a few helpers for the tests of
// dictionaries, names and the small utilities.
#pragma once

#include "core_fixture.h"

template <class F>
rt_Code DictCaught(F&& fn) {
  return ErrorOf(std::forward<F>(fn));
}

class DictInterpTest : public CoreTest {
 protected:
  PsObject DictObj(PsDict* d) {
    PsValue v{};
    v.dict = d;
    return ps_make(kPsDict, 0, v);
  }
  using CoreTest::PushDict;
  void PushDict(PsDict* d) { PushDict(DictObj(d)); }
};
