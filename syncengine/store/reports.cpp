#include "keldodllprivate.h"

using namespace Dravik;

namespace Keldo {

PathGroup PathGroup::roots(Job &job)
{
    return {job.tszSrcPath, job.tszViewPath, job.tszDestPath, job.tszSrcCachePath,
            job.tszDestCachePath};
}

PathGroup PathGroup::dirs(Job &job)
{
    return {job.tszSrcDir, job.tszViewDir, job.tszDestDir, job.tszSrcCacheDir, job.tszDestCacheDir};
}

PathGroup PathGroup::files(Job &job)
{
    return {job.tszSrcFile, job.tszViewFile, job.tszDestFile, job.tszSrcCacheFile,
            job.tszDestCacheFile};
}

PathGroup PathGroup::oldDirs(Job &job)
{
    return {job.tszOldSrcDir, job.tszOldViewDir, job.tszOldDestDir, job.tszOldSrcCacheDir,
            job.tszOldDestCacheDir};
}

PathGroup PathGroup::oldFiles(Job &job)
{
    return {job.tszOldSrcFile, job.tszOldViewFile, job.tszOldDestFile, job.tszOldSrcCacheFile,
            job.tszOldDestCacheFile};
}

TOLVA_PROGRESS report(Job &job, uint32_t state, uint32_t status, const PathGroup &paths)
{
    return Engine::set_backup_progress_state(job, state, status, paths);
}

TOLVA_PROGRESS reportFile(Job &job, uint32_t state, uint32_t status)
{
    return report(job, state, status, PathGroup::files(job));
}

TOLVA_PROGRESS reportDir(Job &job, uint32_t state, uint32_t status)
{
    return report(job, state, status, PathGroup::dirs(job));
}

TOLVA_PROGRESS reportFileTooLong(Job &job, uint32_t beginState, uint32_t endState)
{
    job.dwSyncStatus = TOLVA_SYNC_UNKNOWN;
    job.dwUpdateType = TOLVA_UPDATE_NONE;
    job.ProgressUpdate.bCanRetry = false;
    const TOLVA_PROGRESS beginAnswer = reportFile(job, beginState);
    job.dwSyncStatus = TOLVA_SYNC_SKIP;
    const TOLVA_PROGRESS endAnswer = reportFile(job, endState, ERROR_FILENAME_EXCED_RANGE);
    return beginAnswer == TOLVA_PROGRESS_ABORT ? beginAnswer : endAnswer;
}

void limitSpeed(Job &job, LogFormat<uint32_t> line)
{
    if (job.dwSpeedDelay == 0 || hasFlag(job, TOLVA_PRESENCE_MASK))
        return;
    logDebug(line, job.dwSpeedDelay);
    pauseFor(std::chrono::milliseconds(job.dwSpeedDelay), &job.bCancel);
}

void closeOpenFiles(Job &job)
{
    closeFiles(job.hSrcOpenFile, job.hDestOpenFile, job.hViewOpenFile, job.hSrcCacheOpenFile,
               job.hDestCacheOpenFile);
}

} // namespace Keldo

using namespace Keldo;

TOLVA_PROGRESS Engine::set_backup_progress_state(Job &job, uint32_t state, uint32_t status,
                                                 const PathGroup &paths)
{
    job.dwState = state;
    job.dwStatus = status;
    if (!job.lpProgressCallback)
        return TOLVA_PROGRESS_CONTINUE;
    return job.lpProgressCallback(
        job.hJob, job.lpContext, state, status, job.dwSyncStatus, paths.src, paths.view, paths.dest,
        paths.srcCache, paths.destCache, &job.ProgressUpdate, &job.dwSyncDirection, &job.dwDirLevel,
        &job.ResumeFileInfo, &job.DeltaFileInfo, job.dwUpdateType, &job.bCancel, job.bLeaveFlag,
        job.bMoveAction, job.bDirMoved, &job.bDirCheckCase, &job.dwSpeedDelay, &job.ThumbnailInfo,
        &job.MultiPartFileInfo);
}

uint32_t Engine::create_dir_progress_callback(int64_t, int64_t, int64_t, int64_t, uint32_t,
                                              uint32_t, void *, void *, void *context)
{
    Job *const job = static_cast<Job *>(context);
    if (!job || (isEmpty(job->tszSrcFile) && isEmpty(job->tszSrcPath)))
        return PROGRESS_CONTINUE;
    return report(*job, TOLVA_STATE_CREATE_DIR_PROGRESS, ERROR_SUCCESS,
                  isEmpty(job->tszSrcFile) ? PathGroup::roots(*job) : PathGroup::files(*job));
}
