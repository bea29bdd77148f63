// Questions about a path that is not open.

#include "VPortlexConnection.h"

#include <cstring>

using namespace Dravik;
using namespace Portlex;

namespace {

bool isVerdict(const Reply &reply, uint32_t result)
{
    return reply.isHeard() && (result == ERROR_SUCCESS || isAbsent(result));
}

/// One question whether an item is there.
class Presence
{
public:
    enum Form { Boolean, Status, Physical };

    Presence(CVPortlexConnection &connection, const PathRequest &item, Form form)
        : m_connection(connection), m_item(item), m_form(form)
    {}

    uint32_t ask(bool wantDirectory, bool *present)
    {
        const Root root = m_connection.root();
        const std::wstring path = root.serverPathOf(m_item);
        const uint32_t result = !root.url.empty() && path == L"/" ? askForRoot(root)
                                : root.contains(path)
                                    ? askFor(withoutTrailingSlash(path), wantDirectory)
                                    : MELKO_ERROR_UNKNOWN;
        if (present)
            *present = m_isPresent;
        return isAbsent(result) ? ERROR_SUCCESS : result;
    }

private:
    uint32_t askFor(const std::wstring &path, bool wantDirectory)
    {
        constexpr Retry kRetry{
            .line =
                "[MelkoAPI] CVPortlexConnection::IsPathPresent() PLXIsPathPresent PLX_PARSE_XML_HTTPTRAN_QUERY_HTTP_HEADER_FAIL retry)",
            .alsoWhenDenied = true};

        Request request(m_connection, m_item.context, m_item.cancel);
        if (!request)
            return MELKO_ERROR_UNKNOWN;
        const Reply reply =
            request.query(kRetry, PLXIsPathPresent, path.c_str(), wantDirectory, m_form == Physical,
                          m_item.cancel, status(request), &m_isPresent);
        m_isPresent = m_isPresent && reply.isHeard();
        if (m_form != Boolean && !isVerdict(reply, reply.status)) {
            logError(
                "[MelkoAPI] CVPortlexConnection::IsPathPresent() PLXIsPathPresent failure(strPathName=%s)(%d)(%d)",
                path, reply.parse, reply.status);
        }
        return reply.answer();
    }

    uint32_t askForRoot(const Root &root)
    {
        const Retry retry{
            m_form == Boolean
                ? "[MelkoAPI] CVPortlexConnection::IsPathPresent PLXGetFolderInformation PLX_PARSE_XML_HTTPTRAN_QUERY_HTTP_HEADER_FAIL retry)"
                : "[MelkoAPI] CVPortlexConnection::IsPathPresent() PLXGetFolderInformation PLX_PARSE_XML_HTTPTRAN_QUERY_HTTP_HEADER_FAIL retry)"};
        auto [folder, name] = splitPath(root.path).value_or(SplitPath{L"/"});
        if (m_form == Boolean && folder == L"/")
            name = L"*";

        Request request(m_connection, m_item.context, m_item.cancel);
        if (!request)
            return MELKO_ERROR_UNKNOWN;
        const Reply reply =
            request.query(retry, PLXGetFolderInformation, folder.c_str(), name.c_str(), 0,
                          m_form == Physical, m_item.cancel, status(request), nullptr);
        m_isPresent = reply.isOk() || (reply.isHeard() && reply.status == PLX_ERROR_ACCESS_DENIED);
        if (m_form == Boolean ? !m_isPresent : !reply.isOk()) {
            logError(
                "[MelkoAPI] CVPortlexConnection::IsPathPresent() PLXGetFolderInformation failure(strFolder=%s)(strPath=%s)(%d)(%d)",
                folder, name, reply.parse, reply.status);
        }
        return reply.answer();
    }

    uint32_t *status(Request &request) const
    {
        return m_form == Boolean ? request.status(PLX_STATUS_OK) : request.status();
    }

