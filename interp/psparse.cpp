// The token parser: tokens of an executable file as objects, binary object
// sequences and homogeneous number arrays as arrays.

#include "interp/psparse.h"

#include <cstring>
#include <vector>

#include "streams/ffs.h"
#include "runtime/rt.h"
#include "interp/ostack.h"
#include "interp/pscan.h"
#include "interp/pscan_window.h"
#include "interp/vmstate.h"
#include "interp/interp.h"
#include "interp/psdict.h"
#include "interp/psname_recent.h"
#include "interp/pserror.h"
#include "interp/psstr.h"

namespace {

// A heap block from the scanner, freed on every path.
struct HeapBlock {
  uint8_t* p = nullptr;
  // Each holder is the sole owner of its block; a copied holder would free p a second time.
  ~HeapBlock() { rt_free(p); }
};

// The object keeps the pointer that psname_ returns, not text, which may lie in the file's window
// or in a sequence block that is freed after conversion.
void NameObject(InterpContext* context, const char* text, int64_t n, uint8_t attributes,
                PsObject* out) {
  const char* chars = psname_(context, text, static_cast<int32_t>(n), 1);
  PsValue v{};
  v.name = chars;
  *out = ps_make(kPsName, attributes, v, static_cast<uint16_t>(n));
}

// NameObject for the parser's data loop: a recent name without a call.
[[gnu::always_inline]] inline void DataName(InterpContext* context, const PscanToken& t,
                                            uint8_t attributes, PsObject* out) {
  const auto* text = reinterpret_cast<const char*>(t.text);
  const char* chars = ps_recentname(context, text, static_cast<int32_t>(t.length));
  // Null means the name is not among the recent ones, so the full path through psname_ is taken.
  if (!chars) {
    NameObject(context, text, t.length, attributes, out);
    return;
  }
  PsValue v{};
  v.name = chars;
  *out = ps_make(kPsName, attributes, v, static_cast<uint16_t>(t.length));
}

// The value of an immediately evaluated name through the dictionary stack.
void LookUp(InterpContext* context, const PsObject* name, PsObject* out) {
  PsObject value;
  // The search fills a local, so *out stays unwritten when the name is not found and undefined is
  // raised.
  if (psdssrch_(context, name, &value) != 0) PS_THROW(kPse_undefined);
  *out = value;
}

// The object of a "{" or "}" token, or the value of an immediately
// evaluated name (*flag set when there is one).
void MarkOrValue(InterpContext* context, int32_t kind, const PscanToken& t, PsObject* out,
                 int32_t* flag) {
  if (kind == kPscanProcOpen) {
    ps_mark(out, kMarkOpenProc);
  } else if (kind == kPscanProcClose) {
    ps_mark(out, kMarkCloseProc);
  } else {
    PsObject key;
    NameObject(context, reinterpret_cast<const char*>(t.text), t.length, 0, &key);
    LookUp(context, &key, out);
    // A looked-up value may have any type, even mark, so the flag is what tells it from a brace
    // token. zmuparse may be called with a null flag, hence the test.
    if (flag) *flag = 1;
  }
}

// A copy of the object with further attribute bits.
PsObject WithAttributes(const PsObject& o, uint8_t attributes) {
  PsObject r = o;
  r.attributes = static_cast<uint8_t>(o.attributes | attributes);
  return r;
}

// ----- binary object sequences ------------------------------------------------------

class BosReader {
 public:
  // budget_ starts one above the number of 8-byte records that fit in the data: 80 bytes give 11.
  // Record spends one per call, so arrays that refer to the same records cannot multiply the work
  // beyond that bound.
  BosReader(InterpContext* context, const uint8_t* data, int64_t length, bool lsb, bool ieee)
      : context_(context),
        data_(data),
        length_(length),
        lsb_(lsb),
        ieee_(ieee),
        budget_(length / 8 + 1) {}

