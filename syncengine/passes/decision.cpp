// The three-way decision: what a file needs, from its two sides and the record of its last
// synchronisation.

#include "keldodllprivate.h"

#include <QDateTime>

using namespace Dravik;
using namespace Keldo;

namespace {

/// The rules for a file that is on both sides. `view` is null without a valid record.
uint32_t statusOfPair(const FileInfo &src, const FileInfo &dest, const FileInfo *view,
                      uint32_t direction)
{
    // Without a record both are false, so a file never passes for unchanged merely because nothing
    // is known of it.
    const bool srcUnchanged = view && src.matches(*view);
    const bool destUnchanged = view && dest.matches(*view);
    // The destination is as recorded, so overwriting it loses nothing. If the source has changed
    // it is copied, except in a job towards the source, which leaves the pair alone.
    if (destUnchanged) {
        return srcUnchanged || direction == TOLVA_SYNC_DIRECTION_TO_SRC ? TOLVA_SYNC_SKIP
                                                                        : TOLVA_SYNC_TO_DEST;
    }
    // Here the destination has changed. With an untouched source it goes back, unless the job only
    // copies towards the destination; that case falls through to the comparisons below.
    if (srcUnchanged && direction != TOLVA_SYNC_DIRECTION_TO_DEST)
        return TOLVA_SYNC_TO_SRC;
    if (src.matches(dest))
        return TOLVA_SYNC_IDENTICAL;
    // Towards the destination, a difference in size settles it: 100 bytes against 120 gives
    // TOLVA_SYNC_TO_DEST. With 100 bytes on both sides and times that do not match, the pair is a
    // conflict.
    if (src.llFileSize != dest.llFileSize && direction == TOLVA_SYNC_DIRECTION_TO_DEST)
        return TOLVA_SYNC_TO_DEST;
    return TOLVA_SYNC_CONFLICT;
}

using StampsLine =
    LogFormat<int64_t, QString, int64_t, QString, int64_t, QString, int64_t, int64_t, int64_t>;

// Gives an empty string for a time that is invalid or too late for the four-digit year of the
// format. It serves the log lines only.
QString dateOf(const FileInfo &info)
{
    constexpr int64_t kEndOfYear9999 = 253'402'300'799;
    if (!info.hasValidTime() || info.llLastWriteTime > kEndOfYear9999)
        return {};
    return QDateTime::fromSecsSinceEpoch(info.llLastWriteTime).toString("yyyy-MM-dd HH:mm:ss");
}

/// The look-ups, the repairs and the log lines around those rules.
class ThreeWay
{
public:
    // `m_src` and `m_dest` refer to the caller's info where it was given, and to the object's own
    // storage otherwise. A repaired time therefore also lands in the caller's info.
    ThreeWay(Job *job, const Sides &sides, uint32_t direction, bool *cancel)
        : m_job(job), m_sides(sides), m_direction(direction), m_cancel(cancel),
          m_src(sides.src.info ? *sides.src.info : m_queriedSrc),
          m_dest(sides.dest.info ? *sides.dest.info : m_queriedDest)
    {}

    Decision decide();

private:
    uint32_t query(const Side &side, FileInfo &info) const;
    void repairSourceTime();
    void repairDestTime();
    void loadView();

    Decision sourceUnreadable(uint32_t failure) const;
    uint32_t sourceWithoutTime();
    uint32_t destinationMissing();
    Decision destinationUnreadable(uint32_t failure) const;
    uint32_t destinationGone(uint32_t result) const;
    uint32_t destinationWithoutTime() const;
    Decision bothPresent() const;
    std::optional<Decision> keptPairStatus() const;
    Decision sameOrConflict() const;
    uint32_t conflict() const;
    void logStamps(Logger::LogLevel level, StampsLine line) const;

    /// What a side is measured against where the two are not told apart: for a keep-both pair
    /// the version that stands on both sides, so that the one which kept the name counts as a
    /// change of its side.
    const FileInfo *validView() const
    {
        return m_view && m_view->shared().hasValidTime() ? &m_view->shared() : nullptr;
    }
    // Both answers are false without a valid record, so callers that need proof of an untouched
    // side get none.
    bool isSourceUnchanged() const { return validView() && m_src.matches(*validView()); }
    bool isDestUnchanged() const { return validView() && m_dest.matches(*validView()); }
    /// Size and time show that a side is unchanged, never that two changed files are alike: in
    /// a job that keeps records, the contents tell.
    bool readsContents() const { return !isSourceUnchanged() && !isDestUnchanged(); }

