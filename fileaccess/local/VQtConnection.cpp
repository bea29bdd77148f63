/*
 * Serves the local file system through a connection that may be tied to a root folder. A path from
 * a caller first passes belowRoot(), directly or through inRoot() or presencePath(), which cuts
 * off the root or refuses the path; the root is then put in front again and the work handed to
 * LocalFs or to a file object. Opening, copying, moving and deleting also run checkWay(), which
 * looks for links among the folders between the root and the target. With no root set, both checks
 * let a path through unchanged. Open() sets the root, and Close() clears it.
 */
#include "VQtConnection.h"

#include "VQtDirectory.h"
#include "dklog.h"
#include "melkoutils.h"

#include <algorithm>
#include <cstring>

using namespace Dravik;
using LocalFs::Item;

namespace {

bool isSeparator(wchar_t character)
{
    return character == L'/' || character == L'\\';
}

std::wstring withSlashes(std::wstring_view path)
{
    std::wstring result(path);
    std::ranges::replace(result, L'\\', L'/');
    return result;
}

/// The object's path on disk; empty for null, and for an object of another backend.
std::wstring localPathOf(CVFile *file)
{
    // The cast yields null both for a null pointer and for another backend's object, so callers
    // need a single test for an empty path.
    const auto *local = dynamic_cast<CVQtFileBase *>(file);
    return local ? local->localPath() : std::wstring();
}

/// The log lines of the two kinds of move.
struct MoveLines
{
    // Takes one argument, the destination.
    const char *cannotReplace;
    // Takes two, the source and then the destination.
    const char *failed;
};

/// `looked` is what the source was found to be a moment ago, when the caller has asked.
uint32_t moveAndLog(const std::wstring &source, const std::wstring &destination,
                    const MoveLines &lines, const Item *looked = nullptr,
                    const Profile *replaces = nullptr)
{
    // `replaces` counts only together with `looked`; without it the plain move runs and the
    // profile is ignored.
    const uint32_t result = looked ? LocalFs::moveItem(*looked, source, destination, replaces)
                                   : LocalFs::moveItem(source, destination);
    // A denied access writes both lines, this one and the general one below.
    if (result == ERROR_ACCESS_DENIED)
        logError(lines.cannotReplace, destination);
    if (result != ERROR_SUCCESS)
        logError(lines.failed, source, destination);
    return result;
}

} // namespace

CVQtConnection::CVQtConnection()
{
    CVConnectionBase::SetType(MELKO_CONNECTION_TYPE_LOCAL);
    CVConnectionBase::SetScheme(MELKO_SCHEME_LOCAL);
}

uint32_t CVQtConnection::Open(const ConnectRequest &request)
{
    std::wstring_view root = textOf(request.path);
    // The root is kept without its last slash, so /data/ becomes /data and the rest of a path can
    // bring its own.
    if (root.ends_with(L'/'))
        root.remove_suffix(1);
    const Item item(root);
    // Something that exists but is no folder gives ERROR_PATH_NOT_FOUND; otherwise the answer is
    // what the look itself found.
    if (!item.isDirectory())
        return item.exists() ? ERROR_PATH_NOT_FOUND : item.result();
    // This is the base class's overload, which records the path that file objects put in front of
    // their own. The members below change only after it succeeds, so a failed call leaves the
    // earlier root in place.
    if (const uint32_t result = Open(root))
        return result;

    m_strRootPath = root;
    m_strExtRootPath.clear();
    m_dwOpenValue = request.openParam;
    m_dwOpenFlags = request.flags;
    SetScheme(MELKO_SCHEME_LOCAL);
    return ERROR_SUCCESS;
}

uint32_t CVQtConnection::Close(bool)
{
    m_strRootPath.clear();
    m_strExtRootPath.clear();
    SetScheme(MELKO_SCHEME_LOCAL);
    return ERROR_SUCCESS;
}

