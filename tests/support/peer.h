// Runs table programs through the peer interpreter (Debian's ghostscript,
// `gs`, started as a separate program) and compares its operand stack and
// error with what a table expects of this interpreter.
//
// Each program runs in its own save level, under stopped, from a string (so
// its tokens are scanned as those of a file are); what it leaves is written
// with ==, bottom first, as the harness writes it. Numbers compare by value
// (the peer writes some reals with more digits), everything else as text.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "ps_harness.h"
#include "temp_dir.h"

namespace testing_support {

inline bool HavePeer() { return HaveTool("gs"); }

// The peer's outcome of every program, in order; empty when it did not run.
inline std::vector<ps_harness::Outcome> RunPeer(const std::vector<std::string>& programs) {
  static const char kHex[] = "0123456789abcdef";
  std::string job =
      "/__peerline { (\\n) print } bind def\n";
  for (const std::string& p : programs) {
    std::string hex;
    for (unsigned char ch : p) {
      hex += kHex[ch >> 4];
      hex += kHex[ch & 15];
    }
    job += "(<<<case>>>) print __peerline\n"
           "globaldict /__peersave save put\n"
           "<" + hex + "> cvx stopped { (ERR:) print $error /errorname get =only __peerline } if\n"
           "(STACK:) print count array astore { ==only ( ) print } forall __peerline\n"
           "clear cleardictstack globaldict /__peersave get restore\n";
  }
  TempDir dir("vomex-peer");
  if (!dir.ok()) return {};
  const std::string in = dir.Add("job.ps", job), out = dir / "out.txt";
  const std::string command = "gs -q -dNODISPLAY -dBATCH -dNOPAUSE " + in + " >" + out + " 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  std::vector<ps_harness::Outcome> outcomes;
  std::istringstream lines(ReadText(out));
  std::string line;
  while (std::getline(lines, line)) {
    if (line == "<<<case>>>") {
      outcomes.emplace_back();
    } else if (!outcomes.empty() && line.rfind("ERR:", 0) == 0) {
      outcomes.back().error = line.substr(4);
    } else if (!outcomes.empty() && line.rfind("STACK:", 0) == 0) {
      std::string s = line.substr(6);
      while (!s.empty() && s.back() == ' ') s.pop_back();
      outcomes.back().stack = s;
    }
  }
  if (outcomes.size() != programs.size()) return {};
  return outcomes;
}

// A number token: integer (no point, no exponent) or real.
inline bool NumberToken(const std::string& t, double* value, bool* real) {
  if (t.empty()) return false;
  char* end = nullptr;
  *value = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size()) return false;
  *real = t.find_first_of(".eE") != std::string::npos;
  return true;
}

// Two stack texts hold the same objects: the same tokens, numbers of the
// same kind within single precision of each other.
inline bool SameStack(const std::string& ours, const std::string& peer) {
  std::istringstream a(ours), b(peer);
  std::string x, y;
  for (;;) {
    const bool more = static_cast<bool>(a >> x);
    if (more != static_cast<bool>(b >> y)) return false;
    if (!more) return true;
    if (x == y) continue;
    double u, v;
    bool ur, vr;
    if (!NumberToken(x, &u, &ur) || !NumberToken(y, &v, &vr) || ur != vr) return false;
    if (std::fabs(u - v) > 1e-6 * std::fmax(1.0, std::fabs(u))) return false;
  }
}

// Expects the peer to leave what the table expects of this interpreter.
// Skips the test when the peer is not installed.
template <class Case>
void ExpectPeerAgrees(const std::vector<Case>& cases) {
  if (!HavePeer()) GTEST_SKIP() << "gs (the peer interpreter) is not installed";
  std::vector<std::string> programs;
  for (const Case& c : cases) programs.emplace_back(c.program);
  const std::vector<ps_harness::Outcome> peer = RunPeer(programs);
  ASSERT_EQ(peer.size(), cases.size()) << "the peer did not run the table";
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_TRUE(SameStack(cases[i].stack, peer[i].stack))
        << "program: " << cases[i].program << "\n  expected: " << cases[i].stack
        << "\n  peer:     " << peer[i].stack;
    EXPECT_EQ(peer[i].error, cases[i].error) << "program: " << cases[i].program;
  }
}

}  // namespace testing_support
