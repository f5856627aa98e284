// The interpreter's programming interface.
//
// A host installs its file procedures (QVRPS_SetIOProcs), allocates a zeroed
// InterpContext, fills the fields of `context->host` it needs and then
// either calls zmusys for a whole job or drives the steps itself:
//
//   zmuint(context, argc, argv);            // start-up
//   zmusetsource(context, stream);          // optional: the job's source
//   while ((r = zmumon(context)) == 0) {}   // 0: call again (a page, a budget)
//   zmufin(context);                        // shut-down, also after a failure
//
// argv[0] names the program and is never run; every later entry is a file
// the default start-up procedure runs with `run`, each under `stopped`.
//
// Every entry point runs under a failure guard: an internal failure (a
// violated invariant met while a document runs) becomes result 1, never the
// end of the host process. Results are the codes of clean_error (0 success,
// 1 to 14 failures, see ZmuResult).
#pragma once

#include <cstdint>

#include "runtime/rt.h"
#include "interp/interp.h"
#include "interp/pserror.h"
#include "procsets/sysdict.h"

struct FFs;


// ----- job control -----------------------------------------------------------------------

// A whole job: zmuint; when it fails, zmufin and its result. Otherwise
// zmumon until it answers non-zero, then zmufin: 0 when the job finished,
// else ApiResult.
RT_EXPORT int32_t zmusys(InterpContext* context, int32_t argc, const char* const* argv);
// Start-up (0, or the result code of the step that failed; the step's fatal
// error is written to the standard error file when it is open).
RT_EXPORT int32_t zmuint(InterpContext* context, int32_t argc, const char* const* argv);
// Shut-down: releases everything start-up made (also after a start-up that
// failed part way, and once only); 0, or 1 when an error escaped a step
// (the other steps still run).
RT_EXPORT int32_t zmufin(InterpContext* context);
// Runs the job monitor once: 0 = call again (the step budget ran out or a
// page was output), negative = the job finished, positive = the job failed
// (its result in ApiResult).
RT_EXPORT int32_t zmumon(InterpContext* context);
// GCO_Init and GCO_Done, for a host that drives the class runtime itself.
RT_EXPORT void zmubegin();
RT_EXPORT void zmuend();
// SourceName = name (a UTF-8 copy cut to fit, when name is given),
// ProgressProc and ProgressData.
RT_EXPORT void zmuprogress(InterpContext* context, const char* name, PsProgressProc procedure,
                           void* data);

// ----- job source and prefix -----------------------------------------------------------
//
// Each defines a name in the current dictionary (userdict once start-up has
// run), which the default start-up procedure runs under `stopped`. 0, or the
// result code of the error that stopped it (nothing is defined then).

// @prefix = a string copied from the text.
RT_EXPORT int32_t zmusetprefixstring(InterpContext* context, const char* text);
// @prefix = a file on the stream, tracked with the current allocation mode
// (the VM takes over the caller's use).
RT_EXPORT int32_t zmusetprefixfile(InterpContext* context, FFs* stream);
// @source = a file on the stream, tracked as global (the VM takes over the
// caller's use). A stream whose first byte is ESC is first wrapped in the
// job decoder (FFsTbcp), which takes over the caller's use.
RT_EXPORT int32_t zmusetsource(InterpContext* context, FFs* stream);
// A memory stream over a copy of the bytes, prepared as PostScript input
// (no page selection) and made the source. Answers the PDF page count: 0,
// as the PDF interface accepts nothing. An error sets ApiResult.
RT_EXPORT int32_t zmusetbuffersource(InterpContext* context, const void* bytes, int64_t n);

// ----- pages ------------------------------------------------------------------------------

// Counts the pages of a file with the page scanner (the file is looked for
// along the search paths of start-up, set for this open only): 0 when the file cannot be opened (no
// scanner then), 1 for a file whose comments do not describe its pages, else the page count. The
// scanner is kept in PageScanner (a previous one is discarded), SourceName
// becomes the path and SelectedPage 0.
RT_EXPORT int32_t zmupages(InterpContext* context, const char* path);
// The same over an open stream (not taken over; null answers 0):
// SourceName = "ps-ffs-source"; a document without scanner answers 0.
RT_EXPORT int32_t zmupages_ps_ffs(InterpContext* context, FFs* stream);
// The PDF counterparts: 0 (without PdfEnabled, and because the PDF
// interface accepts nothing).
RT_EXPORT int32_t zmupages_pdf_ffs(InterpContext* context, FFs* stream);
RT_EXPORT int32_t zmupages_pdfbuffer(InterpContext* context, const void* bytes, int64_t n);
// Selects the 0-based page i for the next run of the source: 0; -1 when i
// is out of range; 1 when there is neither a scanner nor a page count.
RT_EXPORT int32_t zmupgbegin(InterpContext* context, int32_t i);
RT_EXPORT void zmupgend(InterpContext* context);
// Discards the page scanner and the PDF document.
RT_EXPORT void zmufinpages(InterpContext* context);
// The page transform: PageScale = (sx, sy); the translation (x * 72 / xres,
// y * 72 / yres) (a resolution of 0 or less gives 0); the rotation reduced
// to 0..359; rotation 90 clears the y translation, 270 the x translation, 0
// both. Answers the reduced rotation.
RT_EXPORT int32_t zmusetupxform(InterpContext* context, int32_t rotation, double x, double y,
                                double xres, double yres, double sx, double sy);
// Adds to PageTranslation.
RT_EXPORT void zmutranslate(InterpContext* context, double dx, double dy);
// Without a PDF document: 0 (not encrypted) and -1 (nothing to authorise).
RT_EXPORT int32_t zmuispdfencrypted(InterpContext* context);
RT_EXPORT int32_t zmupdfauthorize(InterpContext* context);

// ----- internals shared by start-up and the monitor ------------------------------------

// The job monitor, one call (see zmumon; errors escape).
int32_t zmu_monitor(InterpContext* context);
// The start-up sequence (see zmuint; the fatal error of a failed step
// escapes after its message was written).
int32_t zmu_init(InterpContext* context, int32_t argc, const char* const* argv);
// The search list: SearchPath then SearchPath2 when SearchPath is set and
// not empty; otherwise "ZMU_PATH" (or the executable's directory) then
// SearchPath2. The list is emptied first, so nothing of an earlier job
// stays in it.
void zmu_setsearchpaths(InterpContext* context);
// Defines a literal name as the object in the current dictionary (def).
void zmu_define(InterpContext* context, const char* name, const PsObject& value);
