// Helpers for the filter tests (see filter_support.h).
#include "filter_support.h"

#include <cstring>
#include <random>

#include "streams/ffs.h"

// ----- a source with small windows ------------------------------------------------------

struct TestTrickle {
  using Super = FFs;
  // Buffer holds the whole data copy rather than one refill's worth, and BufferSize is the count
  // of data bytes.
  FFs super;
  uint64_t Position;  // next byte to hand out
  uint64_t Window;
};
GCO_DECLARE_CLASS(TestTrickle);

namespace {

int TestTrickle_FillBuffer(TestTrickle* self) {
  FFs* s = &self->super;
  uint64_t size = s->BufferSize;
  // BufferSize doubles as the data length, so an empty source, with BufferSize 0, ends on its
  // first refill.
  if (self->Position >= size) return FFS_EndOfData(s);
  uint64_t n = size - self->Position;
  if (self->Window && n > self->Window) n = self->Window;
  // The window is a slice of Buffer, so nothing is copied. Five bytes with Window 2 come as slices
  // of 2, 2 and 1, and the fourth refill reports the end.
  uint8_t* start = s->Buffer + self->Position;
  self->Position += n;
  return FFS_SetWindow(s, start, start + n);
}

int TestTrickle_FlushBuffer(TestTrickle*) { RT_FAIL("a trickle source is not written"); }

void TestTrickle_Destroy(TestTrickle* self) {
  // Reads the pointer while the stream is still whole; the block is the one NewTrickle allocated,
  // and it is freed once the base part is torn down.
  uint8_t* data = self->super.Buffer;
  FFs_Destroy(&self->super);
  rt_free(data);
}

}  // namespace

FFS_CLASS(TestTrickle, {
    .instance = {gco::slot<FFsOp::Destroy, TestTrickle_Destroy>(),
                 gco::slot<FFsOp::FillBuffer, TestTrickle_FillBuffer>(),
                 gco::slot<FFsOp::FlushBuffer, TestTrickle_FlushBuffer>()},
    .klass = {},
})

// ----- a sink that fails ------------------------------------------------------------------

struct TestFailingSink {
  using Super = FFs;
  FFs super;
  int64_t Taken;
  int64_t Limit;
};
GCO_DECLARE_CLASS(TestFailingSink);

namespace {

// Counts and drops the flushed bytes. The window is emptied before the limit is checked, so the
// buffer has room again even when this raises. With Limit 100 and full windows of 16 bytes, the
// sixth flush brings Taken to 96 and the seventh, at 112, raises. Taken does not go down, so later
// flushes raise too, even empty ones.
int TestFailingSink_FlushBuffer(TestFailingSink* self) {
  FFs* s = &self->super;
  int64_t n = s->WritePtr - s->Buffer;
  s->WritePtr = s->Buffer;
  self->Taken += n;
  if (self->Taken > self->Limit) FFS_THROW(kErr_DiskFull);
  return n ? 1 : 0;
}

int TestFailingSink_FillBuffer(TestFailingSink* self) { return FFS_EndOfData(&self->super); }

}  // namespace

FFS_CLASS(TestFailingSink, {
    .instance = {gco::slot<FFsOp::FillBuffer, TestFailingSink_FillBuffer>(),
                 gco::slot<FFsOp::FlushBuffer, TestFailingSink_FlushBuffer>()},
    .klass = {},
})

namespace fsupport {

// The same seed gives the same bytes, so a failing case can be repeated. The alphabet is a modulus
// and must be at least 1; 4, for example, gives values 0 to 3.
Bytes RandomBytes(size_t n, uint32_t seed, int alphabet) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(gen() % static_cast<uint32_t>(alphabet));
  return b;
}

// The last run is cut so that exactly n bytes come back. Two neighbouring runs may draw the same
// value, so equal bytes can go on for longer than maxRun, which must be at least 1.
Bytes RunBytes(size_t n, uint32_t seed, int maxRun) {
  std::mt19937 gen(seed);
  Bytes b;
  while (b.size() < n) {
    size_t run = 1 + gen() % static_cast<uint32_t>(maxRun);
    uint8_t v = static_cast<uint8_t>(gen());
    for (size_t i = 0; i < run && b.size() < n; ++i) b.push_back(v);
  }
  return b;
}

