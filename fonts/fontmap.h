// FntFiles: the font finder. A process-wide map from normalised font names
// to font files or to other names (aliases), filled from a built-in table
// of the standard fonts and from the font map file ("fonts.linux", else
// "fonts.dat", on the search path or beside the library), and a cache of
// the fonts already opened. Asked for a name it hands out a new clone of
// the cached font.
//
// Map file lines: "name value" or "name=value"; '%' starts a comment line.
// A value "/Other" is an alias; "%VAR%rest" takes an environment variable;
// anything else is a file list: alternatives separated by ',',
// each "file[+BOLD][+ITALIC][[face]]", found on the search path.
//
// Names that reach FindFont from a document are names, not paths: only
// names of the characters A-Z a-z 0-9 . _ + - are looked up.
#pragma once

#include <cstdint>

#include "fonts/fnt_ft.h"

struct StringMap;

struct FntFiles {
  using Super = Fnt;
  Fnt super;
};
GCO_DECLARE_CLASS(FntFiles);
GCO_SLOT_COUNTS(FntFiles, 40, 17);

namespace FntFilesCls {
using LookupMap = gco::Slot<8, const char*(GcoClass*, const char* name)>;
using FindFont = gco::Slot<9, FntFT*(GcoClass*, const char* name, CharEnc* enc)>;
using HorizontalFont = gco::Slot<10, FntFT*(GcoClass*, int32_t n)>;
using VerticalFont = gco::Slot<11, FntFT*(GcoClass*, int32_t n)>;
using AddEntry = gco::Slot<12, void(GcoClass*, const char* name, const char* value)>;
using AddEntryResolved = gco::Slot<13, void(GcoClass*, const char* name, const char* value)>;
using Unicode2Glyph = gco::Slot<14, const char*(GcoClass*, uint32_t value)>;
using DefaultMap = gco::Slot<15, StringMap*(GcoClass*)>;
using ReadMapFile = gco::Slot<16, StringMap*(GcoClass*, const char* path, StringMap* map)>;
using ParseEntry = gco::Slot<17, int(GcoClass*, StringMap* map, const char* key, const char* value)>;
using NewByName = gco::Slot<18, FntFT*(GcoClass*, const char* name)>;
}  // namespace FntFilesCls

// The file names the finder reads, in order.
constexpr const char kFontMapFileName[] = "fonts.linux";
constexpr const char kFontMapFallbackName[] = "fonts.dat";

// The map value of a name (null when absent).
inline const char* FntFilesLookupMap(const char* name) {
  return gco::ccall<FntFilesCls::LookupMap>(FntFilesBind(), name);
}
// A new font for the name (the caller's use), with enc applied when given;
// null when the name is refused or nothing opens.
inline FntFT* FntFilesFindFont(const char* name, CharEnc* enc = nullptr) {
  return gco::ccall<FntFilesCls::FindFont>(FntFilesBind(), name, enc);
}
inline FntFT* FntFilesNew(const char* name) {
  return gco::ccall<FntFilesCls::NewByName>(FntFilesBind(), name);
}
// The fonts of the map keys "HFONT[n]" and "VFONT[n]".
inline FntFT* FntFilesHorizontalFont(int32_t n) {
  return gco::ccall<FntFilesCls::HorizontalFont>(FntFilesBind(), n);
}
inline FntFT* FntFilesVerticalFont(int32_t n) {
  return gco::ccall<FntFilesCls::VerticalFont>(FntFilesBind(), n);
}
inline void FntFilesAddEntry(const char* name, const char* value) {
  gco::ccall<FntFilesCls::AddEntry>(FntFilesBind(), name, value);
}
// AddEntry, then aliases resolved again when the entry was one.
inline void FntFilesAddEntryResolved(const char* name, const char* value) {
  gco::ccall<FntFilesCls::AddEntryResolved>(FntFilesBind(), name, value);
}
// A new map of the built-in standard entries, aliases resolved.
inline StringMap* FntFilesDefaultMap() {
  return gco::ccall<FntFilesCls::DefaultMap>(FntFilesBind());
}
// Reads a map file into map (a new map when null); null when the file does
// not open (a map made by the call is discarded).
inline StringMap* FntFilesReadMapFile(const char* path, StringMap* map) {
  return gco::ccall<FntFilesCls::ReadMapFile>(FntFilesBind(), path, map);
}
// Stores one entry; 1 when it is an alias.
inline int FntFilesParseEntry(StringMap* map, const char* key, const char* value) {
  return gco::ccall<FntFilesCls::ParseEntry>(FntFilesBind(), map, key, value);
}

// FindFont, and for a name that yields nothing the standard font its name
// suggests (Courier, Helvetica or Times in the style of the name; Symbol
// and ZapfDingbats for their names). Null only when a name is refused or
// the substitute does not open either.
FntFT* FntFiles_FindOrSubstitute(const char* name, CharEnc* enc);
// 1 when a document may name this font: 1 to 127 characters of
// A-Z a-z 0-9 . _ + - after an optional leading '/'.
int FntFiles_NameAllowed(const char* name);
