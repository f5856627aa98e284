// The fax codec: modified Huffman, modified READ and modified modified READ
// coding of bilevel rows, with the uncompressed-mode extension.
//
// Rows are kept as lists of changing elements: the positions where the
// colour changes, the first from white to black, strictly increasing, each
// list followed by sentinels equal to Columns. The decoder reads bits lazily,
// one byte at a time and only when a code needs it, so that at the end of
// the data the source is left right after the last byte that held a bit of
// the encoded data.
#include <algorithm>
#include <cstring>

#include "streams/ccitt.h"
#include "streams/ccitt_imp.h"
#include "runtime/rt_error.h"

namespace {

using namespace ccitt;

// ----- tables ------------------------------------------------------------------

constexpr int kPeek = 13;  // the longest code (black make-up) has 13 bits
constexpr int kSentinels = 4;

enum Kind : uint8_t { kInvalid = 0, kTerm, kMakeUp, kEol, kUncomp, kMode };

struct Entry {
  uint16_t value;
  uint8_t length;
  uint8_t kind;
};

struct Code {
  uint16_t bits;
  uint8_t length;
};

Code ParseCode(const char* text) {
  Code c{0, 0};
  for (const char* p = text; *p; ++p) c.bits = static_cast<uint16_t>(c.bits << 1 | (*p == '1')), ++c.length;
  return c;
}

struct Tables {
  Entry white[1 << kPeek];
  Entry black[1 << kPeek];
  Entry modes[1 << kPeek];
  Code whiteTerm[64], blackTerm[64];
  Code whiteMakeUp[27], blackMakeUp[27];  // 64..1728
  Code extMakeUp[13];                     // 1792..2560
  Code mode[16];                          // by mode value
  Code eol, uncompressed2D;

  static void Fill(Entry* table, const char* text, uint16_t value, Kind kind) {
    Code c = ParseCode(text);
    const int free = kPeek - c.length;
    const uint32_t base = static_cast<uint32_t>(c.bits) << free;
    for (uint32_t i = 0; i < (1u << free); ++i) table[base + i] = {value, c.length, kind};
  }
  static void FillRuns(Entry* table, const CodeList& list, Kind kind) {
    for (size_t i = 0; i < list.count; ++i)
      Fill(table, list.codes[i].bits, static_cast<uint16_t>(list.codes[i].value), kind);
  }
  // Eleven zero bits or more start an end-of-line code (possibly after
  // fill); deciding that needs only those eleven bits.
  static void FillEol(Entry* table) {
    for (uint32_t i = 0; i < (1u << (kPeek - 11)); ++i) table[i] = {0, 11, kEol};
  }

