#pragma once

/// Text and time helpers that libKeldoDll exports. They keep no state.

#include <cstdint>

/// Ticks of 100 ns since 1601-01-01 UTC.
using FILETIME = int64_t;

extern "C" {

// `size` counts the terminator. False, with `dst` untouched, when the text does not fit.
/// To UTF-8.
bool UnicodeToAnsi(const wchar_t *src, char *dst, int size);
/// Bytes that are not UTF-8 become U+FFFD.
bool Utf8ToUnicode(const char *src, wchar_t *dst, int size);
/// From Latin-1.
bool AnsiToUnicode(const char *src, wchar_t *dst, int size);

/// Copies what stands between the first `key` in `text` and the next tab. Answers 0, 8 when `value`
/// is too small, or 87 when there is no such value.
uint32_t FindStringValue(char *text, const char *key, char *value, uint32_t size);

/// Whether the name ends with ".doc" or ".docx", in lower case.
bool IsMSDocFile(const wchar_t *name);
/// The absolute form of an existing local path, cut to `size`; false for a missing one.
bool GetPathDisplayName(const wchar_t *path, wchar_t *out, uint32_t size);
/// Encodes in place what a URL's path may not hold; the buffer needs room for three times the text.
void PercentEncoding(wchar_t *text);
/// Matches '*' and '?', ignoring letter case. A pattern that begins with "*" (mode 1) or with "*.*"
/// (mode 3) matches everything.
bool WildCmp(wchar_t *pattern, wchar_t *text, uint32_t mode);

// Ends a text that is not empty with a backslash, and answers it; the buffer needs the room.
wchar_t *AppendBackslashW(wchar_t *text);
char *AppendBackslashA(char *text);

// Despite their names, these turn backslashes into slashes, in place, and answer null.
wchar_t *Slash2BackSlashW(wchar_t *text);
char *Slash2BackSlashA(char *text);
// And these turn slashes into backslashes.
wchar_t *BackSlash2SlashW(wchar_t *text);
char *BackSlash2SlashA(char *text);

// To and from seconds since 1970.
int64_t fileTimeToSystemTime(FILETIME fileTime);
FILETIME _systemTimeToFileTime(int64_t seconds);

/// Always 0xFFFFFFFF: every function answers its own result.
uint32_t getLastError();
/// The processor time that the process has used, as clock() counts it.
int64_t GetClockCount();

} // extern "C"
