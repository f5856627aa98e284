// The capability file reader and the built-in capabilities (see dvcaps.h).
#include "paint/dvcaps.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "runtime/rt_format.h"
#include "runtime/rt_string.h"
#include "streams/ffs.h"
#include "streams/ffs_file.h"

namespace {

// The positional fields, in file order.
enum Field : int32_t {
  // The order is the file format: Reader::Run uses the number of a counted line directly as a
  // Field, so moving or inserting a name shifts the meaning of the lines after it.
  kXDpi, kYDpi, kDeviceHeight, kNativeColor, kImageColor, kPaletteCount, kMaxDashes,
  kMaxLineWidth, kClipLevel, kPageBox,
  kButtCaps, kRoundCaps, kSquareCaps, kMiterJoins, kRoundJoins, kBevelJoins, kIntensities,
  kImageIntensities, kPaletteDownload, kEvenOdd, kNonZero, kCurveClips, kCurveLines,
  kCurvePolygons, kCurveImages, kCurveMasks, kMonoImages, kDeviceFonts, kDeviceText,
  kFieldCount  // 29; every counted line after the fields is a device font name
};

// The yes/no fields: their flag byte and bit.
struct FlagField {
  // The offset addresses a single byte of DevCaps, and several fields can share that byte with
  // different bits. Both the file reader and the built-in defaults set flags through this table.
  int32_t field;
  size_t offset;
  uint8_t bit;
};
constexpr FlagField kFlags[] = {
    {kButtCaps, offsetof(DevCaps, line_flags), kDevLineButtCaps},
    {kRoundCaps, offsetof(DevCaps, line_flags), kDevLineRoundCaps},
    {kSquareCaps, offsetof(DevCaps, line_flags), kDevLineSquareCaps},
    {kMiterJoins, offsetof(DevCaps, line_flags), kDevLineMiterJoins},
    {kRoundJoins, offsetof(DevCaps, line_flags), kDevLineRoundJoins},
    {kBevelJoins, offsetof(DevCaps, line_flags), kDevLineBevelJoins},
    {kIntensities, offsetof(DevCaps, line_flags), kDevLineIntensities},
    {kImageIntensities, offsetof(DevCaps, line_flags), kDevLineImageIntensities},
    {kPaletteDownload, offsetof(DevCaps, palette_flags), kDevPaletteDownload},
    {kEvenOdd, offsetof(DevCaps, fill_rules), kDevFillEvenOdd},
    {kNonZero, offsetof(DevCaps, fill_rules), kDevFillNonZero},
    {kCurveClips, offsetof(DevCaps, curve_flags), kDevCurveClips},
    {kCurveLines, offsetof(DevCaps, curve_flags), kDevCurveLines},
    {kCurvePolygons, offsetof(DevCaps, curve_flags), kDevCurvePolygons},
    {kCurveImages, offsetof(DevCaps, curve_flags), kDevCurveImages},
    {kCurveMasks, offsetof(DevCaps, curve_flags), kDevCurveMasks},
    {kMonoImages, offsetof(DevCaps, image_flags), kDevImageMono},
    {kDeviceFonts, offsetof(DevCaps, font_flags), kDevFontOwn},
    {kDeviceText, offsetof(DevCaps, text_flags), kDevTextRuns},
};

// The device font names of the built-in capabilities.
constexpr const char* kBuiltinFonts[] = {
    "Courier", "Courier-Oblique", "Courier-Bold", "Courier-BoldOblique", "Helvetica",
    "Helvetica-Oblique", "Helvetica-Bold", "Helvetica-BoldOblique", "Times-Roman",
    "Times-Italic", "Times-Bold", "Times-BoldItalic", "Symbol", "AvantGarde-Book",
    "AvantGarde-BookOblique", "AvantGarde-Demi", "AvantGarde-DemiOblique", "Bookman-Demi",
    "Bookman-DemiItalic", "Bookman-Light", "Bookman-LightItalic", "Helvetica-Narrow",
    "Helvetica-Narrow-Oblique", "Helvetica-Narrow-Bold", "Helvetica-Narrow-BoldOblique",
    "NewCenturySchlbk-Roman", "NewCenturySchlbk-Italic", "NewCenturySchlbk-Bold",
    "NewCenturySchlbk-BoldItalic", "Palatino-Roman", "ZapfChancery-MediumItalic", "ZapfDingbats",
};

// The palette table of the file's palettes (one device description per
// process); cleared before every read, so no read sees an earlier one.
DevPaletteEntry gPalette[kDvStaticPaletteSize];
// Raised whenever a read starts and when psgxcap_ resets the capabilities, so a holder of an older
// number can tell that the data may have changed.
uint32_t gGeneration = 0;

// Longest line; longer ones are cut and the rest read as the next line.
constexpr int32_t kMaxLine = 255;
// Characters of a line that are split into tokens.
constexpr int32_t kTokenised = 79;

// Reads lines from a stream through a small buffer.
class LineReader {
 public:
  explicit LineReader(FFs* s) : s_(s) {}

