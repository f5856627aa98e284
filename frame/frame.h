// The filter frame: the records a host exchanges with the filter, the
// output library's function table, and the functions that carry one
// conversion from the host's import call to the pictures of the metafile.
//
// A run: ImportFile -> vomex (library and workstation) -> zmul (file
// procedures, structuring comments, an optional measuring pass with
// psdvbbox) -> the rendering pass with psdvqxmf, whose calls go to the
// output library. Everything a run keeps is process-wide and starts afresh
// at each import (a process converts one document at a time).
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/rt.h"
#include "interp/interp.h"
#include "host/wyxio.h"
#include "host/wyxmem.h"
#include "host/wyxmodule.h"
#include "streams/ffs_file.h"

// ----- the output library's function table --------------------------------------------------
//
// Every entry has one call type: the library state, then ten integer-sized
// arguments (unused ones are 0). A double travels as its 8 bytes in an
// integer position (QxmfDouble / QxmfToDouble).
using QxmfFn = intptr_t (*)(void* state, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                            intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);
// The table has at least this many entries.
constexpr int32_t kQxmfTableSize = 341;

inline intptr_t QxmfDouble(double d) {
  intptr_t v;
  static_assert(sizeof v == sizeof d);
  __builtin_memcpy(&v, &d, sizeof v);
  return v;
}
inline double QxmfToDouble(intptr_t v) {
  double d;
  __builtin_memcpy(&d, &v, sizeof d);
  return d;
}

// Slots of the table.
enum QxmfSlot : int32_t {
  QXMF_BeginPicture = 5,        // (name)
  QXMF_BeginPictureBody = 6,
  QXMF_EndPicture = 7,
  QXMF_BeginClipPath = 18,      // (i)
  QXMF_EndClipPath = 19,
  QXMF_Slot29 = 29,
  QXMF_FontList = 40,           // (count, const char* names[])
  QXMF_ScalingMode = 51,        // (mode, double factor)
  QXMF_Slot53 = 53,
  QXMF_VdcExtent = 58,          // (QxmfPoint[2])
  QXMF_AuxiliaryColor = 76,     // (QxmfColor*)
  QXMF_Transparency = 77,       // (on)
  QXMF_ClipRectangle = 78,      // (QxmfPoint[2])
  QXMF_ClipIndicator = 79,      // (on)
  QXMF_ClipPathState = 92,      // (i, 1 off / 2 on)
  QXMF_Polyline = 96,           // (n, QxmfPoint*)
  QXMF_Text = 100,              // (QxmfPoint*, final, bytes)
  QXMF_ImageBand = 107,         // (QxmfPoint[3], u16 size[2], format, 1, bytes)
  QXMF_PolyBezier = 139,        // (n, QxmfPoint*, 3)
  QXMF_BeginImage = 143,        // (QxmfPoint[3], u16 size[2], format, 1, 1, 3, mode)
  QXMF_EndImage = 144,
  QXMF_LineWidth = 149,         // (int16_t*)
  QXMF_LineColor = 150,         // (QxmfColor*)
  QXMF_TextFontIndex = 156,     // (index)
  QXMF_CharExpansion = 158,     // (double)
  QXMF_CharSpacing = 159,       // (double)
  QXMF_TextColor = 160,         // (QxmfColor*)
  QXMF_CharHeight = 161,        // (height)
  QXMF_CharOrientation = 162,   // (QxmfPoint* up, QxmfPoint* base)
  QXMF_TextAlignment = 165,     // (u16[2], 16 zero bytes)
  QXMF_InteriorStyle = 169,     // (1 solid, 2 pattern)
  QXMF_FillColor = 170,         // (QxmfColor*)
  QXMF_PatternIndex = 172,      // (i)
  QXMF_PatternTable = 179,      // (i, width, height, format, bytes)
  QXMF_PatternSize = 180,       // (QxmfPoint* height vector, QxmfPoint* width vector)
  QXMF_BeginFigure = 191,
  QXMF_EndFigure = 192,
  QXMF_NewRegion = 193,
  QXMF_LineCap = 234,           // (cap)
  QXMF_LineJoin = 235,          // (join)
  QXMF_BeginForeignData = 249,  // (int16 box[4] in cells, length, 224)
  QXMF_ForeignData = 250,       // (count, bytes)
  QXMF_EndForeignData = 251,
  QXMF_Slot252 = 252,
  QXMF_FillRule = 253,          // (1 non-zero, 0 even-odd)
  QXMF_Inquiry = 259,           // (what, int32_t* answer)
  QXMF_InquireError = 300,      // (1, int32_t* count, uint16_t error[2])
  QXMF_Slot301 = 301,
  QXMF_OpenOutput = 303,        // (second name, first name, 0, host value, HostCallbackBlock*)
  QXMF_StartOutput = 305,       // (second name)
  QXMF_StopOutput = 306,
  QXMF_CloseOutput = 307,
  QXMF_Terminate = 308,
  QXMF_DeviceViewport = 310,    // (QxmfPoint[2])
  QXMF_InquireTextExtent = 313, // (font index, char height, text, int32_t* width)
  QXMF_SetStrings = 316,        // (s1, s2, s3)
  QXMF_CharWidths = 337,        // (1, 0, 256, int16_t widths[256])
  QXMF_Slot338 = 338,
  QXMF_CharCodes = 339,         // (1, 64, 0, 256, uint16_t codes[256])
  QXMF_Slot340 = 340,
};