  // Converts the records [offset, offset + 8 n) into the elements of a new
  // array (a range beyond the data raises limitcheck).
  void Array(int64_t offset, int64_t n, uint8_t attributes, PsObject* out, int depth) {
    // Checked before anything is allocated. The arithmetic is 64-bit, so a 32-bit offset from a
    // record cannot wrap: offset 16 with 3 records needs 40 bytes of data.
    if (offset < 0 || offset + 8 * n > length_) PS_THROW(kPse_limitcheck);
    psacreat_(context_, out, attributes, n);
    PsObject array = *out;
    for (int64_t k = 0; k < n; ++k) {
      PsObject element;
      Record(offset + 8 * k, &element, depth);
      psaput_(context_, &array, k, &element);
    }
  }

  // Converts the record at byte `at` of the data.
  void Record(int64_t at, PsObject* out, int depth) {
    if (--budget_ < 0) PS_THROW(kPse_limitcheck);  // records shared between arrays
    const uint8_t* r = data_ + at;
    // Byte 0 carries the type in its low seven bits and the executable flag in its top bit, so
    // 0x85 is an executable string. Bytes 2 to 3 are the length and bytes 4 to 7 the value, both
    // in the byte order of the sequence; byte 1 is not read.
    const int type = r[0] & 0x7F;
    const uint8_t exec = (r[0] & 0x80) ? kPsExec : 0;
    const uint32_t length = U16(r + 2);
    const uint32_t value = U32(r + 4);
    switch (type) {
      case 0:
        ps_null(out);
        break;
      case 1:
        ps_int(out, static_cast<int32_t>(value));
        break;
      case 2: {
        float f;
        // Length 0 means a floating-point value, in IEEE form or through representation 49
        // depending on the token. Any other length is itself the representation number, so without
        // ieee_ lengths 0 and 49 convert alike.
        if (length == 0) {
          f = ieee_ ? PSCAN_IEEE2Native(value) : PSCAN_Fixed2Native(49, value);
        } else {
          if (length > 49) PS_THROW(kPse_syntaxerror);
          f = PSCAN_Fixed2Native(static_cast<int32_t>(length), value);
        }
        PsValue v{};
        v.r = f;
        *out = ps_make(kPsReal, 0, v);
        break;
      }
      case 3:
      case 6: {
        Name(length, value, out);
        // Both types start as a name, but type 6 is replaced at once by its value from the
        // dictionary stack. Its return skips the attribute step after the switch, so the record's
        // executable bit does not change the value found.
        if (type == 6) {
          PsObject key = *out;
          LookUp(context_, &key, out);
          return;  // the value found, as it is
        }
        break;
      }
      case 4:
        ps_bool(out, value != 0);
        break;
      case 5:
        // The length is unsigned: strings of up to 65,535 characters.
        CheckRange(value, length);
        PSSTR_NewAlloc(context_, data_ + value, length, out);
        break;
      case 9:
      case 15: {
        // Array and Dictionary call back into Record, so this limit bounds the native recursion.
        // Elements of the top-level array are converted at depth 0.
        if (depth >= kPsMaxBosDepth) PS_THROW(kPse_limitcheck);
        // A record met again while it is being converted is a cycle.
        for (int64_t p : path_)
          if (p == at) PS_THROW(kPse_syntaxerror);
        // path_ holds just the enclosing records, so two siblings may share one range without
        // error. A record at byte 0 describing one element at offset 0 pushes 0, meets itself
        // through Array and raises syntaxerror.
        path_.push_back(at);
        if (type == 9) {
          Array(value, length, 0, out, depth + 1);
        } else {
          Dictionary(value, length, out, depth + 1);
        }
        path_.pop_back();
        break;
      }
      case 10:
        ps_mark(out, kMarkOpen);
        break;
      default:
        PS_THROW(kPse_syntaxerror);
    }
    // The flag is added to the finished object, since the constructors used above set the
    // attributes afresh.
    if (exec) *out = WithAttributes(*out, exec);
  }

