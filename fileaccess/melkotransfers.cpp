// The exported transfers between local files and a NAS, which never leave half a file at the
// destination: the NAS sees to that for an upload, a temporary file for a download.

#include "melkoapi.h"

#include "copyloop.h"
#include "dklog.h"
#include "dkutility.h"
#include "dkwait.h"
#include "handles.h"
#include "local/localfs.h"
#include "melkoutils.h"

using namespace Dravik;
using namespace std::chrono_literals;
using LocalFs::Item;

namespace {

/// The log lines that the plain and the resumable transfer each have.
struct Lines
{
    const char *sameConnection;
    const char *destinationExists;
    const char *noTemporaryName;
    const char *cannotCreate;
    const char *measured;
    const char *space;
    const char *diskFull;
    const char *downloadFailed;
    const char *cannotSetTime;
    const char *cannotReopen;
    const char *cannotMoveAside;
};

constexpr Lines kPlainLines = {
    "[MelkoAPI] MelkoCopyandMoveFileToPath(pSrcConnection==pDestConnection)(ERROR_NOT_SUPPORTED)",
    "[MelkoAPI] MelkoCopyandMoveFileToPath(COPY_FILE_FAIL_IF_EXISTS)(Destination file exist(%s))",
    "[MelkoAPI] MelkoCopyandMoveFileToPath(GenerateRandomFileName Failed)(%d)",
    "[MelkoAPI] MelkoCopyandMoveFileToPath(OpenFile Failed)(%d)",
    "[MelkoAPI] MelkoCopyandMoveFileToPath Free Space:%lld MB",
    "[MelkoAPI] MelkoCopyandMoveFileToPath Free Space:%lld, Reserve Disk Size:%lld",
    "[MelkoAPI] MelkoCopyandMoveFileToPath(ERROR_DISK_FULL)(%s) Free Space:%lld, Reserve Disk Size:%lld",
    "[MelkoAPI] MelkoCopyandMoveFileToPath(CopyMoveTo Failed)(%d)(DestPath=%s)(TempFilePath=%s)",
    "[MelkoAPI] MelkoCopyandMoveFileToPath(SetFileTime Failed)(%d)(DestPath=%s)(TempFilePath=%s)",
    "[MelkoAPI] MelkoCopyandMoveFileToPath(OpenFile Failed)(%d)(DestPath=%s)(TempFilePath=%s)",
    "[MelkoAPI] MelkoCopyandMoveFileToPath(MoveFileToPath Failed)(%d)(DestPath=%s)(ConflictPath=%s)",
};

constexpr Lines kResumableLines = {
    "[MelkoAPI] MelkoResumeCopyandMoveFileToPath(pSrcConnection==pDestConnection)(ERROR_NOT_SUPPORTED)",
    "[MelkoAPI] MelkoResumeCopyandMoveFileToPath(COPY_FILE_FAIL_IF_EXISTS)(Destination file exist(%s))",
    "[MelkoAPI] MelkoResumeCopyandMoveFileToPath(GenerateRandomFileName Failed)(%d)",
    "[MelkoAPI] MelkoResumeCopyandMoveFileToPath(OpenFile Failed)(%d)",
    "[MelkoAPI] MelkoResumeCopyandMoveFileToPath Free Space:%lld MB",
    "[MelkoAPI] MelkoResumeCopyandMoveFileToPath Free Space:%lld, Reserve Disk Size:%lld",
    "[MelkoAPI] MelkoResumeCopyandMoveFileToPath(ERROR_DISK_FULL)(%s) Free Space:%lld, Reserve Disk Size:%lld",
    "[MelkoAPI] MelkoResumeCopyandMoveFileToPath(ResumeCopyMoveTo Failed)(%d)(DestPath=%s)(TempFilePath=%s)",
    "[MelkoAPI] MelkoResumeCopyandMoveFileToPath(SetFileTime Failed)(%d)(DestPath=%s)(TempFilePath=%s)",
    "[MelkoAPI] MelkoResumeCopyandMoveFileToPath(OpenFile Failed)(%d)(DestPath=%s)(TempFilePath=%s)",
    "[MelkoAPI] MelkoResumeCopyandMoveFileToPath(MoveFileToPath Failed)(%d)(DestPath=%s)(ConflictPath=%s)",
};

/// What the caller asks for, in either direction.
struct Order
{
    const Lines &lines;
    CVFile *source;
    CVConnection &to;
    LPCTSTR tempFolder;
    LPCTSTR tempName;
    LPCTSTR destPath;
    LPCTSTR conflictName;
    int64_t reserve;
    int64_t size;
    FileTimes times;
    Transfer transfer;
    /// What a download may replace, where the caller knows it.
    std::optional<Profile> compared = std::nullopt;