uint32_t CVQtConnection::GetInformation(uint32_t flags, LPCTSTR context, bool *cancel,
                                        _MELKO_CONNECTION_INFO &info)
{
    // Must come first, because it clears the whole structure and would wipe an access right filled
    // in earlier.
    if (const uint32_t result = CVConnectionBase::GetInformation(flags, context, cancel, info))
        return result;
    if (!(flags & MELKO_CONNECTION_INFO_FLAG_ACCESS_RIGHT))
        return ERROR_SUCCESS;
    // A temporary object, opened directly and not through OpenFile(), so it never enters the list
    // of open files and goes at the end of this call.
    CVQtDirectory root(this);
    if (const uint32_t result = root.Open({.path = L"/", .access = FILE_LIST_DIRECTORY}))
        return result;
    return root.GetFolderAccessRight(cancel, info.dwAccessRight);
}

// Returns the part of `path` behind the root as a view into the caller's string, which must
// therefore outlive it. No value means the path is refused: it lies outside the root or climbs to
// a parent folder. Without the full path flag the path is taken as already relative to the root,
// and nothing is cut off.
std::optional<std::wstring_view> CVQtConnection::belowRoot(uint32_t pathFlags,
                                                           std::wstring_view path) const
{
    if (m_strRootPath.empty())
        return path;
    if (pathFlags & MELKO_PATH_FLAG_FULL_PATH) {
        // Case is ignored in the root part only to recognise it. Callers put m_strRootPath back in
        // front, so with a root of /data, /DATA/x ends up as /data/x.
        if (!startsWithIgnoringCase(path, m_strRootPath))
            return std::nullopt;
        path.remove_prefix(m_strRootPath.size());
        // The root must end where a name ends. With a root of /data, /data/x leaves /x, but
        // /database/x would leave base/x and is refused. A root that itself ends in a separator
        // needs none after it.
        if (!path.empty() && !isSeparator(path.front()) && !isSeparator(m_strRootPath.back()))
            return std::nullopt;
    }
    // A backslash separates as well as a slash.
    if (climbsToParent(path, L"/\\"))
        return std::nullopt;
    return path;
}

// Takes a path that already has the root in front and gives it back with the root in its stored
// spelling. Backslashes stay as they are; callers that need slashes convert the result.
std::optional<std::wstring> CVQtConnection::inRoot(LPCTSTR path) const
{
    const auto rest = belowRoot(MELKO_PATH_FLAG_FULL_PATH, textOf(path));
    return rest ? std::optional(m_strRootPath + std::wstring(*rest)) : std::nullopt;
}

uint32_t CVQtConnection::OpenFile(const OpenRequest &request, CVFile *&file)
{
    if (request.pathFlags & MELKO_PATH_FLAG_ABSOLUTE)
        return MELKO_ERROR_UNKNOWN;
    // A null path is treated as an empty one, which names the root itself.
    const auto rest = belowRoot(request.pathFlags, request.path ? request.path : L"");
    if (!rest)
        return ERROR_INVALID_PARAMETER;

    // Copied because the request is const and just its path changes; the remaining settings reach
    // the file object untouched.
    OpenRequest relative = request;
    relative.path = rest->data(); // The tail of a terminated string.
    // The object puts the root in front, which must not make "R" and "x" into "Rx".
    const bool needsSeparator = !m_strRootPath.empty() && !rest->empty()
                                && !isSeparator(rest->front())
                                && !isSeparator(m_strRootPath.back());
    // Kept in a variable of its own because relative.path points into it until adoptFile()
    // returns.
    const std::wstring separated = needsSeparator ? L'/' + std::wstring(*rest) : std::wstring();
    if (needsSeparator)
        relative.path = separated.c_str();
    // A file opened with a handle checks its way as it opens.
    const bool checksItsWay = CVQtFile::opensItself(request);
    // Checked on the full path with slashes, in the form the object will use, before any object is
    // created.
    if (const uint32_t result = checksItsWay
                                    ? ERROR_SUCCESS
                                    : checkWay(m_strRootPath + withSlashes(textOf(relative.path))))
        return result;
    if (request.wantsDirectory())
        return adoptFile(std::make_unique<CVQtDirectory>(this), relative, file);
    return adoptFile(std::make_unique<CVQtFile>(this), relative, file);
}

