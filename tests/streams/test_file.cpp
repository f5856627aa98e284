// File streams over the file procedure table, the standard files, the path
// functions and the search path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "failure.h"
#include "streams/ffs.h"
#include "streams/ffs_file.h"
#include "ffs_fixture.h"
#include "runtime/rt_string.h"
#include "standin/disk_ioprocs.h"
#include "temp_dir.h"

using namespace ffs_testing;
using testing_support::FailureOf;
using testing_support::TempDir;

namespace {

// ----- an in-memory file procedure table with faults on demand ------------------------------

struct FakeFs {
  std::map<std::string, std::string> files;
  std::vector<std::string> opened;  // every name Open was asked for, with its mode
  // Counts calls of FakeClose, so that a test can tell whether a handle was released even when
  // Close reported an error.
  int closes = 0;
  // Faults.
  bool readMinusOneAtEnd = true;  // the host's behaviour
  // FakeEof then answers 0 even at the end, which leaves the result of the read procedure as the
  // one sign of it.
  bool eofNeverReports = false;
  bool readClaimsMore = false;
  bool shortWrite = false;
  bool flushFails = false;
  bool seekFails = false;
  // The standard files have their texts apart from the map, reached through FakeOpenSpecial and
  // never by name.
  std::string stdinText;
  std::string stdoutText;
};
// The procedures in the table get no context argument, so they find the current test's files
// through this pointer. It is set in SetUp and must stay valid as long as the table is installed.
FakeFs* gFs = nullptr;

struct FakeHandle {
  // Points to the string in the map or to one of the standard texts and is not owned. Entries of a
  // std::map do not move, so it stays valid when further files are created.
  std::string* data;
  // One position serves both reading and writing, as in a C FILE.
  int64_t pos;
  bool special;
};

void* FakeOpen(const char* name, const char* mode) {
  gFs->opened.push_back(std::string(name) + ":" + mode);
  auto it = gFs->files.find(name);
  bool writes = mode[0] != 'r';
  if (it == gFs->files.end()) {
    // As with fopen, the modes "rb" and "r+b" need an existing file and the others create it.
    // Names that start with "missing/" play a directory that does not exist, so creating them
    // fails.
    if (!writes || std::string(name).find("missing/") == 0) return nullptr;
    it = gFs->files.emplace(name, "").first;
  }
  // "wb" and "w+b" empty an existing file, while "r+b" and the append modes keep its content.
  // Appending starts at the end, the rest at 0.
  if (mode[0] == 'w') it->second.clear();
  return new FakeHandle{&it->second, mode[0] == 'a' ? static_cast<int64_t>(it->second.size()) : 0,
                        false};
}

void* FakeOpenSpecial(int32_t which) {
  // 1 selects the input text; any other number, the error output included, shares stdoutText.
  return new FakeHandle{which == 1 ? &gFs->stdinText : &gFs->stdoutText, 0, true};
}

int32_t FakeClose(void* h) {
  ++gFs->closes;
  delete static_cast<FakeHandle*>(h);
  return 0;
}

// The element size is ignored, so n is taken as a number of bytes.
int32_t FakeRead(void* buffer, int32_t, int32_t n, void* h) {
  auto* f = static_cast<FakeHandle*>(h);
  int64_t left = static_cast<int64_t>(f->data->size()) - f->pos;
  // This fault copies nothing and claims one byte more than there was room for. A caller that
  // believed it would set the end of its window beyond its buffer.
  if (gFs->readClaimsMore) return n + 1;
  if (left <= 0) return gFs->readMinusOneAtEnd ? -1 : 0;
  int64_t k = left < n ? left : n;
  std::memcpy(buffer, f->data->data() + f->pos, static_cast<size_t>(k));
  f->pos += k;
  return static_cast<int32_t>(k);
}

int32_t FakeWrite(const void* bytes, int32_t, int32_t n, void* h) {
  auto* f = static_cast<FakeHandle*>(h);
  // A short write stores half of the bytes and also reports half, so the caller can notice it from
  // the count alone.
  int32_t k = gFs->shortWrite ? n / 2 : n;
  // FakeSeek stops at the size, so pos lies beyond it only after another open has emptied the
  // file. The gap is filled with NULs, since replace throws for a start beyond the end.
  if (f->pos > static_cast<int64_t>(f->data->size())) f->data->resize(static_cast<size_t>(f->pos));
  // replace cuts the count at the end of the string and so overwrites and extends in one step:
  // writing "XYZ" at 2 in "abc" gives "abXYZ".
  f->data->replace(static_cast<size_t>(f->pos), static_cast<size_t>(k),
                   static_cast<const char*>(bytes), static_cast<size_t>(k));
  f->pos += k;
  return k;
}

int32_t FakeSeek(void* h, int32_t offset, int32_t origin) {
  auto* f = static_cast<FakeHandle*>(h);
  if (gFs->seekFails) return -1;
  int64_t size = static_cast<int64_t>(f->data->size());
  int64_t base = origin == 0 ? 0 : origin == 1 ? f->pos : size;
  int64_t target = base + offset;
  if (target < 0) return -1;
  // A target beyond the end is cut back to the size and still counts as success; a negative one
  // fails above without moving the position.
  f->pos = target > size ? size : target;
  return 0;
}

int32_t FakeTell(void* h) { return static_cast<int32_t>(static_cast<FakeHandle*>(h)->pos); }
int32_t FakeFlush(void*) { return gFs->flushFails ? 1 : 0; }
int32_t FakeEof(void* h) {
  auto* f = static_cast<FakeHandle*>(h);
  if (f->special || gFs->eofNeverReports) return 0;
  // Reports the end as soon as the position reaches it, whereas feof in C waits until a read has
  // failed there.
  return f->pos >= static_cast<int64_t>(f->data->size()) ? 1 : 0;
}

// The entries are matched to the members of IOProcs by position, so their order here must follow
// that structure.
const IOProcs kFakeProcs = {FakeOpen, FakeOpenSpecial, FakeClose, FakeRead, FakeWrite,
                            FakeSeek, FakeTell,        FakeFlush, FakeEof};

std::string Counting(int n) {
  std::string s;
  // 251 is prime and below 256. A position that is off by a window of 1024 therefore shows up as a
  // different byte: 1024 % 251 is 20, not 0.
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(i % 251));
  return s;
}

