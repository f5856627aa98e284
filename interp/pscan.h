// The scanner: cuts a byte stream into PostScript tokens.
//
// PSCAN_Next classifies the next token and answers its kind, with the
// token's text or value in a small buffer. Tokens with a body (strings,
// comments, binary object sequences, homogeneous number arrays) stop after
// their opening bytes; the caller then runs the matching body reader, which
// collects the body into a heap block. The scanner also parses number text
// (PSCAN_ParseNumber), decodes the numbers of the binary encoding, and holds
// SystemNameTable, the system names that binary tokens and binary object
// sequences refer to by index (an operator's number is the index of its
// name).
//
// All reading goes through the stream's read window and its refill and
// ReadUntil operations. Every size the input controls is bounded: a body
// reader stops collecting at its cap and raises limitcheck, a binary object
// sequence is collected only as far as its bytes actually arrive.
#pragma once

#include <cstdint>

#include "interp/psobj.h"

struct FFs;

// ----- token kinds -------------------------------------------------------------

enum PscanKind : int32_t {
  kPscanMalformed = 1,
  kPscanEnd = 2,          // end of data
  kPscanCtrlD = 3,        // Ctrl-D (4) or ESC (27)
  kPscanComment = 4,      // "%" consumed
  kPscanString = 5,       // "(" consumed
  kPscanBinString = 6,    // binary string token; the buffer holds the length
  kPscanBase85 = 7,       // "<~" consumed
  kPscanHexString = 8,    // "<" consumed
  kPscanDictOpen = 9,     // "<<"
  kPscanDictClose = 10,   // ">>"
  kPscanArrayOpen = 11,   // "["
  kPscanArrayClose = 12,  // "]"
  kPscanProcOpen = 13,    // "{"
  kPscanProcClose = 14,   // "}"
  kPscanExecName = 15,
  kPscanLitName = 16,  // "/" consumed
  kPscanImmName = 17,  // "//" consumed
  kPscanInteger = 18,
  kPscanReal = 19,
  kPscanBoolean = 20,
  kPscanBinObjSeq = 21,  // binary object sequence; the token byte is not consumed
  kPscanHomoArray = 22,  // homogeneous number array; the token byte is not consumed
  // PSCAN_ParseNumber only: number text whose magnitude lies beyond the
  // single-precision range (PSCAN_Next raises limitcheck for it).
  kPscanOutOfRange = 23,
  // With `binary` kPscanBinaryAsk only: the next token starts with a byte
  // 128..255, which is not consumed; the caller asks again with 0 or 1.
  kPscanBinaryByte = 24,
};

// `binary` for a caller that decides whether binary tokens are recognised
// only when a token starts with a byte 128..255 (kPscanBinaryByte).
constexpr int kPscanBinaryAsk = -1;

// The token buffer PSCAN_Next needs (at least; smaller buffers are an
// internal failure): 255 bytes of token text and a terminating zero.
constexpr int32_t kPscanBufferSize = 256;
constexpr int32_t kPscanMaxToken = 255;
// The longest name the scanner accepts (the name table's limit).
constexpr int32_t kPscanMaxName = 127;
// The longest string body a body reader collects by default (a string
// object holds at most 65,535 characters); one byte more raises limitcheck.
constexpr int64_t kPscanMaxString = 65535;
// The longest comment text kept; the rest of a longer line is read and
// dropped.
constexpr int64_t kPscanMaxComment = 65535;
// The largest binary object sequence accepted (overall length, header
// included); a header announcing more raises limitcheck.
constexpr int64_t kPscanMaxBinObjSeq = int64_t{64} << 20;

// ----- tokens ----------------------------------------------------------------------

// Reads the next token into buffer (size >= kPscanBufferSize, asserted).
// Text tokens (names, the punctuation tokens) leave their text,
// zero-terminated; integer, real, boolean and binary-string tokens leave
// their 32-bit value in the first four bytes (PSCAN_TokenInt,
// PSCAN_TokenReal). Binary tokens are recognised only when `binary` is
// set (kPscanBinaryAsk: see kPscanBinaryByte). Malformed input answers
// kPscanMalformed (the caller raises syntaxerror); a failing stream raises
// its own error.
int32_t PSCAN_Next(FFs* stream, char* buffer, int32_t size, int binary);

// Room for token text and for string bodies short enough to be decoded
// without a heap block.
constexpr int32_t kPscanScratchSize = 2048;

// A whole token as PSCAN_NextToken leaves it.
struct PscanToken {
  // Names and punctuation: the text (not terminated). Strings: the body.
  // It lies in the stream's read window, in `scratch` or in `heap`, and is
  // valid until the stream is read again.
  const uint8_t* text;
  int64_t length;
  PsValue value;  // integer, real, boolean; a binary string's length (i)
  uint8_t* heap;  // a body collected into a heap block (the caller frees it
                  // with rt_free), or null
  char scratch[kPscanScratchSize];
};

// Reads the next token as PSCAN_Next does and with the same results and
// errors, but reads the bodies of "(", "<" and "<~" strings too (kPscanString,
// kPscanHexString and kPscanBase85 then stand for the whole string; a body
// longer than kPscanMaxString raises limitcheck). Comments, binary strings,
// binary object sequences and homogeneous number arrays stop after their
// opening bytes as with PSCAN_Next. Tokens that lie whole in the read window
// are taken from it directly; the rest go through PSCAN_Next and the body
// readers.
int32_t PSCAN_NextToken(FFs* stream, PscanToken* token, int binary);