uint32_t CVQtConnection::checkWay(std::wstring_view path) const
{
    // A path that does not begin with the root has no way below it to check and passes.
    if (m_strRootPath.empty() || !startsWithIgnoringCase(path, m_strRootPath))
        return ERROR_SUCCESS;
    const uint32_t result = LocalFs::checkWayBelow(m_strRootPath, path);
    if (result != ERROR_SUCCESS)
        logError("[MelkoAPI] CVQtConnection: a folder on the way to (%s) is a link", path);
    return result;
}

uint32_t CVQtConnection::checkWays(std::wstring_view from, std::wstring_view to) const
{
    const uint32_t result = checkWay(from);
    // Two paths in the same folder share their whole way, so one check does for both: /data/a/x
    // and /data/a/y need just one, while /data/b/y needs its own.
    if (result != ERROR_SUCCESS || LocalFs::folderOf(from) == LocalFs::folderOf(to))
        return result;
    return checkWay(to);
}

// Has three outcomes: no value for a path that is not acceptable, an empty string for one that
// names nothing, and otherwise the full path with slashes. The first is an error to callers that
// can report one, the second is merely absent.
std::optional<std::wstring> CVQtConnection::presencePath(const PathRequest &request) const
{
    if (!request.path)
        return std::nullopt;
    if (!*request.path && (request.pathFlags & MELKO_PATH_FLAG_FULL_PATH))
        return std::wstring(); // Names nothing, and so is absent.
    const auto rest = belowRoot(request.pathFlags, request.path);
    if (!rest)
        return std::nullopt;
    const std::wstring path = withSlashes(*rest);
    // With a root of /data, both x and /x become /data/x. Without a root the path must stay as it
    // is, since a slash in front would make a relative path absolute.
    const bool needsSlash = !m_strRootPath.empty() && !path.starts_with(L'/');
    return m_strRootPath + (needsSlash ? L"/" : L"") + path;
}

bool CVQtConnection::IsPathPresent(const PathRequest &request)
{
    const auto path = presencePath(request);
    // A refused path counts as absent, as this overload cannot report an error.
    return path && Item(*path).exists();
}

uint32_t CVQtConnection::IsPathPresent(const PathRequest &request, bool wantDirectory,
                                       bool *present)
{
    const auto path = presencePath(request);
    if (!path)
        return ERROR_INVALID_PARAMETER;
    const Item item(*path);
    // True only if the kind matches too: a file at the path is not present for a caller that wants
    // a directory.
    if (present)
        *present = item.exists() && item.isDirectory() == wantDirectory;
    // Absence is an answer and not a failure, so it returns ERROR_SUCCESS with `present` false. An
    // error comes back only where the look could not tell.
    return item.isUnknown() ? item.result() : ERROR_SUCCESS;
}

uint32_t CVQtConnection::GetFileAttribute(LPCTSTR path, bool, uint32_t &attributes)
{
    // Set before anything can fail, so a caller that ignores the result does not read a stale
    // value.
    attributes = INVALID_FILE_ATTRIBUTES;
    const auto at = isEmpty(path) ? std::nullopt : inRoot(path);
    if (!at)
        return ERROR_INVALID_PARAMETER;
    const Item item(*at);
    if (item.exists())
        attributes = item.attributes();
    return item.result();
}

uint32_t CVQtConnection::IsPathDirectory(const PathRequest &request, bool *isDirectory)
{
    const auto at = isEmpty(request.path) ? std::nullopt : inRoot(request.path);
    if (!at)
        return ERROR_INVALID_PARAMETER;
    const Item item(*at);
    // Written only when something is there; on any other outcome the caller's flag keeps its
    // value.
    if (item.exists() && isDirectory)
        *isDirectory = item.isDirectory();
    return item.result();
}

bool CVQtConnection::IsPathValid(LPCTSTR path)
{
    uint32_t attributes = 0;
    // Asks whether the path was reported absent, not whether the call succeeded: an error that
    // isAbsent() does not count as absence still gives true.
    return !isAbsent(GetFileAttribute(path, false, attributes));
}

uint32_t CVQtConnection::GetFolderAccessRight(LPCTSTR path, uint32_t &right)
{
    // Uses the path as it stands, without belowRoot(), so the caller must pass one that already
    // has the root in front, as GetPathInformation() does.
    right = LocalFs::accessRightOf(std::wstring(textOf(path)) + L'/');
    return ERROR_SUCCESS;
}

