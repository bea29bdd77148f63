// The scan of one file: it tells the client what the file needs, and changes nothing but records.

#include "passes/copy.h"

using namespace Dravik;
using namespace Keldo;

namespace {

/// What the end report of a file says.
struct Verdict
{
    // Goes out as the result code of the end report, while syncStatus is put into the job just
    // before that report. A verdict built from a code alone therefore says TOLVA_SYNC_UNKNOWN.
    uint32_t status;
    uint32_t syncStatus = TOLVA_SYNC_UNKNOWN;
};

constexpr ResultLine kAddFailed{kError, "[KeldoDLL] scan_file: addCacheFile failed = %d.(%s)"};

// One object serves one file. The steps fill m_src and m_dest and hand the files they open to the
// job, so later steps learn what was found from the job's handles. Both infos can stay empty
// beside an open file, when its times could not be read.
class FileScan
{
public:
    // Keeps a reference to the job and the bare pointer to the info, so both must outlive run().
    // The info may be null.
    FileScan(Job &job, const FileInfo *source) : m_job(job), m_given(source) {}

    TOLVA_PROGRESS run();

private:
    Verdict classify();

    // Each of these steps gives a verdict only where the file ends with it.
    std::optional<Verdict> takeGivenSource();
    std::optional<Verdict> openDestination();
    std::optional<Verdict> openDestinationByCache(const CachedFile &dest);
    std::optional<Verdict> openDestinationItself(const CachedFile &dest);
    std::optional<Verdict> destinationMissing(const CachedFile &dest);
    std::optional<Verdict> openSource();
    std::optional<Verdict> openView();

    Verdict destinationMisnamed(uint32_t failure) const;
    Verdict nothingToDo(const Decision &decision);
    Verdict somethingToDo(const Decision &decision) const;
    uint32_t refreshView(uint32_t status);

    std::optional<FileInfo> askOpenFile(HANDLE file) const;
    Tree checked(const Tree &tree) const { return tree.withCheckCase(scanChecksCase(m_job)); }
    Tree view(bool checkCase) const;
    // The handle is the one sign of a destination. It is set only once openDestination() has fully
    // succeeded, so this means something only after that step.
    bool destExists() const { return m_job.hDestOpenFile; }

