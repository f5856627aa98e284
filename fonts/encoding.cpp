// Encoding records, compiled encodings and encoding_apply (see encoding.h).
#include "fonts/encoding.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/rt.h"

namespace {

// Head of a singly linked list threaded through EncodingRecord::next. Records on it belong to the
// registry, and encoding_done frees them.
EncodingRecord* gRegistry = nullptr;
// Points at string literals, so the text stays valid after the Loader that reported it is gone.
const char* gLoadError = "unspecified";
int32_t gLoadLine = 0;

// ----- one block ----------------------------------------------------------------------------

size_t Align(size_t n) { return (n + 7) & ~size_t{7}; }

// Copies text with its terminator to the cursor and moves the cursor on by the rounded size, so 5
// characters take 6 bytes and advance it by 8. A null text returns null and leaves the cursor
// alone, which matches encoding_build reserving no space for it.
char* CopyText(char*& at, const char* text) {
  if (!text) return nullptr;
  const size_t n = std::strlen(text);
  char* out = at;
  std::memcpy(out, text, n + 1);
  at += Align(n + 1);
  return out;
}

template <class T>
T* CopyTable(char*& at, const T* table, int32_t n) {
  // An empty table becomes a null pointer and takes no room in the block.
  if (!table || n <= 0) return nullptr;
  T* out = reinterpret_cast<T*>(at);
  std::memcpy(out, table, sizeof(T) * static_cast<size_t>(n));
  at += Align(sizeof(T) * static_cast<size_t>(n));
  return out;
}

// ----- chains ---------------------------------------------------------------------------------

template <class R, class C>
const R* FindRange(const R* ranges, int32_t n, C code) {
  // With n at 0, hi starts at -1 and the loop is skipped, so a null table with a zero count is
  // never read.
  int32_t lo = 0, hi = n - 1;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    // Binary search over inclusive ranges. The table must be in ascending order without overlaps,
    // and neither the loader nor encoding_build sorts it.
    if (code < ranges[mid].first) hi = mid - 1;
    else if (code > ranges[mid].last) lo = mid + 1;
    else return &ranges[mid];
  }
  return nullptr;
}

// The default value of a chain without a hit.
int32_t Notdef(const EncodingRecord* r) {
  // The default comes from the far end of the parent chain, not from the record asked about. It is
  // the value of the first notdef row, or 0xFFFF when that record has none.
  const EncodingRecord* last = r;
  for (int32_t d = 0; last->parent && d < kEncodingMaxChain; ++d) last = last->parent;
  return last->nNotdefs > 0 ? last->notdefs[0].value : 0xFFFF;
}

// Walks at most kEncodingMaxChain records of the chain.
template <class F>
int32_t Chain(const EncodingRecord* r, F lookup) {
  // The depth bound ends the walk even if the parent links form a circle.
  int32_t depth = 0;
  for (const EncodingRecord* e = r; e && depth < kEncodingMaxChain; e = e->parent, ++depth) {
    const int32_t v = lookup(e);
    // A negative result means a miss at this record. The lookups mask their hits to 0..0xFFFF, so
    // a real value cannot be mistaken for one.
    if (v >= 0) return v;
  }
  return Notdef(r);
}

int32_t OneByte(const EncodingRecord* r, uint8_t b) {
  return Chain(r, [&](const EncodingRecord* e) -> int32_t {
    // A range maps consecutive codes to consecutive values, wrapping at 16 bits. With first 0x20
    // and value 100, byte 0x25 gives 105; with value 0xFFF0, byte 0x35 gives 0x10005, cut to 5.
    const EncRange16* x = FindRange(e->ranges1, e->nRanges1, uint16_t{b});
    return x ? (x->value + (b - x->first)) & 0xFFFF : -1;
  });
}

int32_t TwoByte(const EncodingRecord* r, uint16_t c) {
  return Chain(r, [&](const EncodingRecord* e) -> int32_t {
    const EncRange16* x = FindRange(e->ranges2, e->nRanges2, c);
    return x ? (x->value + (c - x->first)) & 0xFFFF : -1;
  });
}

