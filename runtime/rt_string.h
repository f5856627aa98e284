// Text and number utilities of the runtime: bounded copying and appending,
// lengths and searches, comparisons, white space and in-place editing,
// number <-> text conversions, multiplication with overflow tests, UTF-8 and
// UTF-16 coding with byte-order marks, command-line arguments and a few
// process functions.
//
// Conventions:
// - Zero-terminated strings are NUL-terminated bytes. White space is every
//   byte from 1 to 32; bytes from 128 up are ordinary characters.
// - 16-bit strings are sequences of uint16_t units in native (little-endian)
//   order ending in a 0 unit, at most RT_WSTRING_MAX units. Units are read
//   and written bytewise, so a 16-bit string may start at any address.
// - A "ustring" is a buffer that holds a 16-bit string when it begins with a
//   byte-order mark (rt_hasBOM != 0) and a zero-terminated string otherwise.
// - Sizes are signed 64-bit; a negative size is the fatal failure
//   "SIZE_TOO_BIG" wherever a function checks it. Every other failure is
//   fatal too (rt_Failure_Exit) with the message given at the function.
// - Case folding and number parsing never depend on the locale.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/rt.h"

constexpr int64_t RT_WSTRING_MAX = 0xFFFFFFF;

// ---------------------------------------------------------------------------
// Bounded copy and append. Sizes are in bytes (units for the 16-bit forms).
// Each returns its destination.

// Appends as much of s as fits so that d keeps at most size - 1 characters
// and a NUL. Fails "assert: d", "assert: s", "SIZE_TOO_BIG", and
// "rt_strcatz destination already overflowed" when d holds no NUL within
// size (size 0 included).
RT_EXPORT char* rt_strcatz(char* d, int64_t size, const char* s);
// Does nothing for a null d or a negative size; otherwise empties d and
// appends s. Size 0 fails as rt_strcatz does, without writing to d.
RT_EXPORT char* rt_strcpyz(char* d, int64_t size, const char* s);
// rt_strcatz with at most n characters of s (s need not be terminated
// within n); a negative n is "SIZE_TOO_BIG".
RT_EXPORT char* rt_strncatz(char* d, int64_t size, const char* s, int64_t n);
// "assert: d"; empties d, then rt_strncatz (size 0 fails without writing).
RT_EXPORT char* rt_strncpyz(char* d, int64_t size, const char* s, int64_t n);
// Prepends s when length(d) + length(s) < size; otherwise leaves d as it is.
// Same checks as rt_strcatz.
RT_EXPORT char* rt_strprez(char* d, int64_t size, const char* s);
// 16-bit append within units: "assert: d && s", "SIZE_TOO_BIG", "invalid
// wstrlen" when d has no 0 unit within units.
RT_EXPORT uint16_t* rt_wstrcatz(uint16_t* d, int64_t units, const uint16_t* s);
// "SIZE_TOO_BIG", "assert: maxSHORTs >= 1"; empties d, then rt_wstrcatz.
RT_EXPORT uint16_t* rt_wstrcpyz(uint16_t* d, int64_t units, const uint16_t* s);
// A 16-bit s goes through rt_wstrcpyz(d, size / 2, s), any other through
// rt_strcpyz.
RT_EXPORT char* rt_ustrcpyz(char* d, int64_t size, const char* s);
// A new block (rt_alloc_) of length + 2 bytes rounded up to even, holding s
// and NUL bytes to its end, so the copy also ends as 16-bit units. Null for
// a null s.
RT_EXPORT char* rt_strdup(const char* s);
// A 16-bit s: a block of (units + 1) * 2 bytes with its terminator; any
// other: rt_strdup. Null for a null s.
RT_EXPORT char* rt_ustrdup(const char* s);
// Widens each byte of s to a unit as far as fits before a 0 unit in size
// bytes; returns the number of units written before the 0 unit.
RT_EXPORT int64_t rt_str2wstr(uint16_t* d, int64_t size, const char* s);
// "assert: maxBYTES >= sizeof(short)"; writes the native BOM, then
// rt_str2wstr after it. Returns the units written, the BOM included.
RT_EXPORT int64_t rt_str2wstrBOM(uint16_t* d, int64_t size, const char* s);
// Moves count * size bytes (the areas may overlap); fails "SIZE_TOO_BIG"
// for negatives, "rt_copyX: parms <= 0" when either is 0, "rt_copyX:
// overflow" when the product overflows. Returns dst.
RT_EXPORT void* rt_copyX_(const void* src, void* dst, int64_t count, int64_t size,
                          const char* file, int32_t line);