class FileStreams : public StreamTest {
 protected:
  // The table is installed before the classes are bound, and start_ is taken last, so that blocks
  // allocated by binding do not count as the test's own.
  void SetUp() override {
    gFs = &fs_;
    QVRPS_SetIOProcs(&kFakeProcs);
    StreamTest::SetUp();
    FFsBaseBind();
    FFsStdBind();
    start_ = rt_LiveBlocks();
  }
  // The hook and the search path are global and would otherwise reach into the next test. gFs is
  // cleared last because the fake procedures need it as long as streams can still close their
  // handles.
  void TearDown() override {
    FFsStdSetCharHook(nullptr, nullptr);
    FFS_ClearSearchPaths();
    StreamTest::TearDown();
    QVRPS_SetIOProcs(nullptr);
    gFs = nullptr;
  }
  FakeFs fs_;
};

// ----- opening ---------------------------------------------------------------------------

TEST_F(FileStreams, ModesMapToOpenModeTextsAndOthersFail) {
  // 3 opens an existing file for update; adding 8 makes it 11, which starts with an empty file.
  const std::pair<uint32_t, const char*> known[] = {{1, "rb"},  {2, "wb"},  {3, "r+b"}, {6, "ab"},
                                                    {7, "a+b"}, {10, "wb"}, {11, "w+b"}};
  for (auto [mode, text] : known) EXPECT_STREQ(FFsBase_ModeString(mode), text) << mode;
  // These are 4 or 8 without the write bit 2 (4, 5, 8, 9, 12), both of them together (15), values
  // from 16 up, and 0.
  for (uint32_t mode : {0u, 4u, 5u, 8u, 9u, 12u, 15u, 16u, 17u, 18u, 19u, 27u}) {
    EXPECT_EQ(ErrorOf([&] { FFsBase_ModeString(mode); }), Code(kErr_Failure)) << mode;
  }
  EXPECT_EQ(ErrorOf([] { FFsBaseOpen("a", FFS_RANDOM); }), Code(kErr_Failure));
  EXPECT_EQ(ErrorOf([] { FFsBaseOpen("a", FFS_APPEND); }), Code(kErr_Failure));
  fs_.files["rw"] = "data";
  GcoRef<FFsOS> s(FFsBaseOpen("rw", FFS_READ | FFS_WRITE));
  ASSERT_TRUE(s);
  EXPECT_EQ(fs_.opened.back(), "rw:r+b");
  // The open adds FFS_RANDOM to the two bits asked for, marking the stream as seekable. Asking for
  // FFS_RANDOM alone is refused above.
  EXPECT_EQ(s->super.Mode, FFS_READ | FFS_WRITE | FFS_RANDOM);
}