    CVPortlexConnection &m_connection;
    const PathRequest &m_item;
    const Form m_form;
    bool m_isPresent = false;
};

/// Runs `ask(request, path)` for an item inside the root.
template <typename Ask>
uint32_t askAbout(CVPortlexConnection &connection, const PathRequest &item, Ask ask)
{
    if (isEmpty(item.path))
        return ERROR_SUCCESS;
    const Root root = connection.root();
    if (root.url.empty())
        return MELKO_ERROR_UNKNOWN;
    const std::optional<SplitPath> path = splitPath(root.pathInside(item));
    if (!path)
        return ERROR_INVALID_PARAMETER;
    Request request(connection, item.context, item.cancel);
    return request ? ask(request, *path) : MELKO_ERROR_UNKNOWN;
}

uint32_t checkMaskOf(uint32_t infoFlags)
{
    return (infoFlags & MELKO_FILE_INFO_FLAG_CHECK_ACCESS ? PLX_PATH_INFO_CHECK_ACCESS : 0)
           | (infoFlags & MELKO_FILE_INFO_FLAG_CHECK_ACCESS_EX ? PLX_PATH_INFO_CHECK_ACCESS_EX : 0);
}

} // namespace

bool CVPortlexConnection::IsPathPresent(const PathRequest &request)
{
    bool present = false;
    Presence(*this, request, Presence::Boolean).ask(true, &present);
    return present;
}

uint32_t CVPortlexConnection::IsPathPresent(const PathRequest &request, bool wantDirectory,
                                            bool *present)
{
    return Presence(*this, request, Presence::Status).ask(wantDirectory, present);
}

uint32_t CVPortlexConnection::IsPhyPathPresent(const PathRequest &request, bool wantDirectory,
                                               bool *present)
{
    return Presence(*this, request, Presence::Physical).ask(wantDirectory, present);
}

uint32_t CVPortlexConnection::IsPathDirectory(const PathRequest &item, bool *isDirectory)
{
    constexpr Retry kRetry{
        .line =
            "[MelkoAPI] CVPortlexConnection::IsPathDirectory() PLXIsPathDirectory PLX_PARSE_XML_HTTPTRAN_QUERY_HTTP_HEADER_FAIL retry)",
        .alsoWhenDenied = true};

    const std::wstring path = withoutTrailingSlash(root().pathInside(item));
    if (path.find(L'/') == path.npos)
        return MELKO_ERROR_UNKNOWN;
    Request request(*this, item.context, item.cancel);
    if (!request)
        return MELKO_ERROR_UNKNOWN;
    const Reply reply = request.query(kRetry, PLXIsPathDirectory, path.c_str(), item.cancel,
                                      request.status(), isDirectory);
    const uint32_t result = reply.answer();
    if (!isVerdict(reply, result)) {
        logError(
            "[MelkoAPI] CVPortlexConnection::IsPathDirectory PLXIsPathDirectory::(strPathName=%s)(%d)(%d)",
            path, reply.parse, result);
    }
    return result;
}

uint32_t CVPortlexConnection::GetPathInfo(const PathRequest &item, uint32_t mask, uint32_t pathType,
                                          _PLX_PATH_INFORMATION *found)
{
    constexpr Retry kRetry{
        .line =
            "[MelkoAPI] CVPortlexConnection::GetPathInfo() PLXGetPathInformation PLX_PARSE_XML_HTTPTRAN_QUERY_HTTP_HEADER_FAIL retry)",
        .alsoWhenDenied = true};

    return askAbout(*this, item, [&](Request &request, const SplitPath &path) {
        const Reply reply =
            request.query(kRetry, PLXGetPathInformation, path.name.c_str(), path.folder.c_str(),
                          mask, pathType, false, item.cancel, request.status(PLX_STATUS_OK), found);
        const uint32_t result = reply.answer(MELKO_ERROR_UNKNOWN);
        if (!isVerdict(reply, result)) {
            logError(
                "[MelkoAPI] CVPortlexConnection::GetPathInfo PLXGetPathInformation::(strPath=%s)(strFolder=%s)(%d)(%d)",
                path.name, path.folder, reply.parse, result);
        }
        return result;
    });
}

