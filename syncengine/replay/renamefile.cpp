// The rename of one file. It is a move; where the client skips a side, or the NAS cannot move, the
// new file is copied and the old one deleted.

#include "replay/rename.h"

using namespace Dravik;
using namespace Keldo;

namespace {

constexpr SideLines kNewSideLines{
    .starting =
        "[KeldoDLL] tolva_monitor_renamepath file start (tszSrcFile=%s)(tszViewFile=%s)(tszDestFile=%s)(tszSrcCacheFile=%s)(tszDestCacheFile=%s)(MoveAction=%d)!",
    .aborted = "[KeldoDLL] tolva_monitor_renamepath file (tszSrcFile=%s)(TOLVA_PROGRESS_ABORT)!",
    .skipped = "[KeldoDLL] tolva_monitor_renamepath file (bNewPathSkip)!",
};

constexpr SideLines kOldSideLines{
    .starting =
        "[KeldoDLL] tolva_monitor_renamepath old file start (tszOldSrcFile=%s)(tszOldViewFile=%s)(tszOldDestFile=%s)(tszOldSrcCacheFile=%s)(tszOldDestCacheFile=%s)(MoveAction=%d)!",
    .aborted = "[KeldoDLL] tolva_monitor_renamepath file (tszOldSrcFile=%s)(TOLVA_PROGRESS_ABORT)!",
    .skipped = "[KeldoDLL] tolva_monitor_renamepath file (bOldPathSkip)!",
};

constexpr CacheLines kNewSourceLines{
    .adding =
        {kDebug,
         "[KeldoDLL] tolva_monitor_renamepath: WALK_MEET_FILE: bOldPathSkip KeldoDllPrivateFunction::addCacheFile src file exist(%s), src cache not exist and add it(%s)!"},
    .addFailed =
        {kError,
         "[KeldoDLL] tolva_monitor_renamepath(WALK_MEET_FILE): bOldPathSkip KeldoDllPrivateFunction::addCacheFile failure %s(%d)."},
    .dropping =
        {kDebug,
         "[KeldoDLL] tolva_monitor_renamepath(WALK_MEET_FILE): bOldPathSkip tszSrcFile(%s) not exist, tszSrcCacheFile exist, delete tszSrcCacheFile(%s))"},
    .dropFailed =
        {kError,
         "[KeldoDLL] tolva_monitor_renamepath(WALK_MEET_FILE): bOldPathSkip delete src cache failure %s(%d)."},
};

constexpr CacheLines kOldSourceLines{
    .adding =
        {kDebug,
         "[KeldoDLL] tolva_monitor_renamepath: WALK_MEET_FILE: bNewPathSkip KeldoDllPrivateFunction::addCacheFile old src file exist(%s), old src cache not exist and add it(%s)!"},
    .addFailed =
        {kError,
         "[KeldoDLL] tolva_monitor_renamepath(WALK_MEET_FILE): bNewPathSkip addCacheOldFile failure %s(%d)."},
    .dropping =
        {kDebug,
         "[KeldoDLL] tolva_monitor_renamepath(WALK_MEET_FILE): bNewPathSkip tszOldSrcFile(%s) not exist, tszOldSrcCacheFile exist, delete tszOldSrcCacheFile(%s))"},
    .dropFailed =
        {kError,
         "[KeldoDLL] tolva_monitor_renamepath(WALK_MEET_FILE): bNewPathSkip delete old src cache failure %s(%d)."},
};

constexpr DropLines kStaleCacheLines{
    .dropping =
        {kDebug,
         "[KeldoDLL] tolva_monitor_renamepath(WALK_MEET_FILE): tszOldDestFile(%s) not exist, tszOldDestCacheFile exist, delete tszOldDestCacheFile(%s))"},
    .failed =
        {kError,
         "[KeldoDLL] tolva_monitor_renamepath(WALK_MEET_FILE): delete old dest cache failure %s(%d)."},
};

constexpr DropLines kOldCacheLines{
    .dropping =
        {kDebug,
         "[KeldoDLL] tolva_monitor_renamepath: delete old destcache file(tszOldDestCacheFile=%s)!"},
    .failed = kOldCacheRecordStays,
};

constexpr DropLines kOldViewLines{
    .dropping = {kDebug,
                 "[KeldoDLL] tolva_monitor_renamepath: delete old view file(tszOldViewFile=%s)!"},
    .failed = kOldViewRecordStays,
};

constexpr FileDeletionLines kDeletionLines{
    .retrying =
        {kError,
         "[KeldoDLL] tolva_monitor_renamepath: file (TolvaDeleteFileByPath)(%s)(dwStatus=%d) Retry!"},
    .timedOut =
        {kError,
         "[KeldoDLL] tolva_monitor_renamepath: file (TolvaDeleteFileByPath)(%s)(ERROR_TIMEOUT)!"},
};

Opened openSource(const Item &file, const CacheLines &lines)
{
    const CachedFile source{Tree::source(file.job), file.paths.src, Tree::sourceCache(file.job),
                            file.paths.srcCache};
    if (goesBySourceCache(file.job))
        return source.open(lines);
    return source.tree.openWithInfo(source.path);
}

class FileRename
{
public:
    explicit FileRename(Job &job) : m_job(job), m_new(Item::file(job)), m_old(Item::oldFile(job)) {}

