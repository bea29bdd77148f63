// The attempts to transfer one file: each ends in completion, in a new attempt once the missing
// folders are made, or in an end report after which the client may ask for another.

#include "passes/copy.h"

using namespace Dravik;
using namespace Keldo;
using namespace std::chrono_literals;

namespace {

/// The failures that the client is advised not to retry.
bool isFinal(uint32_t failure)
{
    return failure == ERROR_INVALID_DATA || failure == ERROR_INTERNAL_DB_ERROR
           || failure == ERROR_BUSY || failure == ERROR_FILENAME_EXCED_RANGE;
}

bool mayBeMissingFolder(uint32_t failure)
{
    return failure != ERROR_ACCESS_DENIED && failure != ERROR_INVALID_DATA && failure != ERROR_BUSY
           && failure != ERROR_FILENAME_EXCED_RANGE && failure != ERROR_REQUEST_ABORTED;
}

/// Whether the source-cache record describes the source as it is now.
bool isSourceCacheInStep(Job &job)
{
    constexpr uint64_t kTolerance = 1;
    const std::optional<FileInfo> recorded =
        readRecord(Tree::sourceCache(job), job.tszSrcCacheFile);
    if (!recorded || recorded->llLastWriteTime == 0 || recorded->llLastWriteTime == -1)
        return false;
    const Opened source = Tree::source(job).openWithInfo(job.tszSrcFile, infoWithRight(job));
    return source.validInfo() && source.info.llFileSize == recorded->llFileSize
           && secondsBetween(source.info.llLastWriteTime, recorded->llLastWriteTime) <= kTolerance;
}

class Attempts
{
public:
    Attempts(Job &job, const FileInfo &source, bool destExists, const FileInfo *compared)
        : m_job(job), m_progress(job.ProgressUpdate), m_source(source), m_destExists(destExists),
          m_compared(compared)
    {}

    TOLVA_PROGRESS run();

private:
    uint32_t openSource();
    uint32_t readSource();
    void buildFoldersUnknownToCache();
    uint32_t transfer();
    uint32_t confirmAfterTimeout();

    TOLVA_PROGRESS complete();
    void withdrawCopy();
    bool hasSourceChanged() const;

    std::optional<uint32_t> handleFailure(uint32_t failure);
    std::optional<uint32_t> buildFoldersAfter(uint32_t failure);
    TOLVA_PROGRESS reportFailure(uint32_t failure);
    bool awaitRetry(TOLVA_PROGRESS answer, uint32_t failure);