  Tables() {
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    FillRuns(white, kWhiteTermList, kTerm);
    FillRuns(white, kWhiteMakeUpList, kMakeUp);
    FillRuns(white, kExtMakeUpList, kMakeUp);
    Fill(white, kUncompressed1DText, 0, kUncomp);
    FillEol(white);
    FillRuns(black, kBlackTermList, kTerm);
    FillRuns(black, kBlackMakeUpList, kMakeUp);
    FillRuns(black, kExtMakeUpList, kMakeUp);
    Fill(black, kUncompressed1DText, 0, kUncomp);
    FillEol(black);
    for (size_t i = 0; i < kModeList.count; ++i) {
      const CodeText& m = kModeList.codes[i];
      mode[m.value] = ParseCode(m.bits);
      if (m.value != kModeExtension) Fill(modes, m.bits, static_cast<uint16_t>(m.value), kMode);
    }
    Fill(modes, kUncompressed2DText, 0, kUncomp);
    FillEol(modes);

    for (size_t i = 0; i < kWhiteTermList.count; ++i)
      whiteTerm[kWhiteTermList.codes[i].value] = ParseCode(kWhiteTermList.codes[i].bits);
    for (size_t i = 0; i < kBlackTermList.count; ++i)
      blackTerm[kBlackTermList.codes[i].value] = ParseCode(kBlackTermList.codes[i].bits);
    for (size_t i = 0; i < kWhiteMakeUpList.count; ++i)
      whiteMakeUp[kWhiteMakeUpList.codes[i].value / 64 - 1] =
          ParseCode(kWhiteMakeUpList.codes[i].bits);
    for (size_t i = 0; i < kBlackMakeUpList.count; ++i)
      blackMakeUp[kBlackMakeUpList.codes[i].value / 64 - 1] =
          ParseCode(kBlackMakeUpList.codes[i].bits);
    for (size_t i = 0; i < kExtMakeUpList.count; ++i)
      extMakeUp[(kExtMakeUpList.codes[i].value - 1792) / 64] =
          ParseCode(kExtMakeUpList.codes[i].bits);
    eol = ParseCode(kEolText);
    uncompressed2D = ParseCode(kUncompressed2DText);
  }
};

const Tables& T() {
  static const Tables* tables = new Tables();  // built once, never freed
  return *tables;
}

// Changing elements of a row of bytes (1 = white): the positions where the
// colour changes, starting from white; sentinels follow. Returns the count.
int64_t RowToChanges(const uint8_t* row, int64_t columns, int32_t* out) {
  int64_t n = 0;
  int color = 0;  // 0 white, 1 black
  int64_t x = 0;
  while (x < columns) {
    const uint8_t b = row[x >> 3];
    const uint8_t same = color ? 0x00 : 0xFF;
    if ((x & 7) == 0 && b == same && x + 8 <= columns) {
      x += 8;
      continue;
    }
    const int pixel = ((b >> (7 - (x & 7))) & 1) ? 0 : 1;
    if (pixel != color) {
      out[n++] = static_cast<int32_t>(x);
      color = pixel;
    }
    ++x;
  }
  for (int i = 0; i < kSentinels; ++i) out[n + i] = static_cast<int32_t>(columns);
  return n;
}

// Bytes of a row (1 = white) from its changing elements.
void ChangesToRow(const int32_t* changes, int64_t n, int64_t columns, int64_t rowBytes,
                  uint8_t* row) {
  std::memset(row, 0xFF, static_cast<size_t>(rowBytes));
  for (int64_t i = 0; i < n; i += 2) {
    const int64_t from = changes[i];
    const int64_t to = i + 1 < n ? changes[i + 1] : columns;
    for (int64_t x = from; x < to;) {
      if ((x & 7) == 0 && x + 8 <= to) {
        row[x >> 3] = 0;
        x += 8;
      } else {
        row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
        ++x;
      }
    }
  }
}

}  // namespace

// ----- decoder ---------------------------------------------------------------------

namespace {

enum Phase : uint8_t { kRowStart, kRow, kUncompressed };
enum Status { kGo, kNeed, kRowDone, kEnd };

}  // namespace

struct CitDecoder {
  CitRowFn emit;
  void* context;
  CitFreeFn release;
  int32_t K;
  bool endOfLine, endOfBlock, byteAlign;
  int64_t columns, rows, rowBytes;
  uint8_t* row;  // the completed row waiting to be taken
  int32_t* ref;  // changing elements of the reference row
  int32_t* cur;  // changing elements of the row being decoded
  int64_t nref, ncur;

  // Bit reader: acc holds nbits unread bits from its top; the rest is 0.
  uint64_t acc;
  int nbits;
  const uint8_t* in;
  const uint8_t* inEnd;

  Phase phase;
  bool aligned;   // the row start's byte alignment is done
  bool tagDue;    // an end-of-line code was read and its tag bit is next
  bool haveTag;   // tag holds the tag bit of the coming row
  int tag;
  int eols;       // end-of-line codes in a row at this row start
  bool twoD;      // the row is coded two-dimensionally
  int64_t a0;     // -1 before the first pixel
  int64_t fill;   // pixels of the row painted so far
  int color;      // colour of the run at a0 (0 white, 1 black)
  int64_t run;    // make-up lengths read for the run being decoded
  int hpart;      // horizontal mode: 1 while its first run is read, 2 for
                  // the second; 0 outside it
  int64_t refIndex;
  bool pending;   // row holds a completed row not yet taken
  bool done;
  int64_t rowsDone;