    Job &m_job;
    const FileInfo *const m_given;
    std::optional<FileInfo> m_src, m_dest;
};

// The pointer leads into the optional itself and goes stale when that is reset. An empty optional
// gives null, which tells the comparison that there is no info.
template <typename Optional>
auto *pointerTo(Optional &info)
{
    return info ? &*info : nullptr;
}

// Frames the whole scan with one begin and one end report. Every verdict, early or late, comes
// through here, so the steps need neither close files nor send the closing report.
TOLVA_PROGRESS FileScan::run()
{
    // The job still holds the figures of whatever it handled before, and the begin report would
    // show them.
    m_job.dwSyncStatus = TOLVA_SYNC_UNKNOWN;
    m_job.ProgressUpdate.llCountedBytes = 0;
    const TOLVA_PROGRESS beginAnswer = reportFile(m_job, TOLVA_STATE_SCAN_FILE_BEGIN);
    const bool isSkipped = skipsItem(beginAnswer);
    // A skipped file is never opened by the steps, yet its end report still goes out with
    // ERROR_SUCCESS.
    const Verdict verdict = isSkipped ? Verdict{ERROR_SUCCESS, TOLVA_SYNC_SKIP} : classify();

    // Also closes a source that the caller had opened. It comes before the end report, so the
    // client finds none of these handles in its way when it acts on the file there.
    closeOpenFiles(m_job);
    m_job.dwSyncStatus = verdict.syncStatus;
    const TOLVA_PROGRESS endAnswer = reportFile(m_job, TOLVA_STATE_SCAN_FILE_END, verdict.status);
    // The answer to the end report counts only for a file that was scanned; for a skipped one the
    // first answer stands.
    return isSkipped ? beginAnswer : endAnswer;
}

Verdict FileScan::classify()
{
    // The order matters. openSource() must see what takeGivenSource() accepted, or it would ask
    // for the info again, and both openSource() and openView() go by whether openDestination()
    // left a handle.
    for (const auto step : {&FileScan::takeGivenSource, &FileScan::openDestination,
                            &FileScan::openSource, &FileScan::openView}) {
        if (const auto verdict = (this->*step)())
            return *verdict;
    }
    // Set only now, because the steps before can still replace m_src. If the source info could not
    // be read, the count stays 0.
    if (m_src)
        m_job.ProgressUpdate.llCountedBytes = m_src->llFileSize;

    const Decision decision =
        Engine::pre_scan_file(m_job, {{m_job.hSrcOpenFile, pointerTo(m_src)},
                                      {m_job.hDestOpenFile, pointerTo(m_dest)},
                                      m_job.hViewOpenFile});
    m_job.dwSyncStatus = decision.syncStatus;
    const bool isInStep =
        decision.syncStatus == TOLVA_SYNC_SKIP || decision.syncStatus == TOLVA_SYNC_IDENTICAL;
    return isInStep ? nothingToDo(decision) : somethingToDo(decision);
}

// Valid info is taken over. A TOLVA_FIX_CACHE job without any info ends here, since its source is
// a record that could not be read. Info with an invalid time is not taken, and openSource() asks
// the open file instead.
std::optional<Verdict> FileScan::takeGivenSource()
{
    if (m_given && m_given->hasValidTime()) {
        m_src = *m_given;
    } else if (!m_given && hasFlag(m_job, TOLVA_FIX_CACHE)) {
        logDebug(
            "[KeldoDLL] scan_file: !pSrcFileInfo && TOLVA_FIX_CACHE, ERROR_INTERNAL_DB_ERROR.(tszSrcFile=%s)(tszSrcCacheFile=%s)",
            m_job.tszSrcFile, m_job.tszSrcCacheFile);
        return Verdict{ERROR_INTERNAL_DB_ERROR};
    } else if (m_job.bUseSrcCache && m_job.hSrcOpenFile) {
        // The client learns that the cache record is of no use; the file is scanned all the same.
        logDebug(
            "[KeldoDLL] scan_file: bUseSrcCache && lpJob->hSrcOpenFile && !bGetSrcFileInfo, ERROR_INTERNAL_DB_ERROR.(tszSrcFile=%s)(tszSrcCacheFile=%s)",
            m_job.tszSrcFile, m_job.tszSrcCacheFile);
        // Such a file gets two end reports, this one and that of run(). The answer to this one is
        // not looked at.
        reportFile(m_job, TOLVA_STATE_SCAN_FILE_END, ERROR_INTERNAL_DB_ERROR);
    }
    return std::nullopt;
}

std::optional<Verdict> FileScan::openDestination()
{
    const CachedFile dest{checked(Tree::destination(m_job)), m_job.tszDestFile,
                          checked(Tree::destinationCache(m_job)), m_job.tszDestCacheFile};
    // The cached way is taken only if the job uses a destination cache and the record is trusted;
    // otherwise the file itself supplies the info.
    return m_job.bUseDestCache && dest.isTrusted() ? openDestinationByCache(dest)
                                                   : openDestinationItself(dest);
}

// A readable record supplies size and times, and opening the file only shows that it is there.
// Without a record the file is asked for its info, and the record is written from it.
std::optional<Verdict> FileScan::openDestinationByCache(const CachedFile &dest)
{
    constexpr CacheLines kLines{
        {kDebug,
         "[KeldoDLL] scan_file: addCacheFile dest file exist(%s), dest cache not exist and add it(%s)!"},
        kAddFailed};

    const std::optional<FileInfo> recorded = readRecord(dest.cache, dest.record);
    if (!recorded)
        logDebug("[KeldoDLL] scan_file: get destcache file info failed (%s)", dest.record);
    Opened opened = recorded ? dest.tree.open(dest.path, kAsIs) : dest.tree.openWithInfo(dest.path);
    // Absence is settled before the recorded info is put in place, because a record can outlive
    // its file and would then describe something that is gone.
    if (isAbsent(opened.result))
        return destinationMissing(dest);
    if (opened.result == ERROR_INVALID_NAME)
        return destinationMisnamed(opened.result);

    if (recorded)
        opened.info = *recorded;
    else if (opened.ok())
        dest.writeRecord(opened.info, kLines);
    if (!opened.validInfo()) {
        logDebug(
            "[KeldoDLL] scan_file: !bDestFileExist(%d) || !bGetDestFileInfo(%d).(%s)(ERROR_INTERNAL_DB_ERROR)",
            opened.ok(), false, dest.path);
        // ERROR_ACCESS_DENIED keeps its own code and any other result turns into
        // ERROR_INTERNAL_DB_ERROR. A sharing violation (32) that ends here is thus reported as a
        // cache error, a denied access (5) as itself.
        return Verdict{opened.result == ERROR_ACCESS_DENIED ? opened.result
                                                            : ERROR_INTERNAL_DB_ERROR};
    }
    m_dest = opened.info;
    // The handle moves last, after every exit that gives a verdict, so a failed open never makes
    // destExists() true.
    opened.file.moveTo(m_job.hDestOpenFile);
    return std::nullopt;
}

std::optional<Verdict> FileScan::openDestinationItself(const CachedFile &dest)
{
    constexpr CacheLines kLines{
        {kDebug, "[KeldoDLL] scan_file: addCacheFile dest file exist(%s), update dest cache(%s)!"},
        kAddFailed};

    Opened opened = dest.tree.openWithInfo(dest.path);
    if (isAbsent(opened.result))
        return destinationMissing(dest);
    // Here ERROR_INVALID_PARAMETER also counts as a bad name, which skips the file; any other
    // failure leaves the status unknown.
    if (opened.result == ERROR_INVALID_NAME || opened.result == ERROR_INVALID_PARAMETER)
        return destinationMisnamed(opened.result);
    if (!opened.ok()) {
        logDebug("[KeldoDLL] scan_file: open destination file (%s) failed = %d.", dest.path,
                 opened.result);
        return Verdict{opened.result};
    }

    // The open may succeed without usable info, and then the handle is asked. If that fails too,
    // the file stays open with m_dest empty, no record is written, and the comparison gets a null
    // info.
    m_dest = opened.validInfo() ? opened.info : askOpenFile(opened.file);
    if (m_dest && m_job.bUseDestCache)
        dest.writeRecord(*m_dest, kLines);
    opened.file.moveTo(m_job.hDestOpenFile);
    return std::nullopt;
}

// Usually not the end of the scan: with no handle in the job, the later steps treat the file as
// missing at the destination. Only a job that goes to the source ends here, with
// TOLVA_SYNC_REMOVED. The record is dropped in either case.
std::optional<Verdict> FileScan::destinationMissing(const CachedFile &dest)
{
    constexpr CacheLines kLines{
        .dropping =
            {kDebug,
             "[KeldoDLL] scan_file: tszDestFile(%s) not exist, tszSrcCachePath exist, delete tszSrcCachePath(%s))"},
        .dropFailed = {kError, "[KeldoDLL] scan_file: delete srcCacheFile failed(%d)(%s)!"}};

    if (m_job.bUseDestCache)
        dest.dropRecord(kLines);
    if (m_job.dwSyncDirection != TOLVA_SYNC_DIRECTION_TO_SRC)
        return std::nullopt;
    logDebug(
        "[KeldoDLL] scan_file: lpJob->dwSyncDirection == TOLVA_SYNC_DIRECTION_TO_SRC && !bDestFileExist.");
    return Verdict{ERROR_SUCCESS, TOLVA_SYNC_REMOVED};
}

// The failure code is reported together with a skip, so the client learns the reason and is not
// told to transfer the file.
Verdict FileScan::destinationMisnamed(uint32_t failure) const
{
    logDebug("[KeldoDLL] scan_file: open dest file failed = %d.(%s)", failure, m_job.tszDestFile);
    return {failure, TOLVA_SYNC_SKIP};
}

std::optional<Verdict> FileScan::openSource()
{
    // A source that the caller has opened is used as it is. The directory scan comes this way,
    // after its own open has filled hSrcOpenFile.
    if (!m_job.hSrcOpenFile) {
        Opened opened = checked(Tree::source(m_job)).openWithInfo(m_job.tszSrcFile);
        if (!opened.ok()) {
            logDebug("[KeldoDLL] scan_file: open src file failed = %d.(%s)", opened.result,
                     m_job.tszSrcFile);
            // Only an absent source or a bad name says something about direction. After any other
            // failure the file may well exist, so the status stays unknown.
            if (!isAbsent(opened.result) && opened.result != ERROR_INVALID_NAME)
                return Verdict{opened.result};
            // A missing source with an open destination gives TOLVA_SYNC_TO_SRC. With neither side
            // there, the file is skipped.
            return Verdict{opened.result, destExists() ? TOLVA_SYNC_TO_SRC : TOLVA_SYNC_SKIP};
        }
        m_src = opened.info;
        opened.file.moveTo(m_job.hSrcOpenFile);
    }
    // Covers a file opened by the caller without valid info as well as an open that returned none.
    // A failed query empties m_src, even if it held info with an invalid time.
    if (!m_src || !m_src->hasValidTime())
        m_src = askOpenFile(m_job.hSrcOpenFile);
    return std::nullopt;
}

std::optional<Verdict> FileScan::openView()
{
    if (!hasFlag(m_job, TOLVA_USE_VIEW))
        return std::nullopt;
    // Without a destination, the record of another spelling would make a new file look removed.
    Opened record = view(scanChecksCase(m_job) && !destExists())
                        .openWithRetries(m_job.tszViewFile, {GENERIC_READ, FILE_SHARE_READ});
    // An absent record is a normal outcome: hViewOpenFile stays null, and pre_scan_file() sees
    // that there is no view.
    if (!isDoneOrAbsent(record.result)) {
        logDebug("[KeldoDLL] scan_file: open view file failed = %d.(%s)", record.result,
                 m_job.tszViewFile);
        return Verdict{record.result,
                       record.result == ERROR_INVALID_NAME ? TOLVA_SYNC_SKIP : TOLVA_SYNC_UNKNOWN};
    }
    if (record.ok())
        clearAttribute(record.file, FILE_ATTRIBUTE_READONLY);
    record.file.moveTo(m_job.hViewOpenFile);
    return std::nullopt;
}

// Files in step end as TOLVA_ERROR_IDENTICAL with a skip, whatever code the decision held; that
// code goes to the log. Only identical files of a job with a view get their record refreshed
// first.
Verdict FileScan::nothingToDo(const Decision &decision)
{
    const bool isViewStale =
        decision.syncStatus == TOLVA_SYNC_IDENTICAL && hasFlag(m_job, TOLVA_USE_VIEW);
    const uint32_t result = isViewStale ? refreshView(decision.result) : decision.result;
    logDebug("[KeldoDLL] scan_file: skip copy file %s with code %d!", m_job.tszSrcFile, result);
    // A record that was to be written and was not is the file's failure.
    if (isViewStale && result != ERROR_SUCCESS)
        return {result, TOLVA_SYNC_IDENTICAL};
    return {TOLVA_ERROR_IDENTICAL, TOLVA_SYNC_SKIP};
}

/// Fits the decision to the direction and to the size limit.
Verdict FileScan::somethingToDo(const Decision &decision) const
{
    const uint32_t decided = decision.syncStatus;
    // Presence jobs compare no contents, and the size limit below is not applied to what goes to
    // the source, so both pass unchanged.
    if (hasFlag(m_job, TOLVA_PRESENCE_MASK) || decided == TOLVA_SYNC_TO_SRC)
        return {decision.result, decided};

    const bool isConflict = decided == TOLVA_SYNC_CONFLICT;
    // Nothing may go to the destination here. A decided TOLVA_SYNC_TO_DEST becomes a skip if the
    // destination exists and a removal if it does not, and a conflict becomes a skip.
    if (m_job.dwSyncDirection == TOLVA_SYNC_DIRECTION_TO_SRC) {
        if (decided == TOLVA_SYNC_TO_DEST)
            return {decision.result, destExists() ? TOLVA_SYNC_SKIP : TOLVA_SYNC_REMOVED};
        return {decision.result, isConflict ? TOLVA_SYNC_SKIP : decided};
    }

    // A one-way job to the destination overrides the comparison: a conflict turns into
    // TOLVA_SYNC_TO_DEST, unless the decision says that the destination is to be kept.
    const bool mirrors =
        m_job.dwSyncDirection == TOLVA_SYNC_DIRECTION_TO_DEST && !decision.keepsDestination;
    const uint32_t status = mirrors ? TOLVA_SYNC_TO_DEST : decided;
    // isConflict still means the decided status, even after mirroring. If only the destination is
    // over the limit, a conflict ends as too large, while a plain TOLVA_SYNC_TO_DEST goes through.
    const bool isTooLarge = exceedsSizeLimit(m_job, pointerTo(m_src))
                            || (isConflict && exceedsSizeLimit(m_job, pointerTo(m_dest)));
    if (isTooLarge && (status == TOLVA_SYNC_TO_DEST || isConflict))
        return {ERROR_ACCESS_DENIED, TOLVA_SYNC_TOO_LARGE};
    return {decision.result, status};
}

// Takes the code of the decision and returns what became of the record. Letter case is checked
// here whenever the job's scan checks it, while openView() does so only without a destination.
uint32_t FileScan::refreshView(uint32_t status)
{
    constexpr FolderLines kFolderLines{
        .noParent = {kError, "[KeldoDLL] scan_file: get_dir_name_from_path(%s) failed"},
        .fileInTheWay = {
            kError,
            "[KeldoDLL] scan_file: build_view_directory(%s)(%s) failed! tszFolder is a file"}};
    constexpr OpenLines kOpenLines{
        .failed = {kDebug, "[KeldoDLL] scan_file: open view failed(%d)(%s)!"},
        .inTheWay = {kError, "[KeldoDLL] scan_file: open view failed(%d)(%s) is a folder!"}};
    return refreshViewRecord(m_job, view(scanChecksCase(m_job)), pointerTo(m_src), status,
                             kFolderLines, kOpenLines);
}

// Passes the job's cancel flag along, so a slow query can be broken off. Failure and cancelling
// both come back as empty.
std::optional<FileInfo> FileScan::askOpenFile(HANDLE file) const
{
    const Queried queried = queryFile(file, &m_job.bCancel);
    return queried.ok() ? std::optional(queried.info) : std::nullopt;
}

Tree FileScan::view(bool checkCase) const
{
    Tree tree = Tree::view(m_job).withCheckCase(checkCase);
    // Assigned rather than combined, so this flag replaces any path flags that Tree::view() had
    // set.
    tree.pathFlags = MELKO_PATH_FLAG_FULL_PATH;
    return tree;
}

} // namespace