int32_t FourByte(const EncodingRecord* r, uint64_t c) {
  return Chain(r, [&](const EncodingRecord* e) -> int32_t {
    const EncRange32* x = FindRange(e->ranges4, e->nRanges4, c);
    if (!x) return -1;
    const int64_t v = int64_t{x->value} + static_cast<int64_t>(c - x->first);
    // The sum is judged as a signed 32-bit number before it is cut to 16 bits. An offset of
    // 0x80000000 from a value of 0 turns negative and counts as a miss, so the search goes on to
    // the parent.
    const int32_t v32 = static_cast<int32_t>(static_cast<uint32_t>(v));
    return v32 < 0 ? -1 : (v32 & 0xFFFF);
  });
}

// Binary search by exact code, so the multi table must be in ascending order of code.
const EncMulti* FindMulti(const EncodingRecord* e, uint16_t code) {
  int32_t lo = 0, hi = e->nMulti - 1;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (code < e->multi[mid].code) hi = mid - 1;
    else if (code > e->multi[mid].code) lo = mid + 1;
    else return &e->multi[mid];
  }
  return nullptr;
}

bool InSpace16(const EncSpace16* s, int32_t n, uint32_t c) {
  for (int32_t i = 0; i < n; ++i)
    if (c >= s[i].low && c <= s[i].high) return true;
  return false;
}

void Put16(uint8_t* out, uint16_t v, bool bigEndian) {
  if (bigEndian) {
    out[0] = static_cast<uint8_t>(v >> 8);
    out[1] = static_cast<uint8_t>(v);
  } else {
    // Copies the value in the machine's own byte order. memcpy also lets out sit at an odd
    // address.
    std::memcpy(out, &v, 2);
  }
}

// ----- the compiled-encoding loader -------------------------------------------------------

enum Section { kNone = -1, kNotdefs, kRanges1, kCids1, kRanges2, kCids2, kRanges4, kCids4, kMap8, kSections };
// Indexed by Section, as is kCountKeys, so the enum and both arrays must keep the same order.
const char* const kSectionKeys[kSections] = {"NOTDEFS", "RANGES1", "CIDS1", "RANGES2", "CIDS2", "RANGES4", "CIDS4", "MAP8"};
const char* const kCountKeys[kSections] = {"nNotdefs", "NRANGES1", "NCIDS1", "NRANGES2", "NCIDS2", "NRANGES4", "NCIDS4", "NMAP8"};

// "%x"/"%lx"/"%d" after an optional "0x"; false when no digit parses.
bool ParseHex(const char* s, uint64_t* out) {
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s += 2;
  if (!std::isxdigit(static_cast<unsigned char>(*s))) return false;
  *out = std::strtoull(s, nullptr, 16);
  return true;
}

bool ParseDec(const char* s, int64_t* out) {
  const char* p = s;
  // A digit must follow the optional sign. Parsing stops at the first other character, so "12,3"
  // gives 12, and a failed parse leaves *out unset.
  if (*p == '-' || *p == '+') ++p;
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  *out = std::strtoll(s, nullptr, 10);
  return true;
}

// State of one load. Key handles lines with a colon and Row the others, both returning false once
// error is set. The vectors collect rows until encoding_load hands them to encoding_build_tables.
struct Loader {
  std::string name, toUnicode, fromUnicode;
  int64_t charSet = 0;
  int64_t counts[kSections] = {};
  // Set by the first section key. From then on the name, the code page strings and the declared
  // counts are fixed.
  bool made = false;
  Section section = kNone;
  bool open = false;
  // Rows accepted since the current section was opened, checked against its declared count.
  int64_t rows = 0;
  std::vector<EncRange16> notdefs, ranges1, ranges2;
  std::vector<EncSpace16> spaces1, spaces2;
  std::vector<EncSpace32> spaces4;
  std::vector<EncRange32> ranges4;
  std::vector<uint16_t> map8;
  const char* error = nullptr;

  int64_t Declared(Section s) const {
    if (s == kMap8) return counts[kMap8] == 256 ? 256 : 0;
    return counts[s];
  }

  bool Fail(const char* message) {
    error = message;
    return false;
  }

