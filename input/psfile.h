// The interpreter's file layer: the standard files, opening files by name
// with an access string, the write directory, rename and delete, the file
// access policy, and the checks every file operator makes on the stream of
// a file object.
//
// File objects are plain values (interp/psobj.h): a copy may outlive the
// stream it names (a file opened in local VM and stored into a global
// dictionary loses its stream at the restore). Nothing here reads through
// the pointer of a file object before psfile_usable_ has found the stream
// alive, so a stale file object is only ever a closed file.
//
// File access policy. Documents are untrusted:
// - Reading (file, run, status and the resource loaders that take a name
//   from a document) is allowed for the job's own input (the context's
//   SourceName and the inputs registered with psfile_allow_input_, matched
//   byte for byte; the SourceName "ps-ffs-source" of a document handed
//   over as a stream names no file), the standard files, and regular files
//   whose resolved path (realpath) lies under one of the read roots: the
//   context's SearchPath and SearchPath2, the directory of "ZMU_PATH" or
//   else the directory of the library's own file (where the built-in
//   resource files lie), the directories the options "ResourceDir" and
//   "EncodingDir" name (";"-separated lists), and directories registered
//   with psfile_allow_read_dir_. The job's input may lie anywhere, but it
//   too is resolved and must be a regular file. Names with "..", wide
//   (16-bit) names, names with NUL bytes, drive-letter names, device files
//   and FIFOs are refused.
// - Writing, renaming and deleting are allowed only inside the write
//   directory (the context's SearchPath2) when there is one. A name's
//   directory part is dropped ("dir/out.txt" is "out.txt" of the write
//   directory); what is left must be a plain file name: not "", ".", "..",
//   without NUL, not a drive-letter form (nor may the whole name be one).
//   An existing entry must be a regular file with one name (symbolic links
//   and hard links are refused), and files are opened without following a
//   link, so nothing outside the directory is reached even when an entry
//   changes after the check.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/rt.h"
#include "runtime/rt_error.h"
#include "interp/interp.h"
#include "interp/psobj.h"

struct FFs;

// ----- the standard files ---------------------------------------------------------------

// Opens the standard files (FFsStd 0 %stdin, 1 %stdout, 2 %stderr), keeps
// one use of each in the context and tracks each as global. With the option
// "ZMUstdout" (boolean, default true) false, %stdout is not opened and the
// %stderr stream (with one more use) serves as %stdout. Also starts the
// file layer's own state.
RT_EXPORT void psfinit_(InterpContext* context);
// Releases the context's uses of the standard streams (each use taken,
// including the extra one of a shared %stderr) and the file layer's state.
// Safe without psfinit_ and when called twice.
RT_EXPORT void psffin_(InterpContext* context);
// Closes every stream that a document opened (every stream in a tracked
// list of the VM, and the filters' sources below them), newest filter first,
// without running PostScript: procedure streams lose their engine before
// anything is closed, and errors of the closes are dropped. The standard
// files are flushed, not closed. For shut-down, before the VM is freed.
void psfile_closeall_(InterpContext* context);

// Writes the bytes to %stdout and flushes it (nothing without a %stdout).
// Stream failures raise ioerror.
RT_EXPORT void psfprint_(InterpContext* context, const void* bytes, int64_t count);

// ----- streams of file objects ----------------------------------------------------------

// True when the stream is alive: a standard or edit file of the context,
// tracked by the VM, or named by a file object on the execution stack (which a
// restore cannot free). Reads no field of the stream before it is known to
// be alive. A null stream is not alive.
bool psfile_usable_(InterpContext* context, FFs* stream);
// True when the stream is alive, open and not closed by closefile (a stream
// that a filter still writes into is only marked closed).
bool psfile_isopen_(InterpContext* context, FFs* stream);
// The stream of a file object for reading (mode FFS_READ) or writing
// (FFS_WRITE): a null stream, a stale or closed one raises ioerror; one
// without the mode raises invalidfileaccess; a file object without the
// access raises invalidaccess. For writing, a closed stream below a filter
// raises ioerror too.
FFs* psf_stream_(InterpContext* context, const PsObject* file, uint32_t mode);
// The checks of the stream alone: null -> ioerror; without FFS_READ /
// FFS_WRITE -> invalidfileaccess; closed -> ioerror.
RT_EXPORT void psf_chkread(FFs* stream);
RT_EXPORT void psf_chkwrite(FFs* stream);

