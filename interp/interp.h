// The interpreter context: the one record that holds an interpreter.
//
// The host allocates it zeroed, fills the fields of `host` and hands it to
// the programming interface. Start-up of virtual memory resets every field
// outside `host` (see psminit_), so what the host and the page-selection
// calls put there survives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/rt.h"
#include "interp/psobj.h"
#include "interp/devcaps.h"

struct Exec;
struct Stack;
struct VmArena;
struct OwnershipList;
struct PsPag;
struct Idiomizer;
struct StrMap;

// The device procedure: (operation 0..44, record or null, context) -> 0 when
// the device did what was asked, non-zero when it refused or failed.
using DeviceProc = int32_t (*)(int32_t operation, void* record, InterpContext* context);
// A host procedure answering milliseconds (usertime, realtime).
using PsTimeProc = uint32_t (*)(InterpContext* context, int32_t unused);
// A host operator: called as (context, operator object, i) for host
// operator i; answers 0 for success.
using PsHostOpProc = int32_t (*)(InterpContext* context, const PsObject* op, int32_t index);
// Supplies the host operators. Called first as (0, null, null, null): the
// answer is the number n of operators. Then, for i = 0 .. n-1, as (i, name
// buffer, slot, context): it writes the i-th operator's zero-terminated name
// into the buffer (kExtOpNameBufferSize bytes) and its procedure into the
// slot; that answer is not used.
using PsExtOpEnumerator = int32_t (*)(int32_t index, char* name, PsHostOpProc* procedure,
                                      InterpContext* context);
// Bytes of the name buffer handed to the enumerator. A name takes at most
// 127 bytes and its terminator (the name table's limit).
constexpr int32_t kExtOpNameBufferSize = 256;
// Builds the start-up procedure on the operand stack.
using PsStartupProc = void (*)(InterpContext* context);
// Progress callback: percentage of the document read; non-zero stops the job.
using PsProgressProc = int32_t (*)(InterpContext* context, void* data, int32_t percent);
// PDF page choice.
using PsPageSelectProc = int32_t (*)(InterpContext* context, int32_t pageCount);
// Hooks the painting layer installs at start-up (its device set-up), so
// that lower layers reach the single sender of device calls: a call with
// the operation's own rules (capability gate, null device, marks counter,
// read-back), answering as the device did; and a comment line (without its
// first "%") offered to the device.
using PsDeviceSendHook = int32_t (*)(InterpContext* context, int32_t operation, void* record);
using PsCommentHook = void (*)(InterpContext* context, const char* line, int64_t length);

// An object stack: slots grow toward lower addresses.
struct OSTACK {
  PsObject* top;     // the top object; a push moves it down one slot
  PsObject* limit;   // lowest usable slot; a push below it expands first
  PsObject* end;     // one past the bottom object; empty when top == end
  int32_t capacity;  // slots counted as allocated
  int32_t reserve;   // slots held back below the limit for the error handler
  int32_t maximum;   // largest capacity allowed (0: none)
  rt_Code overflow;  // raised when the maximum would be exceeded
  PsObject* base;    // first slot of the storage (which never moves)
};

// The device capability block (interp/devcaps.h): 2,344 bytes that the
// painting layer's device set-up fills at start-up.

// Fields set by the host and by the page-selection calls before start-up.
struct InterpHost {
  uint32_t StepLimit;          // objects Exec.Run executes per call (0: none)
  uint32_t SerialNumber;
  const char* SearchPath;      // primary file search directory (owned by the host)
  const char* SearchPath2;     // secondary directory: the write directory
  uint32_t KeepSetImageFill;   // 0: the build removes setimagefill; non-zero also makes
                               // setcolor announce colour changes (DV_SETCOLOR)
  uint32_t PdfEnabled;
  uint32_t NoInternalDict;     // 0: the build defines internaldict
  uint32_t StopOnError;
  float HostTuning1;
  float HostTuning2;
  ::DeviceProc DeviceProc;
  PsExtOpEnumerator ExtOpEnumerator;
  PsTimeProc UserTimeProc;
  PsTimeProc RealTimeProc;
  PsStartupProc StartupProc;
  PsPag* PageScanner;
  uint32_t SelectedPage;
  char SourceName[8194];
  PsProgressProc ProgressProc;
  void* ProgressData;
  uint32_t ProgressPeriod;
  uint32_t ProgressCountdown;
  int32_t PageCount;
  int32_t PdfPage;
  uint32_t PdfPageChosen;
  PsPageSelectProc PageSelectProc;
  float PageTranslation[2];
  int32_t PageRotation;
  float PageScale[2];
  float BBoxOffset[2];
  uint32_t BBoxTranslated;
  int32_t Orientation;
  int32_t FeaturePageSize[2];
  int32_t PdfPageIndex;
  void* PdfDocument;
  uint32_t PdfDocumentOwned;
  void* PdfAuxObject;
  // Host options read by the painting layer.
  uint32_t HostCopyCount;      // 0 when unset
  uint32_t OutlineSwitch;      // non-zero: no extra outline stroke of filled glyphs
};

struct InterpContext {
  InterpHost host;

