#pragma once

#include "melkodef.h"

#include <QString>

#include <string>

/// What follows the last backslash or, when there is none, the last slash.
std::wstring get_file_name_from_path(const wchar_t *path);
/// What precedes that separator, one trailing separator aside. `buffer` holds MELKO_MAX_PATH
/// characters and receives the same text.
std::wstring get_dir_name_from_path(const wchar_t *path, wchar_t *buffer);

/// The path with forward slashes; a folder's ends with one, a file's loses a trailing one.
std::wstring canonicalPath(std::wstring_view path, bool isDirectory);

/// Finds a free temporary name: `folder` as it is given, "keldo", random characters and ".tmp".
bool GenerateRandomFileName(const QString &folder, QString &name);
/// A temporary name of that form, which may be taken: for a caller that creates the file only
/// where nothing is, and draws again.
QString randomFileName(const QString &folder);

/// The device type as a NAS knows it: 1 to 4, or 5 for any other.
uint32_t TranslateDeviceType(uint32_t type);

/// Seconds since 1970 as ticks of 100 ns since 1601.
int64_t systemTimeToFileTime(int64_t seconds);
