// The filter operators as the operator families register them.
#include "psops_fixture.h"

using FilterFamilyTest = PsOpsTest;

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

// ----- filters and the VM cap ----------------------------------------------------------------

namespace {

// One filter of each kind, over sources and targets made beforehand (so
// that making one allocates nothing else in VM), with what it holds at
// least while open, what closing it gives back at least, and the error
// past the cap.
struct FilterKind {
  const char* make;
  int64_t open;
  int64_t givenBack;
  const char* pastCap = "VMerror";
};
const FilterKind kEveryFilter[] = {
    {"src /ASCIIHexDecode filter", 1024, 1024},
    {"/tgt load /ASCIIHexEncode filter", 1024, 1024},
    {"src /ASCII85Decode filter", 1024, 1024},
    {"/tgt load /ASCII85Encode filter", 1024, 1024},
    {"src /LZWDecode filter", 40 << 10, 40 << 10},
    {"/tgt load /LZWEncode filter", 40 << 10, 40 << 10},
    {"src /RunLengthDecode filter", 1024, 1024},
    {"/tgt load 0 /RunLengthEncode filter", 1024, 1024},
    {"src /CCITTFaxDecode filter", 16 << 10, 16 << 10},
    {"/tgt load /CCITTFaxEncode filter", 16 << 10, 16 << 10},
    {"jpg /DCTDecode filter", 48 << 10, 48 << 10},
    {"/tgt load dct /DCTEncode filter dup pix writestring", 48 << 10, 48 << 10},
    {"src /FlateDecode filter", 40 << 10, 40 << 10},
    {"src png /FlateDecode filter", (40 << 10) + 3000, 40 << 10},
    {"/tgt load /FlateEncode filter", 272 << 10, 272 << 10},
    {"src 0 () /SubFileDecode filter", 512, 0},
    {"/tgt load /NullEncode filter", 512, 0},
    {"enc /EncryptDecode filter", 512, 0},
    // The data stay while the stream does; more than the cap leaves room
    // for is a limitcheck.
    {"big /ReusableStreamDecode filter", 60000, 0, "limitcheck"},
    {"big sub /ReusableStreamDecode filter", 60000, 0, "limitcheck"},
};

}  // namespace

class FilterCapTest : public FilterFamilyTest {
 protected:
  void SetUp() override {
    FilterFamilyTest::SetUp();
    // The endpoints, and every name the programs use, made once.
    ASSERT_EQ(Run("/src (41>) def /buf 64 string def /tgt { pop pop buf } def /jpg (00000000) def "
                  "/enc (abcdabcd) def /big 60000 string def /pix 64 string def /n 0 def "
                  "/dct << /Columns 8 /Rows 8 /Colors 1 >> def "
                  "/png << /Predictor 12 /Columns 1000 >> def "
                  "/sub << /Filter /SubFileDecode /DecodeParms << /EODCount 0 /EODString () >> >> "
                  "def")
                  .error,
              "");
    for (const FilterKind& k : kEveryFilter) {
      const int32_t level = pssave_(ctx);
      ASSERT_EQ(Run(std::string(k.make) + " closefile").error, "") << k.make;
      psrestor_(ctx, level);
    }
  }
  // Restores a level; what a run left on the operand stack goes first.
  void Restore(int32_t level) {
    Run("");
    psrestor_(ctx, level);
  }
};

TEST_F(FilterCapTest, EveryFilterCountsUntilItsLevelIsRestored) {
  for (const FilterKind& k : kEveryFilter) {
    SCOPED_TRACE(k.make);
    const int64_t before = ps_vmbytes(ctx);
    const int32_t level = pssave_(ctx);
    // The level's first block (and its records) before anything is measured:
    // an encoder's target procedure may allocate when closing runs it.
    ASSERT_EQ(Run("1 string pop").error, "");
    const int64_t base = ps_vmbytes(ctx);
    ASSERT_EQ(Run(std::string(k.make) + " pop").error, "");
    const int64_t open = ps_vmbytes(ctx) - base;
    EXPECT_GE(open, k.open);
    // A closed filter stays (file objects may still name it) and keeps its
    // records counted; its buffers and the codec's state are given back.
    ASSERT_EQ(Run(std::string(k.make) + " closefile").error, "");
    const int64_t closed = ps_vmbytes(ctx) - base - open;
    EXPECT_GT(closed, 0);
    EXPECT_LE(closed, open - k.givenBack);
    Restore(level);
    EXPECT_EQ(ps_vmbytes(ctx), before);
  }
}