  // ---- bits ----
  bool Pull() {
    if (in >= inEnd) return false;
    acc |= static_cast<uint64_t>(*in++) << (56 - nbits);
    nbits += 8;
    return true;
  }
  bool Ensure(int k) {
    while (nbits < k)
      if (!Pull()) return false;
    return true;
  }
  void Drop(int k) {
    acc = k >= 64 ? 0 : acc << k;
    nbits -= k;
  }
  int TakeBit() {
    const int b = static_cast<int>(acc >> 63);
    Drop(1);
    return b;
  }
  // Leading zero bits among the valid ones (nbits when all are zero).
  int Zeros() const {
    if (nbits == 0) return 0;
    const int z = acc ? __builtin_clzll(acc) : 64;
    return std::min(z, nbits);
  }
  // The entry of the next code, pulling bytes until it is decided; null
  // when the input ran out first. An undecodable code gives kInvalid.
  const Entry* Lookup(const Entry* table) {
    for (;;) {
      const Entry* e = &table[acc >> (64 - kPeek)];
      if (e->kind != kInvalid && e->length <= nbits) return e;
      if (nbits >= kPeek) return e;
      if (!Pull()) return nullptr;
    }
  }

  // ---- painting ----
  int64_t Start() const { return a0 < 0 ? 0 : a0; }
  // Paints [fill, end) in a colour; the end is cut at the row's end.
  void Paint(int64_t end, int c) {
    end = std::min(end, columns);
    if (end <= fill) return;
    if (c != static_cast<int>(ncur & 1)) cur[ncur++] = static_cast<int32_t>(fill);
    fill = end;
  }
  // b1 and b2 for the current a0 and colour.
  void FindB(int64_t* b1, int64_t* b2) {
    int64_t i = refIndex;
    while (i < nref && ref[i] <= a0) ++i;
    refIndex = i;
    if ((i & 1) != color) ++i;
    *b1 = ref[i];
    *b2 = ref[i + 1];
  }

  void StartRow() {
    twoD = K < 0 || (K > 0 && tag == 0);
    a0 = -1;
    fill = 0;
    color = 0;
    run = 0;
    hpart = 0;
    refIndex = 0;
    ncur = 0;
    eols = 0;
    haveTag = false;
    tagDue = false;
    aligned = false;
    phase = kRow;
  }
  // The row is complete (the rest white when it ended early): it becomes
  // the pending row and the reference for the next one.
  void CompleteRow() {
    if ((ncur & 1) && fill < columns) cur[ncur++] = static_cast<int32_t>(fill);
    ChangesToRow(cur, ncur, columns, rowBytes, row);
    for (int i = 0; i < kSentinels; ++i) cur[ncur + i] = static_cast<int32_t>(columns);
    std::swap(cur, ref);
    nref = ncur;
    ncur = 0;
    pending = true;
    phase = kRowStart;
  }
  // The data end; a row with painted pixels is still delivered.
  void EndData() {
    if (phase != kRowStart && fill > 0) CompleteRow();
    done = true;
  }

  // 1: an end-of-line code (after any fill) was consumed; 0: none comes
  // next; -1: more input is needed to tell.
  int ScanEol() {
    for (;;) {
      const int z = Zeros();
      if (z < nbits) {
        if (z < 11) return 0;
        Drop(z - 11);
        Drop(12);
        return 1;
      }
      if (nbits > 11) Drop(nbits - 11);
      if (!Pull()) return -1;
    }
  }

  Status RowStartStep() {
    if (!aligned) {
      if (byteAlign && eols == 0 && !tagDue) Drop(nbits & 7);
      aligned = true;
    }
    const int eobCount = K < 0 ? 2 : 6;
    for (;;) {
      if (tagDue) {
        if (!Ensure(1)) return kNeed;
        tag = TakeBit();
        tagDue = false;
        haveTag = true;
        if (eols >= eobCount) return kEnd;
        continue;
      }
      const int r = ScanEol();
      if (r < 0) return kNeed;
      if (r > 0) {
        ++eols;
        haveTag = false;
        if (K > 0) {
          tagDue = true;
          continue;
        }
        if (eols >= eobCount) return kEnd;
        continue;
      }
      if (eols >= 2) return kEnd;  // a shortened end-of-block pattern
      if (K > 0 && !haveTag) {
        tag = TakeBit();  // ScanEol saw a 1 bit, so the bit is there
        haveTag = true;
      }
      StartRow();
      return kGo;
    }
  }

