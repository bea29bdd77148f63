// The removal walk goes through the destination, or through its cache. It replays the removal of
// each file, and on leaving a folder deletes it unless it holds something to keep.
//
// A rename whose new side is skipped runs it over the old source folder, or that folder's cache.

#include "replay/replay.h"

using namespace Dravik;
using namespace Keldo;

namespace {

// The walk starts from the destination, so the two sides change places in the level slots.
constexpr LevelSlot kSourceSide = kDestSlot;
constexpr LevelSlot kDestSide = kSrcSlot; ///< Only when the cache is walked.

constexpr FolderDeletionLines kDeletionLines{
    .slowing = "[KeldoDLL] remove_dir_progress_callback: reduce sync speed %d ms!",
    .plain = {{kDebug,
               "[KeldoDLL] remove_dir_progress_callback: TolvaDeleteFileByPath success (%s)!"},
              {kError,
               "[KeldoDLL] remove_dir_progress_callback: TolvaDeleteFileByPath failed (%s)(%d)!"}},
    .byProfile =
        {{kDebug,
          "[KeldoDLL] remove_dir_progress_callback: MelkoDeleteFileByPathWithCheckProfile success (%s)!"},
         {kError,
          "[KeldoDLL] remove_dir_progress_callback: MelkoDeleteFileByPathWithCheckProfile failed (%s)(%d)!"}},
    .profileDiffers =
        {kError,
         "[KeldoDLL] remove_dir_progress_callback: MelkoDeleteFileByPathWithCheckProfile failed (%s)(%d)(ERROR_INTERNAL_DB_ERROR)!"},
    .timedOut =
        {kError,
         "[KeldoDLL] remove_dir_progress_callback: file (TolvaDeleteFileByPath)(%s)(ERROR_TIMEOUT)!"},
    .failedWithCache =
        "[KeldoDLL] remove_dir_progress_callback: lpJob->bUseDestCache (bIsDirExist=%d)(dwResult=%d)(ERROR_INTERNAL_DB_ERROR)!",
    .failedWithoutCache =
        "[KeldoDLL] remove_dir_progress_callback: NOT USE CACHE (%s)(dwStatus=%d)(bIsDirExist=%d)!",
};

constexpr OutcomeLines kViewLines{
    {kDebug, "[KeldoDLL] remove_dir_progress_callback: TolvaDeleteFileByPath view success (%s)!"},
    {kError,
     "[KeldoDLL] remove_dir_progress_callback: TolvaDeleteFileByPath view failed (%s)(%d)!"},
};

/// The folders of the records that the job keeps, each with its level slot.
template <typename Action>
void forEachRecordFolder(Job &job, _DIRWALKDATA &walk, Action action)
{
    if (hasFlag(job, TOLVA_USE_VIEW))
        action(job.tszViewDir, walk.tszLevelDir[kViewSlot]);
    if (job.bUseSrcCache)
        action(job.tszSrcCacheDir, walk.tszLevelDir[kSrcCacheSlot]);
    if (job.bUseDestCache)
        action(job.tszDestCacheDir, walk.tszLevelDir[kDestCacheSlot]);
}

TOLVA_PROGRESS enterFolder(Job &job, _DIRWALKDATA &walk)
{
    walk.bSkipDir = walk.bSkipOld = false;
    copyPath(job.tszSrcDir, goesByDestCache(job) ? job.tszDestPath : walk.tszPath);
    copyPath(job.tszDestDir, job.tszSrcPath);
    copyPath(job.tszViewDir, job.tszViewPath);
    if (goesByDestCache(job))
        copyPath(job.tszDestCacheDir, walk.tszPath);

    const TOLVA_PROGRESS answer = reportDir(job, TOLVA_STATE_REMOVE_DIR_BEGIN);

    copyPath(walk.tszLevelDir[kSourceSide], job.tszDestDir);
    if (goesByDestCache(job))
        copyPath(walk.tszLevelDir[kDestSide], job.tszSrcDir);
    forEachRecordFolder(job, walk, [](auto &dir, auto &slot) { copyPath(slot, dir); });
    walk.dwSyncDirection = job.dwSyncDirection;
    walk.dwDirLevel = job.dwDirLevel;
    // A walk through the cache reaches the destination by path, also through a link, which no
    // listing shows: the level is left alone with what it leads to.
    if (goesByDestCache(job) && !skipsItem(answer)
        && !isLinkToFolder(Tree::destination(job), walk.tszLevelDir[kDestSide]).no())
        return TOLVA_PROGRESS_SKIP;
    return answer;
}

/// False when one of the paths does not fit.
bool setPathsOfMetFile(Job &job, const _DIRWALKDATA &walk)
{
    // This takes the walked file for the source, and the source side's slot for the destination.
    const bool othersFit = setFilePaths(job, walk);
    copyPath(job.tszSrcFile, job.tszDestFile);
    const std::wstring dest =
        goesByDestCache(job)
            ? levelPath(Tree::destination(job), walk.tszLevelDir[kDestSide], nameOf(walk.tszPath))
            : walk.tszPath;
    return setPath(job.tszDestFile, dest) && othersFit;
}

bool isForRename(const Job &job)
{
    return !hasFlag(job, TOLVA_OP_REMOVE);
}

/// Whether the walk may delete `path` on `tree`. A rename empties its old folders only, below
/// `oldRoot`, and the client may have handed back paths of another folder.
bool mayChange(const Job &job, const Tree &tree, PathRef path, PathRef oldRoot)
{
    return !isForRename(job) || relativePath(tree, path, oldRoot).has_value();
}

/// The same for the level's destination folder. Where a rename walks no cache, the walked folder
/// is the source's own, whatever place it has in the reports.
bool mayChangeDestination(Job &job)
{
    return (!isForRename(job) || goesByDestCache(job))
           && mayChange(job, Tree::destination(job), job.tszDestDir, job.tszOldDestDir);
}

TOLVA_PROGRESS meetFile(Job &job, _DIRWALKDATA &walk)
{
    job.bEntryDeleted = false;
    if (!setPathsOfMetFile(job, walk))
        return reportFileTooLong(job, TOLVA_STATE_REMOVE_FILE_BEGIN, TOLVA_STATE_REMOVE_FILE_END);
    const TOLVA_PROGRESS answer = replayMetFile(job, Engine::tolva_monitor_removepath);
    walk.bReindex = job.bEntryDeleted;
    return answer;
}

/// What becomes of a folder whose files and subfolders have been replayed.
class FolderRemoval
{
public:
    FolderRemoval(Job &job, _DIRWALKDATA &walk);