// Decides from open handles and infos alone and leaves the fitting to direction and size limit to
// its caller. Without a source file there is nothing to compare, and the answer is a skip.
Decision Engine::pre_scan_file(Job &job, const Sides &sides)
{
    if (!sides.src.file)
        return {TOLVA_SYNC_SKIP};
    // Presence jobs look at no time or size: with the source there, an existing destination means
    // a skip and a missing one a removal.
    if (hasFlag(job, TOLVA_PRESENCE_MASK))
        return {sides.dest.file ? TOLVA_SYNC_SKIP : TOLVA_SYNC_REMOVED};

    Decision decision = compare_scan_files(&job, sides, job.dwSyncDirection, &job.bCancel);
    // What the copy of this job would find already done is not reported as to do.
    if (decision.result == ERROR_SUCCESS && sides.dest.file
        && mayLeadToTransfer(decision.syncStatus) && hasNumberedCopy(job))
        decision.syncStatus = TOLVA_SYNC_SKIP;
    if (decision.syncStatus == TOLVA_SYNC_REMOVED) {
        logDebug(
            "[KeldoDLL] pre_scan_file: KeldoDllPrivateFunction::compare_scan_files(%s TOLVA_SYNC_REMOVED)",
            job.tszDestFile);
    } else if (decision.syncStatus == TOLVA_SYNC_CONFLICT) {
        logDebug(
            "[KeldoDLL] pre_scan_file: KeldoDllPrivateFunction::compare_scan_files(%s TOLVA_SYNC_CONFLICT)",
            job.tszDestFile);
    } else if (decision.syncStatus == TOLVA_SYNC_IDENTICAL && !sides.view) {
        // Prepares the parent folder while there is no record yet, before nothingToDo() has one
        // written into it.
        build_view_directory(Tree::view(job), parentOf(job.tszViewFile));
    }
    return decision;
}

// The source info may be null. A file already open in hSrcOpenFile is used and is closed before
// this returns.
TOLVA_PROGRESS Engine::scan_file(Job &job, const FileInfo *source)
{
    return FileScan(job, source).run();
}
