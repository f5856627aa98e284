// PostScript CMap files (see cmapload.h).
#include "fonts/cmapload.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "geometry/gxe.h"
#include "runtime/rt.h"
#include "runtime/rt_error.h"
#include "streams/ffs.h"
#include "text/glyphnames.h"

namespace {

// Turns a PostScript CMap file into an EncodingRecord and guesses a Windows character set from
// such a record. LoadStream reads the whole stream and cmap_parse runs a Parser over the bytes:
// Token cuts them into words, Run tracks the current section and pushes values on a stack, Row
// moves finished groups into range tables, and Assemble sorts those and builds the record. Errors
// thrown while parsing end in cmap_parse as a warning and a null result. The guess functions work
// apart from the parser: they gather target values and let Guess count them by Unicode block.
constexpr int32_t kMaxValues = 128;
constexpr size_t kNameMax = 63;

// The numbers index kBegin and kEnd, so the three lists must keep one order. The sections from
// kCodespace on hold values, and the code tests section >= kCodespace for that.
enum Section { kOutside = 0, kInCMap, kCodespace, kNotdef, kBfRange, kCidRange, kBfChar, kCidChar };
const char* const kBegin[] = {nullptr, "begincmap", "begincodespacerange", "beginnotdefrange", "beginbfrange",
                              "begincidrange", "beginbfchar", "begincidchar"};
const char* const kEnd[] = {nullptr, "endcmap", "endcodespacerange", "endnotdefrange", "endbfrange",
                            "endcidrange", "endbfchar", "endcidchar"};

// A string of up to four bytes is kept in number; a longer one has number 0 and its two-byte units
// in unit, ten at most. "<006600660069>" has length 6 and the units 0x66, 0x66, 0x69.
struct Value {
  uint64_t number;
  int32_t length;  // bytes of a hexadecimal string; 0 for an integer
  uint16_t units;
  uint16_t unit[10];
};

[[noreturn]] void Invalid() { RT_THROW_ERR(kErr_SyntaxError); }

// The value of a hexadecimal digit (checked by the caller).
uint32_t Nibble(char c) {
  return c <= '9' ? static_cast<uint32_t>(c - '0') : static_cast<uint32_t>((c | 0x20) - 'a' + 10);
}
[[noreturn]] void Values() { GXE_THROW(kGxe_RangeCheck); }

// stack holds the values read since the last finished group, and previous the section Row saw
// last, so that values left over in one section do not leak into the next.
struct Parser {
  Parser(const uint8_t* bytes, const uint8_t* limit, int32_t how) : p(bytes), end(limit), mode(how) {}
  const uint8_t* p;
  const uint8_t* end;
  int32_t mode;
  int32_t section = kOutside;
  int32_t previous = kOutside;
  std::vector<Value> stack;
  std::vector<EncSpace16> spaces1, spaces2;
  std::vector<EncSpace32> spaces4;
  std::vector<EncRange16> notdefs, ranges1, ranges2;
  std::vector<EncRange32> ranges4;
  std::vector<EncMulti> multi;
  std::string cmapName, usecmap, lastName, registry, ordering;
  bool stop = false;

  size_t Entries() const { return ranges1.size() + ranges2.size() + ranges4.size() + multi.size(); }
  // Called before entries are added, so the limit holds for the four range tables together;
  // codespace and notdef ranges are not counted.
  void Room(int64_t more) {
    if (static_cast<int64_t>(Entries()) + more > kCMapMaxEntries) Invalid();
  }

  // One token; false at the end of the data.
  bool Token(std::string* t) {
    t->clear();
    for (;;) {
      while (p < end && *p <= 0x20) ++p;
      if (p >= end) return false;
      if (*p != '%') break;
      while (p < end && *p != '\r' && *p != '\n') ++p;
    }
    const uint8_t* start = p;
    const bool hex = p + 1 < end && p[0] == '<' && p[1] != '<';
    *t += static_cast<char>(*p++);
    if (t->front() == '<' && !hex) return true;  // one '<' of "<<"
    // A token takes at most 255 bytes and the rest becomes the next token; a hexadecimal string
    // cut there lacks its '>' and HexValue rejects it.
    while (p < end && p - start < 255) {
      const uint8_t c = *p;
      if (hex) {
        ++p;
        // Blanks inside a hexadecimal string are skipped, so "<00 41>" comes out as "<0041>".
        if (c <= 0x20) continue;
        *t += static_cast<char>(c);
        if (c == '>') break;
        continue;
      }
      // The delimiter stays unread for the next token. Outside hexadecimal strings each byte taken
      // goes into t, so t.size() is the distance p moved, which Run relies on to step back after
      // "[7".
      if (c <= 0x20 || c == '[' || c == '/' || c == '<' || c == ']') break;
      *t += static_cast<char>(c);
      ++p;
      if (c == '>') break;
    }
    return true;
  }