 private:
  // lsb_ selects low byte first: the bytes 01 02 read as 513 with it and as 258 without it.
  uint32_t U16(const uint8_t* p) const {
    return lsb_ ? (uint32_t{p[1]} << 8) | p[0] : (uint32_t{p[0]} << 8) | p[1];
  }
  uint32_t U32(const uint8_t* p) const {
    return lsb_ ? (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0]
                : (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  }

  // Text may end exactly at the end of the data. The sum is formed in 64 bits, so a large 32-bit
  // offset cannot wrap round and pass.
  void CheckRange(uint64_t offset, uint64_t n) const {
    if (offset + n > static_cast<uint64_t>(length_)) PS_THROW(kPse_limitcheck);
  }

  void Name(uint32_t length, uint32_t value, PsObject* out) {
    // The 16-bit length is read as signed. A positive one counts characters at offset value; a
    // negative one, such as 0xFFFF for -1, makes value an index into the system names.
    const int16_t n = static_cast<int16_t>(length);
    if (n == 0) PS_THROW(kPse_syntaxerror);
    if (n < 0) {
      const char* text = value <= 480 ? PSCAN_SystemName(static_cast<int32_t>(value)) : nullptr;
      if (!text) PS_THROW(kPse_syntaxerror);
      NameObject(context_, text, static_cast<int64_t>(std::strlen(text)), 0, out);
      return;
    }
    CheckRange(value, static_cast<uint64_t>(n));
    // An overlong name is refused rather than cut, since a shortened name could match a different
    // one.
    if (n > kPscanMaxName) PS_THROW(kPse_limitcheck);
    NameObject(context_, reinterpret_cast<const char*>(data_ + value), n, 0, out);
  }

  // n counts records, not pairs: keys and values alternate, so n = 4 at offset 0 reads bytes 0 to
  // 31 and adds two entries.
  void Dictionary(int64_t offset, int64_t n, PsObject* out, int depth) {
    if (offset < 0 || offset + 8 * n > length_) PS_THROW(kPse_limitcheck);
    if (n % 2 != 0) PS_THROW(kPse_syntaxerror);  // a key without its value
    psdcreat_(context_, out, 1);
    PsDict* dict = out->value.dict;
    for (int64_t k = 0; k < n; k += 2) {
      PsObject key, value;
      Record(offset + 8 * k, &key, depth);
      Record(offset + 8 * (k + 1), &value, depth);
      psdadd_(context_, dict, &key, &value, 1);
    }
  }

  InterpContext* context_;
  const uint8_t* data_;
  int64_t length_;
  bool lsb_;
  bool ieee_;
  int64_t budget_;             // records left to convert
  std::vector<int64_t> path_;  // array and dictionary records being converted
};

}  // namespace

void psbosconvert_(InterpContext* context, const uint8_t* block, int64_t length, PsObject* out) {
  int32_t token = 0, count = 0, headerSize = 0;
  if (PSCAN_GetBOSInfo(block, length, &token, &count, &headerSize) != 0) PS_THROW(kPse_syntaxerror);
  // The length stated in the header must match the bytes supplied, so a truncated or padded block
  // is refused before any record is read.
  if (PSCAN_GetBOSLength(block, length) != length) PS_THROW(kPse_syntaxerror);
  // Offsets inside the records count from the first byte after the header, so the reader gets the
  // data without it.
  const int64_t dataLength = length - headerSize;
  if (int64_t{8} * count > dataLength) PS_THROW(kPse_rangecheck);
  // An odd token means low byte first, and tokens up to 129 mean IEEE reals. Token 129 sets both
  // flags, 130 neither.
  BosReader reader(context, block + headerSize, dataLength, (token & 1) != 0, token <= 129);
  PsObject array;
  reader.Array(0, count, kPsExec, &array, 0);
  PsObject seq = array;
  // Only the type of the top-level object changes. seq refers to the same elements as array, and
  // nested arrays keep the ordinary array type.
  seq.type = kPsSeqArray;
  *out = seq;
}

void pshomoconvert_(InterpContext* context, const uint8_t* block, int64_t length, PsObject* out) {
  const int32_t n = PSCAN_GetHomoNElements(block, length);
  if (n < 0) PS_THROW(kPse_syntaxerror);
  PsObject array;
  psacreat_(context, &array, 0, n);
  for (int32_t k = 0; k < n; ++k) {
    int32_t i = 0;
    float r = 0;
    PsObject element;
    // Kind 0 delivers an integer in i, a positive kind a real in r, and a negative kind an element
    // that cannot be read. Integers and reals may therefore mix in one array.
    const int32_t kind = PSCAN_GetHomoNumber(block, length, k, &i, &r);
    if (kind < 0) PS_THROW(kPse_syntaxerror);
    if (kind == 0) {
      ps_int(&element, i);
    } else {
      PsValue v{};
      v.r = r;
      element = ps_make(kPsReal, 0, v);
    }
    psaput_(context, &array, k, &element);
  }
  *out = array;
}

// Fast loop over the tokens in the file's read window. Data objects go straight onto the operand
// stack. It returns 1 when *out holds an object for the caller: a brace mark, the value of an
// immediate name or, outside a procedure body, an executable name. It returns 0 when zmuparse has
// to carry on. Unlike there, flag must not be null.
int32_t zmuparse_data(InterpContext* context, FFs* file, int procedureBody, PsObject* out,
                      int32_t* flag) {
  *flag = 0;
  uint8_t* p = file->ReadPtr;
  if (!p) return 0;
  OSTACK* operands = &context->OperandStack;
  PscanToken t;
  for (;;) {
    const uint8_t* const end = file->ReadLimit;
    while (p < end && pscanwin::IsWhite(*p)) ++p;
    // Stored before either way out, so that zmuparse resumes at the token itself and not at the
    // white space before it.
    file->ReadPtr = p;
    // A full operand stack leaves the token to zmuparse, and its overflow
    // to the engine.
    if (p == end || operands->top - 1 < operands->limit) return 0;
    const int32_t kind = pscanwin::WindowToken(file, p, end, &t);
    p = file->ReadPtr;  // past the token (a reader leaves it in the window)
    PsObject o;
    switch (kind) {
      case 0:
        return 0;
      case kPscanInteger:
        o = ps_intobj(t.value.i);
        break;
      case kPscanReal: {
        PsValue v{};
        v.r = t.value.r;
        o = ps_make(kPsReal, 0, v);
        break;
      }
      case kPscanLitName:
        DataName(context, t, 0, &o);
        break;
      case kPscanString:
      case kPscanHexString:
        if (t.length > kPsMaxString) PS_THROW(kPse_limitcheck);
        PSSTR_NewAlloc(context, t.text, t.length, &o);
        break;
      case kPscanExecName:
      case kPscanArrayOpen:
      case kPscanArrayClose:
      case kPscanDictOpen:
      case kPscanDictClose:
        // Square brackets and double angle brackets become executable names here, not marks; only
        // braces turn into marks. In a procedure body these names are pushed as elements like any
        // other data.
        DataName(context, t, kPsExec, &o);
        if (!procedureBody) {
          *out = o;
          return 1;
        }
        break;
      case kPscanImmName:
      case kPscanProcOpen:
      case kPscanProcClose:
        MarkOrValue(context, kind, t, out, flag);
        return 1;
      default:  // malformed
        PS_THROW(kPse_syntaxerror);
    }
    // The stack grows downwards, and the room test at the head of the loop covers exactly this one
    // push, so each round may push no more than one object.
    ps_copyobj(--operands->top, &o);
  }
}

// Delivers one token as an object in *out and returns 0, or returns -1 at the end of the file.
// Comments, Ctrl-D and the question about binary tokens produce no object and go round the loop
// again.
int32_t zmuparse(InterpContext* context, FFs* file, PsObject* out, int32_t* flag) {
  if (flag) *flag = 0;
  PscanToken t;
  // Whether binary tokens are recognised is looked up only when a token
  // starts with a byte that could begin one.
  int binary = kPscanBinaryAsk;
  for (;;) {
    const int32_t kind = PSCAN_NextToken(file, &t, binary);
    const auto name = [&](uint8_t attributes, PsObject* o) {
      NameObject(context, reinterpret_cast<const char*>(t.text), t.length, attributes, o);
    };
    switch (kind) {
      case kPscanBinaryByte: {
        VmState* level = ps_vmstate(context);
        // Without a VM state binary tokens count as off. The answer stays in binary for the rest
        // of the call, and the next round scans with it.
        binary = level && VmStateObjectFormat(level) != 0;
        continue;
      }
      case kPscanMalformed:
        PS_THROW(kPse_syntaxerror);
      case kPscanEnd:
        return -1;
      case kPscanCtrlD:
        continue;
      case kPscanComment: {
        char* text = nullptr;
        const int64_t n = PSCAN_ReadComment(file, &text);
        // The guard takes the text before ps_comment runs, so the block is released even if that
        // call raises an error.
        HeapBlock guard{reinterpret_cast<uint8_t*>(text)};
        ps_comment(context, text, n);
        continue;
      }
      case kPscanString:
      case kPscanHexString:
      case kPscanBase85: {
        // Takes ownership before the length test, so an overlong string still frees its block. The
        // block must last until PSSTR_NewAlloc has read t.text.
        HeapBlock body{t.heap};
        if (t.length > kPsMaxString) PS_THROW(kPse_limitcheck);
        PSSTR_NewAlloc(context, t.text, t.length, out);
        return 0;
      }
      case kPscanBinString: {
        const int32_t n = t.value.i;
        PsObject s;
        // With no source text this only provides storage of n characters, which the read below
        // fills directly without an intermediate buffer.
        PSSTR_NewAlloc(context, nullptr, n, &s);
        if (n > 0 && FFsRead(file, PSSTR_Ptr(&s), n) != n) {
          // A short read leaves the string incomplete, so it is given back before ioerror is
          // raised. *out is assigned only after a full read.
          PSSTR_Discard(&s, context);
          PS_THROW(kPse_ioerror);
        }
        *out = s;
        return 0;
      }
      case kPscanDictOpen:
      case kPscanDictClose:
      case kPscanArrayOpen:
      case kPscanArrayClose:
      case kPscanExecName:
        name(kPsExec, out);
        return 0;
      case kPscanLitName:
        name(0, out);
        return 0;
      case kPscanImmName:
      case kPscanProcOpen:
      case kPscanProcClose:
        MarkOrValue(context, kind, t, out, flag);
        return 0;
      case kPscanInteger:
        ps_int(out, t.value.i);
        return 0;
      case kPscanReal: {
        PsValue v{};
        v.r = t.value.r;
        *out = ps_make(kPsReal, 0, v);
        return 0;
      }
      case kPscanBoolean:
        ps_bool(out, t.value.i != 0);
        return 0;
      case kPscanBinObjSeq: {
        // The block is freed on leaving this case, so no object built by psbosconvert_ may keep a
        // pointer into it.
        HeapBlock block;
        const int64_t n = PSCAN_ReadBinObjSeq(file, &block.p);
        psbosconvert_(context, block.p, n, out);
        return 0;
      }
      case kPscanHomoArray: {
        HeapBlock block;
        const int64_t n = PSCAN_ReadHomoArray(file, &block.p);
        pshomoconvert_(context, block.p, n, out);
        return 0;
      }
      default:
        PS_THROW(kPse_syntaxerror);
    }
  }
}