    Job *const m_job;
    const Sides &m_sides;
    const uint32_t m_direction;
    bool *const m_cancel;
    FileInfo m_queriedSrc, m_queriedDest;
    // These may refer to the two members above, so a copy of this object would still read and
    // write the storage of the first one.
    FileInfo &m_src, &m_dest;
    // Empty both when no record was given and when it could not be read. A record that was read
    // but has an invalid time is kept, and validView() filters it out.
    std::optional<ViewRecord> m_view;
};

// Settles the source first, then whether there is a destination, then the record and the
// destination's info. Each early return hands over to a method that loads the record itself if it
// needs it, so it is read at most once.
Decision ThreeWay::decide()
{
    if (const uint32_t failure = query(m_sides.src, m_src))
        return sourceUnreadable(failure);
    repairSourceTime();
    // Only a time of exactly 0 ends here. Any other invalid time that the repair has left goes on
    // and is logged by bothPresent().
    if (m_src.llLastWriteTime == 0)
        return {sourceWithoutTime()};
    if (!m_sides.dest.file)
        return {destinationMissing()};

    // Has to come before the last two outcomes below, which measure both sides against the record.
    loadView();
    if (const uint32_t failure = query(m_sides.dest, m_dest))
        return destinationUnreadable(failure);
    repairDestTime();
    return m_dest.llLastWriteTime == 0 ? Decision{destinationWithoutTime()} : bothPresent();
}

// Info from the caller is taken as it stands, without touching the file. Otherwise the result of
// the query is stored even on failure, so `info` may be used only after ERROR_SUCCESS.
uint32_t ThreeWay::query(const Side &side, FileInfo &info) const
{
    if (side.info)
        return ERROR_SUCCESS;
    const Queried queried = queryFile(side.file, m_cancel);
    info = queried.info;
    return queried.result;
}

// Acts on any invalid time, but not in a job with TOLVA_FIX_CACHE. Without a job there is no tree
// to write to, and the time stays as it is.
void ThreeWay::repairSourceTime()
{
    if (!m_job || hasFlag(*m_job, TOLVA_FIX_CACHE) || m_src.hasValidTime())
        return;
    const std::wstring path = pathOf(m_sides.src.file);
    logError(
        "[KeldoDLL] KeldoDllPrivateFunction::compare_scan_files: convert_file_time failed(Src invalid time)(%s)(%lld)",
        path, m_src.llLastWriteTime);
    SetCurFileTime(Tree::source(*m_job), path, &m_src);
}

// Narrower than the repair of the source: only a time of 0 is replaced, and TOLVA_FIX_CACHE makes
// no difference. Any other invalid time stays and is merely logged later.
void ThreeWay::repairDestTime()
{
    if (!m_job || m_dest.llLastWriteTime != 0)
        return;
    const std::wstring path = pathOf(m_sides.dest.file);
    logError(
        "[KeldoDLL] KeldoDllPrivateFunction::compare_scan_files: convert_file_time failed(Dest invalid time)(%s)(%lld/%lld)",
        path, m_dest.llLastWriteTime, m_src.llLastWriteTime);
    SetCurFileTime(Tree::destination(*m_job), path, &m_dest);
}

// A failure here is only logged. The decision then goes on as for a file without a record.
void ThreeWay::loadView()
{
    if (!m_sides.view)
        return;
    m_view = readViewRecord(m_sides.view, m_sides.viewSize);
    if (!m_view) {
        logError(
            "[KeldoDLL] KeldoDllPrivateFunction::compare_scan_files: Failed to get view information (TolvaGetViewFileInfo failed");
    } else if (!m_view->stamp.hasValidTime()) {
        logDebug(
            "[KeldoDLL] KeldoDllPrivateFunction::compare_scan_files: Failed to get view information (%d)(tView=%lld)",
            ERROR_SUCCESS, m_view->stamp.llLastWriteTime);
    }
}

// A source that has vanished since it was listed is no error and needs nothing. With any other
// failure its state is unknown, and the code is passed on so that no copy or removal is based on
// it.
Decision ThreeWay::sourceUnreadable(uint32_t failure) const
{
    if (isAbsent(failure)) {
        logDebug(
            "[KeldoDLL] KeldoDllPrivateFunction::compare_scan_files: MelkoGetFileInformation failed(Src) (ERROR_PATH_NOT_FOUND TOLVA_SYNC_SKIP)");
        return {TOLVA_SYNC_SKIP};
    }
    logDebug(
        "[KeldoDLL] KeldoDllPrivateFunction::compare_scan_files: MelkoGetFileInformation failed(Src)(%d TOLVA_SYNC_UNKNOWN)",
        failure);
    return {TOLVA_SYNC_UNKNOWN, failure};
}

// Runs with a source time of 0 that no repair has changed. The last condition reads the
// destination only when the checks before it have not settled the matter, and before
// isDestUnchanged() needs its info.
uint32_t ThreeWay::sourceWithoutTime()
{
    const int64_t time = m_src.llLastWriteTime;
    const bool hasDest = m_sides.dest.file;
    loadView();
    const bool wasSynced = m_view && m_view->shared().llLastWriteTime == time;

    // This tests the record's handle, not its content. A record that is there but cannot be read
    // does not make the file new, and ends as TOLVA_SYNC_UNKNOWN below.
    if (!hasDest && !m_sides.view) {
        logError(
            "[KeldoDLL] KeldoDllPrivateFunction::compare_scan_files: convert_file_time failed(tSrc=%lld)(!hDestFile)(!hViewFile) (TOLVA_SYNC_TO_DEST)",
            time);
        return TOLVA_SYNC_TO_DEST;
    }
    // Only its size can show that such a source has changed.
    if (!hasDest && wasSynced && isSourceUnchanged()) {
        logDebug(
            "[KeldoDLL] KeldoDllPrivateFunction::compare_scan_files: convert_file_time failed(tSrc=%lld)(!hDestFile)(hViewFile(%d)) (TOLVA_SYNC_REMOVED)",
            time, true);
        return TOLVA_SYNC_REMOVED;
    }
    if (!hasDest && m_view) {
        logDebug(
            "[KeldoDLL] KeldoDllPrivateFunction::compare_scan_files: convert_file_time failed(tSrc=%lld)(!hDestFile)(hViewFile(%d)) (TOLVA_SYNC_TO_DEST)",
            time, true);
        return TOLVA_SYNC_TO_DEST;
    }
    // Past this check there is a destination: `wasSynced` implies a readable record, and a missing
    // destination with such a record has returned above.
    if (!wasSynced) {
        logError(
            "[KeldoDLL] KeldoDllPrivateFunction::compare_scan_files: convert_file_time failed(Src)(time=%lld) (%d TOLVA_SYNC_UNKNOWN)",
            time, ERROR_SUCCESS);
        return TOLVA_SYNC_UNKNOWN;
    }

    // It replaces only an untouched copy.
    if (isSourceUnchanged() || m_direction == TOLVA_SYNC_DIRECTION_TO_SRC
        || query(m_sides.dest, m_dest) != ERROR_SUCCESS || !isDestUnchanged())
        return TOLVA_SYNC_SKIP;
    logDebug(
        "[KeldoDLL] KeldoDllPrivateFunction::compare_scan_files: convert_file_time failed(tSrc=%lld)(hViewFile(%d)) (TOLVA_SYNC_TO_DEST)",
        time, true);
    return TOLVA_SYNC_TO_DEST;
}

// A job with one direction decides without the record: towards the destination the file is copied
// again, towards the source it counts as removed. Only a job in both directions has to tell a new
// file from a removed one.
uint32_t ThreeWay::destinationMissing()
{
    if (m_direction == TOLVA_SYNC_DIRECTION_TO_DEST) {
        logDebug(
            "[KeldoDLL] KeldoDllPrivateFunction::compare_scan_files: !hDestFile && (dwSyncDirection == TOLVA_SYNC_DIRECTION_TO_DEST) (TOLVA_SYNC_TO_DEST)");
        return TOLVA_SYNC_TO_DEST;
    }
    if (m_direction == TOLVA_SYNC_DIRECTION_TO_SRC) {
        logDebug(
            "[KeldoDLL] KeldoDllPrivateFunction::compare_scan_files: !hDestFile && (dwSyncDirection == TOLVA_SYNC_DIRECTION_TO_SRC) (TOLVA_SYNC_REMOVED)");
        return TOLVA_SYNC_REMOVED;
    }
    loadView();
    // Nothing shows that the file was ever on the other side, so it is treated as new.
    if (!validView()) {
        logDebug(
            "[KeldoDLL] KeldoDllPrivateFunction::compare_scan_files: !hDestFile && (wSyncDirection != TOLVA_SYNC_DIRECTION_TO_SRC2) (TOLVA_SYNC_TO_DEST)(!hDestFile)(!GetView)");
        return TOLVA_SYNC_TO_DEST;
    }
    // An edit outweighs a removal. If the record says 100 bytes and the source now has 120, the
    // file is copied again; if the source still matches the record, it is TOLVA_SYNC_REMOVED.
    if (!isSourceUnchanged())
        return destinationGone(ERROR_SUCCESS);
    logDebug(
        "[KeldoDLL] KeldoDllPrivateFunction::compare_scan_files: !hDestFile && (tDiffSec <= 2) (TOLVA_SYNC_REMOVED)");
    return TOLVA_SYNC_REMOVED;
}

// Only a failure that means absence counts as a missing file. Treating another one, such as a
// denied access, the same way could overwrite or remove a file that is still there.
Decision ThreeWay::destinationUnreadable(uint32_t failure) const
{
    return isAbsent(failure) ? Decision{destinationGone(failure)}
                             : Decision{TOLVA_SYNC_UNKNOWN, failure};
}

// The direction alone decides here. When destinationMissing() calls it, the source has already
// been found changed and the direction towards the source has been dealt with, so the answer is
// then a copy.
uint32_t ThreeWay::destinationGone(uint32_t result) const
{
    logDebug(
        "[KeldoDLL] KeldoDllPrivateFunction::compare_scan_files: *pdwResult(%d) == ERROR_PATH_NOT_FOUND || ERROR_FILE_NOT_FOUND || hDestFile == NULL",
        result);
    if (m_direction != TOLVA_SYNC_DIRECTION_TO_SRC)
        return TOLVA_SYNC_TO_DEST;
    logDebug(
        "[KeldoDLL] KeldoDllPrivateFunction::compare_scan_files: *pdwResult(%d) == ERROR_PATH_NOT_FOUND || hDestFile == NULL && dwSyncDirection == TOLVA_SYNC_DIRECTION_TO_SRC (TOLVA_SYNC_REMOVED)",
        result);
    return TOLVA_SYNC_REMOVED;
}

uint32_t ThreeWay::destinationWithoutTime() const
{
    // With neither a valid time nor a match with the record, nothing vouches for the source, and
    // it must not replace anything.
    if (!m_src.hasValidTime() && !isSourceUnchanged()) {
        logError(
            "[KeldoDLL] KeldoDllPrivateFunction::compare_scan_files: convert_dest_time failed(dest)(dDest=%lld)(TOLVA_SYNC_UNKNOWN)",
            m_dest.llLastWriteTime);
        return TOLVA_SYNC_UNKNOWN;
    }
    // It is taken for the remains of a broken transfer only where that cannot cost an edit.
    if (m_direction != TOLVA_SYNC_DIRECTION_TO_DEST && m_dest.llFileSize > 0 && !isDestUnchanged())
        return conflict();
    // Reached when the job copies towards the destination, or the destination is empty or still as
    // recorded. In a job in both directions a file of 0 bytes is replaced, while one of 500 bytes
    // that does not match the record has become a conflict above.
    logError(
        "[KeldoDLL] KeldoDllPrivateFunction::compare_scan_files: convert_dest_time failed(dest)bSrcViewIdentical(dDest=%lld)(TOLVA_SYNC_TO_DEST)",
        m_dest.llLastWriteTime);
    if (m_direction == TOLVA_SYNC_DIRECTION_TO_SRC) {
        logDebug(
            "[KeldoDLL] KeldoDllPrivateFunction::compare_scan_files: convert_dest_time failed(dest) && (wSyncDirection == TOLVA_SYNC_DIRECTION_TO_SRC) (TOLVA_SYNC_REMOVED)");
        return TOLVA_SYNC_REMOVED;
    }
    logDebug(
        "[KeldoDLL] KeldoDllPrivateFunction::compare_scan_files: convert_dest_time failed(dest) (TOLVA_SYNC_TO_DEST)");
    return TOLVA_SYNC_TO_DEST;
}

// Invalid times are only logged here and do not end the decision.
Decision ThreeWay::bothPresent() const
{
    if (!m_src.hasValidTime())
        logError("[KeldoDLL] KeldoDllPrivateFunction::compare_scan_files(invalid tSrc=%lld)",
                 m_src.llLastWriteTime);
    if (!m_dest.hasValidTime())
        logError("[KeldoDLL] KeldoDllPrivateFunction::compare_scan_files(invalid tDest=%lld)",
                 m_dest.llLastWriteTime);
    if (m_view && !m_view->stamp.hasValidTime())
        logError("[KeldoDLL] KeldoDllPrivateFunction::compare_scan_files(invalid tView=%lld)",
                 m_view->stamp.llLastWriteTime);

    // Has to come before the general rules, which know a single recorded version. For a kept pair
    // of 100 and 120 bytes whose source was then edited, they could answer TOLVA_SYNC_TO_DEST on
    // size alone and overwrite the version that kept the name.
    if (const std::optional<Decision> decision = keptPairStatus())
        return *decision;
    const uint32_t status = statusOfPair(m_src, m_dest, validView(), m_direction);
    // Equal stamps are enough when one side is still as recorded. If both have moved away from the
    // record, or there is none, the contents are compared.
    if (status == TOLVA_SYNC_IDENTICAL && readsContents())
        return sameOrConflict();
    if (status == TOLVA_SYNC_CONFLICT)
        return {conflict()};
    // The status is the same in both branches; the log tells a plain update from a destination
    // that is overwritten because of the job's direction.
    if (status == TOLVA_SYNC_TO_DEST && isDestUnchanged()) {
        logStamps(
            kDebug,
            "[KeldoDLL] KeldoDllPrivateFunction::compare_scan_files: (TOLVA_SYNC_TO_DEST src_time=%lld(%s) dest_time=%lld(%s) view_time=%lld(%s), SrcFileSize(%lld), DestFileSize(%lld), ViewFileSize(%lld)");
    } else if (status == TOLVA_SYNC_TO_DEST) {
        logStamps(
            kDebug,
            "[KeldoDLL] KeldoDllPrivateFunction::compare_scan_files: (dwSyncDirection == TOLVA_SYNC_DIRECTION_TO_DEST)(TOLVA_SYNC_TO_DEST src_time=%lld(%s) dest_time=%lld(%s) view_time=%lld(%s), SrcFileSize(%lld), DestFileSize(%lld), ViewFileSize(%lld)");
    }
    return {status};
}

/// The version that kept the name stands nowhere else, so it is replaced only where the other side
/// still holds the version beside it; the other cases are those of any file measured against that.
std::optional<Decision> ThreeWay::keptPairStatus() const
{
    // An empty answer leaves the file to statusOfPair(), here and at the end.
    if (!validView() || !m_view->keptPair)
        return std::nullopt;
    const KeptPair &pair = *m_view->keptPair;
    // Both hold one version now, or seem to: the contents tell, and the pair is over.
    if (m_src.matches(m_dest))
        return sameOrConflict();
    const bool srcHoldsBeside = m_src.matches(pair.beside);
    // The destination still holds the version that kept the name, which the third value of both
    // decisions below reports.
    if (m_dest.matches(pair.named)) {
        // The source has been edited since the pair was recorded, and copying it over would
        // destroy the version that kept the name, whatever the direction.
        if (!srcHoldsBeside)
            return Decision{conflict(), ERROR_SUCCESS, true};
        // Nothing has changed: the destination holds what the source lacks.
        return Decision{m_direction == TOLVA_SYNC_DIRECTION_TO_DEST ? TOLVA_SYNC_SKIP
                                                                    : TOLVA_SYNC_TO_SRC,
                        ERROR_SUCCESS, true};
    }
    // The source now holds the version that had kept the name, while the destination holds neither
    // of the two. If the destination holds the one beside it, the general rules apply.
    if (m_src.matches(pair.named) && !m_dest.matches(pair.beside))
        return Decision{conflict()};
    return std::nullopt;
}

Decision ThreeWay::sameOrConflict() const
{
    // In these cases matching size and time are accepted as they are. A call without a job can
    // therefore answer TOLVA_SYNC_IDENTICAL where the same pair in a job that keeps records turns
    // out to be a conflict.
    if (!m_job || !hasFlag(*m_job, TOLVA_USE_VIEW) || hasFlag(*m_job, TOLVA_FIX_CACHE))
        return {TOLVA_SYNC_IDENTICAL};
    Job &job = *m_job;
    // Paths given with the sides take precedence; the job's current file is the fallback.
    const PathRef src = m_sides.src.path ? m_sides.src.path : job.tszSrcFile;
    const PathRef dest = m_sides.dest.path ? m_sides.dest.path : job.tszDestFile;
    const Finding same = haveSameContents(Tree::source(job), src, Tree::destination(job), dest);
    // Contents that could not be read prove neither equality nor a conflict, so the failure is
    // handed on.
    if (!same.ok()) {
        logError(
            "[KeldoDLL] KeldoDllPrivateFunction::compare_scan_files: contents not compared(%s)(%d TOLVA_SYNC_UNKNOWN)",
            src, same.result);
        return {TOLVA_SYNC_UNKNOWN, same.result};
    }
    return {same.yes() ? TOLVA_SYNC_IDENTICAL : conflict()};
}

// Every conflict that this class answers passes through here, so each one leaves the stamps of
// both sides and of the record in the log.
uint32_t ThreeWay::conflict() const
{
    logStamps(
        kError,
        "[KeldoDLL] KeldoDllPrivateFunction::compare_scan_files: (TOLVA_SYNC_CONFLICT src_time=%lld(%s) dest_time=%lld(%s) view_time=%lld(%s), SrcFileSize(%lld), DestFileSize(%lld), ViewFileSize(%lld)");
    return TOLVA_SYNC_CONFLICT;
}

void ThreeWay::logStamps(Logger::LogLevel level, StampsLine line) const
{
    // Spares the formatting of three dates when the level is switched off.
    if (!isLogged(level))
        return;
    // Shows the record's own stamp, which need not be the version that the sides were measured
    // against. Without a record, default values are logged.
    const FileInfo view = m_view ? m_view->stamp : FileInfo();
    logAt(level, line, m_src.llLastWriteTime, dateOf(m_src), m_dest.llLastWriteTime, dateOf(m_dest),
          view.llLastWriteTime, dateOf(view), m_src.llFileSize, m_dest.llFileSize, view.llFileSize);
}

} // namespace