  bool Key(const std::string& key, const std::string& value) {
    // Header keys take effect only before the first section; after it they are accepted and
    // ignored, so a count cannot change while its table is being filled.
    if (!made) {
      if (key == "ENCODING") {
        name = value.substr(0, 255);
        return true;
      }
      if (key == "TOUNICODE") {
        toUnicode = value.substr(0, 255);
        return true;
      }
      if (key == "FROMUNICODE") {
        fromUnicode = value.substr(0, 255);
        return true;
      }
      if (key == "WINCHARSET") {
        int64_t v;
        // Text that is not a number leaves charSet as it was instead of failing the load.
        if (ParseDec(value.c_str(), &v)) charSet = v;
        return true;
      }
      for (int i = 0; i < kSections; ++i)
        if (key == kCountKeys[i]) {
          int64_t v;
          if (ParseDec(value.c_str(), &v)) counts[i] = v;
          if (i == kMap8 && counts[i] != 0 && counts[i] != 256) return Fail("MAP8: must be 0 or 256");
          // Declared counts size the tables: a count beyond the bound is a
          // table that cannot be had.
          if (counts[i] < 0 || counts[i] > kEncodingMaxRows) return Fail("alloc failed");
          return true;
        }
    } else {
      for (const char* k : {"ENCODING", "TOUNICODE", "FROMUNICODE", "WINCHARSET"})
        if (key == k) return true;
      for (const char* k : kCountKeys)
        if (key == k) return true;
    }
    // A section key.
    if (!made) {
      // The first key that is not a header key ends the header, and by then a name must have been
      // given.
      if (name.empty()) return Fail("missing ENCODING: name");
      made = true;
    }
    int found = -1;
    for (int i = 0; i < kSections; ++i)
      if (key == kSectionKeys[i]) found = i;
    if (found < 0) return Fail("unrecognized key");
    // A section still open when the next one starts must have delivered exactly its declared rows.
    // A section ended by "};" has open cleared already and skips this test.
    if (open && rows != Declared(section)) return Fail("Insufficient Data");
    section = static_cast<Section>(found);
    open = true;
    rows = 0;
    return true;
  }

  bool Row(std::string row) {
    // Text outside a section is ignored.
    if (!open) return true;
    std::string clean;
    // Dropping the braces turns "{0x20,0x7e,1}," into "0x20,0x7e,1,", so rows parse the same with
    // or without them.
    for (char c : row)
      if (c != '{' && c != '}') clean += c;
    const char* s = clean.c_str();
    // Sets out[i] to the start of field i inside clean without cutting the string. The number
    // parsers stop at the comma, so each one reads just its own field. The pointers are valid as
    // long as clean is.
    auto fields = [&](int n, const char* out[3]) {
      const char* p = s;
      for (int i = 0; i < n; ++i) {
        out[i] = p;
        if (i + 1 < n) {
          p = std::strchr(p, ',');
          if (!p) return false;
          ++p;
        }
      }
      return true;
    };
    const char* f[3];
    switch (section) {
      case kNotdefs:
      case kCids1:
      case kCids2:
      case kCids4: {
        // A line with fewer than two commas, such as a blank line or a lone brace, is skipped
        // rather than reported.
        if (std::count(clean.begin(), clean.end(), ',') < 2 || !fields(3, f)) return true;
        if (rows >= Declared(section)) return Fail("too much data");
        uint64_t a, b;
        int64_t v;
        if (!ParseHex(f[0], &a) || !ParseHex(f[1], &b) || !ParseDec(f[2], &v)) return Fail("Number format error");
        if (section == kCids4) {
          ranges4.push_back({a, b, static_cast<uint16_t>(v)});
        } else {
          // First code, last code and value keep their low 16 bits.
          const EncRange16 r{static_cast<uint16_t>(a), static_cast<uint16_t>(b), static_cast<uint16_t>(v)};
          (section == kNotdefs ? notdefs : section == kCids1 ? ranges1 : ranges2).push_back(r);
        }
        ++rows;
        return true;
      }
      case kRanges1:
      case kRanges2:
      case kRanges4: {
        // Code space rows need two fields, a low and a high bound, so one comma is enough.
        if (clean.find(',') == std::string::npos || !fields(2, f)) return true;
        if (rows >= Declared(section)) return Fail("too much data");
        uint64_t a, b;
        if (!ParseHex(f[0], &a) || !ParseHex(f[1], &b)) return Fail("Number format error");
        // The file's RANGES sections hold code spaces and fill the spaces tables, while its CIDS
        // sections fill the tables called ranges.
        if (section == kRanges4) spaces4.push_back({a, b});
        else (section == kRanges1 ? spaces1 : spaces2).push_back({static_cast<uint16_t>(a), static_cast<uint16_t>(b)});
        ++rows;
        return true;
      }
      case kMap8: {
        // Values each followed by ','; the text after the last ',' is ignored.
        const char* p = s;
        for (const char* comma; (comma = std::strchr(p, ',')) != nullptr; p = comma + 1) {
          // One line may carry many values, so the limit is tested per value. Value 257 of a
          // declared 256 reports a number format error; the first value with no MAP8 count
          // declared reports too much data.
          if (rows >= Declared(kMap8)) return Fail(rows >= 256 ? "Number format error" : "too much data");
          int64_t v;
          if (!ParseDec(p, &v)) return Fail("Number format error");
          map8.push_back(static_cast<uint16_t>(v));
          ++rows;
        }
        return true;
      }
      default:
        return true;
    }
  }
};

}  // namespace