#define rt_copyX(src, dst, count, size) rt_copyX_((src), (dst), (count), (size), __FILE__, __LINE__)

// ---------------------------------------------------------------------------
// Lengths and searches.

// Length up to max; "assert: d && maxD" for a null s or max 0.
RT_EXPORT int64_t rt_strnlen(const char* s, int64_t max);
// As rt_strnlen; "assert: s < maxD" when no NUL lies within max.
RT_EXPORT int64_t rt_strlenchecked(const char* s, int64_t max);
// Units before the 0 unit; "assert: sp"; "assert: c > 0 && c <
// WSTRING_MAX" when none lies within RT_WSTRING_MAX units.
RT_EXPORT int64_t rt_wstrlen(const uint16_t* s);
// Units up to max; "assert: sp".
RT_EXPORT int64_t rt_wstrnlen(const uint16_t* s, int64_t max);
// As rt_wstrnlen; "invalid wstrlen" when no 0 unit lies within max.
RT_EXPORT int64_t rt_wstrlenchecked(const uint16_t* s, int64_t max);
// First / last unit equal to c, or null (never the terminator).
RT_EXPORT const uint16_t* rt_wstrchr(const uint16_t* s, uint16_t c);
RT_EXPORT const uint16_t* rt_wstrrchr(const uint16_t* s, uint16_t c);
// Occurrences of the byte c (never the terminator); "assert: buf".
RT_EXPORT int64_t rt_countchar(const char* s, char c);
// First occurrence of the nn bytes of n in the hn bytes of h, or null (also
// when nn exceeds hn); an empty needle is found at h.
RT_EXPORT const void* rt_memmem(const void* h, int64_t hn, const void* n, int64_t nn);
// First / last occurrence of the zero-terminated s in hn bytes, or null; an
// empty s is found at h (first) and at h + hn (last).
RT_EXPORT const char* rt_memstr(const void* h, int64_t hn, const char* s);
RT_EXPORT const char* rt_memrstr(const void* h, int64_t hn, const char* s);

// ---------------------------------------------------------------------------
// Comparison. Case is folded for ASCII letters only.

// Unit by unit; -1, 0 or 1.
RT_EXPORT int rt_wstrcmp(const uint16_t* a, const uint16_t* b);
// A zero-terminated a: strcmp(a, b); a 16-bit a: rt_wstrcmp when b is
// 16-bit too (the BOMs take part), else 1.
RT_EXPORT int rt_ustrcmp(const char* a, const char* b);
// Difference of the first differing upper-cased bytes (as unsigned), 0
// when equal.
RT_EXPORT int rt_stricmp(const char* a, const char* b);
// The same over at most n characters (0 for n <= 0).
RT_EXPORT int rt_strnicmp(const char* a, const char* b, int64_t n);
// ASCII letters upper-cased, other units as they are; -1, 0 or 1.
RT_EXPORT int rt_wstricmp(const uint16_t* a, const uint16_t* b);
// rt_ustrcmp with rt_stricmp and rt_wstricmp.
RT_EXPORT int rt_ustricmp(const char* a, const char* b);
// Index of the first of n strings equal to key, or -1 (null entries never
// match).
RT_EXPORT int64_t rt_findkey(const char* key, const char* const* array, int64_t n);
// Halving search of n strings sorted by strcmp; an index of an equal
// string, or -1.
RT_EXPORT int64_t rt_bfindkey(const char* key, const char* const* array, int64_t n);

// ---------------------------------------------------------------------------
// White space, case and editing, all in place.

// First white-space character, or null at the end; "assert: s".
RT_EXPORT char* rt_firstwhite(char* s);
// First character that is not white space, or null at the end; "assert: p".
RT_EXPORT char* rt_firstnonwhite(char* s);
// Last character that is not white space, or null.
RT_EXPORT char* rt_lastnonwhite(char* s);
// Cuts trailing white space and returns the first non-blank character; an
// all-blank s becomes empty and s itself is returned.
RT_EXPORT char* rt_strip(char* s);
// ASCII letters only; "assert: s". Return s.
RT_EXPORT char* rt_strupper(char* s);
RT_EXPORT char* rt_strlower(char* s);
// Removes every c; returns how many.
RT_EXPORT int64_t rt_dropchr(char* s, char c);
// rt_dropchr for each character of set; returns the total.
RT_EXPORT int64_t rt_dropset(char* s, const char* set);
// Drops blank, tab, form feed, carriage return and line feed; returns how
// many.
RT_EXPORT int64_t rt_whitewash(char* s);
// Replaces every c by r; returns how many.
RT_EXPORT int64_t rt_replchr(char* s, char c, char r);

