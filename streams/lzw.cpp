// The LZW codec (see lzw.h).
//
// Table entries hold a string as its prefix code and last byte, so that no
// entry needs a block of its own: the decoder spells a string out backwards
// into its work buffer, and the encoder finds (prefix, byte) pairs in an
// open-addressing hash.
#include "streams/lzw.h"

#include <cstring>

#include "runtime/rt.h"
#include "runtime/rt_error.h"

namespace {

struct DecEntry {
  uint16_t prefix;  // code of the string without its last byte
  uint16_t length;  // string length in bytes
  uint8_t first;    // first byte of the string
  uint8_t last;     // last byte of the string
};

constexpr int kEncOutSize = 512;

}  // namespace

struct ActState {
  uint32_t afterClear;   // decoder: the next code is the first after a clear code
  uint32_t endSeen;      // decoder: the end code has been read
  int32_t previous;      // decoder: last code read; encoder: code of the prefix; -1 none
  int32_t waiting;       // decoder: code whose string goes out at the next call; -1 none
  int32_t width;         // current code width in bits
  uint32_t earlyChange;  // 1: the width grows one code early
  uint32_t lowBitFirst;  // decoder: codes are packed least significant bit first
  uint32_t hasTable;     // decoder: a clear code has been read
  uint32_t tableSize;    // 2^maximum width
  int32_t nextFree;      // next table entry
  int32_t initialWidth;
  int32_t maximumWidth;
  int32_t clearCode;
  int32_t endCode;
  int32_t firstFree;     // larger of clear and end code, plus 1

  ActOutputFn output;
  void* context;
  ActAllocFn allocate;
  ActFreeFn free;

  // decoder
  DecEntry* table;       // tableSize entries
  uint8_t* work;         // tableSize bytes: the string being handed out
  uint32_t store;        // bits read but not used yet
  int32_t storeBits;

  // encoder
  uint32_t* hash;        // hashSize words: 0 empty, else code << 20 | key
  uint32_t hashMask;
  uint64_t bits;         // pending output bits (the low bitCount)
  int32_t bitCount;
  int32_t outLength;
  uint8_t out[kEncOutSize];
};

namespace {

bool ValidParameters(int initialWidth, int maximumWidth, int clearCode, int endCode) {
  if (initialWidth < 2 || maximumWidth > kActMaxWidth || initialWidth > maximumWidth) return false;
  if (clearCode < 1 || clearCode > 256 || endCode <= clearCode) return false;
  // Both codes fit the initial width, and the first width change (after
  // entry 2^width - 2 at the earliest) comes after the first free entry.
  return endCode + 1 <= (1 << initialWidth) - 2;
}

ActState* NewState(ActOutputFn output, void* context, ActAllocFn allocate, ActFreeFn free,
                   int initialWidth, int maximumWidth, int clearCode, int endCode,
                   int lowBitFirst, int earlyChange) {
  if (!output || !allocate || !free) return nullptr;
  if (!ValidParameters(initialWidth, maximumWidth, clearCode, endCode)) return nullptr;
  auto* s = static_cast<ActState*>(allocate(sizeof(ActState), __FILE__, __LINE__));
  if (!s) return nullptr;
  std::memset(s, 0, sizeof(ActState));
  s->previous = -1;
  s->waiting = -1;
  s->width = initialWidth;
  s->earlyChange = earlyChange ? 1 : 0;
  s->lowBitFirst = lowBitFirst ? 1 : 0;
  s->tableSize = 1u << maximumWidth;
  s->initialWidth = initialWidth;
  s->maximumWidth = maximumWidth;
  s->clearCode = clearCode;
  s->endCode = endCode;
  s->firstFree = endCode + 1;
  s->nextFree = s->firstFree;
  s->output = output;
  s->context = context;
  s->allocate = allocate;
  s->free = free;
  return s;
}

void FreeState(ActState* s) {
  ActFreeFn free = s->free;
  free(s->table);
  free(s->work);
  free(s->hash);
  free(s);
}

// ----- decoder -----------------------------------------------------------------

// Takes bytes from bytes[*at, n) into the bit store until it holds a code;
// false (the bits kept) when the bytes run out first.
inline bool ReadCode(ActState* s, const uint8_t* bytes, int64_t n, int64_t* at, int32_t* code) {
  while (s->storeBits < s->width) {
    if (*at >= n) return false;
    uint32_t byte = bytes[(*at)++];
    if (s->lowBitFirst)
      s->store |= byte << s->storeBits;
    else
      s->store = (s->store << 8) | byte;
    s->storeBits += 8;
  }
  uint32_t mask = (1u << s->width) - 1;
  s->storeBits -= s->width;
  if (s->lowBitFirst) {
    *code = static_cast<int32_t>(s->store & mask);
    s->store >>= s->width;
  } else {
    *code = static_cast<int32_t>((s->store >> s->storeBits) & mask);
    s->store &= (1u << s->storeBits) - 1;
  }
  return true;
}

void DecResetTable(ActState* s) {
  s->nextFree = s->firstFree;
  s->width = s->initialWidth;
  s->hasTable = 1;
}

// Codes whose string is defined now.
inline bool DecDefined(const ActState* s, int32_t code) {
  return code < s->clearCode || (code >= s->firstFree && code < s->nextFree);
}

void DecEmit(ActState* s, int32_t code) {
  const DecEntry* t = s->table;
  int32_t length = t[code].length;
  int32_t at = length;
  while (code >= s->firstFree) {
    s->work[--at] = t[code].last;
    code = t[code].prefix;
  }
  s->work[--at] = static_cast<uint8_t>(code);
  RT_ASSERT(at == 0);
  s->output(s->context, s->work, length);
}

[[noreturn]] void DataError(const char* file, int32_t line) {
  rt_Error_Throw(Error_Code(kErr_DataError), file, line);
}

}  // namespace