TEST_F(FileStreams, WriteThenReadBack) {
  {
    // The block releases the writer at its end. Until then the two lines may still be waiting in
    // its window and the file may look empty.
    GcoRef<FFs> w(FFS_Create("out.txt"));
    ASSERT_TRUE(w);
    FFS_printf(w.get(), "line %d\n", 1);
    FFsWriteString(w.get(), "line 2\n");
  }  // closing flushes
  EXPECT_EQ(fs_.files["out.txt"], "line 1\nline 2\n");
  {
    GcoRef<FFs> a(FFS_Append("out.txt"));
    FFsWriteString(a.get(), "line 3\n");
  }
  GcoRef<FFs> r(FFS_Open("out.txt"));
  ASSERT_TRUE(r);
  EXPECT_EQ(SafeCast<FFsOS>(r.get()), reinterpret_cast<FFsOS*>(r.get()));
  EXPECT_STREQ(FFsOSGetName(reinterpret_cast<FFsOS*>(r.get())), "out.txt");
  char line[32];
  EXPECT_EQ(FFS_ReadLine(r.get(), line, sizeof line), 6);
  EXPECT_EQ(ReadAll(r.get()), "line 2\nline 3\n");
  EXPECT_EQ(FFS_Open("nothing"), nullptr);
  // The leading 0xFEFF marks the name as 16-bit text. It goes through the same lookup and, as
  // there is no such file, gives null.
  const uint16_t wideName[] = {0xFEFF, 'x', 0};
  EXPECT_EQ(FFS_OpenWide(wideName), nullptr);
}

TEST_F(FileStreams, WithoutProceduresNothingOpens) {
  QVRPS_SetIOProcs(nullptr);
  EXPECT_EQ(FFS_Open("any"), nullptr);
  // Unlike a named file, a standard stream can be created without a table. Output is dropped
  // without an error and input ends at once.
  GcoRef<FFsStd> out(FFsStdNew(1));  // no handle: writes go nowhere
  FFsWriteString(out.get(), "lost");
  FFsFlush(out.get());
  GcoRef<FFsStd> in(FFsStdNew(0));
  EXPECT_EQ(FFS_GetByte(in.get()), -1);
}

// ----- the search path --------------------------------------------------------------------

TEST_F(FileStreams, AReadOpenFallsBackToTheSearchPathAndAWriteOpenDoesNot) {
  TempDir other, dir;
  // The name exists both on the disk and in the fake table, so the search can find it and the open
  // can then read it.
  std::string full = dir.Add("found.ps", "x");
  fs_.files[full] = "found it";
  // The first directory does not hold the file, so the search has to go on to the second entry.
  FFS_AppendSearchPath(other.path().c_str());
  FFS_AppendSearchPath(dir.path().c_str());
  GcoRef<FFs> r(FFS_Open("found.ps"));
  ASSERT_TRUE(r);
  EXPECT_STREQ(FFsOSGetName(reinterpret_cast<FFsOS*>(r.get())), full.c_str());
  EXPECT_EQ(ReadAll(r.get()), "found it");

  fs_.opened.clear();
  EXPECT_EQ(FFS_Create("missing/found.ps"), nullptr);
  // The log shows a single attempt with the name as given, so a failed write open never creates a
  // file in some directory of the list.
  EXPECT_EQ(fs_.opened, (std::vector<std::string>{"missing/found.ps:wb"}));
  fs_.opened.clear();
  EXPECT_EQ(FFS_Open("/abs/found.ps"), nullptr);  // absolute: the list is not tried
  EXPECT_EQ(fs_.opened.size(), 1u);
}

TEST_F(FileStreams, SearchPathEntriesAreUniqueIgnoringCaseAndEndInASlash) {
  FFS_AppendSearchPath("/opt/Fonts");
  // Equal to the first entry once the slash is added and the case ignored, so it is not stored.
  // Null and empty entries are skipped as well, which makes "rel/" number 1.
  FFS_AppendSearchPath("/OPT/FONTS/");
  FFS_AppendSearchPath("");
  FFS_AppendSearchPath(nullptr);
  FFS_AppendSearchPath("rel");
  EXPECT_STREQ(FFS_GetSearchPath(0), "/opt/Fonts/");
  EXPECT_STREQ(FFS_GetSearchPath(1), "rel/");
  EXPECT_EQ(FFS_GetSearchPath(2), nullptr);
  EXPECT_EQ(FFS_GetSearchPath(-1), nullptr);

  char buffer[64];
  // 0 means that no directory was put in front. The buffer holds the name all the same, so the
  // caller can open it without looking at the result.
  EXPECT_EQ(FFS_ApplySearchPath(buffer, sizeof buffer, "/etc/x"), 0);
  EXPECT_STREQ(buffer, "/etc/x");
  EXPECT_EQ(FFS_ApplySearchPath(buffer, sizeof buffer, "C:\\x"), 0);
  EXPECT_STREQ(buffer, "C:\\x");
  EXPECT_EQ(FFS_ApplySearchPath(buffer, sizeof buffer, "no-such-file"), 0);
  EXPECT_STREQ(buffer, "no-such-file");
  FFS_ClearSearchPaths();
  EXPECT_EQ(FFS_GetSearchPath(0), nullptr);
}

