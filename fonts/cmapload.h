// PostScript CMap files read without running them: a small tokenizer and a
// section-driven state machine recognise the CMap keywords and build an
// EncodingRecord (fonts/encoding.h) directly, so encoding_apply converts
// through a CMap as through a compiled encoding. Also guesses the Windows
// character set of the Unicode values a map produces.
#pragma once

#include <cstdint>

#include "fonts/encoding.h"

struct FFs;

// The most codes one bfrange or cidrange row may expand to entries, and the
// most entries of one map; past either the CMap is refused.
constexpr int64_t kCMapMaxSpan = 32768;
constexpr int64_t kCMapMaxEntries = 1 << 20;
// The most bytes a CMap file may hold.
constexpr int64_t kCMapMaxBytes = 16 << 20;

// Parse a CMap (mode 0), a ToUnicode map (1) or a one-byte ToUnicode map
// (-1) from the stream: the new record (the caller frees it with rt_free),
// or null with the warning "cmap (/ToUnicode) failed to load". Reads to
// "endcmap" or the end of the data; the caller closes the stream.
RT_EXPORT EncodingRecord* cmap_load(FFs* stream);
RT_EXPORT EncodingRecord* cmap_loadToUnicode(FFs* stream);
RT_EXPORT EncodingRecord* cmap_loadNarrowToUnicode(FFs* stream);
// The same over bytes in memory.
EncodingRecord* cmap_parse(const uint8_t* bytes, int64_t length, int32_t mode);
// The guessed Windows character set of a record's values (0x8000: the map
// is not text).
RT_EXPORT int32_t cmap_guessCharSet(const EncodingRecord* record);
// The same for a 256-entry table of Unicode values.
RT_EXPORT int32_t narrow_guessCharSet(const uint16_t* table);
