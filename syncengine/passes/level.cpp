// What the walk callbacks share: their dispatch, and the paths of a level.

#include "keldodllprivate.h"

using namespace Dravik;

namespace Keldo {
namespace {

/// A tree that mirrors the source, with its fields in the job.
struct Counterpart
{
    Tree (&tree)(Job &);
    bool (&isInUse)(const Job &);
    LevelSlot slot;
    TOLVA_PATH Job::*root, Job::*dir, Job::*file;
};

bool always(const Job &)
{
    return true;
}

bool usesView(const Job &job)
{
    return hasFlag(job, TOLVA_USE_VIEW);
}

bool usesSrcCache(const Job &job)
{
    return job.bUseSrcCache;
}

bool usesDestCache(const Job &job)
{
    return job.bUseDestCache;
}

constexpr Counterpart kCounterparts[] = {
    {Tree::view, usesView, kViewSlot, &Job::tszViewPath, &Job::tszViewDir, &Job::tszViewFile},
    {Tree::destination, always, kDestSlot, &Job::tszDestPath, &Job::tszDestDir, &Job::tszDestFile},
    {Tree::sourceCache, usesSrcCache, kSrcCacheSlot, &Job::tszSrcCachePath, &Job::tszSrcCacheDir,
     &Job::tszSrcCacheFile},
    {Tree::destinationCache, usesDestCache, kDestCacheSlot, &Job::tszDestCachePath,
     &Job::tszDestCacheDir, &Job::tszDestCacheFile},
};

/// The calc pass shows the client no cache paths, so it has none to keep either.
bool takesPart(const Counterpart &tree, const Job &job, bool withCaches)
{
    return tree.isInUse(job) && (withCaches || tree.slot == kViewSlot || tree.slot == kDestSlot);
}

/// The walked folder's place in another tree.
std::wstring counterpartOf(Job &job, const _DIRWALKDATA &walk, const Counterpart &tree)
{
    if (walk.nDepth < 0)
        return job.*tree.root;
    return levelPath(tree.tree(job), job.*tree.root, pathBelowRoot(walk));
}

} // namespace

std::wstring_view pathBelowRoot(const _DIRWALKDATA &walk)
{
    // It goes by the depth, because a listing need not spell the root as the job does.
    std::wstring_view root = walk.tszPath;
    for (int depth = walk.nDepth; depth >= 0; --depth)
        root = Engine::get_dir_name_from_path(root).value_or(L"");
    return walk.tszPath + root.size() + 1;
}

TOLVA_PROGRESS dispatchEvent(Job &job, uint32_t event, _DIRWALKDATA &walk,
                             const WalkHandlers &handlers)
{
    TOLVA_PROGRESS answer = TOLVA_PROGRESS_CONTINUE;
    if (event == WALK_ENTER_DIR)
        answer = handlers.enterFolder(job, walk);
    else if (event == WALK_MEET_FILE)
        answer = handlers.meetFile(job, walk);
    else if (event == WALK_LEAVE_DIR)
        answer = handlers.leaveFolder(job, walk);
    return isCancelled(job) ? TOLVA_PROGRESS_ABORT : answer;
}

TOLVA_PROGRESS enterLevel(Job &job, _DIRWALKDATA &walk, uint32_t state)
{
    const bool withCaches = state != TOLVA_STATE_CALC_ENTER_DIR;
    walk.bSkipDir = walk.bSkipOld = false;

    bool allFit = true;
    copyPath(job.tszSrcDir, walk.tszPath);
    for (const Counterpart &tree : kCounterparts) {
        if (!takesPart(tree, job, withCaches))
            continue;
        if (job.lpProgressCallback)
            copyPath(job.*tree.dir, job.*tree.root);
        else
            allFit &= setPath(job.*tree.dir, counterpartOf(job, walk, tree));
    }

    const PathGroup dirs = PathGroup::dirs(job);
    const TOLVA_PROGRESS answer =
        report(job, state, ERROR_SUCCESS, withCaches ? dirs : dirs.withoutCaches());

    for (const Counterpart &tree : kCounterparts) {
        if (takesPart(tree, job, withCaches))
            copyPath(walk.tszLevelDir[tree.slot], job.*tree.dir);
    }
    walk.dwSyncDirection = job.dwSyncDirection;
    if (allFit)
        return answer;
    walk.dwStatus = ERROR_FILENAME_EXCED_RANGE;
    return TOLVA_PROGRESS_SKIP;
}

TOLVA_PROGRESS leaveLevel(Job &job, _DIRWALKDATA &walk, uint32_t state)
{
    auto &level = walk.tszLevelDir;
    job.bLeaveFlag = walk.bLeaveFlag;
    const TOLVA_PROGRESS answer = report(job, state, walk.dwStatus,
                                         {walk.tszPath, level[kViewSlot], level[kDestSlot],
                                          level[kSrcCacheSlot], level[kDestCacheSlot]});
    job.bLeaveFlag = false;
    return answer;
}

bool dropSkippedLevel(Job &job, _DIRWALKDATA &walk)
{
    if (walk.bSkipDir)
        return true;
    if (!isEmpty(walk.tszLevelDir[kDestSlot]))
        return false;
    if (usesView(job) && isMetadataPath(walk.tszLevelDir[kViewSlot]))
        Tree::view(job).remove(walk.tszLevelDir[kViewSlot]);
    return true;
}

std::wstring levelPath(const Tree &tree, const TOLVA_PATH &folder, std::wstring_view name,
                       std::wstring_view suffix)
{
    if (isEmpty(folder))
        return {};
    std::wstring path = tree.join(fieldText(folder), name);
    path += suffix;
    return path;
}

bool setFilePaths(Job &job, const _DIRWALKDATA &walk)
{
    const std::wstring_view name = nameOf(walk.tszPath);
    bool allFit = true;
    copyPath(job.tszSrcFile, walk.tszPath);
    for (const Counterpart &tree : kCounterparts) {
        if (!tree.isInUse(job))
            continue;
        const LPCTSTR suffix = tree.slot == kViewSlot ? job.tszViewFileSuffix : L"";
        allFit &= setPath(job.*tree.file,
                          levelPath(tree.tree(job), walk.tszLevelDir[tree.slot], name, suffix));
    }
    return allFit;
}

void logFilePaths(const Job &job)
{
    logDebug("[KeldoDLL] Source File: %s.", job.tszSrcFile);
    logDebug("[KeldoDLL] Dest File: %s.", job.tszDestFile);
}

} // namespace Keldo
