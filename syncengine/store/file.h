#pragma once

/// Open files and folders, and what the engine knows about them.

#include "keldodll.h"

#include <optional>
#include <utility>

namespace Keldo {

inline constexpr uint32_t FILE_ATTRIBUTE_SYSTEM = 0x04;
inline constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;

// What to ask about an item.
inline constexpr uint32_t kTimeAndSize = MELKO_FILE_INFO_FLAG_TIME | MELKO_FILE_INFO_FLAG_SIZE;
inline constexpr uint32_t kFullInfo = kTimeAndSize | MELKO_FILE_INFO_FLAG_ATTRIBUTES;
/// Of a file to be copied, no more than the records take: of its attributes, which an open gives
/// all the same, only the archive bit.
inline constexpr uint32_t kSourceInfo = kTimeAndSize | MELKO_FILE_INFO_FLAG_NO_ACCESS_CHECK;
/// Of a record to be read, its size.
inline constexpr uint32_t kRecordLook =
    MELKO_FILE_INFO_FLAG_SIZE | MELKO_FILE_INFO_FLAG_NO_ACCESS_CHECK;
inline constexpr uint32_t kEntryName = MELKO_FILE_INFO_FLAG_PATH | MELKO_FILE_INFO_FLAG_ATTRIBUTES;
inline constexpr uint32_t kEntryInfo = kEntryName | kTimeAndSize;

inline constexpr int kAnyPageSize = -1;

/// Whether an open found out what is there, or a deletion left nothing.
constexpr bool isDoneOrAbsent(uint32_t result)
{
    return result == ERROR_SUCCESS || isAbsent(result);
}

/// Whether the creation of a folder has left one there.
constexpr bool isFolderThere(uint32_t creation)
{
    return creation == ERROR_SUCCESS || creation == ERROR_ALREADY_EXISTS;
}

/// The numbers of a _MELKO_FILE_INFO, without its 50 KB of names.
struct FileInfo
{
    int64_t llFileSize = 0;
    int64_t llLastWriteTime = 0;
    int64_t llLastAccessTime = 0;
    int64_t llCreationTime = 0;
    uint32_t dwFileAttributes = 0;
    uint32_t dwCheckedAccessRight = 0;

    static FileInfo of(const _MELKO_FILE_INFO &info);

    bool hasValidTime() const { return llLastWriteTime >= 0; }
    /// To the second, for telling whether one file has changed.
    bool hasSameStamp(const FileInfo &other) const
    {
        return llFileSize == other.llFileSize && llLastWriteTime == other.llLastWriteTime;
    }
    /// The rule for two sides: the same size, and write times at most 2 seconds apart.
    bool matches(const FileInfo &other) const;
};

uint64_t secondsBetween(int64_t a, int64_t b);

/// Makes a record read as empty without touching all of it.
void clearInfo(_MELKO_FILE_INFO &info);

/// A file handle that closes itself.
class File
{
public:
    File() = default;
    File(File &&other) noexcept : m_handle(other.release()) {}
    File &operator=(File &&other) noexcept
    {
        other.moveTo(m_handle);
        return *this;
    }
    ~File() { close(); }

    operator HANDLE() const { return m_handle; }
    /// For the calls that put a handle there, or use it up.
    HANDLE *slot() { return &m_handle; }
    void close() { TolvaCloseFile(&m_handle); }
    /// Hands the file to one of the job's slots, closing what that held.
    void moveTo(HANDLE &slot)
    {
        const HANDLE handle = release();
        TolvaCloseFile(&slot);
        slot = handle;
    }

private:
    HANDLE release() { return std::exchange(m_handle, nullptr); }

    HANDLE m_handle = nullptr;
};

/// Closes some of the job's slots.
template <typename... Slots>
void closeFiles(Slots &...slot)
{
    (TolvaCloseFile(&slot), ...);
}

/// The outcome of asking about an item.
struct Queried
{
    uint32_t result = ERROR_SUCCESS;
    FileInfo info;

    bool ok() const { return result == ERROR_SUCCESS; }
    /// The information, when it came and has a valid time; else null.
    const FileInfo *validInfo() const { return ok() && info.hasValidTime() ? &info : nullptr; }
};

/// The outcome of an open. There is a file exactly when it is ok().
struct Opened : Queried
{
    File file;
    bool existed = false;
};

Queried queryFile(HANDLE file, bool *cancel, uint32_t infoFlags = kTimeAndSize);
/// The three times only, by the call that a local folder does not support.
Queried queryTimes(HANDLE file, bool *cancel);
std::wstring pathOf(HANDLE file);

/// INVALID_FILE_ATTRIBUTES when they cannot be read.
uint32_t attributesOf(HANDLE file);
/// Best effort, as no backend need support it. True when the bit was set.
bool clearAttribute(HANDLE file, uint32_t attribute);
void addAttribute(HANDLE file, uint32_t attribute);

/// Steps through an open folder: `while (listing.next()) use(entry);`
class Listing
{
public:
    struct Options
    {
        uint32_t infoFlags = kEntryInfo;
        int firstPageSize = kAnyPageSize;
        int nextPageSize = kAnyPageSize;
    };

    Listing(HANDLE folder, _MELKO_FILE_INFO &entry, bool *cancel, const Options &options)
        : m_folder(folder), m_entry(entry), m_cancel(cancel), m_options(options)
    {}
    Listing(const Listing &) = delete;
    ~Listing() { TolvaFindClose(m_folder); }

    /// Fills the entry. False at the end and after a failure, which only result() tells apart.
    bool next();
    uint32_t result() const { return m_result.value_or(ERROR_SUCCESS); }
    bool reachedEnd() const { return result() == ERROR_NO_MORE_FILES; }

private:
    const HANDLE m_folder;
    _MELKO_FILE_INFO &m_entry;
    bool *const m_cancel;
    const Options m_options;
    std::optional<uint32_t> m_result;
};

} // namespace Keldo
