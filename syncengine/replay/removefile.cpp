// The removal of one file: gone from the source, it is deleted at the destination if that is safe.

#include "replay/replay.h"

using namespace Dravik;
using namespace Keldo;

namespace {

constexpr CacheLines kSourceCacheLines{
    .adding =
        {kDebug,
         "[KeldoDLL] tolva_monitor_removepath: src file exist(%s), src cache not exist and add it(%s)!"},
    .addFailed =
        {kError,
         "[KeldoDLL] tolva_monitor_removepath: KeldoDllPrivateFunction::addCacheFile failed(%d)(%s)!"},
    .dropping =
        {kDebug,
         "[KeldoDLL] tolva_monitor_removepath: src file not exist(%s), src cache exist and delete it(%s)!"},
    .dropFailed = {kError,
                   "[KeldoDLL] tolva_monitor_removepath: delete srcCacheFile failed(%d)(%s)!"},
};

constexpr CacheLines kDestCacheLines{
    .adding =
        {kDebug,
         "[KeldoDLL] tolva_monitor_removepath: dest file exist(%s), dest cache not exist and add it(%s)(2)!"},
    .addFailed =
        {kError,
         "[KeldoDLL] tolva_monitor_removepath(FILE): KeldoDllPrivateFunction::addCacheFile failure %s(%d)."},
    .dropping =
        {kDebug,
         "[KeldoDLL] tolva_monitor_removepath: dest file not exist(%s), dest cache exist and delete it(%s)!"},
    .dropFailed =
        {kError,
         "[KeldoDLL] tolva_monitor_removepath(FILE): TolvaDeleteFileByPath failure %s(%d)."},
};

// Borrows the failure line of kDestCacheLines, which therefore has to be defined above.
constexpr DropLines kCacheRecordLines{
    .dropping = {kDebug,
                 "[KeldoDLL] tolva_monitor_removepath: delete cache file(tszDestCacheFile=%s)!"},
    .failed = kDestCacheLines.dropFailed,
};

constexpr DropLines kViewRecordLines{
    .dropping =
        {kDebug,
         "[KeldoDLL] tolva_monitor_removepath:delete view file(TolvaDeleteFileByPath)(tszViewFile=%s)!"},
    .failed =
        {kError,
         "[KeldoDLL] tolva_monitor_removepath: view file (TolvaDeleteFileByPath)(%s)(dwStatus=%d)!"},
};

constexpr FileDeletionLines kDeletionLines{
    .retrying =
        {kError,
         "[KeldoDLL] tolva_monitor_removepath: file (TolvaDeleteFileByPath)(%s)(dwStatus=%d) Retry!"},
    .timedOut =
        {kError,
         "[KeldoDLL] tolva_monitor_removepath: file (TolvaDeleteFileByPath)(%s)(ERROR_TIMEOUT)!"},
};

/// Answers the result of opening the source, and brings its cache record in step.
uint32_t lookAtSource(Job &job)
{
    const CachedFile source = CachedFile::source(job);
    // A job without a source path is treated as one whose source file is gone.
    const Opened opened = source.path.empty() ? Opened{{ERROR_FILE_NOT_FOUND}}
                                              : source.tree.openWithInfo(source.path);
    // A record is dropped only when the file is known to be absent, and written only when the file
    // opened and the record is known to be missing. After any other failure the cache is left as
    // it is, and a record that exists is not rewritten.
    if (job.bUseSrcCache && isAbsent(opened.result))
        source.dropRecord(kSourceCacheLines);
    else if (job.bUseSrcCache && opened.ok() && source.cache.hasFile(source.record).no())
        source.writeRecord(opened.info, kSourceCacheLines);
    return opened.result;
}

Opened openDestination(Job &job)
{
    const CachedFile dest = CachedFile::destination(job);
    // Without the destination cache there is no record to consult or to mend, so the file itself
    // is opened.
    if (!goesByDestCache(job))
        return dest.tree.openWithInfo(dest.path);
    // A record may be stale, so it stands for the file only where the deletion checks it.
    return checksProfile(job) ? dest.open(kDestCacheLines) : dest.openAndMirror(kDestCacheLines);
}

// Tells whether the destination file is still as the view recorded it. A file that differs was
// changed after it was last synchronised, and must not be deleted for its absence from the source.
bool equalsViewRecord(Job &job, Opened &dest, HANDLE record)
{
    // The destination file is put in the place of the source and the other side is left empty. An
    // unchanged file then looks like one whose counterpart was removed, which is why
    // TOLVA_SYNC_REMOVED is the answer that means equal.
    const Sides sides{.src = {dest.file, dest.validInfo() ? &dest.info : nullptr}, .view = record};
    const uint32_t syncStatus =
        Engine::compare_scan_files(nullptr, sides, TOLVA_SYNC_DIRECTION_BOTH, &job.bCancel)
            .syncStatus;
    if (syncStatus != TOLVA_SYNC_REMOVED) {
        logDebug(
            "[KeldoDLL] tolva_monitor_removepath: file (KeldoDllPrivateFunction::compare_scan_files)(dwSyncStatus=%d)!",
            syncStatus);
    }
    return syncStatus == TOLVA_SYNC_REMOVED;
}

/// `lastResult` is that of the last look, for the client's notice.
uint32_t deleteWithRecords(Job &job, uint32_t lastResult, const FileInfo *expected)
{
    // A null `expected` means that there is no earlier look to hold the file against. It also
    // selects the plain failure line further down.
    const Item file = Item::file(job);
    report(job, TOLVA_STATE_BEFORE_DEST_CHANGE, lastResult);
    const uint32_t status = deleteFile(file, expected, kDeletionLines);

    // A file that was already gone counts as deleted, so its records are dropped too. After any
    // other failure they stay, as the file may still be there.
    if (isDoneOrAbsent(status)) {
        // The removal walk reads this after each file and passes it on as bReindex.
        job.bEntryDeleted = true;
        // Stricter than the test above: a file that was already absent is not announced as an
        // update.
        if (status == ERROR_SUCCESS && hasFlag(job, TOLVA_USE_VIEW))
            job.dwUpdateType = TOLVA_UPDATE_REMOVE;
        file.dropDestCache(kCacheRecordLines);
        file.dropView(kViewRecordLines);
    } else if (expected && checksProfile(job)) {
        logError(
            "[KeldoDLL] tolva_monitor_removepath: MelkoDeleteFileByPathWithCheckProfile failed (%s)(dwStatus=%d)!",
            job.tszDestFile, status);
    } else {
        logError(
            "[KeldoDLL] tolva_monitor_removepath: TolvaDeleteFileByPath failed (%s)(dwStatus=%d)!",
            job.tszDestFile, status);
    }
    return status;
}

/// For a file that is known to be gone from the source.
uint32_t removeFromDestination(Job &job)
{
    Opened dest = openDestination(job);
    // A backend may answer for a folder as for no file at all.
    if (!dest.ok() && objectionOfFolder(Item::file(job)) == TOLVA_STATUS_NONE)
        return TOLVA_STATUS_NONE;
    // Absence passes this test, because a view record may still have to be dropped. Other failures
    // end the job with their own code.
    if (!isDoneOrAbsent(dest.result)) {
        logError("[KeldoDLL] tolva_monitor_removepath: file complete (2)(dwStatus=%d)!",
                 dest.result);
        return dest.result;
    }
    if (dest.validInfo())
        job.ProgressUpdate.llFileSize = dest.info.llFileSize;

    Opened record = Item::file(job).openView();
    if (!isDoneOrAbsent(record.result)) {
        logError("[KeldoDLL] tolva_monitor_removepath: file complete (3)(dwStatus=%d)!",
                 record.result);
        return record.result;
    }

    // Jobs towards the source ended in replayFileRemoval, so this concerns those that are not
    // one-way to the destination. There a file missing from the source may be new or changed at
    // the destination, and it goes only if the view record proves otherwise.
    if (dest.ok() && job.dwSyncDirection != TOLVA_SYNC_DIRECTION_TO_DEST) {
        if (!record.ok())
            return ERROR_INVALID_HANDLE; // It was never synchronised.
        if (!equalsViewRecord(job, dest, record.file))
            return TOLVA_STATUS_NONE;
    }
    // Both handles were needed for the comparison only. They are closed before the deletions,
    // since on Windows an open handle can keep a file from being deleted.
    dest.file.close();
    record.file.close();
    if (dest.ok())
        return deleteWithRecords(job, record.result, dest.validInfo());
    // Reached when the destination is already absent: just the view record remains to be dropped,
    // and the job succeeds.
    Item::file(job).dropView(kViewRecordLines);
    return ERROR_SUCCESS;
}

uint32_t removeFile(Job &job)
{
    limitNasSpeed(job, "[KeldoDLL] tolva_monitor_removepath: reduce sync speed %d ms!");
    const uint32_t source = lookAtSource(job);
    // A source that could not be looked at must not pass for a deleted one, so its error ends the
    // job before anything is deleted.
    if (!isDoneOrAbsent(source)) {
        logError("[KeldoDLL] tolva_monitor_removepath: file complete (1)(dwStatus=%d)!", source);
        return source;
    }
    // With this flag the destination is not opened first and no view record is compared; the null
    // leaves the deletion without expected info.
    if (hasFlag(job, TOLVA_PRESENCE_MASK))
        return deleteWithRecords(job, source, nullptr);
    // A source file that is still there ends the job without touching the destination.
    return isAbsent(source) ? removeFromDestination(job) : TOLVA_STATUS_NONE;
}

} // namespace