ActState* ActDecInit(ActOutputFn output, void* context, ActAllocFn allocate, ActFreeFn free,
                     int initialWidth, int maximumWidth, int clearCode, int endCode,
                     int lowBitFirst, int earlyChange) {
  ActState* s = NewState(output, context, allocate, free, initialWidth, maximumWidth, clearCode,
                         endCode, lowBitFirst, earlyChange);
  if (!s) return nullptr;
  s->table = static_cast<DecEntry*>(
      allocate(static_cast<int64_t>(s->tableSize) * sizeof(DecEntry), __FILE__, __LINE__));
  s->work = static_cast<uint8_t*>(allocate(s->tableSize, __FILE__, __LINE__));
  if (!s->table || !s->work) {
    FreeState(s);
    return nullptr;
  }
  std::memset(s->table, 0, s->tableSize * sizeof(DecEntry));
  for (int32_t c = 0; c < clearCode; ++c) s->table[c] = {0, 1, uint8_t(c), uint8_t(c)};
  return s;
}

int64_t ActDecIn(ActState* s, const uint8_t* bytes, int64_t n) {
  if (s->endSeen) return -1;
  if (s->waiting >= 0) {
    int32_t w = s->waiting;
    s->waiting = -1;
    DecEmit(s, w);
  }
  int64_t at = 0;
  int32_t code;
  for (;;) {
    if (!ReadCode(s, bytes, n, &at, &code)) return at;
    if (code == s->endCode) {
      s->endSeen = 1;
      return at;
    }
    if (code != s->clearCode) break;
    DecResetTable(s);
    s->afterClear = 1;
  }
  if (s->afterClear) {
    if (code >= s->clearCode) DataError(__FILE__, __LINE__);
    s->afterClear = 0;
    s->previous = s->waiting = code;
    return at;
  }
  if (!s->hasTable) DataError(__FILE__, __LINE__);
  DecEntry* t = s->table;
  const DecEntry& prev = t[s->previous];
  uint8_t first;
  if (DecDefined(s, code))
    first = t[code].first;
  else if (code == s->nextFree && s->nextFree < static_cast<int32_t>(s->tableSize))
    first = prev.first;
  else
    DataError(__FILE__, __LINE__);
  if (s->nextFree < static_cast<int32_t>(s->tableSize)) {
    int32_t k = s->nextFree++;
    t[k] = {static_cast<uint16_t>(s->previous), static_cast<uint16_t>(prev.length + 1), prev.first,
            first};
    if (k == (1 << s->width) - 1 - static_cast<int32_t>(s->earlyChange) &&
        s->width < s->maximumWidth)
      ++s->width;
  }
  s->previous = s->waiting = code;
  return at;
}

int64_t ActDecCheckEOD(ActState* s, const uint8_t* bytes, int64_t n) {
  if (s->endSeen || s->waiting >= 0) return 0;
  uint32_t store = s->store;
  int32_t storeBits = s->storeBits;
  int64_t at = 0;
  int32_t code;
  if (!ReadCode(s, bytes, n, &at, &code) || code != s->endCode) {
    s->store = store;  // only a peek
    s->storeBits = storeBits;
    return 0;
  }
  s->endSeen = 1;
  return at;
}

int ActDecWaiting(const ActState* s) { return s->waiting >= 0 ? 1 : 0; }

