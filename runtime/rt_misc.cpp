// Command-line arguments, tokenizing, line ends, wildcard matching and a few
// process functions.
#include <climits>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "runtime/rt_internal.h"
#include "runtime/rt_string.h"

using rt_internal::IsWhite;

namespace {

// Exact, case-sensitive match; gives the first index or -1. The scan starts at 0, so the program
// name in argv[0] can match too, and null slots are stepped over.
int FindArg(const char* key, int argc, char** argv) {
  if (key == nullptr || argv == nullptr) return -1;
  for (int i = 0; i < argc; ++i)
    if (argv[i] != nullptr && strcmp(argv[i], key) == 0) return i;
  return -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Arguments.

RT_EXPORT void rt_droparg(int* argc, char** argv, int i) {
  if (argc == nullptr || argv == nullptr || i < 0 || i >= *argc) return;
  // Closes the gap by moving the pointers behind i down one slot. With *argc = 4 and i = 1 two
  // pointers move, slot 3 becomes null and *argc drops to 3.
  memmove(argv + i, argv + i + 1, sizeof(char*) * static_cast<size_t>(*argc - i - 1));
  argv[*argc - 1] = nullptr;
  --*argc;
}

// Consumes the first match only, so calling it again until it returns 0 counts repeated switches.
RT_EXPORT int rt_hasarg(const char* key, int* argc, char** argv) {
  if (argc == nullptr) return 0;
  int i = FindArg(key, *argc, argv);
  if (i < 0) return 0;
  rt_droparg(argc, argv, i);
  return 1;
}

// Removing the key slides its value into the key's slot, so *index is where the value now stands.
// The value itself stays in argv.
RT_EXPORT int rt_hasargat(const char* key, int* argc, char** argv, int* index) {
  if (argc == nullptr) return 0;
  int i = FindArg(key, *argc, argv);
  // A key in last place has no value behind it: the call reports 0 and leaves the key in argv.
  if (i < 0 || i == *argc - 1) return 0;
  rt_droparg(argc, argv, i);
  if (index) *index = i;
  return 1;
}

// Removes key and value. {"p", "-o", "x", "y"} with "-o" becomes {"p", "y"} and "x" is returned.
// The result is the argv string itself, not a copy, so it is read before its slot is dropped.
RT_EXPORT char* rt_hasargwith(const char* key, int* argc, char** argv) {
  int i;
  if (!rt_hasargat(key, argc, argv, &i)) return nullptr;
  char* value = argv[i];
  rt_droparg(argc, argv, i);
  return value;
}

// def stands for a missing key or a key without a value; a value that does not start with a number
// gives -1, and key and value are consumed even then.
RT_EXPORT int rt_hasargwithi(const char* key, int* argc, char** argv, int def) {
  char* value = rt_hasargwith(key, argc, argv);
  if (value == nullptr) return def;
  int32_t n;
  return rt_str2int(value, &n) ? n : -1;
}

// ---------------------------------------------------------------------------
// Tokens and lines.

RT_EXPORT int rt_tokenize(char* s, char** tokens, int max) {
  // Splits s in place; the tokens point into it. "a b  c d" with max 2 gives "a" and "b  c d".
  if (s == nullptr || tokens == nullptr) return 0;
  int n = 0;
  char* p = s;
  while (n < max) {
    while (IsWhite(*p)) ++p;
    if (*p == 0) break;
    tokens[n++] = p;
    if (n == max) break;  // the last token runs to the end
    while (*p != 0 && !IsWhite(*p)) ++p;
    // At the end of the string p stays on the NUL, so the next round stops there instead of
    // reading past it.
    if (*p != 0) *p++ = 0;
  }
  return n;
}

RT_EXPORT char* rt_strtok_r(char* s, const char* delimiters, char** state) {
  if (state == nullptr) return nullptr;
  char* p = s != nullptr ? s : *state;
  if (p == nullptr) return nullptr;
  // Without delimiters the whole rest of the string is one token.
  if (delimiters == nullptr) delimiters = "";
  // Skipping leading delimiters means that a run of them yields no empty token.
  p += strspn(p, delimiters);
  if (*p == 0) {
    *state = p;
    return nullptr;
  }
  char* end = p + strcspn(p, delimiters);
  // When the token ends at the string's own NUL, the state stays on that NUL, and the next call
  // with a null s returns null.
  if (*end != 0) {
    *end = 0;
    *state = end + 1;
  } else {
    *state = end;
  }
  return p;
}

RT_EXPORT char* rt_nextline(char* s) {
  if (s == nullptr) return nullptr;
  char* p = s + strcspn(s, "\r\n");
  if (*p == 0) return nullptr;
  // Must be read before the NUL overwrites p[0]. A "\r\n" pair counts as one line end, a lone '\r'
  // or '\n' as one too.
  bool crlf = p[0] == '\r' && p[1] == '\n';
  *p = 0;
  return p + (crlf ? 2 : 1);
}

// ---------------------------------------------------------------------------
// Wildcards.

RT_EXPORT int rt_matchwildn(const char* text, int64_t tn, const char* pattern, int64_t pn) {
  if (tn < 0 || pn < 0 || (tn > 0 && text == nullptr) || (pn > 0 && pattern == nullptr)) return 0;
  int64_t t = 0, p = 0;
  // Only the latest '*' is remembered: letting an earlier one absorb more text could not produce a
  // match that the latest one misses.
  int64_t starPattern = -1, starText = -1;
  while (t < tn) {
    if (p < pn && pattern[p] == '*') {
      while (p < pn && pattern[p] == '*') ++p;
      starPattern = p;
      starText = t;
      continue;
    }
    if (p < pn) {
      char c = pattern[p];
      int64_t step = 1;
      // Decided before an escape replaces c, so "\?" matches only a literal question mark.
      bool any = c == '?';
      bool usable = true;
      if (c == '\\') {
        if (p + 1 >= pn) {
          usable = false;  // a '\' at the very end matches nothing
        } else {
          c = pattern[p + 1];
          step = 2;
        }
      }
      if (usable && (any || c == text[t])) {
        ++t;
        p += step;
        continue;
      }
    }
    if (starPattern < 0) return 0;
    // Lets the last '*' take one more character and retries behind it. For "abcbd" and "a*bd" the
    // first try fails at 'c'; starText goes from 1 to 2, then to 3, where "bd" matches.
    t = ++starText;
    p = starPattern;
  }
  while (p < pn && pattern[p] == '*') ++p;
  // With the text used up, only trailing stars may remain in the pattern.
  return p == pn;
}

RT_EXPORT int rt_matchwild(const char* text, const char* pattern) {
  if (text == nullptr || pattern == nullptr) return 0;
  return rt_matchwildn(text, static_cast<int64_t>(strlen(text)), pattern,
                       static_cast<int64_t>(strlen(pattern)));
}

// ---------------------------------------------------------------------------
// Process.

RT_EXPORT int rt_exists(const char* path) {
  // F_OK tests existence alone, so directories count, and a symbolic link counts only if its
  // target exists.
  return path != nullptr && access(path, F_OK) == 0 ? 1 : 0;
}

RT_EXPORT int64_t rt_getexename(char* buffer, int64_t size) {
  if (buffer == nullptr || size <= 0) return 0;
  // Failures further down thus leave an empty string.
  buffer[0] = 0;
  char path[PATH_MAX + 1];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  // A result that fills the scratch buffer may have been cut.
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof path) || n >= size) return 0;
  memcpy(buffer, path, static_cast<size_t>(n));
  // readlink writes no terminator. The test n >= size above has kept one byte free for it.
  buffer[n] = 0;
  return n;
}

