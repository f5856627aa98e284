// Buffered streams and typed I/O of the host framework, on files, memory
// blocks and I/O procedures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/wyxio.h"
#include "runtime_fixture.h"
#include "temp_dir.h"

namespace {

using testing_support::ReadText;
using testing_support::TempDir;

// The tests drive one stream interface over three kinds of backing: a file on disk, a block of
// global memory and a caller's I/O procedure. The open block given to wyxOpen selects the kind,
// with null standing for a file. Data passes through a buffer, so a written file is complete only
// after wyxClose, and the tests close the writer before they open a reader or look at the file.
// Above the raw reads and writes they check lines, typed values and records described by format
// strings, whose settings belong to the open handle and must be made again on the reading side.
class WyxStreams : public RuntimeTest {
 protected:
  WyxHandle Open(const std::string& path, uint64_t flags) {
    std::vector<char> name(path.begin(), path.end());
    name.push_back(0);
    return wyxOpen(name.data(), nullptr, flags);
  }
  TempDir dir_;
};

TEST_F(WyxStreams, FileRoundTripAcrossTheBufferWindow) {
  const std::string path = dir_ / "big.bin";
  std::vector<unsigned char> data(20000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7);
  WyxHandle out = Open(path, kWyxCreate | 1);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(wyxWrite(out, data.data(), 20000), 20000);
  // One full window went to the file before the rest.
  EXPECT_EQ(static_cast<int64_t>(ReadText(path).size()), kWyxBufferSize);
  // Closing writes out what is still buffered, which brings the file to its full 20000 bytes.
  EXPECT_EQ(wyxClose(out), 0);
  EXPECT_EQ(ReadText(path).size(), 20000u);

  WyxHandle in = Open(path, kWyxRead);
  ASSERT_NE(in, nullptr);
  std::vector<unsigned char> back(20000);
  // The read is larger than the window, so the buffer has to be refilled on the way.
  EXPECT_EQ(wyxRead(in, back.data(), 20000), 20000);
  EXPECT_EQ(back, data);
  EXPECT_EQ(wyxRead(in, back.data(), 10), 0);  // the end
  // Seeks: inside, before and after the window; past the end is refused.
  EXPECT_EQ(wyxSeek(in, 100, 0), 100);
  unsigned char b = 0;
  EXPECT_EQ(wyxRead(in, &b, 1), 1);
  EXPECT_EQ(b, data[100]);
  // An offset of 0 from the current position just reports it: 100 plus the one byte read.
  EXPECT_EQ(wyxSeek(in, 0, 1), 101);
  // On a file the offset is added to the end: 20000 - 1 = 19999.
  EXPECT_EQ(wyxSeek(in, -1, 2), 19999);
  EXPECT_EQ(wyxRead(in, &b, 1), 1);
  EXPECT_EQ(b, data[19999]);
  EXPECT_EQ(wyxSeek(in, 20010, 0), -1);
  EXPECT_EQ(wyxSeek(in, -5, 0), -1);
  // 7 is not one of the origins 0, 1 and 2.
  EXPECT_EQ(wyxSeek(in, 5, 7), -1);
  // A negative count is refused before the null buffer matters.
  EXPECT_EQ(wyxRead(in, nullptr, -1), -1);
  EXPECT_EQ(wyxClose(in), 0);
  EXPECT_EQ(wyxClose(nullptr), -1);
}

TEST_F(WyxStreams, UpdateKeepsTheContentAndCreateEmptiesIt) {
  const std::string path = dir_.Add("f.txt", "0123456789");
  // The update flag keeps the old content, so the two bytes written at offset 4 replace "45" and
  // the rest stays.
  WyxHandle h = Open(path, kWyxCreate | kWyxUpdate);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(wyxSeek(h, 4, 0), 4);
  EXPECT_EQ(wyxWrite(h, "ab", 2), 2);
  EXPECT_EQ(wyxClose(h), 0);
  EXPECT_EQ(ReadText(path), "0123ab6789");
  // Without the update flag the file is emptied by the open itself; nothing is written here.
  h = Open(path, kWyxCreate | 1);
  wyxClose(h);
  EXPECT_EQ(ReadText(path), "");
  EXPECT_EQ(Open(dir_ / "missing", kWyxRead), nullptr);
}

TEST_F(WyxStreams, ExistenceDeleteAndCopy) {
  const std::string path = dir_.Add("a.bin", std::string(10000, 'q'));
  // With kWyxExists and kWyxDelete the result is an answer cast to a handle, 1 for yes and -1 for
  // no. It is no stream and must not be closed.
  EXPECT_EQ(reinterpret_cast<intptr_t>(Open(path, kWyxExists)), 1);
  EXPECT_EQ(reinterpret_cast<intptr_t>(Open(dir_ / "nope", kWyxExists)), -1);
  const std::string copy = dir_ / "b.bin";
  EXPECT_EQ(wyxCopy(path.c_str(), copy.c_str()), 0);
  EXPECT_EQ(ReadText(copy), std::string(10000, 'q'));
  EXPECT_EQ(reinterpret_cast<intptr_t>(Open(copy, kWyxDelete)), 1);
  // The deleted file reads as empty text.
  EXPECT_EQ(ReadText(copy), "");
  EXPECT_NE(wyxCopy((dir_ / "nope").c_str(), copy.c_str()), 0);
}

TEST_F(WyxStreams, MemoryStreamsReadEveryByteAndGrowWhenWritten) {
  // A document handed over in memory keeps its trailing zero bytes.
  WyxMem mem = GlobalAlloc(0, 5);
  // The length is given because the data ends in zero bytes, which a string copy would drop.
  std::memcpy(GlobalLock(mem), "AB\xFF\0\0", 5);
  void* data = GlobalLock(mem);
  // The block takes the address of the pointer, not the pointer, so that the stream can store a
  // new one when the memory moves.
  WyxOpenBlock block{&data, 5, 0, nullptr, nullptr, nullptr};
  char empty[1] = {0};
  WyxHandle in = wyxOpen(empty, &block, kWyxRead);
  ASSERT_NE(in, nullptr);
  char buf[8] = {};
  EXPECT_EQ(wyxRead(in, buf, 8), 5);
  EXPECT_EQ(std::memcmp(buf, "AB\xFF\0\0", 5), 0);
  // The answer is all or nothing: 5 bytes can be had, 6 cannot, and the second call gives 0 rather
  // than 5. The read above has already taken all 5.
  EXPECT_EQ(wyxCheckBuf(in, 5), 5);
  EXPECT_EQ(wyxCheckBuf(in, 6), 0);
  // Seeking to the end of a block the data fills leaves the caller's block alone.
  EXPECT_EQ(wyxSeek(in, 0, 2), 5);
  EXPECT_EQ(wyxSeek(in, 5, 0), 5);
  EXPECT_EQ(wyxRead(in, buf, 1), 0);
  // The pointer still belongs to the first block, so nothing was reallocated.
  EXPECT_EQ(GlobalHandle(data), mem);
  EXPECT_EQ(wyxSeek(in, 6, 0), -1);
  wyxClose(in);

  // The same 5-byte block is now written with 100 bytes and has to grow. From here on the memory
  // is reached through data, since mem may no longer name it.
  WyxOpenBlock writeBlock{&data, 5, 16, nullptr, nullptr, nullptr};
  WyxHandle out = wyxOpen(empty, &writeBlock, kWyxCreate);
  ASSERT_NE(out, nullptr);
  std::string text(100, 'x');
  EXPECT_EQ(wyxWrite(out, text.data(), 100), 100);
  EXPECT_EQ(wyxSeek(out, 0, 2), 100);
  EXPECT_EQ(wyxClose(out), 0);
  EXPECT_GE(GlobalSize(GlobalHandle(data)), 100u);  // the caller's pointer followed the growth
  EXPECT_EQ(std::string(static_cast<char*>(data), 100), text);
  GlobalFree(GlobalHandle(data));

  // A block without a data pointer cannot be opened.
  WyxOpenBlock none{nullptr, 0, 0, nullptr, nullptr, nullptr};
  EXPECT_EQ(wyxOpen(empty, &none, kWyxRead), nullptr);
}

// An I/O procedure over a string, counting its calls.
struct ProcState {
  std::string bytes;
  // Reads and seeks move this position; writes ignore it and append to the end.
  size_t at = 0;
  int opens = 0, closes = 0;
};

// Opening returns the state itself, so the cast of data holds both for the pointer from the open
// block and for the result of the open.
intptr_t StringProc(void* data, int32_t op, void* buffer, intptr_t count) {
  auto* s = static_cast<ProcState*>(data);
  switch (op) {
    case kWyxOpOpen:
      ++s->opens;
      return reinterpret_cast<intptr_t>(s);
    case kWyxOpRead: {
      // A request beyond the end is cut to what is left, and 0 tells the caller that the end is
      // reached.
      const size_t n = std::min<size_t>(static_cast<size_t>(count), s->bytes.size() - s->at);
      std::memcpy(buffer, s->bytes.data() + s->at, n);
      s->at += n;
      return static_cast<intptr_t>(n);
    }
    case kWyxOpWrite:
      s->bytes.append(static_cast<char*>(buffer), static_cast<size_t>(count));
      return count;
    case kWyxOpSeek:
      // The target arrives through the buffer as an absolute 64-bit position; count is not used.
      s->at = static_cast<size_t>(*static_cast<int64_t*>(buffer));
      return static_cast<intptr_t>(s->at);
    case kWyxOpClose:
      ++s->closes;
      return 0;
    default:
      return -1;
  }
}

TEST_F(WyxStreams, ProcedureStreams) {
  ProcState state;
  state.bytes = "line one\r\nline two\n";
  WyxOpenBlock block{&state, 0, 0, nullptr, StringProc, nullptr};
  char name[] = "doc";
  WyxHandle h = wyxOpen(name, &block, kWyxRead);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(state.opens, 1);
  char line[64];
  // The length leaves out the line end: 8 for "line one", with both the CR and the LF consumed.
  EXPECT_EQ(wyxReadLine(h, line, sizeof line), 8);
  EXPECT_STREQ(line, "line one");
  EXPECT_EQ(wyxSeek(h, 0, 0), 0);
  EXPECT_EQ(wyxWrite(h, "!", 1), 1);
  EXPECT_EQ(wyxClose(h), 0);
  // The procedure is closed exactly once. Where the "!" lands is not checked.
  EXPECT_EQ(state.closes, 1);
}

TEST_F(WyxStreams, LinesAndLineEnds) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
    // 0 is CR LF, 1 is CR alone, 2 is LF alone, and -1 means that no line end was found.
    int32_t format;
  } cases[] = {
      {"ab\r\ncd\r\n", {"ab", "cd"}, 0},
      {"ab\rcd\r", {"ab", "cd"}, 1},
      {"ab\ncd\n", {"ab", "cd"}, 2},
      // A last line without its line end is read too.
      {"ab\ncd", {"ab", "cd"}, 2},
      {"ab", {"ab"}, -1},
      {"", {}, -1},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = dir_.Add("lines" + std::to_string(n++), c.bytes);
    WyxHandle h = Open(path, kWyxRead);
    ASSERT_NE(h, nullptr);
    // Asking for the format must not use up any input, because the lines are then read from the
    // first one on.
    EXPECT_EQ(wyxGetLineFormat(h), c.format) << c.bytes;
    char line[64];
    std::vector<std::string> got;
    // An empty line has length 0, so only a negative length ends the loop.
    int64_t len;
    while ((len = wyxReadLine(h, line, sizeof line)) >= 0) got.emplace_back(line, static_cast<size_t>(len));
    EXPECT_EQ(got, c.lines) << c.bytes;
    wyxClose(h);
  }
  // A line longer than the buffer comes in pieces.
  const std::string path = dir_.Add("long", std::string(10, 'z') + "\n");
  WyxHandle h = Open(path, kWyxRead);
  // Room for four characters and the terminator.
  char small[5];
  EXPECT_EQ(wyxReadLine(h, small, sizeof small), 4);
  EXPECT_STREQ(small, "zzzz");
  wyxClose(h);

  const std::string w = dir_ / "written";
  h = Open(w, kWyxCreate | 1);
  wyxSetLineFormat(h, 0);
  // The result counts the text only, not the two bytes of the line end. The format can be changed
  // between lines of one stream.
  EXPECT_EQ(wyxWriteLine(h, "x", 1), 1);
  wyxSetLineFormat(h, 1);
  wyxWriteLine(h, "y", 1);
  wyxSetLineFormat(h, 2);
  wyxWriteLine(h, "z", 1);
  wyxClose(h);
  EXPECT_EQ(ReadText(w), "x\r\ny\rz\n");
}