// True for the stream of %stdin (reads of it that find nothing are at the
// end of the input rather than fail; every read after the end answers the
// end of the data again).
bool psfile_isstdin_(InterpContext* context, FFs* stream);

// The copy count a packet-wrapped input announced (0 when none).
uint32_t psfile_copies_(InterpContext* context);

// ----- opening, renaming, deleting ---------------------------------------------------------

// Opens a file by name with an access string ("r", "w", "a", each optionally
// followed by "+") into a file object. The standard names give the
// context's standard streams; "%lineedit" and "%statementedit" a stream of
// their own that is at the end of its data (nothing edits lines here).
// Other names follow the access policy; the opened stream is tracked in the
// current allocation mode. Errors: invalidfileaccess (access string,
// policy, no write directory), undefinedfilename (no such file), limitcheck
// (too many open files), VMerror (see psfile_checkopenlimit_).
void psf_openfile_(InterpContext* context, PsObject* out, std::string_view name,
                   std::string_view access);
// closefile's close: the standard files are flushed only; a writable
// stream that somebody else still holds (a filter writing into it) is
// flushed and marked closed, and closed once nobody holds it; any other
// stream is closed. A closed stream no longer counts against the open-file
// limit, and a closed filter gives back what its buffers and codec held
// (see "filters" below). Stream failures raise ioerror.
void psfile_close_(InterpContext* context, FFs* stream);
// Opens a file for `run` through the input preparation (input/ffsps.h): the
// document itself with its page selection and progress callback, any other
// file whole. Null when the policy refuses the name or the file cannot be
// opened; *opened receives the path opened. The stream is not tracked; the
// closefile at the end of its run releases it.
FFs* psfile_openrun_(InterpContext* context, std::string_view name, std::string* opened);
// limitcheck when kPsMaxOpenFiles streams opened by file and run are open.
// At the limit, the files of runs that a stop or an error left (open,
// neither executing nor held by a filter) are closed first. VMerror when
// the VM cap leaves no room for one more stream: the streams of file and
// run count against it (closed ones too, as long as they are kept: until
// the restore of their save level, global ones until the end of the job).
void psfile_checkopenlimit_(InterpContext* context);
// Opens a path of the write directory for writing (mode of the access
// string) without following a symbolic link in its last component and
// without waiting on a FIFO; the stream reaches the file checked (a
// regular file with one name) even if the name is changed meanwhile. Null
// when the file cannot be opened ("r+" of a missing file);
// invalidfileaccess for a link, a FIFO, a device, a directory or a hard
// link.
FFs* psfile_openwrite_(const std::string& path, uint32_t mode);
// renamefile and deletefile in the write directory: no write directory or a
// name the policy refuses -> invalidfileaccess; a missing file or a failing
// rename or remove -> undefinedfilename. Both act on the entries named,
// never through a link.
void psfrename(InterpContext* context, std::string_view oldName, std::string_view newName);
void psfdelete(InterpContext* context, std::string_view name);
// Reads up to the string's length from the file (null: %stdin), stopping
// before CR or LF, and sets the string's length to the count.
RT_EXPORT void psfreadline_(InterpContext* context, const PsObject* file, PsObject* string);
// The directory enumerator of filenameforall: answers 1 (no further name)
// on every call; this system enumerates nothing.
int psfdirnext(InterpContext* context, std::string_view pattern, std::string* out);

// The same for C callers (exported), names as NUL-terminated text; they
// raise the same errors. psfdirnext's name goes into a buffer of `size`
// bytes (cut to fit, NUL-terminated); like psfdirnext it answers 1.
RT_EXPORT void psf_openfile_(InterpContext* context, PsObject* out, const char* name,
                             const char* access);
RT_EXPORT void psfrename(InterpContext* context, const char* oldName, const char* newName);
RT_EXPORT void psfdelete(InterpContext* context, const char* name);
RT_EXPORT int psfdirnext(InterpContext* context, const char* pattern, char* name, int64_t size);

