// Composite (Type 0) fonts: the selection machine that cuts a shown string
// into segments of codes, each bound to one base font of the hierarchy;
// the walk that shows the segments in runs of one descendant; and the
// binary code map (`CodeMap`) that the CMap compiler (endcmap) lays out
// for FMapType 9 lookups.
//
// The entry points the show cores call (t0show_ and its siblings) and the
// compiler c_compilecmap are declared in fonts/pstext.h; this header holds
// the machinery below them, so that it can be driven and observed alone.
//
// CodeMap layout (u32 words in the machine's byte order, byte offsets from
// the start of the map):
//   header   5 words: offsets of the codespace section (always 20), the
//            mapping section, the notdef section and the name pool, and
//            the total size;
//   section  a directory of 5 words d0..d4 (d0 = section offset + 20; the
//            entries for codes of L bytes lie from d(L-1) to dL), then the
//            entries: codespace {low, high}, mapping {low, high, font
//            number, destination, name count}, notdef {low, high, font
//            number, destination};
//   pool     zero-terminated names; a mapping entry with a name count n
//            has the offset of the first of its n names as destination.
// A map of up to 65,535 bytes is one string. A larger one is an array of
// strings of kCodeMapChunk bytes each (the last one shorter): words never
// straddle two chunks. The map is reachable (and forgeable) from
// PostScript, so every reader goes through CodeMapView, which checks the
// header and the directories against the map's real size first.
#pragma once

#include <cstdint>

#include "fonts/pstext.h"
#include "interp/interp.h"
#include "interp/psobj.h"

struct PsDict;

// ----- CodeMap -----------------------------------------------------------------------------------

constexpr uint32_t kCodeMapHeaderBytes = 20;
constexpr uint32_t kCodeMapDirectoryBytes = 20;
constexpr uint32_t kCodeMapSpaceBytes = 8;
constexpr uint32_t kCodeMapMappingBytes = 20;
constexpr uint32_t kCodeMapNotdefBytes = 16;
// Bytes of each string of a map kept as an array of strings.
constexpr uint32_t kCodeMapChunk = 32768;
// The largest map the compiler makes (limitcheck beyond).
constexpr int64_t kCodeMapMaxBytes = int64_t{1} << 24;
// The most CMaps one lookup follows through `.usesmap` (the CMap itself
// included); a longer chain, or one that comes back to itself, is an
// invalid font.
constexpr int32_t kCodeMapMaxUses = 32;

enum CodeMapSection : int32_t { kCodeMapSpaces = 0, kCodeMapMappings = 1, kCodeMapNotdefs = 2 };

// A checked view of a CodeMap string or array of strings. Lent: valid while
// the map object is, and no PostScript runs in between.
struct CodeMapView {
  const uint8_t* bytes;    // the characters of a map that is one string
  const PsObject* chunks;  // or the elements of an array of strings
  int32_t chunkCount;      // 1 for a string
  uint32_t size;           // the header's total size (at most the real one)
  uint32_t sections[4];    // header words 0..3
  uint32_t directory[3][5];
};

// One mapping entry.
struct CodeMapEntry {
  uint32_t low, high;
  uint32_t font;         // descendant font number
  uint32_t destination;  // CID or code, or the pool offset of the first name
  uint32_t names;        // name count (0: destination is a value)
};

// Fills the view when the object is a well-formed map: a string (or an
// array of strings as above) whose header words, directories and entry
// ranges all lie inside it, in order and aligned. False otherwise.
bool t0_codemapview(const PsObject* map, CodeMapView* view);
// The word at a byte offset the view has checked.
uint32_t t0_codemapword(const CodeMapView& view, uint32_t offset);

// Looks up the code at the start of `bytes` (n of them available, at most
// 4 used): the code length L is the first length 1..min(4, n) whose value
// lies in a codespace range of that length; the result is the first
// mapping entry of length L holding the value. Without a codespace or
// mapping entry the CMap's `.usesmap` (the CMap it uses) is searched the
// same way; its CodeMap missing or malformed, or a chain longer than
// kCodeMapMaxUses, raise invalidfont. True with *length and *entry when an
// entry was found.
bool t0_cmapcode(InterpContext* context, PsDict* cmap, const CodeMapView& view,
                 const uint8_t* bytes, int32_t n, int32_t* length, CodeMapEntry* entry);

// ----- selection ---------------------------------------------------------------------------------

// Levels below the root (the root has depth 0); deeper is an invalid font.
constexpr int32_t kType0MaxDepth = 8;
// The most segments one string may yield (limitcheck beyond), and the
// segments a collector holds without allocating.
constexpr int32_t kType0MaxSegments = 1 << 20;
constexpr int32_t kType0LocalSegments = 64;

// One level of the hierarchy while a string is walked.
struct Type0Level {
  const Type0Level* parent;  // null for the root
  int32_t depth;
  PsDict* font;
  int32_t mapType;
  const PsObject* encoding;  // the Encoding array's elements
  int32_t encodingLength;
  const PsObject* descendants;  // FDepVector's elements
  int32_t descendantCount;
  int32_t escape;  // the root's EscChar, handed down
  int32_t shiftIn, shiftOut;
  const uint8_t* subsVector;
  int32_t subsLength;
  PsDict* cmap;
  CodeMapView codeMap;
};

// The segments one walk collects: a code, the descendant base font (a copy
// of its FDepVector element) and the matrix of each. A string yields at
// most one segment per byte but for nested fonts under modal parents;
// strings of up to kType0LocalSegments bytes keep their segments in the
// local buffers, longer ones allocate (and any collector grows on demand).
struct Type0Segments {
  Type0Segments() = default;
  ~Type0Segments();
  Type0Segments(const Type0Segments&) = delete;
  Type0Segments& operator=(const Type0Segments&) = delete;
  // Room for at least n segments.
  void Reserve(int64_t n);

  uint16_t* codes = localCodes;
  PsObject* fonts = localFonts;
  float (*matrices)[6] = localMatrices;
  int32_t count = 0;
  int32_t capacity = kType0LocalSegments;

  uint16_t localCodes[kType0LocalSegments];
  PsObject localFonts[kType0LocalSegments];
  float localMatrices[kType0LocalSegments][6];

 private:
  void Release();
};

// The selection state machine of one level (see pstype0.cpp): walks the
// bytes from `position` to `end` and appends segments; answers the position
// where it stopped. With `codeGiven` the parent has already read `code`.
const uint8_t* t0_selectfont(InterpContext* context, const Type0Level* parent,
                             const PsObject* font, int32_t code, bool codeGiven,
                             const uint8_t* position, const uint8_t* end,
                             Type0Segments* segments);
// Appends one segment; a null matrix is the identity.
void t0_addsegment(Type0Segments* segments, const Type0Level* level, const PsObject* font,
                   const float* matrix, uint32_t code);
// The Windows character set of a composite font's CMap named by `key`
// (CMapName, .usesname) through the CJK font information; 0 when unknown.
int32_t t0_fontinfo(InterpContext* context, PsDict* font, const char* key);

// ----- the walk ----------------------------------------------------------------------------------

// Called once per run with the run's codes (the current font is then the
// run's descendant, scaled by the composite font's matrix, and systemdict's
// rootfont the composite font).
using Type0RunFn = void (*)(void* data, InterpContext* context, const uint16_t* codes,
                            int32_t count);

// Selects the codes of the string in the current (composite) font and
// shows them run by run through the callback. The graphics state's font
// is the composite font again afterwards, also when an error leaves.
void t0_walk(InterpContext* context, const uint8_t* bytes, int32_t length, Type0RunFn callback,
             void* data);