FFs* NewTrickle(const Bytes& data, size_t window) {
  // The stream's buffer is the data itself; the windows are slices of it.
  uint64_t size = data.size();
  // Empty data still gets a block of one byte, so the stream has a buffer of its own to release in
  // its destructor.
  auto* copy = static_cast<uint8_t*>(rt_alloc(size ? static_cast<int64_t>(size) : 1));
  if (size) std::memcpy(copy, data.data(), size);
  TestTrickleBind();
  FFs* s = FFs_NewWithBuffer(gTestTrickle, copy, size ? size : 1);
  s->BufferSize = size;  // an empty source has an empty buffer
  s->Mode = FFS_READ;
  reinterpret_cast<TestTrickle*>(s)->Window = window;
  return s;
}

// A count below chunk marks the end, so data that is an exact multiple of chunk takes one more
// read, which returns 0. The chunk must be above 0, since with 0 no count would be short and the
// loop would not end.
Bytes ReadAll(FFs* s, size_t chunk) {
  Bytes out;
  Bytes piece(chunk);
  for (;;) {
    int64_t n = FFsRead(s, piece.data(), static_cast<int64_t>(chunk));
    out.insert(out.end(), piece.begin(), piece.begin() + n);
    if (n < static_cast<int64_t>(chunk)) break;
  }
  return out;
}

Bytes Rest(FFs* s) { return ReadAll(s, 4096); }

FFs* NewFailingSink(int64_t limit) {
  TestFailingSinkBind();
  FFs* s = FFs_NewWithBuffer(gTestFailingSink, nullptr, 16);
  s->Mode = FFS_WRITE;
  reinterpret_cast<TestFailingSink*>(s)->Limit = limit;
  return s;
}

Bytes Decode(const Maker& make, const Bytes& input, size_t window, size_t chunk) {
  // Declared before the filter so that it is released after it.
  GcoRef<FFs> source(NewTrickle(input, window));
  GcoRef<FFs> filter(make(source.get()));
  EXPECT_TRUE(filter);
  if (!filter) return {};
  return ReadAll(filter.get(), chunk);
}

Bytes Encode(const Maker& make, const Bytes& input, size_t chunk) {
  GcoRef<FFsBuf> sink(FFsBufNewOwnedWriter());
  {
    // The inner scope releases the filter, and its hold on the sink, before the encoded bytes are
    // fetched.
    GcoRef<FFs> filter(make(&sink->super));
    EXPECT_TRUE(filter);
    if (!filter) return {};
    // The default chunk of SIZE_MAX is cut to the input's size and gives a single write. Empty
    // input skips the loop and is only closed, which must still produce the encoder's end marker.
    for (size_t at = 0; at < input.size();) {
      size_t n = std::min(chunk, input.size() - at);
      FFsWrite(filter.get(), input.data() + at, static_cast<int64_t>(n));
      at += n;
    }
    FFsClose(filter.get());
  }
  int64_t length = 0;
  uint8_t* data = FFsBufGetData(sink.get(), &length, nullptr);
  // Copies the bytes out while the sink, which owns the block, is still alive.
  return Bytes(data, data + length);
}

void StreamTest::SetUp() {
  GCO_Init();
  (void)FFsError_Code(kErr_DataError);  // interned names stay until GCO_Done
  (void)Error_Code(kErr_DataError);
  // Taken last, so blocks allocated by the start-up and the two lookups above belong to the
  // baseline and are not reported as leaks.
  live_ = rt_LiveBlocks();
}

void StreamTest::TearDown() {
  // Compared before GCO_Done, because the baseline includes the interned names that live until
  // then.
  EXPECT_EQ(rt_LiveBlocks(), live_);
  EXPECT_EQ(rt_ChainHead(), nullptr);
  GCO_Done();
}

}  // namespace fsupport
