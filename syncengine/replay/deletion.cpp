// Deleting a file or folder at the destination, once it has been decided that it goes.

#include "replay/replay.h"

using namespace Dravik;
using namespace std::chrono_literals;

namespace Keldo {
namespace {

/// With a cache, another profile means that the cache was wrong, unless the item is simply gone.
uint32_t deleteByProfile(const Item &item, const FileInfo &expected)
{
    const Tree dest = Tree::destination(item.job);
    const uint32_t result = MelkoDeleteFileByPathWithCheckProfile(
        dest.connection, item.paths.dest, expected.llLastWriteTime, expected.llFileSize,
        item.isFolder, dest.extra, dest.cancel);
    if (result != ERROR_INVALID_DATA || !item.job.bUseDestCache)
        return result;
    if (!item.isGoneOnBothSides())
        return ERROR_INTERNAL_DB_ERROR;
    return item.isFolder ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
}

/// By profile where `expected` is given.
uint32_t deleteFileRetrying(const Item &file, const FileInfo *expected, const ResultLine &retrying)
{
    constexpr int kAttempts = 3;
    constexpr auto kPause = 200ms;

    const Tree dest = Tree::destination(file.job);
    uint32_t result = ERROR_SUCCESS;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        result = expected ? deleteByProfile(file, *expected) : dest.remove(file.paths.dest);
        if (isDoneOrAbsent(result))
            break;
        if (result == ERROR_ACCESS_DENIED && dest.isLocal()) {
            retrying(file.paths.dest, result);
            pauseFor(kPause, dest.cancel);
        }
    }
    return result;
}

/// What goes with a local folder, each file only while it is as it was seen. Answers the first
/// failure, after which the folder stays.
uint32_t deleteTakenAlong(const Item &folder, const std::vector<TakenAlong> &takenAlong)
{
    const Tree dest = Tree::destination(folder.job);
    for (const TakenAlong &item : takenAlong) {
        const uint32_t result =
            item.isFolder ? dest.remove(item.path)
                          : MelkoDeleteFileByPathWithCheckProfile(
                              dest.connection, item.path.c_str(), item.seen.llLastWriteTime,
                              item.seen.llFileSize, false, dest.extra, dest.cancel);
        if (!isDoneOrAbsent(result))
            return result;
    }
    return ERROR_SUCCESS;
}

uint32_t requestFolderDeletion(const Item &folder, const std::vector<TakenAlong> &takenAlong,
                               const FolderDeletionLines &lines)
{
    // No folder has this size: the file layer then deletes one only while it is empty.
    static constexpr FileInfo kOnceEmpty{.llFileSize = -1, .llLastWriteTime = 0};

    const PathRef path = folder.paths.dest;
    limitNasSpeed(folder.job, lines.slowing);
    const bool isLocal = Tree::destination(folder.job).isLocal();
    if (!isLocal && !checksProfile(folder.job)) {
        const uint32_t result = Tree::destination(folder.job).remove(path);
        lines.plain(path, result);
        return result;
    }
    // What the walk saw in the folder goes, each file as it was seen, and then the folder once
    // that has left it empty: what has appeared or changed in it since keeps it. A local file is
    // deleted by profile in any job, and so is a local folder.
    uint32_t result = deleteTakenAlong(folder, takenAlong);
    if (result == ERROR_SUCCESS)
        result = deleteByProfile(folder, kOnceEmpty);
    if (result == ERROR_INTERNAL_DB_ERROR)
        lines.profileDiffers(path, ERROR_INVALID_DATA);
    lines.byProfile(path, result);
    return result;
}

} // namespace

std::optional<uint32_t> objectionOfFolder(const Item &file)
{
    const Finding folder = Tree::destination(file.job).isFolder(file.paths.dest);
    if (folder.yes())
        return TOLVA_STATUS_NONE;
    if (folder.ok() || isAbsent(folder.result))
        return std::nullopt;
    return folder.result;
}

uint32_t deleteFile(const Item &file, const FileInfo *expected, const FileDeletionLines &lines)
{
    // A deletion by path takes a folder with all it holds. One by profile refuses a folder, but
    // the item is not gone for that. A local file is deleted by profile too, so that one edited
    // since it was compared stays.
    const bool isLocal = Tree::destination(file.job).isLocal();
    const bool byProfile = expected && (checksProfile(file.job) || isLocal);
    if (const auto objection = byProfile ? std::nullopt : objectionOfFolder(file))
        return *objection;
    const uint32_t result =
        byProfile && !isLocal
            ? deleteByProfile(file, *expected)
            : deleteFileRetrying(file, byProfile ? expected : nullptr, lines.retrying);
    if (byProfile && result != ERROR_SUCCESS && objectionOfFolder(file) == TOLVA_STATUS_NONE)
        return TOLVA_STATUS_NONE;
    if (result != ERROR_TIMEOUT)
        return result;
    lines.timedOut(file.paths.dest);
    return file.isInDestination().no() ? ERROR_SUCCESS : ERROR_TIMEOUT;
}

uint32_t deleteFolder(const Item &folder, const Queried &seen,
                      const std::vector<TakenAlong> &takenAlong, const FolderDeletionLines &lines)
{
    const bool isCached = folder.job.bUseDestCache;
    // Where no folder was found, a deletion could only hit something else of that name.
    const uint32_t result =
        seen.ok() ? requestFolderDeletion(folder, takenAlong, lines) : seen.result;
    if (result == ERROR_SUCCESS || result == ERROR_ACCESS_DENIED
        || (isCached && (isAbsent(result) || result == ERROR_NOT_SUPPORTED)))
        return result;

    Finding present;
    if (result == ERROR_TIMEOUT && !isCancelled(folder.job)) {
        lines.timedOut(folder.paths.dest);
        present = folder.isInDestination();
        if (present.no())
            return ERROR_SUCCESS;
    }
    if (isCached)
        logError(lines.failedWithCache, present.value, result);
    else
        logError(lines.failedWithoutCache, PathRef(folder.paths.dest), result, present.value);
    return keptStatus(isCached);
}

void dropCacheOfDeleted(const Item &folder, const PathsLine &dropping,
                        LogFormat<PathRef, uint32_t, uint32_t> failed)
{
    const uint32_t result = folder.dropDestCache({dropping}).value_or(ERROR_SUCCESS);
    if (result != ERROR_SUCCESS)
        logError(failed, PathRef(folder.paths.destCache), result, folder.job.dwSyncDirection);
}

bool dropViewOfGone(const Item &folder, uint32_t status, const OutcomeLines &lines)
{
    if (!hasFlag(folder.job, TOLVA_USE_VIEW)
        || !(isDoneOrAbsent(status) || folder.isGoneOnBothSides()))
        return false;
    if (const auto result = folder.dropView())
        lines(folder.paths.view, *result);
    return true;
}

} // namespace Keldo
