// The connection to the output library (its module, state and function
// table), the mapping of its errors to host codes, and the status
// procedure of the host: progress, errors and the user's stop.
#include <cstdio>
#include <cstring>

#include "frame/frame.h"
#include "runtime/rt_format.h"
#include "runtime/rt_string.h"

namespace {
constexpr char kOutputLibrary[] = "libtovu_unx2.so";
}

// Calls one function of the output library with its state as the first argument. A missing setup,
// connection, table or slot gives 0, the same as a function that returns 0, so callers cannot tell
// the two apart. cgierror then also finds no error.
intptr_t Qx(FilterSetup* s, int32_t slot, intptr_t a, intptr_t b, intptr_t c, intptr_t d,
            intptr_t e, intptr_t f, intptr_t g, intptr_t h, intptr_t i, intptr_t j) {
  if (!s || !s->qxmf || !s->qxmf->table || slot < 0 || slot >= kQxmfTableSize) return 0;
  QxmfFn fn = s->qxmf->table[slot];
  return fn ? fn(s->qxmf->state, a, b, c, d, e, f, g, h, i, j) : 0;
}

// Turns an error number of the output library into a host code, with 0 for none. Both values are
// cut to 16 bits first. Detail matters only for 302: with 269 it gives 9, otherwise 14. Any number
// not listed, negative ones included, gives 26.
int32_t maperror(int32_t number, int32_t detail) {
  const int16_t n = static_cast<int16_t>(number);
  const int16_t dt = static_cast<int16_t>(detail);
  if (n == 0 || n == 76) return 0;
  if (n >= 1 && n <= 19) return 26;
  if (n == 20) return 65;
  if (n >= 21 && n <= 26) return 12;
  if (n >= 161 && n <= 166) return 13;
  if (n == 168) return 25;
  if (n == 300) return 27;
  if (n == 301) return 23;
  if (n == 302) return dt == 269 ? 9 : 14;
  if (n == 303) return 15;
  if (n == 304 || n == 305) return 19;
  if (n == 901) return 61;
  return 26;
}

// Codes not listed have severity 0; err_hand passes the value on to the host.
int32_t severity_of(int32_t code) {
  switch (code) {
    case 9: case 56: case 60: case 4867:
      return 1;
    case 57: case 59: case 527: case 775: case 784:
      return 2;
    default:
      return 0;
  }
}

// Connects to the output library, finding and loading it when no module is given. A module passed
// in is taken over: it is freed here when the connection fails and by CloseQXMF otherwise, so the
// caller must not free it as well.
QxmfHandle* OpenQXMF(SharedLibRecord* module) {
  if (!module) {
    char path[4096];
    rt_strcpyz(path, sizeof path, kOutputLibrary);
    if (!FindFilter(path, sizeof path)) {
      std::fprintf(stderr, "error: unable to find filter: %s\n", kOutputLibrary);
      return nullptr;
    }
    module = UnxLoadSharedLib(path);
    if (!module) {
      std::fprintf(stderr, "error: unable to find filter: %s\n", kOutputLibrary);
      return nullptr;
    }
  }
  auto open = reinterpret_cast<QxmfOpenCgiFn>(UnxGetProcAddr(module, "C_OpenCGI"));
  auto addr = reinterpret_cast<QxmfGetAddrFn>(UnxGetProcAddr(module, "C_GetQXMFAddr"));
  // The table can only be asked for once there is a state, and the state is only opened when both
  // entry points exist.
  void* state = open && addr ? open(0) : nullptr;
  QxmfFn* table = state ? addr(state) : nullptr;
  if (!state || !table) {
    UnxFreeSharedLib(module);
    return nullptr;
  }
  // The library keeps its module record in the block its state points to.
  if (void** block = *static_cast<void***>(state)) *block = module;
  auto* h = static_cast<QxmfHandle*>(rt_clalloc(sizeof(QxmfHandle)));
  *h = {module, state, table};
  return h;
}

// Ends the library's work, then unloads it and frees the handle. The terminate function lies in
// the module, so it must run before the module is freed. A setup still pointing at the handle must
// not use it afterwards.
intptr_t CloseQXMF(QxmfHandle* h) {
  if (!h) return 0;
  QxmfFn fn = h->table[QXMF_Terminate];
  const intptr_t r = fn ? fn(h->state, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) : 0;
  UnxFreeSharedLib(h->module);
  rt_free(h);
  return r;
}

// Asks the output library for a pending error and returns its host code. The raw number and detail
// go to the caller's pair if one is given. A result of 0 can also mean a number that maperror
// treats as harmless, such as 76.
int32_t cgierror(FilterSetup* s, uint16_t error[2]) {
  int32_t count = 0;
  uint16_t local[2] = {0, 0};
  uint16_t* e = error ? error : local;
  e[0] = e[1] = 0;
  Qx(s, QXMF_InquireError, 1, reinterpret_cast<intptr_t>(&count), reinterpret_cast<intptr_t>(e));
  if (count == 0) return 0;
  return maperror(e[0], e[1]);
}

