// Listing a NAS's folder, page by page.

#include "VPortlexFile.h"

#include <algorithm>

using namespace Dravik;
using namespace Portlex;

namespace {

uint32_t listModeOf(uint32_t infoFlags)
{
    return PLX_LIST_FOLDERS | (infoFlags & MELKO_FILE_INFO_FLAG_LIST_MODE ? 0 : PLX_LIST_FILES)
           | (infoFlags & MELKO_FILE_INFO_FLAG_REMOTE_FLAG ? PLX_LIST_WITH_FLAG : 0);
}

uint32_t shareMaskOf(uint32_t infoFlags)
{
    return PLX_PATH_INFO_DIRECTORY | requestMaskOf(infoFlags)
           | (infoFlags & kNameFlags ? PLX_PATH_INFO_NAME : 0)
           | (infoFlags & MELKO_FILE_INFO_FLAG_ACCESS_RIGHT ? PLX_PATH_INFO_ACCESS_RIGHT : 0);
}

/// Names come from the NAS and become local paths, where a backslash too is a separator.
bool staysInItsFolder(std::wstring_view name)
{
    return isPlainName(name, L"/") && !climbsToParent(name, L"\\");
}

void SetPathInfo(const std::wstring &folderUrl, uint32_t infoFlags, _MELKO_FILE_INFO &info,
                 const _PLX_PATH_INFORMATION &entry)
{
    std::wstring url = folderUrl;
    url.append(fieldText(entry.tszName)).append(entry.bIsFolder ? L"/" : L"");
    describeNames(url, infoFlags, info);
    describe(entry, requestMaskOf(infoFlags), info);
    if (infoFlags & MELKO_FILE_INFO_FLAG_REMOTE_FLAG)
        info.bRemoteFlag = entry.bFlag;
    if (infoFlags & MELKO_FILE_INFO_FLAG_ACCESS_RIGHT)
        info.dwAccessRight = accessRightOf(entry.dwAccessRight);
}

bool bringsPage(const Reply &reply)
{
    return reply.isOk() || (reply.isHeard() && reply.status == PLX_ERROR_NO_MORE_ENTRIES);
}

} // namespace

uint32_t CVPortlexDirectory::FindFirst(const FindRequest &find, _MELKO_FILE_INFO &info)
{
    m_nIndexShift = 0;
    if (m_page.entries || find.infoFlags == 0)
        return MELKO_ERROR_UNKNOWN;
    m_nEntryIndex = 0;
    m_cursor = {};
    m_dwListMode = listModeOf(find.infoFlags);
    // The root of a connection whose own URL ends with '/' has two.
    m_folderUrl = url();
    if (m_folderUrl.ends_with(L"//"))
        m_folderUrl.pop_back();

    const uint32_t result = fetchFirstPage(find);
    return result == ERROR_SUCCESS ? handOutEntry(find, info) : result;
}

uint32_t CVPortlexDirectory::FindNext(const FindRequest &find, _MELKO_FILE_INFO &info)
{
    if (isCancelled(find.cancel))
        return MELKO_ERROR_UNKNOWN;
    // The next page comes first, whatever is asked.
    if (m_nEntryIndex == m_page.size()) {
        if (const uint32_t result = fetchNextPage(find))
            return result;
    }
    // "No more entries" would end a walk that has not seen them all.
    if (!m_pConnection->hasSession())
        return MELKO_ERROR_UNKNOWN;
    return find.infoFlags != 0 ? handOutEntry(find, info) : ERROR_NO_MORE_FILES;
}

uint32_t CVPortlexDirectory::UpdateFindFileIndex(uint32_t count)
{
    m_nIndexShift += count;
    return ERROR_SUCCESS;
}

uint32_t CVPortlexDirectory::FindClose()
{
    m_page.clear();
    m_nEntryIndex = 0;
    return ERROR_SUCCESS;
}

uint32_t CVPortlexDirectory::handOutEntry(const FindRequest &find, _MELKO_FILE_INFO &info)
{
    while (true) {
        if (m_nEntryIndex == m_page.size()) {
            if (const uint32_t result = fetchNextPage(find))
                return result;
        }
        const _PLX_PATH_INFORMATION *entry = m_page.entries[m_nEntryIndex];
        if (!entry)
            return ERROR_NO_MORE_FILES;
        ++m_nEntryIndex;
        const std::wstring_view name = fieldText(entry->tszName);
        if (staysInItsFolder(name)) {
            SetPathInfo(m_folderUrl, find.infoFlags, info, *entry);
            return ERROR_SUCCESS;
        }
        logError("[MelkoAPI] CVPortlexDirectory::FindNext() invalid entry name (%s)(%s)",
                 m_strUrlPathName, name);
        // It is there, but cannot be reached by its name.
        const bool isItem = isPlainName(name, {});
        if (isItem && (find.infoFlags & MELKO_FILE_INFO_FLAG_PASSED_OVER)) {
            if (find.infoFlags & MELKO_FILE_INFO_FLAG_PATH)
                copyToField(info.tszPathName, m_folderUrl);
            info.dwFileAttributes = MELKO_FILE_ATTRIBUTE_PASSED_OVER;
            return ERROR_SUCCESS;
        }
    }
}