// The value a number, boolean or binary-string token left in the buffer.
int32_t PSCAN_TokenInt(const char* buffer);
float PSCAN_TokenReal(const char* buffer);

// ----- body readers ----------------------------------------------------------------
//
// Each reads the body of a token whose opening bytes PSCAN_Next consumed.
// With a null `text` the body is skipped; otherwise *text receives a heap
// block (rt_alloc; the caller frees it with rt_free; null for an empty
// body) and the answer is the body's length. End of data inside a body
// raises syntaxerror; a body longer than `max` bytes raises limitcheck
// once its max + 1st byte is met (nothing beyond the cap is collected).

// The body of a "(" string up to its balancing ")".
int64_t PSCAN_ReadString(FFs* stream, uint8_t** text, int64_t max = kPscanMaxString);
// The body of a "<" string up to ">": hexadecimal digits and white space;
// any other character raises syntaxerror.
int64_t PSCAN_ReadHexString(FFs* stream, uint8_t** text, int64_t max = kPscanMaxString);
// The body of a "<~" string up to the "~>" that ends it: the digits "!" to
// "u", "z" for a whole group of zeros, and white space; any other
// character, a "z" inside a group or a "~" without ">" raises syntaxerror.
int64_t PSCAN_ReadBase85String(FFs* stream, uint8_t** text, int64_t max = kPscanMaxString);
// The rest of the line after "%", without the line end (CR, LF or FF,
// which stays unread); the block is zero-terminated. At most
// kPscanMaxComment bytes are kept, the rest of the line is dropped; the
// answer is the length kept. End of data ends a comment (no error).
int64_t PSCAN_ReadComment(FFs* stream, char** text);
// A whole binary object sequence, header included (the token byte is the
// next byte of the stream): the answer is its overall length. A token byte
// other than 128..131, a header that cannot be read, an overall length
// smaller than the header, or a stream that ends before the overall length
// raise syntaxerror (top-level records beyond the overall length are the
// converter's rangecheck); an overall length above
// kPscanMaxBinObjSeq raises limitcheck. The block grows only as the bytes
// arrive, so a header announcing an absurd length over a short stream costs
// no more memory than the stream holds.
int64_t PSCAN_ReadBinObjSeq(FFs* stream, uint8_t** block);
// A whole homogeneous number array (binary token 149), header included:
// the answer is its length. A first byte other than 149, a representation
// above 49, or a stream that ends before count x element size bytes raise
// syntaxerror.
int64_t PSCAN_ReadHomoArray(FFs* stream, uint8_t** block);

// ----- binary encodings ------------------------------------------------------------

// The header of a binary object sequence: its token byte (128..131), its
// top-level array length and its header size (4 or 8 bytes). 0 when the
// block holds such a header; -1 (outputs 0) otherwise.
int32_t PSCAN_GetBOSInfo(const uint8_t* block, int64_t length, int32_t* token, int32_t* count,
                         int32_t* headerSize);
// The 32-bit overall length a binary object sequence header announces
// (header included), or -1 when the block holds no header.
int64_t PSCAN_GetBOSLength(const uint8_t* block, int64_t length);
// The element count of a homogeneous number array, or -1 when the block is
// not one.
int32_t PSCAN_GetHomoNElements(const uint8_t* block, int64_t length);
// Element i of a homogeneous number array: 0 with an integer
// (representations 0 and 32), 1 with a real; -1 when the block is not one,
// its representation is above 49, i is negative or not below the count, or
// count x element size differs from length - 4. Either output may be null.
int32_t PSCAN_GetHomoNumber(const uint8_t* block, int64_t length, int32_t i, int32_t* integer,
                            float* real);

// An IEEE single-precision pattern as a float, by bit copy (-0, denormals,
// infinities and NaN kept).
float PSCAN_IEEE2Native(uint32_t bits);
// A number of the fixed-point representations: r 0..31: value / 2^r;
// 32..47: the low 16 bits as a signed number / 2^(r - 32); 48: IEEE bits;
// 49: native bits; any other r: 0. Fixed-point values are exact in double
// and rounded once to single precision.
float PSCAN_Fixed2Native(int32_t r, uint32_t value);

// ----- number text -----------------------------------------------------------------

// Parses number text (leading spaces skipped; the text ends at its end or
// at the next space; longer than 255 characters it is no number):
// kPscanInteger with value->i,
// kPscanReal with value->r, or 0 when the text is no number. Radix numbers
// base#digits (base 2..36) keep their low 32 bits (16#FFFFFFFF is -1); more
// than 32 bits of value answer kPscanOutOfRange. Decimal integers that do
// not fit in 32 bits are reals. Reals are converted once, independently of
// the locale, to the nearest single-precision value; a magnitude beyond the
// largest single-precision value answers kPscanOutOfRange (value untouched),
// one below the smallest denormal gives a zero of its sign.
int32_t PSCAN_ParseNumber(const char* text, PsValue* value);

// ----- system names ------------------------------------------------------------------

constexpr int32_t kPscanSystemNames = 481;
// Entries 0..480; empty entries are null.
extern const char* const SystemNameTable[kPscanSystemNames];
// Entry i, or null for an empty entry or i outside 0..480.
const char* PSCAN_SystemName(int32_t i);
// The index of a system name, or -1.
int32_t PSCAN_SystemNameIndex(const char* name, int32_t n);