uint32_t CVPortlexConnection::GetFolderInfo(const PathRequest &item, uint32_t mask,
                                            _PLX_PATH_INFORMATION *found)
{
    constexpr Retry kRetry{
        "[MelkoAPI] CVPortlexConnection::GetFolderInfo() PLXGetFolderInformation PLX_PARSE_XML_HTTPTRAN_QUERY_HTTP_HEADER_FAIL retry)"};

    return askAbout(*this, item, [&](Request &request, const SplitPath &path) {
        const Reply reply =
            request.query(kRetry, PLXGetFolderInformation, path.folder.c_str(), path.name.c_str(),
                          mask, false, item.cancel, request.status(PLX_STATUS_OK), found);
        return logIfFailed(
            reply.status == PLX_STATUS_PERMISSION_DENIED ? reply.status
                                                         : reply.answer(MELKO_ERROR_UNKNOWN),
            "[MelkoAPI] CVPortlexConnection::GetFolderInfo PLXGetFolderInformation::(strFolder=%s)(strPath=%s)(%d)(%d)",
            path.folder, path.name, reply.parse);
    });
}

uint32_t CVPortlexConnection::GetPathInformation(const PathRequest &item, uint32_t mask,
                                                 _MELKO_FILE_INFO &info)
{
    constexpr Retry kRetry{
        "[MelkoAPI] CVPortlexConnection::GetPathInformation() PLXGetPathInformation PLX_PARSE_XML_HTTPTRAN_QUERY_HTTP_HEADER_FAIL retry)"};

    std::memset(&info, 0, sizeof info);
    const std::optional<SplitPath> path = splitPath(root().pathInside(item));
    if (!path)
        return MELKO_ERROR_UNKNOWN;
    Request request(*this, item.context, item.cancel);
    if (!request)
        return MELKO_ERROR_UNKNOWN;

    _PLX_PATH_INFORMATION found{};
    const Reply reply =
        request.query(kRetry, PLXGetPathInformation, path->name.c_str(), path->folder.c_str(), mask,
                      PLX_PATH_TYPE_FOLDER, false, item.cancel, request.status(), &found);
    if (const uint32_t result = reply.answer()) {
        logError(
            "[MelkoAPI] CVPortlexConnection::GetPathInformation PLXGetPathInformation::(strPath=%s)(strFolder=%s)(%d)(%d)",
            path->name, path->folder, reply.parse, result);
        return result;
    }
    if (mask & PLX_PATH_INFO_ACCESS_RIGHT)
        info.dwAccessRight = accessRightOf(found.dwAccessRight);
    describe(found, mask & ~PLX_PATH_INFO_EXTRA, info);
    return ERROR_SUCCESS;
}

uint32_t CVPortlexConnection::GetPathInformation(uint32_t infoFlags, const PathRequest &item,
                                                 uint32_t pathType, _MELKO_FILE_INFO &info)
{
    std::memset(&info, 0, sizeof info);
    if (isEmpty(item.path))
        return MELKO_ERROR_UNKNOWN;
    info.dwCheckedAccessRight = MELKO_ACCESS_RIGHT_NOT_REPORTED;
    const uint32_t mask = requestMaskOf(infoFlags), checks = checkMaskOf(infoFlags);
    if (mask == 0)
        return ERROR_NOT_SUPPORTED;

    for (int asksLeft = pathType == PLX_PATH_TYPE_ANY ? 2 : 1; asksLeft > 0; --asksLeft) {
        _PLX_PATH_INFORMATION found{};
        const uint32_t result = GetPathInfo(item, mask | checks, pathType, &found);
        if (result != ERROR_SUCCESS && !isAbsent(result)) {
            logError(
                "[MelkoAPI] CVPortlexConnection::GetPathInformation() (GetPathInfo = (strPathName=%s)(%d))",
                item.path, result);
            return result;
        }
        if (checks != 0 && found.dwCheckedAccessRight <= PLX_ACCESS_READ_WRITE)
            info.dwCheckedAccessRight = accessRightOf(found.dwCheckedAccessRight);
        if (result != ERROR_SUCCESS || describeUpToAnInvalidTime(found, mask, info))
            return result;
    }
    logError("[MelkoAPI] CVPortlexConnection::GetPathInformation() get invalid time(%s))",
             item.path);
    return MELKO_ERROR_UNKNOWN;
}
