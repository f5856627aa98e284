// Profile files in the Windows style: sections in square brackets, lines
// of key "=" value, ";" comments, names compared without regard to ASCII
// case. Read and rewritten over the buffered streams.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/wyxio.h"

// The framework's own profile for the GetProfile... family.
inline constexpr char kWyxProfileName[] = "WYX.INI";
// The longest profile path written back (a Windows path).
constexpr size_t kWyxPathMax = 260;

// A key's value (null key: the section's key names, each followed by a
// NUL, and a second NUL at the end) into buffer; the length answered.
int64_t GetPrivateProfileString(const char* section, const char* key, const char* fallback,
                                char* buffer, int64_t size, const char* file);
int32_t GetPrivateProfileInt(const char* section, const char* key, int32_t fallback, const char* file);
// Sets (value), deletes (null value) a key, or deletes a section (null key).
// The profile is rewritten through a temporary file beside it that
// replaces it in one rename. Answers 0.
int32_t WritePrivateProfileString(const char* section, const char* key, const char* value,
                                  const char* file);
int64_t GetProfileString(const char* section, const char* key, const char* fallback, char* buffer,
                         int64_t size);
int32_t GetProfileInt(const char* section, const char* key, int32_t fallback);
int32_t WriteProfileString(const char* section, const char* key, const char* value);

// Finds the profile: an empty path becomes the module file's base name and
// ".ini"; "INIDIR" (when set, not empty and short enough) is tried in front
// of it, then the path itself. The path that opens is written back (at
// most size bytes): 0; none opens: 1.
int32_t GetProfileDirectory(char* path, size_t size, const char* module);
// Opens a profile as a buffered stream, then "INIDIR" and the path; the path
// that opened is copied back into `path` when writeBack is not 0 (at most
// writeBack bytes, the NUL included).
WyxHandle INIopen(char* path, size_t writeBack, uint64_t flags);
void INIclose(WyxHandle stream);
