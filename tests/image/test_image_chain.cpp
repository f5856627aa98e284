// Whole chains over random records and truncated data: every chain either
// refuses its record with RangeCheck or LimitCheck or delivers at most the
// rows its data holds, without reading or writing outside a row (the suite
// runs under AddressSanitizer), and releases everything it was given.
#include <gtest/gtest.h>

#include <random>

#include "image/image_convert.h"
#include "image/image_decode.h"
#include "image/image_size.h"
#include "image_test.h"

using namespace image_test;

namespace {

using ImageChains = ImageTest;

TEST_F(ImageChains, RandomChainsOverTruncatedDataStayInBounds) {
  std::mt19937 rng(20261227);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const int depths[] = {1, 2, 4, 8, 12, 16};
  const uint32_t kinds[] = {1, 3, 4};
  int built = 0;
  for (int round = 0; round < 300; ++round) {
    ImageInfo info = Info(pick(1, 40), pick(1, 20), pick(1, 5), depths[pick(0, 5)]);
    if (round % 17 == 0) info.Width = -info.Width;  // a few refused records
    if (round % 23 == 0) info.NComponents = 40;
    const int64_t rowBytes = RowBytes(info);
    const int64_t full = rowBytes > 0 ? rowBytes * info.Height : 0;
    const Bytes data = Pattern(static_cast<size_t>(std::max<int64_t>(0, pick(0, 2) == 0 ? full : pick(0, int(full) + 3))),
                               static_cast<uint32_t>(round));
    const int64_t rowsInData = rowBytes > 0 ? static_cast<int64_t>(data.size()) / rowBytes : 0;
    ImageSource* chain = nullptr;
    rt_Code code = ErrorOf([&] {
      chain = gco::Up<ImageSource>(StreamSource(info, data));
      ImageSource* next = gco::Up<ImageSource>(ImageDecoderNew(chain, 8, 0, nullptr, nullptr));
      chain = next;
      const int32_t n = info.NComponents;
      if (n == 1 || n == 3 || n == 4) {
        const uint32_t to = kinds[pick(0, 2)];
        if (ImageColorConverter* c = ImageColorConverterNew(chain, static_cast<uint32_t>(n), to))
          chain = gco::Up<ImageSource>(c);
      }
      ImageInfo target = *ImageGetInfo(chain);
      target.Width = pick(1, 60);
      target.Height = pick(1, 30);
      target.BytesPerRow = 0;
      chain = SizeImageSourceNew(chain, &target);
      const int32_t cx = pick(0, target.Width - 1), cy = pick(0, target.Height - 1);
      if (CropImageSource* c = CropImageSourceNew(chain, cx, cy, pick(1, target.Width - cx),
                                                  pick(1, target.Height - cy)))
        chain = gco::Up<ImageSource>(c);
      const Bytes rows = ReadAll(chain, pick(1, 5));
      const int64_t outBytes = RowBytes(*ImageGetInfo(chain));
      EXPECT_EQ(rows.size() % outBytes, 0u);
      EXPECT_LE(static_cast<int64_t>(rows.size() / outBytes), ImageGetInfo(chain)->Height);
      // Nothing is made from rows that are not there.
      if (rowsInData == 0) {
        EXPECT_TRUE(rows.empty());
      }
      ++built;
    });
    if (code) {
      EXPECT_TRUE(code == RangeCheck() || code == LimitCheck()) << rt_CodeName(code);
    }
    GCO_Discard(chain);
  }
  EXPECT_GT(built, 200);
}

}  // namespace
