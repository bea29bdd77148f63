#include "replay/rename.h"

using namespace Dravik;

namespace Keldo {
namespace {

PathRef newDestinationOf(const Item &old)
{
    return old.isFolder ? old.job.tszDestDir : old.job.tszDestFile;
}

/// Whether the side is skipped, as a folder is whose `needed` path is empty. Nothing after an
/// abort.
std::optional<bool> beginSide(const Item &side, uint32_t state, LPCTSTR needed,
                              const SideLines &lines)
{
    const PathGroup &paths = side.paths;
    logDebug(lines.starting, paths.src, paths.view, paths.dest, paths.srcCache, paths.destCache,
             side.job.bMoveAction);
    const TOLVA_PROGRESS answer = side.report(state);
    if (answer == TOLVA_PROGRESS_ABORT) {
        logDebug(lines.aborted, paths.src);
        return std::nullopt;
    }
    const bool isSkipped = answer == TOLVA_PROGRESS_SKIP || answer == TOLVA_PROGRESS_SKIP_PATH
                           || side.job.dwSyncDirection == TOLVA_SYNC_DIRECTION_TO_SRC
                           || (side.isFolder && isEmpty(needed));
    if (isSkipped)
        logDebug(lines.skipped);
    return isSkipped;
}

} // namespace

std::optional<SkippedSides> beginRename(const Item &item, const Item &old,
                                        const SideLines &newLines, const SideLines &oldLines)
{
    const uint32_t newState =
        item.isFolder ? TOLVA_STATE_RENAME_DIR_BEGIN : TOLVA_STATE_RENAME_FILE_BEGIN;
    const uint32_t oldState =
        item.isFolder ? TOLVA_STATE_RENAME_OLD_DIR_BEGIN : TOLVA_STATE_RENAME_OLD_FILE_BEGIN;

    const std::wstring separator = Tree::source(item.job).separator();
    item.job.bMoveAction = Engine::IsMoveAction(item.paths.src, old.paths.src, separator);
    const auto skipsNew = beginSide(item, newState, item.paths.dest, newLines);
    const auto skipsOld =
        skipsNew ? beginSide(old, oldState, old.paths.src, oldLines) : std::nullopt;
    return skipsOld ? std::optional<SkippedSides>({*skipsNew, *skipsOld}) : std::nullopt;
}

void endAsSkipped(const Item &side)
{
    side.dropMetadataView();
    side.job.dwSyncStatus = TOLVA_SYNC_SKIP;
}

uint32_t movePlainly(const Item &old, Opened &opened)
{
    const Tree dest = Tree::destination(old.job);
    // A move by profile uses the handle up even when it is refused.
    if (!opened.file) {
        Opened again = dest.open(old.paths.dest, {.folder = old.isFolder});
        if (!again.ok())
            return again.result;
        opened.file = std::move(again.file);
    }
    return dest.move(opened.file, newDestinationOf(old));
}

uint32_t moveByProfile(const Item &old, Opened &opened)
{
    const Tree dest = Tree::destination(old.job);
    const uint32_t result = MelkoMoveFileToPathWithCheckProfile(
        opened.file.slot(), dest.connection, newDestinationOf(old), 0, opened.info.llLastWriteTime,
        opened.info.llFileSize, old.isFolder, dest.extra, dest.cancel);
    return result == ERROR_INVALID_DATA && old.job.bUseDestCache ? ERROR_INTERNAL_DB_ERROR : result;
}

} // namespace Keldo

using namespace Keldo;

bool Engine::IsMoveAction(PathRef newPath, PathRef oldPath, PathRef separator)
{
    if (separator.empty())
        return false;
    const auto parentIn = [mark = separator.text().front()](std::wstring_view path) {
        const auto end = path.rfind(mark);
        return path.substr(0, end == path.npos ? 0 : end);
    };
    const std::wstring_view newParent = parentIn(newPath), oldParent = parentIn(oldPath);
    return !newParent.empty() && !oldParent.empty() && !equalsIgnoringCase(newParent, oldParent);
}

TOLVA_PROGRESS Engine::tolva_monitor_renamepath(Job &job)
{
    if (!mayReplay(job, TOLVA_OP_RENAME))
        return TOLVA_PROGRESS_CONTINUE;
    return hasFlag(job, TOLVA_JOB_DIRECTORY) ? replayFolderRename(job) : replayFileRename(job);
}
