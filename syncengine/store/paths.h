#pragma once

/// Paths are built as strings, and enter the job's buffers through setPath().

#include "dkstrings.h"
#include "keldodlldef.h"

#include <string>
#include <string_view>

namespace Keldo {

/// The folder in which the engine and its clients keep their own files.
inline constexpr std::wstring_view kMetadataFolder = L".keldo";

/// A path argument: a terminated string that is somebody else's, buffer and std::wstring alike.
class PathRef
{
public:
    PathRef(const wchar_t *path) : m_path(path ? path : L"") {}
    PathRef(const std::wstring &path) : m_path(path.c_str()) {}

    operator const wchar_t *() const { return m_path; }
    operator std::wstring_view() const { return m_path; }
    std::wstring_view text() const { return m_path; }
    bool empty() const { return !*m_path; }

private:
    const wchar_t *m_path;
};

constexpr bool fits(std::wstring_view path)
{
    return path.size() < TOLVA_MAX_PATH;
}

/// A cut path would name another file. One that does not fit leaves the buffer empty, and the
/// caller leaves the item alone and reports ERROR_FILENAME_EXCED_RANGE.
[[nodiscard]] bool setPath(TOLVA_PATH &buffer, std::wstring_view path);
void copyPath(TOLVA_PATH &to, const TOLVA_PATH &from);

/// Adds the separator only where the folder does not end with it.
std::wstring joinPath(std::wstring_view folder, std::wstring_view name,
                      std::wstring_view separator = L"/");
std::wstring_view withoutTrailing(std::wstring_view path, std::wstring_view separator = L"/");
/// Empty when the path has no parent, or "/" for one.
std::wstring parentOf(std::wstring_view path);
/// The last component, a trailing '/' aside.
std::wstring_view nameOf(std::wstring_view path);

/// Whether ".keldo" is anywhere in the path.
bool isMetadataPath(std::wstring_view path);
/// Whether it is one of the files that systems leave in folders: no cache records it, and it does
/// not keep a folder from being deleted.
bool isIgnoredFile(std::wstring_view name);

} // namespace Keldo
