// Moving a folder whole at the destination, and its folders of records after it.

#include "replay/rename.h"

using namespace Dravik;
using namespace Keldo;

namespace {

/// How a folder of records follows in one of the two trees.
struct RecordsMove
{
    RecordKind kind;
    ResultLine replacing, replaceFailed, openFailed;
    // Takes two paths, the old and the new, where the other lines name a single one.
    LogFormat<PathRef, PathRef, uint32_t> moveFailed;
};

constexpr RecordsMove kCacheMove{
    .kind = RecordKind::Cache,
    .replacing =
        {kDebug,
         "[KeldoDLL] tolva_monitor_renamepath dir:delete cache folder(TolvaDeleteFileByPath)(tszDestCacheDir=%s)!"},
    .replaceFailed =
        {kError,
         "[KeldoDLL] tolva_monitor_renamepath dir (TolvaDeleteFileByPath failed(%d))(tszDestCacheDir=%s)"},
    .openFailed =
        {kError,
         "[KeldoDLL] tolva_monitor_renamepath: TolvaOpenFile4 tszOldDestCacheDir(%s) failed(%d)!"},
    .moveFailed =
        "[KeldoDLL] tolva_monitor_renamepath: TolvaMoveFileToPath tszOldDestCacheDir(%s) tszDestCacheDir(%s) failed(%d)!",
};

constexpr RecordsMove kViewMove{
    .kind = RecordKind::View,
    .replacing =
        {kDebug,
         "[KeldoDLL] tolva_monitor_renamepath dir:delete view folder(TolvaDeleteFileByPath)(tszViewDir=%s)!"},
    .replaceFailed =
        {kError,
         "[KeldoDLL] tolva_monitor_renamepath dir (TolvaDeleteFileByPath failed(%d))(tszViewDir=%s)"},
    .openFailed =
        {kError,
         "[KeldoDLL] tolva_monitor_renamepath: TolvaOpenFile4 tszOldViewDir(%s) failed(%d)!"},
    .moveFailed =
        "[KeldoDLL] tolva_monitor_renamepath: TolvaMoveFileToPath tszOldViewDir(%s) tszViewDir(%s) failed(%d)!",
};

// Runs after the folder itself has moved, so failures here are logged and do not reach the job's
// status.
void moveRecords(const Tree &tree, PathRef from, PathRef to, const RecordsMove &how)
{
    // Records already lying under the new name would be in the way. When "Docs" becomes "docs"
    // where letter case is ignored, though, they are the very records to be moved, and removing
    // them would lose them.
    if (tree.hasFolder(to).yes() && !areSpellingsOfOneItem(tree, from, to)) {
        how.replacing(to);
        // A failed removal does not end the attempt; the move below is still tried and logs its
        // own failure.
        if (const uint32_t failure = tree.remove(to))
            how.replaceFailed(to, failure);
    }
    Opened records = tree.openWithRetries(from, kExistingFolder);
    // Without old records there is nothing to move. What lay under the new name has been removed
    // by then, so no foreign records are left to pass for this folder's.
    if (!records.ok())
        return how.openFailed(from, records.result);
    makeRecordFolder(tree, how.kind, to, {});
    if (const uint32_t failure = tree.move(records.file, to))
        logError(how.moveFailed, from, to, failure);
}

/// For a new destination that is not there. Under a name that differs only in letter case, the
/// cache folder may be the old destination's own.
void dropLeftoverCache(Job &job)
{
    constexpr DropLines kLines{
        {kDebug,
         "[KeldoDLL] tolva_monitor_renamepath DestDir(%s) not exist, DestCacheDir exist, delete DestCacheDir(%s))"},
        {kError, "[KeldoDLL] tolva_monitor_renamepath: delete destCacheDir failed(%d)(%s)!"}};

    // For names that differ in more than letter case, the test is passed over and the leftover
    // cache is dropped straight away.
    if (job.bUseDestCache && equalsIgnoringCase(job.tszDestDir, job.tszOldDestDir)) {
        const uint32_t old = Tree::destination(job).open(job.tszOldDestDir, kExistingFolder).result;
        if (old == ERROR_SUCCESS)
            logDebug("[KeldoDLL] tolva_monitor_renamepath dir (%s) existed", job.tszOldDestDir);
        // If "Docs" is to become "docs" and "Docs" still opens, the cache stays, as it may belong
        // to "Docs". It also stays when the opening failed for a reason other than absence.
        if (!isAbsent(old))
            return;
    }
    Item::folder(job).dropDestCache(kLines);
}

// Besides answering, this clears a leftover cache folder when the new destination is absent. An
// opening that failed for another reason than absence counts as not free.
bool isNewNameFree(Job &job)
{
    const Tree dest = Tree::destination(job);
    const uint32_t result = dest.open(job.tszDestDir, kExistingFolder).result;
    if (isAbsent(result)) {
        dropLeftoverCache(job);
        return true;
    }
    // A folder that is there is accepted only as another spelling of the old one, and only on a
    // local tree; elsewhere it counts as taken.
    return result == ERROR_SUCCESS && dest.isLocal()
           && areSpellingsOfOneItem(dest, job.tszOldDestDir, job.tszDestDir);
}

// Hands back the opening even when it failed, so the caller has to test ok() before using the
// handle.
Opened openOldDestination(Job &job)
{
    constexpr DropLines kLines{
        {kDebug,
         "[KeldoDLL] tolva_monitor_renamepath OldDestDir(%s) not exist, OldDestCacheDir exist, delete OldDestCacheDir(%s))"},
        {kError,
         "[KeldoDLL] tolva_monitor_renamepath: can't delete old destcache dir(tszOldDestCacheDir=%s)(%d)!"}};

    Opened old =
        Tree::destination(job).openWithInfo(job.tszOldDestDir, kTimeAndSize, kExistingFolder);
    // With the old destination gone, its cache folder describes nothing any more. Other failures
    // leave that cache alone, because the folder may still exist.
    if (isAbsent(old.result)) {
        logDebug("[KeldoDLL] tolva_monitor_renamepath dir (%s)(ERROR_PATH_NOT_FOUND)(bCopy = true)",
                 job.tszOldDestDir);
        Item::oldFolder(job).dropDestCache(kLines);
    }
    return old;
}

bool isNewSourceThere(Job &job)
{
    const Item folder = Item::folder(job);
    const Finding present = folder.isInSource();
    // The cache is dropped only for a folder known to be missing. After a failed look it stays,
    // yet the answer is still false, so no move follows.
    if (present.no()) {
        const auto result = folder.dropSourceCache(
            {{kDebug,
              "[KeldoDLL] tolva_monitor_renamepath SrcDir(%s) not exist, SrcCacheDir exist, delete SrcCacheDir(%s))"}});
        if (result && *result != ERROR_SUCCESS) {
            logError(
                "[KeldoDLL] tolva_monitor_renamepath: can't delete SrcCacheDir(%s) SrcDir(%s)(%d)!",
                job.tszSrcCacheDir, job.tszSrcDir, *result);
        }
    }
    return present.yes();
}

uint32_t moveDestination(Job &job, Opened &opened)
{
    const Item old = Item::oldFolder(job);
    limitNasSpeed(job, "[KeldoDLL] tolva_monitor_renamepath(dir): reduce sync speed %d ms!");
    // ERROR_NOT_SUPPORTED doubles as the starting value, so the plain move below runs both when no
    // profile is checked and when the checked move is not supported.
    uint32_t result = checksProfile(job) ? moveByProfile(old, opened) : ERROR_NOT_SUPPORTED;
    if (result == ERROR_NOT_SUPPORTED)
        result = movePlainly(old, opened);

    // A timeout leaves open whether the folder moved. It becomes a success only if the old name is
    // known to be gone and the new one known to be there; a failed look at either keeps the
    // timeout.
    if (result == ERROR_TIMEOUT) {
        logDebug(
            "[KeldoDLL] tolva_monitor_renamepath dir (TolvaMoveFileToPath(tszOldDestDir=%s)(tszDestDir=%s)(ERROR_TIMEOUT))",
            job.tszOldDestDir, job.tszDestDir);
        if (old.isInDestination().no() && Item::folder(job).isInDestination().yes())
            result = ERROR_SUCCESS;
    }
    logDebug(
        "[KeldoDLL] tolva_monitor_renamepath dir (TolvaMoveFileToPath(tszOldDestDir=%s)(tszDestDir=%s)(%d))",
        job.tszOldDestDir, job.tszDestDir, result);
    return result;
}

uint32_t moveWithRecords(Job &job, Opened &opened)
{
    const Item folder = Item::folder(job), old = Item::oldFolder(job);
    // The reports are nested: the new folder's begin and end enclose those of the old one, and
    // both ends carry the same result.
    folder.report(TOLVA_STATE_MOVE_DIR_BEGIN);
    old.report(TOLVA_STATE_MOVE_OLD_DIR_BEGIN);
    const uint32_t result = moveDestination(job, opened);
    // Set before the end reports go out, and read again below: records follow a folder that moved,
    // while after a failure they must stay with the old name they describe.
    job.bDirMoved = result == ERROR_SUCCESS;
    old.report(TOLVA_STATE_MOVE_OLD_DIR_END, result);
    folder.report(TOLVA_STATE_MOVE_DIR_END, result);

    if (job.bDirMoved && job.bUseDestCache)
        moveRecords(Tree::destinationCache(job), job.tszOldDestCacheDir, job.tszDestCacheDir,
                    kCacheMove);
    if (job.bDirMoved && hasFlag(job, TOLVA_USE_VIEW))
        moveRecords(Tree::view(job), job.tszOldViewDir, job.tszViewDir, kViewMove);
    return result;
}

} // namespace

// An empty answer means that no move was tried. A value is the result of a move that was tried,
// which may be a failure.
std::optional<uint32_t> Keldo::moveFolder(Job &job, bool bOldPathSkip)
{
    logDebug("[KeldoDLL] tolva_monitor_renamepath dir (!bNewPathSkip)");
    if (!isNewNameFree(job)) {
        logDebug("[KeldoDLL] tolva_monitor_renamepath dir (bCopy)(!bNewPathSkip)");
        return std::nullopt;
    }
    logDebug("[KeldoDLL] tolva_monitor_renamepath dir (!bCopy && !bNewPathSkip)");
    Opened old = openOldDestination(job);
    // The order matters because two of these steps also tidy caches. The old destination has been
    // looked at even if bOldPathSkip is set, whereas the new source is looked at only once the
    // first two tests have passed.
    if (!old.ok() || bOldPathSkip || !isNewSourceThere(job))
        return std::nullopt;
    return moveWithRecords(job, old);
}