    /// Answers the folder's status.
    uint32_t run();

private:
    uint32_t deleteOutright();
    uint32_t deleteIfEmptied();
    Finding mayGo(HANDLE folder);
    uint32_t keep(const Finding &verdict);
    void dropCache(const PathsLine &dropping);

    Job &m_job;
    _DIRWALKDATA &m_walk;
    const Item m_folder;
    std::vector<TakenAlong> m_takenAlong; ///< What mayGo() found, which goes with the folder.
};

FolderRemoval::FolderRemoval(Job &job, _DIRWALKDATA &walk)
    : m_job(job), m_walk(walk), m_folder(Item::folder(job))
{
    copyPath(job.tszSrcDir, walk.tszLevelDir[kSourceSide]);
    copyPath(job.tszDestDir, goesByDestCache(job) ? walk.tszLevelDir[kDestSide] : walk.tszPath);
    forEachRecordFolder(job, walk, [](auto &dir, auto &slot) { copyPath(dir, slot); });
    job.dwStatus = ERROR_SUCCESS;
}

uint32_t FolderRemoval::run()
{
    if (isCancelled(m_job) || !mayChangeDestination(m_job))
        return keptStatus(m_job.bUseDestCache);
    const uint32_t status = m_job.dwSyncDirection == TOLVA_SYNC_DIRECTION_TO_DEST
                                ? deleteOutright()
                                : deleteIfEmptied();
    if (!mayChange(m_job, Tree::view(m_job), m_job.tszViewDir, m_job.tszOldViewDir))
        return status;
    return dropViewOfGone(m_folder, status, kViewLines) ? ERROR_PATH_NOT_FOUND : status;
}

uint32_t FolderRemoval::deleteOutright()
{
    const bool wasThere = m_folder.isInDestination().yes();
    m_folder.report(TOLVA_STATE_DELETE_DIR_BEGIN);
    const bool deleted =
        Tree::destination(m_job).remove(m_job.tszDestDir) == ERROR_SUCCESS && wasThere;
    if (deleted) {
        dropCache(
            {kDebug,
             "[KeldoDLL] remove_dir_progress_callback(WALK_LEAVE_DIR) tszDestDir(%s) not exist, tszDestCacheDir exist, delete tszDestCacheDir(%s))"});
    }
    const uint32_t status = deleted ? ERROR_SUCCESS : TOLVA_STATUS_NONE;
    m_folder.report(TOLVA_STATE_DELETE_DIR_END, status);
    return status;
}

uint32_t FolderRemoval::deleteIfEmptied()
{
    Opened seen =
        Tree::destination(m_job).openWithInfo(m_job.tszDestDir, kTimeAndSize, kExistingFolder);
    if (!isDoneOrAbsent(seen.result))
        return folderStatusOf(seen.result);
    if (const Finding verdict = mayGo(seen.file); !verdict.yes())
        return keep(verdict);
    seen.file.close();

    m_folder.report(TOLVA_STATE_DELETE_DIR_BEGIN, seen.result);
    const uint32_t status = deleteFolder(m_folder, seen, m_takenAlong, kDeletionLines);
    if (isDoneOrAbsent(status)) {
        dropCache(
            {kDebug,
             "[KeldoDLL] remove_dir_progress_callback(WALK_LEAVE_DIR): delete dest cache file (%s)!"});
    }
    m_folder.report(TOLVA_STATE_DELETE_DIR_END, status);
    return status;
}

/// `folder` is null for one that is not there.
Finding FolderRemoval::mayGo(HANDLE folder)
{
    const auto askClient = [&] {
        const uint32_t state =
            m_walk.bIsDir ? TOLVA_STATE_DELETE_DIR_FOUND_DIR : TOLVA_STATE_DELETE_DIR_FOUND_FILE;
        const PathGroup paths{m_walk.FindData.tszPathName, m_job.tszViewDir, m_job.tszSrcDir,
                              m_job.tszDestCacheDir, m_job.tszSrcCacheDir};
        return report(m_job, state, ERROR_SUCCESS, paths) == TOLVA_PROGRESS_SKIP
               && (!m_walk.bIsDir
                   || holdsPassedOver(Tree::destination(m_job), m_walk.FindData.tszPathName).no());
    };
    const Finding emptied = folder ? holdsNothingToKeep(folder, m_walk, &m_job.bCancel,
                                                        kAnyPageSize, askClient, &m_takenAlong)
                                   : Finding{.value = true};
    if (!emptied.yes() || hasFlag(m_job, TOLVA_PRESENCE_MASK))
        return emptied;
    const Finding inSource = m_folder.isInSource();
    return {inSource.result, inSource.no()};
}

uint32_t FolderRemoval::keep(const Finding &verdict)
{
    logDebug("[KeldoDLL] remove_dir_progress_callback: bDeleteDir (%s)(%d)(%d)(%d)!",
             m_job.tszDestDir, verdict.value, verdict.result, m_walk.dwDirLevel);
    if (m_folder.isGoneOnBothSides())
        return ERROR_PATH_NOT_FOUND;
    if (verdict.result == ERROR_ACCESS_DENIED)
        return ERROR_ACCESS_DENIED;
    const uint32_t status = keptStatus(m_job.bUseDestCache);
    logDebug("[KeldoDLL] remove_dir_progress_callback: !bDeleteDir (%s)(%d)!", m_job.tszDestDir,
             status);
    return status;
}

void FolderRemoval::dropCache(const PathsLine &dropping)
{
    // In a rename the client was handed the walked source folder here, and may have left it.
    if (!mayChange(m_job, Tree::destinationCache(m_job), m_job.tszDestCacheDir,
                   m_job.tszOldDestCacheDir))
        return;
    dropCacheOfDeleted(
        m_folder, dropping,
        "[KeldoDLL] remove_dir_progress_callback(WALK_LEAVE_DIR): delete dest cache file (%s) failed (%d) (SyncDirection=%d).");
}

/// The job's folders as they were after this level's begin report. Its subfolders have since put
/// their own there.
void takeBeginPaths(Job &job, _DIRWALKDATA &walk)
{
    copyPath(job.tszSrcDir, goesByDestCache(job) ? walk.tszLevelDir[kDestSide] : walk.tszPath);
    copyPath(job.tszDestDir, walk.tszLevelDir[kSourceSide]);
    forEachRecordFolder(job, walk, [](auto &dir, auto &slot) { copyPath(dir, slot); });
}

TOLVA_PROGRESS leaveFolder(Job &job, _DIRWALKDATA &walk)
{
    job.dwSyncDirection = walk.dwSyncDirection;
    if (!walk.bSkipDir && job.dwSyncDirection != TOLVA_SYNC_DIRECTION_TO_SRC)
        return reportDir(job, TOLVA_STATE_REMOVE_DIR_END, FolderRemoval(job, walk).run());

    takeBeginPaths(job, walk);
    if (const auto result = walk.bSkipDir ? std::nullopt : Item::folder(job).dropMetadataView())
        kViewLines(job.tszViewDir, *result);
    job.dwSyncStatus = TOLVA_SYNC_SKIP;
    return reportDir(job, TOLVA_STATE_REMOVE_DIR_END);
}

} // namespace

TOLVA_PROGRESS Engine::remove_dir_progress_callback(uint32_t event, void *context,
                                                    _DIRWALKDATA *walk)
{
    return dispatchEvent(*static_cast<Job *>(context), event, *walk,
                         {enterFolder, meetFile, leaveFolder});
}
