// Creating, deleting and moving on a NAS.

#include "VPortlexConnection.h"
#include "melkoutils.h"

using namespace Dravik;
using namespace Portlex;

namespace {

std::wstring parentOf(const std::wstring &path)
{
    wchar_t buffer[MELKO_MAX_PATH];
    return get_dir_name_from_path(path.c_str(), buffer);
}

/// Creates a folder. When that fails, it climbs to the nearest folder that is there or can be
/// made, and creates the levels below that.
class FolderChain
{
public:
    FolderChain(const SplitPath &target, Request &request, const Transfer &transfer)
        : m_target(target), m_request(request), m_transfer(transfer)
    {}

    uint32_t create()
    {
        ping();
        Reply reply = send(m_target.folder, m_target.name);
        if (reply.isUnreachable())
            return reportUnreachable();
        if (isThere(reply) || isFinal(reply))
            return said(reply);

        std::wstring current = m_target.folder;
        for (; !current.empty() && !isCancelled(m_transfer.cancel); current = parentOf(current)) {
            ping();
            reply = send(current);
            if (reply.isUnreachable())
                return reportUnreachable();
            if (isFinal(reply))
                return said(reply);
            if (isThere(reply))
                return descendFrom(current);
        }
        const bool mayBeThere = said(reply) == PLX_STATUS_OK || said(reply) == ERROR_TIMEOUT;
        return mayBeThere ? descendFrom(current) : said(reply);
    }

private:
    /// The status, when the NAS has answered. A status left by a failed exchange says nothing,
    /// but after a time-out the folder may have been made.
    static uint32_t said(const Reply &reply)
    {
        if (reply.isHeard())
            return reply.status;
        return reply.isTimedOut() && reply.status == PLX_STATUS_OK ? ERROR_TIMEOUT
                                                                   : MELKO_ERROR_UNKNOWN;
    }

    static bool isThere(const Reply &reply)
    {
        return said(reply) == PLX_STATUS_OK || said(reply) == PLX_ERROR_ALREADY_EXISTS;
    }

    static bool isFinal(const Reply &reply)
    {
        return said(reply) == PLX_ERROR_ACCESS_DENIED || said(reply) == PLX_ERROR_NAME_TOO_LONG;
    }

    static uint32_t reportUnreachable()
    {
        const uint32_t result = networkError();
        if (result == ERROR_BAD_NETPATH)
            logError(
                "[MelkoAPI] CVPortlexConnection::CreateFolder PLXCreateFolder::(ERROR_BAD_NETPATH)");
        else
            logError(
                "[MelkoAPI] CVPortlexConnection::CreateFolder PLXCreateFolder::(ERROR_NETWORK_UNREACHABLE)");
        return result;
    }

    uint32_t descendFrom(const std::wstring &existing)
    {
        const std::wstring path = withoutTrailingSlash(m_target.folder) + L'/' + m_target.name;
        Reply reply;
        for (std::size_t end = existing.size(); end < path.size();) {
            end = path.find(L'/', end + 1);
            const std::wstring level = path.substr(0, end);
            reply = send(level);
            if (reply.isTimedOut())
                reply = send(level);
            if (reply.isUnreachable())
                return networkError();
            if (!reply.isOk()) {
                logError(
                    "[MelkoAPI] CVPortlexConnection::CreateFolder PLXCreateFolder::(szRoot=%s)(szPath=%s)(%d)(%d)",
                    m_target.folder, m_target.name, reply.parse, reply.status);
            }
        }
        return isThere(reply) ? ERROR_SUCCESS : said(reply);
    }

    Reply send(const std::wstring &path)
    {
        return send(parentOf(path), get_file_name_from_path(path.c_str()));
    }

    Reply send(const std::wstring &parent, const std::wstring &name)
    {
        return m_request.send(PLXCreateFolder, parent.c_str(), name.c_str(), m_transfer.cancel,
                              m_request.status());
    }

    void ping() const
    {
        if (m_transfer.routine && m_transfer.routineContext)
            m_transfer.routine(0, 0, 0, 0, 0, 0, nullptr, nullptr, m_transfer.routineContext);
    }

    const SplitPath &m_target;
    Request &m_request;
    const Transfer &m_transfer;
};

/// Runs `change(request)` with the caller's context string and cancel flag, unless the path is
/// empty or there is no session.
template <typename Caller, typename Change>
uint32_t changeAt(CVPortlexConnection &connection, const std::wstring &serverPath,
                  const Caller &caller, Change change)
{
    if (serverPath.empty())
        return MELKO_ERROR_UNKNOWN;
    Request request(connection, caller.context, caller.cancel);
    return request ? change(request) : MELKO_ERROR_UNKNOWN;
}

/// The server path of an item that is to be deleted; empty when it lies outside the root.
std::wstring pathToDelete(const Root &root, const PathRequest &item)
{
    return root.pathInside({.path = withoutTrailingSlash(textOf(item.path)).c_str()});
}

/// The two server paths of a move.
struct Move
{
    std::wstring source;
    std::wstring destination;