TEST_F(WyxStreams, TypedValuesInBothByteOrdersAndFixedPoint) {
  // The first four bytes are 256 in big-endian order; in little-endian order they would be 65536.
  // The next four are 0x00018000 in little-endian order, which as 16.16 fixed point is 98304 /
  // 65536 = 1.5.
  const std::string path = dir_.Add("typed", std::string("\x00\x00\x01\x00\x00\x80\x01\x00", 8));
  WyxHandle h = Open(path, kWyxRead);
  int32_t v = 0;
  wyxSetDataFormat(h, 1, 0);
  EXPECT_EQ(wyxReadLong(h, &v, 1), 1);
  EXPECT_EQ(v, 256);
  wyxSetDataFormat(h, 0, 1);
  float f = 0;
  EXPECT_EQ(wyxReadFloat(h, &f, 1), 1);
  EXPECT_EQ(f, 1.5f);
  EXPECT_EQ(wyxReadLong(h, &v, 1), 0);  // fewer bytes than asked
  wyxClose(h);

  // Every format writes what it reads back, negative fixed-point values too.
  const std::string w = dir_ / "typed-w";
  // The four combinations of byte order and fixed point each rewrite the same file.
  for (int order : {0, 1}) {
    for (int fixed : {0, 1}) {
      WyxHandle o = Open(w, kWyxCreate | 1);
      wyxSetDataFormat(o, order, fixed);
      const int16_t s[2] = {-2, 300};
      const int32_t l[2] = {-70000, 123456789};
      // These are multiples of 1/65536, so fixed point holds them exactly and the bytes can be
      // compared: -1.5 becomes -98304.
      const float fl[3] = {-1.5f, 2.25f, -0.25f};
      const double d[1] = {-3.125};
      EXPECT_EQ(wyxWriteShort(o, s, 2), 2);
      EXPECT_EQ(wyxWriteLong(o, l, 2), 2);
      EXPECT_EQ(wyxWriteFloat(o, fl, 3), 3);
      EXPECT_EQ(wyxWriteDouble(o, d, 1), 1);
      wyxClose(o);
      WyxHandle i = Open(w, kWyxRead);
      wyxSetDataFormat(i, order, fixed);
      int16_t s2[2];
      int32_t l2[2];
      float f2[3];
      double d2[1];
      EXPECT_EQ(wyxReadShort(i, s2, 2), 2);
      EXPECT_EQ(wyxReadLong(i, l2, 2), 2);
      EXPECT_EQ(wyxReadFloat(i, f2, 3), 3);
      EXPECT_EQ(wyxReadDouble(i, d2, 1), 1);
      EXPECT_EQ(std::memcmp(s, s2, sizeof s), 0);
      EXPECT_EQ(std::memcmp(l, l2, sizeof l), 0);
      EXPECT_EQ(std::memcmp(fl, f2, sizeof fl), 0) << order << fixed;
      EXPECT_EQ(d2[0], d[0]);
      wyxClose(i);
    }
  }
  unsigned char le[4], be[4];
  wyxNativeToLE(le, 0x01020304, 4);
  wyxNativeToBE(be, 0x01020304, 4);
  EXPECT_EQ(std::memcmp(le, "\x04\x03\x02\x01", 4), 0);
  EXPECT_EQ(std::memcmp(be, "\x01\x02\x03\x04", 4), 0);
}