  // ----- reset by psminit_ ---------------------------------------------------
  rt_Code PendingError;        // error being handled by the job monitor
  rt_Code LastErrorCode;       // the error last handed to errordict
  rt_Code ResolvedError;       // the error name looked up in errordict
  uint32_t ErrorResult;        // result code of the error last handled
  uint32_t CurrentOperator;    // number of the operator being executed
  int32_t LimitAccess;         // while negative, local composites may go into global containers
  uint32_t ErrorTrap;
  uint32_t ApiResult;          // result code of the job
  uint32_t AbortSeen;          // an interrupt or a host abort ended the job
  int32_t PageCounter;         // pages output; a change stops Exec.Run
  int32_t PrintDepth;          // nesting depth of psobjprint_
  uint32_t RestoreInProgress;
  uint32_t SetImageFill;
  int32_t RandomSeed;
  int32_t HostOpCount;
  PsHostOpProc* HostOps;
  uint32_t SentinelCrossed;    // stop removed a void sentinel
  VmArena* GlobalArena;
  VmArena* LocalArena;
  VmArena* BaseLocalArena;
  OwnershipList* GlobalTracked;
  OwnershipList* LocalTracked;
  FFs* StdIn;
  FFs* StdOut;
  FFs* StdErr;
  PsDict* NameTable;
  ::Exec* Exec;
  OSTACK OperandStack;
  OSTACK DictStack;
  Stack* SaveStack;            // one VmState per save level
  GStateRecord* GState;        // the current graphics-state record
  GStateRecord* OuterGState;   // the interpreter's own record while a device call runs on a snapshot
  ::DevCaps DevCaps;
  int32_t LastBBox[4];
  Idiomizer* IdiomRecognizer;
  int32_t DeclinedCalls;       // marks counter: drawing calls sent since the page began
  uint32_t CustomColorRun;
  FFs* TopInputFile;
  uint32_t WindowsDriver;
  StrMap* FontMatchMap;

  // Words of the painting, text, pattern and shading layers; each layer
  // names and specifies its own.
  struct PaintWords {
    float DefaultMatrix[6];
    int32_t PagesShown;
    uint32_t ClipChanged;
    uint32_t DeviceClipActive;
    uint32_t LastClipChecksum;
    uint32_t ShadingEmulation;
    uint32_t InPatternFill;
    uint32_t PatternBypass;
    void* AbortPollProc;
    void* AbortPollArgument;
    void* HostColorHook;
    void* HostImageColorHook;
    void* HostImageHook;
    void* HostImageHookArgument;
    PsDeviceSendHook DeviceSend;  // installed by the device set-up, else null
    PsCommentHook DeviceComment;  // likewise
    const struct GxLevelOps* GxOps;  // graphics-state levels (interp/gstate.h), likewise
    uint8_t* LastClipBytes;      // the bytes of the last clip record sent (rt_alloc), or null
    int64_t LastClipLength;
    DevPaletteEntry* GeneratedPalette;  // the palette psclrtable_ made (rt_alloc), or null
    // Registers the custom colour of a %%CMYKCustomColor: comment entry;
    // installed by the device set-up (the colour layer's), else null.
    void (*AddCustomColor)(InterpContext* context, const char* text);
    // Tiling fills in progress (the pattern layer's), and the cells the
    // outermost of them has run.
    uint32_t TilingFills;
    uint32_t spare0;
    double TilingCells;
    uint8_t reserved[184];
  } paint;
  struct FontWords {
    uint32_t FontChanged;
    uint32_t FontToken;
    uint32_t ActivationBusy;
    int32_t CshowState;
    uint32_t CshowCode;
    float Type3Width[2];
    int32_t GlyphBracketDepth;
    uint32_t GlyphPainting;
    // The font last described to the device (activation sends it again
    // only when one of these differs).
    int32_t LastUniqueID;
    float LastTextMatrix[6];
    PsDict* LastFontDict;
    uint32_t LastFontToken;
    uint64_t LastNamesHash;      // digest of the 256 glyph names sent
    uint32_t LastSentValid;
    int32_t NestDepth;           // nested activations and glyph procedures
    uint8_t reserved[448];
  } font;
  struct CoreWords {
    void* CopyToGlobalList;    // copytoglobal's list of copies
    int32_t PrintLimitDepth;   // nesting of bounded recursions (==, bind, compare)
    uint32_t SaveSerial;       // last serial given to a save level
    int64_t VmBytes;           // bytes counted against the VM cap
    int64_t VmCap;             // VM cap in bytes (VMerror past it)
    int32_t RestoreFloor;      // while restore runs: the level it restores (0 otherwise)
    struct PsFileState* FileState;  // the file layer's state (input/psfile.cpp)
    uint32_t RuntimeStarted;   // start-up's GCO_Init is still to be balanced by zmufin
    int32_t CalloutLevel;      // while a stream runs a procedure: the save depth it began at
    uint8_t reserved[80];
  } core;
};

// The host allocates the context; its size is part of the interface.
constexpr size_t kInterpContextSize = 13448;
static_assert(sizeof(InterpContext) <= kInterpContextSize,
              "the interpreter context outgrew its published size");
