// Profile files (see wyxprofile.h).
#include "host/wyxprofile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/rt_format.h"
#include "runtime/rt_string.h"

namespace {

constexpr int64_t kLine = 256;  // lines are read up to 255 characters
// At most 143 characters of directory are accepted; with an added slash and the NUL that makes 145
// bytes, which fits the kIniDirMax + 2 buffers the callers pass.
constexpr size_t kIniDirMax = 144;

// "INIDIR" with a slash at its end, or empty when unset, empty or too long.
bool IniDir(char* out, size_t size) {
  out[0] = 0;
  const char* dir = std::getenv("INIDIR");
  if (!dir || !*dir) return false;
  const size_t n = std::strlen(dir);
  if (n >= kIniDirMax || n + 2 > size) return false;
  std::memcpy(out, dir, n + 1);
  // n is at least 1 here because the empty value was refused above, so reading out[n - 1] stays
  // inside the buffer.
  if (out[n - 1] != '/') {
    out[n] = '/';
    out[n + 1] = 0;
  }
  return true;
}

// Tests a file by opening it for reading and closing it again; a null or empty path counts as one
// that does not open.
bool Opens(const char* path) {
  FILE* f = path && *path ? std::fopen(path, "rb") : nullptr;
  if (f) std::fclose(f);
  return f != nullptr;
}

// A line starts a section when its first non-blank character is '['.
bool IsSectionLine(const char* line) {
  while (*line == ' ' || *line == '\t') ++line;
  return *line == '[';
}

// Compares a section line with a name that has already been through CleanIniValue in the same
// mode. It works on a copy because the caller still has to write the line out unchanged. A line
// that cleans to nothing never matches.
bool CleanedEquals(const char* line, const char* cleanSection) {
  char copy[kLine];
  rt_strcpyz(copy, sizeof copy, line);
  CleanIniValue(copy, 0);
  return copy[0] && stricmp(copy, cleanSection) == 0;
}

// The key of an entry line: the text before '=', cut at ';', trimmed.
void KeyOf(const char* line, char* key, size_t size) {
  rt_strcpyz(key, static_cast<int64_t>(size), line);
  if (char* eq = std::strchr(key, '=')) *eq = 0;
  // Cutting at ';' after '=' makes a commented-out entry such as ";size=3" yield an empty key, so
  // it is not taken for "size".
  if (char* semi = std::strchr(key, ';')) *semi = 0;
  TrimRepeatedChar(key, ' ');
}

}  // namespace

// Tries the path as given first and the "INIDIR" directory second, the reverse of
// GetProfileDirectory. When the first attempt succeeds, `path` is already right and stays as it
// was.
WyxHandle INIopen(char* path, size_t writeBack, uint64_t flags) {
  if (!path || !*path) return nullptr;
  char name[4096];
  rt_strcpyz(name, sizeof name, path);
  if (WyxHandle h = wyxOpen(name, nullptr, flags)) return h;
  char dir[kIniDirMax + 2];
  if (!IniDir(dir, sizeof dir)) return nullptr;
  char joined[4096];
  // A joined name that would be cut is refused, since the shortened path could name a different
  // file.
  if (rt_snprintf(joined, sizeof joined, "%s%s", dir, path) >= static_cast<int>(sizeof joined))
    return nullptr;
  char opened[4096];
  rt_strcpyz(opened, sizeof opened, joined);
  WyxHandle h = wyxOpen(joined, nullptr, flags);
  // A name too long for writeBack leaves `path` unchanged although the stream is open; the caller
  // gets the handle either way.
  if (h && writeBack > 0 && std::strlen(opened) < writeBack)
    rt_strcpyz(path, static_cast<int64_t>(writeBack), opened);
  return h;
}

void INIclose(WyxHandle stream) { wyxClose(stream); }