TEST_F(WyxStreams, RecordLayouts) {
  // L asks for 4 bytes in the first layout and D for 8 in the second. With a group in front, the
  // third gives the group's own 2, not the 4 of the L behind it.
  EXPECT_EQ(GetPadWidth("7LS"), 4);
  EXPECT_EQ(GetPadWidth("CD"), 8);
  EXPECT_EQ(GetPadWidth("{S}L"), 2);
  int64_t room = 0;
  // A union takes the room of its largest alternative: L needs 4 bytes, 4S needs 8 and C needs 1.
  // The result points behind the closing bracket, where the layout goes on.
  const char* after = GetUnionSize("(L|4S|C)C", &room);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(room, 8);
  EXPECT_STREQ(after, "C");

  // A DOS EPS header: 30 bytes in the stream, 32 in memory.
  std::string header(30, 0);
  // No byte of the header is zero, so it cannot be mistaken for padding.
  for (int i = 0; i < 30; ++i) header[i] = static_cast<char>(i + 1);
  const std::string path = dir_.Add("eps", header + "C" + std::string("\x11\x22\x33\x44\x55", 5));
  WyxHandle h = Open(path, kWyxRead);
  unsigned char rec[32];
  // The filler shows that the zeros in the pad are written by the read: 7 * 4 + 2 = 30 bytes are
  // rounded up to 32.
  std::memset(rec, 0xEE, sizeof rec);
  EXPECT_EQ(wyxReadStruct(h, "7LS", rec, 1), 1);
  EXPECT_EQ(std::memcmp(rec, header.data(), 30), 0);
  EXPECT_EQ(rec[30], 0);  // the record's end pad
  EXPECT_EQ(rec[31], 0);
  // A byte and a 32-bit word: 5 bytes in the stream, 8 in memory, the gap zero.
  unsigned char cl[8];
  std::memset(cl, 0xEE, sizeof cl);
  // Reading goes on at offset 30, right behind the header, and takes 5 of the 6 bytes left.
  EXPECT_EQ(wyxReadStruct(h, "CL", cl, 1), 1);
  EXPECT_EQ(cl[0], 'C');
  EXPECT_EQ(cl[1], 0);
  EXPECT_EQ(cl[2], 0);
  EXPECT_EQ(cl[3], 0);
  EXPECT_EQ(std::memcmp(cl + 4, "\x11\x22\x33\x44", 4), 0);
  EXPECT_EQ(wyxReadStruct(h, "L", cl, 1), 0);  // one byte left: short
  wyxClose(h);

  h = Open(path, kWyxRead);
  // A malformed layout gives -1, unlike the 0 for input that runs short.
  EXPECT_EQ(wyxReadStruct(h, "2Q", rec, 1), -1);   // bad letter
  EXPECT_EQ(wyxReadStruct(h, "{L", rec, 1), -1);   // unclosed group
  EXPECT_EQ(wyxReadStruct(h, "99999999C", rec, 1), -1);  // beyond the record bound
  wyxClose(h);

  // Round trip of nested records, unions and untransferred room.
  struct Rec {
    uint8_t c;
    int32_t l;
    struct {
      int16_t s;
      double d;
    } inner;
    uint8_t room[4];
    int16_t tail;
  };
  // The layout mirrors Rec, with braces for the nested struct and square brackets for room that
  // exists in memory only.
  const char* fmt = "CL{SD}[4C]S";
  Rec a{};
  a.c = 9;
  a.l = -5;
  a.inner.s = 7;
  a.inner.d = 2.5;
  // This byte must not reach the file: the size below counts 17 bytes, without the 4 of room.
  a.room[0] = 0x77;
  a.tail = 42;
  const std::string w = dir_ / "rec";
  WyxHandle o = Open(w, kWyxCreate | 1);
  EXPECT_EQ(wyxWriteStruct(o, fmt, &a, 1), 1);
  wyxClose(o);
  EXPECT_EQ(ReadText(w).size(), 1u + 4 + 2 + 8 + 2);
  Rec b;
  // The filler makes sure that the values compared below come from the stream.
  std::memset(&b, 0x55, sizeof b);
  h = Open(w, kWyxRead);
  EXPECT_EQ(wyxReadStruct(h, fmt, &b, 1), 1);
  wyxClose(h);
  EXPECT_EQ(b.c, 9);
  EXPECT_EQ(b.l, -5);
  EXPECT_EQ(b.inner.s, 7);
  EXPECT_EQ(b.inner.d, 2.5);
  EXPECT_EQ(b.tail, 42);
}

