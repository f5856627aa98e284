// Private to the fax codec: the code tables as transcribed from the
// recommendations (ccitt_tables.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ccitt {

// One code: its value (a run length or a mode) and its bit string.
struct CodeText {
  int32_t value;
  const char* bits;
};

struct CodeList {
  const CodeText* codes;
  size_t count;
};

// Mode values of the two-dimensional code list.
constexpr int32_t kModePass = 0;
constexpr int32_t kModeHorizontal = 1;
constexpr int32_t kModeExtension = 2;
constexpr int32_t kModeV0 = 6;  // vertical modes: kModeV0 + (a1 - b1), -3..3

extern const CodeList kWhiteTermList;    // white runs 0..63
extern const CodeList kBlackTermList;    // black runs 0..63
extern const CodeList kWhiteMakeUpList;  // white runs 64..1728
extern const CodeList kBlackMakeUpList;  // black runs 64..1728
extern const CodeList kExtMakeUpList;    // either colour, 1792..2560
extern const CodeList kModeList;         // pass, horizontal, vertical, extension

extern const char* const kEolText;             // 000000000001
extern const char* const kUncompressed2DText;  // 0000001111
extern const char* const kUncompressed1DText;  // 000000001111

}  // namespace ccitt