  // Reads one run code of a colour into run; *complete once the
  // terminating code arrived.
  Status RunCode(int c, bool* complete) {
    *complete = false;
    const Entry* e = Lookup(c ? T().black : T().white);
    if (!e) return kNeed;
    switch (e->kind) {
      case kTerm:
        Drop(e->length);
        run += e->value;
        *complete = true;
        return kGo;
      case kMakeUp:
        Drop(e->length);
        run = std::min<int64_t>(run + e->value, columns + 2560);
        return kGo;
      case kUncomp:
        if (run != 0 || hpart != 0) return kEnd;
        Drop(e->length);
        phase = kUncompressed;
        return kGo;
      case kEol:
        CompleteRow();  // a premature end of line: the rest is white
        return kRowDone;
      default:
        return kEnd;
    }
  }

  Status Row1DStep() {
    bool complete;
    const Status s = RunCode(color, &complete);
    if (s != kGo || !complete) return s;
    const int64_t end = Start() + run;
    Paint(end, color);
    a0 = std::min(end, columns);
    run = 0;
    color ^= 1;
    if (a0 >= columns) {
      CompleteRow();
      return kRowDone;
    }
    return kGo;
  }

  Status Row2DStep() {
    if (hpart) {
      const int c = hpart == 1 ? color : color ^ 1;
      bool complete;
      const Status s = RunCode(c, &complete);
      if (s != kGo || !complete) return s;
      Paint(fill + run, c);
      run = 0;
      if (hpart == 1) {
        hpart = 2;
        return kGo;
      }
      hpart = 0;
      a0 = fill;
    } else {
      const Entry* e = Lookup(T().modes);
      if (!e) return kNeed;
      if (e->kind == kEol) {
        CompleteRow();
        return kRowDone;
      }
      if (e->kind == kUncomp) {
        Drop(e->length);
        phase = kUncompressed;
        return kGo;
      }
      if (e->kind != kMode) return kEnd;
      Drop(e->length);
      int64_t b1, b2;
      FindB(&b1, &b2);
      if (e->value == kModePass) {
        Paint(b2, color);
        a0 = b2;
      } else if (e->value == kModeHorizontal) {
        hpart = 1;
        return kGo;
      } else {
        const int64_t a1 = b1 + (e->value - kModeV0);
        if (a1 < Start()) {
          done = true;
          RT_THROW_ERR(kErr_DataError);
        }
        Paint(a1, color);
        a0 = a1;
        color ^= 1;
      }
    }
    if (a0 >= columns) {
      CompleteRow();
      return kRowDone;
    }
    return kGo;
  }

  Status UncompressedStep() {
    // Image patterns: k zeros and a one (k <= 4) are k white pixels and a
    // black one; five zeros and a one are five white pixels; six to ten
    // zeros and a one leave the mode after 0 to 4 white pixels and are
    // followed by the colour bit of the next run.
    for (;;) {
      int z = Zeros();
      if (z == nbits) {
        if (nbits > 10) return kEnd;
        if (!Pull()) return kNeed;
        continue;
      }
      if (z <= 4) {
        Drop(z + 1);
        Paint(fill + z, 0);
        Paint(fill + 1, 1);
        continue;
      }
      if (z == 5) {
        Drop(6);
        Paint(fill + 5, 0);
        continue;
      }
      if (z > 10) return kEnd;
      if (!Ensure(z + 2)) return kNeed;
      Drop(z + 1);
      Paint(fill + (z - 6), 0);
      color = TakeBit();
      a0 = fill;
      phase = kRow;
      if (a0 >= columns) {
        CompleteRow();
        return kRowDone;
      }
      return kGo;
    }
  }

  // Decodes until a row completes, more input is needed or the data end.
  Status Run() {
    for (;;) {
      Status s;
      switch (phase) {
        case kRowStart:
          s = RowStartStep();
          break;
        case kRow:
          s = twoD ? Row2DStep() : Row1DStep();
          break;
        default:
          s = UncompressedStep();
          break;
      }
      if (s != kGo) return s;
    }
  }