EncodingRecord* encoding_build(const EncodingRecord& p) {
  // Counts are checked before any size is computed, since a negative one would turn into a huge
  // size_t below.
  const int32_t counts[] = {p.nNotdefs, p.nSpaces1, p.nRanges1, p.nSpaces2, p.nRanges2, p.nSpaces4, p.nRanges4, p.nMulti};
  for (int32_t c : counts)
    if (c < 0 || c > kEncodingMaxRows) return nullptr;
  // The record, its strings and its tables share one block, so a single rt_free releases them all.
  // This sum must cover exactly what the copies below take, with the same rounding; a new field
  // has to be added in both places.
  size_t bytes = Align(sizeof(EncodingRecord));
  for (const char* t : {static_cast<const char*>(p.name ? p.name : ""), static_cast<const char*>(p.usecmap),
                        static_cast<const char*>(p.toUnicode ? p.toUnicode : ""),
                        static_cast<const char*>(p.fromUnicode ? p.fromUnicode : "")})
    if (t) bytes += Align(std::strlen(t) + 1);
  if (p.map8) bytes += Align(256 * sizeof(uint16_t));
  bytes += Align(sizeof(EncRange16) * p.nNotdefs) + Align(sizeof(EncSpace16) * p.nSpaces1) +
           Align(sizeof(EncRange16) * p.nRanges1) + Align(sizeof(EncSpace16) * p.nSpaces2) +
           Align(sizeof(EncRange16) * p.nRanges2) + Align(sizeof(EncSpace32) * p.nSpaces4) +
           Align(sizeof(EncRange32) * p.nRanges4) + Align(sizeof(EncMulti) * p.nMulti);
  auto* block = static_cast<char*>(rt_clalloc(static_cast<int64_t>(bytes)));
  auto* r = reinterpret_cast<EncodingRecord*>(block);
  *r = p;
  // The assignment above copied the counts and charSet but also the source's links. They are
  // cleared so that the new record starts outside the registry and without a parent.
  r->next = nullptr;
  r->parent = nullptr;
  // From here the source's pointers are replaced one by one by pointers into the block, with the
  // cursor moving past each copy.
  char* at = block + Align(sizeof(EncodingRecord));
  r->name = CopyText(at, p.name ? p.name : "");
  r->usecmap = CopyText(at, p.usecmap);
  r->toUnicode = CopyText(at, p.toUnicode ? p.toUnicode : "");
  r->fromUnicode = CopyText(at, p.fromUnicode ? p.fromUnicode : "");
  r->map8 = CopyTable(at, p.map8, p.map8 ? 256 : 0);
  r->notdefs = CopyTable(at, p.notdefs, p.nNotdefs);
  r->spaces1 = CopyTable(at, p.spaces1, p.nSpaces1);
  r->ranges1 = CopyTable(at, p.ranges1, p.nRanges1);
  r->spaces2 = CopyTable(at, p.spaces2, p.nSpaces2);
  r->ranges2 = CopyTable(at, p.ranges2, p.nRanges2);
  r->spaces4 = CopyTable(at, p.spaces4, p.nSpaces4);
  r->ranges4 = CopyTable(at, p.ranges4, p.nRanges4);
  r->multi = CopyTable(at, p.multi, p.nMulti);
  return r;
}

