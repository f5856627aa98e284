// Profile files: finding, reading and rewriting them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "host/wyxprofile.h"
#include "runtime_fixture.h"
#include "temp_dir.h"

namespace {

using testing_support::ReadText;
using testing_support::TempDir;

// Checks profile files by writing them into a temporary directory, calling the profile functions
// and comparing the answers or the whole file text. The fixture clears INIDIR before each test so
// that a setting from outside cannot redirect a lookup; the last test sets it on purpose. Reads go
// mostly through Get, which also verifies the returned length, while the rewriting test depends on
// the order of its steps, as each write starts from the file the previous one left.
class Profiles : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    unsetenv("INIDIR");
  }
  std::string Get(const std::string& file, const char* section, const char* key,
                  const char* fallback = "none") {
    char buf[128];
    // The return value counts the characters without the terminator, also when the fallback is
    // what gets copied.
    const int64_t n = GetPrivateProfileString(section, key, fallback, buf, sizeof buf, file.c_str());
    EXPECT_EQ(n, static_cast<int64_t>(std::strlen(buf)));
    return buf;
  }
  TempDir dir_;
};

TEST_F(Profiles, ReadingKeys) {
  const std::string ini = dir_.Add("a.ini",
                                   "; comment\r\n"
                                   "[Other]\r\n"
                                   "Driver=wrong\r\n"
                                   "[Filter]\r\n"
                                   "Driver = X\r\n"
                                   "ExtentCheck=Conditional ; trailing\r\n"
                                   "Quoted=\"a \"\"b\"\" c\"\r\n"
                                   "Empty\r\n"
                                   "Number=0x1f\r\n"
                                   "Mixed=12abc\r\n"
                                   "Letters=abc\r\n"
                                   "[filter]\r\n"
                                   "Late=found\r\n"
                                   "Last=no newline");
  // Section and key names match without regard to case, and a repeated section continues the
  // earlier one: "Late" stands under the second, lower-case header and is still found through
  // "Filter".
  struct Case {
    const char* section;
    const char* key;
    const char* want;
  } cases[] = {
      {"Filter", "Driver", "none"},  // the key is "Driver " with its blank
      {"Filter", "Driver ", " X"},
      {"FILTER", "extentcheck", "Conditional"},
      {"Filter", "Quoted", "a \"\"b\"\" c"},  // inner quotes stay as written
      {"Filter", "Empty", ""},
      {"Filter", "Late", "found"},  // a later section of the same name
      {"Filter", "Last", "no newline"},  // the last line counts without its line end
      {"Missing", "Driver", "none"},
      {"Other", "Driver", "wrong"},
  };
  for (const Case& c : cases) EXPECT_EQ(Get(ini, c.section, c.key), c.want) << c.key;
  // Numbers are read by prefix: 0x1f gives 31, and 12abc stops at the letter and gives 12. A value
  // without digits gives 0, since the fallback 7 is meant for a missing key.
  EXPECT_EQ(GetPrivateProfileInt("Filter", "Number", 7, ini.c_str()), 31);
  EXPECT_EQ(GetPrivateProfileInt("Filter", "Mixed", 7, ini.c_str()), 12);
  EXPECT_EQ(GetPrivateProfileInt("Filter", "Letters", 7, ini.c_str()), 0);
  EXPECT_EQ(GetPrivateProfileInt("Filter", "Nothing", 7, ini.c_str()), 7);
  // A null buffer of size 0 is accepted and answers 0, and so is a null fallback in the next call.
  EXPECT_EQ(GetPrivateProfileString("", "Driver", "d", nullptr, 0, ini.c_str()), 0);
  EXPECT_EQ(GetPrivateProfileString("Filter", "Driver", nullptr, nullptr, 0, ini.c_str()), 0);
  EXPECT_EQ(Get(dir_ / "missing.ini", "Filter", "Driver", "dflt"), "dflt");
  char small[4];
  // Four bytes hold three characters and the terminator, so "found" is cut to "fou" and the answer
  // is the cut length.
  EXPECT_EQ(GetPrivateProfileString("Filter", "Late", "", small, sizeof small, ini.c_str()), 3);
  EXPECT_STREQ(small, "fou");
}