// A point: x and y, each a signed 16-bit value in its own 8-byte cell.
struct QxmfPoint {
  int64_t x;
  int64_t y;
};
static_assert(sizeof(QxmfPoint) == 16);

// A colour: the words 2 and 100, then C M Y K in 0..255.
#pragma pack(push, 4)
struct QxmfColor {
  uint32_t kind;      // 2
  uint16_t scale;     // 100
  uint16_t pad6;
  uint32_t zero8;
  uint16_t zero12;
  uint16_t pad14;
  uint64_t zero16;
  uint32_t cmyk[4];
};
#pragma pack(pop)
static_assert(sizeof(QxmfColor) == 40);
static_assert(offsetof(QxmfColor, scale) == 4);
static_assert(offsetof(QxmfColor, zero8) == 8);
static_assert(offsetof(QxmfColor, zero16) == 16);
static_assert(offsetof(QxmfColor, cmyk) == 24);

// The library's answers: "C_OpenCGI"(0) -> state (its first word points to
// a writable block whose first word receives the module record);
// "C_GetQXMFAddr"(state) -> the table.
using QxmfOpenCgiFn = void* (*)(intptr_t);
using QxmfGetAddrFn = QxmfFn* (*)(void* state);

struct QxmfHandle {
  SharedLibRecord* module;
  void* state;
  QxmfFn* table;
};

// ----- the host's records --------------------------------------------------------------------

// The host's status procedure: (user data, kind, code, a, b, severity,
// argument block of ten words) -> non-zero to stop or to answer yes.
using StatusProc = int32_t (*)(void* user, int32_t kind, int32_t code, intptr_t a, intptr_t b,
                               int32_t severity, const intptr_t* arguments);
enum StatusKind : int32_t { kStatusProgress = 0, kStatusMessage = 1, kStatusAsk = 2, kStatusError = 3 };

struct HostCallbackBlock {
  void* reserved0;
  void* user;           // handed to the status procedure
  StatusProc status;    // null: no status reporting
  void* reserved24[3];
  WyxMem memory;        // the in-memory document, or null
};
static_assert(offsetof(HostCallbackBlock, user) == 8);
static_assert(offsetof(HostCallbackBlock, status) == 16);
static_assert(offsetof(HostCallbackBlock, memory) == 48);

struct InterpretStructure {
  void* reserved0;
  WyxMem setup;                 // the setup handle
  intptr_t hostValue;           // for the output library's open
  const char* strings[3];       // each may be null
  HostCallbackBlock* callbacks;
  void* ioData;                 // data word of the input procedure
  uint32_t hostWord;
  uint32_t pad68;
};
static_assert(offsetof(InterpretStructure, setup) == 8);
static_assert(offsetof(InterpretStructure, hostValue) == 16);
static_assert(offsetof(InterpretStructure, strings) == 24);
static_assert(offsetof(InterpretStructure, callbacks) == 48);
static_assert(offsetof(InterpretStructure, ioData) == 56);
static_assert(offsetof(InterpretStructure, hostWord) == 64);

