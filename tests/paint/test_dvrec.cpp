// Device-call records: value-initialised records carry no stray bytes (the
// pad bytes enter clip checksums and traces), and every operation has its
// name.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <set>
#include <string>

#include "paint/dvrec.h"

namespace {

// The fixture is empty because the type parameter is all a test needs; the suite runs once for
// each type in the list below, so a new record is covered by adding it there.
template <class T>
class RecordTest : public ::testing::Test {};

using Records =
    ::testing::Types<DevOpenRecord, DevPageRecord, DevPaletteRecord, DevClipEntry, DevClipRecord,
                     DevLineRecord, DevPolygonRecord, DevPatternFillRecord, DevShadingRecord,
                     DevExt23Record, DevExt24Record, DevCommentRecord, DevGStateSignal,
                     DevGroupRecord, DevSoftMaskRecord, DevSoftMaskHandle, DevFontRequest,
                     DevGlyphRequest, DevTextRecord, DevMapTextRecord, DevTextInfoRecord,
                     DevCharEmRecord, DevCharEndRecord, DevGlyphBitmapRecord, DevImageRecord,
                     DevImageRowRecord, DevEncodedImageRecord, DevXYShowEntry, DevXYShowRecord,
                     DevCaps>;
TYPED_TEST_SUITE(RecordTest, Records);

// Memory full of garbage, a value-initialised record in it: every byte 0.
TYPED_TEST(RecordTest, ValueInitialisedRecordIsAllZero) {
  // A plain byte array may be aligned to 1, while placement new needs the record's own alignment.
  alignas(TypeParam) unsigned char memory[sizeof(TypeParam)];
  std::memset(memory, 0xA5, sizeof memory);
  // The empty braces are what is being tested: without them, plain members would keep the 0xA5
  // pattern.
  auto* record = new (memory) TypeParam{};
  for (size_t i = 0; i < sizeof memory; ++i) ASSERT_EQ(memory[i], 0) << "byte " << i;
  // Placement new has no matching delete here, so only the destructor is called.
  record->~TypeParam();
}

TEST(OperationNames, EveryOperationHasItsOwnName) {
  std::set<std::string> names;
  for (int32_t op = 0; op < kDvOpCount; ++op) {
    // This must stop the test on null, since building a std::string from a null pointer is
    // undefined.
    ASSERT_NE(dv_opname(op), nullptr) << op;
    EXPECT_EQ(std::string(dv_opname(op)).rfind("DV_", 0), 0u);
    names.insert(dv_opname(op));
  }
  // The set drops duplicates, so two operations sharing a name would make it smaller than the
  // count.
  EXPECT_EQ(names.size(), static_cast<size_t>(kDvOpCount));
  // Distinct names could still sit at the wrong numbers; these samples pin some of them.
  EXPECT_STREQ(dv_opname(DV_OPEN), "DV_OPEN");
  EXPECT_STREQ(dv_opname(DV_POLYGON), "DV_POLYGON");
  EXPECT_STREQ(dv_opname(DV_COMMENT), "DV_COMMENT");
  EXPECT_STREQ(dv_opname(DV_RUN_BEGIN), "DV_RUN_BEGIN");
  EXPECT_STREQ(dv_opname(DV_EXT44), "DV_EXT44");
  EXPECT_EQ(dv_opname(-1), nullptr);
  EXPECT_EQ(dv_opname(kDvOpCount), nullptr);
}

}  // namespace