uint32_t CVPortlexDirectory::fetchFirstPage(const FindRequest &find)
{
    constexpr Retry kRetry{
        "[MelkoAPI] CVPortlexDirectory::FindFirst() PLXGetFolderList PLX_PARSE_XML_HTTPTRAN_QUERY_HTTP_HEADER_FAIL retry)"};

    Request request(*m_pConnection, m_strContext.c_str(), find.cancel);
    if (!request)
        return MELKO_ERROR_UNKNOWN;
    if (!folder().empty())
        return GetNodeList(request, find, true);

    // Above the shares, one list holds everything.
    EntryList shares;
    const Reply reply = repeated(kRetry, find.cancel, [&] {
        return listShares(request, shareMaskOf(find.infoFlags), find.cancel, shares);
    });
    if (!reply.isOk()) {
        logError(
            "[MelkoAPI] CVPortlexDirectory::FindFirst() (PLXGetFolderList = (share_root)(%d)(%d))",
            reply.parse, reply.status);
    }
    const uint32_t result = reply.answer();
    if (result == ERROR_SUCCESS)
        m_page.swap(shares);
    return result;
}

uint32_t CVPortlexDirectory::fetchNextPage(const FindRequest &find)
{
    if (m_page.size() == 0 || m_cursor.m_nNextStart >= m_cursor.m_nTotalCount)
        return ERROR_NO_MORE_FILES;
    if (m_nIndexShift <= m_cursor.m_nNextStart)
        m_cursor.m_nNextStart -= std::exchange(m_nIndexShift, 0);

    Request request(*m_pConnection, m_strContext.c_str(), find.cancel);
    const uint32_t result = request ? GetNodeList(request, find, false) : ERROR_INVALID_PARAMETER;
    if (result == ERROR_SUCCESS)
        return m_page.size() != 0 ? ERROR_SUCCESS : ERROR_NO_MORE_FILES;
    logError(
        "[MelkoAPI] CVPortlexDirectory::FindNext() (GetNodeList(strUrlPathName=%s) failed(%d))",
        folder(), result);
    return result;
}

uint32_t CVPortlexDirectory::GetNodeList(Request &request, const FindRequest &find, bool isFirst)
{
    constexpr int kRounds = 5;
    const Retry retry{
        "[MelkoAPI] CVPortlexDirectory::GetNodeList() PLXGetNodeList PLX_PARSE_XML_HTTPTRAN_QUERY_HTTP_HEADER_FAIL (nGetItemNum=%d) retry)",
        find.pageSize};
    if (isEmpty(request.host()) || request.port() == 0)
        return ERROR_INVALID_PARAMETER;

    const std::wstring path = folder();
    uint32_t pageSize =
        find.pageSize > 0 ? find.pageSize : std::max(m_pConnection->pageSize(), kSmallPage);
    EntryList page;
    Cursor cursor;
    const auto ask = [&] {
        page.clear();
        cursor = m_cursor;
        return request.send(PLXGetNodeList, L"*", path.c_str(), m_dwListMode, PLX_PATH_INFO_ALL,
                            find.cancel, pageSize, find.listFlag, request.status(),
                            isFirst ? &cursor.m_nTotalCount : nullptr, &cursor.m_nNextStart,
                            &page.count, &cursor.m_dwPageInfo1, &cursor.m_dwPageInfo2,
                            &page.entries);
    };

    Reply reply;
    for (int round = 0; round < kRounds && !bringsPage(reply) && !isCancelled(find.cancel);
         ++round) {
        reply = repeated(retry, find.cancel, ask);
        if (!reply.isTimedOut())
            continue;
        // A smaller page may get through.
        logDebug(
            "[MelkoAPI] CVPortlexDirectory::GetNodeList() (PLXGetNodeList(Retry) = (%s)(%d)(%d)(%d)(PLX_PARSE_XML_HTTPTRAN_QUERY_HTTP_HEADER_FAIL))",
            path, m_pConnection->pageSize(), find.pageSize, pageSize);
        m_pConnection->withState([](State &state) { state.m_nPageSize = kSmallPage; });
        pageSize = std::min(pageSize, kSmallPage);
        reply = repeated(retry, find.cancel, ask);
    }

    if (!bringsPage(reply) || reply.wasCancelled) {
        logError(
            "[MelkoAPI] CVPortlexDirectory::GetNodeList() (PLXGetNodeList = (%s)(%d)(%d)(%d)(%d)(%d))",
            path, m_pConnection->pageSize(), find.pageSize, pageSize, reply.parse, reply.status);
        return reply.ifReliable(reply.status);
    }
    m_page.swap(page);
    m_cursor = cursor;
    m_nEntryIndex = 0;
    return ERROR_SUCCESS;
}
