// The rename of a folder. It is moved whole where that is safe, and otherwise file by file. Where
// the client skips the new side, the old one is deleted.

#include "replay/rename.h"

using namespace Dravik;
using namespace Keldo;

namespace {

constexpr SideLines kNewSideLines{
    .starting =
        "[KeldoDLL] tolva_monitor_renamepath dir start(tszSrcDir=%s)(tszViewDir=%s)(tszDestDir=%s)(tszSrcCacheDir=%s)(tszDestCacheDir=%s)(MoveAction=%d)",
    .aborted = "[KeldoDLL] tolva_monitor_renamepath dir complete(TOLVA_PROGRESS_ABORT)",
    .skipped = "[KeldoDLL] tolva_monitor_renamepath dir (bNewPathSkip)",
};

constexpr SideLines kOldSideLines{
    .starting =
        "[KeldoDLL] tolva_monitor_renamepath dir start(tszOldSrcDir=%s)(tszOldViewDir=%s)(tszOldDestDir=%s)(tszOldSrcCacheDir=%s)(tszOldDestCacheDir=%s)(MoveAction=%d)",
    .aborted = "[KeldoDLL] tolva_monitor_renamepath old dir complete(TOLVA_PROGRESS_ABORT)",
    .skipped = "[KeldoDLL] tolva_monitor_renamepath dir (bOldPathSkip)",
};

struct SourceWalkLines
{
    ResultLine goneBefore, goneAfter;
};

constexpr SourceWalkLines kNewSourceLines{
    .goneBefore = {kError,
                   "[KeldoDLL] tolva_monitor_renamepath TolvaOpenFile4(tszSrcDir=%s) not existed"},
    .goneAfter = {kError,
                  "[KeldoDLL] tolva_monitor_renamepath dir lpJob->tszSrcDir(%s) not existed"},
};

constexpr SourceWalkLines kNewSourceCacheLines{
    .goneBefore =
        {kError,
         "[KeldoDLL] tolva_monitor_renamepath (TOLVA_SUPPORT_CHECK_PROFILE) TolvaOpenFile4(tszSrcCacheDir=%s) not existed"},
    .goneAfter =
        {kError,
         "[KeldoDLL] tolva_monitor_renamepath dir (TOLVA_SUPPORT_CHECK_PROFILE) lpJob->tszSrcCacheDir(%s) not existed"},
};

constexpr SourceWalkLines kOldSourceLines{
    .goneAfter = {kError,
                  "[KeldoDLL] tolva_monitor_renamepath dir lpJob->tszOldSrcDir(%s) not existed"},
};

constexpr DropLines kOldCacheLines{
    .dropping =
        {kDebug,
         "[KeldoDLL] tolva_monitor_renamepath:delete cache folder(TolvaDeleteFileByPath)(tszOldDestCacheDir=%s)!"},
    .failed =
        {kError,
         "[KeldoDLL] tolva_monitor_renamepath: can't update cache folder(TolvaDeleteFileByPath)(tszOldDestCacheDir=%s)(%d)!"},
};

constexpr DropLines kOldViewLines{
    .dropping =
        {kDebug,
         "[KeldoDLL] tolva_monitor_renamepath:delete view folder(TolvaDeleteFileByPath)(tszOldViewDir=%s)!"},
    .failed =
        {kError,
         "[KeldoDLL] tolva_monitor_renamepath: can't update view folder(TolvaDeleteFileByPath)(tszOldViewDir=%s)(%d)!"},
};

/// Walks the folder in the source, or in its cache, and answers the job's status. Nothing when it
/// is not there.
std::optional<uint32_t> walkSource(const Item &folder, LPDIRWALK_CALLBACK callback,
                                   const SourceWalkLines &lines)
{
    Job &job = folder.job;
    const Tree tree = goesBySourceCache(job) ? Tree::sourceCache(job) : Tree::source(job);
    const PathRef path = goesBySourceCache(job) ? folder.paths.srcCache : folder.paths.src;

    Opened root = tree.openWithRetries(path, kExistingFolder);
    if (isAbsent(root.result)) {
        lines.goneBefore(path);
        return std::nullopt;
    }
    if (!root.ok())
        return folderStatusOf(root.result);
    walkFolder(job, tree, path, std::move(root.file), callback);
    if (!tree.hasFolder(path).no())
        return ERROR_SUCCESS;
    lines.goneAfter(path);
    return TOLVA_STATUS_NONE;
}

uint32_t replayNewSide(Job &job, bool bOldPathSkip)
{
    const std::optional<uint32_t> move = moveFolder(job, bOldPathSkip);
    if (move == ERROR_SUCCESS)
        return ERROR_SUCCESS;
    logDebug("[KeldoDLL] tolva_monitor_renamepath dir (bCopy=%d)(dwStatus=%d)", true,
             move.value_or(ERROR_SUCCESS));
    logDebug("[KeldoDLL] tolva_monitor_renamepath dir !(bNewPathSkip && !bOldPathSkip)");
    return walkSource(Item::folder(job), Engine::rename_dir_progress_callback,
                      goesBySourceCache(job) ? kNewSourceCacheLines : kNewSourceLines)
        .value_or(TOLVA_STATUS_NONE);
}

/// The status with which the old destination stays, when it does.
std::optional<uint32_t> objectionOfView(Job &job)
{
    // A folder that the view does not know was never synchronised.
    const uint32_t view = Item::oldFolder(job).openView().result;
    if (view != ERROR_SUCCESS)
        return isAbsent(view) ? ERROR_SUCCESS : folderStatusOf(view);
    if (job.dwSyncDirection == TOLVA_SYNC_DIRECTION_TO_DEST
        || isUnchangedSinceSync(job, job.tszOldDestDir, job.tszOldViewDir))
        return std::nullopt;
    return TOLVA_STATUS_NONE;
}

uint32_t deleteOldDestination(Job &job)
{
    const Tree dest = Tree::destination(job);
    // A link was never synchronised, as no listing shows one.
    if (!isLinkToFolder(dest, job.tszOldDestDir).no())
        return keptStatus(job.bUseDestCache);
    uint32_t status = folderStatusOf(dest.open(job.tszOldDestDir, kExistingFolder).result);
    if (status == ERROR_SUCCESS) {
        if (const auto objection = objectionOfView(job))
            return *objection;
        status = dest.remove(job.tszOldDestDir);
        logDebug(
            "[KeldoDLL] tolva_monitor_renamepath dir (TolvaDeleteFileByPath)(tszOldDestDir=%s)(%d)",
            job.tszOldDestDir, status);
    }
    if (isDoneOrAbsent(status)) {
        Item::oldFolder(job).dropDestCache(kOldCacheLines);
        Item::oldFolder(job).dropView(kOldViewLines);
    }
    return status;
}

uint32_t replayOldSide(Job &job)
{
    logDebug(
        "[KeldoDLL] tolva_monitor_renamepath dir (bCopy)(bOldPathSkip(%d) || bNewPathSkip(%d))",
        false, true);
    logDebug("[KeldoDLL] tolva_monitor_renamepath dir (bNewPathSkip && !bOldPathSkip)");
    const std::optional<uint32_t> walked =
        walkSource(Item::oldFolder(job), Engine::remove_dir_progress_callback, kOldSourceLines);
    return walked ? *walked : deleteOldDestination(job);
}

uint32_t replay(Job &job, const SkippedSides &skipped)
{
    if (!skipped.bNewPathSkip)
        return replayNewSide(job, skipped.bOldPathSkip);
    return skipped.bOldPathSkip ? ERROR_SUCCESS : replayOldSide(job);
}

} // namespace

TOLVA_PROGRESS Keldo::replayFolderRename(Job &job)
{
    const Item folder = Item::folder(job), old = Item::oldFolder(job);
    const auto skipped = beginRename(folder, old, kNewSideLines, kOldSideLines);
    if (!skipped)
        return TOLVA_PROGRESS_ABORT;
    const uint32_t status = replay(job, *skipped);

    const uint32_t syncStatus = job.dwSyncStatus;
    if (skipped->bOldPathSkip)
        endAsSkipped(old);
    old.report(TOLVA_STATE_RENAME_OLD_DIR_END, status);

    job.dwSyncStatus = syncStatus;
    if (skipped->bNewPathSkip)
        endAsSkipped(folder);
    const TOLVA_PROGRESS answer = folder.report(TOLVA_STATE_RENAME_DIR_END, status);
    logDebug("[KeldoDLL] tolva_monitor_renamepath dir complete!");
    return answer;
}
