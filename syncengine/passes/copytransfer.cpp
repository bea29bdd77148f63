// The choice among a file's transfer paths, and those that are one call of the file layer.

#include "passes/copy.h"

using namespace Dravik;
using namespace Keldo;

namespace {

bool isResumable(const Job &job, const FileInfo &source)
{
    return job.dwResumeThreshold != 0 && source.llFileSize >= job.dwResumeThreshold;
}

Transferred copyDirectly(Job &job)
{
    KeptFiles kept(job);
    const Finding inTheWay = KeptFiles::isInTheWay(job, job.tszDestFile);
    if (const uint32_t failure = inTheWay.yes() ? kept.makeWay() : inTheWay.result)
        return {failure};

    // Half a file would pass for the destination's own work in the next run. Only a copy from
    // another connection onto a disk can leave one.
    const Tree dest = Tree::destination(job);
    const bool mayLeaveNewFile = dest.isOnDisk() && job.hSrcConnection != job.hDestConnection
                                 && dest.hasFile(job.tszDestFile).no();
    uint32_t result = copyOver(job.hSrcOpenFile, dest, job.tszDestFile, &job, &job.hDestOpenFile);
    if (result == ERROR_SUCCESS)
        result = finishWriting(dest, job.hDestOpenFile);
    if (result != ERROR_SUCCESS) {
        if (mayLeaveNewFile)
            removePartialCopy(dest, job.tszDestFile);
        kept.putBack();
        return {result};
    }
    return {result, {}, kept.movedAside()};
}

Transferred copyThroughTemporaryFile(Job &job, const FileInfo &source, const FileInfo *compared)
{
    Transferred transferred;
    transferred.result =
        Engine::copy_file_with_locked(job, source, &transferred.movedAside, compared);
    // A local move keeps the times that the temporary file was given.
    transferred.hasTimes = transferred.result == ERROR_SUCCESS && Tree::destination(job).isLocal();
    logDebug("[KeldoDLL] copy_file_with_locked (Status=%d, SrcFile=%s, DestFile=%s)",
             transferred.result, job.tszSrcFile, job.tszDestFile);
    return transferred;
}

// ---- Copy-and-move, whole or resumable ----------------------------------------------------------

/// A download replaces only the version that was compared, where that is known.
uint32_t moveWhole(Job &job, const FileInfo &source, LPCTSTR conflictName, const FileInfo *compared)
{
    const uint32_t result =
        compared ? MelkoCopyandMoveFileToPathWithCheckProfile(
            job.hSrcOpenFile, job.hDestConnection, job.tszDestTempDir,
            job.ResumeFileInfo.tszTempFileName, job.tszDestFile, conflictName, job.llReserveBytes,
            Engine::copy_file_progress_callback, &job, &job.bCancel, 0, source.llFileSize,
            source.llCreationTime, source.llLastAccessTime, source.llLastWriteTime,
            job.tszExtraString, compared->llLastWriteTime, compared->llFileSize)
                 : MelkoCopyandMoveFileToPath(
                     job.hSrcOpenFile, job.hDestConnection, job.tszDestTempDir,
                     job.ResumeFileInfo.tszTempFileName, job.tszDestFile, conflictName,
                     job.llReserveBytes, Engine::copy_file_progress_callback, &job, &job.bCancel, 0,
                     source.llFileSize, source.llCreationTime, source.llLastAccessTime,
                     source.llLastWriteTime, job.tszExtraString);
    logDebug(
        "[KeldoDLL] copy_file_normally (Status=%d, SrcFile=%s, DestFile=%s, FileSize=%lld, FileTime=%lld)",
        result, job.tszSrcFile, job.tszDestFile, source.llFileSize, source.llLastWriteTime);
    return result;
}

/// What an interrupted transfer has left, by the key that the client handed back: an upload on the
/// NAS, or a file in the temp folder.
class PartialData
{
public:
    explicit PartialData(Job &job)
        : m_job(job), m_dest(Tree::destination(job)),
          m_name(m_dest.isNas()
                     ? job.ResumeFileInfo.tszTempFileName
                     : m_dest.join(job.tszDestTempDir, job.ResumeFileInfo.tszTempFileName))
    {}

