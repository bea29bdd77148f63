#include "keldodllprivate.h"

#include <algorithm>
#include <limits>
#include <memory>

using namespace Dravik;
using namespace Keldo;

namespace {

/// Where one tree's arguments go in the job record.
struct TreeFields
{
    TOLVA_PATH &root, &dir, &file, &oldDir, &oldFile;
};

uint32_t bytesOfMiB(uint32_t mebibytes)
{
    constexpr uint64_t kMiB = 1 << 20;
    return uint32_t(std::min<uint64_t>(mebibytes * kMiB, std::numeric_limits<uint32_t>::max()));
}

void connect(Job &job, HANDLE connection, HANDLE &field, uint32_t &scheme, uint32_t &pathFlags)
{
    const Tree tree =
        Tree::ask(connection, job.bCheckCase, job.tszExtraString, &job.bCancel).value_or(Tree());
    field = connection;
    scheme = tree.scheme;
    pathFlags = tree.pathFlags;
}

/// False when a path does not fit.
bool setRoot(Job &job, const TreeFields &tree, PathRef root, PathRef old, const ResultLine &line)
{
    if (root.empty())
        return true;
    line(root);
    const bool isDirectory = hasFlag(job, TOLVA_JOB_DIRECTORY);
    return setPath(tree.root, root) && setPath(isDirectory ? tree.dir : tree.file, root)
           && (!hasFlag(job, TOLVA_OP_RENAME)
               || setPath(isDirectory ? tree.oldDir : tree.oldFile, old));
}

void runPasses(Job &job)
{
    if (hasFlag(job, TOLVA_JOB_DIRECTORY))
        Engine::tolva_dir(job);
    else if (hasFlag(job, TOLVA_JOB_FILE))
        Engine::tolva_file(job);
}

void runReplay(Job &job)
{
    if (hasFlag(job, TOLVA_OP_REMOVE))
        Engine::tolva_monitor_removepath(job);
    else if (hasFlag(job, TOLVA_OP_RENAME))
        Engine::tolva_monitor_renamepath(job);
}

void runBetweenReports(Job &job, void (&work)(Job &))
{
    if (report(job, TOLVA_STATE_JOB_BEGIN, job.dwStatus) == TOLVA_PROGRESS_CONTINUE
        && hasFlag(job, TOLVA_JOB_DIRECTORY | TOLVA_JOB_FILE)) {
        try {
            work(job);
        } catch (const std::bad_alloc &) {
            closeOpenFiles(job);
            job.dwStatus = ERROR_NOT_ENOUGH_MEMORY;
        }
    }
    report(job, TOLVA_STATE_JOB_END, job.dwStatus);
}

uint32_t closeWithStatus(Job &job)
{
    const uint32_t status = job.dwStatus;
    Engine::tolva_close_job(&job);
    return status;
}

template <typename Action>
uint32_t withJob(HANDLE handle, LogFormat<> noJob, Action action)
try {
    Job *const job = Engine::map_query(handle);
    if (!job) {
        logError(noJob);
        return ERROR_INVALID_HANDLE;
    }
    action(*job);
    return ERROR_SUCCESS;
} catch (const std::exception &) {
    return ERROR_NOT_ENOUGH_MEMORY;
}

} // namespace

uint32_t TolvaCreateJob(HANDLE *phJob, LPCTSTR name, LPCTSTR srcPath, LPCTSTR viewPath,
                        LPCTSTR destPath, LPCTSTR srcCachePath, LPCTSTR destCachePath,
                        LPCTSTR oldSrcPath, LPCTSTR oldViewPath, LPCTSTR oldDestPath,
                        LPCTSTR oldSrcCachePath, LPCTSTR oldDestCachePath, LPCTSTR viewFileSuffix,
                        LPCTSTR srcTempDir, LPCTSTR destTempDir, uint32_t resumeThresholdMiB,
                        uint32_t flags, uint32_t maxDepth, int64_t maxFileSize,
                        int64_t reserveBytes, LPTOLVA_PROGRESS_CALLBACK callback, void *context,
                        HANDLE srcConnection, HANDLE viewConnection, HANDLE destConnection,
                        HANDLE srcCacheConnection, HANDLE destCacheConnection, bool checkCase,
                        LPCTSTR extra, LPCTSTR conflictTag)