  static Value HexValue(const std::string& t) {
    if (t.size() < 2 || t.back() != '>') Invalid();
    const std::string digits = t.substr(1, t.size() - 2);
    for (char c : digits)
      if (!std::isxdigit(static_cast<unsigned char>(c))) Invalid();
    Value v{};
    v.length = static_cast<int32_t>(digits.size() / 2);
    const size_t use = std::min<size_t>(static_cast<size_t>(v.length), 8) * 2;
    for (size_t i = 0; i < use; ++i) v.number = (v.number << 4) | Nibble(digits[i]);
    if (v.length > 4) {
      v.number = 0;
      v.units = static_cast<uint16_t>(std::min<size_t>(digits.size() / 4, 10));
      for (uint16_t i = 0; i < v.units; ++i) {
        uint32_t unit = 0;
        for (size_t k = 4 * size_t{i}; k < 4 * size_t{i} + 4; ++k) unit = (unit << 4) | Nibble(digits[k]);
        v.unit[i] = static_cast<uint16_t>(unit);
      }
    }
    return v;
  }

  void Push(const Value& v) {
    if (static_cast<int32_t>(stack.size()) >= kMaxValues) Values();
    stack.push_back(v);
  }

  static std::string Cut(const std::string& s) { return s.substr(0, kNameMax); }

  // The length of dest picks the table. Four bytes are split into two units for each code: 0x10 to
  // 0x12 onto D83DDE00 ends with 0x12 as D83D DE02. Longer strings are repeated with the last unit
  // raised by the code's offset. Shorter ones and integers stay one range with a 16-bit first
  // value.
  void Range(const Value& low, const Value& high, const Value& dest) {
    const uint64_t lo = low.number, hi = high.number;
    if (dest.length == 4) {
      if (hi < lo) return;
      // Tested before the + 1 and the loop, because integers in the file can be 64 bits wide and
      // the span is unpacked code by code.
      if (hi - lo >= static_cast<uint64_t>(kCMapMaxSpan)) Invalid();
      Room(static_cast<int64_t>(hi - lo + 1));
      uint64_t d = dest.number;
      for (uint64_t c = lo; c <= hi; ++c, ++d)
        multi.push_back({static_cast<uint16_t>(c), 2, {static_cast<uint16_t>(d >> 16), static_cast<uint16_t>(d)}});
      return;
    }
    if (dest.length > 4) {
      if (hi < lo) return;
      if (hi - lo > 32767) Invalid();
      Room(static_cast<int64_t>(hi - lo + 1));
      for (uint64_t c = lo, k = 0; c <= hi; ++c, ++k) {
        EncMulti m{static_cast<uint16_t>(c), dest.units, {}};
        std::memcpy(m.values, dest.unit, sizeof m.values);
        if (m.count > 0) m.values[m.count - 1] = static_cast<uint16_t>(m.values[m.count - 1] + k);
        multi.push_back(m);
      }
      return;
    }
    const int32_t length = std::max(low.length, high.length);
    const uint16_t value = static_cast<uint16_t>(dest.number);
    Room(1);
    if (length == 4) {
      ranges4.push_back({lo, hi, value});
    } else if (length == 1) {
      ranges1.push_back({static_cast<uint16_t>(lo), static_cast<uint16_t>(hi), value});
    } else {
      // A two-byte range over several high bytes is a rectangle, split into one range for each
      // high byte. For 0x8140 to 0x827E at value 100, step is 0x7E - 0x40 + 1 = 63, so 0x8140
      // starts at 100 and 0x8240 at 163.
      const uint32_t lh = static_cast<uint32_t>(lo >> 8) & 0xFF, hh = static_cast<uint32_t>(hi >> 8) & 0xFF;
      const uint32_t ll = static_cast<uint32_t>(lo) & 0xFF, hl = static_cast<uint32_t>(hi) & 0xFF;
      if (lh == hh) {
        ranges2.push_back({static_cast<uint16_t>(lo), static_cast<uint16_t>(hi), value});
      } else if (lh < hh) {
        Room(hh - lh + 1);
        const int64_t step = static_cast<int64_t>(hl) - static_cast<int64_t>(ll) + 1;
        for (uint32_t h = lh, k = 0; h <= hh; ++h, ++k)
          ranges2.push_back({static_cast<uint16_t>(h * 256 + ll), static_cast<uint16_t>(h * 256 + hl),
                             static_cast<uint16_t>(value + k * step)});
      }
    }
  }

