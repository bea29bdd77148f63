#include "request.h"

#include "VPortlexFile.h"

#include <algorithm>

using namespace Dravik;

namespace Portlex {

uint32_t networkError()
{
    return CVPortlexFileBase::IsNetworkAlive() ? ERROR_BAD_NETPATH : ERROR_NETWORK_UNREACHABLE;
}

uint32_t Reply::ifReliable(uint32_t code) const
{
    const bool isVerdict = code == ERROR_SUCCESS || isAbsent(code) || code == ERROR_NO_MORE_FILES;
    return isVerdict && (!isHeard() || wasCancelled) ? MELKO_ERROR_UNKNOWN : code;
}

uint32_t resultFor(uint32_t status, std::span<const StatusResult> table, uint32_t otherwise)
{
    const auto row = std::ranges::find(table, status, &StatusResult::status);
    return row != table.end() ? row->result : otherwise;
}

bool Retry::isDueAfter(const Reply &reply, int calls, const bool *cancel) const
{
    constexpr int kMaxCalls = 3;
    const bool mayPass = reply.isTimedOut() || reply.parse == PLX_PARSE_EXCHANGE_FAILED
                         || (alsoWhenDenied && reply.status == PLX_ERROR_ACCESS_DENIED);
    if (!mayPass || calls == kMaxCalls || isCancelled(cancel)
        || !CVPortlexFileBase::IsNetworkAlive())
        return false;
    logError(line, lineArgument);
    return true;
}

Request::Request(CVPortlexConnection &connection, LPCTSTR context, bool *cancel)
    : m_connection(connection), m_context(context), m_cancel(cancel)
{
    const std::lock_guard lock(connection.m_mutex);
    m_session = connection.m_pSession;
    m_endpoint = connection.m_state.endpoint();
    if (m_session)
        PLXCloneAuthContext(m_session->context, &m_clone);
}

Request::~Request()
{
    if (!m_clone)
        return;
    m_connection.SetAutoProxyInfo(m_clone);
    PLXFreeAuthContext(m_clone);
}

void EntryList::clear()
{
    if (entries)
        PLXFreePathInfoList(count, &entries);
    count = 0;
    entries = nullptr;
}

void EntryList::swap(EntryList &other)
{
    std::swap(count, other.count);
    std::swap(entries, other.entries);
}

Reply listShares(Request &request, uint32_t mask, bool *cancel, EntryList &shares)
{
    shares.clear();
    return request.send(PLXGetFolderList, mask, PLX_SHARE_ROOT, cancel, request.status(),
                        &shares.count, &shares.entries);
}

uint32_t accessRightOf(uint32_t nasRight)
{
    return nasRight == PLX_ACCESS_READ_WRITE ? MELKO_ACCESS_RIGHT_READ_WRITE
           : nasRight == PLX_ACCESS_READ     ? MELKO_ACCESS_RIGHT_READ
                                             : MELKO_ACCESS_RIGHT_NONE;
}

uint32_t requestMaskOf(uint32_t infoFlags)
{
    return (infoFlags & MELKO_FILE_INFO_FLAG_ATTRIBUTES ? PLX_PATH_INFO_DIRECTORY : 0)
           | (infoFlags & MELKO_FILE_INFO_FLAG_TIME ? PLX_PATH_INFO_TIME : 0)
           | (infoFlags & MELKO_FILE_INFO_FLAG_SIZE ? PLX_PATH_INFO_SIZE : 0)
           | (infoFlags & MELKO_FILE_INFO_FLAG_EXTRA ? PLX_PATH_INFO_EXTRA : 0);
}

void describe(const _PLX_PATH_INFORMATION &item, uint32_t mask, _MELKO_FILE_INFO &info)
{
    if (mask & PLX_PATH_INFO_DIRECTORY)
        info.dwFileAttributes = item.bIsFolder ? FILE_ATTRIBUTE_DIRECTORY : 0;
    if (mask & PLX_PATH_INFO_TIME)
        info.llLastWriteTime = item.llModifiedTime;
    if (mask & PLX_PATH_INFO_SIZE)
        info.llFileSize = item.llSize;
    if (mask & PLX_PATH_INFO_EXTRA) {
        info.dwExtra = item.dwExtra;
        if (!isEmpty(item.tszExtra))
            copyToField(info.tszExtra, fieldText(item.tszExtra));
    }
}

bool describeUpToAnInvalidTime(const _PLX_PATH_INFORMATION &item, uint32_t mask,
                               _MELKO_FILE_INFO &info)
{
    constexpr uint32_t kAfterTime = PLX_PATH_INFO_SIZE | PLX_PATH_INFO_EXTRA;
    describe(item, mask & ~kAfterTime, info);
    if ((mask & PLX_PATH_INFO_TIME) && item.llModifiedTime < 0)
        return false;
    describe(item, mask & kAfterTime, info);
    return true;
}

void describeNames(std::wstring_view url, uint32_t infoFlags, _MELKO_FILE_INFO &info)
{
    if (infoFlags & MELKO_FILE_INFO_FLAG_PATH)
        copyToField(info.tszPathName, url);
    const std::wstring_view name = url.substr(url.rfind(L'/') + 1);
    if (!name.empty() && infoFlags & MELKO_FILE_INFO_FLAG_FILE_NAME)
        copyToField(info.tszFileName, name);
    if (!name.empty() && infoFlags & MELKO_FILE_INFO_FLAG_ALT_FILE_NAME)
        copyToField(info.tszAltFileName, name);
}

} // namespace Portlex
