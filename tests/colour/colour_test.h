// Shared helpers of the colour-value, colour-manager and ICC tests: a fixture
// that starts the runtime, binds the classes whose first binding allocates
// (error names, the ICC engine's private context) before the live-block count
// is taken, and clears the options database around each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "colour/clr.h"
#include "runtime/gco.h"
#include "runtime/gco_options.h"
#include "runtime/rt_error.h"
#include "runtime_fixture.h"

namespace colour_test {

class Fixture : public RuntimeTest {
 protected:
  void BindMore() override {
    ini_UnloadGlobals();
    BindColour();
  }
  void TearDown() override {
    ini_UnloadGlobals();
    RuntimeTest::TearDown();
  }
  // Further classes to bind before counting.
  virtual void BindColour() {}
};

// Owns one use of a colour for a scope.
template <class T = Clr>
using Ref = GcoRef<T>;

inline std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int x : v) out.push_back(static_cast<uint8_t>(x));
  return out;
}

// Big-endian 16-bit samples.
inline std::vector<uint8_t> Be16(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int x : v) {
    out.push_back(static_cast<uint8_t>(x >> 8));
    out.push_back(static_cast<uint8_t>(x));
  }
  return out;
}

inline std::vector<int> FromBe16(const std::vector<uint8_t>& b) {
  std::vector<int> out;
  for (size_t i = 0; i + 1 < b.size(); i += 2) out.push_back((b[i] << 8) | b[i + 1]);
  return out;
}

inline std::vector<int> Ints(const std::vector<uint8_t>& b) {
  return std::vector<int>(b.begin(), b.end());
}

}  // namespace colour_test