int32_t GetProfileDirectory(char* path, size_t size, const char* module) {
  if (!path || size == 0) return 1;
  char base[kWyxPathMax];
  // An empty path asks for the default name: the base name that s_getname yields for the module,
  // plus ".ini".
  if (!path[0]) {
    char name[kWyxPathMax];
    s_getname(name, sizeof name, module ? module : "");
    if (rt_snprintf(base, sizeof base, "%s.ini", name) >= static_cast<int>(sizeof base)) return 1;
  } else {
    rt_strcpyz(base, sizeof base, path);
  }
  char dir[kIniDirMax + 2];
  // Large enough for the longest directory with its slash and the longest base name together, so
  // the join below is not cut.
  char candidate[kWyxPathMax + kIniDirMax + 2];
  if (IniDir(dir, sizeof dir)) {
    rt_snprintf(candidate, sizeof candidate, "%s%s", dir, base);
    // A candidate that opens but does not fit in size is passed over, and the plain path gets its
    // turn.
    if (Opens(candidate) && std::strlen(candidate) < size) {
      rt_strcpyz(path, static_cast<int64_t>(size), candidate);
      return 0;
    }
  }
  if (Opens(base) && std::strlen(base) < size) {
    rt_strcpyz(path, static_cast<int64_t>(size), base);
    return 0;
  }
  return 1;
}

// Puts the fallback in place first and overwrites it only once something is found, so each early
// return already leaves a usable buffer and length. With a null buffer nothing is stored and the
// full length of the text is answered.
int64_t GetPrivateProfileString(const char* section, const char* key, const char* fallback,
                                char* buffer, int64_t size, const char* file) {
  if (!section || !*section || !fallback) return 0;
  int64_t answer = static_cast<int64_t>(std::strlen(fallback));
  if (buffer && size > 0) {
    std::memset(buffer, 0, static_cast<size_t>(size));
    rt_strncpyz(buffer, size, fallback, size - 1);
    if (answer > size - 1) answer = size - 1;
  }
  if (!file || !*file) return answer;
  char path[kWyxPathMax];
  rt_strcpyz(path, sizeof path, file);
  WyxHandle in = INIopen(path, 0, kWyxRead);
  if (!in) return answer;

  char wanted[kLine];
  // The section name is cleaned with the same mode as the lines it is compared with, so both sides
  // have the same form.
  rt_strcpyz(wanted, sizeof wanted, section);
  CleanIniValue(wanted, 0);
  char line[kLine];
  bool inSection = false;
  int64_t used = -1;  // null key: bytes of the name list so far
  while (wyxReadLine(in, line, kLine) >= 0) {
    if (!inSection) {
      CleanIniValue(line, 0);
      if (!line[0] || line[0] == ';') continue;
      if (stricmp(line, wanted) == 0) inSection = true;
      continue;
    }
    CleanIniValue(line, 5);
    if (line[0] == '[') {
      // The section ended without the key: a later section of the same
      // name may still hold it.
      char copy[kLine];
      rt_strcpyz(copy, sizeof copy, line);
      CleanIniValue(copy, 0);
      inSection = stricmp(copy, wanted) == 0;
      // Listing key names ends at the first section of another name, while a search for one key
      // reads on through the rest of the file.
      if (!key && !inSection) break;
      continue;
    }
    if (!line[0] || line[0] == ';') continue;
    char* eq = std::strchr(line, '=');
    // Ending the line at '=' leaves the key alone in `line` and the value behind it; a line
    // without '=' is a key with an empty value.
    if (eq) *eq = 0;
    const char* value = eq ? eq + 1 : "";
    if (key) {
      // The first matching key wins, as the function returns from inside the loop.
      if (stricmp(line, key) != 0) continue;
      char copy[kLine];
      rt_strcpyz(copy, sizeof copy, value);
      TrimRepeatedChar(copy, '"');
      int64_t n = static_cast<int64_t>(std::strlen(copy));
      if (buffer && size > 0) {
        std::memset(buffer, 0, static_cast<size_t>(size));
        // The value is cut to leave room for the NUL the memset put there: "hello" with size 4 is
        // stored as "hel" and answers 3.
        if (n > size - 1) n = size - 1;
        std::memcpy(buffer, copy, static_cast<size_t>(n));
      }
      INIclose(in);
      return n;
    }
    // Null key: the names of the section's keys.
    if (!buffer || size < 2) continue;
    if (used < 0) {  // the list starts: it replaces the fallback copied in above
      std::memset(buffer, 0, static_cast<size_t>(size));
      used = 0;
      answer = 0;
    }
    const int64_t n = static_cast<int64_t>(std::strlen(line));
    // A name needs its own NUL and the list's closing one. With size 8, "ab" needs 0 + 2 + 2 = 4
    // bytes and moves used to 3; "cd" then needs 7 and moves it to 6. The second NUL is
    // overwritten by the next name. The answer counts the characters without the NULs, here 4.
    if (used + n + 2 <= size) {
      std::memcpy(buffer + used, line, static_cast<size_t>(n));
      buffer[used + n] = 0;
      buffer[used + n + 1] = 0;
      used += n + 1;
      answer += n;
    } else {
      // The name that does not fit is cut and the list ends there. With size 8 and used 3, "efghi"
      // has room for 3 characters, "efg", followed by NULs at 6 and 7; the answer is 7.
      const int64_t room = size - 2 - used;
      if (room > 0) std::memcpy(buffer + used, line, static_cast<size_t>(room));
      buffer[size - 2] = 0;
      buffer[size - 1] = 0;
      INIclose(in);
      return size - 1;
    }
  }
  INIclose(in);
  return answer;
}