// ---------------------------------------------------------------------------
// Numbers and text.
//
// Formatting goes through rt_snprintf ("%d", "%x", "%o", "%ld", "%lld",
// "%ld"); each returns the buffer.
RT_EXPORT char* rt_int2str(int32_t value, char* buffer, int64_t size);
RT_EXPORT char* rt_int2hex(uint32_t value, char* buffer, int64_t size);
RT_EXPORT char* rt_int2oct(uint32_t value, char* buffer, int64_t size);
RT_EXPORT char* rt_long2str(long value, char* buffer, int64_t size);
RT_EXPORT char* rt_int642str(int64_t value, char* buffer, int64_t size);
RT_EXPORT char* rt_size_t2str(int64_t value, char* buffer, int64_t size);

// Parsing reads a number at the start of text in the manner of a scanf
// conversion: leading white space (blank, tab, LF, VT, FF, CR) is skipped,
// an optional sign follows, then at least one digit; what follows the
// number is ignored. Each returns 1 when a number was read (and stores it),
// else 0 (and leaves *out as it was). A value beyond the range of the
// conversion's type is clamped to the nearest limit of that type; nothing
// overflows. For the unsigned forms a magnitude beyond the type gives its
// maximum whatever the sign; otherwise a '-' negates modulo the type's
// range, as scanf does.
RT_EXPORT int rt_str2int(const char* text, int32_t* out);
RT_EXPORT int rt_str2long(const char* text, long* out);
RT_EXPORT int rt_str2ul(const char* text, unsigned long* out);
RT_EXPORT int rt_str2int64(const char* text, int64_t* out);
RT_EXPORT int rt_str2size_t(const char* text, int64_t* out);
// rt_str2int, stored as its low 16 bits.
RT_EXPORT int rt_str2us(const char* text, uint16_t* out);
// Hexadecimal: a leading "0x" (lower-case x) is skipped, then digits as
// scanf's "%lx" / "%x" read them (which accept a further 0x or 0X prefix);
// the second stores the low 16 bits of the 32-bit value.
RT_EXPORT int rt_hexstr2ul(const char* text, unsigned long* out);
RT_EXPORT int rt_hexstr2us(const char* text, uint16_t* out);
// The value of a hexadecimal digit (0-9, a-f, A-F) given as a character or
// a byte; -1 for anything else (a negative end-of-data value included).
inline int rt_hexdigit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// A decimal real at the start of text: white space, an optional sign,
// digits with an optional '.', and an optional exponent (e or E, optional
// sign, digits); at least one digit before the exponent. The value is the
// correctly rounded double, whatever the locale. "inf", "nan" and
// hexadecimal forms are not numbers here, and a value too large for a
// double is rejected, so every accepted result is finite. 1 when read.
RT_EXPORT int rt_str2double(const char* text, double* out);
// The interpreter's text of a real number with at most `decimals` decimals
// (clamped to 0..16), halves rounded up, trailing zeros of the fraction
// removed; magnitudes above 999999999 are written with "%g" (fixed point,
// six decimals). Infinities and NaN are written as "%g" writes them
// ("inf", "-inf", "nan"). The text, sign included, stays within size bytes.
// Returns buffer.
RT_EXPORT char* rt_double2str(int decimals, char* buffer, int64_t size, double value);

// ---------------------------------------------------------------------------
// Multiplication with overflow tests.

// 1 and the product in *r when it fits the type, else 0 and *r untouched.
RT_EXPORT int safe_umul32(uint32_t a, uint32_t b, uint32_t* r);
RT_EXPORT int safe_mul32(int32_t a, int32_t b, int32_t* r);
RT_EXPORT int safe_umul64(uint64_t a, uint64_t b, uint64_t* r);
RT_EXPORT int safe_mul64(int64_t a, int64_t b, int64_t* r);
// The signed product; fatal "mul32 overflow" / "mul64 overflow" when it does
// not fit.
RT_EXPORT int32_t checked_mul32(int32_t a, int32_t b);
RT_EXPORT int64_t checked_mul64(int64_t a, int64_t b);