void ActDecEnd(ActState* s) {
  if (s) FreeState(s);
}

// ----- encoder -----------------------------------------------------------------

namespace {

void EncFlushOut(ActState* s) {
  if (s->outLength == 0) return;
  int32_t n = s->outLength;
  s->outLength = 0;  // a callback that throws loses the bytes, not the state
  s->output(s->context, s->out, n);
}

inline void PutCode(ActState* s, int32_t code) {
  s->bits = (s->bits << s->width) | static_cast<uint32_t>(code);
  s->bitCount += s->width;
  while (s->bitCount >= 8) {
    s->bitCount -= 8;
    s->out[s->outLength++] = static_cast<uint8_t>(s->bits >> s->bitCount);
    if (s->outLength == kEncOutSize) EncFlushOut(s);
  }
  s->bits &= (uint64_t{1} << s->bitCount) - 1;
}

inline uint32_t HashSlot(const ActState* s, uint32_t key) {
  return (key * 2654435761u >> 12) & s->hashMask;
}

void EncResetTable(ActState* s) {
  s->nextFree = s->firstFree;
  s->width = s->initialWidth;
  std::memset(s->hash, 0, (static_cast<size_t>(s->hashMask) + 1) * sizeof(uint32_t));
}

}  // namespace

ActState* ActEncInit(ActOutputFn output, void* context, ActAllocFn allocate, ActFreeFn free,
                     int initialWidth, int maximumWidth, int clearCode, int endCode,
                     int lowBitFirst, int earlyChange) {
  bool lsb = lowBitFirst != 0;
  RT_ASSERT(!lsb);
  if (clearCode != 256) return nullptr;
  ActState* s = NewState(output, context, allocate, free, initialWidth, maximumWidth, clearCode,
                         endCode, 0, earlyChange);
  if (!s) return nullptr;
  uint32_t hashSize = s->tableSize * 2;
  s->hash = static_cast<uint32_t*>(allocate(hashSize * sizeof(uint32_t), __FILE__, __LINE__));
  if (!s->hash) {
    FreeState(s);
    return nullptr;
  }
  s->hashMask = hashSize - 1;
  EncResetTable(s);
  PutCode(s, clearCode);
  // The first code goes out at once; a target that refuses it leaves no
  // encoder behind.
  struct Release {
    ActState* s;
    ~Release() {
      if (s) FreeState(s);
    }
  } release{s};
  EncFlushOut(s);
  release.s = nullptr;
  return s;
}

int64_t ActEncIn(ActState* s, const uint8_t* bytes, int64_t n) {
  const int32_t tableLimit = static_cast<int32_t>(s->tableSize) - 2;
  for (int64_t i = 0; i < n; ++i) {
    uint32_t b = bytes[i];
    if (s->previous < 0) {
      s->previous = static_cast<int32_t>(b);
      continue;
    }
    uint32_t key = static_cast<uint32_t>(s->previous) << 8 | b;  // 20 bits
    uint32_t slot = HashSlot(s, key);
    int32_t found = -1;
    for (uint32_t v; (v = s->hash[slot]) != 0; slot = (slot + 1) & s->hashMask) {
      if ((v & 0xFFFFF) == key) {
        found = static_cast<int32_t>(v >> 20);
        break;
      }
    }
    if (found >= 0) {
      s->previous = found;
      continue;
    }
    PutCode(s, s->previous);
    int32_t k = s->nextFree++;
    s->hash[slot] = static_cast<uint32_t>(k) << 20 | key;
    if (k == (1 << s->width) - static_cast<int32_t>(s->earlyChange) && s->width < s->maximumWidth)
      ++s->width;
    if (k == tableLimit) {
      PutCode(s, s->clearCode);
      EncResetTable(s);
    }
    s->previous = static_cast<int32_t>(b);
  }
  EncFlushOut(s);
  return n;
}

void ActEncEnd(ActState* s) {
  if (!s) return;
  struct Release {
    ActState* s;
    ~Release() { FreeState(s); }
  } release{s};
  if (s->previous >= 0) {
    PutCode(s, s->previous);
    // The decoder adds an entry when it reads this code (unless it is the
    // first after a clear) and may widen its codes before the end code.
    if (s->nextFree > s->firstFree &&
        s->nextFree == (1 << s->width) - static_cast<int32_t>(s->earlyChange) &&
        s->width < s->maximumWidth)
      ++s->width;
  }
  PutCode(s, s->endCode);
  if (s->bitCount > 0) {
    s->out[s->outLength++] = static_cast<uint8_t>(s->bits << (8 - s->bitCount));
    s->bitCount = 0;
  }
  EncFlushOut(s);
}