EncodingRecord* encoding_build_tables(const EncodingTables& t, const char* name, const char* usecmap,
                                      const char* toUnicode, const char* fromUnicode, int32_t charSet) {
  EncodingRecord parts{};
  parts.name = const_cast<char*>(name);
  parts.usecmap = const_cast<char*>(usecmap);
  parts.toUnicode = const_cast<char*>(toUnicode);
  parts.fromUnicode = const_cast<char*>(fromUnicode);
  parts.charSet = charSet;
  // encoding_build copies 256 entries whenever map8 is set, so a vector of another size is passed
  // as null.
  parts.map8 = t.map8.size() == 256 ? const_cast<uint16_t*>(t.map8.data()) : nullptr;
  // A size beyond int32_t is clamped instead of wrapping to a small or negative count.
  const auto count = [](const auto& v) { return static_cast<int32_t>(std::min<size_t>(v.size(), INT32_MAX)); };
  // The const_casts merely satisfy the field types: encoding_build reads from these pointers and
  // copies what they point to.
  parts.notdefs = const_cast<EncRange16*>(t.notdefs.data());
  parts.nNotdefs = count(t.notdefs);
  parts.spaces1 = const_cast<EncSpace16*>(t.spaces1.data());
  parts.nSpaces1 = count(t.spaces1);
  parts.ranges1 = const_cast<EncRange16*>(t.ranges1.data());
  parts.nRanges1 = count(t.ranges1);
  parts.spaces2 = const_cast<EncSpace16*>(t.spaces2.data());
  parts.nSpaces2 = count(t.spaces2);
  parts.ranges2 = const_cast<EncRange16*>(t.ranges2.data());
  parts.nRanges2 = count(t.ranges2);
  parts.spaces4 = const_cast<EncSpace32*>(t.spaces4.data());
  parts.nSpaces4 = count(t.spaces4);
  parts.ranges4 = const_cast<EncRange32*>(t.ranges4.data());
  parts.nRanges4 = count(t.ranges4);
  parts.multi = const_cast<EncMulti*>(t.multi.data());
  parts.nMulti = count(t.multi);
  return encoding_build(parts);
}

EncodingRecord* encoding_load(const char* path) {
  FILE* f = path ? std::fopen(path, "r") : nullptr;
  if (!f) return nullptr;
  Loader l;
  char buf[256];
  int32_t line = 0;
  bool ok = true;
  while (ok && std::fgets(buf, sizeof buf, f)) {
    ++line;
    std::string s;
    // All whitespace goes, inside values too, so the key comparisons and number parsers need not
    // skip blanks.
    for (const char* p = buf; *p; ++p)
      if (!(*p == ' ' || *p == '\t' || *p == '\f' || *p == '\r' || *p == '\n' || *p == '\v')) s += *p;
    if (s == "};") {
      l.open = false;
      continue;
    }
    const size_t colon = s.find(':');
    // The first colon splits key from value; a line without one is a data row.
    ok = colon != std::string::npos ? l.Key(s.substr(0, colon), s.substr(colon + 1)) : l.Row(s);
  }
  std::fclose(f);
  if (!ok) {
    gLoadError = l.error;
    gLoadLine = line;
    return nullptr;
  }
  // A file that never reached a section key yields no record, and the stored error is left
  // untouched.
  if (!l.made) return nullptr;
  // Tables take their declared sizes; rows a short last section did not
  // give stay 0.
  EncodingTables t{std::move(l.notdefs), std::move(l.spaces1), std::move(l.ranges1), std::move(l.spaces2),
                   std::move(l.ranges2),  std::move(l.spaces4), std::move(l.ranges4), {}, std::move(l.map8)};
  // Row refuses rows beyond the declared count, and these counts were limited to
  // 0..kEncodingMaxRows in Key, so the conversions to size_t are in range.
  t.notdefs.resize(static_cast<size_t>(l.counts[kNotdefs]));
  t.spaces1.resize(static_cast<size_t>(l.counts[kRanges1]));
  t.ranges1.resize(static_cast<size_t>(l.counts[kCids1]));
  t.spaces2.resize(static_cast<size_t>(l.counts[kRanges2]));
  t.ranges2.resize(static_cast<size_t>(l.counts[kCids2]));
  t.spaces4.resize(static_cast<size_t>(l.counts[kRanges4]));
  t.ranges4.resize(static_cast<size_t>(l.counts[kCids4]));
  t.map8.resize(l.counts[kMap8] == 256 ? 256 : 0);
  // The format has no key for usecmap, so it stays null here; a parent is attached separately with
  // encoding_uses.
  EncodingRecord* r = encoding_build_tables(t, l.name.c_str(), nullptr, l.toUnicode.c_str(),
                                            l.fromUnicode.c_str(), static_cast<int32_t>(l.charSet));
  if (!r) {
    gLoadError = "alloc failed";
    gLoadLine = line;
  }
  return r;
}

