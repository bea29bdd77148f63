// One file of a copy, from the begin report to the decision whether it is transferred.

#include "passes/copy.h"

using namespace Dravik;
using namespace Keldo;

namespace {

/// The line that tells why a file is not transferred.
using OutcomeLine = LogFormat<LPCTSTR, uint32_t, uint32_t, uint32_t>;

class FileCopy
{
public:
    explicit FileCopy(Job &job) : m_job(job), m_syncStatus(job.dwSyncStatus) {}

    TOLVA_PROGRESS run(const FileInfo *source);

private:
    TOLVA_PROGRESS announce();
    TOLVA_PROGRESS refuse(TOLVA_PROGRESS answer);
    void holdSource(const FileInfo *source);

    // They answer the status that ends the file, or 0 to go on.
    uint32_t openSides();
    uint32_t openView();
    uint32_t openDestination();
    bool lacksRight(const Opened &dest) const;
    void adoptDestination(Opened &dest);
    bool isNameTaken(const Opened &dest) const;
    uint32_t destinationMissing(uint32_t result);
    uint32_t openSource();
    uint32_t readSource();

    // They answer the status that ends the file, or nothing to have it transferred.
    std::optional<uint32_t> decide();
    std::optional<uint32_t> checkSizeAndConflict();
    uint32_t skip();
    uint32_t leaveDestinationAlone();

    void prepareTransfer(bool mayAnnounce);
    uint32_t conclude(OutcomeLine line, uint32_t status, LPCTSTR path = nullptr) const;
    TOLVA_PROGRESS finish(uint32_t status);