// The object keeps a reference to `sides` and lives only for this call. `job` may be null, which
// rules out repairs and the comparison of contents.
Decision Engine::compare_scan_files(Job *job, const Sides &sides, uint32_t direction, bool *cancel)
{
    return ThreeWay(job, sides, direction, cancel).decide();
}

Decision Engine::pre_calc_file(const Sides &sides, PathRef srcFile, uint32_t jobFlags,
                               uint32_t direction, bool *cancel)
{
    // The source is not queried in this case, so a caller without its info gets no decision about
    // the file.
    if (!sides.src.info)
        return {TOLVA_SYNC_SKIP};
    // With one of these flags only the presence of the two files counts; stamps, record and
    // direction are ignored.
    if (jobFlags & TOLVA_PRESENCE_MASK)
        return {sides.src.file && !sides.dest.file ? TOLVA_SYNC_REMOVED : TOLVA_SYNC_SKIP};

    // The null job keeps this forecast from changing any file time or reading contents.
    const Decision decision = compare_scan_files(nullptr, sides, direction, cancel);
    if (decision.syncStatus == TOLVA_SYNC_REMOVED)
        logDebug(
            "[KeldoDLL] pre_calc_file: KeldoDllPrivateFunction::compare_scan_files(%s TOLVA_SYNC_REMOVED)",
            srcFile);
    if (decision.syncStatus == TOLVA_SYNC_CONFLICT)
        logDebug(
            "[KeldoDLL] pre_calc_file: KeldoDllPrivateFunction::compare_scan_files(%s TOLVA_SYNC_CONFLICT)",
            srcFile);
    return decision;
}
