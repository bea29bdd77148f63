#include "synchroniser.h"

#include "words.h"

#include <algorithm>
#include <ranges>

#include <sys/statvfs.h>

namespace syncfolders {

Outcome Synchroniser::run()
{
    lookOver({}, true);

    // The passes go by what is settled: folders that were in step before and have not changed
    // since, and then what the first pass found in step on both sides.
    if (!m_settled.contains(Path()))
        copyChanges(m_aToB);
    copyOneByOne(m_aToB);
    narrowOneByOne();
    for (const Path &file : std::exchange(m_conflicts, {}))
        keepBothVersions(file);
    if (!m_settled.contains(Path()))
        copyChanges(m_bToA); // Also brings the conflict copies over.
    copyOneByOne(m_bToA);
    for (const Path &file : m_conflicts)
        fail(file, "it changed on both sides in the meantime");

    // Last, so that a renamed file is safe under its new name before the old one goes.
    if (m_mayEmptyASide || (!isEmptiedBy(m_aToB) && !isEmptiedBy(m_bToA))) {
        carryOverKindChanges(m_aToB);
        carryOverKindChanges(m_bToA);
        replayRemovals(m_aToB);
        replayRemovals(m_bToA);
    }
    isIntact(); // A root that went at the end has not been synchronised either.
    m_inStep.save();
    return m_outcome;
}

/// The pass through the whole tree, or a copy of one folder, `root`.
void Synchroniser::copyChanges(Flow &flow, const Path &root)
{
    const bool isFirst = &flow == &m_aToB && root.empty();
    bool rootOpened = false;
    m_folders.clear();
    m_leftOnce.clear();
    runJob(flow, root, TOLVA_JOB_DIRECTORY | TOLVA_OP_COPY, [&](const Report &report) {
        const bool isEntry = report.state == TOLVA_STATE_COPY_ENTER_DIR
                             || report.state == TOLVA_STATE_COPY_FILE_BEGIN;
        if (isEntry && !m_folders.empty())
            m_folders.back().hasEntries = true;
        switch (report.state) {
        case TOLVA_STATE_COPY_ENTER_DIR:
            rootOpened = true;
            return enterFolder(flow, report);
        case TOLVA_STATE_COPY_LEAVE_DIR: {
            const TOLVA_PROGRESS answer = leaveFolder(flow, report);
            leftFolder(flow, report, isFirst);
            return answer;
        }
        case TOLVA_STATE_CREATE_DIR_END:
            folderMade(flow, report);
            break;
        case TOLVA_STATE_COPY_FILE_BEGIN:
            m_item = flow.from.itemAt(report.src);
            m_isFileLeftAlone = !mayCopy(flow, Kind::File);
            m_isKnownInStep = !m_isFileLeftAlone && m_unchanged.contains(m_item.native());
            return m_isFileLeftAlone || m_isKnownInStep ? TOLVA_PROGRESS_SKIP
                                                        : TOLVA_PROGRESS_CONTINUE;
        case TOLVA_STATE_COPY_FILE_END:
            if (isCopiedIntoAGoneRoot(m_item, report))
                break;
            endFile(flow, report);
            if (isFirst)
                noteFile(report);
            else if (isCopied(report) && isInStepAfter(report))
                rememberInStep(report);
            break;
        case TOLVA_STATE_COPY_END:
            if (!rootOpened)
                fail(root, why(flow, report.status));
        }
        return TOLVA_PROGRESS_CONTINUE;
    });
}

void Synchroniser::folderMade(const Flow &flow, const Report &report)
{
    const Path folder = flow.to.itemAt(report.dest);
    if (report.status == ERROR_SUCCESS && !isCopiedIntoAGoneRoot(folder, report))
        tell(Change::Added, flow, folder, Kind::Folder);
}

/// A settled folder is passed by, and so is one whose few changes are copied one by one.
TOLVA_PROGRESS Synchroniser::enterFolder(const Flow &flow, const Report &report)
{
    m_item = flow.from.itemAt(report.src);
    const bool wasSettled = m_settled.contains(m_item) || flow.oneByOne.contains(m_item);
    const bool goesIn =
        !wasSettled && mayCopy(flow, Kind::Folder) && setCounterparts(report, flow.to);
    m_folders.push_back({m_item, goesIn, wasSettled});
    return goesIn ? TOLVA_PROGRESS_CONTINUE : TOLVA_PROGRESS_SKIP;
}

TOLVA_PROGRESS Synchroniser::leaveFolder(Flow &flow, const Report &report)
{
    const Path folder = flow.from.itemAt(report.src);
    // TOLVA_STATUS_NONE only says that the folder needed no preparing.
    if (report.status != ERROR_SUCCESS && report.status != TOLVA_STATUS_NONE)
        fail(folder, why(flow, report.status));
    if (isOwn(folder) || flow.to.kindOf(folder) != Kind::Absent)
        return TOLVA_PROGRESS_CONTINUE;

    // On entering, the engine makes the counterpart of every folder that has no record yet.
    if (kindOf(m_pair.records / folder) != Kind::Folder) {
        fail(folder, "the folder could not be created");
        return TOLVA_PROGRESS_SKIP;
    }
    opposite(flow).removals.insert(folder);
    return TOLVA_PROGRESS_CONTINUE;
}

/// Whether the current item, which is of that kind, can have a counterpart.
bool Synchroniser::mayCopy(const Flow &flow, Kind kind)
{
    if (isOwn(m_item) || m_outcome.passedOver.contains(m_item))
        return false;
    const Kind facing = facingKind(flow);
    if (facing == kind || facing == Kind::Absent)
        return true;
    if (const char *reason = whyPassedOver(kind, facing))
        passOver(m_item, reason);
    else if (!differInKind(kind, facing))
        fail(m_item, "its counterpart cannot be looked at");
    else if (!m_kindsDiffer.contains(m_item)) // Since the look over the folders.
        fail(m_item, "it is a file on one side and a folder on the other");
    return false;
}

/// What the current item's counterpart is: from one listing of its folder, where the pass is
/// in that folder.
Kind Synchroniser::facingKind(const Flow &flow)
{
    if (m_folders.empty() || m_item.parent_path() != m_folders.back().item)
        return flow.to.kindOf(m_item);
    Folder &folder = m_folders.back();
    if (!folder.counterpart)
        folder.counterpart.emplace(flow.to.onDisk(folder.item));
    return folder.counterpart->kindOf(m_item.filename().native());
}

// A pass through a folder where only a few files have changed would have the engine open each
// of the others, only to be told to pass it by. Such a folder is passed by, and its changed
// files are copied one by one.

void Synchroniser::copyOneByOne(Flow &flow)
{
    m_folders.clear(); // No pass is in a folder.
    for (const auto &[folder, names] : flow.oneByOne) {
        for (const std::string &name : names)
            copyOne(flow, folder / name);
    }
}

void Synchroniser::copyOne(Flow &flow, const Path &file)
{
    runJob(flow, file, TOLVA_JOB_FILE | TOLVA_OP_COPY, [&](const Report &report) {
        switch (report.state) {
        case TOLVA_STATE_CREATE_DIR_END: // Where the folder went in the meantime.
            folderMade(flow, report);
            break;
        case TOLVA_STATE_COPY_FILE_BEGIN:
            m_item = file;
            m_isKnownInStep = false;
            m_isFileLeftAlone = !mayCopy(flow, Kind::File);
            return m_isFileLeftAlone ? TOLVA_PROGRESS_SKIP : TOLVA_PROGRESS_CONTINUE;
        case TOLVA_STATE_COPY_FILE_END:
            if (isCopiedIntoAGoneRoot(m_item, report))
                break;
            endFile(flow, report);
            if (isInStepAfter(report)) {
                m_copiedOneByOne.insert(file);
                rememberInStep(report);
            }
        }
        return TOLVA_PROGRESS_CONTINUE;
    });
}

/// The second pass copies file by file only where the first did too and left nothing new: a
/// conflict leaves a second version in the folder. And it leaves alone what the first brought
/// in step.
void Synchroniser::narrowOneByOne()
{
    for (auto entry = m_bToA.oneByOne.begin(); entry != m_bToA.oneByOne.end();) {
        auto &[folder, names] = *entry;
        const bool hasConflict = std::ranges::any_of(
            m_conflicts, [&](const Path &file) { return file.parent_path() == folder; });
        // Where nothing has changed at B, there is nothing that the first pass could spoil.
        if (!names.empty() && (!m_aToB.oneByOne.contains(folder) || hasConflict)) {
            entry = m_bToA.oneByOne.erase(entry);
            continue;
        }
        std::erase_if(names, [&](const std::string &name) {
            return m_copiedOneByOne.contains(folder / name);
        });
        ++entry;
    }
}

void Synchroniser::endFile(Flow &flow, const Report &report)
{
    // The look over the folders has said why: a record too long for the engine fails the file.
    if (m_outcome.passedOver.contains(m_item))
        return;
    if (report.status != ERROR_SUCCESS && report.status != TOLVA_ERROR_IDENTICAL)
        return fail(m_item, why(flow, report.status));
    switch (report.syncStatus) {
    case TOLVA_SYNC_TO_SRC: // The pass in the other direction copies it.
        break;
    case TOLVA_SYNC_SKIP:
        // That pass may have been refused a file that needs no writing: a read-only one. What
        // was left alone keeps the reason why.
        if (!m_isFileLeftAlone)
            m_outcome.problems.erase(m_item);
        break;
    case TOLVA_SYNC_TO_DEST:
        m_outcome.problems.erase(m_item);
        tell(report.updateType == TOLVA_UPDATE_ADD ? Change::Added : Change::Updated, flow, m_item);
        break;
    case TOLVA_SYNC_REMOVED:
        opposite(flow).removals.insert(m_item);
        break;
    case TOLVA_SYNC_CONFLICT:
        m_conflicts.push_back(m_item);
        break;
    default:
        fail(m_item, "which side has changed cannot be told from its times");
    }
}

/// B's version takes a conflict name, and A's takes its place. These flags give a second name
/// to every file that they would replace, so they are for one conflict at a time.
void Synchroniser::keepBothVersions(const Path &file)
{
    constexpr uint32_t kKeepBoth =
        TOLVA_COPY_CONFLICT | TOLVA_KEEP_EXISTING | TOLVA_CONFLICT_RENAME;
    runJob(m_aToB, file, TOLVA_JOB_FILE | TOLVA_OP_COPY | kKeepBoth, [&](const Report &report) {
        if (report.state != TOLVA_STATE_COPY_FILE_END || report.status == TOLVA_ERROR_IDENTICAL)
            return TOLVA_PROGRESS_CONTINUE;
        // After a transfer to a NAS, the engine itself copies the conflict file back.
        const Flow &flow = m_a.holds(report.src) ? m_aToB : m_bToA;
        const Path item = flow.from.itemAt(report.src);
        if (isCopiedIntoAGoneRoot(item, report))
            return TOLVA_PROGRESS_CONTINUE;
        if (report.status != ERROR_SUCCESS)
            fail(item, why(flow, report.status));
        else if (report.syncStatus == TOLVA_SYNC_TO_DEST)
            tell(item == file ? Change::KeptBoth : Change::Added, flow, item);
        return TOLVA_PROGRESS_CONTINUE;
    });
}

/// With `isGoneAtSource`, the job is told that the item is not at the source, whatever stands in
/// its place there: the engine takes an empty source path for one that is absent.
void Synchroniser::runJob(const Flow &flow, const Path &item, uint32_t flags,
                          const Job::Handler &handler, bool isGoneAtSource)
{
    if (m_outcome.cancelled || !isIntact())
        return;
    m_item = item;
    const Job job{.flags = flags | m_transferFlags | TOLVA_USE_VIEW,
                  .src = isGoneAtSource ? std::wstring() : flow.from.enginePath(item),
                  .view = viewPath(item),
                  .dest = flow.to.enginePath(item),
                  .srcTempFolder = flow.from.enginePath(m_pair.tempFolder()),
                  .destTempFolder = flow.to.enginePath(m_pair.tempFolder()),
                  .srcConnection = flow.from.connection(),
                  .destConnection = flow.to.connection()};

    const uint32_t result = job.run([&](const Report &report) {
        const TOLVA_PROGRESS answer = handler(report);
        if (m_isIntact && !m_outcome.cancelled && m_observer.working(m_item, percentOf(report)))
            return answer;
        if (m_isIntact)
            m_outcome.cancelled = true;
        TolvaCancelJob(report.job);
        return TOLVA_PROGRESS_ABORT;
    });
    if (result != ERROR_SUCCESS && m_isIntact)
        fail(item, why(flow, result));
}

bool Synchroniser::setCounterparts(const Report &report, const Side &other)
{
    const bool fits = report.setCounterparts(other.enginePath(m_item), viewPath(m_item));
    if (!fits)
        fail(m_item, inWords(ERROR_FILENAME_EXCED_RANGE));
    return fits;
}

std::optional<int> Synchroniser::percentOf(const Report &report)
{
    if (report.state != TOLVA_STATE_COPY_FILE_PROGRESS || report.progress.llFileSize <= 0)
        return std::nullopt;
    return int(report.progress.llTransferred * 100 / report.progress.llFileSize);
}

void Synchroniser::tell(Change::What what, const Flow &flow, const Path &item, Kind kind)
{
    m_observer.changed({what, &flow == &m_aToB, item, kind == Kind::Folder});
}

void Synchroniser::passOver(const Path &item, const std::string &reason)
{
    m_outcome.passedOver.emplace(item, reason);
}

void Synchroniser::fail(const Path &item, const std::string &reason)
{
    if (!m_outcome.cancelled)
        m_outcome.problems.emplace(item, reason);
}

/// Why a change at `flow.to` failed. Where a disk has no room left, it tells which, since the
/// records may be on a disk of their own.
std::string Synchroniser::why(const Flow &flow, uint32_t status) const
{
    const auto has = [](const Path &folder, auto property) {
        struct statvfs disk = {};
        return ::statvfs(folder.c_str(), &disk) == 0 && property(disk);
    };
    const auto isReadOnly = [](const struct statvfs &disk) { return disk.f_flag & ST_RDONLY; };
    const auto isFull = [](const struct statvfs &disk) { return disk.f_bavail == 0; };
    const Path to = flow.to.onDisk({});
    if (status != ERROR_SUCCESS && has(to, isReadOnly))
        return "read-only file system";
    if (status == ERROR_DISK_FULL && has(m_pair.records, isFull) && !has(to, isFull))
        return "the disk that holds the records, " + m_pair.records.parent_path().string()
               + ", is full";
    return inWords(status);
}

/// For what concerns the whole run, and is said in full.
void Synchroniser::failWhole(const std::string &reason)
{
    const auto [problem, isNew] = m_outcome.problems.emplace(Path(), reason);
    if (!isNew)
        problem->second += "; " + reason;
}

bool Synchroniser::hasProblemIn(const Path &item) const
{
    const auto next = m_outcome.problems.lower_bound(item);
    return next != m_outcome.problems.end() && isWithin(next->first, item);
}

Outcome synchronise(const Options &options, Observer &observer)
{
    return Synchroniser(options, observer).run();
}

} // namespace syncfolders