// Describes the last recorded failure. A later successful load does not clear it; encoding_done
// does.
const char* encoding_load_errstring() { return gLoadError; }
int32_t encoding_load_errline() { return gLoadLine; }

// Takes ownership of the record. It must not be on the list already, because its next link is
// overwritten.
void encoding_add(EncodingRecord* record) {
  if (!record) return;
  record->next = gRegistry;
  gRegistry = record;
}

// Newer records sit at the front, so of two with the same name the one added last is found.
EncodingRecord* encoding_find(const char* name) {
  for (EncodingRecord* r = gRegistry; r && name; r = r->next)
    if (r->name && std::strcmp(r->name, name) == 0) return r;
  return nullptr;
}

void encoding_done() {
  while (gRegistry) {
    // The link is read before the block holding it is freed. Parent pointers are not followed, so
    // the order of freeing does not matter.
    EncodingRecord* next = gRegistry->next;
    rt_free(gRegistry);
    gRegistry = next;
  }
  gLoadError = "unspecified";
  gLoadLine = 0;
}

int32_t encoding_uses(EncodingRecord* record, EncodingRecord* parent) {
  if (!parent || !record) return -1;
  // A parent whose own chain leads back to the record would make a circle.
  int32_t depth = 0;
  // The walk starts at parent itself, so a record cannot become its own parent either. A parent
  // chain of more than kEncodingMaxChain records is refused too.
  for (const EncodingRecord* e = parent; e; e = e->parent)
    if (e == record || ++depth > kEncodingMaxChain) return -1;
  record->parent = parent;
  // Notdefs and code spaces are shared by pointer with the parent's block, so the parent must live
  // as long as the record is used. They are taken as they stand now: link the parent to its own
  // parent first, or the record misses what that link brings. Ranges and multi entries are not
  // copied, as lookups reach them through the parent link.
  record->notdefs = parent->notdefs;
  record->nNotdefs = parent->nNotdefs;
  record->spaces1 = parent->spaces1;
  record->nSpaces1 = parent->nSpaces1;
  record->spaces2 = parent->spaces2;
  record->nSpaces2 = parent->nSpaces2;
  record->spaces4 = parent->spaces4;
  record->nSpaces4 = parent->nSpaces4;
  // Zero marks an unmapped byte, so the record's own entries win and the parent fills the gaps.
  // Nothing is merged when either side lacks the table.
  if (record->map8 && parent->map8)
    for (int i = 0; i < 256; ++i)
      if (record->map8[i] == 0) record->map8[i] = parent->map8[i];
  return 0;
}

// Counts the record's own mapping entries, leaving out notdefs, code spaces and whatever its
// parents hold.
int32_t encoding_count(const EncodingRecord* r) {
  return r ? r->nRanges1 + r->nRanges2 + r->nRanges4 + r->nMulti : 0;
}