uint32_t CVQtConnection::GetPathInformation(const PathRequest &request, uint32_t infoFlags,
                                            _MELKO_FILE_INFO &info)
{
    std::memset(&info, 0, sizeof info);
    // With or without the root in front, a path lies in the root.
    std::wstring path = m_strRootPath;
    // A null path asks about the root itself.
    if (request.path) {
        const auto rest = belowRoot(MELKO_PATH_FLAG_FULL_PATH, request.path);
        if (!rest)
            return ERROR_INVALID_PARAMETER;
        path += withSlashes(*rest);
    }
    const Item item(path);
    if (!item.exists())
        return item.result();

    if (infoFlags & MELKO_FILE_INFO_FLAG_PATH)
        copyToField(info.tszPathName, path);
    item.describe(infoFlags, info);
    // The result can be ignored because this overload always returns ERROR_SUCCESS.
    if (infoFlags & MELKO_FILE_INFO_FLAG_ACCESS_RIGHT)
        GetFolderAccessRight(path.c_str(), info.dwAccessRight);
    return ProcessInfoFlags(path.c_str(), infoFlags, info);
}

uint32_t CVQtConnection::ProcessInfoFlags(LPCTSTR path, uint32_t infoFlags, _MELKO_FILE_INFO &info)
{
    LocalFs::describeName(LocalFs::nameOf(textOf(path)), infoFlags, info);
    return ERROR_SUCCESS;
}

uint32_t CVQtConnection::ExtendPathName(LPCTSTR path, bool localForm, std::wstring &out)
{
    return CVQtFileBase::ExtendPathName(path, localForm, out);
}

uint32_t CVQtConnection::DeletePath(const PathRequest &request)
{
    const auto at = inRoot(request.path);
    if (!at)
        return ERROR_INVALID_PARAMETER;
    const uint32_t result = checkWay(withSlashes(*at));
    return result == ERROR_SUCCESS ? RemovePath(at->c_str()) : result;
}

uint32_t CVQtConnection::DeletePathWithCheckProfile(const PathRequest &request,
                                                    const Profile &expected)
{
    const auto at = inRoot(request.path);
    if (!at)
        return ERROR_INVALID_PARAMETER;
    // The way is checked before anything is removed. Unlike DeletePath(), this passes the expected
    // profile along, so that the removal can be refused for a file that no longer matches it.
    const uint32_t result = checkWay(withSlashes(*at));
    return result == ERROR_SUCCESS ? LocalFs::removeFileOfProfile(*at, expected) : result;
}

uint32_t CVQtConnection::RemovePath(LPCTSTR path)
{
    return LocalFs::removeTree(textOf(path));
}

uint32_t CVQtConnection::CopyFile(CVFile *source, CVFile *destination, const Transfer &)
{
    const std::wstring from = localPathOf(source);
    const std::wstring to = localPathOf(destination);
    // Works by path and not through the open objects, so both must belong to this backend.
    if (from.empty() || to.empty())
        return MELKO_ERROR_UNKNOWN;
    if (const uint32_t result = checkWays(from, to))
        return result;
    // CopyFileToPath() derives this last argument from failsIfExists(); the fixed false treats an
    // existing destination as that setting would. The transfer's own settings are not looked at.
    const uint32_t result = LocalFs::copyFile(from, to, false);
    if (result != ERROR_SUCCESS)
        logError("[MelkoAPI] CVQtConnection::CopyFile fail (SrcPathName=%s) (DestPathName=%s)",
                 from, to);
    return result;
}

