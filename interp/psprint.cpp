// The == text of an object.
#include <cstring>

#include "streams/ffs.h"
#include "runtime/rt_format.h"
#include "interp/interp.h"
#include "interp/psnative.h"
#include "interp/psobj.h"
#include "interp/pserror.h"
#include "interp/psstr.h"
#include "interp/psutil.h"

namespace {

// Writes an object's text to the context's StdOut, recursing through arrays. Object picks the form
// by type and hands strings and arrays to String and Array; Array calls Object again for its
// elements. PrintDepth lives in the context, so nesting is counted across separate Printer
// instances too. With a null StdOut the text is dropped, but the walk still happens and can still
// raise errors.
class Printer {
 public:
  explicit Printer(InterpContext* context) : context_(context), out_(context->StdOut) {}

  void Put(const char* text, size_t n) {
    if (out_ && n) FFsWrite(out_, text, static_cast<int64_t>(n));
  }
  void Put(const char* text) { Put(text, std::strlen(text)); }

  void Object(const PsObject* o);

 private:
  void String(const PsObject* o);
  void Array(const PsObject* o);

  InterpContext* context_;
  FFs* out_;
};

// Keeps InterpContext.PrintDepth for the duration of one nested array,
// however it is left.
class DepthGuard {
 public:
  explicit DepthGuard(InterpContext* context) : context_(context) {
    // The test comes before the increment: a throwing constructor gets no destructor call, so the
    // count stays balanced.
    if (context->PrintDepth >= kPsMaxPrintDepth) PS_THROW(kPse_limitcheck);
    ++context->PrintDepth;
  }
  ~DepthGuard() { --context_->PrintDepth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  InterpContext* context_;
};

void Printer::String(const PsObject* o) {
  Put("(", 1);
  const uint8_t* p = PSSTR_Ptr(o);
  char run[256];
  size_t n = 0;
  for (uint16_t i = 0; i < o->length; ++i) {
    // One character adds at most four bytes, so flushing above 248 keeps the buffer within its
    // 256.
    if (n > sizeof run - 8) {
      Put(run, n);
      n = 0;
    }
    const uint8_t c = p[i];
    if (c < 32 || c > 126) {
      // Three octal digits, high bits first: byte 200 becomes \310, byte 10 becomes \012.
      run[n++] = '\\';
      run[n++] = static_cast<char>('0' + ((c >> 6) & 7));
      run[n++] = static_cast<char>('0' + ((c >> 3) & 7));
      run[n++] = static_cast<char>('0' + (c & 7));
    } else if (c == '\\' || c == '(' || c == ')') {
      run[n++] = '\\';
      run[n++] = static_cast<char>(c);
    } else {
      run[n++] = static_cast<char>(c);
    }
  }
  Put(run, n);
  Put(")", 1);
}

void Printer::Array(const PsObject* o) {
  const bool exec = (o->attributes & kPsExec) != 0;
  // Taken before the bracket is written; an array that contains itself ends in limitcheck rather
  // than in endless recursion.
  DepthGuard depth(context_);
  Put(exec ? "{" : "[", 1);
  for (uint16_t i = 0; i < o->length; ++i) {
    if (i) Put(" ", 1);
    Object(&o->value.array[i]);
  }
  Put(exec ? "}" : "]", 1);
}

void Printer::Object(const PsObject* o) {
  char text[256];
  switch (o->type) {
    case kPsInteger: {
      const int n = rt_snprintf(text, sizeof text, "%d", o->value.i);
      Put(text, static_cast<size_t>(n));
      break;
    }
    case kPsReal: {
      // The flag keeps reals distinct from integers: 3 prints as 3.0, while 2.5 is unchanged.
      const int32_t n = ps_realtext(o->value.r, text, sizeof text, kPsRealPointZero);
      Put(text, static_cast<size_t>(n));
      break;
    }
    case kPsBoolean:
      Put(o->value.u ? "true" : "false");
      break;
    case kPsNull:
      Put("null");
      break;
    case kPsMark:
      Put("-mark-");
      break;
    case kPsDict:
      Put("-dict-");
      break;
    case kPsFile:
      Put("-file-");
      break;
    case kPsSave:
      Put("-save-");
      break;
    case kPsGState:
      Put("-gstate-");
      break;
    case kPsName:
      if (!(o->attributes & kPsExec)) Put("/", 1);
      Put(o->value.name, o->length);
      break;
    case kPsString:
      String(o);
      break;
    case kPsOperator:
      // Flag 1 accepts a slot that has only a name; an unnamed slot still raises unregistered.
      psopnam_(context_, o->value.i, text, sizeof text, 1);
      Put("--", 2);
      Put(text);
      Put("--", 2);
      break;
    case kPsArray:
      Array(o);
      break;
    default:
      PS_THROW(kPse_unregistered);
  }
}

}  // namespace

void psobjprint_(InterpContext* context, const PsObject* object) {
  Printer printer(context);
  printer.Object(object);
  // The guards have restored the depth by now, so a call made inside an array being printed adds
  // no newline.
  if (context->PrintDepth == 0) printer.Put("\n", 1);
}