    Job &m_job;
    uint32_t &m_syncStatus;
    std::optional<FileInfo> m_source;
    std::optional<FileInfo> m_dest; ///< Nothing also for one that exists and cannot be asked.
    bool m_destExists = false;
    bool m_keepsDestination = false;
    std::optional<int64_t> m_viewSize; ///< Of the view record, as its open found it.
    uint32_t m_comparison = ERROR_SUCCESS;
};

TOLVA_PROGRESS FileCopy::run(const FileInfo *source)
{
    const TOLVA_PROGRESS answer = announce();
    if (skipsChange(answer))
        return refuse(answer);
    limitSpeed(m_job, "[KeldoDLL] KeldoDllPrivateFunction::copy_file: limit sync speed %d ms!");
    holdSource(source);
    if (const uint32_t failure = openSides())
        return finish(failure);

    m_comparison = Engine::pre_copy_file(m_job, &*m_source, m_dest ? &*m_dest : nullptr,
                                         &m_keepsDestination, m_viewSize);
    // Only a record that may be rewritten has to be writable.
    if (m_job.hViewOpenFile && m_syncStatus != TOLVA_SYNC_SKIP)
        clearAttribute(m_job.hViewOpenFile, FILE_ATTRIBUTE_READONLY);
    closeFiles(m_job.hDestOpenFile, m_job.hViewOpenFile);
    if (const auto status = decide())
        return finish(*status);

    prepareTransfer(answer == TOLVA_PROGRESS_CONTINUE);
    // No file has this size: one that appears at the destination meanwhile is not replaced.
    static constexpr FileInfo kNoDestination{.llFileSize = -1, .llLastWriteTime = 0};
    const FileInfo *compared = m_destExists ? (m_dest ? &*m_dest : nullptr) : &kNoDestination;
    return transferWithRetries(m_job, *m_source, m_destExists, compared);
}

TOLVA_PROGRESS FileCopy::announce()
{
    logDebug(
        "[KeldoDLL] KeldoDllPrivateFunction::copy_file start(Source:%s, Dest:%s, View:%s, SrcCache=%s, DestCache=%s",
        m_job.tszSrcFile, m_job.tszDestFile, m_job.tszViewFile, m_job.tszSrcCacheFile,
        m_job.tszDestCacheFile);
    m_syncStatus = TOLVA_SYNC_UNKNOWN;
    m_job.dwUpdateType = TOLVA_UPDATE_NONE;
    _PROGRESS_UPDATE &progress = m_job.ProgressUpdate;
    progress.bCanRetry = false;
    progress.llDestFileSize = progress.llFileSize = progress.llFileTime = 0;
    progress.llTransferred = progress.llResumeOffset = 0;
    // Whole: the delta record's layout is the client's, and a client may keep the resume key's.
    m_job.ResumeFileInfo = {};
    m_job.DeltaFileInfo = {};
    m_job.ThumbnailInfo = {};
    m_job.MultiPartFileInfo = {};
    return reportFile(m_job, TOLVA_STATE_COPY_FILE_BEGIN);
}

TOLVA_PROGRESS FileCopy::refuse(TOLVA_PROGRESS answer)
{
    m_syncStatus = answer == TOLVA_PROGRESS_SKIP_COPY ? TOLVA_SYNC_SKIP_COPY : TOLVA_SYNC_SKIP;
    closeOpenFiles(m_job);
    reportFile(m_job, TOLVA_STATE_COPY_FILE_END);
    return answer;
}

void FileCopy::holdSource(const FileInfo *source)
{
    if (source && source->hasValidTime()) {
        m_source = *source;
        return;
    }
    if (source) {
        logDebug("[KeldoDLL] KeldoDllPrivateFunction::copy_file: get src file info failed(%s)(1)",
                 m_job.tszSrcFile);
    }
    // The file opens, so it is its cache record that is out of step. The copy goes on.
    if (m_job.bUseSrcCache && m_job.hSrcOpenFile)
        reportFile(m_job, TOLVA_STATE_COPY_FILE_END, ERROR_INTERNAL_DB_ERROR);
}

// ---- Opening the three sides --------------------------------------------------------------------

uint32_t FileCopy::openSides()
{
    if (const uint32_t failure = hasFlag(m_job, TOLVA_USE_VIEW) ? openView() : ERROR_SUCCESS)
        return failure;
    if (const uint32_t failure = openDestination())
        return failure;
    return openSource();
}

uint32_t FileCopy::openView()
{
    // A local open looks at the file it has opened all the same, and so tells its size, which
    // spares the reading of the record a question by path.
    const Tree view = Tree::view(m_job);
    const uint32_t infoFlags = view.isLocal() ? kRecordLook : 0;
    Opened record = Engine::TolvaOpenFile4(view, m_job.tszViewFile, kForReading, infoFlags);
    record.file.moveTo(m_job.hViewOpenFile);
    if (record.ok() && infoFlags)
        m_viewSize = record.info.llFileSize;
    if (isDoneOrAbsent(record.result))
        return ERROR_SUCCESS;

    logDebug("[KeldoDLL] KeldoDllPrivateFunction::copy_file: open view file failed = %d. (%s)",
             record.result, m_job.tszViewFile);
    if (record.result == ERROR_INVALID_NAME)
        m_syncStatus = TOLVA_SYNC_SKIP;
    return record.result;
}

uint32_t FileCopy::openDestination()
{
    closeFiles(m_job.hDestOpenFile);
    const Tree tree = Tree::destination(m_job);
    // Of a local destination nothing reads the read-only bit (makeDestWritable).
    const uint32_t infoFlags =
        infoWithRight(m_job) | (tree.isLocal() ? MELKO_FILE_INFO_FLAG_NO_ACCESS_CHECK : 0);
    Opened dest = tree.openWithExisted(m_job.tszDestFile, infoFlags);
    if (lacksRight(dest)) {
        logDebug(
            "[KeldoDLL] KeldoDllPrivateFunction::copy_file: open dest file failed = ACCESS DENY.(%s)",
            m_job.tszDestFile);
        return ERROR_ACCESS_DENIED;
    }
    if (dest.ok()) {
        adoptDestination(dest);
        return ERROR_SUCCESS;
    }
    if (isNameTaken(dest))
        return ERROR_INVALID_ACCESS;
    if (isAbsent(dest.result))
        return destinationMissing(dest.result);
    if (dest.result == ERROR_INVALID_NAME) {
        logDebug("[KeldoDLL] KeldoDllPrivateFunction::copy_file: open dest file failed = %d.(%s)",
                 dest.result, m_job.tszDestFile);
        m_syncStatus = TOLVA_SYNC_SKIP;
        return dest.result;
    }
    return conclude(
        "[KeldoDLL] KeldoDllPrivateFunction::copy_file complete (1)(%s)(dwStatus=%d)(dwSyncDirection=%d)(dwSyncStatus=%d)",
        dest.result);
}

bool FileCopy::lacksRight(const Opened &dest) const
{
    const bool isChecked =
        dest.ok()
        || (dest.result == ERROR_FILE_NOT_FOUND && hasFlag(m_job, TOLVA_CHECK_DEST_RIGHT));
    const uint32_t right = dest.info.dwCheckedAccessRight;
    return isNasScheme(m_job.dwDestScheme) && isChecked && right != MELKO_ACCESS_RIGHT_READ_WRITE
           && right != MELKO_ACCESS_RIGHT_NOT_REPORTED;
}

void FileCopy::adoptDestination(Opened &dest)
{
    m_destExists = true;
    dest.file.moveTo(m_job.hDestOpenFile);
    const Queried known =
        dest.validInfo() ? Queried(dest) : queryFile(m_job.hDestOpenFile, &m_job.bCancel);
    if (known.ok())
        m_dest = known.info;
    if (m_job.bUseDestCache) {
        CachedFile::destination(m_job).writeRecord(
            m_dest.value_or(dest.info),
            {.addFailed = {
                 kDebug,
                 "[KeldoDLL] KeldoDllPrivateFunction::copy_file KeldoDllPrivateFunction::addCacheFile(tszDestCacheFile=%s) failed"}});
    }
}

/// By a folder, or by the same name in another letter case.
bool FileCopy::isNameTaken(const Opened &dest) const
{
    const Tree tree = Tree::destination(m_job);
    if (tree.isOnDisk()) {
        // A local folder does not open as a file, and is not reported as absent either.
        const bool taken = isAbsent(dest.result) ? Engine::CheckCaseDisMatch(m_job.tszDestFile)
                                                 : tree.isFolder(m_job.tszDestFile).yes();
        if (taken) {
            logDebug(
                "[KeldoDLL] KeldoDllPrivateFunction::copy_file CaseDisMatch(lpJob->tszDestFile=%s)(ERROR_INALID_ACCESS)",
                m_job.tszDestFile);
        }
        return taken;
    }
    const bool taken = isAbsent(dest.result) && m_job.bUseDestCache
                       && (dest.existed || Engine::CheckCaseDisMatch(m_job.tszDestCacheFile));
    if (taken) {
        logDebug(
            "[KeldoDLL] KeldoDllPrivateFunction::copy_file CaseDisMatch(lpJob->tszDestFile=%s)(lpJob->tszDestCacheFile=%s)(ERROR_INALID_ACCESS)",
            m_job.tszDestFile, m_job.tszDestCacheFile);
    }
    return taken;
}

uint32_t FileCopy::destinationMissing(uint32_t result)
{
    constexpr CacheLines kLines{
        .dropping = {kDebug,
                     "[KeldoDLL] KeldoDllPrivateFunction::copy_file delete destcachefile(%s)"},
        .dropFailed = {
            kError,
            "[KeldoDLL] KeldoDllPrivateFunction::copy_file delete destcachefile(%s)(%d) failed"}};

    if (m_job.bUseDestCache && !Tree::destination(m_job).isOnDisk())
        CachedFile::destination(m_job).dropRecord(kLines);
    if (m_job.dwSyncDirection != TOLVA_SYNC_DIRECTION_TO_SRC)
        return ERROR_SUCCESS;
    m_syncStatus = TOLVA_SYNC_REMOVED;
    return conclude(
        "[KeldoDLL] KeldoDllPrivateFunction::copy_file complete (2)(%s)(dwStatus=%d)(dwSyncDirection=%d)(dwSyncStatus=%d)",
        result);
}

uint32_t FileCopy::openSource()
{
    const Tree tree = Tree::source(m_job);
    if (m_source && (m_job.hSrcOpenFile || tree.isLocal()))
        return ERROR_SUCCESS;
    if (m_job.hSrcOpenFile)
        return readSource();

    Opened source = tree.openWithInfo(m_job.tszSrcFile);
    source.file.moveTo(m_job.hSrcOpenFile);
    if (!source.ok()) {
        if (isAbsent(source.result) || source.result == ERROR_INVALID_NAME)
            m_syncStatus = m_destExists ? TOLVA_SYNC_TO_SRC : TOLVA_SYNC_SKIP;
        logDebug("[KeldoDLL] KeldoDllPrivateFunction::copy_file: open src file failed = %d.(%s)",
                 source.result, m_job.tszSrcFile);
        return source.result;
    }
    m_source = source.info;
    if (source.validInfo())
        return ERROR_SUCCESS;
    logDebug("[KeldoDLL] KeldoDllPrivateFunction::copy_file: get src file info failed(%s)(2)",
             m_job.tszSrcFile);
    return readSource();
}

uint32_t FileCopy::readSource()
{
    const Queried source = queryFile(m_job.hSrcOpenFile, &m_job.bCancel);
    if (source.ok()) {
        m_source = source.info;
        return ERROR_SUCCESS;
    }
    return conclude(
        "[KeldoDLL] KeldoDllPrivateFunction::copy_file complete (3)(%s)(dwStatus=%d)(dwSyncDirection=%d)(dwSyncStatus=%d)",
        source.result, m_job.tszSrcFile);
}

// ---- The decision -------------------------------------------------------------------------------

std::optional<uint32_t> FileCopy::decide()
{
    if (m_comparison == TOLVA_ERROR_IDENTICAL || m_syncStatus == TOLVA_SYNC_SKIP
        || m_syncStatus == TOLVA_SYNC_IDENTICAL)
        return skip();
    if (m_syncStatus == TOLVA_SYNC_TO_SRC) {
        return conclude(
            "[KeldoDLL] KeldoDllPrivateFunction::copy_file complete (6)(%s)(dwStatus=%d)(dwSyncDirection=%d)(dwSyncStatus=%d)",
            m_comparison);
    }

    const bool useView = hasFlag(m_job, TOLVA_USE_VIEW);
    const bool byPresence = hasFlag(m_job, TOLVA_PRESENCE_MASK);
    if (m_job.dwSyncDirection == TOLVA_SYNC_DIRECTION_TO_DEST && !byPresence && !m_keepsDestination)
        m_syncStatus = TOLVA_SYNC_TO_DEST;
    const bool differs = m_syncStatus == TOLVA_SYNC_TO_DEST || m_syncStatus == TOLVA_SYNC_CONFLICT;

    // Towards the source the destination is only read, whatever the presence bits and the conflict
    // flags say: what differs there is the destination's own edit.
    if (m_job.dwSyncDirection == TOLVA_SYNC_DIRECTION_TO_SRC && (!useView || differs))
        return leaveDestinationAlone();
    if (differs)
        return checkSizeAndConflict();
    return useView ? std::optional(m_comparison) : std::nullopt;
}

std::optional<uint32_t> FileCopy::checkSizeAndConflict()
{
    const bool isConflict = m_syncStatus == TOLVA_SYNC_CONFLICT;
    if (exceedsSizeLimit(m_job, &*m_source)
        || (isConflict && m_dest && exceedsSizeLimit(m_job, &*m_dest))) {
        m_syncStatus = TOLVA_SYNC_TOO_LARGE;
        return conclude(
            "[KeldoDLL] KeldoDllPrivateFunction::copy_file complete (8)(%s)(dwStatus=%d)(dwSyncDirection=%d)(dwSyncStatus=%d)",
            ERROR_ACCESS_DENIED);
    }
    if (isConflict && !hasFlag(m_job, TOLVA_COPY_CONFLICT)) {
        return conclude(
            "[KeldoDLL] KeldoDllPrivateFunction::copy_file complete (TOLVA_SYNC_CONFLICT)(%s)(dwStatus=%d)(dwSyncDirection=%d)(dwSyncStatus=%d)",
            m_comparison);
    }
    m_syncStatus = TOLVA_SYNC_TO_DEST;
    return std::nullopt;
}

uint32_t FileCopy::skip()
{
    // Without its record the pair would be compared again, and in the meantime be taken for new.
    if (m_syncStatus == TOLVA_SYNC_IDENTICAL) {
        if (const uint32_t failure = recordIdentical(m_job, *m_source, m_comparison))
            return failure;
    } else if (m_comparison == TOLVA_ERROR_IDENTICAL && hasFlag(m_job, TOLVA_USE_VIEW) && m_dest) {
        // The source's version has a numbered copy already: the record of a run that died before
        // it could write it.
        if (const uint32_t failure = recordKeptPair(m_job, {*m_dest, *m_source}))
            return failure;
    }
    logDebug("[KeldoDLL] KeldoDllPrivateFunction::copy_file: skip copy file %s with code %d!",
             m_job.tszSrcFile, m_comparison);
    m_job.ProgressUpdate.llDoneBytes += m_source->llFileSize;
    m_syncStatus = TOLVA_SYNC_SKIP;
    return conclude(
        "[KeldoDLL] KeldoDllPrivateFunction::copy_file complete (5)(%s)(dwStatus=%d)(dwSyncDirection=%d)(dwSyncStatus=%d)",
        TOLVA_ERROR_IDENTICAL);
}

uint32_t FileCopy::leaveDestinationAlone()
{
    // The client can have turned the direction after the destination was found missing.
    if (!m_destExists) {
        m_syncStatus = TOLVA_SYNC_REMOVED;
        return m_comparison;
    }
    m_syncStatus = TOLVA_SYNC_SKIP;
    return conclude(
        "[KeldoDLL] KeldoDllPrivateFunction::copy_file complete (7)(%s)(dwStatus=%d)(dwSyncDirection=%d)(dwSyncStatus=%d)",
        TOLVA_ERROR_IDENTICAL);
}

// ---- The two ways out ---------------------------------------------------------------------------

void FileCopy::prepareTransfer(bool mayAnnounce)
{
    // A local source is opened afresh by each attempt: it may be replaced in the meantime.
    if (!isNasScheme(m_job.dwSrcScheme))
        closeFiles(m_job.hSrcOpenFile);
    if (m_dest)
        m_job.ProgressUpdate.llDestFileSize = m_dest->llFileSize;
    if (!mayAnnounce || m_comparison != ERROR_SUCCESS || isCancelled(m_job))
        return;

    m_job.ThumbnailInfo.bRemoteDest = isNasScheme(m_job.dwDestScheme);
    report(m_job, TOLVA_STATE_BEFORE_DEST_CHANGE, ERROR_SUCCESS, {m_job.tszSrcFile});
    if (m_source->hasValidTime()) {
        uploadThumbnails(m_job, *m_source);
    } else {
        logError("[KeldoDLL] KeldoDllPrivateFunction::copy_file failed to get src file info(%s)",
                 m_job.tszSrcFile);
    }
}

uint32_t FileCopy::conclude(OutcomeLine line, uint32_t status, LPCTSTR path) const
{
    logDebug(line, path ? path : m_job.tszDestFile, status, m_job.dwSyncDirection, m_syncStatus);
    return status;
}

TOLVA_PROGRESS FileCopy::finish(uint32_t status)
{
    ++m_job.ProgressUpdate.dwDoneFiles;
    closeOpenFiles(m_job);
    return reportFile(m_job, TOLVA_STATE_COPY_FILE_END, status);
}

// ---- Comparing ----------------------------------------------------------------------------------

void buildDestFolder(Job &job)
{
    Engine::build_directory(job, parentOf(job.tszSrcFile), parentOf(job.tszDestFile));
}

/// A local file's read-only bit is its permission bits, which the local layer does not change
/// through attributes: only another tree's file can be made writable so.
void makeDestWritable(Job &job)
{
    if (!Tree::destination(job).isLocal())
        clearAttribute(job.hDestOpenFile, FILE_ATTRIBUTE_READONLY);
}

uint32_t compareWithoutView(Job &job, const Sides &sides)
{
    const Finding equal = Engine::compare_files(sides.src, sides.dest, &job.bCancel);
    if (equal.yes()) {
        if (isLogged(kDebug)) {
            logDebug("[KeldoDLL] CALC: File contents for Source: %s and Dest: %s are the same.",
                     pathOf(sides.src.file), pathOf(sides.dest.file));
        }
        return TOLVA_ERROR_IDENTICAL;
    }
    if (!sides.dest.file)
        buildDestFolder(job);
    else if (hasNumberedCopy(job))
        return TOLVA_ERROR_IDENTICAL;
    else if (equal.ok())
        makeDestWritable(job);
    return equal.result;
}

void prepareTempFolder(Job &job)
{
    constexpr OpenMode kMode{kReadWrite, FILE_SHARE_READ, OPEN_ALWAYS, 0, true};
    const Tree dest = Tree::destination(job);
    // A NAS that takes an upload whole needs none.
    if (isEmpty(job.tszDestTempDir) || (dest.isNas() && hasFlag(job, TOLVA_COPY_AND_MOVE)))
        return;
    addAttribute(dest.openWithRetries(job.tszDestTempDir, kMode).file,
                 FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
}

uint32_t compareWithView(Job &job, const Sides &sides, bool *keepsDestination)
{
    const auto [status, result, keeps] =
        Engine::compare_scan_files(&job, sides, job.dwSyncDirection, &job.bCancel);
    job.dwSyncStatus = status;
    if (keepsDestination)
        *keepsDestination = keeps;
    if (status == TOLVA_SYNC_REMOVED) {
        logDebug(
            "[KeldoDLL] pre_copy_file: KeldoDllPrivateFunction::compare_scan_files(%s TOLVA_SYNC_REMOVED)",
            job.tszSrcFile);
    } else if (status == TOLVA_SYNC_CONFLICT) {
        logDebug(
            "[KeldoDLL] pre_copy_file: KeldoDllPrivateFunction::compare_scan_files(%s TOLVA_SYNC_CONFLICT)",
            job.tszSrcFile);
    }
    if (result == ERROR_SUCCESS && sides.dest.file) {
        makeDestWritable(job);
        if (mayLeadToTransfer(status) && hasNumberedCopy(job))
            return TOLVA_ERROR_IDENTICAL;
    }

    // A request to a NAS is dear, so its folders are made only once a transfer has missed them.
    const bool makesFolders = status == TOLVA_SYNC_TO_DEST && !isNasScheme(job.dwDestScheme);
    if (makesFolders && !sides.dest.file)
        buildDestFolder(job);
    if ((makesFolders || status == TOLVA_SYNC_IDENTICAL) && !sides.view)
        Engine::build_view_directory(Tree::view(job), parentOf(job.tszViewFile));
    if (status == TOLVA_SYNC_TO_DEST)
        prepareTempFolder(job);
    return result;
}

} // namespace

TOLVA_PROGRESS Engine::copy_file(Job &job, const FileInfo *source)
{
    return FileCopy(job).run(source);
}

uint32_t Engine::pre_copy_file(Job &job, FileInfo *source, FileInfo *dest, bool *keepsDestination,
                               std::optional<int64_t> viewSize)
{
    if (!job.hSrcOpenFile && !source) {
        job.dwSyncStatus = TOLVA_SYNC_SKIP;
        return ERROR_SUCCESS;
    }
    const Sides sides{
        {job.hSrcOpenFile, source}, {job.hDestOpenFile, dest}, job.hViewOpenFile, viewSize};
    return hasFlag(job, TOLVA_USE_VIEW) ? compareWithView(job, sides, keepsDestination)
                                        : compareWithoutView(job, sides);
}