  // Offers the pending row; false when the callback refused it.
  bool Offer() {
    if (!emit(context, row, rowBytes)) return false;
    pending = false;
    ++rowsDone;
    if (rows > 0 && rowsDone >= rows) done = true;
    return true;
  }
};

CitDecoder* CitDecInit(CitRowFn emit, void* context, CitAllocFn allocate, CitFreeFn release,
                       int32_t K, int32_t EndOfLine, int32_t EndOfBlock,
                       int32_t EncodedByteAlign, int32_t Columns, int32_t Rows) {
  if (!emit || !allocate || !release) return nullptr;
  if (Columns < 1 || Columns > kCitMaxColumns || Rows < 0) return nullptr;
  T();
  auto* d = static_cast<CitDecoder*>(allocate(sizeof(CitDecoder), __FILE__, __LINE__));
  if (!d) return nullptr;
  std::memset(static_cast<void*>(d), 0, sizeof *d);
  d->emit = emit;
  d->context = context;
  d->release = release;
  d->K = K;
  d->endOfLine = EndOfLine != 0;
  d->endOfBlock = EndOfBlock != 0;
  d->byteAlign = EncodedByteAlign != 0 && !d->endOfLine;
  d->columns = Columns;
  d->rows = d->endOfBlock ? 0 : Rows;
  d->rowBytes = (static_cast<int64_t>(Columns) + 7) / 8;
  const int64_t listBytes = (static_cast<int64_t>(Columns) + kSentinels + 1) * 4;
  d->row = static_cast<uint8_t*>(allocate(d->rowBytes, __FILE__, __LINE__));
  d->ref = static_cast<int32_t*>(allocate(listBytes, __FILE__, __LINE__));
  d->cur = static_cast<int32_t*>(allocate(listBytes, __FILE__, __LINE__));
  if (!d->row || !d->ref || !d->cur) {
    CitDecEnd(d);
    return nullptr;
  }
  for (int i = 0; i < kSentinels; ++i) d->ref[i] = Columns;  // the reference starts white
  d->phase = kRowStart;
  return d;
}

int64_t CitDecIn(CitDecoder* d, const uint8_t* bytes, int64_t n) {
  if (d->done && !d->pending) return -1;
  const bool final = !bytes || n <= 0;
  d->in = final ? nullptr : bytes;
  d->inEnd = final ? nullptr : bytes + n;
  for (;;) {
    if (d->pending) {
      if (!d->Offer()) break;
      continue;
    }
    if (d->done) break;
    const Status s = d->Run();
    if (s == kNeed) {
      if (final) {
        d->EndData();
        continue;
      }
      break;
    }
    if (s == kEnd) d->EndData();
  }
  return final ? 0 : d->in - bytes;
}

int CitDecCheckEOD(CitDecoder* d, const uint8_t* bytes, int64_t n, int64_t* skip) {
  if (skip) *skip = 0;
  if (d->done) return d->pending ? 0 : 1;
  if (d->pending || d->phase != kRowStart || !bytes || n <= 0) return 0;
  CitDecoder probe = *d;
  probe.in = bytes;
  probe.inEnd = bytes + n;
  if (probe.RowStartStep() != kEnd) return 0;
  probe.done = true;
  const int64_t used = probe.in - bytes;
  *d = probe;
  d->in = d->inEnd = nullptr;
  if (skip) *skip = used;
  return 1;
}

void CitDecEnd(CitDecoder* d) {
  if (!d) return;
  CitFreeFn release = d->release;
  release(d->row);
  release(d->ref);
  release(d->cur);
  release(d);
}

// ----- encoder ---------------------------------------------------------------------

struct CitEncoder {
  CitOutFn out;
  void* context;
  CitFreeFn release;
  int32_t K;
  bool uncompressed, endOfLine, endOfBlock, byteAlign;
  int64_t columns, rowBytes;
  uint8_t* buf;  // complete output bytes not yet handed out
  int64_t bufSize, len;
  uint64_t acc;  // partial bits, from the top
  int nacc;
  int64_t keep;  // bytes from here on may not be handed out yet (-1: none)
  uint8_t* row;
  int64_t rowFill;
  int32_t* cur;
  int32_t* ref;
  int64_t ncur, nref;
  int64_t rowsSinceOneD;

