// Shared pieces of the input-preparation and page-scanner tests: a fixture
// that checks the allocator's live count, memory and dribbling streams, a
// helper that catches stream errors, builders of wrapped inputs and a
// temporary directory for file-based cases.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "streams/ffs.h"
#include "streams/ffs_file.h"
#include "runtime_fixture.h"
#include "input/ffsps.h"
#include "input/pspag.h"
#include "standin/disk_ioprocs.h"
#include "temp_dir.h"

namespace input_test {

// A seekable reader (one use) over a copy of the bytes.
inline FFs* Mem(const std::string& bytes) {
  auto* copy = static_cast<uint8_t*>(rt_alloc(static_cast<int64_t>(bytes.size()) + 1));
  std::memcpy(copy, bytes.data(), bytes.size());
  return gco::Up<FFs>(FFsBufNewWith(1, copy, bytes.size()));
}

// A reader that cannot seek and delivers one byte per refill; the pieces
// must outlive it.
struct Dribble {
  explicit Dribble(const std::string& bytes) {
    for (char c : bytes) pieces.emplace_back(1, c);
    for (const std::string& p : pieces) table.push_back(p.c_str());
    table.push_back(nullptr);
  }
  FFs* Open() { return gco::Up<FFs>(FFsBufCSANew(table.data())); }
  std::vector<std::string> pieces;
  std::vector<const char*> table;
};

// Everything left in the stream.
inline std::string ReadAll(FFs* s) {
  std::string out;
  for (int c = FFS_GetByte(s); c >= 0; c = FFS_GetByte(s)) out.push_back(static_cast<char>(c));
  return out;
}

using ::ErrorOf;  // runtime_fixture.h
inline rt_Code Code(int k) { return FFsError_Code(k); }

// Prepares a copy of the bytes (no page, no callbacks) and reads it whole;
// "<null>" when the preparation refused it.
inline std::string Prepared(const std::string& bytes, int32_t page = 0, PsPag* scanner = nullptr) {
  GcoRef<FFs> s(FFSPS_NewOn(Mem(bytes), page, scanner, nullptr, nullptr));
  return s ? ReadAll(s.get()) : "<null>";
}

// ----- builders ------------------------------------------------------------------------------

inline std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i) & 0xFF);
  return s;
}

// A DOS EPS file: the 30-byte header, the PostScript section, then a
// preview section (a TIFF header and a few bytes). The offset and length
// written may be overridden.
inline std::string DosEps(const std::string& ps, int64_t offset = -1, int64_t length = -1) {
  const std::string tiff = std::string("II*\0\x08\0\0\0", 8) + std::string(24, '\x55');
  const uint32_t psOffset = 30;
  std::string h = "\xC5\xD0\xD3\xC6";
  h += Le32(offset >= 0 ? static_cast<uint32_t>(offset) : psOffset);
  h += Le32(length >= 0 ? static_cast<uint32_t>(length) : static_cast<uint32_t>(ps.size()));
  h += Le32(0) + Le32(0);  // no metafile
  h += Le32(psOffset + static_cast<uint32_t>(ps.size())) + Le32(static_cast<uint32_t>(tiff.size()));
  h += "\xFF\xFF";  // no checksum
  return h + ps + tiff;
}

// One PFB segment of a type with its data (the length may be overridden);
// type 3 is the end segment.
inline std::string PfbSegment(int type, const std::string& data = "", int64_t length = -1) {
  std::string s;
  s.push_back('\x80');
  s.push_back(static_cast<char>(type));
  if (type == 3) return s;
  s += Le32(length >= 0 ? static_cast<uint32_t>(length) : static_cast<uint32_t>(data.size()));
  return s + data;
}

// One packet of the packet stream: type, payload (the length written may
// be overridden), bytes 4-5 as given.
inline std::string Packet(int type, const std::string& payload, int64_t length = -1,
                          uint16_t bytes45 = 0) {
  std::string h(20, '\0');
  h[0] = '\xCD';
  h[1] = '\xCA';
  h[2] = '\x10';
  h[3] = static_cast<char>(type);
  h[4] = static_cast<char>(bytes45 >> 8);
  h[5] = static_cast<char>(bytes45 & 0xFF);
  const auto n = static_cast<uint32_t>(length >= 0 ? length : static_cast<int64_t>(payload.size()));
  h[8] = static_cast<char>(n >> 8 & 0xFF);
  h[9] = static_cast<char>(n & 0xFF);
  h[10] = '\xFF';
  h[11] = '\xFF';
  return h + payload;
}
// A data packet carrying the data (behind the first payload byte, which the
// reader drops).
inline std::string DataPacket(const std::string& data) {
  return Packet(2, std::string(1, '\0') + data);
}

// ----- fixture ---------------------------------------------------------------------------------

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GCO_Init();
    // Bind the classes used so that their bookkeeping is not counted as a
    // test's allocation.
    FFsErrorBind();
    FFsBufBind();
    FFsBufCSABind();
    FFsMaskBind();
    FFsTbcpBind();
    FFsCanonBind();
    PsPagBind();
    start_ = rt_LiveBlocks();
  }
  void TearDown() override {
    EXPECT_EQ(rt_LiveBlocks(), start_) << "blocks leaked";
    EXPECT_EQ(rt_ChainHead(), nullptr);
    QVRPS_SetIOProcs(nullptr);
    GCO_Done();
  }
  int64_t start_ = 0;
};

// A scratch directory for the file-based cases.
using testing_support::TempDir;

}  // namespace input_test
