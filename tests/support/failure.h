// Test helpers: run code that is expected to fail fatally, capture warnings.
#pragma once

#include <string>
#include <vector>

#include "runtime/rt.h"

namespace testing_support {

// Runs fn under a failure guard; returns the fatal failure's message, or
// "" when fn completed (or "<exception>" for an rt_Exception).
template <class F>
std::string FailureOf(F&& fn) {
  rt_Failure failure{};
  rt_Exception error{};
  switch (rt_RunGuarded(fn, &error, &failure)) {
    case 0:
      return "";
    case 1:
      return "<exception>";
    case 2:
      return failure.message ? failure.message : "<null>";
    default:
      return "<foreign exception>";
  }
}

// Collects warnings while alive.
class WarningCapture {
 public:
  WarningCapture() : previous_(ERR_SetWarningHandler(&Handler)) { Messages().clear(); }
  ~WarningCapture() { ERR_SetWarningHandler(previous_); }
  static std::vector<std::string>& Messages() {
    static std::vector<std::string> m;
    return m;
  }

 private:
  static int Handler(const char* message, const char*, int32_t) {
    Messages().push_back(message);
    return 0;
  }
  rt_WarningHandler previous_;
};

}  // namespace testing_support