int32_t GetPrivateProfileInt(const char* section, const char* key, int32_t fallback, const char* file) {
  char value[32];
  // The empty fallback makes a missing key and an empty value look alike, and both give the
  // caller's number.
  if (GetPrivateProfileString(section, key, "", value, sizeof value, file) <= 0 || !value[0])
    return fallback;
  const char* p = value;
  uint32_t n = 0;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    for (p += 2;; ++p) {
      // Lower-case hexadecimal letters are folded to upper case, so "0x1f" runs 1, then 1 * 16 +
      // 15 = 31. The sum is unsigned and wraps, and "0xFFFFFFFF" comes back as -1.
      const char c = static_cast<char>(*p >= 'a' && *p <= 'f' ? *p - 32 : *p);
      if (c >= '0' && c <= '9') {
        n = n * 16 + static_cast<uint32_t>(c - '0');
      } else if (c >= 'A' && c <= 'F') {
        n = n * 16 + static_cast<uint32_t>(c - 'A' + 10);
      } else {
        break;
      }
    }
  } else {
    // Reading stops at the first character that is no digit: "12ab" gives 12.
    for (; *p >= '0' && *p <= '9'; ++p) n = n * 10 + static_cast<uint32_t>(*p - '0');
  }
  return static_cast<int32_t>(n);
}

