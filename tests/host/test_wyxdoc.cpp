// Compound-file storage: files written and read back, cross-checked with
// Debian's python3-olefile when it is installed, and damaged files refused
// or cut short without a crash or a hang.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host/wyxdoc.h"
#include "runtime_fixture.h"
#include "temp_dir.h"

namespace {

using testing_support::HaveTool;
using testing_support::ReadText;
using testing_support::TempDir;
using testing_support::WriteFile;

// The tests build a compound file through the wyx calls, close it, and then check it by reading it
// back, by looking at raw header fields or by handing it to olefile. The handles nest: a file
// holds storages, a storage holds streams, and they are closed from the inside out before the
// bytes on disk are examined. DamagedFiles takes the same sample, alters its bytes and runs the
// readers over the result. The test data repeats every 256 bytes but shifts by one with each
// 512-byte sector, so neighbouring sectors that change places are noticed.
std::string Pattern(size_t n, int seed) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed * 7 + (i >> 9)) & 0xFF);
  return s;
}

class CompoundFiles : public RuntimeTest {
 protected:
  // The name goes to wyxOpen as a writable, zero-terminated copy. The null open block makes it a
  // file on disk.
  WyxHandle OpenFile(const std::string& path, uint64_t flags) {
    std::vector<char> name(path.begin(), path.end());
    name.push_back(0);
    return wyxOpen(name.data(), nullptr, flags);
  }
  bool WriteStream(WyxHandle storage, const char* name, const std::string& data) {
    WyxHandle s = wyxCreateStream(storage, name);
    if (!s) return false;
    // The piece size follows from the offset: 5000 bytes go out as 1, 2, 4 and so on up to 2048,
    // which reaches 4095, and then the last 905. Writes thus start and end off the sector
    // boundaries.
    for (size_t at = 0; at < data.size();) {  // in uneven pieces
      const size_t n = std::min<size_t>(data.size() - at, 1 + (at % 3001));
      if (wyxWrite(s, data.data() + at, static_cast<int64_t>(n)) != static_cast<int64_t>(n)) return false;
      at += n;
    }
    return wyxCloseStream(s) == 0;
  }
  // A stream that cannot be opened gives a marker text, so a missing stream differs from an empty
  // one. The loop ends on a read of 0 and on a negative result alike, and what was read up to then
  // is returned.
  std::string ReadStream(WyxHandle storage, const char* name) {
    WyxHandle s = wyxOpenStream(storage, name);
    if (!s) return "<missing>";
    std::string out;
    char buf[777];
    int64_t n;
    while ((n = wyxRead(s, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    wyxCloseStream(s);
    return out;
  }
  // Writes the sample file: streams in the mini stream and in sectors, a
  // storage with a stream of its own.
  void WriteSample(const std::string& path) {
    WyxHandle file = OpenFile(path, kWyxCreate | 1);
    ASSERT_NE(file, nullptr);
    // A null parent makes this the root storage; Sub below is given the root as its parent
    // instead.
    WyxHandle root = wyxCreateStorage(file, nullptr, "Root Entry");
    ASSERT_NE(root, nullptr);
    ASSERT_TRUE(WriteStream(root, "Small", small_));
    ASSERT_TRUE(WriteStream(root, "Big", big_));
    WyxHandle sub = wyxCreateStorage(file, root, "Sub");
    ASSERT_NE(sub, nullptr);
    ASSERT_TRUE(WriteStream(sub, "Inner", inner_));
    ASSERT_TRUE(WriteStream(root, "Tiny", "x"));
    EXPECT_EQ(wyxCreateStream(root, "Small"), nullptr);  // a sibling of the same name
    // A directory entry holds 31 characters and a terminator, so this name is refused.
    EXPECT_EQ(wyxCreateStream(root, "A name far longer than thirty-one characters"), nullptr);
    // Children are closed before their parent and the file last; the bytes on disk are complete
    // only after that.
    EXPECT_EQ(wyxCloseStorage(sub), 0);
    EXPECT_EQ(wyxCloseStorage(root), 0);
    EXPECT_EQ(wyxClose(file), 0);
  }
  // The format keeps streams shorter than 4096 bytes in 64-byte mini sectors. 100 bytes take 2 of
  // them and 2000 take 32, while 5000 bytes go into 10 ordinary sectors of 512.
  const std::string small_ = Pattern(100, 1);
  const std::string big_ = Pattern(5000, 2);
  const std::string inner_ = Pattern(2000, 3);
  TempDir dir_;
};

TEST_F(CompoundFiles, WrittenFilesReadBack) {
  const std::string path = dir_ / "sample.cfb";
  WriteSample(path);
  const std::string bytes = ReadText(path);
  // The header alone fills 512 bytes, and the rest is made of whole sectors.
  ASSERT_GE(bytes.size(), 512u);
  EXPECT_EQ(bytes.size() % 512, 0u);
  EXPECT_EQ(bytes.compare(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"), 0);

  WyxHandle file = OpenFile(path, kWyxRead);
  WyxHandle root = wyxOpenStorage(file, "");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(ReadStream(root, "Small"), small_);  // through the MiniFAT and the root's chain
  EXPECT_EQ(ReadStream(root, "big"), big_);      // names compare without regard to case
  EXPECT_EQ(ReadStream(root, "Tiny"), "x");
  EXPECT_EQ(ReadStream(root, "Inner"), "<missing>");  // only the storage's own children
  WyxHandle sub = wyxOpenStorage(root, "SUB");
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(ReadStream(sub, "Inner"), inner_);

  WyxHandle s = wyxOpenStream(root, "Big");
  char buf[16];
  // From the end, a stream's offset counts backwards: 5000 - 10 = 4990. This differs from wyxSeek
  // on a plain file, where the offset is added.
  EXPECT_EQ(wyxSeek(s, 10, 2), 4990);
  EXPECT_EQ(wyxRead(s, buf, 16), 10);
  EXPECT_EQ(std::string(buf, 10), big_.substr(4990));
  EXPECT_EQ(wyxRead(s, buf, 16), 0);  // at the end
  // Minus 5 would lead to 5005, past the end, and the position stops at 5000 instead of the call
  // failing.
  EXPECT_EQ(wyxSeek(s, -5, 2), 5000);
  // Byte 4095 is the last of the stream's eighth sector, so the next two bytes lie in two sectors.
  EXPECT_EQ(wyxSeek(s, 4095, 0), 4095);
  EXPECT_EQ(wyxRead(s, buf, 2), 2);  // across a sector boundary
  EXPECT_EQ(std::string(buf, 2), big_.substr(4095, 2));
  wyxCloseStream(s);
  EXPECT_EQ(wyxCloseStorage(sub), 0);
  EXPECT_EQ(wyxCloseStorage(root), 0);
  wyxClose(file);

  // A limit on FAT sectors refuses every file that has at least that many.
  file = OpenFile(path, kWyxRead);
  EXPECT_EQ(wyxOpenStorage_ex(file, "", 1), nullptr);
  root = wyxOpenStorage_ex(file, "", 100);
  EXPECT_NE(root, nullptr);
  wyxCloseStorage(root);
  wyxClose(file);
}

// Going back in a stream that is still being written must replace bytes 100 to 109 only; neither
// the bytes behind them nor the length may be lost when it closes.
TEST_F(CompoundFiles, RewritingBeforeTheEndKeepsTheRest) {
  const std::string path = dir_ / "rewrite.cfb";
  WyxHandle file = OpenFile(path, kWyxCreate | 1);
  WyxHandle root = wyxCreateStorage(file, nullptr, "Root Entry");
  // One size on each side of the 4096-byte limit, so both the mini stream and ordinary sectors are
  // covered.
  for (size_t size : {1000u, 9000u}) {
    const std::string name = "S" + std::to_string(size);
    WyxHandle s = wyxCreateStream(root, name.c_str());
    const std::string data = Pattern(size, 5);
    EXPECT_EQ(wyxWrite(s, data.data(), static_cast<int64_t>(size)), static_cast<int64_t>(size));
    EXPECT_EQ(wyxSeek(s, 100, 0), 100);
    EXPECT_EQ(wyxWrite(s, "0123456789", 10), 10);
    wyxCloseStream(s);
  }
  wyxCloseStorage(root);
  wyxClose(file);
  file = OpenFile(path, kWyxRead);
  root = wyxOpenStorage(file, "");
  ASSERT_NE(root, nullptr);
  for (size_t size : {1000u, 9000u}) {
    std::string want = Pattern(size, 5);
    want.replace(100, 10, "0123456789");
    EXPECT_EQ(ReadStream(root, ("S" + std::to_string(size)).c_str()), want) << size;
  }
  wyxCloseStorage(root);
  wyxClose(file);
}

TEST_F(CompoundFiles, LargeFilesUseDifatSectors) {
  // More than 109 FAT sectors: the FAT sector list continues in DIFAT sectors.
  const std::string path = dir_ / "large.cfb";
  // 8 MiB are 16384 sectors. A FAT sector has 128 links, so the data alone needs 128 FAT sectors,
  // more than the 109 the header can list.
  const std::string data = Pattern(8u << 20, 9);
  WyxHandle file = OpenFile(path, kWyxCreate | 1);
  WyxHandle root = wyxCreateStorage(file, nullptr, "Root Entry");
  ASSERT_TRUE(WriteStream(root, "Large", data));
  EXPECT_EQ(wyxCloseStorage(root), 0);
  wyxClose(file);
  const std::string bytes = ReadText(path);
  // Reads a header field in the host's byte order, which has to be little-endian to match the
  // file.
  const auto u32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  EXPECT_GT(u32(44), 109u);  // FAT sectors
  EXPECT_GE(u32(72), 1u);    // DIFAT sectors
  file = OpenFile(path, kWyxRead);
  root = wyxOpenStorage(file, "");
  ASSERT_NE(root, nullptr);
  // Compared as a truth value, so a mismatch does not print two 8 MiB strings.
  EXPECT_TRUE(ReadStream(root, "Large") == data);
  wyxCloseStorage(root);
  wyxClose(file);
}

TEST_F(CompoundFiles, AnotherReaderAgrees) {
  if (std::system("/usr/bin/python3 -c 'import olefile' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-olefile not installed";
  const std::string path = dir_ / "sample.cfb";
  WriteSample(path);
  // With raise_defects at its lowest level olefile throws even on doubtful structures, the script
  // then exits with an error, and the check of its status below fails.
  const std::string script = dir_.Add("check.py",
                                      "import olefile, sys, hashlib\n"
                                      "ole = olefile.OleFileIO(sys.argv[1], raise_defects=olefile.DEFECT_POTENTIAL)\n"
                                      "for entry in sorted(ole.listdir()):\n"
                                      "    data = ole.openstream(entry).read()\n"
                                      "    print('/'.join(entry), len(data), hashlib.sha1(data).hexdigest())\n");
  const std::string out = dir_ / "out.txt";
  ASSERT_EQ(std::system(("/usr/bin/python3 " + script + " " + path + " > " + out).c_str()), 0);
  // The expected hashes come from sha1sum. Its output ends in a newline, so only the 40 hex digits
  // are kept.
  auto sha = [&](const std::string& s) {
    const std::string f = dir_.Add("blob", s);
    const std::string o = dir_ / "sha.txt";
    std::system(("sha1sum " + f + " | cut -d' ' -f1 > " + o).c_str());
    std::string h = ReadText(o);
    return h.substr(0, 40);
  };
  // The lines stand in the order of the script's sorted listing, where Small comes before Sub.
  const std::string want = "Big 5000 " + sha(big_) + "\n" + "Small 100 " + sha(small_) + "\n" +
                           "Sub/Inner 2000 " + sha(inner_) + "\n" + "Tiny 1 " + sha("x") + "\n";
  EXPECT_EQ(ReadText(out), want);
}

// The sample file with one change.
class DamagedFiles : public CompoundFiles {
 protected:
  // The contents read are ignored: the check is that the calls return. Opening the file must still
  // succeed, because the damage is met only when the storage is opened.
  void Check(const std::string& bytes, const char* what) {
    const std::string path = dir_.Add("damaged.cfb", bytes);
    WyxHandle file = OpenFile(path, kWyxRead);
    ASSERT_NE(file, nullptr);
    if (WyxHandle root = wyxOpenStorage(file, "")) {
      for (const char* name : {"Small", "Big", "Tiny"}) ReadStream(root, name);  // ends, whatever it gives
      if (WyxHandle sub = wyxOpenStorage(root, "Sub")) {
        ReadStream(sub, "Inner");
        wyxCloseStorage(sub);
      }
      wyxCloseStorage(root);
    }
    wyxClose(file);
    SUCCEED() << what;
  }
};

TEST_F(DamagedFiles, AreRefusedOrCutShort) {
  const std::string path = dir_ / "sample.cfb";
  WriteSample(path);
  const std::string good = ReadText(path);
  // The string is taken by value, so the good bytes stay unchanged for the next case.
  auto set32 = [](std::string s, size_t at, uint32_t v) {
    std::memcpy(&s[at], &v, 4);
    return s;
  };
  // Offset 76 holds the first entry of the header's FAT sector list.
  const uint32_t firstFat = [&] {
    uint32_t v;
    std::memcpy(&v, good.data() + 76, 4);
    return v;
  }();
  // Sector 0 starts right after the 512-byte header, hence the added one.
  const size_t fatAt = (firstFat + 1) * 512;
  struct Case {
    const char* what;
    std::string bytes;
    // False demands that the root be refused. True demands nothing, since such a file may open or
    // not.
    bool opens;
  } cases[] = {
      {"bad signature", set32(good, 0, 0), false},
      {"FAT count beyond the file", set32(good, 44, 0x7FFFFFFF), false},
      {"no FAT sector", set32(good, 44, 0), false},
      {"FAT sector outside the file", set32(good, 76, 0x00FFFFFF), false},
      {"directory outside the file", set32(good, 48, 0x00FFFFF0), false},
      {"DIFAT count beyond the file", set32(set32(good, 44, 200), 72, 0x7FFFFFFF), false},
      {"truncated to the header", good.substr(0, 512), false},
      {"every FAT link to itself", [&] {
         std::string s = good;
         // Sector i is followed by sector i, so a chain walk without a bound would never end.
         for (uint32_t i = 0; i < 128; ++i) std::memcpy(&s[fatAt + 4 * i], &i, 4);
         return s;
       }(), true},
      {"every FAT link out of range", [&] {
         std::string s = good;
         for (uint32_t i = 0; i < 128; ++i) {
           // The links differ from one another but all lie far beyond the last sector.
           const uint32_t v = 0x00FFFFFF - i;
           std::memcpy(&s[fatAt + 4 * i], &v, 4);
         }
         return s;
       }(), true},
      {"truncated in the middle", good.substr(0, good.size() / 2), true},
  };
  for (const Case& c : cases) {
    const std::string p = dir_.Add("case.cfb", c.bytes);
    WyxHandle file = OpenFile(p, kWyxRead);
    WyxHandle root = wyxOpenStorage(file, "");
    if (!c.opens) EXPECT_EQ(root, nullptr) << c.what;
    if (root) wyxCloseStorage(root);
    wyxClose(file);
    // The case is opened a second time here, to read its streams as well.
    Check(c.bytes, c.what);
  }
  // A directory whose sibling links run in a circle: every entry's links
  // point back at the root's child.
  {
    std::string s = good;
    uint32_t dirSector;
    std::memcpy(&dirSector, good.data() + 48, 4);
    const size_t at = (dirSector + 1) * 512;
    // A directory sector has four 128-byte entries, with the root as entry 0. The sibling links
    // are at offsets 68 and 72, and entry 1 ends up linked to itself.
    for (int e = 1; e < 4; ++e) {
      const uint32_t one = 1;
      std::memcpy(&s[at + e * 128 + 68], &one, 4);
      std::memcpy(&s[at + e * 128 + 72], &one, 4);
    }
    Check(s, "sibling circle");
  }
  // Random damage anywhere.
  std::mt19937 rng(1234);
  for (int round = 0; round < 300; ++round) {
    std::string s = good;
    const int flips = 1 + static_cast<int>(rng() % 8);
    for (int k = 0; k < flips; ++k) s[rng() % s.size()] = static_cast<char>(rng());
    Check(s, "random");
  }
}

}  // namespace