try {
    if (!phJob)
        return ERROR_INVALID_PARAMETER;
    logTrace("[KeldoDLL] TolvaCreateJob: source path = %s.", srcPath);
    logTrace("[KeldoDLL] TolvaCreateJob: dest path = %s.", destPath);

    auto record = std::make_unique<Job>();
    Job &job = *record;
    job.hJob = Engine::map_add(&job);
    job.dwFlags = flags;
    job.dwMaxDepth = maxDepth;
    job.llMaxFileSize = maxFileSize;
    job.llReserveBytes = reserveBytes;
    job.dwResumeThreshold = bytesOfMiB(resumeThresholdMiB);
    job.bCheckCase = checkCase;
    job.lpProgressCallback = callback;
    job.lpContext = context;
    job.bUseSrcCache = srcCacheConnection && !isEmpty(srcCachePath);
    job.bUseDestCache = destCacheConnection && !isEmpty(destCachePath);
    copyToField(job.tszJobName, textOf(name));
    copyToField(job.tszConflictTag, textOf(conflictTag));
    copyToField(job.tszExtraString, textOf(extra));

    connect(job, srcConnection, job.hSrcConnection, job.dwSrcScheme, job.dwSrcPathFlags);
    connect(job, viewConnection, job.hViewConnection, job.dwViewScheme, job.dwViewPathFlags);
    connect(job, destConnection, job.hDestConnection, job.dwDestScheme, job.dwDestPathFlags);
    connect(job, srcCacheConnection, job.hSrcCacheConnection, job.dwSrcCacheScheme,
            job.dwSrcCachePathFlags);
    connect(job, destCacheConnection, job.hDestCacheConnection, job.dwDestCacheScheme,
            job.dwDestCachePathFlags);

    const TreeFields src{job.tszSrcPath, job.tszSrcDir, job.tszSrcFile, job.tszOldSrcDir,
                         job.tszOldSrcFile};
    const TreeFields view{job.tszViewPath, job.tszViewDir, job.tszViewFile, job.tszOldViewDir,
                          job.tszOldViewFile};
    const TreeFields dest{job.tszDestPath, job.tszDestDir, job.tszDestFile, job.tszOldDestDir,
                          job.tszOldDestFile};
    const TreeFields srcCache{job.tszSrcCachePath, job.tszSrcCacheDir, job.tszSrcCacheFile,
                              job.tszOldSrcCacheDir, job.tszOldSrcCacheFile};
    const TreeFields destCache{job.tszDestCachePath, job.tszDestCacheDir, job.tszDestCacheFile,
                               job.tszOldDestCacheDir, job.tszOldDestCacheFile};
    if (!hasFlag(job, TOLVA_USE_VIEW))
        viewPath = viewFileSuffix = nullptr;
    const bool allFit =
        setRoot(job, src, srcPath, oldSrcPath,
                {Logger::Trace, "[KeldoDLL] TolvaCreateJob: Get source path %s."})
        && setRoot(job, dest, destPath, oldDestPath,
                   {Logger::Trace, "[KeldoDLL] TolvaCreateJob: Get dest path %s."})
        && setRoot(job, srcCache, srcCachePath, oldSrcCachePath,
                   {Logger::Debug, "[KeldoDLL] TolvaCreateJob: Get src cache path %s."})
        && setRoot(job, destCache, destCachePath, oldDestCachePath,
                   {Logger::Trace, "[KeldoDLL] TolvaCreateJob: Get destination cache path %s."})
        && setRoot(job, view, viewPath, oldViewPath,
                   {Logger::Trace, "[KeldoDLL] TolvaCreateJob: Get view path %s."})
        && setPath(job.tszViewFileSuffix, textOf(viewFileSuffix))
        && setPath(job.tszSrcTempDir, textOf(srcTempDir))
        && setPath(job.tszDestTempDir, textOf(destTempDir));
    if (!allFit)
        return ERROR_FILENAME_EXCED_RANGE;

    *phJob = record.release()->hJob;
    return ERROR_SUCCESS;
} catch (const std::exception &) {
    logError("[KeldoDLL] TolvaCreateJob: fail to allocate memory!");
    return ERROR_NOT_ENOUGH_MEMORY;
}

uint32_t TolvaStartJob(HANDLE handle)
{
    return withJob(handle, "[KeldoDLL] TolvaStartJob: can't associate with the handle!",
                   [](Job &job) { setFlag(job.bPause, false); });
}

uint32_t TolvaExecuteJob(HANDLE handle)
{
    return withJob(handle, "[KeldoDLL] TolvaExecuteJob: can't associate with the handle!",
                   Engine::run_job);
}

uint32_t TolvaQueryJob(HANDLE handle, wchar_t *, wchar_t *, wchar_t *, uint32_t *, uint32_t *,
                       uint32_t *)
{
    return withJob(handle, "[KeldoDLL] TolvaQueryJob: can't associate with the handle!",
                   [](Job &) {});
}

uint32_t TolvaPauseJob(HANDLE handle, bool pause)
{
    return withJob(handle, "[KeldoDLL] TolvaPauseJob: can't associate with the handle!",
                   [&](Job &job) { setFlag(job.bPause, pause); });
}

uint32_t TolvaCancelJob(HANDLE handle)
{
    return withJob(handle, "[KeldoDLL] TolvaCancelJob: can't associate with the handle!",
                   [](Job &job) {
                       setFlag(job.bPause, false);
                       setFlag(job.bCancel);
                   });
}

uint32_t TolvaCloseJob(HANDLE handle)
{
    return withJob(handle, "[KeldoDLL] TolvaCloseJob: can't associate with the handle!",
                   [](Job &job) { Engine::tolva_close_job(Engine::map_remove(job.hJob)); });
}

void Engine::run_job(Job &job)
{
    runBetweenReports(job, hasFlag(job, TOLVA_OP_REMOVE | TOLVA_OP_RENAME) ? runReplay : runPasses);
}

uint32_t Engine::copy_thread(void *handle)
{
    Job *const job = map_query(handle);
    if (!job)
        return ERROR_INVALID_HANDLE;
    run_job(*job);
    return closeWithStatus(*job);
}

uint32_t Engine::monitor_copy_thread(void *handle)
{
    Job *const job = map_query(handle);
    if (!job)
        return ERROR_INVALID_HANDLE;
    runBetweenReports(*job, hasFlag(*job, TOLVA_OP_COPY) ? runPasses : runReplay);
    return closeWithStatus(*job);
}

void Engine::tolva_close_job(LPBACKUP_JOB job)
{
    closeOpenFiles(*job);
    delete job;
}