  // The next line (without its end), false at the end of the data.
  bool Next(std::string* line) {
    line->clear();
    int c;
    while ((c = Get()) >= 0) {
      // A whole run of CR and LF characters ends one line, so CR LF pairs and blank lines need no
      // special care. Line ends at the very start of the data give an empty line, which Counted
      // rejects.
      if (c == '\r' || c == '\n') {
        while ((c = Peek()) == '\r' || c == '\n') Get();
        return true;
      }
      line->push_back(static_cast<char>(c));
      // A line of 300 characters comes back as 255 and then 45, and the second piece is counted as
      // a line of its own unless it is blank or starts a comment.
      if (line->size() == static_cast<size_t>(kMaxLine)) return true;
    }
    // A last line without a line end is still delivered.
    return !line->empty();
  }

 private:
  // Returns the next byte without consuming it, refilling the buffer when it is used up, or -1 at
  // the end of the data.
  int Peek() {
    if (pos_ == len_ && !Fill()) return -1;
    return buffer_[pos_];
  }
  int Get() {
    const int c = Peek();
    if (c >= 0) ++pos_;
    return c;
  }
  // The end is remembered, so the stream is not read again after it. Setting len_ to 0 keeps it
  // equal to pos_, which makes later calls of Peek arrive here again and get false.
  bool Fill() {
    if (end_) return false;
    len_ = FFsRead(s_, buffer_, sizeof buffer_);
    pos_ = 0;
    if (len_ <= 0) {
      len_ = 0;
      end_ = true;
      return false;
    }
    return true;
  }

  FFs* s_;
  uint8_t buffer_[4096];
  int64_t pos_ = 0;
  int64_t len_ = 0;
  bool end_ = false;
};

// A counted line: the text after its leading blanks, or false for a
// comment line.
bool Counted(const std::string& line, std::string* text) {
  size_t i = 0;
  while (i < line.size() && line[i] == ' ') ++i;
  // Blank lines are rejected as well, so an accepted text has at least one character. Only spaces
  // are skipped before this test, not tabs.
  if (i == line.size() || line[i] == ';') return false;
  *text = line.substr(i);
  return true;
}

// The tokens of a counted line's first 79 characters.
int Tokens(const std::string& text, std::string out[], int max) {
  // Returns how many tokens were found, at most max; the elements of out beyond that number are
  // not touched. A token that crosses the 79-character limit is cut there.
  const std::string head = text.substr(0, kTokenised);
  int n = 0;
  size_t i = 0;
  while (n < max) {
    while (i < head.size() && (head[i] == ' ' || head[i] == '\t')) ++i;
    if (i == head.size()) break;
    const size_t start = i;
    while (i < head.size() && head[i] != ' ' && head[i] != '\t') ++i;
    out[n++] = head.substr(start, i - start);
  }
  return n;
}

// Fills the capabilities line by line. A bad number is noted in the report but does not stop the
// reading, so after a fault the capabilities are only partly meaningful and the caller must look
// at the status.
struct Reader {
  DevCaps* caps;
  DvCapsReport* report;
  int32_t counted = 0;  // counted lines so far