  void HandOut(int64_t upto) {
    if (upto <= 0) return;
    out(context, buf, upto);
    std::memmove(buf, buf + upto, static_cast<size_t>(len - upto));
    len -= upto;
    if (keep >= 0) keep -= upto;
  }
  void Put(uint32_t bits, int n) {
    acc |= static_cast<uint64_t>(bits) << (64 - nacc - n);
    nacc += n;
    while (nacc >= 8) {
      if (len == bufSize) HandOut(keep >= 0 ? keep : len);
      RT_ASSERT(len < bufSize);
      buf[len++] = static_cast<uint8_t>(acc >> 56);
      acc <<= 8;
      nacc -= 8;
    }
  }
  void Put(const Code& c) { Put(c.bits, c.length); }
  void Align() {
    if (nacc & 7) Put(0, 8 - (nacc & 7));
  }
  int64_t BitCount() const { return len * 8 + nacc; }

  void PutRun(int64_t r, int c) {
    const Tables& t = T();
    while (r >= 2560) {
      Put(t.extMakeUp[12]);
      r -= 2560;
    }
    if (r >= 64) {
      const int64_t m = r / 64;
      Put(m <= 27 ? (c ? t.blackMakeUp[m - 1] : t.whiteMakeUp[m - 1]) : t.extMakeUp[m - 28]);
      r &= 63;
    }
    Put(c ? t.blackTerm[r] : t.whiteTerm[r]);
  }

  void Encode1D() {
    int64_t x = 0;
    int c = 0;
    for (int64_t i = 0;; ++i) {
      const int64_t next = cur[i];  // sentinels end the row
      PutRun(next - x, c);
      x = next;
      if (x >= columns) break;
      c ^= 1;
    }
  }

  // Two-dimensional coding; false (output partly written) when the row's
  // code grew past limitBits.
  bool Encode2D(int64_t startBits, int64_t limitBits) {
    const Tables& t = T();
    int64_t a0 = -1;
    int c = 0;
    int64_t ia = 0, ib = 0;
    for (;;) {
      while (ia < ncur && cur[ia] <= a0) ++ia;
      const int64_t a1 = cur[ia];
      const int64_t a2 = cur[ia + 1];
      while (ib < nref && ref[ib] <= a0) ++ib;
      int64_t i = ib;
      if ((i & 1) != c) ++i;
      const int64_t b1 = ref[i];
      const int64_t b2 = ref[i + 1];
      if (b2 < a1) {
        Put(t.mode[kModePass]);
        a0 = b2;
      } else if (a1 - b1 >= -3 && a1 - b1 <= 3) {
        Put(t.mode[kModeV0 + (a1 - b1)]);
        a0 = a1;
        c ^= 1;
      } else {
        Put(t.mode[kModeHorizontal]);
        PutRun(a1 - (a0 < 0 ? 0 : a0), c);
        PutRun(a2 - a1, c ^ 1);
        a0 = a2;
      }
      if (limitBits >= 0 && BitCount() - startBits > limitBits) return false;
      if (a0 >= columns) return true;
    }
  }

  // Uncompressed mode for the whole row, entered from two-dimensional coding.
  void EncodeUncompressed() {
    Put(T().uncompressed2D);
    int64_t whites = 0;
    for (int64_t x = 0; x < columns; ++x) {
      const bool white = (row[x >> 3] >> (7 - (x & 7))) & 1;
      if (white) {
        if (++whites == 5) {
          Put(1, 6);  // 000001: five white pixels
          whites = 0;
        }
      } else {
        Put(1, static_cast<int>(whites) + 1);  // whites zeros, then the black pixel
        whites = 0;
      }
    }
    Put(1, static_cast<int>(whites) + 7);  // exit after the last whites...
    Put(0, 1);                              // ...and the next run is white
  }