  // Run calls this after names, values and section keywords; it acts once the stack holds enough
  // values for the section. A return leaves the values for a later call, a break drops them. The
  // first call after a section change clears what the old section left behind.
  void Row() {
    if (section != previous) {
      previous = section;
      stack.clear();
    }
    const size_t n = stack.size();
    switch (section) {
      case kCodespace:
        if (n < 2) return;
        {
          const Value& a = stack[0];
          const Value& b = stack[1];
          const int32_t length = std::max(a.length, b.length);
          // In mode -1 the codes are one byte wide whatever the file says: 0x0000 to 0xFFFF
          // becomes 0 to 0xFF. Otherwise the longer of the two strings picks the table, and
          // integers go to the two-byte one.
          if (mode == -1) spaces1.push_back({static_cast<uint16_t>(a.number), static_cast<uint16_t>(b.number & 0xFF)});
          else if (length == 1) spaces1.push_back({static_cast<uint16_t>(a.number), static_cast<uint16_t>(b.number)});
          else if (length == 4) spaces4.push_back({a.number, b.number});
          else spaces2.push_back({static_cast<uint16_t>(a.number), static_cast<uint16_t>(b.number)});
        }
        break;
      case kNotdef:
        if (n < 3) return;
        notdefs.push_back({static_cast<uint16_t>(stack[0].number), static_cast<uint16_t>(stack[1].number),
                           static_cast<uint16_t>(stack[2].number)});
        break;
      case kBfChar:
      case kCidChar:
        if (n < 2) return;
        Range(stack[0], stack[0], stack[1]);
        break;
      case kBfRange:
      case kCidRange:
        if (n < 3) return;
        // More than three values come from an array after a CID range. Low 0, high 2 and [7 8 9]
        // make five values; span is 3, and 3 + 2 fits, so each code gets its own element. A
        // bfrange needs no such case, as Array feeds Row its elements one by one.
        if (n > 3) {
          if (section != kCidRange) break;
          const uint64_t span = stack[1].number >= stack[0].number ? stack[1].number - stack[0].number + 1 : 0;
          if (span + 2 != n) return;  // the values stay pending
          for (uint64_t i = 0; i < span; ++i) {
            Value code = stack[0];
            code.number += i;
            Range(code, code, stack[2 + i]);
          }
          break;
        }
        Range(stack[0], stack[1], stack[2]);
        break;
      default:
        return;
    }
    stack.clear();
  }

  // In a bfrange each element belongs to one code: the stack is set to code, code, element and Row
  // files it at once, so a long array does not meet the limit in Push. In other sections the
  // elements are pushed together behind the values already there, and the Row call in Run deals
  // with them.
  void Array() {
    if (section == kBfRange) {
      if (stack.size() != 2) Values();
      const Value low = stack[0];
      const Value high = stack[1];
      std::string t;
      for (uint64_t c = low.number; c <= high.number; ++c) {
        if (!Token(&t) || t == "]") return;
        Value code = low;
        code.number = c;
        stack.assign({code, code});
        if (t[0] == '<') Push(HexValue(t));
        else if (std::isdigit(static_cast<unsigned char>(t[0]))) Push(Value{std::strtoull(t.c_str(), nullptr, 10), 0, 0, {}});
        else continue;
        Row();
        if (c == UINT64_MAX) break;
      }
      // Elements beyond the range up to ']' are dropped.
      while (Token(&t) && t != "]") {
      }
      return;
    }
    std::string t;
    while (Token(&t) && t != "]") {
      if (t[0] == '<' && t.size() > 1) Push(HexValue(t));
      else if (std::isdigit(static_cast<unsigned char>(t[0]))) Push(Value{std::strtoull(t.c_str(), nullptr, 10), 0, 0, {}});
    }
  }