  void Malformed(const char* reason) {
    if (report->status == kDvCapsMalformed) return;  // the first fault is reported
    report->status = kDvCapsMalformed;
    report->line = counted;
    rt_strcpyz(report->reason, sizeof report->reason, reason);
  }

  // The first token as a decimal integer; 0 without a token.
  int32_t Integer(const std::string& text) {
    std::string token[1];
    if (Tokens(text, token, 1) == 0) return 0;
    int32_t v = 0;
    if (!rt_str2int(token[0].c_str(), &v)) {
      Malformed("not a number");
      return 0;
    }
    return v;
  }

  // The match is exact and case-sensitive; any other word, or none, selects the three-component
  // model.
  static int32_t Model(const std::string& text) {
    std::string token[1];
    Tokens(text, token, 1);
    if (token[0] == "CMYK") return 4;
    if (token[0] == "GRAY") return 1;
    return 3;
  }

  static bool Yes(const std::string& text) { return text[0] == 'Y' || text[0] == 'y'; }

  // The box starts as 0 0 100 100, and tokens replace it from the left up to the first that is not
  // a number. "10 20 x 50" therefore gives 10 20 100 100, without marking the file malformed.
  void PageBox(const std::string& text) {
    const float start[4] = {0, 0, 100, 100};
    std::memcpy(caps->page_box, start, sizeof start);
    std::string tokens[4];
    const int n = Tokens(text, tokens, 4);
    for (int i = 0; i < n; ++i) {
      double v;
      if (!rt_str2double(tokens[i].c_str(), &v)) break;
      // Range-checked before the conversion: beyond a float, the largest one.
      const double most = std::numeric_limits<float>::max();
      caps->page_box[i] = static_cast<float>(v > most ? most : v < -most ? -most : v);
    }
  }

  // Components after a missing or unreadable token stay 0, because dv_caps_read clears the table
  // before the reading starts.
  static void PaletteEntry(const std::string& text, DevPaletteEntry* entry) {
    std::string tokens[4];
    const int n = Tokens(text, tokens, 4);
    for (int i = 0; i < n; ++i) {
      uint16_t v;
      if (!rt_str2us(tokens[i].c_str(), &v)) break;
      entry->c[i] = v;
    }
  }

  void Positional(int32_t field, const std::string& text) {
    switch (field) {
      case kXDpi: caps->x_dpi = Integer(text); break;
      case kYDpi: caps->y_dpi = Integer(text); break;
      case kDeviceHeight: caps->device_height = Integer(text); break;
      case kNativeColor: caps->native_color = Model(text); break;
      case kImageColor: caps->img_native_color = Model(text); break;
      case kMaxDashes: caps->max_dashes = Integer(text); break;
      case kMaxLineWidth: caps->max_line_width = Integer(text); break;
      case kClipLevel: caps->clip_level = Integer(text); break;
      case kPageBox: PageBox(text); break;
      default:
        // A yes sets its bit and any other answer leaves the byte alone, so the capabilities have
        // to be reset before a read.
        for (const FlagField& f : kFlags)
          if (f.field == field && Yes(text)) reinterpret_cast<uint8_t*>(caps)[f.offset] |= f.bit;
        break;
    }
  }