  void Encode2DRow() {
    if (!uncompressed) {
      Encode2D(0, -1);
      return;
    }
    const int64_t markLen = len;
    const uint64_t markAcc = acc;
    const int markN = nacc;
    keep = markLen;
    if (!Encode2D(BitCount(), columns + 20)) {
      len = markLen;
      acc = markAcc;
      nacc = markN;
      EncodeUncompressed();
    }
    keep = -1;
  }

  void EncodeRow() {
    ncur = RowToChanges(row, columns, cur);
    if (byteAlign) Align();
    if (endOfLine) Put(T().eol);
    if (K == 0) {
      Encode1D();
    } else if (K < 0) {
      Encode2DRow();
    } else {
      const bool oneD = rowsSinceOneD % K == 0;
      Put(oneD ? 1 : 0, 1);
      if (oneD) {
        Encode1D();
        rowsSinceOneD = 0;
      } else {
        Encode2DRow();
      }
      ++rowsSinceOneD;
    }
    std::swap(cur, ref);
    nref = ncur;
    HandOut(len);
  }
};

CitEncoder* CitEncInit(CitOutFn out, void* context, CitAllocFn allocate, CitFreeFn release,
                       int32_t K, int32_t Uncompressed, int32_t EndOfLine, int32_t EndOfBlock,
                       int32_t EncodedByteAlign, int32_t Columns) {
  if (!out || !allocate || !release) return nullptr;
  if (Columns < 1 || Columns > kCitMaxColumns) return nullptr;
  T();
  auto* e = static_cast<CitEncoder*>(allocate(sizeof(CitEncoder), __FILE__, __LINE__));
  if (!e) return nullptr;
  std::memset(static_cast<void*>(e), 0, sizeof *e);
  e->out = out;
  e->context = context;
  e->release = release;
  e->K = K;
  e->uncompressed = Uncompressed != 0;
  e->endOfLine = EndOfLine != 0;
  e->endOfBlock = EndOfBlock != 0;
  e->byteAlign = EncodedByteAlign != 0;
  e->columns = Columns;
  e->rowBytes = (static_cast<int64_t>(Columns) + 7) / 8;
  e->bufSize = std::max<int64_t>(256, 5 * e->rowBytes);
  e->keep = -1;
  const int64_t listBytes = (static_cast<int64_t>(Columns) + kSentinels + 1) * 4;
  e->buf = static_cast<uint8_t*>(allocate(e->bufSize, __FILE__, __LINE__));
  e->row = static_cast<uint8_t*>(allocate(e->rowBytes, __FILE__, __LINE__));
  e->cur = static_cast<int32_t*>(allocate(listBytes, __FILE__, __LINE__));
  e->ref = static_cast<int32_t*>(allocate(listBytes, __FILE__, __LINE__));
  if (!e->buf || !e->row || !e->cur || !e->ref) {
    CitEncFree(e);
    return nullptr;
  }
  for (int i = 0; i < kSentinels; ++i) e->ref[i] = Columns;
  return e;
}

int64_t CitEncIn(CitEncoder* e, const uint8_t* bytes, int64_t n) {
  for (int64_t i = 0; i < n;) {
    const int64_t take = std::min(n - i, e->rowBytes - e->rowFill);
    std::memcpy(e->row + e->rowFill, bytes + i, static_cast<size_t>(take));
    e->rowFill += take;
    i += take;
    if (e->rowFill == e->rowBytes) {
      e->EncodeRow();
      e->rowFill = 0;
    }
  }
  return n;
}

void CitEncFree(CitEncoder* e) {
  if (!e) return;
  CitFreeFn release = e->release;
  release(e->buf);
  release(e->row);
  release(e->cur);
  release(e->ref);
  release(e);
}

void CitEncEnd(CitEncoder* e) {
  if (!e) return;
  // The blocks are freed even when the output callback throws.
  struct Release {
    CitEncoder* e;
    ~Release() { CitEncFree(e); }
  } guard{e};
  if (e->byteAlign) e->Align();
  if (e->endOfBlock) {
    const int count = e->K < 0 ? 2 : 6;
    for (int i = 0; i < count; ++i) {
      e->Put(T().eol);
      if (e->K > 0) e->Put(1, 1);
    }
  }
  e->Align();
  e->HandOut(e->len);
}
