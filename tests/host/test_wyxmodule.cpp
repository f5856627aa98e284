// Modules, the search for module files, resources appended to files and
// string tables.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "host/wyxmodule.h"
#include "runtime_fixture.h"
#include "temp_dir.h"

namespace {

using testing_support::ReadText;
using testing_support::TempDir;

// Covers modules from loading to their attached data, using files made in a temporary directory
// that belongs to each test. A loaded module answers lookups from its own table of entries, while
// the search tests change the environment and the working directory and put them back afterwards.
// Resources are appended behind a file's body, so the newest is met first when they are loaded,
// listed or removed. String tables travel the same way: compiled from text, appended as a
// resource, then loaded as a linked list or written out as text again.
class Modules : public RuntimeTest {
 protected:
  TempDir dir_;
};

// Builds a record that borrows the bytes of the string, so the string must outlive the record.
// Calling it with a temporary would leave the data pointer dangling. The remaining fields are
// zeroed.
WyxResource Res(uint32_t type, uint32_t id, const std::string& data) {
  WyxResource r{};
  r.type = type;
  r.id = id;
  r.length = data.size();
  r.data = reinterpret_cast<unsigned char*>(const_cast<char*>(data.data()));
  return r;
}

TEST_F(Modules, LoadingAModuleFillsItsTableAndPathBuffer) {
  SharedLibRecord* m = UnxLoadSharedLib(WYX_TEST_MODULE);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->count, 2);
  using AnswerFn = int32_t (*)();
  auto answer = reinterpret_cast<AnswerFn>(UnxGetProcAddr(m, "Answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  // This entry is a buffer inside the module which holds the path the module was loaded by.
  EXPECT_STREQ(static_cast<char*>(UnxGetProcAddr(m, "szDLLName")), WYX_TEST_MODULE);
  EXPECT_EQ(UnxGetProcAddr(m, "Missing"), nullptr);
  EXPECT_EQ(UnxGetProcAddr(m, nullptr), nullptr);
  UnxFreeSharedLib(m);  // the module asks to stay loaded this time
  m = UnxLoadSharedLib(WYX_TEST_MODULE);
  UnxFreeSharedLib(m);
  EXPECT_EQ(UnxLoadSharedLib((dir_ / "none.so").c_str()), nullptr);
}

TEST_F(Modules, AModuleWithoutTableAnswersNothing) {
  // The C library has no fltLoadPointers: it loads with an empty table.
  SharedLibRecord* m = UnxLoadSharedLib("libm.so.6");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->count, 0);
  // The maths library does export cos, yet the answer is null because the lookup goes through the
  // record's table, which is empty here.
  EXPECT_EQ(UnxGetProcAddr(m, "cos"), nullptr);
  UnxFreeSharedLib(m);
}

TEST_F(Modules, ModuleSearchNeverUsesTheWorkingDirectoryOrPath) {
  // A module in the working directory and on PATH is not found; one in an
  // absolute LD_LIBRARY_PATH directory is.
  TempDir cwd;
  // The files hold a single letter, so a hit shows that the search needs a file to be present and
  // not a library that can be loaded.
  cwd.Add("libtovu_test.so", "x");
  TempDir libs;
  libs.Add("libtovu_test.so", "x");
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(cwd.path().c_str()), 0);
  const char* ld = std::getenv("LD_LIBRARY_PATH");
  // The value is copied because the pointer from getenv may no longer be valid once setenv changes
  // the variable.
  const std::string saved = ld ? ld : "";
  const char* path = std::getenv("PATH");
  const std::string savedPath = path ? path : "";
  setenv("PATH", cwd.path().c_str(), 1);
  // The first two entries are not absolute and must be skipped; the third is the one that can
  // match.
  setenv("LD_LIBRARY_PATH", (".:relative:" + libs.path()).c_str(), 1);
  char name[512] = "libtovu_test.so";
  // On success the bare name in the buffer is replaced by the full path, which is why the buffer
  // is much larger than the name.
  EXPECT_EQ(FindFilter(name, sizeof name), 1);
  EXPECT_EQ(std::string(name), libs / "libtovu_test.so");
  setenv("LD_LIBRARY_PATH", ".", 1);
  char again[512] = "libtovu_test.so";
  EXPECT_EQ(FindFilter(again, sizeof again), 0);
  char tooSmall[8] = "x.so";
  EXPECT_EQ(FindFilter(tooSmall, sizeof tooSmall), 0);
  setenv("PATH", savedPath.c_str(), 1);
  if (ld) setenv("LD_LIBRARY_PATH", saved.c_str(), 1);
  else unsetenv("LD_LIBRARY_PATH");
  ASSERT_EQ(chdir(old), 0);
}

