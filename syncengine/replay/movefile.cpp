// Moving one file at the destination, when it is the file that the source has under the new name.

#include "replay/rename.h"

using namespace Dravik;
using namespace Keldo;
using namespace std::chrono_literals;

namespace {

/// The status of a move that left the file where it was. Most failures only say that it stays; a
/// refusal says why, and a link on the way says that the file lies outside the tree.
uint32_t keptFor(uint32_t failure)
{
    // ERROR_TIMEOUT, for instance, fails all three comparisons and comes out as TOLVA_STATUS_NONE,
    // while ERROR_ACCESS_DENIED comes out unchanged.
    const bool tellsWhy = failure == ERROR_ACCESS_DENIED || failure == ERROR_INTERNAL_DB_ERROR
                          || failure == ERROR_CANT_RESOLVE_FILENAME;
    return tellsWhy ? failure : TOLVA_STATUS_NONE;
}

// For a record whose file turned out to be missing under the old name; kOldCacheLines serves the
// record of a file that has just been moved.
constexpr DropLines kStaleCacheLines{
    .dropping =
        {kDebug,
         "[KeldoDLL] tolva_monitor_renamepath tszOldDestFile(%s) not exist, tszOldDestCacheFile exist, delete tszOldDestCacheFile(%s))"},
    .failed = kOldCacheRecordStays,
};

constexpr DropLines kOldCacheLines{
    .dropping =
        {kDebug,
         "[KeldoDLL] tolva_monitor_renamepath: delete destcache file(tszOldDestCacheFile=%s)!"},
    .failed = kOldCacheRecordStays,
};

constexpr DropLines kOldViewLines{
    .dropping = {kDebug,
                 "[KeldoDLL] tolva_monitor_renamepath: delete view file(tszOldViewFile=%s)!"},
    .failed = kOldViewRecordStays,
};

/// How the record of the new name is written in one of the two trees.
struct NewRecord
{
    RecordKind kind;
    // Sent to the client through reportFile, by the callback that writeRecord hands to
    // openMakingRoom.
    uint32_t invalidState;
    PathsLine fileInTheWay;
    ResultLine openFailed, gaveUp, writeFailed;
};

constexpr NewRecord kNewCacheRecord{
    .kind = RecordKind::Cache,
    .invalidState = TOLVA_STATE_DEST_CACHE_INVALID,
    .fileInTheWay =
        {kError,
         "[KeldoDLL] tolva_monitor_renamepath: TolvaBuildCacheDirectory(%s)(%s) failed! tszFolder is a file"},
    .openFailed =
        {kDebug,
         "[KeldoDLL] tolva_monitor_renamepath: open destcachefile failed(tszDestCacheFile=%s)(%d)!"},
    .gaveUp =
        {kError,
         "[KeldoDLL] tolva_monitor_renamepath: hDestCacheOpenFile==NULL(tszDestCacheFile=%s)(%d)!"},
    .writeFailed =
        {kError,
         "[KeldoDLL] tolva_monitor_renamepath: KeldoDllPrivateFunction::update_view_file failed(tszDestCacheFile=%s)(%d)!"},
};

constexpr NewRecord kNewViewRecord{
    .kind = RecordKind::View,
    .invalidState = TOLVA_STATE_VIEW_INVALID,
    .fileInTheWay =
        {kError,
         "[KeldoDLL] tolva_monitor_renamepath: KeldoDllPrivateFunction::build_view_directory(%s)(%s) failed! tszFolder is a file"},
    .openFailed =
        {kDebug, "[KeldoDLL] tolva_monitor_renamepath: open view failed(tszDestCacheFile=%s)(%d)!"},
    .gaveUp = {kDebug,
               "[KeldoDLL] tolva_monitor_renamepath: hViewOpenFile==NULL(tszViewFile=%s)(%d)!"},
    .writeFailed =
        {kError,
         "[KeldoDLL] tolva_monitor_renamepath: KeldoDllPrivateFunction::update_view_file failed(tszViewFile=%s)(%d)!"},
};

using FailedMoveLine = LogFormat<TOLVA_PATH, TOLVA_PATH, uint32_t>;

// One attempt at one job. The constructor opens the old destination and reads its info. That
// handle is what gets moved, and that info later serves to recognise the file under its new name
// and to fill in the new records.
class FileMove
{
public:
    // Members are initialised in the order of their declaration, and m_opened is opened through
    // m_dest, so m_dest has to stay declared above it.
    explicit FileMove(Job &job)
        : m_job(job), m_dest(Tree::destination(job)), m_old(Item::oldFile(job)),
          m_opened(m_dest.openWithInfo(job.tszOldDestFile))
    {}

