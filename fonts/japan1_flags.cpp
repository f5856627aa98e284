// The writing-direction flags of the Adobe-Japan1 CIDs (see dvzmu_text.h).
// Generated data: japan1_flags.inc (tools/gen_japan1.py).
#include "fonts/dvzmu_text.h"

const uint8_t gJapan1CIDFlags[8720] = {
#include "fonts/japan1_flags.inc"
};
const uint32_t gJapan1NCIDs = sizeof gJapan1CIDFlags;