    /// Otherwise it is a rename.
    bool changesFolder() const
    {
        const std::size_t from = source.rfind(L'/'), to = destination.rfind(L'/');
        return from != source.npos && from != 0 && to != destination.npos && to != 0
               && !equalsIgnoringCase(source.substr(0, from), destination.substr(0, to));
    }
};

/// Notes the paths, and closes the object that is to be moved.
uint32_t beginMove(CVPortlexConnection &connection, CVFile *&file, LPCTSTR destPath, Move &move)
{
    const std::wstring relative = file ? file->GetPathName(false) : L"";
    if (relative.empty() || isEmpty(destPath))
        return MELKO_ERROR_UNKNOWN;
    const Root root = connection.root();
    // Like a copy, a move does not leave the connection's root.
    move = {withoutTrailingSlash(root.path + relative),
            withoutTrailingSlash(root.pathInside({.path = destPath}))};
    if (const uint32_t result = connection.CloseFile(file))
        return result;
    file = nullptr;
    return ERROR_SUCCESS;
}

} // namespace

uint32_t CVPortlexConnection::CreatePath(LPCTSTR url, const Transfer &transfer)
{
    const std::optional<SplitPath> path = splitPath(root().pathInside({.path = url}));
    if (!path)
        return MELKO_ERROR_UNKNOWN;
    Request request(*this, transfer.context, transfer.cancel);
    if (!request)
        return MELKO_ERROR_UNKNOWN;
    const uint32_t result = CreateFolder(*path, request, transfer);
    if (result != ERROR_SUCCESS && result != ERROR_ALREADY_EXISTS) {
        logError(
            "[MelkoAPI] CVPortlexConnection::CreatePath CreateFolder::(strPath=%s)(strFolder=%s)(%d)",
            path->name, path->folder, result);
    }
    return result;
}

uint32_t CVPortlexConnection::CreateFolder(const SplitPath &path, Request &request,
                                           const Transfer &transfer)
{
    if (path.folder.empty() || path.name.empty() || !request)
        return MELKO_ERROR_UNKNOWN;
    return FolderChain(path, request, transfer).create();
}

uint32_t CVPortlexConnection::CreateFile(const PathRequest &item)
{
    const std::wstring_view url = textOf(item.path);
    const std::wstring path = root().pathInside(item);
    if (path.empty())
        return MELKO_ERROR_UNKNOWN;
    const std::wstring folder(url.substr(0, url.rfind(L'/') + 1));
    const uint32_t made =
        CreatePath(folder.c_str(), {.cancel = item.cancel, .context = item.context});

    return changeAt(*this, path, item, [&](Request &request) {
        const Reply reply =
            request.send(PLXCreateFile, path.c_str(), item.cancel,
                         request.status(made == ERROR_ALREADY_EXISTS ? ERROR_SUCCESS : made));
        return logIfFailed(
            reply.bareResult(),
            "[MelkoAPI] CVPortlexConnection::CreateFile PLXCreateFile::(strPathName=%s)(%d)(%d)",
            path, reply.parse);
    });
}

uint32_t CVPortlexConnection::DeleteFile(const PathRequest &item)
{
    const std::wstring path = root().pathInside(item);
    return changeAt(*this, path, item, [&](Request &request) {
        const Reply reply =
            request.send(PLXDeletePath, path.c_str(), item.cancel, request.status());
        return logIfFailed(
            reply.bareResult(),
            "[MelkoAPI] CVPortlexConnection::DeleteFile PLXDeletePath::(strPathName=%s)(%d)(%d)",
            path, reply.parse);
    });
}

uint32_t CVPortlexConnection::DeletePath(const PathRequest &item)
{
    const std::wstring path = pathToDelete(root(), item);
    return changeAt(*this, path, item, [&](Request &request) {
        const Reply reply =
            request.send(PLXDeletePath, path.c_str(), item.cancel, request.status());
        return logIfFailed(
            reply.changeResult(),
            "[MelkoAPI] CVPortlexConnection::DeletePath PLXDeletePath::(strPathName=%s)(%d)(%d)",
            path, reply.parse);
    });
}

uint32_t CVPortlexConnection::DeletePathWithCheckProfile(const PathRequest &item,
                                                         const Profile &expected)
{
    const std::wstring path = pathToDelete(root(), item);
    const int64_t time = expected.lastWriteTime;
    return changeAt(*this, path, item, [&](Request &request) {
        const auto send = [&](bool orEmpty) {
            return request.send(PLXDeletePathwithCheckProfile, path.c_str(), time, expected.size,
                                expected.isDirectory, orEmpty, item.cancel, request.status());
        };
        Reply reply = send(false);
        if (expected.isDirectory && !reply.isOk() && reply.status != PLX_ERROR_NOT_SUPPORTED) {
            logError(
                "[MelkoAPI] CVPortlexConnection::DeletePathWithCheckProfile PLXDeletePathwithCheckProfile::(strPathName=%s)(%d)(%d)(time_H=%lld time_L=%lld)(FileSize=%lld)-retry",
                path, reply.parse, reply.status, time, time, expected.size);
            reply = send(true);
        }
        const uint32_t result = reply.changeResult();
        if (result != ERROR_SUCCESS) {
            logError(
                "[MelkoAPI] CVPortlexConnection::DeletePathWithCheckProfile PLXDeletePathwithCheckProfile::(strPathName=%s)(%d)(%d)(time_H=%lld time_L=%lld)(FileSize=%lld)",
                path, reply.parse, reply.status, time, time, expected.size);
        }
        return result;
    });
}