const EncMulti* encmap_lookupWide(const EncodingRecord* record, uint16_t code) {
  if (!record) return nullptr;
  if (const EncMulti* m = FindMulti(record, code)) return m;
  // Looks one level up at most, unlike encoding_apply, which searches multi entries along the
  // chain.
  return record->parent ? FindMulti(record->parent, code) : nullptr;
}

// Converts codes to 16-bit values and returns the bytes written, or -1. Records with one-byte code
// spaces read codes of one, two or four bytes; the others take the fixed-width path below.
// produced may be null, and some early failures leave it unset.
int32_t encoding_apply(const EncodingRecord* r, int32_t mode, const uint8_t* in, int32_t length,
                       uint8_t* out, int32_t capacity, int32_t* produced) {
  if (!r) return -1;
  const bool big = mode & kEncOutBigEndian;
  if (r->nSpaces1 > 0) {
    if (length < 1) {
      if (produced) *produced = 0;
      return 0;
    }
    if (capacity < 2) {
      if (produced) *produced = 0;
      return -1;
    }
    // With no longer codes defined, a byte outside spaces1 is still a code of its own rather than
    // the start of a pair.
    const bool oneOnly = r->nSpaces2 == 0 && r->nSpaces4 == 0;
    int32_t i = 0;
    int32_t count = 0;
    while (i < length) {
      // Drops one byte ahead of each code: with one-byte codes, 00 41 00 42 is read as 0x41 and
      // 0x42.
      if (mode & kEncSkipLeadByte) {
        ++i;
        if (i >= length) break;
      }
      const uint8_t b = in[i++];
      int32_t value;
      // A nonzero map8 entry overrides the code spaces and ranges for this byte; zero falls
      // through to them.
      if (r->map8 && r->map8[b] != 0) {
        value = r->map8[b];
      } else if (oneOnly || InSpace16(r->spaces1, r->nSpaces1, b)) {
        value = OneByte(r, b);
      } else {
        if (i >= length) break;  // a code cut off by the end of the input
        const uint16_t c = static_cast<uint16_t>(b * 256 + in[i++]);
        // Without four-byte spaces any remaining pair is a two-byte code. Otherwise the pair must
        // lie in spaces2, or it becomes the upper half of a four-byte code.
        if (r->nSpaces4 == 0 || InSpace16(r->spaces2, r->nSpaces2, c)) {
          value = TwoByte(r, c);
        } else {
          if (length - i < 2) break;
          // The first byte is the most significant: 81 30 81 30 becomes 0x81308130.
          const uint64_t code = (uint64_t{c} << 16) | (uint64_t{in[i]} << 8) | in[i + 1];
          i += 2;
          value = FourByte(r, code);
        }
      }
      if ((mode & kEncByteNonZero) && value == 0) value = 1;
      Put16(out + count, static_cast<uint16_t>(value), big);
      count += 2;
      // Tested after each write: no room for another value while input remains is a failure, but
      // the values written so far are reported. With capacity 4, two codes return 4, and a third
      // makes it -1 with produced at 4.
      if (count >= capacity - 1 && i < length) {
        if (produced) *produced = count;
        return -1;
      }
    }
    if (produced) *produced = count;
    return count;
  }
  // Two bytes in normally give two bytes out, so an output smaller than the input is refused
  // before anything is written.
  if (length > capacity) return -1;
  const bool oneByte = mode & kEncInOneByte;
  const int32_t n = length / 2;
  int32_t pos = 0;
  // A multi entry can write several values for one code, so the output position is bounded
  // separately. When the output fills up, the loop ends and the bytes written are returned without
  // an error.
  for (int32_t k = 0; k < n && pos < capacity - 1; ++k) {
    uint16_t code;
    if (oneByte) {
      if (k >= length) break;
      code = in[k];
    } else if (mode & kEncInNative) {
      std::memcpy(&code, in + 2 * k, 2);
    } else {
      code = static_cast<uint16_t>(in[2 * k] << 8 | in[2 * k + 1]);
    }
    // With wide input a zero code becomes a space, without any lookup.
    if ((mode & kEncWideInput) && code == 0) {
      Put16(out + pos, 0x20, big);
      pos += 2;
      continue;
    }
    const EncMulti* m = nullptr;
    int32_t depth = 0;
    // At each level multi entries are tried before ranges, and both before the parent, so a
    // record's own range beats a multi entry of its parent.
    for (const EncodingRecord* e = r; e && !m && depth < kEncodingMaxChain; e = e->parent, ++depth) {
      m = FindMulti(e, code);
      if (m) break;
      const EncRange16* x = FindRange(e->ranges2, e->nRanges2, code);
      if (x) {
        int32_t v = (x->value + (code - x->first)) & 0xFFFF;
        if ((mode & kEncWideInput) && v == 0) v = 1;
        Put16(out + pos, static_cast<uint16_t>(v), big);
        pos += 2;
        // Leaves the chain walk and skips the multi and notdef output, since this code is already
        // written.
        goto next;
      }
    }
    if (m) {
      // Writes at most ten values, whatever count says, and stops when fewer than two bytes are
      // left. Unlike range and notdef values, a zero here is not raised to 1.
      for (int32_t j = 0; j < m->count && j < 10 && pos < capacity - 1; ++j) {
        Put16(out + pos, m->values[j], big);
        pos += 2;
      }
    } else {
      // Neither a multi entry nor a range matched along the chain.
      int32_t v = Notdef(r);
      if ((mode & kEncWideInput) && v == 0) v = 1;
      Put16(out + pos, static_cast<uint16_t>(v), big);
      pos += 2;
    }
  next:;
  }
  if (produced) *produced = pos;
  return pos;
}

