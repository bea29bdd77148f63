#include "VQtFile.h"

#include "VQtConnection.h"
#include "dkstrings.h"
#include "melkoutils.h"

#include <algorithm>
#include <cstring>

using namespace Dravik;
using LocalFs::Item;

namespace {

/// Looks at the item at `path` and hands it to `take` where it exists.
template <typename Take>
uint32_t lookAt(const std::wstring &path, Take take)
{
    if (path.empty())
        return MELKO_ERROR_UNKNOWN;
    const Item item(path);
    if (item.exists())
        take(item);
    return item.result();
}

} // namespace

CVQtFileBase::CVQtFileBase(bool isDirectory, CVQtConnection *connection)
    : CVFileBase(isDirectory, connection), m_pConnection(connection)
{}

uint32_t CVQtFileBase::CanonicalizePathName(LPCTSTR path, uint32_t type, bool isDirectory,
                                            std::wstring &out)
{
    if (type > MELKO_SCHEME_4)
        return ERROR_INVALID_PARAMETER;
    out = canonicalPath(textOf(path), isDirectory);
    return ERROR_SUCCESS;
}

uint32_t CVQtFileBase::ExtendPathName(LPCTSTR path, bool localForm, std::wstring &out)
{
    constexpr std::wstring_view kShareMark = LR"(\\)";
    const std::wstring_view prefix = localForm ? LR"(\\?\)" : LR"(\\?\UNC\)";
    const std::wstring_view given = textOf(path);
    if (given.size() <= (localForm ? 0 : kShareMark.size()))
        return MELKO_ERROR_UNKNOWN;

    out.reserve(prefix.size() + given.size());
    out = given;
    std::ranges::replace(out, L'/', L'\\');
    if (out.find(prefix) == out.npos) {
        const bool namesShare = !localForm && out.find(kShareMark) != out.npos;
        out.replace(0, namesShare ? kShareMark.size() : 0, prefix);
    }
    return ERROR_SUCCESS;
}

bool CVQtFileBase::IsPathValid(LPCTSTR path)
{
    return Item(textOf(path)).exists();
}

uint32_t CVQtFileBase::Open(std::wstring_view path, uint32_t pathFlags)
{
    if (!m_strPathName.empty() || !m_strExtUncPathName.empty())
        return MELKO_ERROR_UNKNOWN;
    if (const uint32_t result = CVFileBase::Open(canonicalPath(path, m_isDirectory), pathFlags))
        return result;
    const bool isLocal = m_pConnection->GetScheme() == MELKO_SCHEME_LOCAL;
    if (const uint32_t result =
            ExtendPathName(m_fullPathName.c_str(), isLocal, m_strExtUncPathName))
        return result;
    m_strCurrentItemPath = m_strPathName = m_fullPathName;
    return ERROR_SUCCESS;
}

uint32_t CVQtFileBase::describeOpened(const OpenRequest &request, const Item &item)
{
    if (request.wantsInfo()) {
        const uint32_t asked = request.infoFlags;
        const bool withReadOnly = (asked & MELKO_FILE_INFO_FLAG_ATTRIBUTES)
                                  || !(asked & MELKO_FILE_INFO_FLAG_NO_ACCESS_CHECK);
        const uint32_t flags = asked | MELKO_FILE_INFO_FLAG_ATTRIBUTES;
        if (const uint32_t result = describe(item, flags, *request.info, withReadOnly))
            return result;
        if (item.isDirectory() != m_isDirectory)
            return m_isDirectory ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
    }
    m_bCheckCase = request.checkCase;
    return ERROR_SUCCESS;
}

uint32_t CVQtFileBase::Close()
{
    if (m_strPathName.empty() || m_strExtUncPathName.empty())
        return MELKO_ERROR_UNKNOWN;
    if (const uint32_t result = CVFileBase::Close())
        return result;
    m_strPathName.clear();
    m_strExtUncPathName.clear();
    m_bCheckCase = false;
    return ERROR_SUCCESS;
}

uint32_t CVQtFileBase::GetInformation(uint32_t infoFlags, bool *, _MELKO_FILE_INFO &info)
{
    return describe(Item(m_strPathName), infoFlags, info);
}

uint32_t CVQtFileBase::describe(const Item &item, uint32_t infoFlags, _MELKO_FILE_INFO &info,
                                bool withReadOnly)
{
    std::memset(&info, 0, sizeof info);
    if (m_strPathName.empty())
        return MELKO_ERROR_UNKNOWN;
    if (!item.exists())
        return m_isDirectory && !item.isUnknown() ? ERROR_PATH_NOT_FOUND : item.result();

    if (infoFlags & MELKO_FILE_INFO_FLAG_PATH)
        copyToField(info.tszPathName, m_fullPathName);
    item.describe(infoFlags, info, withReadOnly);
    if (infoFlags & MELKO_FILE_INFO_FLAG_ACCESS_RIGHT)
        GetFolderAccessRight(nullptr, info.dwAccessRight);
    return ProcessInfoFlags(infoFlags, info);
}

uint32_t CVQtFileBase::ProcessInfoFlags(uint32_t infoFlags, _MELKO_FILE_INFO &info) const
{
    LocalFs::describeName(LocalFs::nameOf(m_relativePathName), infoFlags, info);
    return ERROR_SUCCESS;
}

uint32_t CVQtFileBase::GetFolderAccessRight(bool *, uint32_t &right)
{
    right = LocalFs::accessRightOf(m_strCurrentItemPath);
    return ERROR_SUCCESS;
}

uint32_t CVQtFileBase::GetAttributes(uint32_t &attributes)
{
    return lookAt(m_strPathName, [&](const Item &item) { attributes = item.attributes(); });
}

uint32_t CVQtFileBase::GetTime(FileTimes &times, bool *)
{
    return lookAt(m_strPathName, [&](const Item &item) { times = item.times(); });
}

uint32_t CVQtFileBase::GetSize(bool *, int64_t &size)
{
    if (m_strPathName.empty())
        return MELKO_ERROR_UNKNOWN;
    const Item item(m_strPathName);
    if (item.isUnknown())
        return item.result();
    if (!item.isFile())
        return item.isDirectory() ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
    size = item.size();
    return ERROR_SUCCESS;
}