// Passes one status call to the host. A nonzero answer to a progress call with code 0 is a wish to
// stop; the host is then asked again with kHostStop, and that second answer counts. The opening
// call of OpenDevice has code -1 and so raises no question.
int32_t CallGetSet_Status(StatusProc proc, void* user, int32_t kind, int32_t code, intptr_t a,
                          intptr_t b, int32_t severity, const intptr_t* arguments) {
  if (!proc) return 0;
  const int32_t answer = proc(user, kind, code, a, b, severity, arguments);
  if (kind == kStatusProgress && code == 0 && answer != 0) {
    // A stop request is confirmed once.
    static const intptr_t kZero[10] = {};
    return proc(user, kStatusAsk, kHostStop, 0, 0, 0, kZero);
  }
  return answer;
}

namespace {
StatusProc ProcOf(FilterSetup* s) { return s && s->callbacks ? s->callbacks->status : nullptr; }
void* UserOf(FilterSetup* s) { return s && s->callbacks ? s->callbacks->user : nullptr; }
}  // namespace

// Reduces any nonzero answer of the host to kHostStop. The host gets ten zeros in place of missing
// arguments, so it may read the array without a test.
int32_t err_hand(FilterSetup* s, int32_t code, int32_t kind, const intptr_t* arguments) {
  StatusProc proc = ProcOf(s);
  if (!proc) return 0;
  static const intptr_t kZero[10] = {};
  return CallGetSet_Status(proc, UserOf(s), kind, code, 0, 0, severity_of(code),
                           arguments ? arguments : kZero) != 0
             ? kHostStop
             : 0;
}

// The code is stored in the setup and the driver state before the host is called. This also
// happens when there is no status procedure or the setup is null.
int32_t wyxgen_error(FilterSetup* s, int32_t code) {
  if (s) s->lastError = code;
  Driver().lastCode = code;
  return err_hand(s, code, kStatusError, nullptr);
}

// Unlike wyxgen_error, this and message leave the stored error codes alone.
int32_t ask_yesno(FilterSetup* s, int32_t code) { return err_hand(s, code, kStatusAsk, nullptr); }
int32_t message(FilterSetup* s, int32_t code) { return err_hand(s, code, kStatusMessage, nullptr); }
void set_err(FilterSetup* s, int32_t code) {
  if (s) s->lastError = code;
}

namespace {
// Returns the error code itself; the host's answer to the report is not used.
int32_t ReportPending(FilterSetup* s) {
  const int32_t code = cgierror(s, nullptr);
  if (code) wyxgen_error(s, code);
  return code;
}
}  // namespace

// Announces the progress range, then opens and starts the output. Each failure is reported to the
// host before its code is returned, so callers need not report it again.
int32_t OpenDevice(FilterSetup* s) {
  CallGetSet_Status(ProcOf(s), UserOf(s), kStatusProgress, -1, s->rangeLow, s->rangeHigh, 0,
                    nullptr);
  const int16_t e = static_cast<int16_t>(
      Qx(s, QXMF_OpenOutput, reinterpret_cast<intptr_t>(s->secondName),
         reinterpret_cast<intptr_t>(s->firstName), 0, s->hostValue,
         reinterpret_cast<intptr_t>(s->callbacks)));
  if (e != 0) {
    // Any refusal of the open is a failure of the workstation, also one
    // whose number maps to no host error elsewhere.
    int32_t code = maperror(e, 0);
    if (code == 0) code = kHostLibraryError;
    wyxgen_error(s, code);
    return code;
  }
  if (int32_t code = ReportPending(s)) return code;
  Qx(s, QXMF_StartOutput, reinterpret_cast<intptr_t>(s->secondName));
  // The error is read before the output is closed and reported only after that, which is why
  // ReportPending is not used here.
  if (int32_t code = cgierror(s, nullptr)) {
    Qx(s, QXMF_CloseOutput);
    wyxgen_error(s, code);
    return code;
  }
  return 0;
}

// Closes the output even when stopping it failed. A failed close takes precedence in the result;
// otherwise the code from the stop is returned. A stop by the user is passed back without being
// reported as an error.
int32_t CloseDevice(FilterSetup* s) {
  Qx(s, QXMF_StopOutput);
  const int32_t stop = cgierror(s, nullptr);
  if (stop != 0 && stop != kHostStop) wyxgen_error(s, stop);
  const int16_t e = static_cast<int16_t>(Qx(s, QXMF_CloseOutput));
  if (e != 0) {
    int32_t code = maperror(e, 2);
    if (code == 0) code = kHostLibraryError;
    wyxgen_error(s, code);
    return code;
  }
  return stop;
}