// ---------------------------------------------------------------------------
// UTF-8 and UTF-16. Codes are 32-bit values; buffers are given as start and
// end. 16-bit units are read bytewise (native order unless "Swapped", which
// reads big-endian units).

// Sequence length from a lead byte: 1 below 0x80, 2 for 110xxxxx, 3 for
// 1110xxxx, 4 for 11110xxx, -1 for a continuation byte, 0 for 11111xxx.
RT_EXPORT int utf8_codeLengthV(uint8_t byte);
RT_EXPORT int utf8_codeLength(const char* p);
// Decodes one sequence of a NUL-terminated text; returns the position after
// it, or null for an invalid one (a NUL inside the sequence, a bad
// continuation byte, a bad lead byte). *code holds the decoded (possibly
// partial) value, or the lead byte for a bad lead byte.
RT_EXPORT const char* utf8_next(const char* p, int32_t* code);
// utf8_next advancing *p (null on error); the code, or 0 on error.
RT_EXPORT int32_t utf8_nextCode(const char** p);
// The code of the sequence at p, or 0 when invalid.
RT_EXPORT int32_t utf8_codeValue(const char* p);
// 1 below 0x80, 2 below 0x800, 3 up to 0xFFFF except the surrogates (0), 4
// up to 0x1FFFFF, else 0.
RT_EXPORT int utf8_nBytesForCode(int32_t c);
// Writes the sequence of c when it fits before end with one byte to spare;
// returns the position after it, or null (no room, or a code of 0 bytes).
RT_EXPORT char* utf8_putCode(char* p, const char* end, int32_t c);

// 1 for a unit outside 0xD800..0xDFFF, 2 for a high surrogate, -1 for a low
// surrogate.
RT_EXPORT int utf16_codeLengthV(uint16_t u);
RT_EXPORT int utf16_codeLength(const uint16_t* p);
RT_EXPORT int utf16_codeLengthFromSwapped(const uint16_t* p);
// The code at p: a unit's value; for a surrogate pair the combined code, or
// 0 when the second unit is not a low surrogate; for a lone low surrogate
// its value negated.
RT_EXPORT int32_t utf16_codeValue(const uint16_t* p);
RT_EXPORT int32_t utf16_codeValueFromSwapped(const uint16_t* p);
// 0 for surrogates, 1 up to 0xFFFF, 2 up to 0x10FFFF, else 0.
RT_EXPORT int utf16_nShortsForCode(int32_t c);
// Writes one unit or a surrogate pair when it fits before end with one unit
// to spare; returns the position after it, or null.
RT_EXPORT uint16_t* utf16_putCode(uint16_t* p, const uint16_t* end, int32_t c);
// Skips lone low surrogates, then decodes one code when its units lie
// before end; returns the position after it, or null.
RT_EXPORT const uint16_t* utf16_getCode(const uint16_t* p, const uint16_t* end, int32_t* code);
// Exchanges the two bytes of every whole unit.
RT_EXPORT void utf16_swap(void* buffer, int64_t bytes);
// Return rt_hasBOM of the buffer (0 for fewer than 2 bytes). to_native
// swaps a buffer with a big-endian BOM in place, to_proper one with a
// little-endian BOM.
RT_EXPORT int utf16_to_native(void* buffer, int64_t bytes);
RT_EXPORT int utf16_to_proper(void* buffer, int64_t bytes);
// 1 when the BOM is in native order; "assert: nBytes > 2", "assert: bom".
RT_EXPORT int utf16_is_native(const void* buffer, int64_t bytes);
// Bytes of UTF-8 the native (big-endian) units need, plus 1 for the
// terminator; 0 for fewer than 2 bytes.
RT_EXPORT int64_t utf8_from_utf16_count(const void* p, int64_t bytes);
RT_EXPORT int64_t utf8_from_swapped_utf16_count(const void* p, int64_t bytes);
// Converts into dst (size bytes, always NUL-terminated when size > 0);
// returns the counted size, or -1 when the output was cut after its last
// whole sequence.
RT_EXPORT int64_t utf8_from_utf16(const void* p, int64_t bytes, char* dst, int64_t size);
RT_EXPORT int64_t utf8_from_swapped_utf16(const void* p, int64_t bytes, char* dst, int64_t size);
// Require a BOM (else 0 and dst emptied); convert or count the units after
// it in the order the BOM gives.
RT_EXPORT int64_t utf8_from_utf16_wbom(const void* p, int64_t bytes, char* dst, int64_t size);
RT_EXPORT int64_t utf8_from_utf16_wbom_count(const void* p, int64_t bytes);
// Bytes of UTF-16 the UTF-8 text of `bytes` bytes needs, without a
// terminator; the walk stops at the first invalid sequence.
RT_EXPORT int64_t utf16_from_utf8_count(const char* p, int64_t bytes);
// Converts into dst (dstBytes bytes): every code that fits is written, then
// a 0 unit when there is room; stops after an invalid sequence (writing its
// value when encodable). -1 when dstBytes is below the counted size, else 1
// (then the whole text was converted).
RT_EXPORT int utf16_from_utf8(const char* p, int64_t bytes, uint16_t* dst, int64_t dstBytes);