uint32_t CVPortlexConnection::MoveFile(CVFile *source, CVFile *destination,
                                       const Transfer &transfer)
{
    const std::wstring rootPath = root().path;
    const Move move{rootPath + source->GetPathName(false),
                    rootPath + destination->GetPathName(false)};
    return changeAt(*this, move.destination, transfer, [&](Request &request) {
        const Reply reply =
            request.send(PLXRenamePath, move.source.c_str(), move.destination.c_str(),
                         transfer.cancel, request.status());
        return logIfFailed(
            reply.changeResult(MELKO_ERROR_UNKNOWN),
            "[MelkoAPI] CVPortlexConnection::MoveFile() PLXRenamePath failure(strSrcPathName=%s)(%d)(%d)",
            move.source, reply.parse);
    });
}

uint32_t CVPortlexConnection::MoveFileToPath(CVFile *&file, LPCTSTR destPath,
                                             const Transfer &transfer)
{
    Move move;
    if (const uint32_t result = beginMove(*this, file, destPath, move))
        return result;

    uint32_t result = changeAt(*this, move.destination, transfer, [&](Request &request) {
        const Reply reply =
            request.send(move.changesFolder() ? PLXMovePath : PLXRenamePath, move.source.c_str(),
                         move.destination.c_str(), transfer.cancel, request.status());
        const uint32_t moved = reply.changeResult();
        if (moved != ERROR_SUCCESS && move.changesFolder()) {
            logError(
                "[MelkoAPI] CVPortlexConnection::MoveFileToPath() PLXMovePath failure(strSrcPathName=%s)(%d)(%d)",
                move.source, reply.parse, moved);
        }
        return logIfFailed(
            moved,
            "[MelkoAPI] CVPortlexConnection::MoveFileToPath() PLXRenamePath failure(strSrcPathName=%s)(%d)(%d)",
            move.source, reply.parse);
    });

    bool isDirectory = false;
    if (result == ERROR_SUCCESS) {
        result = IsPathDirectory(
            {.path = destPath, .context = transfer.context, .cancel = transfer.cancel},
            &isDirectory);
    }
    if (result != ERROR_SUCCESS) {
        logError(
            "[MelkoAPI] CVPortlexConnection::MoveFileToPath() IsPathDirectory failure(lpDestPathName=%s)(%d)",
            destPath, result);
        return result;
    }
    return logIfFailed(
        OpenFile({.path = destPath,
                  .access = isDirectory ? FILE_LIST_DIRECTORY : GENERIC_READ,
                  .context = transfer.context,
                  .cancel = transfer.cancel},
                 file),
        "[MelkoAPI] CVPortlexConnection::MoveFileToPath() OpenFile failure(lpDestPathName=%s)(%d)",
        destPath);
}

uint32_t CVPortlexConnection::MoveFileToPathWithCheckProfile(CVFile *&file, LPCTSTR destPath,
                                                             const Transfer &transfer,
                                                             const Profile &expected)
{
    Move move;
    if (const uint32_t result = beginMove(*this, file, destPath, move))
        return result;

    const bool changesFolder = move.changesFolder();
    const uint32_t result = changeAt(*this, move.destination, transfer, [&](Request &request) {
        const Reply reply = request.send(
            changesFolder ? PLXMovePathwithCheckProfile : PLXRenamePathwithCheckProfile,
            move.source.c_str(), move.destination.c_str(), expected.lastWriteTime, expected.size,
            expected.isDirectory, transfer.cancel, request.status());
        const char *line =
            changesFolder
                ? "[MelkoAPI] CVPortlexConnection::MoveFileToPathWithCheckProfile() PLXMovePathwithCheckProfile(Move) failure(strSrcPathName=%s)(%d)(%d)"
                : "[MelkoAPI] CVPortlexConnection::MoveFileToPathWithCheckProfile() PLXRenamePathwithCheckProfile failure(strSrcPathName=%s)(%d)(%d)";
        return logIfFailed(reply.changeResult(), line, move.source, reply.parse);
    });
    return logIfFailed(
        result,
        "[MelkoAPI] CVPortlexConnection::MoveFileToPathWithCheckProfile() failure(lpDestPathName=%s)(%d)",
        destPath);
}