  // Field 5 and its palette lines; false when the data end inside them.
  bool Palette(LineReader* lines, const std::string& text) {
    // Held in 64 bits so that the most negative 32-bit count can be negated. A count of zero or
    // less gives only a size: -256 means 256 entries, with no palette lines following.
    const int64_t n = Integer(text);
    if (n <= 0) {
      caps->palette_size = static_cast<int32_t>(-n > INT32_MAX ? INT32_MAX : -n);
      return true;
    }
    // The table holds 256 entries: further palette lines are read past.
    caps->palette_size = static_cast<int32_t>(n < kDvStaticPaletteSize ? n : kDvStaticPaletteSize);
    caps->palette = gPalette;
    std::string line, entry;
    // Only counted lines advance i, so comments may stand between the entries. All n lines are
    // consumed even when the table is full, or the surplus would be taken for the next fields.
    for (int64_t i = 0; i < n;) {
      if (!lines->Next(&line)) {
        Malformed("the data end inside the palette");
        return false;
      }
      if (!Counted(line, &entry)) continue;
      if (i < kDvStaticPaletteSize) PaletteEntry(entry, &gPalette[i]);
      ++i;
    }
    return true;
  }

  // The name is the whole line with white space trimmed at both ends, so it may contain spaces and
  // is not held to the 79 characters of tokens. The copy belongs to the capabilities until
  // dv_caps_free_names frees it.
  void FontName(const std::string& text) {
    std::string name = text;
    auto white = [](char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; };
    while (!name.empty() && white(name.back())) name.pop_back();
    size_t i = 0;
    while (i < name.size() && white(name[i])) ++i;
    name.erase(0, i);
    if (name.empty() || name.find('\0') != std::string::npos) return;
    // No bound is checked here: the loop in Run stops once the name table is full.
    caps->font_names[caps->font_count++] = rt_strdup(name.c_str());
  }

  // Sends each counted line by its number to the palette, a positional field or the font names,
  // then checks the result as a whole.
  void Run(FFs* stream) {
    LineReader lines(stream);
    std::string line, text;
    while (caps->font_count < kDevCapsMaxFonts && lines.Next(&line)) {
      if (!Counted(line, &text)) continue;
      const int32_t field = counted++;
      if (field == kPaletteCount) {
        // Leaving the loop still runs the checks below, but Malformed keeps the palette fault as
        // the one reported.
        if (!Palette(&lines, text)) break;
      } else if (field < kFieldCount) {
        Positional(field, text);
      } else {
        FontName(text);
      }
    }
    if (counted < kFieldCount) Malformed("the file ends before the last field");
    // A resolution line that was missing or unreadable can also end up here as 0; an earlier fault
    // keeps its own message.
    if (caps->x_dpi <= 0 || caps->y_dpi <= 0) Malformed("the resolution is not positive");
  }
};

// Opens the capability file: by its name (the current directory, then the
// search path), else beside the library.
FFs* OpenCapsFile() {
  if (FFs* s = FFS_Open(kDvCapsFileName)) return s;
  const std::string dir = FFS_LibraryDirectory();
  // With an empty directory, the path built below would point at the root of the file system.
  if (dir.empty()) return nullptr;
  return FFS_Open((dir + "/" + kDvCapsFileName).c_str());
}

}  // namespace

// The table lives as long as the process, but the next read clears and refills it, so a kept
// pointer can show different colours later.
DevPaletteEntry* dv_static_palette() { return gPalette; }

uint32_t dv_caps_generation() { return gGeneration; }

// The count is clamped to the table before use. Clearing the pointers and the count makes a second
// call harmless.
void dv_caps_free_names(DevCaps* caps) {
  const int32_t count = caps->font_count < 0                  ? 0
                        : caps->font_count > kDevCapsMaxFonts ? kDevCapsMaxFonts
                                                              : caps->font_count;
  for (int32_t i = 0; i < count; ++i) {
    rt_free(caps->font_names[i]);
    caps->font_names[i] = nullptr;
  }
  caps->font_count = 0;
}

// Resets the report and the shared palette but not the capabilities: the caller has to free the
// old names and reset the record first, since new names are appended at font_count. An error
// raised by the stream passes through to the caller.
void dv_caps_read(FFs* stream, DevCaps* caps, DvCapsReport* report) {
  ++gGeneration;
  *report = DvCapsReport{};
  std::memset(gPalette, 0, sizeof gPalette);
  Reader reader{caps, report};
  reader.Run(stream);
}

