#include "VQtDirectory.h"

#include "dklog.h"
#include "dkwait.h"
#include "melkoutils.h"

#include <algorithm>

using namespace Dravik;
using LocalFs::Entry;
using LocalFs::Item;

namespace {

/// Orders characters as UTF-16 does, where those beyond U+FFFF come before U+E000.
wchar_t utf16Rank(wchar_t character)
{
    constexpr wchar_t kBeyondUnicode = 0x110000;
    return character >= 0xE000 && character <= 0xFFFF ? character + kBeyondUnicode : character;
}

bool isListedBefore(const Entry &a, const Entry &b)
{
    if (a.isDirectory != b.isDirectory)
        return a.isDirectory;
    return std::ranges::lexicographical_compare(b.name, a.name, {}, utf16Rank, utf16Rank);
}

} // namespace

CVQtDirectory::CVQtDirectory(CVQtConnection *connection) : CVQtFileBase(true, connection) {}

CVQtDirectory::~CVQtDirectory()
{
    CVQtDirectory::Close();
}

uint32_t CVQtDirectory::CreatePath(LPCTSTR path)
{
    const bool exists = LocalFs::makeFolders(canonicalPath(textOf(path), true));
    return exists ? ERROR_SUCCESS : MELKO_ERROR_UNKNOWN;
}

uint32_t CVQtDirectory::RemovePath(LPCTSTR path)
{
    return LocalFs::removeTree(canonicalPath(textOf(path), false));
}

uint32_t CVQtDirectory::Open(const OpenRequest &request)
{
    if (request.existed)
        *request.existed = false;
    if (const uint32_t result = Open(textOf(request.path), request.pathFlags))
        return result;

    Item item(m_strPathName);
    if (item.isUnknown())
        return item.result();
    if (request.existed)
        *request.existed = item.isDirectory();
    if (const uint32_t result = applyDisposition(request.disposition, item))
        return result;
    if (!item.isDirectory() || request.disposition == CREATE_ALWAYS)
        item = Item(m_strPathName);
    if (!item.isDirectory())
        return item.isUnknown() ? item.result() : ERROR_PATH_NOT_FOUND;

    auto folder = std::make_unique<QDir>(toQString(m_strPathName));
    logDebug("[MelkoAPI] CVQtDirectory::Open (strPathName=%s)", folder->path());
    if (const uint32_t result = describeOpened(request, item))
        return result;
    m_pDir = std::move(folder);
    m_hHandle = m_pDir.get();
    return ERROR_SUCCESS;
}

uint32_t CVQtDirectory::applyDisposition(uint32_t disposition, const Item &item)
{
    const wchar_t *path = m_strPathName.c_str();
    switch (disposition) {
    case CREATE_NEW:
        // Behind its trailing slash, the path would not show a file of that name.
        if (item.exists() || IsPathValid(canonicalPath(path, false).c_str()))
            return ERROR_ALREADY_EXISTS;
        return CreatePath(path);
    case CREATE_ALWAYS:
        if (const uint32_t result = item.isDirectory() ? RemovePath(path) : ERROR_SUCCESS)
            return result;
        return CreatePath(path);
    case OPEN_ALWAYS:
        return item.isDirectory() ? ERROR_SUCCESS : CreatePath(path);
    default:
        return ERROR_SUCCESS;
    }
}

uint32_t CVQtDirectory::Close()
{
    FindClose();
    if (m_pDir)
        logDebug("[MelkoAPI] CVQtDirectory::Close (strPathName=%s)", m_pDir->path());
    m_pDir.reset();
    m_hHandle = nullptr;
    return ERROR_SUCCESS;
}

uint32_t CVQtDirectory::FindFirst(const FindRequest &request, _MELKO_FILE_INFO &info)
{
    if (!m_hHandle)
        return ERROR_INVALID_HANDLE;
    FindClose();
    if (const uint32_t result = LocalFs::listFolder(m_strPathName, m_entryList)) {
        m_entryList.clear();
        m_endOfListing = result;
    }
    std::ranges::sort(m_entryList, isListedBefore);
    return FindNext(request, info);
}

uint32_t CVQtDirectory::FindNext(const FindRequest &request, _MELKO_FILE_INFO &info)
{
    while (m_nFindIndex + 1 < std::ssize(m_entryList)) {
        if (describeEntry(m_entryList[++m_nFindIndex].name, request.infoFlags, info))
            return ERROR_SUCCESS;
        if (isCancelled(request.cancel))
            return MELKO_ERROR_UNKNOWN;
    }
    return m_endOfListing;
}

/// False for an entry that is passed over.
bool CVQtDirectory::describeEntry(const std::wstring &name, uint32_t infoFlags,
                                  _MELKO_FILE_INFO &info)
{
    if (name == L"." || name == L"..")
        return false;
    std::wstring path = m_strPathName + name;
    const Item item(path);
    if (item.isPassedOver())
        return describePassedOver(infoFlags, info);
    // Gone since the folder was read is fine; too long to ask about is not the same.
    if (item.isUnknown() || (!item.exists() && toUtf8(path).size() >= PATH_MAX))
        m_endOfListing = ERROR_ACCESS_DENIED;
    if (!item.isFile() && !item.isDirectory())
        return false;

    m_strCurrentItemPath = std::move(path);
    if (item.isDirectory())
        m_strCurrentItemPath += L'/';
    if (infoFlags & MELKO_FILE_INFO_FLAG_PATH)
        copyToField(info.tszPathName, m_strCurrentItemPath);
    item.describe(infoFlags, info);
    if (infoFlags & MELKO_FILE_INFO_FLAG_ACCESS_RIGHT)
        GetFolderAccessRight(nullptr, info.dwAccessRight);
    LocalFs::describeName(name, infoFlags, info);
    return true;
}

/// False unless the caller asked for such entries.
bool CVQtDirectory::describePassedOver(uint32_t infoFlags, _MELKO_FILE_INFO &info)
{
    if (!(infoFlags & MELKO_FILE_INFO_FLAG_PASSED_OVER))
        return false;
    m_strCurrentItemPath = m_strPathName;
    if (infoFlags & MELKO_FILE_INFO_FLAG_PATH)
        copyToField(info.tszPathName, m_strPathName);
    info.dwFileAttributes = MELKO_FILE_ATTRIBUTE_PASSED_OVER;
    return true;
}

uint32_t CVQtDirectory::FindClose()
{
    m_entryList.clear();
    m_nFindIndex = -1;
    m_endOfListing = ERROR_NO_MORE_FILES;
    return ERROR_SUCCESS;
}

uint32_t CVQtDirectory::Delete()
{
    return m_hHandle ? RemovePath(m_strPathName.c_str()) : MELKO_ERROR_UNKNOWN;
}