// Recognises one exact shape: this name, one one-byte code space, and a single range mapping 33
// onwards to itself. The nRanges1 test must come before ranges1[0] is read.
int32_t encoding_snowed(const EncodingRecord* r) {
  return r && r->name && std::strcmp(r->name, "Adobe-Identity-UCS") == 0 && r->nNotdefs == 0 &&
         r->nSpaces1 == 1 && r->nSpaces2 == 0 && r->nSpaces4 == 0 && r->nRanges1 == 1 &&
         r->ranges1[0].first == 33 && r->ranges1[0].value == 33 && r->nRanges2 == 0 && r->nRanges4 == 0;
}

// Reads big-endian pairs into native values: 12 34 becomes 0x1234. length is in bytes, and an odd
// last byte is ignored.
void encoding_2nativeByteOrder(const uint8_t* in, int32_t length, uint16_t* out) {
  for (int32_t i = 0; i + 1 < length; i += 2) out[i / 2] = static_cast<uint16_t>(in[i] << 8 | in[i + 1]);
}

// The reverse of encoding_2nativeByteOrder. length again counts bytes, not values, so 4 converts
// two values.
void encoding_native2proper(const uint16_t* in, int32_t length, uint8_t* out) {
  for (int32_t i = 0; i + 1 < length; i += 2) {
    out[i] = static_cast<uint8_t>(in[i / 2] >> 8);
    out[i + 1] = static_cast<uint8_t>(in[i / 2]);
  }
}

// At most one of this and the next two tests holds for a record. Narrow and mixed records take the
// first path of encoding_apply, wide ones the second. A null record, or one with neither code
// spaces nor multi entries, fails all three.
int32_t encmap_isNarrowInput(const EncodingRecord* r) {
  return r && r->nSpaces1 > 0 && r->nSpaces2 == 0 && r->nSpaces4 == 0 && r->nMulti == 0;
}

int32_t encmap_isMixedInput(const EncodingRecord* r) {
  return r && r->nSpaces1 > 0 && (r->nSpaces2 > 0 || r->nSpaces4 > 0 || r->nMulti > 0);
}

int32_t encmap_isWideInput(const EncodingRecord* r) {
  return r && r->nSpaces1 == 0 && (r->nSpaces2 > 0 || r->nSpaces4 > 0 || r->nMulti > 0);
}

int32_t has_unicode_char(const uint16_t* values, int32_t count, uint16_t value) {
  for (int32_t i = 0; values && i < count; ++i)
    if (values[i] == value) return 1;
  return 0;
}

// Tells whether some value does not fit in one byte. A null array gives 0.
int32_t has_any_wide_char(const uint16_t* values, int32_t count) {
  for (int32_t i = 0; values && i < count; ++i)
    if (values[i] > 255) return 1;
  return 0;
}