    TOLVA_PROGRESS run();

private:
    uint32_t replay();
    TOLVA_PROGRESS finish(uint32_t status);

    uint32_t move();
    uint32_t copyThenDelete();
    uint32_t copyNewFile();
    uint32_t deleteOldFile();
    bool equalsOldViewRecord(Opened &dest) const;
    uint32_t dropOldRecords(uint32_t status) const;

    Job &m_job;
    const Item m_new, m_old;
    // A side that is not moved ends as a skipped one, whoever decided that.
    SkippedSides m_skipped{};
};

TOLVA_PROGRESS FileRename::run()
{
    m_job.dwSyncStatus = TOLVA_SYNC_UNKNOWN;
    const auto skipped = beginRename(m_new, m_old, kNewSideLines, kOldSideLines);
    if (!skipped)
        return TOLVA_PROGRESS_ABORT;
    m_skipped = *skipped;
    return finish(replay());
}

uint32_t FileRename::replay()
{
    if (m_skipped.bOldPathSkip)
        return m_skipped.bNewPathSkip ? ERROR_SUCCESS : copyNewFile();
    return m_skipped.bNewPathSkip ? deleteOldFile() : move();
}

TOLVA_PROGRESS FileRename::finish(uint32_t status)
{
    if (m_skipped.bOldPathSkip)
        endAsSkipped(m_old);
    m_job.dwUpdateType = TOLVA_UPDATE_REMOVE;
    m_old.report(TOLVA_STATE_RENAME_OLD_FILE_END, status);

    if (m_skipped.bNewPathSkip)
        endAsSkipped(m_new);
    m_job.dwUpdateType = TOLVA_UPDATE_ADD;
    const TOLVA_PROGRESS answer = m_new.report(TOLVA_STATE_RENAME_FILE_END, status);
    logDebug("[KeldoDLL] tolva_monitor_renamepath: file complete!");
    return answer;
}

uint32_t FileRename::move()
{
    const auto [status, kind] = moveFile(m_job);
    m_skipped.bOldPathSkip = kind != MoveOutcome::Settled;
    m_skipped.bNewPathSkip = kind == MoveOutcome::NeedsCopy;
    return kind == MoveOutcome::NeedsCopy ? copyThenDelete() : status;
}

uint32_t FileRename::copyThenDelete()
{
    const uint32_t status = copyNewFile();
    if (status != ERROR_SUCCESS && status != TOLVA_ERROR_IDENTICAL)
        return status;
    // A copy that was skipped or declined ends well too, so only the files can tell.
    const bool hasArrived = Engine::compareTwoFileEqual(
        {Tree::source(m_job), m_job.tszSrcFile}, {Tree::destination(m_job), m_job.tszDestFile});
    return hasArrived ? deleteOldFile() : TOLVA_STATUS_NONE;
}

uint32_t FileRename::copyNewFile()
{
    Opened source = openSource(m_new, kNewSourceLines);
    if (!source.ok())
        return isAbsent(source.result) ? ERROR_SUCCESS : source.result;
    source.file.moveTo(m_job.hSrcOpenFile);
    m_new.report(TOLVA_STATE_RENAME_COPY_BEGIN);
    Engine::copy_file(m_job, source.validInfo());
    return m_job.dwStatus;
}

uint32_t FileRename::deleteOldFile()
{
    if (const uint32_t result = openSource(m_old, kOldSourceLines).result;
        !isDoneOrAbsent(result)) {
        logError(
            "[KeldoDLL] tolva_monitor_renamepath(WALK_MEET_FILE): open old src file failure %s(%d).",
            m_job.tszOldSrcFile, result);
    }

    Opened dest = Tree::destination(m_job).openWithInfo(m_job.tszOldDestFile);
    if (isAbsent(dest.result)) {
        m_old.dropDestCache(kStaleCacheLines);
        return dropOldRecords(dest.result);
    }
    if (!dest.ok()) {
        logError(
            "[KeldoDLL] tolva_monitor_renamepath(WALK_MEET_FILE): open old dest file failure %s(%d).",
            m_job.tszOldDestFile, dest.result);
    }
    if (!dest.ok() || !equalsOldViewRecord(dest))
        return dest.result;
    dest.file.close();

    m_old.report(TOLVA_STATE_RENAME_COPY_BEGIN);
    const uint32_t status = deleteFile(m_old, &dest.info, kDeletionLines);
    logDebug(
        "[KeldoDLL] tolva_monitor_renamepath file (TolvaDeleteFileByPath)(tszOldDestFile=%s)(%d)!",
        m_job.tszOldDestFile, status);
    return isDoneOrAbsent(status) ? dropOldRecords(status) : status;
}

bool FileRename::equalsOldViewRecord(Opened &dest) const
{
    const Opened record = m_old.openView();
    const Sides sides{.src = {dest.file, &dest.info}, .view = record.file};
    return Engine::get_file_sync_status(sides, &m_job.bCancel).syncStatus == TOLVA_SYNC_REMOVED;
}

/// Answers the result of the last deletion, or `status` when there was none.
uint32_t FileRename::dropOldRecords(uint32_t status) const
{
    status = m_old.dropDestCache(kOldCacheLines).value_or(status);
    return m_old.dropView(kOldViewLines).value_or(status);
}

} // namespace

TOLVA_PROGRESS Keldo::replayFileRename(Job &job)
{
    return FileRename(job).run();
}