uint32_t CVQtConnection::CopyFileToPath(CVFile *source, LPCTSTR destPath, const Transfer &transfer,
                                        bool checkCase, CVFile *&newFile)
{
    const std::wstring from = localPathOf(source);
    if (from.empty() || !destPath)
        return MELKO_ERROR_UNKNOWN;
    // The destination must carry the root in front. It is checked and rebuilt before the copy, so
    // a refused path leaves nothing behind on disk.
    const auto rest = belowRoot(MELKO_PATH_FLAG_FULL_PATH, destPath);
    if (!rest)
        return ERROR_INVALID_PARAMETER;

    const std::wstring to = m_strRootPath + withSlashes(*rest);
    if (const uint32_t result = checkWays(from, to))
        return result;
    if (const uint32_t result = LocalFs::copyFile(from, to, !transfer.failsIfExists())) {
        logError(
            "[MelkoAPI] CVQtConnection::CopyFileToPath fail (SrcPathName=%s) (DestPathName=%s)",
            from, to);
        return result;
    }
    // If this open fails, its error is returned although the copy has been made and stays on disk.
    return OpenFile({.path = to.c_str(), .access = GENERIC_READ, .checkCase = checkCase}, newFile);
}

uint32_t CVQtConnection::MoveFile(CVFile *source, CVFile *destination, const Transfer &)
{
    constexpr MoveLines kLines = {
        "[MelkoAPI] CVQtConnection::MoveFile fail to remove (DestPathName=%s)",
        "[MelkoAPI] CVQtConnection::MoveFile fail (SrcPathName=%s) (DestPathName=%s)"};
    const std::wstring from = localPathOf(source);
    const std::wstring to = localPathOf(destination);
    if (from.empty() || to.empty())
        return MELKO_ERROR_UNKNOWN;
    if (const uint32_t result = checkWays(from, to))
        return result;
    // Whatever stopped the move, the caller sees MELKO_ERROR_MOVE_FAILED; the log lines carry the
    // paths. Errors from checkWays() above are passed on as they are.
    return moveAndLog(from, to, kLines) == ERROR_SUCCESS ? ERROR_SUCCESS : MELKO_ERROR_MOVE_FAILED;
}

uint32_t CVQtConnection::MoveFileToPath(CVFile *&file, LPCTSTR destPath, const Transfer &transfer)
{
    constexpr int kAttempts = 3;
    constexpr MoveLines kLines = {
        "[MelkoAPI] CVQtConnection::MoveFileToPath fail to remove (DestPathName=%s)",
        "[MelkoAPI] CVQtConnection::MoveFileToPath fail (SrcPathName=%s) (DestPathName=%s)"};
    // Taken before the file is closed, because the object can no longer be asked for its path
    // afterwards.
    const std::wstring from = localPathOf(file);
    if (from.empty() || isEmpty(destPath))
        return MELKO_ERROR_UNKNOWN;
    const auto inside = inRoot(destPath);
    if (!inside)
        return ERROR_INVALID_PARAMETER;
    const std::wstring to = withSlashes(*inside);
    if (const uint32_t result = checkWays(from, to))
        return result;
    // Comes after all checks on the paths, so a refused call leaves the caller's file open. If
    // closing fails, nothing is moved and `file` stays as it was.
    if (const uint32_t result = CloseFile(file))
        return result;
    // From here on the caller has no file object, even if the move fails.
    file = nullptr;

    // Where nothing is in the way, which is the common case, neither side needs a look first.
    if (!from.ends_with(L'/') && LocalFs::moveOntoNothing(from, to))
        return ERROR_SUCCESS;
    // Only a start value to get the loop going; the first move overwrites it.
    uint32_t result = MELKO_ERROR_MOVE_FAILED;
    for (int attempt = 0; attempt < kAttempts && result != ERROR_SUCCESS; ++attempt) {
        // Looked at anew in each round, so that a retry does not act on what the source was before
        // the last failure.
        const Item item(from);
        if (!item.exists())
            return item.isUnknown() ? item.result() : ERROR_PATH_NOT_FOUND;
        // Replacing by profile needs the look at the source, which is not passed on for a path
        // with a trailing '/', so the two cannot be combined.
        if (transfer.replaces && from.ends_with(L'/'))
            return ERROR_INVALID_PARAMETER;
        // Behind a trailing '/' a link would be looked through, which the move does not do.
        result =
            moveAndLog(from, to, kLines, from.ends_with(L'/') ? nullptr : &item, transfer.replaces);
        // This error ends the loop at once. Others use up the three attempts, and the last one's
        // result is returned unchanged, unlike in MoveFile().
        if (result == ERROR_INVALID_DATA)
            break;
    }
    return result;
}