// The options a host may exchange through escapes 42 and 43 (88 bytes).
struct FilterOptions {
  WyxIOProc input;          // escape 81: the document's I/O procedure
  uint64_t byteValue;       // escape 82, stored only
  uint8_t zero16[32];
  uint32_t foreignData;     // "PS_Preference" is "QXMF_Foreign_Data"
  uint32_t pad52;
  uint16_t extentCheck;     // 5066 Never, 5067 Conditional, 5068 Always
  uint16_t flag40;          // escape 40, stored only
  uint16_t flag92;          // escape 92
  uint16_t pad62;
  uint32_t pageCount;       // escape 39: selected pages (0 = all)
  uint32_t pad68;
  uint16_t* pages;          // escape 39: 1-based page numbers
  uint8_t zero80[8];
};
static_assert(sizeof(FilterOptions) == 88);
static_assert(offsetof(FilterOptions, byteValue) == 8);
static_assert(offsetof(FilterOptions, foreignData) == 48);
static_assert(offsetof(FilterOptions, extentCheck) == 56);
static_assert(offsetof(FilterOptions, flag40) == 58);
static_assert(offsetof(FilterOptions, flag92) == 60);
static_assert(offsetof(FilterOptions, pageCount) == 64);
static_assert(offsetof(FilterOptions, pages) == 72);

constexpr uint32_t kSetupTag = 0xFFEEDDCC;
constexpr int32_t kMaxFonts = 32;
constexpr int32_t kMaxColours = 256;
constexpr size_t kHostNameSize = 144;
constexpr size_t kInputPathSize = 8192;

// The setup block (handle memory, 18,896 bytes), also the device record of
// a run.
struct FilterSetup {
  uint32_t tag;
  char input[kInputPathSize];
  char driverMode[16];
  int32_t colourCount;
  int32_t coloursUsed;
  uint8_t colours[kMaxColours][3];
  char colourNames[kMaxColours][17];
  int32_t fontCount;
  char fontNames[kMaxFonts][65];
  char mappedNames[kMaxFonts][65];
  char secondName[kHostNameSize];
  char firstName[kHostNameSize];
  char hostStrings[3][kHostNameSize];
  int32_t lastError;
  int32_t percent;
  int32_t hostWord;
  int32_t rangeLow;
  int32_t rangeHigh;
  QxmfHandle* qxmf;
  char section[kHostNameSize];
  char profile[kHostNameSize];
  char colourSource[10];
  HostCallbackBlock* callbacks;
  intptr_t hostValue;
  InterpretStructure* interpret;
  uint8_t reserved[224];
  FilterOptions options;
};
static_assert(sizeof(FilterSetup) == 88 + 18808);
static_assert(offsetof(FilterSetup, options) == 18808);

// String ids of the built-in table.
enum : uint16_t {
  kStrDefaults = 0, kStrMode = 1, kStrDriver = 4, kStrColorTableSource = 5, kStrFont = 7,
  kStrColor = 8, kStrFile = 9, kStrExtentCheck = 5065, kStrNever = 5066,
  kStrConditional = 5067, kStrAlways = 5068, kStrPsPreference = 5016,
  kStrForeignData = 5077, kStrNotDefined = 65535,
};

// Host error codes.
enum : int32_t {
  kHostStop = 61,
  kHostNoMemory = 27,
  kHostNoStart = 10,
  kHostPsError = 14,
  kHostLibraryError = 26,
};

// ----- entry points (exported) ----------------------------------------------------------------

