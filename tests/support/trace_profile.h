// The capabilities the trace device answers with in a test: a named
// profile ("native", "polygons", "noclip", "file") or the text of a
// capabilities file, which may start from a base profile. A text that does
// not read fails the calling test with the reason.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "paint/dvtrace.h"

namespace testing_support {

// The named profile; any other text as a capabilities file over `base`
// (a profile name, or null for none).
inline DvTraceProfile TraceProfile(const std::string& nameOrText, const char* base = nullptr) {
  DvTraceProfile p;
  if (dv_trace_profile(nameOrText.c_str(), &p)) return p;
  const std::string text = base ? "profile " + std::string(base) + "\n" + nameOrText : nameOrText;
  char why[96] = {};
  EXPECT_EQ(dv_trace_profile_read(text.data(), text.size(), &p, why, sizeof why), 0) << why;
  return p;
}

}  // namespace testing_support