TEST_F(Modules, SearchListOrder) {
  const char* ld = std::getenv("LD_LIBRARY_PATH");
  const std::string saved = ld ? ld : "";
  const char* path = std::getenv("PATH");
  const std::string savedPath = path ? path : "";
  unsetenv("LD_LIBRARY_PATH");
  setenv("PATH", "/opt/a:/opt/b", 1);
  PathToken* list = TokenizePath();
  std::string order;
  // The walk uses its own pointer so that the head is kept for FreePathMem, and it ends at a null
  // token or at one without a directory.
  for (PathToken* t = list; t && t->dir; t = NextPathToken(t)) order += std::string(t->dir) + " ";
  // The system directory comes first, then the PATH entries in their order, and the working
  // directory last.
  EXPECT_EQ(order, "/usr/lib /opt/a /opt/b . ");
  FreePathMem(list);
  setenv("PATH", savedPath.c_str(), 1);
  if (ld) setenv("LD_LIBRARY_PATH", saved.c_str(), 1);
}

TEST_F(Modules, AppendedResourcesRoundTrip) {
  const std::string lib = dir_.Add("lib.so", "ELF-ish body");
  const std::string a(17024, 'a');
  const WyxResource r1 = Res(kResImage, 5, a);
  const std::string second = "second";
  const WyxResource r2 = Res(kResImage, 14, second);
  ASSERT_EQ(wyxAddResource(lib.c_str(), &r1, 0644), 0);
  ASSERT_EQ(wyxAddResource(lib.c_str(), &r2, 0644), 0);
  // Searching backwards from position 0 can match only at the start, so this is a test for a
  // prefix.
  EXPECT_EQ(ReadText(lib).rfind("ELF-ish body", 0), 0u);  // the file stays what it was in front

  WyxResource* got = wyxLoadResource(lib.c_str(), kResImage, 5);  // found past the newer one
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->length, 17024u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got->data), got->length), a);
  wyxFreeResource(got);
  got = wyxLoadResource(lib.c_str(), kResImage, 14);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got->data), got->length), "second");
  wyxFreeResource(got);
  EXPECT_EQ(wyxLoadResource(lib.c_str(), kResImage, 6), nullptr);

  // The list is made of pairs of type and id, where -1 matches any value. The newest resource
  // comes first, so 14 stands before 5, and a pair with type 0 ends the list.
  uint32_t(*list)[2] = wyxListResource(lib.c_str(), -1, -1);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list[0][1], 14u);
  EXPECT_EQ(list[1][1], 5u);
  EXPECT_EQ(list[2][0], 0u);
  wyxFreeResList(list);
  // When nothing matches, the answer is null and not an empty list.
  EXPECT_EQ(wyxListResource(lib.c_str(), kResText, -1), nullptr);

  // One call takes away the newest resource alone: 14 is gone afterwards, and 5, appended earlier,
  // can still be loaded.
  EXPECT_EQ(wyxRemoveResources(lib.c_str(), 0, 0644), 0);
  EXPECT_EQ(wyxLoadResource(lib.c_str(), kResImage, 14), nullptr);
  got = wyxLoadResource(lib.c_str(), kResImage, 5);
  EXPECT_NE(got, nullptr);
  wyxFreeResource(got);
  EXPECT_STREQ(ResType2String(3), "STRINGTABLE");
  EXPECT_STREQ(ResType2String(9), "** Invalid Type **");
  EXPECT_EQ(String2ResType("TEXT"), 4u);
  EXPECT_EQ(String2ResType("nope"), 0u);
}