    /// Whether the key can be of a transfer of ours: a NAS knows its uploads by their ids, and a
    /// file of the temp folder is named there by one plain name. Any other name leads elsewhere.
    bool isOurs() const
    {
        return m_dest.isNas()
               || isPlainName(m_job.ResumeFileInfo.tszTempFileName, L"/\\" + m_dest.separator());
    }

    /// A file of the temp folder is ours only as a plain file. A link may lead to any file, and
    /// neither it nor a folder there may be added to or deleted.
    bool isPlainFile() const
    {
        constexpr uint32_t kNotPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
        if (m_dest.isNas())
            return true;
        const Queried look = m_dest.query(m_name, MELKO_FILE_INFO_FLAG_ATTRIBUTES);
        return !look.ok() || !(look.info.dwFileAttributes & kNotPlain);
    }

    /// Nothing, with the data dropped, when it cannot be had.
    std::optional<int64_t> size() const { return m_dest.isNas() ? uploadedSize() : fileSize(); }

    void discard() const
    {
        logDebug("[KeldoDLL] KeldoDllPrivateFunction::copy_file delete temp file(src=%s)(tmp=%s)",
                 m_job.tszSrcFile, m_name);
        const uint32_t result =
            m_dest.isNas() ? deleteChunks()
                           : MelkoDeleteFileByPath(m_dest.connection, m_name.c_str(),
                                                   m_dest.checkCase, m_dest.extra, m_dest.cancel);
        if (result != ERROR_SUCCESS) {
            logError(
                "[KeldoDLL] KeldoDllPrivateFunction::copy_file MelkoDeleteChunkFile Failed (%s)(dwStatus=%d)",
                m_name, result);
        }
    }

private:
    std::optional<int64_t> uploadedSize() const
    {
        constexpr ResultLine kFailed{
            kError,
            "[KeldoDLL] KeldoDllPrivateFunction::copy_file MelkoGetChunkFileSize Failed (%s)(dwStatus=%d)"};
        int64_t size = 0;
        const uint32_t result =
            MelkoGetChunkFileSize(m_dest.connection, m_job.tszDestFile, m_name.c_str(),
                                  m_dest.extra, m_dest.cancel, &size);
        if (result == ERROR_SUCCESS)
            return size;
        kFailed(m_name, result);
        if (const uint32_t failure = deleteChunks())
            kFailed(m_name, failure);
        return std::nullopt;
    }

    std::optional<int64_t> fileSize() const
    {
        const Opened file = m_dest.openWithInfo(m_name, MELKO_FILE_INFO_FLAG_SIZE, kForReading);
        if (file.ok())
            return file.info.llFileSize;
        logError(
            "[KeldoDLL] KeldoDllPrivateFunction::copy_file TolvaOpenFile/MelkoGetFileSize Failed (%s)(dwStatus=%d)",
            m_name, file.result);
        deleteChunks();
        return std::nullopt;
    }

    uint32_t deleteChunks() const
    {
        return MelkoDeleteChunkFile(m_dest.connection, m_job.tszDestFile, m_name.c_str(),
                                    m_dest.extra, m_dest.cancel);
    }