    CVConnection &from() const { return *source->GetConnection(); }
    bool isUpload() const { return isNasScheme(to.GetScheme()); }
    bool isDownload() const { return isNasScheme(from().GetScheme()) && !isEmpty(tempFolder); }

    UploadTarget uploadTarget() const
    {
        return {tempFolder, tempName, destPath, conflictName, size, times.lastWrite};
    }

    /// Opens a path on the destination's side.
    uint32_t open(LPCTSTR path, uint32_t disposition, OwnedFile &file, uint32_t kind = 0) const
    {
        constexpr bool kCheckCase = true;
        return openOwned(to, transfer.openRequest(path, disposition, kind, kCheckCase), file);
    }

    uint32_t check() const
    {
        if (!source)
            return ERROR_INVALID_PARAMETER;
        if (!source->GetConnection() || isEmpty(destPath))
            return MELKO_ERROR_UNKNOWN;
        if (&from() == &to) {
            logError(lines.sameConnection);
            return ERROR_NOT_SUPPORTED;
        }
        if (transfer.failsIfExists() && destinationOpens())
            return refuseExistingDestination();
        return source->IsDirectory() ? ERROR_NOT_SUPPORTED : ERROR_SUCCESS;
    }

    bool destinationOpens() const
    {
        OwnedFile existing;
        const uint32_t kind = source->IsDirectory() ? FILE_LIST_DIRECTORY : 0;
        return open(destPath, OPEN_EXISTING, existing, kind) == ERROR_SUCCESS;
    }

    uint32_t refuseExistingDestination() const
    {
        logError(lines.destinationExists, destPath);
        return ERROR_ALREADY_EXISTS;
    }
};

/// Brings a NAS file into a temporary file, and moves that onto the destination once it is whole.
class Download
{
public:
    explicit Download(const Order &order) : m_order(order), m_tempFolder(order.tempFolder)
    {
        if (!m_tempFolder.ends_with(L'/'))
            m_tempFolder += L'/';
    }

    uint32_t run()
    {
        noteDestination();
        if (const uint32_t result = createTemporaryFile())
            return result;
        if (!hasRoom())
            return endWith(ERROR_DISK_FULL);
        const uint32_t result =
            finish(m_order.from().CopyMoveTo(m_order.source, target(), m_order.transfer));
        return result == ERROR_FILE_NOT_FOUND ? ERROR_RETRY : endWith(result);
    }

    /// `tempName` names the file of an earlier attempt, and receives the name of a new one.
    uint32_t resume(wchar_t *tempName, int64_t offset)
    {
        noteDestination();
        const bool isKept = !isEmpty(tempName) && takeUpTemporaryFile(tempName, offset);
        if (const uint32_t result = isKept ? ERROR_SUCCESS : startAnew(tempName))
            return result;
        if (!hasRoom())
            return isKept ? ERROR_DISK_FULL : endWith(ERROR_DISK_FULL);
        const uint32_t result = finish(
            m_order.from().ResumeCopyMoveTo(m_order.source, target(), m_offset, m_order.transfer));
        return result == ERROR_RETRY ? result : endWith(result);
    }

private:
    DownloadTarget target() const { return {.path = m_tempPath.c_str(), .size = m_order.size}; }

