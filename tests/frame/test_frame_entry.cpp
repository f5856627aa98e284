// The host-facing shell: export table, setup from a profile or the
// defaults, escapes, information records, the error mapping, and the
// structuring-comment queries and file procedures the shell relies on.
#include <lcms2.h>

#include <cstdlib>

#include "frame_test.h"
#include "runtime/rt_string.h"

namespace {

using testing_support::TempDir;

// Each test starts with the built library and INIDIR unset, so the caller's environment cannot
// steer the profile search. TearDown compares the runtime's live blocks, so a test must destroy
// each setup and free each string it was given.
class FrameShell : public ::testing::Test {
 protected:
  void SetUp() override {
    frame_test::UseBuiltLibrary();
    unsetenv("INIDIR");
    start_ = rt_LiveBlocks();
  }
  void TearDown() override { EXPECT_EQ(rt_LiveBlocks(), start_); }
  FilterSetup* Lock(WyxMem h) { return static_cast<FilterSetup*>(GlobalLock(h)); }
  int64_t start_ = 0;
  TempDir dir_;
};

// The order counts as well as the names: entry i has ordinal 1001 + i, and UseBuiltLibrary()
// writes the path through entry 7.
TEST_F(FrameShell, ExportTableNamesTheEightEntries) {
  SharedLibRecord record{};
  ExportEntry* t = fltLoadPointers(&record);
  ASSERT_EQ(record.count, 8);
  ASSERT_EQ(record.table, t);
  const char* names[8] = {"ImportFile",          "CreateSetup", "DestroySetup", "EditSetup",
                          "EscapeSetup",         "WYXGetFilterVersion", "GetFileInfo", "szDLLName"};
  for (int i = 0; i < 8; ++i) {
    EXPECT_STREQ(t[i].name, names[i]);
    EXPECT_EQ(t[i].ordinal, 1001u + i);
  }
  EXPECT_EQ(WYXGetFilterVersion(), 0x08000004u);
  EXPECT_EQ(GetOptionsSize(), 88);
}

// An 8-byte buffer gets 7 characters and a NUL, while the answer is the uncut length, 17. Number
// 5091 answers 0 yet still writes a text, so the answer and not the buffer tells whether a string
// was found.
TEST_F(FrameShell, LoadStringCutsToTheBufferAndAnswersTheFullLength) {
  char b[8];
  EXPECT_EQ(LoadString(nullptr, 5077, b, sizeof b), 17);
  EXPECT_STREQ(b, "QXMF_Fo");
  EXPECT_EQ(LoadString(nullptr, 5091, b, sizeof b), 0);
  EXPECT_STREQ(b, "Not Def");
}

// A profile that cannot be found is no failure: the setup is made from defaults and its profile
// path stays empty. A null handle given to xDestroySetup answers -7.
TEST_F(FrameShell, NoProfileGivesTheDefaults) {
  WyxMem h = xCreateSetup(nullptr, (dir_ / "absent.ini").c_str(), "");
  ASSERT_TRUE(h);
  FilterSetup* s = Lock(h);
  EXPECT_EQ(s->tag, kSetupTag);
  EXPECT_STREQ(s->driverMode, "VOMEX.0");
  EXPECT_EQ(s->options.extentCheck, kStrNever);
  EXPECT_EQ(s->fontCount, 0);
  EXPECT_EQ(s->options.foreignData, 0u);
  EXPECT_EQ(s->profile[0], 0);
  EXPECT_EQ(xDestroySetup(h), 0);
  EXPECT_EQ(xDestroySetup(nullptr), -7);
}

TEST_F(FrameShell, ProfileSectionFillsTheSetup) {
  // ~Mode in the filter's section names the section to read. Colours are numbered from 000 and
  // fonts from 001: Color[004] comes after a gap and is not counted, and Font[000] is passed over.
  // A colour's quoted name is optional.
  const std::string ini = dir_.Add("filter.ini",
                                   "[VOMEX]\n~Mode=Main\n[Main]\nDriver=VOMEX.3\n"
                                   "ColorTableSource=Profile\nExtentCheck=always\n"
                                   "PS_Preference=qxmf_foreign_data\n"
                                   "Color[000]=(255, 0, 10), \"Red\"\nColor[001]=(0,255,0)\n"
                                   "Color[002]=(1, 2, 3), \"Blue\"\nColor[004]=(9, 9, 9), \"X\"\n"
                                   "Font[000]=\"Ignored\", \"X\"\n"
                                   "Font[001]=\"Courier\", \"Modern:Courier\"\n"
                                   "Font[002]=\"Times-Roman\", \"Roman:Times Roman\"");
  WyxMem h = xCreateSetup(nullptr, ini.c_str(), "");
  ASSERT_TRUE(h);
  FilterSetup* s = Lock(h);
  EXPECT_STREQ(s->section, "Main");
  EXPECT_STREQ(s->driverMode, "VOMEX.3");
  EXPECT_EQ(s->colourCount, 3);
  EXPECT_EQ(s->coloursUsed, 3);
  EXPECT_EQ(s->colours[0][0], 255);
  EXPECT_EQ(s->colours[0][2], 10);
  EXPECT_STREQ(s->colourNames[0], "Red");
  EXPECT_STREQ(s->colourNames[1], "");
  EXPECT_EQ(s->fontCount, 2);
  EXPECT_STREQ(s->fontNames[0], "Courier");
  EXPECT_STREQ(s->mappedNames[1], "Roman:Times Roman");  // the last line has no newline
  EXPECT_EQ(s->options.extentCheck, kStrAlways);
  EXPECT_EQ(s->options.foreignData, 1u);
  xDestroySetup(h);

  // A section without "Driver" makes no setup; "sometimes" keeps "Never".
  const std::string bad = dir_.Add("bad.ini", "[S]\nExtentCheck=sometimes\n");
  // The third argument names the section directly. A refused setup has to give back all it took,
  // or TearDown finds the blocks.
  EXPECT_EQ(xCreateSetup(nullptr, bad.c_str(), "S"), nullptr);
  const std::string some = dir_.Add("some.ini", "[S]\nDriver=D\nExtentCheck=sometimes\n");
  h = xCreateSetup(nullptr, some.c_str(), "S");
  ASSERT_TRUE(h);
  EXPECT_EQ(Lock(h)->options.extentCheck, kStrNever);
  xDestroySetup(h);
}

TEST_F(FrameShell, ProfileFoundUnderIniDirOnlyWhenItsPathFitsTheBlock) {
  const std::string ini = dir_.Add("p.ini", "[S]\nDriver=FROMDIR\n");
  setenv("INIDIR", dir_.path().c_str(), 1);
  WyxMem h = xCreateSetup(nullptr, "p.ini", "S");
  ASSERT_TRUE(h);
  EXPECT_STREQ(Lock(h)->driverMode, "FROMDIR");
  EXPECT_EQ(std::string(Lock(h)->profile), ini);
  xDestroySetup(h);
  // A directory too long for the 144-byte path: not taken, defaults.
  const std::string deep = dir_.Mkdir(std::string(150, 'd'));
  testing_support::WriteFile(deep + "/p.ini", std::string("[S]\nDriver=DEEP\n"));
  setenv("INIDIR", deep.c_str(), 1);
  h = xCreateSetup(nullptr, "p.ini", "S");
  ASSERT_TRUE(h);
  EXPECT_STREQ(Lock(h)->driverMode, "VOMEX.0");
  xDestroySetup(h);
  unsetenv("INIDIR");
}

TEST_F(FrameShell, EscapesListAndSelectPages) {
  const std::string doc = dir_.Add("five.ps", "%!PS-Adobe-3.0\n%%Pages: 5\n%%EndComments\n");
  WyxMem h = xCreateSetup(nullptr, (dir_ / "none.ini").c_str(), "");
  ASSERT_TRUE(h);
  char* names[3] = {};
  // The array needs one entry more than the pages asked for, as entry 0 names the file itself: 2
  // pages fill 3 names. The answer is the document's total of 5, not the number written. The
  // caller frees the strings.
  EXPECT_EQ(xEscapeSetup(h, 38, 2, const_cast<char*>(doc.c_str()), names, nullptr), 5);
  EXPECT_STREQ(names[0], "PostScript File");
  EXPECT_STREQ(names[1], "Page 1");
  EXPECT_STREQ(names[2], "Page 2");
  for (char* n : names) wyxPtrGlobalFree(n);

  FilterSetup* s = Lock(h);
  uint16_t pages[2] = {2, 4};
  EXPECT_EQ(xEscapeSetup(h, 39, 2, pages, nullptr, nullptr), 0);
  EXPECT_EQ(s->options.pageCount, 2u);
  EXPECT_EQ(s->options.pages[1], 4);
  pages[1] = 9;  // the setup holds its own copy
  EXPECT_EQ(s->options.pages[1], 4);
  uint16_t one = 3;
  EXPECT_EQ(xEscapeSetup(h, 39, 1, &one, nullptr, nullptr), 0);  // replaces (and frees) it
  EXPECT_EQ(s->options.pageCount, 1u);

  auto proc = reinterpret_cast<void*>(&EscapeSetup);
  // The count must be 8, the size of a pointer. A count of 4 answers 0 as well but leaves the
  // field null, so the answer alone does not show that the procedure was stored.
  EXPECT_EQ(xEscapeSetup(h, 81, 4, proc, nullptr, nullptr), 0);
  EXPECT_EQ(s->options.input, nullptr);
  EXPECT_EQ(xEscapeSetup(h, 81, 8, proc, nullptr, nullptr), 0);
  EXPECT_NE(s->options.input, nullptr);
  uint8_t byte = 7;
  EXPECT_EQ(xEscapeSetup(h, 82, 8, &byte, nullptr, nullptr), 0);
  EXPECT_EQ(s->options.byteValue, 7u);
  EXPECT_EQ(xEscapeSetup(h, 92, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(s->options.flag92, 1);
  EXPECT_EQ(xEscapeSetup(h, 1234, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(xEscapeSetup(nullptr, 38, 0, nullptr, nullptr, nullptr), 0);
  xDestroySetup(h);
}

// The first 4 bytes of the record give its size, and InfoPut must write nothing beyond it. A
// 12-byte record has no room for key 1 and answers 17921, as key 10 does; a value out of range
// answers 17922.
TEST_F(FrameShell, InfoPutStoresFieldsWithinTheRecord) {
  struct Case {
    uint32_t size;
    int32_t key;
    double real;
    int32_t integer;
    int32_t answer;
    bool presence;
  };
  const Case cases[] = {
      {12, 1, 2.5, 0, 17921, false},  // the field does not fit
      {64, 1, 2.5, 0, 0, true},
      {64, 1, -1, 0, 17922, false},
      {64, 8, 0, 2, 17922, false},    // a flag is 0 or 1
      {64, 10, 0, 1, 17921, false},
      {58, 9, 0, 3, 0, false},        // 57..59 bytes: no room for the presence word
      {56, 9, 0, 3, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key * 1000 + c.size);
    std::vector<uint8_t> record(c.size + 8, 0xEE);  // guard bytes after the record
    std::memcpy(record.data(), &c.size, 4);
    std::memset(record.data() + 4, 0, c.size - 4);
    // Keys 1 and 2 are passed as doubles, the others as 32-bit integers; the wrong type would be
    // misread through the untyped pointer.
    const void* value = c.key <= 2 ? static_cast<const void*>(&c.real) : &c.integer;
    EXPECT_EQ(InfoPut(record.data(), c.key, value), c.answer);
    for (uint32_t i = c.size; i < c.size + 8; ++i) EXPECT_EQ(record[i], 0xEE) << i;
    // The presence word fills bytes 56 to 59, so it can be read only from 60 bytes on. A 58-byte
    // record still answers 0 for its field.
    if (c.size >= 60) {
      uint32_t bits;
      std::memcpy(&bits, record.data() + 56, 4);
      EXPECT_EQ(bits != 0, c.presence);
    }
  }
}

// Each row is the library's error, a detail number and the host's code. The detail matters for
// 302: with 269 it becomes 9, with 0 it becomes 14. Numbers such as 1000 and -4 fall to 26, and 76
// maps to 0 just as no error does.
TEST(FrameErrorMapping, LibraryErrorsBecomeHostCodes) {
  const int table[][3] = {{0, 0, 0},     {5, 0, 26},    {20, 0, 65},  {22, 0, 12}, {76, 0, 0},
                          {162, 0, 13},  {168, 0, 25},  {300, 0, 27}, {301, 0, 23}, {302, 269, 9},
                          {302, 0, 14},  {303, 0, 15},  {305, 0, 19}, {901, 0, 61}, {-4, 0, 26},
                          {1000, 0, 26}};
  for (const auto& r : table) EXPECT_EQ(maperror(r[0], r[1]), r[2]) << r[0] << "/" << r[1];
  EXPECT_EQ(severity_of(9), 1);
  EXPECT_EQ(severity_of(784), 2);
  EXPECT_EQ(severity_of(14), 0);
}

// ----- structuring-comment queries -------------------------------------------------------------

class FrameComments : public FrameShell {};

// The answer tells whether the box is valid, but the numbers read stay in the array either way, so
// a failed case can still expect an x1 of 5. (atend) extends the search to the end of the file;
// without it a box after showpage is ignored, as is one inside an embedded document.
TEST_F(FrameComments, BoundingBox) {
  struct Case {
    const char* text;
    int32_t answer;
    float x1;
  };
  const Case cases[] = {
      {"%!PS\n%%BoundingBox: 0 0 612 792\n", 1, 612},
      {"%!PS\n%%BoundingBox: [ 0 0 612 792\n", 1, 612},
      {"%!PS\n%%BoundingBox: 0 0 612 792x\n", 0, 612},  // what was read stays
      {"%!PS\n%%BoundingBox: (atend)\nshowpage\n%%BoundingBox: 10 10 5 5\n", 0, 5},
      {"%!PS\n%%BoundingBox: (atend)\nshowpage\n%%BoundingBox: 1 2 30 40\n", 1, 30},
      {"%!PS\n%%BeginDocument\n%%BoundingBox: 0 0 1 1\n%%EndDocument\n", 0, 0},
      {"%!PS\nshowpage\n%%BoundingBox: 0 0 9 9\n", 0, 0},
      {"%!PS\n%ADO_ImageableArea: 0 0 50 60\n", 1, 50},
      {"%PDF-1.4\n%%BoundingBox: 0 0 9 9\n", 0, 0},
      // Inverted or empty boxes are not valid, in the header as at the end.
      {"%!PS\n%%BoundingBox: 0 2147483648 64 48\n", 0, 64},
      {"%!PS\n%%BoundingBox: 0 0 0 0\n", 0, 0},
      {"%!PS\n%ADO_ImageableArea: 50 0 10 60\n", 0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string f = dir_.Add("b.ps", c.text);
    float box[4] = {};
    EXPECT_EQ(psbbox(f.c_str(), box), c.answer);
    EXPECT_EQ(box[2], c.x1);
  }
  float box[4];
  EXPECT_EQ(psbbox((dir_ / "missing.ps").c_str(), box), 0);
}

// The medium of the header: the page of a document without a box.
TEST_F(FrameComments, DocumentMedia) {
  // The medium's name is skipped, and in parentheses it may hold spaces. Unlike psbbox, a failed
  // query leaves the array alone: "A4 595" gives a width of 0, not 595. A zero width is refused,
  // and so is a medium in an embedded document or after the header.
  struct Case {
    const char* text;
    int32_t answer;
    float width, height;
  };
  const Case cases[] = {
      {"%!PS\n%%DocumentMedia: Default 595 842 0 () ()\n", 1, 595, 842},
      {"%!PS\n%%DocumentMedia: (US Letter) 612 792 75 white ()\n", 1, 612, 792},
      {"%!PS\n%%DocumentMedia: A4 595\n", 0, 0, 0},
      {"%!PS\n%%DocumentMedia: Empty 0 842 0 () ()\n", 0, 0, 0},
      {"%!PS\n%%DocumentMedia: (never closed 595 842\n", 0, 0, 0},
      {"%!PS\n%%BeginDocument\n%%DocumentMedia: A4 595 842\n%%EndDocument\n", 0, 0, 0},
      {"%!PS\n%%EndComments\nshowpage\n%%DocumentMedia: A4 595 842\n", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string f = dir_.Add("m.ps", c.text);
    float size[2] = {};
    EXPECT_EQ(psmedia(f.c_str(), size), c.answer);
    EXPECT_EQ(size[0], c.width);
    EXPECT_EQ(size[1], c.height);
  }
}

TEST_F(FrameComments, PagesOrientationTitleAndArtSize) {
  int32_t n = 0;
  // With (atend) the last count wins, so 2 and then 3 gives 3. A count of 0 does not count as an
  // answer.
  std::string f = dir_.Add("p.ps", "%!PS\n%%Pages: (atend)\nx\n%%Pages: 2\n%%Pages: 3\n");
  EXPECT_EQ(psnpages(f.c_str(), &n), 1);
  EXPECT_EQ(n, 3);
  f = dir_.Add("p.ps", "%!PS\n%%Pages: 0\n");
  EXPECT_EQ(psnpages(f.c_str(), &n), 0);
  f = dir_.Add("p.ps", "%!PS\n%%Orientation: Landscape\n");
  // Landscape answers 1 and portrait 0, so a file that cannot be read needs its own answer, -1.
  EXPECT_EQ(psorient(f.c_str()), 1);
  f = dir_.Add("p.ps", "%!PS\n%%PageOrientation: Portrait\n");
  EXPECT_EQ(psorient(f.c_str()), 0);
  EXPECT_EQ(psorient((dir_ / "none").c_str()), -1);
  char title[64];
  f = dir_.Add("t.ps", "%!PS\n%%Title: (Report \\(final\\))\n");
  EXPECT_EQ(pstitle(f.c_str(), title, sizeof title), 0);
  EXPECT_STREQ(title, "Report (final)");
  f = dir_.Add("t.ps", "%!PS\n%%Title: <48656C6C6F>\n");
  EXPECT_EQ(pstitle(f.c_str(), title, sizeof title), 0);
  EXPECT_STREQ(title, "Hello");
  f = dir_.Add("t.ps", "%!PS\n%%Title:   plain text  \n");
  // Blanks around the text are dropped, and the 6-byte buffer then takes 5 characters and the NUL.
  EXPECT_EQ(pstitle(f.c_str(), title, 6), 0);
  EXPECT_STREQ(title, "plain");
  f = dir_.Add("t.ps", "%!PS\n");
  EXPECT_EQ(pstitle(f.c_str(), title, sizeof title), -1);
  float size[2];
  f = dir_.Add("a.ps", "%!PS\n%AI5_ArtSize: 612 792.5\n");
  EXPECT_EQ(psaiartsize(f.c_str(), size), 1);
  EXPECT_EQ(size[1], 792.5f);
  EXPECT_EQ(ps_ispsfile(f.c_str()), 1);
}

// A DOS EPS file puts a 30-byte binary header before the PostScript: a magic number, the offset
// and length of the text, and 0xFFFF at the end for no checksum. The reader has to go to offset 30
// before it looks for "%!PS".
TEST_F(FrameComments, DosEpsHeaderIsSkipped) {
  std::string ps = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 5 6 70 80\n%%EndComments\n";
  std::string head(30, '\0');
  const uint32_t words[3] = {0xC6D3D0C5u, 30, static_cast<uint32_t>(ps.size())};
  std::memcpy(head.data(), words, sizeof words);
  head[28] = head[29] = static_cast<char>(0xFF);
  const std::string f = dir_.Add("d.eps", head + ps);
  float box[4] = {};
  EXPECT_EQ(psbbox(f.c_str(), box), 1);
  EXPECT_EQ(box[3], 80.0f);
}

// ----- file procedures ---------------------------------------------------------------------

class FrameFiles : public FrameShell {
 protected:
  // The base class goes first so that its block count is taken before GCO_Init. TearDown mirrors
  // this and calls GCO_Done before the base class compares the counts.
  void SetUp() override {
    FrameShell::SetUp();
    GCO_Init();
    setup_ = static_cast<FilterSetup*>(std::calloc(1, sizeof(FilterSetup)));
    setup_->tag = kSetupTag;
    DriverReset(setup_);
    io_ = FrameIOProcs();
  }
  void TearDown() override {
    // Cleared while setup_ still exists, since DriverReset was given that pointer.
    Driver() = DriverState{};
    std::free(setup_);
    GCO_Done();
    FrameShell::TearDown();
  }
  FilterSetup* setup_ = nullptr;
  const IOProcs* io_ = nullptr;
};

// An empty working directory forces Open to the copy appended to the library, whose size is
// checked against the file beside the library. Seek takes the C origins, 0 for the start and 2 for
// the end. From 4 bytes before the end, a read of 10 gives 4 and the next one 0.
TEST_F(FrameFiles, BuiltInFilesComeFromTheLibraryWhenNotOnDisk) {
  const std::string cwd = std::filesystem::current_path().string();
  std::filesystem::current_path(dir_.path());  // no data files on the disk here
  void* h = io_->Open("dvrdef.dat", "rb");
  ASSERT_TRUE(h);
  const std::string disk = testing_support::ReadText(std::string(VOMEX_LIB_DIR) + "/dvrdef.dat");
  ASSERT_EQ(io_->Seek(h, 0, 2), 0);
  const int32_t size = io_->Tell(h);
  const int32_t expected = static_cast<int32_t>(disk.size());
  EXPECT_EQ(size, expected);
  ASSERT_EQ(io_->Seek(h, size - 4, 0), 0);
  char b[10];
  EXPECT_EQ(io_->Read(b, 1, 10, h), 4);
  EXPECT_EQ(io_->Read(b, 1, 10, h), 0);
  EXPECT_TRUE(io_->Eof(h));
  EXPECT_EQ(io_->Write("xy", 1, 2, h), 2);  // swallowed
  EXPECT_EQ(io_->Seek(h, -1, 0), -1);
  EXPECT_EQ(io_->Close(h), 0);
  // Built-in names match by exact case, so capitals do not reach the library's copy.
  EXPECT_EQ(io_->Open("DVRDEF.DAT", "rb"), nullptr);
  // Named but not carried by the library: an empty file.
  h = io_->Open("f3.dat", "rb");
  ASSERT_TRUE(h);
  EXPECT_EQ(io_->Read(b, 1, 10, h), 0);
  io_->Close(h);
  std::filesystem::current_path(cwd);
}

// Seeking 10 past the end stops at 200, the file's size. A read there answers -1, where a built-in
// file answers 0. Opening for update must not empty the file, and appended bytes follow the old
// ones: 202 in all.
TEST_F(FrameFiles, DiskFilesSeekWithinTheirSizeAndUpdateKeepsThem) {
  const std::string f = dir_.Add("data.bin", std::string(200, 'a'));
  void* h = io_->Open(f.c_str(), "rb");
  ASSERT_TRUE(h);
  ASSERT_EQ(io_->Seek(h, 100, 0), 0);
  EXPECT_EQ(io_->Tell(h), 100);
  ASSERT_EQ(io_->Seek(h, 10, 2), 0);
  EXPECT_EQ(io_->Tell(h), 200);
  char b[4];
  EXPECT_EQ(io_->Read(b, 1, 4, h), -1);
  io_->Close(h);
  h = io_->Open(f.c_str(), "r+b");
  ASSERT_TRUE(h);
  io_->Close(h);
  EXPECT_EQ(testing_support::ReadText(f).size(), 200u);
  h = io_->Open(f.c_str(), "ab");  // append keeps the content
  ASSERT_TRUE(h);
  EXPECT_EQ(io_->Write("zz", 1, 2, h), 2);
  io_->Close(h);
  EXPECT_EQ(testing_support::ReadText(f).size(), 202u);
}

TEST_F(FrameFiles, TheDocumentComesFromHostMemoryWithEveryByte) {
  // Three NULs follow the text, so the length of 11 has to come from the memory block; a string
  // copy would stop at 8.
  std::string bytes = "%!PS\nabc";
  bytes += std::string(3, '\0');
  WyxMem mem = GlobalAlloc(0, bytes.size());
  std::memcpy(GlobalLock(mem), bytes.data(), bytes.size());
  HostCallbackBlock callbacks{};
  callbacks.memory = mem;
  setup_->callbacks = &callbacks;
  setup_->input[0] = 0;
  // The run's input path is empty: the document is the empty name.
  void* h = io_->Open("", "w+b");  // the document is never written
  ASSERT_TRUE(h);
  std::vector<char> got(32);
  EXPECT_EQ(io_->Read(got.data(), 1, 32, h), static_cast<int32_t>(bytes.size()));
  EXPECT_EQ(std::string(got.data(), bytes.size()), bytes);
  io_->Close(h);
  GlobalUnlock(mem);
  GlobalFree(mem);

  // The document's name in other letters goes to it too, read-only.
  const std::string doc = dir_.Add("Doc.PS", "%!PS\n");
  rt_strcpyz(setup_->input, sizeof setup_->input, doc.c_str());
  std::string other = doc;
  // Just the last 6 characters, the file name, change case. The open asks to write, yet the
  // document must keep its 5 bytes.
  other.replace(other.size() - 6, 6, "doc.ps");
  h = io_->Open(other.c_str(), "wb");
  ASSERT_TRUE(h);
  io_->Close(h);
  EXPECT_EQ(testing_support::ReadText(doc), "%!PS\n");  // not emptied
}

TEST(FrameResources, AppendedResourcesReadBackAndATruncatedTrailerIsRefused) {
  WyxResource* fi = wyxLoadResource(frame_test::kLibrary.c_str(), kBuiltinResType, 5);
  ASSERT_TRUE(fi);
  // 32 fonts of 266 words and the count, big-endian.
  EXPECT_EQ(fi->length, 2u * (32 * 266 + 1));
  EXPECT_EQ(fi->data[1], 32);
  wyxFreeResource(fi);
  WyxResource* f9 = wyxLoadResource(frame_test::kLibrary.c_str(), kBuiltinResType, 14);
  ASSERT_TRUE(f9);
  // The outline file's first word is its own length in words, high byte first, so twice that must
  // equal the byte length.
  const int32_t T = f9->data[0] << 8 | f9->data[1];
  EXPECT_EQ(static_cast<uint64_t>(2 * T), f9->length);  // as many words as it declares
  wyxFreeResource(f9);

  TempDir dir;
  const std::vector<uint8_t> lib = testing_support::ReadBytes(frame_test::kLibrary);
  ASSERT_GT(lib.size(), 16u);
  const std::string cut = dir / "cut.so";
  // The lookup depends on the trailer at the end of the library. Losing 5 bytes there must give
  // null rather than data from a wrong offset.
  testing_support::WriteFile(cut, std::vector<uint8_t>(lib.begin(), lib.end() - 5));
  EXPECT_EQ(wyxLoadResource(cut.c_str(), kBuiltinResType, 1), nullptr);
}

}  // namespace

namespace {

// The record's first 4 bytes give its size, 32. Bytes 4 to 31 become 0, and the guard byte at 32
// stays 0xAB. A file that does not exist answers 0 as well.
TEST(FrameFileInfo, TheRecordIsClearedAfterItsSize) {
  testing_support::TempDir dir;
  const std::string f = dir.Add("a.ps", "%!PS\n");
  std::vector<uint8_t> record(40, 0xAB);
  const uint32_t size = 32;
  std::memcpy(record.data(), &size, 4);
  EXPECT_EQ(GetFileInfo(f.c_str(), record.data(), nullptr, nullptr), 0);
  for (int i = 4; i < 32; ++i) EXPECT_EQ(record[i], 0) << i;
  EXPECT_EQ(record[32], 0xAB);
  EXPECT_EQ(GetFileInfo((dir / "missing").c_str(), record.data(), nullptr, nullptr), 0);
}

}  // namespace

namespace {

TEST(FrameIccProfile, AnEmbeddedProfileIsMadeIntoAColourProfile) {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsUInt32Number n = 0;
  // Without a buffer this call only reports the size in n; the second one fills the bytes.
  ASSERT_TRUE(cmsSaveProfileToMem(srgb, nullptr, &n));
  std::vector<uint8_t> bytes(n);
  ASSERT_TRUE(cmsSaveProfileToMem(srgb, bytes.data(), &n));
  cmsCloseProfile(srgb);
  std::string text = "%!PS-Adobe-3.0\n%%BeginICCProfile: (sRGB) -1 Hex\n";
  static const char* hex = "0123456789ABCDEF";
  // Writes the profile as comment lines of 32 bytes, 64 hex digits after "% ". The opening comment
  // gives -1 and not the real length, so the length has to come from the data itself.
  for (size_t i = 0; i < bytes.size(); i += 32) {
    text += "% ";
    for (size_t k = i; k < bytes.size() && k < i + 32; ++k) {
      text += hex[bytes[k] >> 4];
      text += hex[bytes[k] & 15];
    }
    text += "\n";
  }
  text += "%%EndICCProfile\n%%EndComments\n";
  testing_support::TempDir dir;
  const std::string f = dir.Add("icc.ps", text);
  void* profile = psiccprofile(f.c_str());
  ASSERT_NE(profile, nullptr);
  // The caller owns the profile and must discard it while its class system is still up.
  GCO_Discard(static_cast<Generic*>(profile));
  GCO_Done();  // the class system the profile held
  const std::string none = dir.Add("plain.ps", "%!PS\n%%EndComments\n");
  EXPECT_EQ(psiccprofile(none.c_str()), nullptr);
}

// SetDriverMode finds the key whose value carries the number and reads the section with the key's
// name: 3 finds Third=VOMEX.3 and so [Third]. The asterisk belongs to the name, so 2 leads to
// "*Second". ~Mode settles the first choice, A.
TEST(FrameDriverMode, AKeyOfTheFiltersSectionChoosesTheProfileSection) {
  frame_test::UseBuiltLibrary();
  testing_support::TempDir dir;
  const std::string ini = dir.Add("m.ini",
                                  "[VOMEX]\n~Mode=A\n*Second=VOMEX.2\nThird=VOMEX.3\n"
                                  "[A]\nDriver=VOMEX.1\n[*Second]\nDriver=VOMEX.2\n"
                                  "[Third]\nDriver=VOMEX.3\n");
  WyxMem h = xCreateSetup(nullptr, ini.c_str(), "");
  ASSERT_TRUE(h);
  auto* s = static_cast<FilterSetup*>(GlobalLock(h));
  EXPECT_STREQ(s->driverMode, "VOMEX.1");
  EXPECT_EQ(SetDriverMode(3, s), 0);
  EXPECT_STREQ(s->section, "Third");
  EXPECT_STREQ(s->driverMode, "VOMEX.3");
  EXPECT_EQ(SetDriverMode(2, s), 0);
  EXPECT_STREQ(s->section, "*Second");
  // No key has VOMEX.9, so the answer is 1, but the driver mode is changed all the same.
  EXPECT_EQ(SetDriverMode(9, s), 1);
  EXPECT_STREQ(s->driverMode, "VOMEX.9");
  xDestroySetup(h);
}

}  // namespace
