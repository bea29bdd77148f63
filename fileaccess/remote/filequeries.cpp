// Questions about an open file or folder, and its write time.

#include "VPortlexFile.h"

#include <cstring>

using namespace Dravik;
using namespace Portlex;

namespace {

struct InformationStyle
{
    uint32_t pathType;
    const char *failureLine;
    const char *invalidTimeLine = nullptr; ///< Without one, an invalid time is passed on.
};

uint32_t describeItem(CVPortlexConnection &connection, const PathRequest &item, uint32_t infoFlags,
                      const InformationStyle &style, _MELKO_FILE_INFO &info)
{
    std::memset(&info, 0, sizeof info);
    if (const uint32_t mask = requestMaskOf(infoFlags)) {
        _PLX_PATH_INFORMATION found{};
        if (const uint32_t result = connection.GetPathInfo(item, mask, style.pathType, &found))
            return logIfFailed(result, style.failureLine, item.path);
        if (!style.invalidTimeLine) {
            describe(found, mask, info);
        } else if (!describeUpToAnInvalidTime(found, mask, info)) {
            logError(style.invalidTimeLine, item.path);
            return MELKO_ERROR_UNKNOWN;
        }
    } else if (!(infoFlags & kNameFlags)) {
        return MELKO_ERROR_UNKNOWN;
    }
    describeNames(item.path, infoFlags, info);
    return ERROR_SUCCESS;
}

} // namespace

uint32_t CVPortlexFileBase::GetInformation(uint32_t infoFlags, bool *cancel, _MELKO_FILE_INFO &info)
{
    constexpr InformationStyle kStyle{
        PLX_PATH_TYPE_FILE,
        "[MelkoAPI] CVPortlexFileBase::GetInformation failed (GetPathInfo = (strPathName=%s)(%d))",
        "[MelkoAPI] CVPortlexFileBase::GetInformation get invalid time (strPathName=%s))"};
    return describeItem(*m_pConnection, about(url(), cancel), infoFlags, kStyle, info);
}

uint32_t CVPortlexDirectory::GetInformation(uint32_t infoFlags, LPCTSTR context, bool *cancel,
                                            _MELKO_FILE_INFO &info)
{
    constexpr InformationStyle kStyle{
        PLX_PATH_TYPE_FOLDER,
        "[MelkoAPI] CVPortlexDirectory::GetInformation() (GetPathInfo = (strPathName=%s)(%d))"};
    return describeItem(*m_pConnection,
                        {.path = url().c_str(), .context = context, .cancel = cancel}, infoFlags,
                        kStyle, info);
}

uint32_t CVPortlexFileBase::GetAttributes(bool *cancel, uint32_t &attributes)
{
    _PLX_PATH_INFORMATION found{};
    const uint32_t result = m_pConnection->GetPathInfo(
        about(m_fullPathName, cancel), PLX_PATH_INFO_DIRECTORY, PLX_PATH_TYPE_ANY, &found);
    if (result == ERROR_SUCCESS)
        attributes = found.bIsFolder ? FILE_ATTRIBUTE_DIRECTORY : 0;
    return logIfFailed(
        result,
        "[MelkoAPI] CVPortlexFileBase::GetAttributes failed (GetPathInfo = (strFullPathName=%s)(%d))",
        m_fullPathName);
}

uint32_t CVPortlexFileBase::GetFolderAccessRight(bool *cancel, uint32_t &right)
{
    const auto info = std::make_unique_for_overwrite<_MELKO_FILE_INFO>();
    const uint32_t result = m_pConnection->GetPathInformation(about(m_fullPathName, cancel),
                                                              PLX_PATH_INFO_ACCESS_RIGHT, *info);
    if (result == ERROR_SUCCESS)
        right = info->dwAccessRight;
    return logIfFailed(
        result,
        "[MelkoAPI] CVPortlexFileBase::GetFolderAccessRight failed (GetPathInformation = (strFullPathName=%s)(%d))",
        m_fullPathName);
}

uint32_t CVPortlexFileBase::GetSize(bool *cancel, int64_t &size)
{
    const std::wstring itemUrl = url();
    _PLX_PATH_INFORMATION found{};
    const uint32_t result = m_pConnection->GetPathInfo(about(itemUrl, cancel), PLX_PATH_INFO_SIZE,
                                                       PLX_PATH_TYPE_FILE, &found);
    if (result == ERROR_SUCCESS)
        size = found.llSize;
    return logIfFailed(
        result, "[MelkoAPI] CVPortlexFileBase::GetSize failed (GetPathInfo = (strPathName=%s)(%d))",
        itemUrl);
}

uint32_t CVPortlexDirectory::GetSize(bool *cancel, int64_t &size)
{
    constexpr Retry kRetry{
        "[MelkoAPI] CVPortlexDirectory::GetSize() PLXGetFolderSize PLX_PARSE_XML_HTTPTRAN_QUERY_HTTP_HEADER_FAIL retry)"};

    std::optional<SplitPath> path = splitPath(m_strUrlPathName);
    Request request(*m_pConnection, m_strContext.c_str(), cancel);
    if (!path || !request)
        return MELKO_ERROR_UNKNOWN;
    if (path->folder == L"/")
        path = SplitPath{.folder = folder(), .name = L"/"};
    const Reply reply = request.query(kRetry, PLXGetFolderSize, path->name.c_str(),
                                      path->folder.c_str(), cancel, request.status(), &size);
    return logIfFailed(
        reply.answer(),
        "[MelkoAPI] CVPortlexDirectory::GetSize() (PLXGetFolderSize = (strPath=%s)(%d)(%d))",
        path->name, reply.parse);
}

uint32_t CVPortlexFileBase::GetTime(FileTimes &times, bool *cancel)
{
    const std::optional<SplitPath> path = splitPath(m_strUrlPathName);
    Request request(*m_pConnection, m_strContext.c_str(), cancel);
    if (!path || !request)
        return MELKO_ERROR_UNKNOWN;
    _PLX_PATH_INFORMATION found{};
    const Reply reply = request.send(PLXGetPathInformation, path->name.c_str(),
                                     path->folder.c_str(), PLX_PATH_INFO_TIME, PLX_PATH_TYPE_ANY,
                                     false, cancel, request.status(), &found);
    const uint32_t result = reply.answer(MELKO_ERROR_UNKNOWN);
    if (result == ERROR_SUCCESS)
        times.lastWrite = found.llModifiedTime;
    return logIfFailed(
        result,
        "[MelkoAPI] CVPortlexFileBase::GetTime failed (PLXGetPathInformation (strPath=%s)(strFolder=%s)(%d)(%d))",
        path->name, path->folder, reply.parse);
}

uint32_t CVPortlexFileBase::SetTime(const FileTimes &times, bool *cancel)
{
    const std::optional<SplitPath> path = splitPath(m_strUrlPathName);
    Request request(*m_pConnection, m_strContext.c_str(), cancel);
    if (!path || !request)
        return MELKO_ERROR_UNKNOWN;
    const Reply reply = request.send(PLXSetFileTime, path->name.c_str(), path->folder.c_str(),
                                     times.lastWrite, cancel, request.status());
    return logIfFailed(
        reply.result(MELKO_ERROR_UNKNOWN),
        "[MelkoAPI] CVPortlexFileBase::SetTime failed (PLXSetFileTime = (strPath=%s)(%d)(%d))",
        path->name, reply.parse);
}