// The buffer must hold the full executable path, though the result is shorter: "/opt/app/run"
// becomes "/opt/app/" and 9 is returned.
RT_EXPORT int64_t rt_getexedir(char* buffer, int64_t size) {
  if (rt_getexename(buffer, size) == 0) return 0;
  char* slash = strrchr(buffer, '/');
  if (slash == nullptr) {
    buffer[0] = 0;
    return 0;
  }
  slash[1] = 0;
  return slash + 1 - buffer;
}

RT_EXPORT int rt_getenv_r(const char* name, char* buffer, int64_t size) {
  if (name == nullptr || buffer == nullptr) return -1;
  const char* value = getenv(name);
  if (value == nullptr) return -1;
  int64_t length = static_cast<int64_t>(strlen(value));
  // Three NULs follow the value, so 5 characters need a size of 8. At either parity of the length
  // they include a whole zero 16-bit unit. A value that does not fit leaves the buffer untouched.
  if (length > size - 3) return -1;
  memcpy(buffer, value, static_cast<size_t>(length));
  buffer[length] = buffer[length + 1] = buffer[length + 2] = 0;
  return 0;
}

// ---------------------------------------------------------------------------
// Sorting: a stable merge sort over elements of any size.

namespace {

struct Sorter {
  char* base;
  int64_t size;
  void* context;
  rt_CompareFn compare;
  char* scratch;  // room for half the elements, rounded up