    /// The version that the caller compared, or else what stands at the destination as the download
    /// begins, so that the move replaces only that: a file edited, or made, since stays. Nothing to
    /// hold to where a folder or what cannot be looked at stands there.
    void noteDestination()
    {
        constexpr int64_t kNoFile = -1; // No file has this size, so any that appears is kept.
        if (m_order.compared) {
            m_replaces = m_order.compared;
            return;
        }
        const Item existing(canonicalPath(m_order.destPath, false));
        if (existing.isFile() && !existing.isLink())
            m_replaces = Profile{existing.times().lastWrite, existing.size()};
        else if (isAbsent(existing.result()))
            m_replaces = Profile{.size = kNoFile};
    }

    int64_t bytesToCome() const
    {
        return m_offset > 0 && m_offset < m_order.size ? m_order.size - m_offset : m_order.size;
    }

    std::wstring temporaryPath() const { return canonicalPath(m_tempPath, false); }

    /// Those of the file that the download replaces. A new file keeps those it was created with.
    std::optional<mode_t> replacedPermissions() const
    {
        return LocalFs::permissionsOfFile(canonicalPath(m_order.destPath, false));
    }

    uint32_t endWith(uint32_t result) const
    {
        if (result != ERROR_SUCCESS)
            deleteTemporaryFile();
        return result;
    }

    void deleteTemporaryFile() const
    {
        m_order.to.DeletePath({.path = m_tempPath.c_str(), .context = m_order.transfer.context});
    }

    void makeFolder(const std::wstring &path) const
    {
        OwnedFile folder;
        m_order.open(path.c_str(), OPEN_ALWAYS, folder, FILE_LIST_DIRECTORY);
    }

    uint32_t createTemporaryFile()
    {
        constexpr int kAttempts = 5;
        uint32_t result = MELKO_ERROR_UNKNOWN;
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            if (QString path; GenerateRandomFileName(toQString(m_tempFolder), path)) {
                m_tempPath = toWide(path);
                OwnedFile file;
                result = m_order.open(m_tempPath.c_str(), CREATE_NEW, file);
                if (result == ERROR_SUCCESS) {
                    // Nobody else reads along while the data for a private file arrives.
                    if (replacedPermissions())
                        LocalFs::setPermissions(temporaryPath(), S_IRUSR | S_IWUSR);
                    break;
                }
                if (isAbsent(result)) {
                    logError(m_order.lines.cannotCreate, result);
                    makeFolder(m_tempFolder);
                }
            } else {
                logError(m_order.lines.noTemporaryName, result);
            }
            pauseFor(100ms, m_order.transfer.cancel);
        }
        return result;
    }

    uint32_t startAnew(wchar_t *tempName)
    {
        const uint32_t result = createTemporaryFile();
        if (result != ERROR_SUCCESS) {
            logError("[MelkoAPI] MelkoResumeCopyandMoveFileToPath(pTempDestFile = NULL)(%s)",
                     m_order.destPath);
        } else if (tempName) {
            std::wcscpy(tempName, m_tempPath.c_str() + m_tempFolder.size());
        }
        return result;
    }

    /// Whether the temporary path still names a plain file. What a link leads to, or anything
    /// else that stands there, is no download's to write to or to move.
    bool isPlainTemporaryFile() const
    {
        const Item item(temporaryPath());
        return item.isFile() && !item.isLink();
    }

    /// False unless the file is there, a plain file, and reaches to the offset. Anything else at
    /// that name is left as it is.
    bool takeUpTemporaryFile(std::wstring_view name, int64_t offset)
    {
        // The key may be an upload id that a NAS has chosen; it must not lead to another folder.
        const bool isName = name.find_first_of(L"/\\") == name.npos;
        m_tempPath = m_tempFolder + std::wstring(name);
        if (const Item item(temporaryPath());
            isName && (item.isLink() || item.isUnknown() || (item.exists() && !item.isFile()))) {
            logError(
                "[MelkoAPI] MelkoResumeCopyandMoveFileToPath(OpenFile)(%d)(DestPathName=%s)(TempFileName=%s)",
                ERROR_INVALID_NAME, m_order.destPath, name);
            return false;
        }
        OwnedFile file;
        if (const uint32_t result = isName ? m_order.open(m_tempPath.c_str(), OPEN_EXISTING, file)
                                           : ERROR_INVALID_NAME) {
            logError(
                "[MelkoAPI] MelkoResumeCopyandMoveFileToPath(OpenFile)(%d)(DestPathName=%s)(TempFileName=%s)",
                result, m_order.destPath, name);
            return false;
        }
        if (int64_t size = 0; file->GetSize(nullptr, size) != ERROR_SUCCESS || size < offset) {
            file.reset();
            deleteTemporaryFile();
            return false;
        }
        m_offset = offset;
        return true;
    }

