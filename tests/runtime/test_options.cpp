// The options database: typing of option text, the process database and
// its getters, files, stand-alone databases, per-object option sets and the
// index-addressed records.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/gco_options.h"
#include "runtime/gco_props.h"
#include "runtime/rt_error.h"
#include "runtime/rt_format.h"
#include "runtime/rt_string.h"

namespace {

// The log handler is a free function without a context argument, so the collected lines sit in a
// file-level vector that the fixture and the tests can both reach.
std::vector<std::string> gLog;

// Lines of other levels are dropped here, so a test can compare gLog as a whole against the option
// messages it expects.
void CollectLog(uint32_t level, const char* text) {
  if (level == kLogOptions) gLog.push_back(text);
}

// Fixture that starts a test without a process database and checks at the end that the number of
// live runtime blocks is back where it was. A test must therefore unload the stand-alone databases
// it loads and discard the objects it creates; the process database is unloaded by TearDown.
class Options : public ::testing::Test {
 protected:
  void SetUp() override {
    GCO_Init();
    ErrorBind();  // error names are interned before the count is taken
    ini_UnloadGlobals();
    gLog.clear();
    previousHandler_ = ERR_SetLogHandler(CollectLog);
    previousMask_ = ERR_SetLogLevel(kLogOptions);
    // Taken as the last step, so that whatever the calls above allocate and keep belongs to the
    // baseline.
    live_ = rt_LiveBlocks();
  }
  void TearDown() override {
    // Has to come before the count is compared, or the blocks of a process database filled by the
    // test would look like a leak.
    ini_UnloadGlobals();
    ERR_SetLogHandler(previousHandler_);
    ERR_SetLogLevel(previousMask_);
    for (const std::string& f : files_) std::remove(f.c_str());
    // Fails in both directions: a higher count means the test left blocks behind, a lower one that
    // something from before the test was freed.
    EXPECT_EQ(rt_LiveBlocks(), live_);
    GCO_Done();
  }
  // A file in the temporary directory, removed after the test.
  std::string WriteFile(const std::string& name, const std::string& content) {
    // The process id keeps test processes that run at the same time from sharing a file. Two calls
    // within one test still need different names.
    std::string path = testing::TempDir() + name + "." + std::to_string(getpid());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    // The length comes from size(), so a zero byte inside the content reaches the file, where a
    // C-string write would stop at it.
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    files_.push_back(path);
    return path;
  }
  int64_t live_ = 0;
  rt_LogHandler previousHandler_ = nullptr;
  uint32_t previousMask_ = 0;
  std::vector<std::string> files_;
};

// ----- typing of option text ------------------------------------------------------

TEST_F(Options, ParsesTheSampleText) {
  // Six lines give four records: the line starting with a semicolon and the one without an equals
  // sign store nothing. Records keep the order of their lines, which lets rt_OptDBAt address them
  // by position below.
  rt_OptDB* db = ini_loadBuf(
      "FastCMYK = T\n"
      "ImageResizerMaxMB=256\n"
      "ShaderConvergence2 = .5\n"
      "EncodingDir = \"/usr/share/vomex/encodings\"\n"
      "; DeviceNSeparations = F\n"
      "a line without an equals sign\n");
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(rt_OptDBCount(db), 4);
  int32_t b = 0, i = 0;
  double d = 0;
  EXPECT_EQ(rt_OptDBFindBool(db, "FastCMYK", &b), 1);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(rt_OptDBFindInt(db, "ImageResizerMaxMB", &i), 1);
  EXPECT_EQ(i, 256);
  EXPECT_EQ(rt_OptDBAt(db, 1)->type, kOptInt);
  EXPECT_EQ(rt_OptDBFindDouble(db, "ShaderConvergence2", &d), 1);
  EXPECT_EQ(d, 0.5);
  // ".5" counts as a double although no digit stands before the point.
  EXPECT_EQ(rt_OptDBAt(db, 2)->type, kOptDouble);
  EXPECT_STREQ(ini_findstr(db, "EncodingDir"), "/usr/share/vomex/encodings");
  EXPECT_STREQ(rt_OptDBAt(db, 3)->key, "EncodingDir");
  // Valid positions run from 0 to the count minus one, here 0 to 3. The count itself and a
  // negative index give null instead of a failure.
  EXPECT_EQ(rt_OptDBAt(db, 4), nullptr);
  EXPECT_EQ(rt_OptDBAt(db, -1), nullptr);
  ini_unload(db);
}

// One row of the typing table: the text after the equals sign and the type it must get. Boolean
// and numeric rows are compared through number, string rows through text; the column that does not
// apply holds a filler.
struct TypingCase {
  const char* value;
  uint32_t type;
  double number;       // booleans, integers and doubles
  const char* text;    // strings
};

TEST_F(Options, TypesValuesByTheirText) {
  // The rows sit on the borders between types. A lone sign is a boolean, a minus with digits is a
  // number, and a plus with digits stays text. An exponent makes the value text, and so does a
  // boolean word such as TRUE. A leading quote is removed even when no closing one follows, while
  // quotes further inside are kept.
  const TypingCase cases[] = {
      {"+", kOptBool, 1, nullptr},
      {"y", kOptBool, 1, nullptr},
      {"-", kOptBool, 0, nullptr},
      {"n", kOptBool, 0, nullptr},
      {"-3", kOptInt, -3, nullptr},
      {"0", kOptInt, 0, nullptr},
      {"99999999999", kOptInt, INT32_MAX, nullptr},  // clamped as "%d" reads it
      {"1.2.3", kOptDouble, 1.2, nullptr},           // as far as it parses
      {"-.25", kOptDouble, -0.25, nullptr},
      {"1e5", kOptString, 0, "1e5"},
      {"+5", kOptString, 0, "+5"},
      {".", kOptString, 0, "."},
      {"TRUE", kOptString, 0, "TRUE"},
      {"", kOptString, 0, ""},
      {"\"quoted\"", kOptString, 0, "quoted"},
      {"\"open", kOptString, 0, "open"},
      {"\"\"", kOptString, 0, ""},
      {"a \"b\"", kOptString, 0, "a \"b\""},
  };
  for (const TypingCase& c : cases) {
    std::string text = std::string("key = ") + c.value + "\n";
    rt_OptDB* db = ini_loadBuf(text.c_str());
    rt_OptRecord* r = rt_OptDBAt(db, 0);
    ASSERT_NE(r, nullptr) << c.value;
    EXPECT_EQ(r->type, c.type) << c.value;
    if (c.type == kOptString) {
      EXPECT_STREQ(rt_OptDBFindString(db, "key"), c.text) << c.value;
    } else {
      // No row expects -1, so a finder that leaves its output untouched cannot pass by accident.
      double d = -1;
      int32_t b = -1;
      if (c.type == kOptBool) {
        EXPECT_EQ(rt_OptDBFindBool(db, "key", &b), 1);
        d = b;
      } else {
        // Integer rows are read through the double finder as well: "-3" is stored as kOptInt and
        // comes back as -3.0, so one number column serves both types.
        EXPECT_EQ(rt_OptDBFindDouble(db, "key", &d), 1);
      }
      EXPECT_EQ(d, c.number) << c.value;
    }
    ini_unload(db);
  }
}

TEST_F(Options, LinesCommentsAndRepeatedKeys) {
  // Seven lines give five records. "#hash" is a comment because its mark is the first character,
  // the second "dup" replaces the first, and ";indented" becomes a key because its mark comes
  // after blanks.
  rt_OptDB* db = ini_loadBuf(
      "  ;indented = 1\r\n"   // blanks first: not a comment
      "#hash = 2\n"
      "spaced key  =  two words  \r\n"
      "eq = a=b\n"
      "dup = 1\n"
      "dup = replaced\n"
      "last=7");  // no final line feed
  EXPECT_EQ(ini_findstr(db, "#hash"), nullptr);
  int32_t i = 0;
  EXPECT_EQ(rt_OptDBFindInt(db, ";indented", &i), 1);
  EXPECT_EQ(i, 1);
  // Blanks around the key and the value are trimmed, along with the carriage return, while the
  // blank inside each of them stays.
  EXPECT_STREQ(ini_findstr(db, "spaced key"), "two words");
  // The line is split at its first equals sign; a later one belongs to the value.
  EXPECT_STREQ(ini_findstr(db, "eq"), "a=b");
  // The repeat also changes the type: the record held the integer 1 and now holds text.
  EXPECT_STREQ(ini_findstr(db, "dup"), "replaced");
  EXPECT_EQ(rt_OptDBFindInt(db, "last", &i), 1);
  EXPECT_EQ(i, 7);
  EXPECT_EQ(rt_OptDBCount(db), 5);
  ini_unload(db);
  EXPECT_EQ(ini_findstr(nullptr, "x"), nullptr);
  ini_unload(nullptr);
}

TEST_F(Options, LongLinesAreCutNotSplit) {
  // The text past character 4,095 of a line is dropped, never read as a line.
  std::string longValue(4093, 'x');
  // The two characters of "a=" and the 4,093 x's fill the 4,095 exactly, so "tail=1" is the first
  // text past the cut. If it were read as a line of its own, the count would be 3.
  std::string text = "a=" + longValue + "tail=1\nb=2\n";
  rt_OptDB* db = ini_loadBuf(text.c_str());
  EXPECT_EQ(std::strlen(ini_findstr(db, "a")), 4093u);
  EXPECT_EQ(ini_findstr(db, "tail"), nullptr);
  EXPECT_EQ(rt_OptDBCount(db), 2);
  ini_unload(db);
}

// ----- the process database -----------------------------------------------------------

TEST_F(Options, WithoutADatabaseEveryGetterGivesItsDefault) {
  EXPECT_EQ(ini_GetBool("FastCMYK", 1), 1);
  EXPECT_EQ(ini_GetInt("ImageResizerMaxMB", 512), 512);
  EXPECT_EQ(ini_GetDouble("ShaderConvergence1", 0.25), 0.25);
  EXPECT_EQ(ini_GetString("EncodingDir"), nullptr);
  EXPECT_EQ(rt_OptionsPeek(), nullptr);  // reading creates nothing
  // The first setter creates the database. A key missing from an existing database must give the
  // default just as a missing database does.
  ini_SetInt("Other", 1);
  EXPECT_EQ(ini_GetInt("ImageResizerMaxMB", 512), 512);
  EXPECT_EQ(ini_GetBool(nullptr, 1), 1);
  // Reads that fall back to the default leave no log line.
  EXPECT_TRUE(gLog.empty());
}

TEST_F(Options, GettersConvertBetweenNumberTypes) {
  ini_LoadGlobals("one=1\ntwo=2\nreal=2.9\nnegative=-2.9\nthree=3\nhuge=1e99x\nflag=F\n");
  // Stored through the double setter because the plain digits 1000000000000 would be typed as an
  // integer and clamped on loading. This way the clamp is made by ini_GetInt.
  ini_SetDouble("big", 1e12);
  EXPECT_EQ(ini_GetBool("one", 0), 1);
  // The default 7 is no possible boolean, so getting it back proves that the stored value was
  // refused, not converted.
  EXPECT_EQ(ini_GetBool("two", 7), 7);      // an integer other than 0 or 1
  EXPECT_EQ(ini_GetBool("real", 7), 7);
  EXPECT_EQ(ini_GetInt("real", 0), 2);      // truncated toward zero
  EXPECT_EQ(ini_GetInt("negative", 0), -2);
  EXPECT_EQ(ini_GetInt("big", 0), INT32_MAX);
  EXPECT_EQ(ini_GetInt("flag", 5), 5);      // a boolean is no integer
  EXPECT_EQ(ini_GetDouble("three", 0), 3.0);
  EXPECT_EQ(ini_GetDouble("huge", 1), 1);   // a string
  EXPECT_STREQ(ini_GetString("huge"), "1e99x");
  // Conversion runs between number types; an integer is not turned into text for the string
  // getter.
  EXPECT_EQ(ini_GetString("three"), nullptr);
  EXPECT_EQ(ini_GetBool("flag", 1), 0);
}

TEST_F(Options, SettersRetypeAKey) {
  ini_SetString("k", "text");
  // The same record changes its type, so the count stays at 1 and the string getter no longer
  // finds the key.
  ini_SetInt("k", 4);
  EXPECT_EQ(ini_GetString("k"), nullptr);
  EXPECT_EQ(ini_GetInt("k", 0), 4);
  rt_OptDB* db = rt_OptionsPeek();
  EXPECT_EQ(rt_OptDBCount(db), 1);
  EXPECT_EQ(rt_OptDBAt(db, 0)->type, kOptInt);

  // A shorter text is written over the old one; a longer one gets new room.
  ini_SetString("s", "longer text");
  // The pointer is kept to compare addresses: "short" fits into the room of "longer text", so a
  // pointer obtained earlier sees its text change. After the longer text is set, the string is
  // fetched anew.
  const char* first = ini_GetString("s");
  ini_SetString("s", "short");
  EXPECT_EQ(ini_GetString("s"), first);
  EXPECT_STREQ(first, "short");
  ini_SetString("s", "a much longer text than before");
  EXPECT_STREQ(ini_GetString("s"), "a much longer text than before");

  // Object values hold a use; a new type drops it.
  MBuf* object = MBufNew(1);
  rt_OptDBSetObject(db, "o", gco::AsGeneric(object));
  EXPECT_EQ(GCO_GetUseCount(object), 2);
  Generic* found = rt_OptDBFindObject(db, "o");
  EXPECT_EQ(found, gco::AsGeneric(object));
  EXPECT_EQ(GCO_GetUseCount(object), 3);
  GCO_Discard(found);
  rt_OptDBSetBool(db, "o", 1);
  EXPECT_EQ(GCO_GetUseCount(object), 1);
  rt_OptDBSetObject(db, "o", gco::AsGeneric(object));  // dropped with the database
  // Leaves the database as the sole holder, so the object has to go in TearDown's unload, where
  // the live-block check would show it if it stayed.
  GCO_Discard(object);
}

TEST_F(Options, EachStoredKeyIsLoggedOnItsFirstRead) {
  ini_LoadGlobals("FastCMYK = T\nImageResizerMaxMB = 256\nShaderConvergence2 = .5\nDir = \"/x\"\n");
  // Eight reads lead to four lines: a second read of a key adds nothing, and neither does the
  // absent key.
  EXPECT_EQ(ini_GetBool("FastCMYK", 0), 1);
  EXPECT_EQ(ini_GetBool("FastCMYK", 0), 1);
  EXPECT_EQ(ini_GetInt("ImageResizerMaxMB", 0), 256);
  EXPECT_EQ(ini_GetInt("ImageResizerMaxMB", 0), 256);
  ini_GetDouble("ShaderConvergence2", 0);
  ini_GetString("Dir");
  ini_GetString("Dir");
  ini_GetInt("Absent", 3);
  char real[64];
  rt_snprintf(real, sizeof real, "Ini: GetFloat  ShaderConvergence2=%g (in thread)", 0.5);
  EXPECT_EQ(gLog, (std::vector<std::string>{"Ini: GetBool   FastCMYK=T (in thread)",
                                            "Ini: GetInt    ImageResizerMaxMB=256 (in thread)",
                                            real, "Ini: GetString Dir='/x' (in thread)"}));
}

// ----- files ----------------------------------------------------------------------------

TEST_F(Options, LoadsWholeLinesFromAFile) {
  // A line longer than a small read buffer stays one line; one longer than
  // the limit is cut, and its rest is not read as a line.
  std::string medium(2000, 'm');
  std::string tooLong(5000, 'z');
  // The explicit length 13 keeps the zero byte, which would otherwise end the literal after
  // "empty". That line must not stop the one after it from loading.
  std::string path = WriteFile("options_lines",
                               "medium=" + medium + "\r\n" + "cut=" + tooLong + "hidden=1\n" +
                                   "count=3\n" + std::string("empty\0byte=1\n", 13) + "after=2");
  EXPECT_EQ(rt_Options_Loaded(), 0);
  EXPECT_EQ(ini_LoadGlobalFile(path.c_str()), 1);
  EXPECT_EQ(rt_Options_Loaded(), 1);
  EXPECT_EQ(ini_GetString("medium"), medium);
  // The limit of 4,095 characters less the four of "cut=" leaves 4,091.
  EXPECT_EQ(std::strlen(ini_GetString("cut")), 4091u);
  EXPECT_EQ(ini_GetInt("hidden", -1), -1);
  EXPECT_EQ(ini_GetInt("count", 0), 3);
  EXPECT_EQ(ini_GetInt("after", 0), 2);
  EXPECT_EQ(ini_LoadGlobalFile((path + ".absent").c_str()), 0);
  ini_UnloadGlobals();
  EXPECT_EQ(rt_Options_Loaded(), 0);
  EXPECT_EQ(ini_GetInt("count", 9), 9);
}

TEST_F(Options, StandAloneDatabaseFromAFile) {
  std::string path = WriteFile("options_standalone", "name = value\n");
  rt_OptDB* db = ini_loadFile(path.c_str());
  ASSERT_NE(db, nullptr);
  EXPECT_STREQ(ini_findstr(db, "name"), "value");
  EXPECT_EQ(ini_GetString("name"), nullptr);  // the process database is untouched
  // The caller owns a database from ini_loadFile. TearDown unloads the process database, so this
  // one would be counted as a leak without the call.
  ini_unload(db);
  EXPECT_EQ(ini_loadFile((path + ".absent").c_str()), nullptr);
}

TEST_F(Options, ApplicationFileSitsBesideTheExecutable) {
  char exe[4097];
  // Rebuilds the path the loader must arrive at, the executable's path without its extension plus
  // the suffix: /bin/a.test gives /bin/a_optiontest.ini.
  ASSERT_GT(rt_getexename(exe, sizeof exe), 0);
  std::string base(exe);
  size_t slash = base.rfind('/');
  size_t dot = base.rfind('.');
  // A dot counts when it comes after the last slash. In /b.d/run it belongs to the directory, and
  // the path stays whole.
  if (dot != std::string::npos && dot > slash) base.resize(dot);
  std::string path = base + "_optiontest.ini";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("FromApplicationFile = y\n", f);
  std::fclose(f);
  // This file is not made by WriteFile, so it is registered by hand for removal in TearDown.
  files_.push_back(path);
  EXPECT_EQ(ini_LoadApplicationFile(nullptr, "_optiontest.ini"), 1);
  EXPECT_EQ(ini_GetBool("FromApplicationFile", 0), 1);
  EXPECT_EQ(ini_LoadApplicationFile(nullptr, "_no_such_file.ini"), 0);
}

// ----- per-object option sets ------------------------------------------------------------

TEST_F(Options, ObjectOptionSetsLiveWithTheObject) {
  MBuf* object = MBufNew(1);
  Generic* g = gco::AsGeneric(object);
  int32_t b = 0;
  // Looking up a value must not create the set: the attachment stays null until the first setter
  // runs.
  EXPECT_EQ(rt_Stuff_FindBool(g, "String", &b), 0);  // no set yet
  EXPECT_EQ(g->attachment, nullptr);
  rt_Stuff_SetBool(g, "String", 1);
  EXPECT_EQ(rt_Stuff_FindBool(g, "String", &b), 1);
  EXPECT_EQ(b, 1);
  rt_Stuff_fromBuf(g, "width = 12\nscale = 1.5\nname = \"n\"\n");
  int32_t i = 0;
  double d = 0;
  EXPECT_EQ(rt_Stuff_FindInt(g, "width", &i), 1);
  EXPECT_EQ(i, 12);
  EXPECT_EQ(rt_Stuff_FindFloat(g, "scale", &d), 1);
  EXPECT_EQ(d, 1.5);
  EXPECT_STREQ(rt_Stuff_FindString(g, "name"), "n");
  // These three values are not read back. They have to be freed together with the object, which
  // the live-block check confirms.
  rt_Stuff_SetInt(g, "n2", 5);
  rt_Stuff_SetFloat(g, "f2", 0.5);
  rt_Stuff_SetString(g, "s2", "t");
  MBuf* held = MBufNew(1);
  rt_Stuff_SetObject(g, "held", gco::AsGeneric(held));
  Generic* found = rt_Stuff_FindObject(g, "held");
  EXPECT_EQ(found, gco::AsGeneric(held));
  GCO_Discard(found);
  // The set is an rt_OptDB attached as a property, so the general property lookup finds it by
  // class.
  EXPECT_NE(PropsFind<rt_OptDB>(g), nullptr);
  GCO_Discard(object);  // the set and its object value go with it
  EXPECT_EQ(GCO_GetUseCount(held), 1);
  GCO_Discard(held);
  EXPECT_EQ(rt_Stuff_FindInt(nullptr, "width", &i), 0);
  EXPECT_EQ(rt_Stuff_FindString(nullptr, "name"), nullptr);
  rt_Stuff_SetBool(nullptr, "x", 1);  // ignored
}

// ----- index-addressed records ------------------------------------------------------------

TEST_F(Options, IndexedRecords) {
  rt_OptAR* a = rt_OptARNew();
  rt_OptARSetInt(a, -1, 10);  // appends at 0
  rt_OptARSetInt(a, -1, 11);  // appends at 1
  // Writing past the end extends the count to the index plus one, here 5, and leaves 2 and 3
  // without a record. Code that walks up to the count must expect such gaps.
  rt_OptARSetString(a, 4, "four");
  EXPECT_EQ(rt_OptARCount(a), 5);
  int32_t i = 0;
  EXPECT_EQ(rt_OptARFindInt(a, 1, &i), 1);
  EXPECT_EQ(i, 11);
  EXPECT_EQ(rt_OptARFindInt(a, 2, &i), 0);  // never written
  EXPECT_EQ(rt_OptARAt(a, 3), nullptr);
  EXPECT_EQ(rt_OptARAt(a, -1), nullptr);
  EXPECT_EQ(rt_OptARFindString(a, 5), nullptr);

  // A string record keeps its text buffer across a change of type.
  char* buffer = rt_OptARAt(a, 4)->buffer;
  rt_OptARSetBool(a, 4, 1);
  int32_t b = 0;
  EXPECT_EQ(rt_OptARFindBool(a, 4, &b), 1);
  EXPECT_EQ(rt_OptARFindString(a, 4), nullptr);
  rt_OptARSetString(a, 4, "iv");
  EXPECT_EQ(rt_OptARFindString(a, 4), buffer);
  EXPECT_STREQ(buffer, "iv");

  // Replaces the integer 10 stored at index 0. Read as an integer, 2.5 is truncated to 2, as in
  // the process database.
  rt_OptARSetDouble(a, 0, 2.5);
  double d = 0;
  EXPECT_EQ(rt_OptARFindDouble(a, 0, &d), 1);
  EXPECT_EQ(d, 2.5);
  EXPECT_EQ(rt_OptARFindInt(a, 0, &i), 1);
  EXPECT_EQ(i, 2);

  MBuf* object = MBufNew(1);
  rt_OptARSetObject(a, 1, gco::AsGeneric(object));
  Generic* found = rt_OptARFindObject(a, 1);
  EXPECT_EQ(found, gco::AsGeneric(object));
  GCO_Discard(found);
  // A far index extends the count without touching the records between.
  rt_OptARSetInt(a, 1000000, 1);
  EXPECT_EQ(rt_OptARCount(a), 1000001);
  GCO_Discard(a);  // drops the object value
  EXPECT_EQ(GCO_GetUseCount(object), 1);
  GCO_Discard(object);
}

}  // namespace
