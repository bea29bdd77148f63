// The copy pass of a directory job.

#include "keldodllprivate.h"

using namespace Dravik;
using namespace Keldo;

namespace {

TOLVA_PROGRESS enterFolder(Job &job, _DIRWALKDATA &walk)
{
    const TOLVA_PROGRESS answer = enterLevel(job, walk, TOLVA_STATE_COPY_ENTER_DIR);
    if (answer != TOLVA_PROGRESS_CONTINUE || job.dwSyncDirection == TOLVA_SYNC_DIRECTION_TO_SRC
        || isEmpty(job.tszDestDir))
        return answer;

    // A folder that the view knows has been made before; if it is gone, somebody removed it.
    if (hasFlag(job, TOLVA_USE_VIEW) && !Tree::view(job).hasFolder(job.tszViewDir).no())
        walk.dwStatus = TOLVA_STATUS_NONE;
    else if (const uint32_t result = Engine::pre_copy_dir(job); !isFolderThere(result))
        job.dwCopyFailure = result;
    return answer;
}

TOLVA_PROGRESS leaveFolder(Job &job, _DIRWALKDATA &walk)
{
    if (walk.dwStatus != ERROR_SUCCESS && walk.dwStatus != TOLVA_STATUS_NONE
        && walk.dwStatus != ERROR_STACK_OVERFLOW)
        job.dwCopyFailure = walk.dwStatus;
    job.dwSyncDirection = walk.dwSyncDirection;
    if (dropSkippedLevel(job, walk))
        job.dwSyncStatus = TOLVA_SYNC_SKIP;
    return leaveLevel(job, walk, TOLVA_STATE_COPY_LEAVE_DIR);
}

/// Opens the job's source file, and answers what is known of it.
std::optional<FileInfo> openSource(Job &job)
{
    constexpr CacheLines kLines{
        .adding =
            {kDebug,
             "[KeldoDLL] copy_dir_progress_callback: WALK_MEET_FILE: KeldoDllPrivateFunction::addCacheFile src file exist(%s), src cache not exist and add it(%s)(3)!"},
        .addFailed = {
            kError,
            "[KeldoDLL] copy_dir_progress_callback(WALK_MEET_FILE): KeldoDllPrivateFunction::addCacheFile failure %s(%d)."}};

    const CachedFile source = CachedFile::source(job);
    if (const auto recorded = job.bUseSrcCache ? source.trustedInfo() : std::nullopt) {
        source.tree.open(job.tszSrcFile, kAsIs).file.moveTo(job.hSrcOpenFile);
        return recorded->hasValidTime() ? recorded : std::nullopt;
    }

    // Opened even where the listing has just looked at it: a file that may not be read must end
    // with that failure, not pass for one that is in step.
    Opened opened = source.tree.openWithInfo(job.tszSrcFile, kSourceInfo);
    opened.file.moveTo(job.hSrcOpenFile);
    if (opened.ok() && job.bUseSrcCache && source.writeRecord(opened.info, kLines) != ERROR_SUCCESS)
        return std::nullopt;
    return opened.validInfo() ? std::optional(opened.info) : std::nullopt;
}

TOLVA_PROGRESS copyFileMet(Job &job, const _DIRWALKDATA &walk)
{
    // The job holds what the client wrote last, which may have been meant for a subfolder.
    job.dwSyncDirection = walk.dwSyncDirection;
    if (!setFilePaths(job, walk))
        return reportFileTooLong(job, TOLVA_STATE_COPY_FILE_BEGIN, TOLVA_STATE_COPY_FILE_END);
    const std::optional<FileInfo> source = openSource(job);
    logFilePaths(job);
    return Engine::copy_file(job, source ? &*source : nullptr);
}

TOLVA_PROGRESS meetFile(Job &job, _DIRWALKDATA &walk)
{
    const TOLVA_PROGRESS answer = copyFileMet(job, walk);
    if (job.dwStatus != ERROR_SUCCESS && job.dwStatus != TOLVA_ERROR_IDENTICAL)
        job.dwCopyFailure = job.dwStatus;
    return answer;
}

} // namespace

TOLVA_PROGRESS Engine::copy_dir_progress_callback(uint32_t event, void *context, _DIRWALKDATA *walk)
{
    Job &job = *static_cast<Job *>(context);
    return dispatchEvent(job, event, *walk, {enterFolder, meetFile, leaveFolder});
}
