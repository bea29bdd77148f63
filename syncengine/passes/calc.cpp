// The calc pass counts what the other passes will meet.

#include "keldodllprivate.h"

using namespace Dravik;
using namespace Keldo;

namespace {

TOLVA_PROGRESS enterFolder(Job &job, _DIRWALKDATA &walk)
{
    _PROGRESS_UPDATE &progress = job.ProgressUpdate;
    if (textOf(walk.tszPath) != job.tszSrcPath) {
        ++progress.dwTotalDirs;
        ++progress.dwCountedDirs;
    }
    logDebug("[KeldoDLL] ENTER DIR(%d): %s.", progress.dwCountedDirs, walk.tszPath);
    return enterLevel(job, walk, TOLVA_STATE_CALC_ENTER_DIR);
}

TOLVA_PROGRESS meetFile(Job &job, const _DIRWALKDATA &walk)
{
    if (!setFilePaths(job, walk))
        return reportFileTooLong(job, TOLVA_STATE_CALC_FILE_BEGIN, TOLVA_STATE_CALC_FILE_END);
    logFilePaths(job);
    const FileInfo info = FileInfo::of(walk.FindData);
    return Engine::calc_file(job, &info);
}

Queried measureOpenSource(Job &job)
{
    if (isCancelled(job))
        return {};
    int64_t size = 0;
    if (const uint32_t failure = TolvaGetFileSize(job.hSrcOpenFile, &job.bCancel, &size))
        return {failure};
    Queried source = queryTimes(job.hSrcOpenFile, &job.bCancel);
    source.info.llFileSize = size;
    return source;
}

void count(Job &job, const FileInfo &file)
{
    _PROGRESS_UPDATE &progress = job.ProgressUpdate;
    ++progress.dwTotalFiles;
    ++progress.dwCountedFiles;
    progress.llTotalBytes += file.llFileSize;
    progress.llCountedBytes += file.llFileSize;
    progress.llFileSize = file.llFileSize;
    progress.llFileTime = file.llLastWriteTime;
    logDebug("[KeldoDLL] FILE(%d): %s, size = %lld Bytes, total = %lld Bytes.",
             progress.dwCountedFiles, job.tszSrcFile, file.llFileSize, progress.llCountedBytes);
}

} // namespace

TOLVA_PROGRESS Engine::calc_dir_progress_callback(uint32_t event, void *context, _DIRWALKDATA *walk)
{
    Job &job = *static_cast<Job *>(context);
    if (event == WALK_ENTER_DIR)
        return enterFolder(job, *walk);
    if (event == WALK_MEET_FILE)
        return meetFile(job, *walk);
    if (event == WALK_LEAVE_DIR)
        logDebug("[KeldoDLL] LEAVE DIR: %s.", walk->tszPath);
    return TOLVA_PROGRESS_CONTINUE;
}

TOLVA_PROGRESS Engine::calc_file(Job &job, const FileInfo *source)
{
    const PathGroup paths = PathGroup::files(job).withoutCaches();
    job.dwSyncStatus = TOLVA_SYNC_UNKNOWN;
    job.ProgressUpdate.llFileSize = job.ProgressUpdate.llFileTime = 0;
    const TOLVA_PROGRESS answer = report(job, TOLVA_STATE_CALC_FILE_BEGIN, ERROR_SUCCESS, paths);
    if (skipsItem(answer))
        return answer;

    const Queried file = source ? Queried{.info = *source} : measureOpenSource(job);
    if (file.ok()) {
        count(job, file.info);
    } else {
        logError("[KeldoDLL] Error(%d): Calculate FILE(%d): %s.", file.result,
                 job.ProgressUpdate.dwCountedFiles, job.tszSrcFile);
    }
    return report(job, TOLVA_STATE_CALC_FILE_END, file.result, paths);
}