TOLVA_PROGRESS Keldo::replayFileRemoval(Job &job)
{
    logDebug("[KeldoDLL] tolva_monitor_removepath: file start (tszSrcFile=%s)(tszDestFile=%s)!",
             job.tszSrcFile, job.tszDestFile);
    // The removal walk replays file after file with the same job, so what the previous one left
    // here has to be cleared.
    job.ProgressUpdate.llFileSize = 0;
    job.dwUpdateType = TOLVA_UPDATE_NONE;

    const TOLVA_PROGRESS beginAnswer = reportFile(job, TOLVA_STATE_REMOVE_FILE_BEGIN);
    // The end is reported here as well, so that the client gets one for the begin it has seen. The
    // answer to that end is dropped, and the one to the begin is returned.
    if (skipsChange(beginAnswer) || job.dwSyncDirection == TOLVA_SYNC_DIRECTION_TO_SRC) {
        job.dwSyncStatus = TOLVA_SYNC_SKIP;
        logDebug("[KeldoDLL] tolva_monitor_removepath: file complete (dwProg=%d)(dwSyncStatus=%d)!",
                 beginAnswer, job.dwSyncStatus);
        reportFile(job, TOLVA_STATE_REMOVE_FILE_END);
        return beginAnswer;
    }

    // The removal runs while the argument is evaluated, hence before the end report, which carries
    // its status.
    const TOLVA_PROGRESS answer = reportFile(job, TOLVA_STATE_REMOVE_FILE_END, removeFile(job));
    logDebug("[KeldoDLL] tolva_monitor_removepath: file complete(%s)!", job.tszDestFile);
    return answer;
}
