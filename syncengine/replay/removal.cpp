// A removal job, and its folder mode: the folder is emptied and deleted by the removal walk.

#include "replay/replay.h"

using namespace Dravik;
using namespace Keldo;

namespace {

/// True when the cache lacked the folder.
bool addMissingSourceCache(Job &job)
{
    const Tree cache = Tree::sourceCache(job);
    if (!job.bUseSrcCache || !cache.hasFolder(job.tszSrcCacheDir).no())
        return false;
    logDebug(
        "[KeldoDLL] tolva_monitor_removepath: src dir exist(%s), src cache dir not exist and add it(%s)!",
        job.tszSrcDir, job.tszSrcCacheDir);
    if (const uint32_t failure = Engine::build_view_directory(cache, job.tszSrcCacheDir)) {
        logError(
            "[KeldoDLL] tolva_monitor_removepath: KeldoDllPrivateFunction::build_view_directory dir failed(%d)(%s)!",
            failure, job.tszSrcCacheDir);
    }
    return true;
}

/// The status with which the job ends when its source folder is not known to be gone.
std::optional<uint32_t> objectionOfSource(Job &job)
{
    constexpr DropLines kCacheLines{
        {kDebug,
         "[KeldoDLL] tolva_monitor_removepath: src dir not exist(%s), src cache dir exist and delete it(%s)!"},
        {kError, "[KeldoDLL] tolva_monitor_removepath: delete srcCacheDir failed(%d)(%s)!"}};

    if (isEmpty(job.tszSrcDir) || hasFlag(job, TOLVA_PRESENCE_MASK))
        return std::nullopt;
    const uint32_t result =
        Tree::source(job).openWithInfo(job.tszSrcDir, kTimeAndSize, kExistingFolder).result;
    if (isAbsent(result)) {
        Item::folder(job).dropSourceCache(kCacheLines);
        return std::nullopt;
    }
    if (result != ERROR_SUCCESS) {
        logError("[KeldoDLL] tolva_monitor_removepath: dir complete (dwStatus=%d)!", result);
        return folderStatusOf(result);
    }
    const uint32_t status = addMissingSourceCache(job) ? ERROR_INTERNAL_DB_ERROR : ERROR_SUCCESS;
    logError(
        "[KeldoDLL] tolva_monitor_removepath: dir complete dwStatus(%d) != ERROR_FILE_NOT_FOUND!",
        status);
    return status;
}

/// Answers the result of opening the walk's root. The walk reports what became of each item.
uint32_t walkDestination(Job &job, TOLVA_PROGRESS answer)
{
    // A link was never synchronised, as no listing shows one: it stays, and so does what it leads
    // to, which lies elsewhere.
    if (const Finding link = isLinkToFolder(Tree::destination(job), job.tszDestDir); !link.no()) {
        logDebug("[KeldoDLL] tolva_monitor_removepath: dir kept, a link or unknown (%s)(%d)!",
                 job.tszDestDir, link.result);
        return keptStatus(job.bUseDestCache);
    }
    const bool byCache = goesByDestCache(job);
    const Tree tree = byCache ? Tree::destinationCache(job) : Tree::destination(job);
    const PathRef path = byCache ? job.tszDestCacheDir : job.tszDestDir;

    Opened root =
        byCache ? tree.openWithRetries(path, kExistingFolder) : tree.open(path, kExistingFolder);
    if (root.ok()) {
        answer =
            walkFolder(job, tree, path, std::move(root.file), Engine::remove_dir_progress_callback);
    }
    logDebug("[KeldoDLL] tolva_monitor_removepath: dir complete(dwProg=%d)(dwSyncStatus=%d)!",
             answer, job.dwSyncStatus);
    return folderStatusOf(root.result);
}

TOLVA_PROGRESS reportFolderBegin(Job &job)
{
    ReportedPath dest(job.tszDestDir);
    PathGroup paths = PathGroup::dirs(job);
    paths.dest = dest;
    return report(job, TOLVA_STATE_REMOVE_DIR_BEGIN, ERROR_SUCCESS, paths);
}

uint32_t removeFolder(Job &job)
{
    logDebug("[KeldoDLL] tolva_monitor_removepath: dir start (tszSrcDir=%s)(tszDestDir=%s)!",
             job.tszSrcDir, job.tszDestDir);
    const TOLVA_PROGRESS answer = reportFolderBegin(job);
    if (answer == TOLVA_PROGRESS_SKIP || answer == TOLVA_PROGRESS_SKIP_PATH)
        Item::folder(job).dropMetadataView();
    if (skipsItem(answer) || job.dwSyncDirection == TOLVA_SYNC_DIRECTION_TO_SRC) {
        job.dwSyncStatus = TOLVA_SYNC_SKIP;
        return ERROR_SUCCESS;
    }
    if (const auto status = objectionOfSource(job))
        return *status;
    return walkDestination(job, answer);
}

} // namespace

TOLVA_PROGRESS Engine::tolva_monitor_removepath(Job &job)
{
    job.dwSyncStatus = TOLVA_SYNC_UNKNOWN;
    if (!mayReplay(job, TOLVA_OP_REMOVE))
        return TOLVA_PROGRESS_CONTINUE;
    if (!hasFlag(job, TOLVA_JOB_DIRECTORY))
        return replayFileRemoval(job);
    return reportDir(job, TOLVA_STATE_REMOVE_DIR_END, removeFolder(job));
}