    MoveOutcome run();

private:
    MoveOutcome withoutOldDestination() const;
    std::optional<uint32_t> objectionOfContent() const;
    std::optional<uint32_t> objectionOfOldSource() const;
    bool isNewNameFree();

    MoveOutcome moveChecked();
    uint32_t moveUnchecked();
    bool hasMovedAfterAll(uint32_t failure) const;
    bool hasArrived(uint32_t failure) const;
    // Bearing the new name is not enough: the file must also carry the stamp that was read before
    // the move.
    bool isOldFile(const Opened &file) const
    {
        return file.ok() && file.info.hasSameStamp(m_opened.info);
    }
    uint32_t concludePlainMove(uint32_t result) const;
    uint32_t giveUp(uint32_t failure, FailedMoveLine line) const;

    uint32_t moveRecords() const;
    std::optional<uint32_t> writeRecord(const Tree &tree, PathRef path, const NewRecord &how) const;

    Job &m_job;
    const Tree m_dest;
    const Item m_old;
    Opened m_opened;             ///< The old destination.
    bool m_isRespelling = false; ///< The new name answers, and is the old file itself.
};

// The tests run before build_file_directories, the client's notice and the move, so a rename that
// is turned down reaches none of them. The test of the new name also sets m_isRespelling, which
// moveChecked reads, so it has to come before the move.
MoveOutcome FileMove::run()
{
    if (isAbsent(m_opened.result))
        return withoutOldDestination();
    // An opening that failed for another reason than absence proves nothing about the file. It
    // must not be taken for a missing one, whose cache record would be dropped.
    if (!m_opened.ok())
        return {keptFor(m_opened.result)};
    if (const auto status = objectionOfContent())
        return {*status};
    if (const auto status = objectionOfOldSource())
        return {*status};
    if (!isNewNameFree())
        return {TOLVA_STATUS_NONE};

    Engine::build_file_directories(m_job);
    // The answer to this notice is not used, so the client cannot stop the move here.
    report(m_job, TOLVA_STATE_BEFORE_DEST_CHANGE, ERROR_SUCCESS);
    limitNasSpeed(m_job, "[KeldoDLL] tolva_monitor_renamepath(file): reduce sync speed %d ms!");
    return checksProfile(m_job) ? moveChecked() : MoveOutcome{moveUnchecked()};
}

MoveOutcome FileMove::withoutOldDestination() const
{
    // The rename counts as done already when the old source name is known to be gone and the new
    // name compares equal on both sides. While the old source may still exist, the comparison is
    // skipped.
    const bool isDone = m_old.isInSource().no()
                        && Engine::compareTwoFileEqual({Tree::source(m_job), m_job.tszSrcFile},
                                                       {m_dest, m_job.tszDestFile});
    // Dropped in both outcomes, since the file that the record describes is not there.
    m_old.dropDestCache(kStaleCacheLines);
    return isDone ? MoveOutcome{ERROR_SUCCESS, MoveOutcome::FoundDone}
                  : MoveOutcome{TOLVA_STATUS_NONE};
}

// An empty answer lets the move go on; a value ends the job with that status. The same holds for
// objectionOfOldSource.
std::optional<uint32_t> FileMove::objectionOfContent() const
{
    // A move brings over no data from the source, so it is right only if the old destination
    // already matches the source's file of the new name. A source that cannot be opened counts as
    // a mismatch.
    const Opened source = Tree::source(m_job).openWithInfo(m_job.tszSrcFile);
    if (source.ok() && source.info.matches(m_opened.info))
        return std::nullopt;
    const bool isCached = m_job.bUseSrcCache || m_job.bUseDestCache;
    if (isCached) {
        logDebug(
            "[KeldoDLL] tolva_monitor_renamepath: src/dest file not equal(tszSrcFile=%s)(tszOldDestFile=%s)(ERROR_INTERNAL_DB_ERROR)!",
            m_job.tszSrcFile, m_job.tszOldDestFile);
    }
    return keptStatus(isCached);
}

std::optional<uint32_t> FileMove::objectionOfOldSource() const
{
    // Else the new name would answer for an old one that differs only in letter case.
    const Finding present = Tree::source(m_job).withCheckCase(true).hasFile(m_job.tszOldSrcFile);
    // A look that failed is neither yes nor no, so it objects as well: the old name has to be
    // known to be gone.
    if (present.no())
        return std::nullopt;
    const uint32_t status = keptStatus(present.yes() && m_job.bUseSrcCache);
    logError(
        "[KeldoDLL] tolva_monitor_renamepath file lpJob->tszOldSrcFile=%s existed (dwStatus=%d)",
        m_job.tszOldSrcFile, status);
    return status;
}

bool FileMove::isNewNameFree()
{
    const Finding taken = m_dest.hasFile(m_job.tszDestFile);
    // Renaming "Report.txt" to "report.txt" where letter case is ignored finds the new name taken,
    // but by the file itself, which is no obstacle. If the look failed, taken is neither yes nor
    // no, and the name counts as not free.
    m_isRespelling =
        taken.yes() && areSpellingsOfOneItem(m_dest, m_job.tszOldDestFile, m_job.tszDestFile);
    if (taken.no() || m_isRespelling)
        return true;
    logDebug(
        "[KeldoDLL] tolva_monitor_renamepath: path not match or not exist(tszDestFile=%s)(tszOldDestFile=%s)!",
        m_job.tszDestFile, m_job.tszOldDestFile);
    return false;
}

MoveOutcome FileMove::moveChecked()
{
    const uint32_t result = moveByProfile(m_old, m_opened);
    // Where the checked move is not supported, the plain one takes over with the same open handle.
    if (result == ERROR_NOT_SUPPORTED)
        return {concludePlainMove(movePlainly(m_old, m_opened))};
    // A file cannot be copied onto itself, and deleting the old name would leave neither.
    if (result == ERROR_WRONG_DISK && !m_isRespelling)
        return {result, MoveOutcome::NeedsCopy};
    // Returned as it stands, without the polling and the log line that other failures get.
    if (result == ERROR_INTERNAL_DB_ERROR)
        return {result};
    // A failure may be answered for a move that did take place, so the destination is looked at
    // before giving up; after a success that polling is skipped. A respelling that met
    // ERROR_WRONG_DISK comes here too, and ends in giveUp with TOLVA_STATUS_NONE if the file has
    // not arrived.
    if (result == ERROR_SUCCESS || hasMovedAfterAll(result))
        return {moveRecords()};
    return {giveUp(
        result,
        "[KeldoDLL] tolva_monitor_renamepath file failed (MelkoMoveFileToPathWithCheckProfile)(tszOldDestFile=%s)(tszDestFile%s)(%d)!")};
}

uint32_t FileMove::moveUnchecked()
{
    const uint32_t result = movePlainly(m_old, m_opened);
    // Here a timeout alone is doubted; success and the other failures are concluded at once.
    if (result != ERROR_TIMEOUT)
        return concludePlainMove(result);
    logError(
        "[KeldoDLL] tolva_monitor_renamepath file (TolvaMoveFileToPath(tszOldDestFile=%s)(tszDestFile=%s)(ERROR_TIMEOUT))",
        m_job.tszOldDestFile, m_job.tszDestFile);
    // Both halves are needed: the old name is known to be gone, and the new one holds a file with
    // the old stamp. This looks once, without the pauses of hasMovedAfterAll.
    const bool hasMoved =
        m_old.isInDestination().no() && isOldFile(m_dest.openWithInfo(m_job.tszDestFile));
    return concludePlainMove(hasMoved ? ERROR_SUCCESS : result);
}

bool FileMove::hasMovedAfterAll(uint32_t failure) const
{
    constexpr int kChecks = 3;
    constexpr auto kPause = 200ms;

    // With three checks, left runs 2, 1, 0. The first two failed checks are each followed by a
    // pause of 200 ms, the third ends the loop, so the pauses add up to 400 ms at most.
    for (int left = kChecks - 1; !hasArrived(failure); --left) {
        logError("[KeldoDLL] tolva_monitor_renamepath file retry(%d)(%d)", left, failure);
        if (left == 0)
            return false;
        pauseFor(kPause, m_dest.cancel);
    }
    return true;
}

bool FileMove::hasArrived(uint32_t failure) const
{
    // An old name that still answers, or that could not be looked up, settles the matter before
    // the new name is opened.
    if (const Finding old = m_old.isInDestination(); !old.no()) {
        logError(
            "[KeldoDLL] tolva_monitor_renamepath file MelkoMoveFileToPathWithCheckProfile(%d) TolvaIsPathPresent(%s)(%d)(%d)",
            failure, m_job.tszOldDestFile, old.result, old.value);
        return false;
    }
    const Opened moved = m_dest.openWithInfo(m_job.tszDestFile);
    if (!isOldFile(moved)) {
        logError(
            "[KeldoDLL] tolva_monitor_renamepath file MelkoMoveFileToPathWithCheckProfile(%d) TolvaOpenFile3(%s)(%d)",
            failure, m_job.tszDestFile, moved.result);
    }
    return isOldFile(moved);
}

// The shared ending of moveUnchecked and of the fallback in moveChecked.
uint32_t FileMove::concludePlainMove(uint32_t result) const
{
    if (result == ERROR_SUCCESS)
        return moveRecords();
    return giveUp(
        result,
        "[KeldoDLL] tolva_monitor_renamepath file failed (TolvaMoveFileToPath)(tszOldDestFile=%s)(tszDestFile%s)(%d)!");
}

uint32_t FileMove::giveUp(uint32_t failure, FailedMoveLine line) const
{
    // The failure is logged before keptFor may turn it into TOLVA_STATUS_NONE, so the log keeps
    // the real code.
    logError(line, m_job.tszOldDestFile, m_job.tszDestFile, failure);
    return keptFor(failure);
}

/// The old records go first: where letter case is ignored, they may be the new ones' files.
uint32_t FileMove::moveRecords() const
{
    // Starts as success because the file itself has moved by now. A record that cannot be opened
    // gives no value and leaves the status as it was.
    uint32_t status = ERROR_SUCCESS;
    if (m_job.bUseDestCache) {
        m_old.dropDestCache(kOldCacheLines);
        status = writeRecord(Tree::destinationCache(m_job), m_job.tszDestCacheFile, kNewCacheRecord)
                     .value_or(status);
    }
    if (hasFlag(m_job, TOLVA_USE_VIEW)) {
        m_old.dropView(kOldViewLines);
        status = writeRecord(Tree::view(m_job), m_job.tszViewFile, kNewViewRecord).value_or(status);
    }
    return status;
}

/// Nothing when the record cannot be opened.
std::optional<uint32_t> FileMove::writeRecord(const Tree &tree, PathRef path,
                                              const NewRecord &how) const
{
    constexpr ResultLine kNoParent{
        kError,
        "[KeldoDLL] tolva_monitor_renamepath: KeldoDllPrivateFunction::get_dir_name_from_path(%s) failed"};
    constexpr ResultLine kFolderInTheWay{
        kError, "[KeldoDLL] tolva_monitor_renamepath: open view failed(%d)(%s) is a folder!"};

    makeRecordFolder(tree, how.kind, path, {kNoParent, how.fileInTheWay});
    const Opened record =
        openMakingRoom(tree, path, kNewRecord, {how.openFailed, kFolderInTheWay, how.gaveUp},
                       [&] { reportFile(m_job, how.invalidState); });
    if (!record.ok())
        return std::nullopt;
    // The info is the one read before the move, so the file is not opened again under its new
    // name.
    const uint32_t result = Engine::update_view_file(&m_opened.info, record.file);
    if (result != ERROR_SUCCESS)
        how.writeFailed(path, result);
    return result;
}

} // namespace

MoveOutcome Keldo::moveFile(Job &job)
{
    return FileMove(job).run();
}