extern "C" {
RT_EXPORT ExportEntry* fltLoadPointers(SharedLibRecord* record);
RT_EXPORT uint32_t WYXGetFilterVersion();
RT_EXPORT int32_t GetOptionsSize();
RT_EXPORT int32_t LoadString(void* instance, uint32_t id, char* buffer, int32_t size);
RT_EXPORT WyxMem xCreateSetup(void* instance, const char* profile, const char* section);
RT_EXPORT int32_t xDestroySetup(WyxMem handle);
RT_EXPORT int32_t xEditSetup(void*, void*, void*, void*);
RT_EXPORT intptr_t xEscapeSetup(WyxMem handle, int32_t code, int32_t size, void* data, void* out,
                                void* extra);
RT_EXPORT intptr_t EscapeSetup(WyxMem handle, int32_t code, int32_t size, void* data, void* out,
                               void* extra);
RT_EXPORT int32_t ImportFile(void* reserved, const char* first, const char* second,
                             const char* input, InterpretStructure* interpret);
RT_EXPORT int32_t GetFileInfo(const char* name, void* record, void* data, WyxIOProc proc);
RT_EXPORT int32_t InfoPut(void* record, int32_t key, const void* value);
RT_EXPORT int32_t SetDriverMode(int32_t n, FilterSetup* setup);

// Device procedures.
RT_EXPORT int32_t psdvqxmf(int32_t op, void* record, InterpContext* context);
RT_EXPORT int32_t psdvbbox(int32_t op, void* record, InterpContext* context);

// Structuring-comment queries.
RT_EXPORT int32_t psbbox(const char* path, float box[4]);
RT_EXPORT int32_t psnpages(const char* path, int32_t* count);
RT_EXPORT int32_t psorient(const char* path);
RT_EXPORT int32_t pstitle(const char* path, char* buffer, int32_t size);
RT_EXPORT int32_t psaiartsize(const char* path, float size[2]);
// The width and height (points) of the first medium of "%%DocumentMedia:"
// in the header; 0 when there is none or it has no area.
int32_t psmedia(const char* path, float size[2]);
RT_EXPORT void* psiccprofile(const char* path);
RT_EXPORT int32_t ps_ispsfile(const char* path);

// Status reporting the host may call.
RT_EXPORT int32_t ask_yesno(FilterSetup* setup, int32_t code);
RT_EXPORT int32_t message(FilterSetup* setup, int32_t code);
RT_EXPORT void set_err(FilterSetup* setup, int32_t code);
RT_EXPORT int32_t ZMURC_Get(int32_t index, uint64_t* size, const unsigned char** data);
RT_EXPORT int32_t ZMURC_Free(int32_t index);
}

// ----- profile loading (frame_entry.cpp) ------------------------------------------------------

void xUseDefaultSettings(FilterSetup* setup);
int32_t xLoadProfile(FilterSetup* setup, int32_t fonts, int32_t colours);
void wyxSetOptions(FilterSetup* setup);
// The library file's own path ("szDLLName", else the loader's).
const char* FilterModulePath();

// ----- output library and status (frame_qxmf.cpp) ---------------------------------------------

// Calls a slot of the run's library (0 without one).
intptr_t Qx(FilterSetup* setup, int32_t slot, intptr_t a = 0, intptr_t b = 0, intptr_t c = 0,
            intptr_t d = 0, intptr_t e = 0, intptr_t f = 0, intptr_t g = 0, intptr_t h = 0,
            intptr_t i = 0, intptr_t j = 0);
int32_t maperror(int32_t number, int32_t detail);
int32_t severity_of(int32_t code);
QxmfHandle* OpenQXMF(SharedLibRecord* module);
intptr_t CloseQXMF(QxmfHandle* handle);
int32_t cgierror(FilterSetup* setup, uint16_t error[2]);
int32_t OpenDevice(FilterSetup* setup);
int32_t CloseDevice(FilterSetup* setup);
int32_t BeginPic(FilterSetup* setup, const char* name);
int32_t BeginPicBody(FilterSetup* setup);
int32_t EndPic(FilterSetup* setup);
int32_t esc_chk(FilterSetup* setup);
int32_t chk_esc(FilterSetup* setup);
int32_t CallGetSet_Status(StatusProc proc, void* user, int32_t kind, int32_t code, intptr_t a,
                          intptr_t b, int32_t severity, const intptr_t* arguments);