  char* At(int64_t i) const { return base + i * size; }

  void Sort(int64_t first, int64_t n) {
    if (n < 2) return;
    int64_t half = n / 2;
    Sort(first, half);
    Sort(first + half, n - half);
    // Both halves are sorted, so if the last of the left is not above the first of the right, the
    // range is already in order and nothing is copied.
    if (compare(context, At(first + half - 1), At(first + half)) <= 0) return;
    Merge(first, half, n - half);
  }

  // The left run moves to scratch and is merged back with the right run.
  // Should compare throw, the elements still in scratch go back into the
  // gap that waits for them, so the array stays a permutation.
  void Merge(int64_t first, int64_t nLeft, int64_t nRight) {
    memcpy(scratch, At(first), static_cast<size_t>(nLeft * size));
    // While merging, j - k equals nLeft - i: the gap in the array is exactly as long as the rest
    // of the left run in scratch.
    struct Restore {
      Sorter* s;
      int64_t i = 0, j = 0, k = 0, nLeft = 0;
      bool done = false;
      ~Restore() {
        if (!done)
          memcpy(s->base + k * s->size, s->scratch + i * s->size,
                 static_cast<size_t>((nLeft - i) * s->size));
      }
    } r{this};
    r.nLeft = nLeft;
    r.j = first + nLeft;
    r.k = first;
    int64_t end = first + nLeft + nRight;
    while (r.i < nLeft && r.j < end) {
      const char* left = scratch + r.i * size;
      // Ties take the left element, which keeps the sort stable.
      if (compare(context, left, At(r.j)) <= 0) {
        memcpy(At(r.k), left, static_cast<size_t>(size));
        ++r.i;
      } else {
        memcpy(At(r.k), At(r.j), static_cast<size_t>(size));
        ++r.j;
      }
      ++r.k;
    }
    // What is left of the left run fills the gap before the right run's rest.
    memcpy(At(r.k), scratch + r.i * size, static_cast<size_t>((nLeft - r.i) * size));
    r.done = true;
  }
};

// Its destructor releases the scratch block also when compare throws out of the sort.
struct ScratchBlock {
  void* block;
  ~ScratchBlock() { rt_free(block); }
};

}  // namespace

RT_EXPORT void rt_qsort_r(void* base, int64_t count, int64_t size, void* context,
                          rt_CompareFn compare) {
  if (count < 0 || size < 0) rt_Failure_Exit("SIZE_TOO_BIG", __FILE__, __LINE__);
  if (base == nullptr || compare == nullptr || count < 2 || size == 0) return;
  ScratchBlock scratch{rt_allocX_((count + 1) / 2, size, __FILE__, __LINE__)};
  Sorter s{static_cast<char*>(base), size, context, compare, static_cast<char*>(scratch.block)};
  s.Sort(0, count);
}