    Job &m_job;
    _PROGRESS_UPDATE &m_progress;
    FileInfo m_source;
    const bool m_destExists;
    const FileInfo *const m_compared; ///< See transferWithRetries().
    std::wstring m_destName;          ///< Before a transfer gave the copy a second one.
    std::wstring m_conflictPath;
    std::wstring m_movedAside;
    bool m_hasTimes = false; ///< See Transferred.
    bool m_foldersBuilt = false;
    int nRetry = 2; ///< The end reports that still advise a retry.
};

TOLVA_PROGRESS Attempts::run()
{
    m_progress.bCanRetry = true;
    for (; !isCancelled(m_job); closeOpenFiles(m_job)) {
        uint32_t result = openSource();
        if (result == ERROR_SUCCESS) {
            buildFoldersUnknownToCache();
            m_progress.llFileSize = m_source.llFileSize;
            m_progress.llFileTime = m_source.llLastWriteTime;
            if (travelsInParts(m_job, m_source))
                return Engine::copy_multi_part_file(m_job, m_source);
            result = transfer();
        }
        if (result == ERROR_TIMEOUT)
            result = confirmAfterTimeout();
        if (result == ERROR_SUCCESS)
            return complete();

        if (const std::optional<uint32_t> status = handleFailure(result)) {
            const TOLVA_PROGRESS answer = reportFailure(*status);
            if (!awaitRetry(answer, *status)) {
                ++m_progress.dwDoneFiles;
                m_progress.llDoneBytes += m_source.llFileSize;
                return answer;
            }
        }
    }
    closeOpenFiles(m_job);
    return TOLVA_PROGRESS_CONTINUE;
}

// ---- One attempt --------------------------------------------------------------------------------

uint32_t Attempts::openSource()
{
    const bool isKnown = m_source.hasValidTime();
    if (m_job.hSrcOpenFile)
        return isKnown ? ERROR_SUCCESS : readSource();

    const Tree tree = Tree::source(m_job);
    const bool looks = !isKnown || tree.isLocal();
    Opened source = tree.openWithInfo(m_job.tszSrcFile, looks ? kSourceInfo : 0, kSourceToCopy);
    source.file.moveTo(m_job.hSrcOpenFile);
    if (!source.ok()) {
        logError("[KeldoDLL] copy_file: open src file failed(%s)(%d)", m_job.tszSrcFile,
                 source.result);
        return source.result;
    }
    if (!isKnown) {
        m_source = source.info;
        if (source.validInfo())
            return ERROR_SUCCESS;
        logDebug("[KeldoDLL] KeldoDllPrivateFunction::copy_file: get src file info failed(%s)(3)",
                 m_job.tszSrcFile);
        return readSource();
    }
    if (!looks)
        return ERROR_SUCCESS;
    if (source.info.hasSameStamp(m_source)) {
        m_source = source.info; // A cache record knows no more than the size and the write time.
        return ERROR_SUCCESS;
    }
    logError("[KeldoDLL] copy_file: src file info NOT MATCH(%s)(%lld/%lld)(%d/%d)",
             m_job.tszSrcFile, m_source.llFileSize, source.info.llFileSize,
             int(m_source.llLastWriteTime), int(source.info.llLastWriteTime));
    return ERROR_INVALID_DATA;
}

uint32_t Attempts::readSource()
{
    const Queried source = queryFile(m_job.hSrcOpenFile, &m_job.bCancel);
    if (source.ok())
        m_source = source.info;
    return source.result;
}

/// A folder that the destination's cache lacks is most likely missing at the destination too.
void Attempts::buildFoldersUnknownToCache()
{
    if (!m_foldersBuilt && m_job.bUseDestCache
        && Tree::destinationCache(m_job).hasFolder(parentOf(m_job.tszDestCacheFile)).no())
        m_foldersBuilt = isFolderThere(Engine::build_file_directories(m_job));
}

uint32_t Attempts::transfer()
{
    // Each attempt starts from the file's own name, or second names would pile up: "a-1-1.txt".
    if (hasFlag(m_job, TOLVA_KEEP_EXISTING)) {
        if (m_destName.empty())
            m_destName = m_job.tszDestFile;
        else if (m_destName != m_job.tszDestFile && !redirectCopy(m_job, m_destName))
            return ERROR_FILENAME_EXCED_RANGE;
    }
    Transferred transferred = transferFile(m_job, m_source, m_compared);
    m_conflictPath = std::move(transferred.conflictPath);
    m_movedAside = std::move(transferred.movedAside);
    m_hasTimes = transferred.hasTimes;
    return transferred.result;
}

uint32_t Attempts::confirmAfterTimeout()
{
    logError("[KeldoDLL] KeldoDllPrivateFunction::copy_file: fail to copy %s with TimeOut!",
             m_job.tszSrcFile);
    closeOpenFiles(m_job);
    const Arrival arrival = Arrival::check(m_job, m_job.tszSrcFile, m_job.tszDestFile);
    if (arrival.isConfirmed()) {
        m_source = arrival.source;
        return ERROR_SUCCESS;
    }
    logError(
        "[KeldoDLL] KeldoDllPrivateFunction::copy_file: fail to copy %s with TimeOut, compare not match(dwSyncAction=%d)!",
        m_job.tszSrcFile, arrival.syncStatus);
    return ERROR_TIMEOUT;
}

// ---- Completion ---------------------------------------------------------------------------------

TOLVA_PROGRESS Attempts::complete()
{
    const bool replaced = m_destExists && m_conflictPath.empty();
    m_job.dwUpdateType = replaced ? TOLVA_UPDATE_REPLACE : TOLVA_UPDATE_ADD;
    const bool tookSecondName = !m_destName.empty() && m_destName != m_job.tszDestFile;
    // A copy that went to a name of its own, rather than over the file there.
    const bool tookFreeName = !m_destExists || !m_movedAside.empty() || tookSecondName;
    // The records get the stamp from before the transfer, so a source that has changed since is
    // copied again by the next run.
    const uint32_t result = recordCopy(m_job, m_source, !tookFreeName, m_hasTimes,
                                       tookSecondName ? PathRef(m_destName) : PathRef(L""));
    if (result == ERROR_SUCCESS) {
        countCopy(m_job, m_progress.llFileSize);
    } else {
        ++m_progress.dwFailedFiles;
        if (tookFreeName)
            withdrawCopy();
    }
    ++m_progress.dwDoneFiles;
    logDebug(
        "[KeldoDLL] KeldoDllPrivateFunction::copy_file: successfully FILE(%d): %s, size = %lld Bytes, total = %lld Bytes.",
        m_progress.dwCopiedFiles, m_job.tszSrcFile, m_progress.llFileSize,
        m_progress.llCopiedBytes);
    closeOpenFiles(m_job);
    if (hasSourceChanged())
        return reportFailure(ERROR_INVALID_DATA);

    const TOLVA_PROGRESS answer = reportFile(m_job, TOLVA_STATE_COPY_FILE_END, result);
    if (m_conflictPath.empty() || result != ERROR_SUCCESS || isCancelled(m_job))
        return answer;
    const TOLVA_PROGRESS reverseAnswer = Engine::copy_conflict_file(m_job, m_conflictPath);
    return answer == TOLVA_PROGRESS_ABORT ? answer : reverseAnswer;
}

/// A copy without the source's times would pass for the destination's own version in the next
/// run, and be kept beside it. Where it took a name that was free, it is taken back, and a file
/// that made way for it gets its name again. A view record that was written all the same would
/// describe a version that is not there: the source's would then count as removed at the
/// destination, the one beside a numbered copy as in step with it.
void Attempts::withdrawCopy()
{
    closeOpenFiles(m_job);
    const Tree dest = Tree::destination(m_job).withoutCancel();
    if (dest.remove(m_job.tszDestFile) == ERROR_SUCCESS && !m_movedAside.empty())
        dest.rename(m_movedAside, m_job.tszDestFile);
    if (hasFlag(m_job, TOLVA_USE_VIEW) && !isEmpty(m_job.tszViewFile))
        Engine::delete_view_file(Tree::view(m_job).withoutCancel(), m_job.tszViewFile);
}

bool Attempts::hasSourceChanged() const
{
    const Tree tree = Tree::source(m_job);
    if (!tree.isLocal())
        return false;
    const Queried now = tree.query(m_job.tszSrcFile, kTimeAndSize);
    if (!now.ok() || now.info.hasSameStamp(m_source))
        return false;
    logError("[KeldoDLL] copy_file: Success but file metatdata changed %s (%d/%d)(%d/%d)!",
             m_job.tszSrcFile, int(m_source.llFileSize), int(now.info.llFileSize),
             int(m_source.llLastWriteTime), int(now.info.llLastWriteTime));
    return true;
}

// ---- Failures -----------------------------------------------------------------------------------

/// The status to report; nothing when the next attempt is to follow at once.
std::optional<uint32_t> Attempts::handleFailure(uint32_t failure)
{
    logError(
        "[KeldoDLL] KeldoDllPrivateFunction::copy_file: fail to copy src=%s dest=%s filesize=%lld filetime=%lld with code %d!",
        m_job.tszSrcFile, m_job.tszDestFile, m_source.llFileSize, m_source.llLastWriteTime,
        failure);
    if (!m_foldersBuilt && mayBeMissingFolder(failure) && isNasScheme(m_job.dwDestScheme)
        && !isCancelled(m_job))
        return buildFoldersAfter(failure);

    if (failure == ERROR_REQUEST_ABORTED) {
        logDebug(
            "[KeldoDLL] KeldoDllPrivateFunction::copy_file: fail to copy %s with code %d(ERROR_REQUEST_ABORTED)!",
            m_job.tszSrcFile, failure);
    } else if (failure == ERROR_INVALID_DATA) {
        logDebug(
            "[KeldoDLL] KeldoDllPrivateFunction::copy_file: fail to copy %s with code %d (bUseSrcCache=%d)(ERROR_INVALID_DATA)!",
            m_job.tszSrcFile, failure, m_job.bUseSrcCache);
        if (m_job.bUseSrcCache && !isSourceCacheInStep(m_job))
            failure = ERROR_INTERNAL_DB_ERROR;
    }
    ++m_progress.dwFailedFiles;
    return failure;
}

std::optional<uint32_t> Attempts::buildFoldersAfter(uint32_t failure)
{
    logError(
        "[KeldoDLL] KeldoDllPrivateFunction::copy_file: fail to copy %s with code %d!Try to build directory",
        m_job.tszSrcFile, failure);
    m_foldersBuilt = true;
    const uint32_t creation = Engine::build_file_directories(m_job);
    if (isFolderThere(creation)) {
        logDebug(
            "[KeldoDLL] KeldoDllPrivateFunction::copy_file: build directory successfully, try to copy file again");
        return std::nullopt;
    }

    ++m_progress.dwFailedFiles;
    if (creation == ERROR_ACCESS_DENIED) {
        logDebug(
            "[KeldoDLL] KeldoDllPrivateFunction::copy_file: KeldoDllPrivateFunction::build_directory ACCESS DENIED");
        return creation;
    }
    if (creation == ERROR_FILENAME_EXCED_RANGE) {
        logDebug(
            "[KeldoDLL] KeldoDllPrivateFunction::copy_file: KeldoDllPrivateFunction::build_directory ERROR_FILENAME_EXCED_RANGE");
        return creation;
    }
    return failure;
}

TOLVA_PROGRESS Attempts::reportFailure(uint32_t failure)
{
    if (isFinal(failure)) {
        logError("[KeldoDLL] KeldoDllPrivateFunction::copy_file: %s(%d) (Not retry)",
                 m_job.tszSrcFile, failure);
        m_progress.bCanRetry = false;
    } else if (m_progress.bCanRetry && Tree::source(m_job).hasFile(m_job.tszSrcFile).no()) {
        m_progress.bCanRetry = false;
    }
    closeOpenFiles(m_job);
    return reportFile(m_job, TOLVA_STATE_COPY_FILE_END, failure);
}

/// False when the file ends here. `bCanRetry` is advice: the client may go on as long as it likes.
bool Attempts::awaitRetry(TOLVA_PROGRESS answer, uint32_t failure)
{
    constexpr auto kPause = 500ms;
    if (isCancelled(m_job))
        return false;
    if (nRetry <= 1)
        m_progress.bCanRetry = false;
    if (answer != TOLVA_PROGRESS_RETRY || failure == ERROR_REQUEST_ABORTED
        || failure == ERROR_INVALID_DATA)
        return false;
    logError("[KeldoDLL] KeldoDllPrivateFunction::copy_file Retry (nRetry=%d)", nRetry);
    pauseFor(kPause, &m_job.bCancel);
    --nRetry;
    return true;
}

} // namespace

TOLVA_PROGRESS Keldo::transferWithRetries(Job &job, const FileInfo &source, bool destExists,
                                          const FileInfo *compared)
{
    return Attempts(job, source, destExists, compared).run();
}

Arrival Arrival::check(Job &job, PathRef srcPath, PathRef destPath)
{
    Opened source = Tree::source(job).openWithInfo(srcPath);
    Opened dest = Tree::destination(job).openWithInfo(destPath);
    if (!source.ok() || !dest.ok())
        return {};
    const Decision decision = Engine::compare_scan_files(
        &job, {{source.file, &source.info, srcPath}, {dest.file, &dest.info, destPath}},
        job.dwSyncDirection, &job.bCancel);
    return {decision.syncStatus, source.info};
}