TEST_F(FileStreams, DefaultSearchPathIsTheVariableOrTheExecutablesDirectory) {
  setenv("FFS_TEST_PATH", "/some/where", 1);
  FFS_DefaultSearchPath("FFS_TEST_PATH");
  EXPECT_STREQ(FFS_GetSearchPath(0), "/some/where/");
  // An empty variable counts as unset, so the directory of the executable is used. It is added
  // behind the entry from the first call and is therefore found at index 1.
  setenv("FFS_TEST_PATH", "", 1);
  FFS_DefaultSearchPath("FFS_TEST_PATH");
  char exe[kFFsNameSize];
  rt_getexedir(exe, sizeof exe);
  EXPECT_STREQ(FFS_GetSearchPath(1), exe);
  unsetenv("FFS_TEST_PATH");
}

TEST_F(FileStreams, TheSearchPathEndsWithTheRun) {
  FFS_AppendSearchPath("/a");
  GCO_Done();  // the outermost level: FFs is unbound and the list discarded
  // Starts a new run and binds the classes again as SetUp did, so that TearDown finds what it is
  // going to end. The old start_ belongs to the finished run and has to be taken anew.
  GCO_Init();
  FFsErrorBind();
  FFsBaseBind();
  FFsStdBind();
  EXPECT_EQ(FFS_GetSearchPath(0), nullptr);
  start_ = rt_LiveBlocks();
}

// ----- path functions ---------------------------------------------------------------------

TEST_F(FileStreams, JoinAddsASlashOnlyWhenThereIsRoom) {
  char buffer[10];
  EXPECT_EQ(FFS_Join(buffer, sizeof buffer, "dir", "f"), 1);
  EXPECT_STREQ(buffer, "dir/f");
  EXPECT_EQ(FFS_Join(buffer, sizeof buffer, "", "f"), 1);
  EXPECT_STREQ(buffer, "f");
  EXPECT_EQ(FFS_Join(buffer, sizeof buffer, "d/", "f"), 1);
  EXPECT_STREQ(buffer, "d/f");
  // Nine characters and the NUL fill the buffer, so there is no room for a slash. The result is 0
  // and the buffer keeps the directory.
  EXPECT_EQ(FFS_Join(buffer, sizeof buffer, "123456789", "f"), 0);
  EXPECT_STREQ(buffer, "123456789");
  std::strcpy(buffer, "ab");
  // The directory may be the buffer itself. "ab/cdefghijk" would take 12 characters and is cut to
  // 9, yet the result is 1, so 1 does not promise that the whole name fitted.
  EXPECT_EQ(FFS_Join(buffer, sizeof buffer, buffer, "cdefghijk"), 1);  // in place, bounded
  EXPECT_STREQ(buffer, "ab/cdefgh");
}

TEST_F(FileStreams, CatPathAndSplitPath) {
  char buffer[32];
  struct Case {
    const char* directory;
    const char* name;
    // 0 means that the name was absolute and replaced the directory. "C:x" has no separator after
    // the colon and is joined like a relative name, and ".." is kept, not resolved.
    int result;
    const char* path;
  } cases[] = {
      {"dir", "f.ps", 1, "dir/f.ps"}, {"dir/", "f.ps", 1, "dir/f.ps"}, {"", "f", 1, "f"},
      {"dir", "/abs", 0, "/abs"},     {"dir", "C:\\x", 0, "C:\\x"},    {"dir", "C:x", 1, "dir/C:x"},
      {"d", "../up", 1, "d/../up"},
  };
  for (const Case& c : cases) {
    // The buffer is input and output at once: it holds the directory before the call and the whole
    // path after it.
    std::strcpy(buffer, c.directory);
    EXPECT_EQ(FFS_CatPath(buffer, sizeof buffer, c.name), c.result) << c.name;
    EXPECT_STREQ(buffer, c.path) << c.name;
  }
  // The last part is copied to the buffer and returned. A path without a separator gives null, so
  // the caller has to use the path itself then.
  EXPECT_STREQ(FFS_SplitPath("a/b/c.ps", buffer, sizeof buffer), "c.ps");
  EXPECT_EQ(FFS_SplitPath("c.ps", buffer, sizeof buffer), nullptr);
  std::strcpy(buffer, "x");
  FFS_AddSlash(buffer, 3);
  EXPECT_STREQ(buffer, "x/");
  FFS_AddSlash(buffer, 3);
  EXPECT_STREQ(buffer, "x/");
  std::strcpy(buffer, "xy");
  // "xy", a slash and the NUL need four bytes. The text is left as it is, so a caller cannot count
  // on a slash afterwards.
  FFS_AddSlash(buffer, 3);  // no room
  EXPECT_STREQ(buffer, "xy");
}

