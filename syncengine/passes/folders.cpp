// Making the folders that a copy or a move needs.

#include "keldodllprivate.h"

using namespace Dravik;
using namespace Keldo;

namespace {

/// Answers ERROR_ALREADY_EXISTS for a folder that was there. A NAS may have done the work although
/// its answer timed out.
uint32_t createFolder(Job &job, PathRef path, uint32_t attributes, const ResultLine &timedOut)
{
    const Tree dest = Tree::destination(job);
    const Opened folder = Engine::TolvaOpenFile2(
        dest, path, {.disposition = CREATE_NEW, .attributes = attributes, .folder = true},
        Engine::create_dir_progress_callback, &job);
    if (folder.result == ERROR_TIMEOUT) {
        timedOut(path);
        if (!dest.hasFolder(path).yes())
            return ERROR_TIMEOUT;
    } else if (!folder.ok()) {
        return folder.result;
    }
    return folder.existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS;
}

uint32_t endStatusOf(uint32_t creation)
{
    return creation == ERROR_SUCCESS ? ERROR_SUCCESS : TOLVA_STATUS_NONE;
}

uint32_t prepareCacheFolder(Job &job)
{
    const Tree cache = Tree::destinationCache(job);
    if (clearWayForFolder(
            cache, job.tszDestCacheDir,
            {kError,
             "[KeldoDLL] pre_copy_dir: TolvaBuildCacheDirectory(%s) failed! lpszDestCacheDir is a file"}))
        return ERROR_SUCCESS;
    const uint32_t result = Engine::build_cache_directory(cache, job.tszDestCacheDir);
    if (result != ERROR_SUCCESS) {
        logError("[KeldoDLL] pre_copy_dir: TolvaBuildCacheDirectory (%s) failed(%d).",
                 job.tszDestCacheDir, result);
    }
    return result;
}

uint32_t prepareViewFolder(Job &job)
{
    constexpr OpenMode kMode{
        .disposition = OPEN_ALWAYS, .attributes = FILE_FLAG_BACKUP_SEMANTICS, .folder = true};
    constexpr OpenLines kLines{
        .failed = {kDebug, "[KeldoDLL] pre_copy_dir: open view failed(%d)(%s)!"},
        .inTheWay = {kError, "[KeldoDLL] pre_copy_dir: open view failed(%d)(%s) is a file!"},
        .gaveUp = {kError, "[KeldoDLL] pre_copy_dir: TolvaOpenFile view file (%s) failed(%d)."}};
    const auto reportInvalid = [&] {
        reportDir(job, TOLVA_STATE_VIEW_INVALID, ERROR_INVALID_ACCESS);
    };
    return openMakingRoom(Tree::view(job), job.tszViewDir, kMode, kLines, reportInvalid).result;
}

} // namespace

uint32_t Engine::pre_copy_dir(Job &job)
{
    logDebug("[KeldoDLL] pre_copy_dir: dest: %s.", job.tszDestDir);
    reportDir(job, TOLVA_STATE_CREATE_DIR_BEGIN);
    if (job.dwSpeedDelay != 0 && isNasScheme(job.dwDestScheme)) {
        logError("[KeldoDLL] KeldoDllPrivateFunction::build_directory: reduce sync speed %d ms!",
                 job.dwSpeedDelay);
        pauseFor(std::chrono::milliseconds(job.dwSpeedDelay), &job.bCancel);
    }

    const uint32_t creation = createFolder(
        job, job.tszDestDir, FILE_FLAG_BACKUP_SEMANTICS,
        {kError, "[KeldoDLL] pre_copy_dir: TolvaOpenFile2 (%s) failed(ERROR_TIMEOUT)."});
    uint32_t result = creation;
    if (!isFolderThere(creation)) {
        logError("[KeldoDLL] pre_copy_dir: TolvaOpenFile2 file (%s) failed(%d).", job.tszDestDir,
                 creation);
    } else {
        if (job.bUseDestCache)
            result = prepareCacheFolder(job);
        if (hasFlag(job, TOLVA_USE_VIEW))
            result = prepareViewFolder(job);
    }
    reportDir(job, TOLVA_STATE_CREATE_DIR_END, endStatusOf(creation));
    return result;
}

uint32_t Engine::build_directory(Job &job, PathRef srcDir, PathRef destDir)
{
    if (destDir.empty())
        return ERROR_INVALID_PARAMETER;
    ReportedPath src(srcDir), dest(destDir);
    const PathGroup paths{src, job.tszViewDir, dest};

    report(job, TOLVA_STATE_CREATE_DIR_BEGIN, ERROR_SUCCESS, paths);
    const uint32_t creation = createFolder(
        job, destDir, 0,
        {kError,
         "[KeldoDLL] KeldoDllPrivateFunction::build_directory: TolvaOpenFile2 (%s) failed(ERROR_TIMEOUT)."});
    report(job, TOLVA_STATE_CREATE_DIR_END, endStatusOf(creation), paths);
    return creation;
}

uint32_t Engine::build_file_directories(Job &job)
{
    const uint32_t creation =
        build_directory(job, parentOf(job.tszSrcFile), parentOf(job.tszDestFile));
    if (isFolderThere(creation) && job.bUseDestCache)
        build_cache_directory(Tree::destinationCache(job), parentOf(job.tszDestCacheFile));
    if (isFolderThere(creation) && hasFlag(job, TOLVA_USE_VIEW))
        build_view_directory(Tree::view(job), parentOf(job.tszViewFile));
    return creation;
}