    /// Whether the reserve stays free. The disk is asked only now and then.
    bool hasRoom() const
    {
        constexpr int64_t kDownloadsPerMeasurement = 100;
        if (m_order.reserve <= 0)
            return true;
        int64_t available = std::atomic_ref(freeSpace).load();
        if (available < 0 || std::atomic_ref(downloadFileCount).load() > kDownloadsPerMeasurement)
            available = measureFreeSpace();
        logDebug(m_order.lines.space, available, m_order.reserve);
        if (available >= m_order.reserve && available - m_order.reserve >= bytesToCome())
            return true;
        logError(m_order.lines.diskFull, m_order.destPath, available, m_order.reserve);
        return false;
    }

    int64_t measureFreeSpace() const
    {
        constexpr int64_t kMegabyte = 1'000'000;
        int64_t total = 0, available = -1;
        GetFreeTotalSpace(toQString(canonicalPath(m_tempFolder, true)), total, available);
        std::atomic_ref(freeSpace).store(available);
        std::atomic_ref(downloadFileCount).store(0);
        logDebug(m_order.lines.measured, available / kMegabyte);
        return available;
    }

    /// Takes the result of the download itself.
    uint32_t finish(uint32_t downloaded) const
    {
        if (downloaded != ERROR_SUCCESS)
            return failure(m_order.lines.downloadFailed, downloaded);
        // Its times are set and it is moved by name, which another program may have taken.
        if (!isPlainTemporaryFile())
            return failure(m_order.lines.cannotReopen, MELKO_ERROR_MOVE_FAILED);
        if (const uint32_t result = setTimes())
            return failure(m_order.lines.cannotSetTime, result);
        if (Utility::getInstance()->checkCaseDisMatch(toQString(m_order.destPath))) {
            logDebug(
                "[MelkoAPI] MelkoCopyandMoveFileToPath ERROR_INVALID_ACCESS (CaseDisMatch)(lpDestPathName=%s)",
                m_order.destPath);
            return ERROR_INVALID_ACCESS;
        }
        return moveIntoPlace();
    }

    uint32_t failure(const char *line, uint32_t result) const
    {
        logError(line, result, m_order.destPath, m_tempPath);
        return result;
    }

    uint32_t setTimes() const
    {
        OwnedFile file;
        if (const uint32_t result = m_order.open(m_tempPath.c_str(), OPEN_EXISTING, file))
            return result;
        return m_order.to.SetFileTime(file.get(), m_order.times, m_order.transfer.cancel);
    }

    uint32_t moveIntoPlace() const
    {
        OwnedFile file;
        if (const uint32_t result = m_order.open(m_tempPath.c_str(), OPEN_EXISTING, file))
            return failure(m_order.lines.cannotReopen, result);
        // The last look at the flag: once the old file is aside, the new one has to follow.
        if (isCancelled(m_order.transfer.cancel))
            return ERROR_REQUEST_ABORTED;
        if (const std::optional<mode_t> permissions = replacedPermissions())
            LocalFs::setPermissions(temporaryPath(), *permissions);
        if (const uint32_t result = clearDestination())
            return result;
        if (const uint32_t result = move(std::move(file), m_order.destPath)) {
            return failure(
                "[MelkoAPI] MelkoCopyandMoveFileToPath(MoveFileToPath Failed)(%d)(DestPath=%s)(TempFilePath=%s)",
                result);
        }
        std::atomic_ref(freeSpace) -= bytesToCome();
        ++std::atomic_ref(downloadFileCount);
        return ERROR_SUCCESS;
    }