// Expects a freshly reset record, because flags are only added and font names are appended to
// those already there.
void dv_caps_defaults(DevCaps* caps) {
  caps->x_dpi = 400;
  caps->y_dpi = 400;
  caps->device_height = 0;
  caps->native_color = 4;
  caps->img_native_color = 3;
  caps->palette_size = 0;
  caps->palette = nullptr;
  caps->max_dashes = 0;
  caps->max_line_width = 400;
  caps->clip_level = 2;
  const float box[4] = {0, 0, 4400, 4400};
  std::memcpy(caps->page_box, box, sizeof box);
  // Palette download stays off, in keeping with the empty palette set above.
  for (const FlagField& f : kFlags)
    if (f.field != kPaletteDownload) reinterpret_cast<uint8_t*>(caps)[f.offset] |= f.bit;
  for (const char* name : kBuiltinFonts) caps->font_names[caps->font_count++] = rt_strdup(name);
}

// Returns 1 when there is no path or the file cannot be opened, leaving reset capabilities. A
// return of 0 means only that a file was read: the report is dropped, and no built-in values are
// put in.
int psgxcap_(InterpContext* context, const char* path) {
  DevCaps* caps = &context->DevCaps;
  dv_caps_free_names(caps);
  *caps = DevCaps{};
  ++gGeneration;
  FFs* stream = path ? FFS_Open(path) : nullptr;
  if (!stream) return 1;
  GcoRef<FFs> close(stream);
  DvCapsReport report;
  dv_caps_read(stream, caps, &report);
  return 0;
}

// Always leaves usable capabilities: those of the file if it was read without a fault, otherwise
// the built-in ones with a warning. The returned status tells which case applied.
DvCapsStatus dv_caps_fill(InterpContext* context, FFs* stream) {
  DevCaps* caps = &context->DevCaps;
  // The names must go before the assignment, which would overwrite the only pointers to them.
  dv_caps_free_names(caps);
  *caps = DevCaps{};
  DvCapsReport report{};
  // Stands if there is no stream; dv_caps_read replaces the whole report once it starts.
  report.status = kDvCapsMissing;
  if (stream) {
    rt_TryBlock blk;
    RT_TRY(blk) { dv_caps_read(stream, caps, &report); }
    RT_CATCH(blk) {
      // A file that cannot be read counts as malformed.
      report.status = kDvCapsMalformed;
      rt_strcpyz(report.reason, sizeof report.reason, "the file cannot be read");
    }
  }
  if (report.status == kDvCapsRead) return kDvCapsRead;
  char message[192];
  if (report.status == kDvCapsMissing)
    rt_snprintf(message, sizeof message, "%s not found: built-in device capabilities used",
                kDvCapsFileName);
  else
    rt_snprintf(message, sizeof message, "%s, field line %d: %s: built-in device capabilities used",
                kDvCapsFileName, report.line, report.reason);
  rt_Warning_Message(message, __FILE__, __LINE__);
  // A failed read may have stored some names and palette entries. They are removed first, so the
  // built-in values do not mix with half of a file.
  dv_caps_free_names(caps);
  *caps = DevCaps{};
  std::memset(gPalette, 0, sizeof gPalette);
  dv_caps_defaults(caps);
  return static_cast<DvCapsStatus>(report.status);
}

// An error raised while opening is treated like a missing file, so it too ends in the built-in
// capabilities.
DvCapsStatus dv_caps_load(InterpContext* context) {
  FFs* stream = nullptr;
  rt_TryBlock blk;
  RT_TRY(blk) { stream = OpenCapsFile(); }
  RT_CATCH(blk) { stream = nullptr; }
  // Holds the stream until dv_caps_fill has returned.
  GcoRef<FFs> close(stream);
  return dv_caps_fill(context, stream);
}