int32_t err_hand(FilterSetup* setup, int32_t code, int32_t kind, const intptr_t* arguments);
int32_t wyxgen_error(FilterSetup* setup, int32_t code);
void SetInterpretStructure(FilterSetup* setup, InterpretStructure* interpret);
int32_t SetFontList(FilterSetup* setup, int32_t n, const char* const* names);
int32_t SetFarFontList(FilterSetup* setup, int32_t n, const char* const* names);
int32_t SetDeviceFontList(FilterSetup* setup);
intptr_t SetViewport(FilterSetup* setup, int32_t form, const int64_t rectangle[4], int32_t mode);

// ----- the driver (frame_driver.cpp) -----------------------------------------------------------

struct DriverState {
  float box[4];             // DocumentBox, points
  int16_t box96[4];         // the same, 96-dpi units
  int16_t extent[4];        // ExtentBox, measured
  int16_t clip96[4];        // the initial clip after a measuring pass (none: box96)
  int32_t boxFound;
  int32_t boxRead;
  int32_t pageCount;
  int32_t pageCountFound;
  int32_t pageCountRead;
  int32_t measuredPages;
  int32_t extentDone;
  int32_t twoPass;
  int32_t rendering;
  int32_t poll;
  int32_t abort;
  int32_t lastCode;         // the host code reported last in this run
  FilterSetup* setup;       // the run's setup block (null outside a run)
  void* lockedMemory;       // the in-memory document while it is locked
  InterpContext* context;   // the context of the pass in progress
};
DriverState& Driver();
// Resets the per-run state of the driver and of the device procedures.
void DriverReset(FilterSetup* setup);

int32_t vomex(FilterSetup* setup);
int32_t zmul(const char* path);
int32_t psInterpret(const char* path, DeviceProc proc, PsProgressProc callback);
int32_t ReportPassProgress(InterpContext* context, void* data, int32_t percent);
// Widens an extent box (x0 y0 x1 y1) to hold a point.
void WidenExtent(int16_t e[4], int16_t x, int16_t y);
// The 32 default device font names.
extern const char* const DefaultDeviceFontList[kMaxFonts];

// ----- device procedures (frame_device.cpp, frame_text.cpp) ----------------------------------

// Signed 16-bit value of a coordinate, saturated to -32768 .. 32767.
inline int16_t Sat16(int64_t v) {
  return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}
inline int16_t Sat16f(double v) {
  if (!(v == v)) return 0;
  return static_cast<int16_t>(v < -32768.0 ? -32768 : v > 32767.0 ? 32767 : static_cast<int32_t>(v));
}
void DeviceReset();
// The poll before a device call: 0 go on; 1 the call is refused (the
// abort flag is set). A stop confirmed by the host raises interrupt in the
// interpreter unless `quiet` (calls made while the interpreter opens or
// closes the device).
int32_t DevicePoll(InterpContext* context, bool quiet);
void FillDeviceCaps(DevCaps* caps);
int32_t BeginDevicePage();
int32_t EmitDevicePath(int32_t n, const int32_t (*points)[2], const uint8_t* flags, bool closed);
int32_t FlushRasterBand();
void SendRawEPSData();
QxmfColor MakeQxmfColor(const uint16_t* components);

// Fonts and text.
int32_t DeviceFont(void* record, bool measuring);
int32_t DeviceText(void* record);
int32_t DeviceGlyph(void* record, bool measuring);
// The measuring pass's text extent (font selection as in DeviceFont).
void MeasureText(void* record, int16_t extent[4]);
int32_t VFntInit();
int32_t VFntSet(int32_t i, int16_t header[9]);
int32_t VFntCWd(int32_t code);
int32_t VFntCOl(int32_t code, int16_t* out, int32_t room);
void VFntEnd();
// The device character code of a glyph name (0 when absent).
uint16_t MapGlyphName(const char* name);

// ----- I/O procedures (frame_io.cpp) -----------------------------------------------------------

// The nine procedures in table order.
const IOProcs* FrameIOProcs();
// Index of a built-in file name (exact), or -1.
int32_t BuiltinFileIndex(const char* name);
extern const char* const kBuiltinFiles[18];
// The resource type of the built-in files.
constexpr uint32_t kBuiltinResType = 2;
