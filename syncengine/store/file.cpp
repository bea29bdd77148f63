#include "store/file.h"

#include "melkoapi.h"

#include <algorithm>
#include <cstring>

namespace Keldo {

FileInfo FileInfo::of(const _MELKO_FILE_INFO &info)
{
    return {info.llFileSize,     info.llLastWriteTime,  info.llLastAccessTime,
            info.llCreationTime, info.dwFileAttributes, info.dwCheckedAccessRight};
}

bool FileInfo::matches(const FileInfo &other) const
{
    // Some file systems keep write times in steps of two seconds.
    constexpr uint64_t kTolerance = 2;
    return llFileSize == other.llFileSize
           && secondsBetween(llLastWriteTime, other.llLastWriteTime) <= kTolerance;
}

uint64_t secondsBetween(int64_t a, int64_t b)
{
    return uint64_t(std::max(a, b)) - uint64_t(std::min(a, b));
}

void clearInfo(_MELKO_FILE_INFO &info)
{
    constexpr std::size_t kNumbers = offsetof(_MELKO_FILE_INFO, reserved1);
    std::memset(reinterpret_cast<char *>(&info) + kNumbers, 0,
                offsetof(_MELKO_FILE_INFO, tszExtra) - kNumbers);
    info.tszPathName[0] = info.tszFileName[0] = info.tszAltFileName[0] = info.tszExtra[0] = L'\0';
    info.dwExtra = 0;
}

Queried queryFile(HANDLE file, bool *cancel, uint32_t infoFlags)
{
    _MELKO_FILE_INFO info;
    clearInfo(info);
    return {TolvaGetFileInformation(file, infoFlags, cancel, &info), FileInfo::of(info)};
}

Queried queryTimes(HANDLE file, bool *cancel)
{
    Queried times;
    times.result = TolvaGetFileTime(file, cancel, &times.info.llCreationTime,
                                    &times.info.llLastAccessTime, &times.info.llLastWriteTime);
    return times;
}

std::wstring pathOf(HANDLE file)
{
    return MelkoGetFilePathName(file, true);
}

uint32_t attributesOf(HANDLE file)
{
    uint32_t attributes = 0;
    return TolvaGetFileAttributes(file, &attributes) == ERROR_SUCCESS ? attributes
                                                                      : INVALID_FILE_ATTRIBUTES;
}

bool clearAttribute(HANDLE file, uint32_t attribute)
{
    const uint32_t attributes = attributesOf(file);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & attribute))
        return false;
    TolvaSetFileAttributes(file, attributes & ~attribute);
    return true;
}

void addAttribute(HANDLE file, uint32_t attribute)
{
    if (const uint32_t attributes = attributesOf(file); attributes != INVALID_FILE_ATTRIBUTES)
        TolvaSetFileAttributes(file, attributes | attribute);
}

bool Listing::next()
{
    clearInfo(m_entry);
    const uint32_t flags = m_options.infoFlags;
    // The first call fixes the mode of the whole listing.
    m_result = m_result ? TolvaFindNextFile(m_folder, flags & ~MELKO_FILE_INFO_FLAG_LIST_MODE,
                                            m_options.nextPageSize, false, m_cancel, &m_entry)
                        : TolvaFindFirstFile(m_folder, flags, L"*", m_options.firstPageSize, false,
                                             m_cancel, &m_entry);
    return m_result == ERROR_SUCCESS;
}

} // namespace Keldo