TEST_F(WyxStreams, SmallFunctions) {
  char name[64];
  // The directory and the last extension go, and the earlier dot stays. A backslash, a slash and a
  // colon all end the directory part.
  s_getname(name, sizeof name, "C:\\dir\\file.name.ext");
  EXPECT_STREQ(name, "file.name");
  s_getname(name, sizeof name, "/usr/lib/libvomex.so");
  EXPECT_STREQ(name, "libvomex");
  s_getname(name, sizeof name, "disk:thing");
  EXPECT_STREQ(name, "thing");
  void* p = memalloc(0);
  ASSERT_NE(p, nullptr);
  // The pointer is passed by address and set to null, so the second call has nothing left to free.
  if_free(&p);
  EXPECT_EQ(p, nullptr);
  if_free(&p);

  char temp[256];
  // The file named need not exist; it only decides the directory.
  ASSERT_EQ(WYXGetTempFileName((dir_ / "profile.ini").c_str(), temp, sizeof temp), 1);
  EXPECT_EQ(std::string(temp).rfind(dir_.path(), 0), 0u);  // beside the file named
  struct stat st {};
  ASSERT_EQ(stat(temp, &st), 0);  // made, private to the user
  // The mask covers the permission bits of the group and of others.
  EXPECT_EQ(st.st_mode & 077, 0u);
  unlink(temp);
  char tiny[4];
  // Four bytes cannot hold the path, so the call reports 0.
  EXPECT_EQ(WYXGetTempFileName(nullptr, tiny, sizeof tiny), 0);
}

}  // namespace
