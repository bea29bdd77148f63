// The rename walk goes through the new source folder, or through its cache. It replays the rename
// of each file, and on leaving a folder deletes the old destination if that is empty by then.

#include "replay/rename.h"

using namespace Dravik;
using namespace Keldo;

namespace {

constexpr FolderDeletionLines kDeletionLines{
    .slowing =
        "[KeldoDLL] KeldoDllPrivateFunction::rename_dir_progress_callback: reduce sync speed %d ms!",
    .plain =
        {{kDebug,
          "[KeldoDLL] KeldoDllPrivateFunction::rename_dir_progress_callback: TolvaDeleteFileByPath success (%s)!"},
         {kError,
          "[KeldoDLL] KeldoDllPrivateFunction::rename_dir_progress_callback: TolvaDeleteFileByPath failed (%s)(%d)!"}},
    .byProfile =
        {{kDebug,
          "[KeldoDLL] KeldoDllPrivateFunction::rename_dir_progress_callback: MelkoDeleteFileByPathWithCheckProfile success (%s)!"},
         {kError,
          "[KeldoDLL] KeldoDllPrivateFunction::rename_dir_progress_callback: MelkoDeleteFileByPathWithCheckProfile failed (%s)(%d)!"}},
    .profileDiffers =
        {kError,
         "[KeldoDLL] KeldoDllPrivateFunction::rename_dir_progress_callback: MelkoDeleteFileByPathWithCheckProfile failed (%s)(%d)(ERROR_INTERNAL_DB_ERROR)!"},
    .timedOut =
        {kError,
         "[KeldoDLL] KeldoDllPrivateFunction::rename_dir_progress_callback: file (TolvaDeleteFileByPath)(%s)(ERROR_TIMEOUT)!"},
    .failedWithCache =
        "[KeldoDLL] KeldoDllPrivateFunction::rename_dir_progress_callback: lpJob->bUseDestCache (bIsDirExist=%d)(dwResult=%d)(ERROR_INTERNAL_DB_ERROR)!",
    .failedWithoutCache =
        "[KeldoDLL] KeldoDllPrivateFunction::rename_dir_progress_callback: NOT USE CACHE (%s)(dwStatus=%d)(bIsDirExist=%d)!",
};

constexpr DropLines kStaleCacheLines{
    .dropping =
        {kDebug,
         "[KeldoDLL] KeldoDllPrivateFunction::rename_dir_progress_callback(WALK_LEAVE_DIR) tszOldDest(%s) not exist, tszOldDestCache exist, delete tszOldDestCache(%s))"},
    .failed =
        {kError,
         "[KeldoDLL] KeldoDllPrivateFunction::rename_dir_progress_callback(WALK_LEAVE_DIR)(destold not found) delete oldDestCache failed(%d): %s."},
};

constexpr OutcomeLines kViewLines{
    {kDebug,
     "[KeldoDLL] KeldoDllPrivateFunction::rename_dir_progress_callback: TolvaDeleteFileByPath view success (%s)!"},
    {kError,
     "[KeldoDLL] KeldoDllPrivateFunction::rename_dir_progress_callback: TolvaDeleteFileByPath view failed (%s)(%d)!"},
};

/// One of the five trees, with its fields in the job under both names.
struct RenamedTree
{
    Tree (&tree)(Job &);
    LevelSlot slot, oldSlot;
    TOLVA_PATH Job::*root, Job::*dir, Job::*oldRoot, Job::*oldFile;
};

constexpr RenamedTree kTrees[] = {
    {Tree::source, kSrcSlot, kOldSrcSlot, &Job::tszSrcPath, &Job::tszSrcDir, &Job::tszOldSrcDir,
     &Job::tszOldSrcFile},
    {Tree::view, kViewSlot, kOldViewSlot, &Job::tszViewPath, &Job::tszViewDir, &Job::tszOldViewDir,
     &Job::tszOldViewFile},
    {Tree::destination, kDestSlot, kOldDestSlot, &Job::tszDestPath, &Job::tszDestDir,
     &Job::tszOldDestDir, &Job::tszOldDestFile},
    {Tree::sourceCache, kSrcCacheSlot, kOldSrcCacheSlot, &Job::tszSrcCachePath,
     &Job::tszSrcCacheDir, &Job::tszOldSrcCacheDir, &Job::tszOldSrcCacheFile},
    {Tree::destinationCache, kDestCacheSlot, kOldDestCacheSlot, &Job::tszDestCachePath,
     &Job::tszDestCacheDir, &Job::tszOldDestCacheDir, &Job::tszOldDestCacheFile},
};

/// Where the current folder was before the rename. Empty when the client has put it outside the
/// renamed folder, or the job has no old root.
std::wstring oldFolderIn(Job &job, const RenamedTree &tree)
{
    const auto below = relativePath(tree.tree(job), job.*tree.dir, job.*tree.root);
    if (!below)
        return {};
    return below->empty() ? job.*tree.oldRoot
                          : levelPath(tree.tree(job), job.*tree.oldRoot, *below);
}

/// The client gets copies, because every old path of the walk is made from these.
TOLVA_PROGRESS reportOldRoots(Job &job)
{
    ReportedPath src(job.tszOldSrcDir), view(job.tszOldViewDir), dest(job.tszOldDestDir),
        srcCache(job.tszOldSrcCacheDir), destCache(job.tszOldDestCacheDir);
    return report(job, TOLVA_STATE_RENAME_OLD_DIR_BEGIN, ERROR_SUCCESS,
                  {src, view, dest, srcCache, destCache});
}

/// False when an old path does not fit.
bool keepLevelPaths(Job &job, _DIRWALKDATA &walk)
{
    bool allFit = true;
    for (const RenamedTree &tree : kTrees) {
        copyPath(walk.tszLevelDir[tree.slot], job.*tree.dir);
        allFit &= setPath(walk.tszLevelDir[tree.oldSlot], oldFolderIn(job, tree));
    }
    return allFit;
}

TOLVA_PROGRESS enterFolder(Job &job, _DIRWALKDATA &walk)
{
    walk.bSkipDir = false;
    for (const RenamedTree &tree : kTrees)
        copyPath(job.*tree.dir, job.*tree.root);
    copyPath(goesBySourceCache(job) ? job.tszSrcCacheDir : job.tszSrcDir, walk.tszPath);

    const TOLVA_PROGRESS answer = reportDir(job, TOLVA_STATE_RENAME_DIR_BEGIN);
    walk.dwSyncDirection = job.dwSyncDirection;
    walk.bSkipOld = reportOldRoots(job) == TOLVA_PROGRESS_SKIP;
    walk.dwOldSyncDirection = job.dwSyncDirection;

    if (!keepLevelPaths(job, walk) && answer != TOLVA_PROGRESS_ABORT) {
        walk.dwStatus = ERROR_FILENAME_EXCED_RANGE;
        return TOLVA_PROGRESS_SKIP;
    }
    if (answer == TOLVA_PROGRESS_CONTINUE && !isEmpty(job.tszDestDir)
        && walk.dwSyncDirection != TOLVA_SYNC_DIRECTION_TO_SRC)
        Engine::pre_copy_dir(job);
    return answer;
}

/// False when one of the paths does not fit.
bool setPathsOfMetFile(Job &job, const _DIRWALKDATA &walk)
{
    const auto pathIn = [&](const Tree &tree, LevelSlot slot) {
        const LPCTSTR suffix = slot == kOldViewSlot ? job.tszViewFileSuffix : L"";
        return levelPath(tree, walk.tszLevelDir[slot], nameOf(walk.tszPath), suffix);
    };
    bool allFit = setFilePaths(job, walk);
    if (goesBySourceCache(job))
        allFit &= setPath(job.tszSrcFile, pathIn(Tree::source(job), kSrcSlot));
    for (const RenamedTree &tree : kTrees)
        allFit &= setPath(job.*tree.oldFile, pathIn(tree.tree(job), tree.oldSlot));
    return allFit;
}

TOLVA_PROGRESS meetFile(Job &job, _DIRWALKDATA &walk)
{
    if (setPathsOfMetFile(job, walk)) {
        logFilePaths(job);
        job.dwStatus = replayMetFile(job, Engine::tolva_monitor_renamepath);
    } else {
        reportFileTooLong(job, TOLVA_STATE_RENAME_FILE_BEGIN, TOLVA_STATE_RENAME_FILE_END);
    }
    return TOLVA_PROGRESS_CONTINUE;
}

uint32_t keep(const Item &old)
{
    const uint32_t status =
        old.isGoneOnBothSides() ? ERROR_PATH_NOT_FOUND : keptStatus(old.job.bUseDestCache);
    logDebug(
        "[KeldoDLL] KeldoDllPrivateFunction::rename_dir_progress_callback: !bDeleteDir (%s)(%d)!",
        old.paths.dest, status);
    return status;
}

/// After a change of letter case alone, the old name may lead to the new folder.
bool isTheNewFolder(const Tree &dest, PathRef old, const _DIRWALKDATA &walk)
{
    const PathRef folder = walk.tszLevelDir[kDestSlot];
    return areSpellingsOfOneItem(dest, old, folder) && !dest.hasFolder(folder).no();
}

uint32_t deleteIfEmptied(const Item &old, _DIRWALKDATA &walk)
{
    const Tree dest = Tree::destination(old.job);
    Opened seen = dest.openWithInfo(old.paths.dest, kTimeAndSize, kExistingFolder);
    if (isAbsent(seen.result))
        old.dropDestCache(kStaleCacheLines);
    if (!seen.ok())
        return folderStatusOf(seen.result);
    std::vector<TakenAlong> takenAlong;
    if (isCancelled(old.job) || isTheNewFolder(dest, old.paths.dest, walk)
        || !holdsNothingToKeep(seen.file, walk, dest.cancel, kFewEntries, {}, &takenAlong).yes())
        return keep(old);
    seen.file.close();

    old.report(TOLVA_STATE_DELETE_DIR_BEGIN);
    const uint32_t status = deleteFolder(old, seen, takenAlong, kDeletionLines);
    if (isDoneOrAbsent(status)) {
        dropCacheOfDeleted(
            old,
            {kDebug,
             "[KeldoDLL] KeldoDllPrivateFunction::rename_dir_progress_callback(WALK_LEAVE_DIR): delete dest cache file (%s)!"},
            "[KeldoDLL] KeldoDllPrivateFunction::rename_dir_progress_callback(WALK_LEAVE_DIR): delete dest cache file (%s) failed (%d) (SyncDirection=%d).");
    }
    old.report(TOLVA_STATE_DELETE_DIR_END, status);
    return status;
}

uint32_t replayOldSide(const Item &old, _DIRWALKDATA &walk)
{
    if (walk.dwStatus == ERROR_FILENAME_EXCED_RANGE)
        return walk.dwStatus;
    if (walk.bSkipOld || walk.dwOldSyncDirection == TOLVA_SYNC_DIRECTION_TO_SRC)
        return ERROR_SUCCESS;
    const uint32_t status = deleteIfEmptied(old, walk);
    dropViewOfGone(old, status, kViewLines);
    return status;
}

TOLVA_PROGRESS leaveFolder(Job &job, _DIRWALKDATA &walk)
{
    auto &level = walk.tszLevelDir;
    const Item folder{job,
                      {job.bUseSrcCache ? level[kSrcSlot] : walk.tszPath, level[kViewSlot],
                       level[kDestSlot], level[kSrcCacheSlot], level[kDestCacheSlot]},
                      true};
    const Item old{job,
                   {level[kOldSrcSlot], level[kOldViewSlot], level[kOldDestSlot],
                    level[kOldSrcCacheSlot], level[kOldDestCacheSlot]},
                   true};

    const uint32_t status = replayOldSide(old, walk);
    if (walk.bSkipOld)
        old.dropMetadataView();
    if (walk.bSkipDir)
        folder.dropMetadataView();

    job.dwSyncDirection = walk.dwOldSyncDirection;
    old.report(TOLVA_STATE_RENAME_OLD_DIR_END, status);
    job.dwSyncDirection = walk.dwSyncDirection;
    return folder.report(TOLVA_STATE_RENAME_DIR_END, status);
}

} // namespace

TOLVA_PROGRESS Engine::rename_dir_progress_callback(uint32_t event, void *context,
                                                    _DIRWALKDATA *walk)
{
    return dispatchEvent(*static_cast<Job *>(context), event, *walk,
                         {enterFolder, meetFile, leaveFolder});
}