  void Run() {
    std::string t, next;
    while (!stop && Token(&t)) {
      const char c = t[0];
      if (c == '/') {
        if (t == "/Registry" || t == "/Ordering") {
          if (!Token(&next)) break;
          const std::string v = next.size() >= 2 ? next.substr(1, next.size() - 2) : "";
          (t == "/Registry" ? registry : ordering) = Cut(v);
        } else if (t == "/Supplement") {
          if (!Token(&next)) break;
        } else if (t == "/CMapName") {
          if (!Token(&next)) break;
          cmapName = Cut(next[0] == '/' ? next.substr(1) : next);
        } else {
          lastName = Cut(t.substr(1));
        }
        Row();
      } else if (c == '(') {
        Row();
      } else if (c == '<') {
        if (t.size() > 1) Push(HexValue(t));
        Row();
      } else if (c == '[') {
        // "[7 8]" is one token "[7": its element is read again.
        p -= t.size() - 1;
        Array();
        Row();
      } else if (std::isalpha(static_cast<unsigned char>(c))) {
        bool keyword = false;
        // Only the end word of the current section counts. Leaving a data section goes back to
        // kInCMap, and Row then clears unfinished values. endcmap stops the parse, so the bytes
        // after it are not read.
        if (section != kOutside && section < 8 && t == kEnd[section]) {
          const int32_t was = section;
          section = section >= kCodespace ? kInCMap : kOutside;
          keyword = true;
          Row();
          if (was == kInCMap) stop = true;
          continue;
        }
        if (t == "usecmap") {
          usecmap = lastName;
        } else if (section < kCodespace) {
          for (int32_t s = 1; s < 8; ++s)
            if (t == kBegin[s]) {
              section = s;
              keyword = true;
            }
        }
        if (keyword) Row();
      } else if (std::isdigit(static_cast<unsigned char>(c))) {
        // The count in "2 beginbfchar" comes before the section starts and is therefore not
        // pushed.
        if (section >= kCodespace) Push(Value{std::strtoull(t.c_str(), nullptr, 10), 0, 0, {}});
        Row();
      }
    }
  }