TEST_F(Profiles, KeyNamesOfASection) {
  const std::string ini = dir_.Add("b.ini", "[A]\nx=1\ny=2\n[B]\nz=3\n");
  char buf[16];
  // The filler makes sure that the zeros compared below were written by the call.
  std::memset(buf, 0x7F, sizeof buf);
  // A null key asks for the names of the keys, each ended by a zero, with one more zero after the
  // last.
  EXPECT_EQ(GetPrivateProfileString("A", nullptr, "", buf, sizeof buf, ini.c_str()), 2);
  EXPECT_EQ(std::memcmp(buf, "x\0y\0\0", 5), 0);
  char tiny[4];
  // The full list needs 5 bytes. With 4 the answer is the size less one, and the buffer still ends
  // in two zeros.
  EXPECT_EQ(GetPrivateProfileString("A", nullptr, "", tiny, sizeof tiny, ini.c_str()), 3);
  EXPECT_EQ(tiny[2], 0);
  EXPECT_EQ(tiny[3], 0);
}

TEST_F(Profiles, RewritingKeepsTheRestAndTheLineEnds) {
  const std::string ini = dir_.Add("c.ini", "[S]\r\na=1\r\nb=2\r\n[T]\r\nc=3\r\n");
  // Fixed permissions make the later comparison independent of the umask.
  chmod(ini.c_str(), 0644);
  WritePrivateProfileString("S", "a", "10", ini.c_str());
  EXPECT_EQ(ReadText(ini), "[S]\r\na=10\r\nb=2\r\n[T]\r\nc=3\r\n");
  // A new key goes to the end of its own section, before [T], and takes over the CR LF line ends.
  WritePrivateProfileString("S", "new", "v", ini.c_str());
  EXPECT_EQ(ReadText(ini), "[S]\r\na=10\r\nb=2\r\nnew=v\r\n[T]\r\nc=3\r\n");
  WritePrivateProfileString("T", "c", nullptr, ini.c_str());  // the only key: the section goes
  EXPECT_EQ(ReadText(ini), "[S]\r\na=10\r\nb=2\r\nnew=v\r\n");
  // A null key removes the whole section. The file itself stays, now empty.
  WritePrivateProfileString("S", nullptr, nullptr, ini.c_str());
  EXPECT_EQ(ReadText(ini), "");
  WritePrivateProfileString("U", "k", "\"quoted\"", ini.c_str());
  EXPECT_EQ(Get(ini, "U", "k"), "quoted");
  struct stat st {};
  ASSERT_EQ(stat(ini.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // the permissions survive the rewrite
  // No temporary file is left beside the profile.
  int files = 0;
  // The count has to come before new.ini is created in the same directory.
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1);

  const std::string fresh = dir_ / "new.ini";
  WritePrivateProfileString("Filter", "Driver", "PS", fresh.c_str());
  // In a new file the section is preceded by an empty line, and lines end in a plain LF.
  EXPECT_EQ(ReadText(fresh), "\n[Filter]\nDriver=PS\n");
}

TEST_F(Profiles, FindingTheProfileThroughIniDir) {
  TempDir other;
  other.Add("libvomex.ini", "[Filter]\nk=from inidir\n");
  setenv("INIDIR", other.path().c_str(), 1);
  char path[260] = "";
  // The profile name is derived from the module's: libvomex.so leads to libvomex.ini, looked up in
  // INIDIR. Here 0 means found and 1 means not found.
  EXPECT_EQ(GetProfileDirectory(path, sizeof path, "/usr/lib/libvomex.so"), 0);
  EXPECT_EQ(std::string(path), other / "libvomex.ini");
  char relative[260] = "libvomex.ini";
  // The open call also replaces the relative name in the buffer with the path it used, hence the
  // large buffer.
  WyxHandle h = INIopen(relative, sizeof relative, kWyxRead);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(std::string(relative), other.path() + "/libvomex.ini");
  INIclose(h);
  // A profile path that does not fit is not written back.
  char shortBuf[8] = "";
  EXPECT_EQ(GetProfileDirectory(shortBuf, sizeof shortBuf, "/usr/lib/libvomex.so"), 1);
  // An "INIDIR" too long for its field is ignored.
  setenv("INIDIR", std::string(200, 'd').c_str(), 1);
  char p2[260] = "";
  EXPECT_EQ(GetProfileDirectory(p2, sizeof p2, "/x/none.so"), 1);
  unsetenv("INIDIR");
}

}  // namespace