TEST_F(FilterCapTest, FiltersPastTheCapAreAVMerrorAndRestoreGivesThemBack) {
  for (const FilterKind& k : kEveryFilter) {
    SCOPED_TRACE(k.make);
    const int64_t before = ps_vmbytes(ctx);
    int32_t level = pssave_(ctx);
    ASSERT_EQ(Run(std::string(k.make) + " pop").error, "");
    const int64_t one = ps_vmbytes(ctx) - before;
    Restore(level);
    const int64_t cap = ps_vmsetcap(ctx, before + 40 * one);
    level = pssave_(ctx);
    EXPECT_EQ(Run("/n 0 def 1000 { " + std::string(k.make) + " pop /n n 1 add def } repeat").error,
              k.pastCap);
    EXPECT_LE(ps_vmbytes(ctx), before + 40 * one);
    Restore(level);
    EXPECT_EQ(ps_vmbytes(ctx), before);
    // Inside save and restore, each goes with its level.
    level = pssave_(ctx);
    EXPECT_EQ(Run("100 { save " + std::string(k.make) + " pop restore } repeat").error, "");
    Restore(level);
    EXPECT_EQ(ps_vmbytes(ctx), before);
    ps_vmsetcap(ctx, cap);
  }
}

TEST_F(FilterCapTest, ManyFiltersMeetTheCap) {
  // Filters made and dropped without a restore count until the cap is met,
  // long before their number is.
  const int64_t before = ps_vmbytes(ctx);
  const int64_t cap = ps_vmsetcap(ctx, before + (4 << 20));
  const int32_t level = pssave_(ctx);
  EXPECT_EQ(Run("100000 { src /ASCIIHexDecode filter pop /n n 1 add def } repeat").error,
            "VMerror");
  EXPECT_EQ(Run("n 100 gt n 5000 lt").stack, "true true");
  Restore(level);
  // Short-lived filters in save and restore, and filters closed after use,
  // stay within it.
  const int32_t again = pssave_(ctx);
  EXPECT_EQ(Run("100000 { save src /ASCIIHexDecode filter pop restore } repeat").error, "");
  EXPECT_EQ(Run("2000 { save src /ASCIIHexDecode filter /FlateDecode filter pop restore } repeat")
                .error,
            "");
  EXPECT_EQ(Run("save 2000 { src /ASCIIHexDecode filter dup 1 string readstring pop pop "
                "closefile } repeat restore")
                .error,
            "");
  Restore(again);
  EXPECT_EQ(ps_vmbytes(ctx), before);
  ps_vmsetcap(ctx, cap);
}

TEST_F(FilterCapTest, MakingAndClosingFiltersStaysLinear) {
  // Each closefile finds its filter among all the tracked ones: 40,000 of
  // them, then 40,000 more made and closed while those stay.
  const int64_t before = ps_vmbytes(ctx);
  const int32_t level = pssave_(ctx);
  EXPECT_EQ(Run("40000 { src /ASCIIHexDecode filter pop } repeat "
                "40000 { src /ASCIIHexDecode filter closefile } repeat")
                .error,
            "");
  Restore(level);
  EXPECT_EQ(ps_vmbytes(ctx), before);
}

// The text encrypted as an eexec section (key 55665), after four bytes.
std::string EexecCipher(const std::string& text) {
  uint16_t r = 55665;
  std::string out;
  for (unsigned char p : "abcd" + text) {
    const auto c = static_cast<unsigned char>(p ^ (r >> 8));
    r = static_cast<uint16_t>((c + r) * 52845u + 22719u);
    out.push_back(static_cast<char>(c));
  }
  return out;
}

TEST_F(FilterCapTest, EexecSectionsCountLikeFilters) {
  // Each section's decoder stays until its level is restored (a file
  // object may name it), so sections run without a restore meet the cap.
  std::string hex;
  for (unsigned char c : EexecCipher("/n n 1 add store")) {
    static const char kDigits[] = "0123456789abcdef";
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  ASSERT_EQ(Run("/sec <" + hex + "> def /n 0 def").error, "");
  ASSERT_EQ(Run("sec eexec n").stack, "1");
  Run("clear /n 0 def");
  const int64_t before = ps_vmbytes(ctx);
  const int64_t cap = ps_vmsetcap(ctx, before + (4 << 20));
  const int32_t level = pssave_(ctx);
  EXPECT_EQ(Run("100000 { sec eexec } repeat").error, "VMerror");
  EXPECT_EQ(Run("n 100 gt n 50000 lt").stack, "true true");
  Restore(level);
  const int32_t again = pssave_(ctx);
  EXPECT_EQ(Run("20000 { save sec eexec restore } repeat").error, "");
  Restore(again);
  EXPECT_EQ(ps_vmbytes(ctx), before);
  ps_vmsetcap(ctx, cap);
}