int32_t BeginPic(FilterSetup* s, const char* name) {
  Qx(s, QXMF_BeginPicture, reinterpret_cast<intptr_t>(name));
  return ReportPending(s);
}

int32_t BeginPicBody(FilterSetup* s) {
  Qx(s, QXMF_BeginPictureBody);
  return ReportPending(s);
}

// Does not ask for errors, unlike the two calls that begin a picture, so its 0 does not prove
// success.
int32_t EndPic(FilterSetup* s) {
  Qx(s, QXMF_EndPicture);
  return 0;
}

// Reports the current percentage and asks whether to go on. On a stop the last error is cleared,
// so an earlier code is not taken for the reason.
int32_t esc_chk(FilterSetup* s) {
  StatusProc proc = ProcOf(s);
  if (!proc) return 0;
  if (CallGetSet_Status(proc, UserOf(s), kStatusProgress, 0, s->percent, 0, 0, nullptr) != 0) {
    s->lastError = 0;
    return kHostStop;
  }
  return 0;
}

// Checks for the user's stop first and only then for a pending error. That error is returned
// without being reported to the host.
int32_t chk_esc(FilterSetup* s) {
  if (esc_chk(s)) return kHostStop;
  const int32_t code = cgierror(s, nullptr);
  if (code) Qx(s, QXMF_Slot301);
  return code;
}

// Resets the setup for a new run. The connection pointer is dropped, not closed, so an earlier
// connection must be closed before this. The structure and its callbacks are only pointed to and
// must outlive the run; the strings are copied.
void SetInterpretStructure(FilterSetup* s, InterpretStructure* in) {
  s->qxmf = nullptr;
  s->interpret = in;
  s->percent = 0;
  s->hostWord = 0;
  s->callbacks = in->callbacks;
  s->hostValue = in->hostValue;
  for (int i = 0; i < 3; ++i) {
    // Cleared even when the host gives no string, so none remains from an earlier run.
    s->hostStrings[i][0] = 0;
    if (in->strings[i]) rt_strcpyz(s->hostStrings[i], sizeof s->hostStrings[i], in->strings[i]);
  }
  s->hostWord = static_cast<int32_t>(in->hostWord);
}

int32_t SetDeviceFontList(FilterSetup*) { return 0; }

// Sends the output library the device names of the fonts. With n at 0 these are all mapped names
// of the profile. Otherwise each given name is looked up, ignoring case, as a font name or mapped
// name; an unknown one is sent as it stands. At most kMaxFonts are sent, and a negative n sends
// none.
int32_t SetFarFontList(FilterSetup* s, int32_t n, const char* const* names) {
  const char* list[kMaxFonts];
  int32_t count = 0;
  if (n == 0) {
    for (int32_t i = 0; i < s->fontCount && i < kMaxFonts; ++i) list[count++] = s->mappedNames[i];
  } else if (n > 0) {
    for (int32_t k = 0; k < n && k < kMaxFonts; ++k) {
      const char* chosen = names[k];
      for (int32_t i = 0; i < s->fontCount; ++i)
        if (stricmp(names[k], s->fontNames[i]) == 0 || stricmp(names[k], s->mappedNames[i]) == 0) {
          chosen = s->mappedNames[i];
          break;
        }
      list[count++] = chosen;
    }
  }
  if (int32_t r = SetDeviceFontList(s)) return r;
  if (count > 0) Qx(s, QXMF_FontList, count, reinterpret_cast<intptr_t>(list));
  return ReportPending(s);
}

// Only the pointers are copied, so the names must stay valid during the call. A count of 0 selects
// all fonts of the profile.
int32_t SetFontList(FilterSetup* s, int32_t n, const char* const* names) {
  const char* copy[kMaxFonts];
  const int32_t count = n > kMaxFonts ? kMaxFonts : n;
  for (int32_t i = 0; i < count; ++i) copy[i] = names[i];
  return SetFarFontList(s, count, copy);
}

// Form 0 keeps only the low 16 bits of each coordinate, with sign, so 65535 becomes -1; other
// forms pass the full values. The scaling mode is sent before the viewport and left out for mode
// 1.
intptr_t SetViewport(FilterSetup* s, int32_t form, const int64_t r[4], int32_t mode) {
  QxmfPoint box[2];
  if (form == 0) {
    box[0] = {static_cast<int16_t>(r[0]), static_cast<int16_t>(r[1])};
    box[1] = {static_cast<int16_t>(r[2]), static_cast<int16_t>(r[3])};
  } else {
    box[0] = {r[0], r[1]};
    box[1] = {r[2], r[3]};
  }
  if (mode != 1) Qx(s, QXMF_ScalingMode, mode, QxmfDouble(1.0));
  return Qx(s, QXMF_DeviceViewport, reinterpret_cast<intptr_t>(box));
}