// 16-bit paths: native units behind a mark.
std::string Wide(const std::u16string& text) {
  // These two bytes are the mark 0xFEFF in little-endian order, and the units below follow in the
  // same order.
  std::string bytes("\xFF\xFE", 2);
  for (char16_t u : text) {
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  // The two-byte terminator is part of the returned string, so comparing size() bytes also checks
  // that the result is terminated.
  bytes.append(2, '\0');
  return bytes;
}

TEST_F(FileStreams, SixteenBitPathsMixWithEightBitOnes) {
  char buffer[64] = "dir";
  std::string name = Wide(u"f\u00e9.ps");
  // One 16-bit part turns the whole path into 16-bit text: "dir" is widened here, and the plain
  // "x" added next is widened too.
  EXPECT_EQ(FFS_CatPath(buffer, sizeof buffer, name.data()), 1);
  EXPECT_EQ(std::string(buffer, Wide(u"dir/f\u00e9.ps").size()), Wide(u"dir/f\u00e9.ps"));
  EXPECT_EQ(FFS_CatPath(buffer, sizeof buffer, "x"), 1);  // 8-bit onto 16-bit
  EXPECT_EQ(std::string(buffer, Wide(u"dir/f\u00e9.ps/x").size()), Wide(u"dir/f\u00e9.ps/x"));
  std::string absolute = Wide(u"/root");
  EXPECT_EQ(FFS_CatPath(buffer, sizeof buffer, absolute.data()), 0);
  EXPECT_EQ(std::string(buffer, absolute.size()), absolute);
  std::string path = Wide(u"a/b.ps");
  char leaf[16];
  const char* part = FFS_SplitPath(path.data(), leaf, sizeof leaf);
  ASSERT_EQ(part, leaf);
  // The part cut off gets a mark and a terminator of its own, so it can be passed on as a 16-bit
  // path.
  EXPECT_EQ(std::string(leaf, Wide(u"b.ps").size()), Wide(u"b.ps"));
}

TEST_F(FileStreams, ForcedNamesCannotEscapeTheWriteDirectory) {
  struct Case {
    const char* path;
    // 1 when the last part of the path was placed below the directory, 0 when it was refused.
    // Refused are an empty last part, "." and "..", and a name with a drive; "..." and "..x" are
    // ordinary names.
    int result;
    const char* placed;
  } cases[] = {
      {"out.ps", 1, "/w/out.ps"},
      {"a/b/out.ps", 1, "/w/out.ps"},
      {"/etc/passwd", 1, "/w/passwd"},
      {"C:\\x", 0, ""},
      {"dir/C:\\x", 0, ""},
      {"", 0, ""},
      {".", 0, ""},
      {"..", 0, ""},
      {"a/..", 0, ""},
      {"a/", 0, ""},
      {"...", 1, "/w/..."},
      {"..x", 1, "/w/..x"},
  };
  for (const Case& c : cases) {
    // The old content shows that a refusal empties the buffer, so a caller that overlooks the
    // result does not go on with a stale path.
    char buffer[64] = "junk";
    EXPECT_EQ(FFS_ForceFilePath(buffer, sizeof buffer, "/w", c.path), c.result) << c.path;
    EXPECT_STREQ(buffer, c.placed) << c.path;
  }
  // A name that would be cut short by the buffer is refused too.
  char small[12];
  // "/w/dir/..abcdef" needs 15 characters, and 11 fit. Cutting it would give "/w/dir/..ab", a
  // different file, and with a slightly smaller buffer even "..".
  EXPECT_EQ(FFS_ForceFilePath(small, sizeof small, "/w/dir", "..abcdef"), 0);
  EXPECT_STREQ(small, "");
  std::string dots = Wide(u"..");
  char buffer[64];
  EXPECT_EQ(FFS_ForceFilePath(buffer, sizeof buffer, "/w", dots.data()), 0);
}

// ----- reading, positions and progress ----------------------------------------------------------

TEST_F(FileStreams, TellAndSeekAccountForTheBufferedBytes) {
  fs_.files["big"] = Counting(3000);
  GcoRef<FFs> r(FFS_Open("big"));
  char buffer[10];
  FFsRead(r.get(), buffer, 10);
  // The first fill moves the file itself to 1024, and 1014 bytes of the window are unread: 1024 -
  // 1014 = 10.
  EXPECT_EQ(FFsTell(r.get()), 10);
  // The offset counts from the reader's position 10 and leads to 5. Counted from the file's own
  // position it would lead to 1019, where the byte is 15.
  EXPECT_EQ(FFsSeek(r.get(), -5, FFS_CURRENT), 1);
  EXPECT_EQ(FFS_GetByte(r.get()), 5);
  EXPECT_EQ(FFsSeek(r.get(), 2000, FFS_BEGIN), 1);
  EXPECT_EQ(FFS_GetByte(r.get()), 2000 % 251);
  EXPECT_EQ(FFsGetSize(r.get()), 3000);
  EXPECT_EQ(FFS_GetByte(r.get()), 2001 % 251) << "GetSize leaves the window alone";
  // The seek procedure takes a 32-bit offset, so this one has to be refused before the call rather
  // than be cut down to 0.
  EXPECT_EQ(ErrorOf([&] { FFsSeek(r.get(), int64_t{1} << 33, FFS_BEGIN); }), Code(kErr_IOError));
  fs_.seekFails = true;
  EXPECT_EQ(ErrorOf([&] { FFsSeek(r.get(), 0, FFS_BEGIN); }), Code(kErr_IOError));
  fs_.seekFails = false;
  FFsSeek(r.get(), 0, FFS_END);
  EXPECT_EQ(FFS_GetByte(r.get()), -1);
  // After the end has been reached, a seek must also clear that state, or the next read would
  // answer -1 without asking the file.
  EXPECT_EQ(FFsSeek(r.get(), 2999, FFS_BEGIN), 1);  // readable again
  EXPECT_EQ(FFS_GetByte(r.get()), 2999 % 251);
}

TEST_F(FileStreams, FlushingAnInputFileDropsItsRest) {
  fs_.files["in"] = "abcdef";
  GcoRef<FFs> r(FFS_Open("in"));
  EXPECT_EQ(FFS_GetByte(r.get()), 'a');
  // The rest is lost although five bytes were already in the window: flushing a reader moves it to
  // the end of its data.
  FFsFlush(r.get());
  EXPECT_EQ(FFS_GetByte(r.get()), -1);
}

TEST_F(FileStreams, EndOfFileAnswersEndTheData) {
  // A handle that never reports its end (as a standard file's): the read
  // procedure's -1 ends the data and is never taken as a count.
  fs_.files["f"] = "xyz";
  fs_.eofNeverReports = true;
  {
    GcoRef<FFs> r(FFS_Open("f"));
    EXPECT_EQ(ReadAll(r.get()), "xyz");
    EXPECT_EQ(FFsTell(r.get()), 3);
  }
  // Nothing read and no end of file: a read error.
  fs_.readMinusOneAtEnd = false;
  {
    GcoRef<FFs> r(FFS_Open("f"));
    char buffer[8];
    // The three bytes are delivered first. The next fill gets 0 from the read and 0 from the end
    // test, and treating that as "try again" would loop forever.
    EXPECT_EQ(ErrorOf([&] { FFsRead(r.get(), buffer, 8); }), Code(kErr_IOError));
  }
  fs_.eofNeverReports = false;
  fs_.readMinusOneAtEnd = true;
  // A procedure claiming more bytes than it was given room for.
  GcoRef<FFs> r(FFS_Open("f"));
  fs_.readClaimsMore = true;
  EXPECT_EQ(ErrorOf([&] { FFS_GetByte(r.get()); }), Code(kErr_IOError));
  fs_.readClaimsMore = false;
}

TEST_F(FileStreams, ProgressIsReportedOnChangeAndAnAbortLeavesTheStreamUsable) {
  fs_.files["doc"] = Counting(3000);
  FFsOS* r = FFsBaseOpen("doc", FFS_READ);
  // The callbacks are passed as plain function pointers and cannot capture, so what they use has
  // to be static. Both variables are reset because they outlive the test.
  static std::vector<int> seen;
  static int stopAt;
  seen.clear();
  stopAt = 34;
  FFsOSSetProgressCallback(
      r,
      [](int32_t percent, void*) {
        seen.push_back(percent);
        return percent == stopAt ? 1 : 0;
      },
      nullptr);
  EXPECT_EQ(r->FileSize, 3000u);
  char buffer[1024];
  // The file is read in windows of 1024, and the percentage is that of the position before each
  // fill: 0, then 1024 * 100 / 3000 = 34, then 68, and 100 at the end.
  EXPECT_EQ(FFsRead(r, buffer, 1024), 1024);
  EXPECT_EQ(ErrorOf([&] { FFS_GetByte(r); }), Code(kErr_Abort));
  std::string rest = ReadAll(&r->super);  // the same percent is not reported again
  // 3000 - 1024 = 1976: the abort came before the second window was read, so no byte is lost and
  // reading simply goes on.
  EXPECT_EQ(rest.size(), 1976u);
  EXPECT_EQ(seen, (std::vector<int>{0, 34, 68, 100}));
  GCO_Discard(r);

  // An empty file is read completely at once.
  fs_.files["empty"] = "";
  seen.clear();
  stopAt = -1;
  GcoRef<FFsOS> e(FFsBaseOpen("empty", FFS_READ));
  FFsOSSetProgressCallback(
      e.get(),
      [](int32_t percent, void*) {
        seen.push_back(percent);
        return 0;
      },
      nullptr);
  // With a size of 0 there is nothing to divide by, and the answer is 100 straight away.
  EXPECT_EQ(FFS_GetByte(e.get()), -1);
  EXPECT_EQ(seen, (std::vector<int>{100}));
}

// ----- writing failures ----------------------------------------------------------------------

TEST_F(FileStreams, ShortWritesAndFailedFlushesAreDiskFull) {
  GcoRef<FFs> w(FFS_Create("w"));
  std::string big(3000, 'b');
  fs_.shortWrite = true;
  // 3000 bytes do not fit into the window, so the write procedure is called within this write, and
  // its short count becomes the error.
  EXPECT_EQ(ErrorOf([&] { FFsWrite(w.get(), big.data(), 3000); }), Code(kErr_DiskFull));
  fs_.shortWrite = false;
  fs_.flushFails = true;
  // The single byte stays in the window, so the fault shows only at the flush that follows.
  FFsWrite(w.get(), "x", 1);
  EXPECT_EQ(ErrorOf([&] { FFsFlush(w.get()); }), Code(kErr_DiskFull));
  EXPECT_EQ(ErrorOf([&] { FFsGetSize(w.get()); }), Code(kErr_AbstractMethod));
  // Close reports the failure but has released the handle and closed the stream.
  int closes = fs_.closes;
  EXPECT_EQ(ErrorOf([&] { FFsClose(w.get()); }), Code(kErr_DiskFull));
  EXPECT_EQ(fs_.closes, closes + 1);
  EXPECT_EQ(FFsIsOpen(w.get()), 0);
  EXPECT_EQ(ErrorOf([&] { FFsTell(w.get()); }), Code(kErr_IOError));
  fs_.flushFails = false;
}

TEST_F(FileStreams, ReleasingAFailingWriterStillReleasesItsHandle) {
  FFs* w = FFS_Create("w2");
  FFsWrite(w, "abc", 3);
  // Set after the write, so that the release is the first to meet the fault. GCO_Discard reports
  // nothing, and the count of closes shows that the handle was still given back.
  fs_.flushFails = true;
  int closes = fs_.closes;
  GCO_Discard(w);
  EXPECT_EQ(fs_.closes, closes + 1);
  EXPECT_EQ(fs_.files["w2"], "abc");  // written, though the flush reported a failure
  fs_.flushFails = false;
}

// ----- standard files ------------------------------------------------------------------------

TEST_F(FileStreams, StandardFilesReadAndWriteAndStayOpen) {
  fs_.stdinText = "typed";
  GcoRef<FFsStd> in(FFsStdNew(0));
  GcoRef<FFsStd> out(FFsStdNew(1));
  // Index 0 is the input; 1 and also 7 give a writer.
  GcoRef<FFsStd> err(FFsStdNew(7));
  EXPECT_EQ(in->super.super.super.Mode, FFS_READ);
  EXPECT_EQ(out->super.super.super.Mode, FFS_WRITE);
  EXPECT_EQ(err->super.super.super.Mode, FFS_WRITE);
  EXPECT_EQ(ReadAll(&in->super.super.super), "typed");
  FFsWriteString(out.get(), "printed");
  // Taken before the close, because the fake handle has to be freed by the test and the stream may
  // no longer refer to it afterwards.
  auto* outHandle = static_cast<FakeHandle*>(out->super.Handle);
  int closes = fs_.closes;
  FFsClose(out.get());
  EXPECT_EQ(fs_.stdoutText, "printed");
  EXPECT_EQ(fs_.closes, closes) << "the standard files are never closed";
  // The fake's special handles are its own to free.
  delete outHandle;
  delete static_cast<FakeHandle*>(in->super.Handle);
  delete static_cast<FakeHandle*>(err->super.Handle);
  // These two streams are still open. Without the null, releasing them at the end of the test
  // would use the handles just freed.
  in->super.Handle = nullptr;
  err->super.Handle = nullptr;
}

TEST_F(FileStreams, ACharacterHookServesTheStandardFiles) {
  static std::string typed;
  static std::vector<int> calls;
  typed = "hi";
  calls.clear();
  FFsStdSetCharHook(
      [](int32_t index, void*, int32_t byte) -> int {
        // Packs the file and the byte into one number: 'o' on file 1 is 1000 + 'o', a read on file
        // 0 passes 0, and a flush passes -1 and gives 999.
        calls.push_back(index * 1000 + byte);
        if (index == 0) {
          if (typed.empty()) return -1;
          int c = static_cast<uint8_t>(typed[0]);
          typed.erase(0, 1);
          return c;
        }
        // A byte of -1 asks the hook to flush. Its answer 7 comes back unchanged from FFsFlush.
        return byte == -1 ? 7 : 0;
      },
      nullptr);
  QVRPS_SetIOProcs(nullptr);  // the hook needs no handles
  GcoRef<FFsStd> in(FFsStdNew(0));
  GcoRef<FFsStd> out(FFsStdNew(1));
  EXPECT_EQ(ReadAll(&in->super.super.super), "hi");
  FFsWriteString(out.get(), "ok");
  EXPECT_EQ(FFsFlush(out.get()), 7);
  // Reading: 'h', 'i', -1 for the first window and -1 again for the end.
  EXPECT_EQ(calls, (std::vector<int>{0, 0, 0, 0, 1000 + 'o', 1000 + 'k', 1000 - 1}));
  // The flags are bits: 5 sets 1 and 4, and clearing 1 leaves 4. The last call clears that one
  // too, because the flags are global.
  FFsStdSetFlag(5);
  FFsStdClearFlag(1);
  EXPECT_EQ(FFsStd_Flags(), 4u);
  FFsStdClearFlag(4);
}

TEST_F(FileStreams, TheOperatingSystemClassCanBeSelected) {
  // The call returns the class selected before, null for none. The last line of the test uses this
  // to check the selection and to take it back.
  EXPECT_EQ(FFsOSSetOSClass(FFsOSBind()), nullptr);  // FFsOS itself falls back to FFsBase
  fs_.files["sel"] = "s";
  GcoRef<FFsOS> s(FFsOSOpen("sel", FFS_READ));
  ASSERT_TRUE(s);
  EXPECT_EQ(GCO_ClassOf(gco::AsGeneric(s.get())), FFsBaseBind());
  EXPECT_EQ(FFsOSSetOSClass(nullptr), FFsOSBind());
}

// ----- the disk procedures of the stand-in ----------------------------------------------------

TEST_F(FileStreams, DiskProceduresReadWriteAndSeekRealFiles) {
  TempDir dir;
  std::string path = dir.Add("disk.bin", "");
  // Replaces the fake table for this test; TearDown removes whichever table is installed.
  DiskIOProcs_Install();
  {
    GcoRef<FFs> w(FFS_Create(path.c_str()));
    ASSERT_TRUE(w);
    // 2500 bytes take more than two windows of 1024, so the last part reaches the disk when the
    // block ends and the writer is closed.
    std::string data = Counting(2500);
    FFsWrite(w.get(), data.data(), 2500);
  }
  GcoRef<FFs> r(FFS_Open(path.c_str()));
  ASSERT_TRUE(r);
  EXPECT_EQ(FFsGetSize(r.get()), 2500);
  EXPECT_EQ(ReadAll(r.get()), Counting(2500));
  EXPECT_EQ(FFsSeek(r.get(), 1200, FFS_BEGIN), 1);
  EXPECT_EQ(FFS_GetByte(r.get()), 1200 % 251);
  EXPECT_EQ(FFsSeek(r.get(), 99999, FFS_BEGIN), 1);  // clamped to the end
  EXPECT_EQ(FFsTell(r.get()), 2500);
  EXPECT_EQ(FFS_GetByte(r.get()), -1);
}

}  // namespace