    /// Afterwards the destination's folder exists, and a file at its path may be replaced.
    uint32_t clearDestination() const
    {
        const std::wstring path = canonicalPath(m_order.destPath, false);
        const std::wstring folder = LocalFs::folderOf(path);
        // Looked at, not opened: a file that cannot be read is worth keeping too.
        const Item existing(path);
        if (isAbsent(existing.result()) || existing.isDirectory()) {
            makeFolder(folder);
            return ERROR_SUCCESS;
        }
        if (isEmpty(m_order.conflictName)) {
            return m_order.transfer.failsIfExists() && existing.exists()
                       ? m_order.refuseExistingDestination()
                       : ERROR_SUCCESS;
        }
        const std::wstring conflictPath = canonicalPath(folder + m_order.conflictName, false);
        const uint32_t result = moveAside(conflictPath);
        if (result != ERROR_SUCCESS)
            logError(m_order.lines.cannotMoveAside, result, m_order.destPath, conflictPath);
        return result;
    }

    uint32_t moveAside(const std::wstring &conflictPath) const
    {
        if (const Item other(conflictPath); other.exists() || other.isLink())
            return ERROR_ALREADY_EXISTS;
        OwnedFile existing;
        if (const uint32_t result = m_order.open(m_order.destPath, MELKO_OPEN_AS_IS, existing))
            return result;
        return move(std::move(existing), conflictPath.c_str());
    }

    uint32_t move(OwnedFile file, LPCTSTR path) const
    {
        CVFile *moving = file.release();
        const uint32_t result =
            m_order.to.MoveFileToPath(moving, path,
                                      {.copyFlags = COPY_FILE_FAIL_IF_EXISTS,
                                       .context = m_order.transfer.context,
                                       .replaces = m_replaces ? &*m_replaces : nullptr});
        file.reset(moving);
        return result;
    }

    const Order &m_order;
    std::wstring m_tempFolder; ///< With its trailing '/'.
    std::wstring m_tempPath;
    int64_t m_offset = 0;
    std::optional<Profile> m_replaces;
};

uint32_t transferWhole(const Order &order)
{
    if (const uint32_t result = order.check())
        return result;
    logDebug("[MelkoAPI] MelkoCopyandMoveFileToPath(DestPath=%s)", order.destPath);
    if (!order.isUpload())
        return order.isDownload() ? Download(order).run() : ERROR_INVALID_PARAMETER;

    const uint32_t result = readUnchanged(*order.source, [&] {
        return order.to.CopyMoveFrom(order.source, order.uploadTarget(), order.transfer);
    });
    if (result != ERROR_SUCCESS) {
        logError(
            "[MelkoAPI] MelkoCopyandMoveFileToPath(ResumeCopyFrom)(%d)(DestPathName=%s)(TempFileName=%s)",
            result, order.destPath, order.tempName);
    }
    return result;
}

uint32_t transferFrom(int64_t offset, wchar_t *key, const Order &order)
{
    if (const uint32_t result = order.check())
        return result;
    logDebug("[MelkoAPI] MelkoResumeCopyandMoveFileToPath(DestPath=%s)(offset=%lld)",
             order.destPath, offset);
    if (!order.isUpload())
        return order.isDownload() ? Download(order).resume(key, offset) : ERROR_INVALID_PARAMETER;

    const uint32_t result = readUnchanged(*order.source, [&] {
        return order.to.ResumeCopyMoveFrom(order.source, order.uploadTarget(), key, offset,
                                           order.transfer);
    });
    if (result != ERROR_SUCCESS) {
        logError(
            "[MelkoAPI] MelkoResumeCopyandMoveFileToPath(ResumeCopyMoveFrom)(%d)(DestPathName=%s)(TempFileName=%s)",
            result, order.destPath, order.tempName);
    }
    return result;
}

} // namespace