// 1 for bytes FE FF (big-endian BOM), -1 for FF FE (little-endian, native),
// else 0. Reads the second byte only when the first is FE or FF.
RT_EXPORT int rt_hasBOM(const void* p);
RT_EXPORT int rt_hasUtf8Bom(const void* p);
RT_EXPORT int rt_nativeIsLSB();
// Writes the native BOM unit 0xFEFF (bytes FF FE); returns p + 2 bytes.
RT_EXPORT void* rt_makeBOM(void* p);
// p + 2 bytes.
RT_EXPORT const void* rt_skipBOM(const void* p);

// ---------------------------------------------------------------------------
// Arguments and process.

// Removes entry i (when 0 <= i < argc), shifting the rest down; the vacated
// last entry becomes null and argc falls by 1.
RT_EXPORT void rt_droparg(int* argc, char** argv, int i);
// 1 and the key removed when an entry equals key, else 0.
RT_EXPORT int rt_hasarg(const char* key, int* argc, char** argv);
// 1 when an entry equals key and is not the last: the key is removed and
// *index set to its position, where its value now stands; else 0.
RT_EXPORT int rt_hasargat(const char* key, int* argc, char** argv, int* index);
// The value following key, both removed; null when absent.
RT_EXPORT char* rt_hasargwith(const char* key, int* argc, char** argv);
// That value as an int; def when absent; -1 when it is not a number.
RT_EXPORT int rt_hasargwithi(const char* key, int* argc, char** argv, int def);
// Splits s in place at white space into at most max tokens; returns their
// number. The last token, when max is reached, runs to the end of s.
RT_EXPORT int rt_tokenize(char* s, char** tokens, int max);
// Re-entrant tokenizer: s, or *state when s is null; skips leading
// delimiters, cuts the token at the next delimiter and saves the position
// after it; null when no token is left.
RT_EXPORT char* rt_strtok_r(char* s, const char* delimiters, char** state);
// Cuts s at its first line end (CR, LF or CR LF) and returns the start of
// the next line, or null when s holds no line end.
RT_EXPORT char* rt_nextline(char* s);
// 1 when the whole text matches the pattern: '?' any one character, '*' any
// run, '\' makes the next pattern character literal (a '\' at the end
// matches nothing). Case-sensitive.
RT_EXPORT int rt_matchwild(const char* text, const char* pattern);
RT_EXPORT int rt_matchwildn(const char* text, int64_t tn, const char* pattern, int64_t pn);
// 1 when the path exists.
RT_EXPORT int rt_exists(const char* path);
// The executable's path, NUL-terminated within size; the directory form
// cuts after the last '/', keeping it. Return the length; on failure (also
// when the path does not fit) the buffer is empty and 0 is returned.
RT_EXPORT int64_t rt_getexename(char* buffer, int64_t size);
RT_EXPORT int64_t rt_getexedir(char* buffer, int64_t size);
// -1 when the variable is unset or longer than size - 3; else copies it
// with NUL bytes after it so that it also ends as 16-bit units; 0.
RT_EXPORT int rt_getenv_r(const char* name, char* buffer, int64_t size);
// Sorts count elements of size bytes with compare(context, a, b). The sort
// is stable, passes the context directly (calls may nest) and leaves the
// array a permutation of its elements when compare throws.
using rt_CompareFn = int (*)(void* context, const void* a, const void* b);
RT_EXPORT void rt_qsort_r(void* base, int64_t count, int64_t size, void* context,
                          rt_CompareFn compare);