    Job &m_job;
    const Tree m_dest;
    const std::wstring m_name;
};

/// Forgets a key that is of another version of the source, or whose data is gone.
int64_t resumeOffset(Job &job, const FileInfo &source)
{
    _RESUME_FILE_INFO &key = job.ResumeFileInfo;
    if (isEmpty(key.tszTempFileName))
        return 0;
    const PartialData partial(job);
    if (!partial.isOurs() || !partial.isPlainFile()) {
        logError("[KeldoDLL] KeldoDllPrivateFunction::copy_file resume key ignored (%s)",
                 key.tszTempFileName);
    } else if (key.llSrcFileSize != source.llFileSize || key.llSrcFileTime != source.llLastWriteTime
               || key.dwSrcScheme != job.dwSrcScheme)
        partial.discard();
    else if (const std::optional<int64_t> size = partial.size())
        return *size;
    // All of it: the next partial file must not inherit the stamp of this one.
    key = {};
    return 0;
}

uint32_t moveResumably(Job &job, const FileInfo &source, LPCTSTR conflictName,
                       const FileInfo *compared)
{
    if (isCancelled(job))
        return ERROR_REQUEST_ABORTED;
    _RESUME_FILE_INFO &key = job.ResumeFileInfo;
    const int64_t offset = job.ProgressUpdate.llResumeOffset = resumeOffset(job, source);
    const uint32_t result =
        compared ? MelkoResumeCopyandMoveFileToPathWithCheckProfile(
            job.hSrcOpenFile, job.hDestConnection, job.tszDestTempDir, key.tszTempFileName,
            job.tszDestFile, conflictName, offset, job.llReserveBytes,
            Engine::copy_file_progress_callback, &job, &job.bCancel, 0, source.llFileSize,
            source.llCreationTime, source.llLastAccessTime, source.llLastWriteTime,
            job.tszExtraString, compared->llLastWriteTime, compared->llFileSize)
                 : MelkoResumeCopyandMoveFileToPath(
                     job.hSrcOpenFile, job.hDestConnection, job.tszDestTempDir, key.tszTempFileName,
                     job.tszDestFile, conflictName, offset, job.llReserveBytes,
                     Engine::copy_file_progress_callback, &job, &job.bCancel, 0, source.llFileSize,
                     source.llCreationTime, source.llLastAccessTime, source.llLastWriteTime,
                     job.tszExtraString);
    logDebug(
        "[KeldoDLL] copy_file_chuck (Status=%d, SrcFile=%s, DestFile=%s, FileSize=%lld, FileTime=%lld)",
        result, job.tszSrcFile, job.tszDestFile, source.llFileSize, source.llLastWriteTime);

    if (result == ERROR_RETRY) {
        logDebug(
            "[KeldoDLL] KeldoDllPrivateFunction::copy_file (ERROR_RETRY, SrcFile=%s, DestFile=%s)",
            job.tszSrcFile, job.tszDestFile);
        key.dwSrcScheme = job.dwSrcScheme;
        key.llSrcFileSize = source.llFileSize;
        key.llSrcFileTime = source.llLastWriteTime;
    }
    return result;
}

/// The file layer gives an existing destination its conflict name at the last moment.
Transferred copyAndMove(Job &job, const FileInfo &source, const FileInfo *compared)
{
    const Finding inTheWay = KeptFiles::isInTheWay(job, job.tszDestFile);
    if (!inTheWay.ok())
        return {inTheWay.result};

    std::wstring conflictPath;
    if (inTheWay.yes()) {
        const std::optional<std::wstring> second = secondNameFor(job, job.tszDestFile);
        if (second && hasFlag(job, TOLVA_CONFLICT_RENAME))
            conflictPath = *second;
        else if (!second || !redirectCopy(job, *second))
            return {kNoSecondName};
    }
    const std::wstring conflictName(nameOf(conflictPath));
    const auto move = isResumable(job, source) ? moveResumably : moveWhole;
    return {move(job, source, conflictName.c_str(), compared), conflictPath, conflictPath};
}

} // namespace

bool Keldo::travelsInParts(const Job &job, const FileInfo &source)
{
    return !partsOf(job).empty() && !isEmpty(job.tszDestTempDir)
           && hasFlag(job, TOLVA_COPY_AND_MOVE) && !isResumable(job, source);
}

Transferred Keldo::transferFile(Job &job, const FileInfo &source, const FileInfo *compared)
{
    if (isEmpty(job.tszDestTempDir))
        return copyDirectly(job);
    if (!hasFlag(job, TOLVA_COPY_AND_MOVE))
        return copyThroughTemporaryFile(job, source, compared);
    return copyAndMove(job, source, compared);
}

uint32_t Keldo::copyOver(HANDLE source, const Tree &dest, PathRef path, Job *job, HANDLE *copy)
{
    if (dest.scheme == MELKO_SCHEME_4 && !dest.isFolder(path).yes())
        dest.remove(path);
    return TolvaFileCopyToPath(source, dest.connection, path,
                               job ? Engine::copy_file_progress_callback : nullptr, job,
                               dest.cancel, 0, dest.checkCase, dest.extra, copy);
}

uint32_t Keldo::finishWriting(const Tree &dest, HANDLE copy)
{
    return copy && dest.isLocal() ? TolvaEndofFile(copy) : ERROR_SUCCESS;
}

void Keldo::removePartialCopy(const Tree &dest, PathRef path)
{
    if (const Tree tree = dest.withoutCancel(); tree.hasFile(path).yes())
        tree.remove(path);
}