namespace {

std::optional<Profile> comparedVersion(int64_t lastWriteTime, int64_t size)
{
    return Profile{lastWriteTime, size};
}

} // namespace

uint32_t MelkoCopyandMoveFileToPath(HANDLE source, HANDLE destConnection, LPCTSTR tempFolder,
                                    LPCTSTR tempName, LPCTSTR destPath, LPCTSTR conflictName,
                                    int64_t reserve, LPMELKO_PROGRESS_ROUTINE routine,
                                    void *routineContext, bool *cancel, uint32_t copyFlags,
                                    int64_t size, int64_t creationTime, int64_t lastAccessTime,
                                    int64_t lastWriteTime, LPCTSTR context)
{
    const FileTimes times{creationTime, lastAccessTime, lastWriteTime};
    const Transfer transfer{routine, routineContext, cancel, copyFlags, context};
    return guarded([&] {
        return transferWhole({kPlainLines, fileOf(source), connectionOf(destConnection), tempFolder,
                              tempName, destPath, conflictName, reserve, size, times, transfer});
    });
}

uint32_t MelkoResumeCopyandMoveFileToPath(HANDLE source, HANDLE destConnection, LPCTSTR tempFolder,
                                          wchar_t *tempName, LPCTSTR destPath, LPCTSTR conflictName,
                                          int64_t offset, int64_t reserve,
                                          LPMELKO_PROGRESS_ROUTINE routine, void *routineContext,
                                          bool *cancel, uint32_t copyFlags, int64_t size,
                                          int64_t creationTime, int64_t lastAccessTime,
                                          int64_t lastWriteTime, LPCTSTR context)
{
    const FileTimes times{creationTime, lastAccessTime, lastWriteTime};
    const Transfer transfer{routine, routineContext, cancel, copyFlags, context};
    return guarded([&] {
        return transferFrom(offset, tempName,
                            {kResumableLines, fileOf(source), connectionOf(destConnection),
                             tempFolder, tempName, destPath, conflictName, reserve, size, times,
                             transfer});
    });
}

uint32_t MelkoCopyandMoveFileToPathWithCheckProfile(
    HANDLE source, HANDLE destConnection, LPCTSTR tempFolder, LPCTSTR tempName, LPCTSTR destPath,
    LPCTSTR conflictName, int64_t reserve, LPMELKO_PROGRESS_ROUTINE routine, void *routineContext,
    bool *cancel, uint32_t copyFlags, int64_t size, int64_t creationTime, int64_t lastAccessTime,
    int64_t lastWriteTime, LPCTSTR context, int64_t destLastWriteTime, int64_t destSize)
{
    const FileTimes times{creationTime, lastAccessTime, lastWriteTime};
    const Transfer transfer{routine, routineContext, cancel, copyFlags, context};
    return guarded([&] {
        return transferWhole({kPlainLines, fileOf(source), connectionOf(destConnection), tempFolder,
                              tempName, destPath, conflictName, reserve, size, times, transfer,
                              comparedVersion(destLastWriteTime, destSize)});
    });
}

uint32_t MelkoResumeCopyandMoveFileToPathWithCheckProfile(
    HANDLE source, HANDLE destConnection, LPCTSTR tempFolder, wchar_t *tempName, LPCTSTR destPath,
    LPCTSTR conflictName, int64_t offset, int64_t reserve, LPMELKO_PROGRESS_ROUTINE routine,
    void *routineContext, bool *cancel, uint32_t copyFlags, int64_t size, int64_t creationTime,
    int64_t lastAccessTime, int64_t lastWriteTime, LPCTSTR context, int64_t destLastWriteTime,
    int64_t destSize)
{
    const FileTimes times{creationTime, lastAccessTime, lastWriteTime};
    const Transfer transfer{routine, routineContext, cancel, copyFlags, context};
    return guarded([&] {
        return transferFrom(offset, tempName,
                            {kResumableLines, fileOf(source), connectionOf(destConnection),
                             tempFolder, tempName, destPath, conflictName, reserve, size, times,
                             transfer, comparedVersion(destLastWriteTime, destSize)});
    });
}