TEST_F(Modules, CorruptTrailersHaveNoResources) {
  const std::string lib = dir_.Add("lib.so", "body");
  const std::string data = "data";
  const WyxResource r = Res(kResImage, 1, data);
  ASSERT_EQ(wyxAddResource(lib.c_str(), &r, 0644), 0);
  std::string bytes = ReadText(lib);
  // The last four bytes of the file hold the length, most significant byte first, so the altered
  // endings read as 2147483647, 5 and 15. The explicit count of 4 is needed because a zero byte
  // would otherwise end the string early.
  struct Case {
    const char* what;
    std::string file;
  } cases[] = {
      {"truncated trailer", bytes.substr(0, bytes.size() - 3)},
      {"length beyond the file", bytes.substr(0, bytes.size() - 4) + std::string("\x7f\xff\xff\xff", 4)},
      {"length below the header", bytes.substr(0, bytes.size() - 4) + std::string("\0\0\0\x05", 4)},
      {"length not matching the record", bytes.substr(0, bytes.size() - 4) + std::string("\0\0\0\x0f", 4)},
      {"no trailer", "just a file"},
  };
  for (const Case& c : cases) {
    const std::string path = dir_.Add("corrupt", c.file);
    EXPECT_EQ(wyxLoadResource(path.c_str(), kResImage, 1), nullptr) << c.what;
    EXPECT_EQ(wyxListResource(path.c_str(), -1, -1), nullptr) << c.what;
  }
}

TEST_F(Modules, StringTables) {
  // Ids follow the C prefixes: 0x10 is 16 and 010 is 8. A line without a number and a line with an
  // empty text are left out, while a missing closing bar is accepted.
  const std::string text = dir_.Add("strings.txt",
                                    "1|first|\n0x10|sixteen|\n010|eight\n"
                                    "nonumber|x|\n5||\n7|a rather longer text that needs padding|\n");
  WyxResource* table = wyxCompileStringTable(text.c_str(), 3);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->type, kResStringTable);
  const std::string lib = dir_.Add("lib.so", "body");
  ASSERT_EQ(wyxAddResource(lib.c_str(), table, 0644), 0);
  // The table can go now, since the file has its own copy of the bytes.
  wyxFreeResource(table);

  uint64_t length = 0;
  StringRecord* first = wyxLoadStringTable(lib.c_str(), 3, &length);
  ASSERT_NE(first, nullptr);
  std::string all;
  // The links follow the order of the source lines and are not sorted by id, so 8 comes after 16
  // and 7 comes last.
  for (StringRecord* r = first; r; r = r->link) all += std::to_string(r->id) + "=" + r->text + ";";
  EXPECT_EQ(all, "1=first;16=sixteen;8=eight;7=a rather longer text that needs padding;");
  wyxFreeStringTable(first);

  testing::internal::CaptureStdout();
  // The output name below is relative, so the working directory decides where the file lands.
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  EXPECT_EQ(wyxStripStringTable(lib.c_str(), "out", 3, 1), 0);
  testing::internal::GetCapturedStdout();
  // The file name joins the given prefix and the table id 3. Ids come back as four hexadecimal
  // digits, so 010 in the source has become 0x0008.
  EXPECT_EQ(ReadText(dir_ / "out.S_3"),
            "0x0001|first|\n0x0010|sixteen|\n0x0008|eight|\n"
            "0x0007|a rather longer text that needs padding|\n");
}

}  // namespace