  EncodingRecord* Assemble() {
    // A record of one-byte codes written as two-byte codespace ranges.
    if (spaces1.empty() && !ranges1.empty() && !spaces2.empty() && ranges2.empty()) spaces1.swap(spaces2);
    std::vector<uint16_t> map8;
    // Filled before the sorting below, so that for a code listed twice the later line of the file
    // wins; ranges win over notdefs, which give one value to all their codes. A range from 0x20 to
    // 0x7E at value 1 gives map8[0x41] = 1 + 0x21 = 34.
    if (!spaces1.empty()) {
      map8.assign(256, 0);
      for (const EncRange16& r : notdefs)
        for (uint32_t c = r.first; c <= r.last && c < 256; ++c) map8[c] = r.value;
      for (const EncRange16& r : ranges1)
        for (uint32_t c = r.first; c <= r.last && c < 256; ++c) map8[c] = static_cast<uint16_t>(r.value + (c - r.first));
    }
    auto byFirst = [](const auto& a, const auto& b) { return a.first < b.first; };
    std::stable_sort(notdefs.begin(), notdefs.end(), byFirst);
    std::stable_sort(ranges1.begin(), ranges1.end(), byFirst);
    std::stable_sort(ranges2.begin(), ranges2.end(), byFirst);
    std::stable_sort(ranges4.begin(), ranges4.end(), byFirst);
    std::stable_sort(multi.begin(), multi.end(), [](const EncMulti& a, const EncMulti& b) { return a.code < b.code; });
    std::stable_sort(spaces1.begin(), spaces1.end(), [](auto& a, auto& b) { return a.low < b.low; });
    std::stable_sort(spaces2.begin(), spaces2.end(), [](auto& a, auto& b) { return a.low < b.low; });
    std::stable_sort(spaces4.begin(), spaces4.end(), [](auto& a, auto& b) { return a.low < b.low; });

    std::string toUnicode, fromUnicode;
    int32_t charSet = 0;
    // Mode 0 also works out the names of the CMaps to and from Unicode. "90ms-RKSJ-H" with
    // ordering Japan1 gets toUnicode "Adobe-Japan1-UCS2", fromUnicode "UniJIS-UCS2" and 128. A
    // name such as "UniGB-UCS2-H" is its own fromUnicode, leaves toUnicode empty and gets 134 from
    // its prefix.
    if (mode == 0) {
      static const char* const kUcs2[4] = {"Adobe-Japan1-UCS2", "Adobe-Korea1-UCS2", "Adobe-CNS1-UCS2", "Adobe-GB1-UCS2"};
      static const char* const kFrom[4] = {"UniJIS-UCS2", "UniKS-UCS2", "UniCNS-UCS2", "UniGB-UCS2"};
      int own = -1;
      for (int i = 0; i < 4; ++i)
        if (cmapName == kUcs2[i]) own = i;
      if (own >= 0) {
        toUnicode = cmapName;
        fromUnicode = kFrom[own];
      } else if (cmapName.size() < 4 || cmapName.compare(0, 3, "Uni") != 0 ||
                 (cmapName.size() > 6 && cmapName.compare(3, 4, "docs") == 0)) {
        toUnicode = Cut("Adobe-" + ordering + "-UCS2");
        for (int i = 0; i < 4; ++i)
          if (toUnicode == kUcs2[i]) fromUnicode = kFrom[i];
      } else {
        fromUnicode = cmapName;
      }
      struct Prefix {
        const char* text;
        int32_t set;
      };
      static const Prefix kUni[] = {{"UniJIS", 128}, {"UniKS", 129}, {"UniCNS", 136}, {"UniGB", 134}};
      static const Prefix kAdobe[] = {{"Adobe-Japan1", 128}, {"Adobe-Korea1", 129}, {"Adobe-CNS1", 136}, {"Adobe-GB1", 134}};
      static const Prefix kOrdering[] = {{"Japan", 128}, {"Korea", 129}, {"CNS", 136}, {"GB", 134}};
      const std::string& subject = toUnicode.empty() ? cmapName : toUnicode;
      for (const Prefix& x : toUnicode.empty() ? kUni : kAdobe)
        if (subject.compare(0, std::strlen(x.text), x.text) == 0) {
          charSet = x.set;
          break;
        }
      // For orderings the names above miss: "Adobe-Japan2-UCS2" matches no prefix, but Japan2
      // without its digit gives 128.
      if (charSet == 0 && ordering.size() >= 2) {
        std::string o = ordering;
        if (o.back() >= '1' && o.back() <= '9') o.pop_back();
        for (const Prefix& x : kOrdering)
          if (o.compare(0, std::strlen(x.text), x.text) == 0) {
            charSet = x.set;
            break;
          }
      }
    }
    const EncodingTables tables{std::move(notdefs), std::move(spaces1), std::move(ranges1),
                                std::move(spaces2), std::move(ranges2), std::move(spaces4),
                                std::move(ranges4),  std::move(multi),   std::move(map8)};
    EncodingRecord* r = encoding_build_tables(tables, cmapName.c_str(), usecmap.empty() ? nullptr : usecmap.c_str(),
                                              toUnicode.c_str(), fromUnicode.c_str(), charSet);
    if (!r) Invalid();
    return r;
  }
};

EncodingRecord* LoadStream(FFs* stream, int32_t mode) {
  if (!stream) return nullptr;
  std::vector<uint8_t> bytes;
  uint8_t chunk[8192];
  rt_TryBlock blk;
  bool read = true;
  RT_TRY(blk) {
    for (;;) {
      const int64_t n = FFsRead(stream, chunk, sizeof chunk);
      if (n <= 0) break;
      // Checked before the chunk is added, so bytes never passes kCMapMaxBytes; too much data
      // fails like a read error instead of being parsed cut short.
      if (static_cast<int64_t>(bytes.size()) + n > kCMapMaxBytes) {
        read = false;
        break;
      }
      bytes.insert(bytes.end(), chunk, chunk + n);
    }
  }
  RT_CATCH(blk) { read = false; }
  if (!read) {
    rt_Warning_Message("cmap (/ToUnicode) failed to load", "gfx/cmapload", __LINE__);
    return nullptr;
  }
  return cmap_parse(bytes.data(), static_cast<int64_t>(bytes.size()), mode);
}

// ----- character-set guess ------------------------------------------------------------------

constexpr uint16_t kVietnamese[] = {0x0102, 0x0103, 0x0110, 0x0111, 0x0128, 0x0129, 0x0168, 0x0169, 0x01A0,
                                    0x01A1, 0x01AF, 0x01B0, 0x0300, 0x0301, 0x0303, 0x0309, 0x0323};
constexpr uint16_t kEastEuropean[] = {0x010E, 0x010F, 0x011A, 0x011B, 0x0139, 0x013A, 0x013D, 0x013E, 0x0147, 0x0148,
                                      0x0150, 0x0151, 0x0154, 0x0155, 0x0158, 0x0159, 0x015A, 0x015B, 0x015E, 0x015F,
                                      0x0162, 0x0163, 0x0164, 0x0165, 0x016E, 0x016F, 0x0170, 0x0171};
// 0x015E and 0x015F are in kEastEuropean too, and Guess tries that list first, so from this one
// only 0x011E, 0x011F, 0x0130 and 0x0131 can decide.
constexpr uint16_t kTurkish[] = {0x011E, 0x011F, 0x0130, 0x0131, 0x015E, 0x015F};
constexpr uint16_t kBaltic[] = {0x0100, 0x0101, 0x0112, 0x0113, 0x0116, 0x0117, 0x0122, 0x0123, 0x012A, 0x012B,
                                0x012E, 0x012F, 0x0136, 0x0137, 0x013B, 0x013C, 0x0145, 0x0146, 0x014C, 0x014D,
                                0x0156, 0x0157, 0x015A, 0x015B, 0x016A, 0x016B, 0x0172, 0x0173};

struct Interval {
  uint64_t value;
  uint64_t length;
};

template <size_t N>
bool AnyIn(const std::vector<Interval>& ranges, const std::vector<uint16_t>& units, const uint16_t (&list)[N]) {
  for (uint16_t v : list) {
    for (const Interval& r : ranges)
      if (v >= r.value && v - r.value < r.length) return true;
    for (uint16_t u : units)
      if (u == v) return true;
  }
  return false;
}

// Counts the targets by Unicode block in h, a range by its first value alone, and returns at the
// first rule that matches. A map8, when given, replaces ranges1 in the counting.
int32_t Guess(const uint16_t* map8, const std::vector<Interval>& ranges1, const std::vector<Interval>& others,
              const std::vector<uint16_t>& units, const std::vector<Interval>& manyToFew) {
  int64_t h[kUnicodeBlockCount] = {};
  auto count = [&](uint64_t v) {
    const int32_t b = v <= 0xFFFFFFFFu ? unicodeRange(static_cast<uint32_t>(v)) : -1;
    if (b >= 0) ++h[b];
  };
  if (map8) {
    for (int i = 0; i < 256; ++i)
      if (map8[i]) count(map8[i]);
  } else {
    for (const Interval& r : ranges1) count(r.value);
  }
  for (const Interval& r : others) count(r.value);
  for (uint16_t u : units) count(u);
  // Many codes to few values: a map that is not text.
  uint64_t total = 0;
  // A difference array: +1 where a range of targets starts and -1 just after its end, so the
  // running sum is positive on covered values. The extra element takes the -1 of a range that ends
  // at 0xFFFF.
  std::vector<int32_t> diff(0x10001, 0);
  for (const Interval& r : manyToFew) {
    total += r.length;
    if (r.value > 0xFFFF || r.length == 0) continue;
    const uint64_t last = std::min<uint64_t>(0xFFFF, r.value + r.length - 1);
    ++diff[r.value];
    --diff[last + 1];
  }
  uint64_t distinct = 0;
  int64_t run = 0;
  for (int i = 0; i <= 0xFFFF; ++i) {
    run += diff[i];
    if (run > 0) ++distinct;
  }
  // Ten codes onto five values qualify, as 10 / 2 >= 5; so do four codes onto a single value,
  // while three do not.
  if ((distinct == 1 && total > 3) || (total >= 9 && total / 2 >= distinct)) return 0x8000;
  int64_t t = -h[107];
  for (int64_t x : h) t += x;
  std::vector<Interval> all = ranges1;
  all.insert(all.end(), others.begin(), others.end());
  // The order of the tests matters. From h[92] on a single hit can be enough, so a map with hits
  // in both 92 and 80 gives 129 and does not reach 136.
  if (h[106] > t / 8) return 32768;
  if (h[96] > t / 2) return 4096;
  if (h[92] || h[81]) return 129;
  if (h[80] || h[83]) return 136;
  for (int b : {75, 77, 78, 79, 84, 85, 86, 87, 89, 97, 102, 93, 61})
    if (h[b]) return 128;
  if (h[11]) return 177;
  if (h[47]) return 163;
  if (h[12]) return 178;
  if (h[25]) return 222;
  if (h[7] || h[49]) return 161;
  if (h[4] || h[45]) return 222;
  if (h[8]) return 204;
  if ((h[3] || h[6]) && AnyIn(all, units, kVietnamese)) return 163;
  if (h[2] && AnyIn(all, units, kEastEuropean)) return 238;
  if (h[2] && AnyIn(all, units, kTurkish)) return 162;
  if (h[2] && AnyIn(all, units, kBaltic)) return 186;
  if (h[58]) return 130;
  // About a tenth of the hits may lie outside the blocks summed here: with t = 40, 36 hits inside
  // pass (36 + 4), 35 do not.
  if (t <= h[0] + h[1] + h[2] + h[5] + h[50] + h[52] + h[54] + h[57] + t / 10) return 1;
  return 0;
}

}  // namespace