int32_t WritePrivateProfileString(const char* section, const char* key, const char* value,
                                  const char* file) {
  if (!section || !*section || !file || !*file) return 0;
  char path[kWyxPathMax];
  rt_strcpyz(path, sizeof path, file);
  // The path that opened is written back, so the temporary file and the final rename work on the
  // profile actually read, even when it came from "INIDIR". If none opens, a new profile is made
  // at the path as given.
  WyxHandle in = INIopen(path, sizeof path, kWyxRead);
  char temp[4096];
  if (!WYXGetTempFileName(path, temp, sizeof temp)) {
    if (in) INIclose(in);
    return 0;
  }
  WyxHandle out = wyxOpen(temp, nullptr, kWyxCreate | 1);
  if (!out) {
    if (in) INIclose(in);
    unlink(temp);
    return 0;
  }
  if (in) {
    // The new file keeps the line ends of the old one, or LF when it has none. This must come
    // before the copying loop, because wyxGetLineFormat reads ahead and then goes back to the
    // start.
    const int32_t format = wyxGetLineFormat(in);
    wyxSetLineFormat(out, format < 0 ? 2 : format);
  }
  char wanted[kLine];
  rt_strcpyz(wanted, sizeof wanted, section);
  CleanIniValue(wanted, 0);

  char entry[2 * kLine + 2] = {0};
  if (key && value) rt_snprintf(entry, sizeof entry, "%s=%s", key, value);
  bool met = false;
  bool inSection = false;
  bool replaced = false;
  bool sectionPending = false;  // null value: the section line waits for a line that stays
  char sectionLine[kLine] = {0};
  char line[kLine];
  auto put = [&](const char* text) { wyxWriteLine(out, text, static_cast<int64_t>(std::strlen(text))); };
  // Runs at each section line and once after the last line. An entry that replaced no existing
  // line is added here, at the end of its section.
  auto endSection = [&]() {
    if (inSection && key && value && !replaced) put(entry);
    inSection = false;
    sectionPending = false;
  };
  while (in && wyxReadLine(in, line, kLine) >= 0) {
    if (IsSectionLine(line)) {
      endSection();
      if (CleanedEquals(line, wanted)) {
        met = true;
        inSection = true;
        replaced = false;
        // The header is dropped, and inSection stays set so that the lines below are dropped too,
        // up to the next section line.
        if (!key) continue;  // the whole section goes
        if (!value) {
          rt_strcpyz(sectionLine, sizeof sectionLine, line);
          sectionPending = true;
          continue;
        }
      }
      put(line);
      continue;
    }
    if (inSection) {
      if (!key) continue;
      char k[kLine];
      KeyOf(line, k, sizeof k);
      // The '=' test is needed because KeyOf returns the whole text of a line that has none.
      const bool same = std::strchr(line, '=') && stricmp(k, key) == 0;
      if (same && value) {
        put(entry);
        replaced = true;
        continue;
      }
      if (same && !value) continue;
      // The held-back header is written before the first line that stays, even a blank or comment
      // line. If the deleted key was all the section had, the header goes with it.
      if (sectionPending) {
        put(sectionLine);
        sectionPending = false;
      }
    }
    put(line);
  }
  endSection();
  // A section that was not found is appended after an empty line, but only when there is a value
  // to set; deletions add nothing.
  if (!met && key && value) {
    put("");
    char head[kLine + 2];
    rt_snprintf(head, sizeof head, "[%s]", section);
    put(head);
    put(entry);
  }
  // Taken before wyxClose, after which the stream is no longer used. The results of the single
  // writes are not checked, so this flag stands for them.
  const bool failed = out->error == -1;
  if (in) INIclose(in);
  // The close comes first in the condition so that it runs even when a write has failed. Either
  // failure removes the temporary file and leaves the old profile as it was.
  if (wyxClose(out) != 0 || failed) {
    unlink(temp);
    return 0;
  }
  // The new profile takes the old one's permissions and replaces it in one
  // step, so a failure never leaves the profile half written or missing.
  struct stat st {};
  if (stat(path, &st) == 0) chmod(temp, st.st_mode & 07777);
  if (std::rename(temp, path) != 0) unlink(temp);
  return 0;
}

int64_t GetProfileString(const char* section, const char* key, const char* fallback, char* buffer,
                         int64_t size) {
  return GetPrivateProfileString(section, key, fallback, buffer, size, kWyxProfileName);
}

int32_t GetProfileInt(const char* section, const char* key, int32_t fallback) {
  return GetPrivateProfileInt(section, key, fallback, kWyxProfileName);
}

int32_t WriteProfileString(const char* section, const char* key, const char* value) {
  return WritePrivateProfileString(section, key, value, kWyxProfileName);
}