// ----- filters -------------------------------------------------------------------------
//
// Every filter a document makes counts against the VM cap, as the streams
// of file and run do: its own streams (the filter and those made for it
// below, down to the file it was made over) with their records, the
// buffers they own and an estimate of the codec's state. Closing the filter
// gives back the codec's share and the buffers the close frees (closefile
// at once; a filter closed otherwise, as a decoder closes itself at the end
// of its data, once room runs short); the rest goes when the stream is
// freed (at the restore of its save level, or at the end of the job for
// global ones).

// VMerror when the VM cap leaves less than `bytes` for a new filter, after
// what closed filters no longer hold has been given back.
void psfile_checkfilterroom_(InterpContext* context, int64_t bytes);
// Counts a new filter against the VM cap: its own streams from `filter`
// down to `below` (the stream of the file the filter was made over, or
// null when every stream of the chain was made for it), plus `kept` bytes
// it holds for its whole life and `codec` bytes it holds while open.
// VMerror (nothing counted) when that does not fit; an encoder's target is
// then replaced by a sink, so that discarding the filter writes nothing
// into it.
void psfile_countfilter_(InterpContext* context, FFs* filter, FFs* below, int64_t kept,
                         int64_t codec);
// What the streams of a chain from `top` down to `below` (excluded) hold
// now: their records and the buffers they own.
int64_t psfile_chainbytes_(FFs* top, FFs* below);

// ----- the policy -----------------------------------------------------------------------

enum PsFileVerdict : int {
  kPsFileRefused = -1,  // the policy refuses the name
  kPsFileMissing = 0,   // allowed, but there is no such file (for writes: may be created)
  kPsFileAllowed = 1,   // allowed, and the file exists
};

// The read policy for a name a document gives (its bytes, NULs included).
// On kPsFileAllowed *resolved holds what to open: the resolved path.
PsFileVerdict psfile_may_read_(InterpContext* context, std::string_view name,
                               std::string* resolved);
// The same for C callers (font, CMap and resource loaders): the path in a
// buffer of `size` bytes (kPsFileRefused when it does not fit).
PsFileVerdict psfile_may_read(InterpContext* context, const char* name, char* resolved,
                              int64_t size);
// The write policy: *resolved = the path in the write directory of the
// name's last component. An existing entry that is not a regular file (a
// symbolic link, a directory, a device, a FIFO) is refused.
PsFileVerdict psfile_may_write_(InterpContext* context, std::string_view name,
                                std::string* resolved);
// True for a plain file name (the write policy's rule for the name's last
// component).
bool psfile_isplainname(std::string_view name);

// Registers a name that reads as the job's own input (the start-up sequence
// registers its document arguments).
void psfile_allow_input_(InterpContext* context, const char* name);
// Registers a directory whose files documents may read (a configured font
// or resource directory).
void psfile_allow_read_dir_(InterpContext* context, const char* directory);

// Most streams the file layer keeps open at once for documents (file and
// run); one more raises limitcheck. Closed streams do not count.
constexpr int64_t kPsMaxOpenFiles = 4096;
// Streams opened by file and run that are open now (process-wide).
int64_t psfile_livecount_();

// ----- errors -------------------------------------------------------------------------------

// Raises the error caught in a try block as a PostScript error: PostScript
// and fatal errors and Abort travel on unchanged; the stream layer's become
// rangecheck, limitcheck, VMerror, typecheck, or ioerror for the others.
[[noreturn]] void psfile_rethrow_(const rt_TryBlock& block);
// Runs fn; errors leave it as PostScript errors (psfile_rethrow_).
template <class F>
decltype(auto) psfile_guard_(F&& fn) {
  rt_TryBlock blk;
  RT_TRY(blk) { return fn(); }
  RT_CATCH(blk) { psfile_rethrow_(blk); }
  __builtin_unreachable();
}

// ----- device pass-through of run files -----------------------------------------------------

// The run-file pass-through of exec (the file operators define it): 1 when
// the device took the executable file, which then is not executed. A
// closed or stale file raises ioerror and one that cannot be read
// invalidfileaccess.
extern "C" int check_execfile(InterpContext* context, const PsObject* file);

constexpr int32_t DV_RUN_BEGIN = 31;
constexpr int32_t DV_RUN_END = 32;
// Word of the device capability block: non-zero offers files that are run
// to the device (DV_RUN_BEGIN / DV_RUN_END).
constexpr int32_t kDevCapsRunFiles = 204;