// mode is 0 for an encoding, 1 for a map to Unicode and -1 for such a map with one-byte codes; 1
// and -1 skip the search for Unicode CMap names and the character set.
EncodingRecord* cmap_parse(const uint8_t* bytes, int64_t length, int32_t mode) {
  EncodingRecord* result = nullptr;
  rt_TryBlock blk;
  RT_TRY(blk) {
    Parser parser{bytes, bytes + length, mode};
    parser.Run();
    result = parser.Assemble();
  }
  RT_CATCH(blk) {
    rt_Warning_Message("cmap (/ToUnicode) failed to load", "gfx/cmapload", __LINE__);
    return nullptr;
  }
  return result;
}

EncodingRecord* cmap_load(FFs* stream) { return LoadStream(stream, 0); }
EncodingRecord* cmap_loadToUnicode(FFs* stream) { return LoadStream(stream, 1); }
EncodingRecord* cmap_loadNarrowToUnicode(FFs* stream) { return LoadStream(stream, -1); }

int32_t cmap_guessCharSet(const EncodingRecord* r) {
  if (!r) return 0;
  std::vector<Interval> ranges1, others, manyToFew;
  std::vector<uint16_t> units;
  for (int32_t i = 0; i < r->nRanges1; ++i) {
    const EncRange16& x = r->ranges1[i];
    const uint64_t len = x.last >= x.first ? uint64_t{x.last} - x.first + 1 : 0;
    // A range from code 0 is kept out of the block counts but still weighs in the many-to-few
    // test.
    if (x.first != 0) ranges1.push_back({x.value, len});
    manyToFew.push_back({x.value, len});
  }
  for (int32_t i = 0; i < r->nRanges2; ++i) {
    const EncRange16& x = r->ranges2[i];
    const uint64_t len = x.last >= x.first ? uint64_t{x.last} - x.first + 1 : 0;
    if (x.first != 0) others.push_back({x.value, len});
    manyToFew.push_back({x.value, len});
  }
  for (int32_t i = 0; i < r->nRanges4; ++i) {
    const EncRange32& x = r->ranges4[i];
    const uint64_t len = x.last >= x.first ? x.last - x.first + 1 : 0;
    others.push_back({x.value, len});
    manyToFew.push_back({x.value, len});
  }
  for (int32_t i = 0; i < r->nMulti; ++i)
    for (int32_t k = 0; k < r->multi[i].count && k < 10; ++k) units.push_back(r->multi[i].values[k]);
  return Guess(r->map8, ranges1, others, units, manyToFew);
}

int32_t narrow_guessCharSet(const uint16_t* table) {
  if (!table) return 0;
  // Only map8 is given, so the many-to-few rule has nothing to count and the letter lists nothing
  // to search; the block counts alone decide.
  return Guess(table, {}, {}, {}, {});
}
