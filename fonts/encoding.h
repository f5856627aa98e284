// Encoding records: tables of code ranges that map input codes of one to
// four bytes to 16-bit values (CIDs, Unicode values or the codes of another
// encoding), loaded from compiled encodings (a line-oriented text format of
// this system) or built by the CMap parser; the process-wide registry of
// loaded records; and encoding_apply, the conversion every CMap-based
// character map runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/rt.h"

struct EncRange16 {
  uint16_t first;
  uint16_t last;
  uint16_t value;
};
struct EncSpace16 {
  uint16_t low;
  uint16_t high;
};
struct EncSpace32 {
  uint64_t low;
  uint64_t high;
};
struct EncRange32 {
  uint64_t first;
  uint64_t last;
  uint16_t value;
};
// A 16-bit code that maps to a sequence of up to ten values.
struct EncMulti {
  uint16_t code;
  uint16_t count;
  uint16_t values[10];
};

// One allocated block holds the record, its tables and its names; it is
// released with one rt_free. Every table is sorted by its first code.
struct EncodingRecord {
  EncodingRecord* next;    // the registry's list
  EncodingRecord* parent;  // the record named by usecmap (encoding_uses)
  char* name;
  char* usecmap;           // or null
  char* toUnicode;         // possibly empty
  char* fromUnicode;       // possibly empty
  int32_t charSet;         // Windows character-set number (0 unknown)
  uint16_t* map8;          // u16[256] or null: a direct value per one-byte code (0: none)
  EncRange16* notdefs;
  int32_t nNotdefs;
  EncSpace16* spaces1;
  int32_t nSpaces1;
  EncRange16* ranges1;
  int32_t nRanges1;
  EncSpace16* spaces2;
  int32_t nSpaces2;
  EncRange16* ranges2;
  int32_t nRanges2;
  EncSpace32* spaces4;
  int32_t nSpaces4;
  EncRange32* ranges4;
  int32_t nRanges4;
  EncMulti* multi;
  int32_t nMulti;
};

// The most rows one table of a compiled encoding may declare.
constexpr int32_t kEncodingMaxRows = 1 << 20;
// A usecmap chain is walked at most this deep (a chain that comes back to
// itself ends there).
constexpr int32_t kEncodingMaxChain = 32;

// Mode bits of encoding_apply.
enum EncodingApplyMode : int32_t {
  kEncOutBigEndian = 1,   // 16-bit output big-endian (else native)
  kEncWideInput = 2,      // 16-bit input: code 0 gives 0x20, a result 0 gives 1
  kEncByteNonZero = 4,    // byte input: a result 0 gives 1
  kEncInNative = 8,       // 16-bit input in native byte order (else big-endian)
  kEncInOneByte = 16,     // the 16-bit branch reads one byte per code
  kEncSkipLeadByte = 32,  // byte input: each code follows a byte that is skipped
};

// Loads a compiled encoding; null on failure, with the message and line
// recorded (see below). Never throws.
RT_EXPORT EncodingRecord* encoding_load(const char* path);
// The message of the last failed load ("unspecified" before any) and its
// 1-based line.
RT_EXPORT const char* encoding_load_errstring();
RT_EXPORT int32_t encoding_load_errline();

// Builds a record in one block from its parts; the tables are copied. Null
// when the sizes pass the bounds.
EncodingRecord* encoding_build(const EncodingRecord& parts);

// The tables of a record the loaders collect, in the record's order; map8 is
// empty or holds 256 values.
struct EncodingTables {
  std::vector<EncRange16> notdefs;
  std::vector<EncSpace16> spaces1;
  std::vector<EncRange16> ranges1;
  std::vector<EncSpace16> spaces2;
  std::vector<EncRange16> ranges2;
  std::vector<EncSpace32> spaces4;
  std::vector<EncRange32> ranges4;
  std::vector<EncMulti> multi;
  std::vector<uint16_t> map8;
};
// encoding_build over collected tables and the record's names (usecmap may
// be null).
EncodingRecord* encoding_build_tables(const EncodingTables& tables, const char* name, const char* usecmap,
                                      const char* toUnicode, const char* fromUnicode, int32_t charSet);

RT_EXPORT void encoding_add(EncodingRecord* record);
RT_EXPORT EncodingRecord* encoding_find(const char* name);
RT_EXPORT void encoding_done();
RT_EXPORT int32_t encoding_uses(EncodingRecord* record, EncodingRecord* parent);
RT_EXPORT int32_t encoding_count(const EncodingRecord* record);
RT_EXPORT const EncMulti* encmap_lookupWide(const EncodingRecord* record, uint16_t code);
// Converts input codes to 16-bit values; answers the bytes produced, or -1
// when the output filled while input remained (or the 16-bit input does
// not fit the output). Never reads beyond the input: a multi-byte code cut
// off by its end ends the conversion.
RT_EXPORT int32_t encoding_apply(const EncodingRecord* record, int32_t mode, const uint8_t* input,
                                 int32_t length, uint8_t* output, int32_t capacity,
                                 int32_t* produced);
RT_EXPORT int32_t encoding_snowed(const EncodingRecord* record);
RT_EXPORT void encoding_2nativeByteOrder(const uint8_t* input, int32_t length, uint16_t* output);
RT_EXPORT void encoding_native2proper(const uint16_t* input, int32_t length, uint8_t* output);
RT_EXPORT int32_t encmap_isNarrowInput(const EncodingRecord* record);
RT_EXPORT int32_t encmap_isMixedInput(const EncodingRecord* record);
RT_EXPORT int32_t encmap_isWideInput(const EncodingRecord* record);
RT_EXPORT int32_t has_unicode_char(const uint16_t* values, int32_t count, uint16_t value);
RT_EXPORT int32_t has_any_wide_char(const uint16_t* values, int32_t count);
