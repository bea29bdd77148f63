#include "synchroniser.h"

#include <algorithm>
#include <ranges>
#include <tuple>

namespace fs = std::filesystem;

namespace syncfolders {

// A folder is settled when each of its items on both sides is in step, or passed over, and the
// passes pass it by. The look over the folders finds those that have not changed since they
// were in step; the first pass finds more for the second.

void Synchroniser::noteFile(const Report &report)
{
    if (m_folders.empty() || m_item.parent_path() != m_folders.back().item)
        return;
    std::set<std::string> &files = m_folders.back().filesInStep;
    if (!isInStepAfter(report)) {
        files.erase(m_item.filename().native());
        return;
    }
    files.insert(m_item.filename().native());
    if (!m_isKnownInStep) // Those are remembered already, by the look over the folders.
        rememberInStep(report);
}

/// Whether the file that the end report is about is in step now: found so, or copied; not
/// merely left alone.
bool Synchroniser::isInStepAfter(const Report &report) const
{
    return !m_outcome.cancelled
           && (m_isKnownInStep
               || (!m_isFileLeftAlone
                   && (report.status == TOLVA_ERROR_IDENTICAL || isCopied(report))));
}

bool Synchroniser::isCopied(const Report &report)
{
    return report.status == ERROR_SUCCESS && report.syncStatus == TOLVA_SYNC_TO_DEST
           && report.updateType != TOLVA_UPDATE_NONE;
}

/// Remembers the current item, which the end report says is in step, as a version that the engine
/// compared or wrote: one found in step as it was before the engine looked at it; one copied where
/// A, B and the record all hold the size and time that the copy's end report gives. An edit made
/// before that look and keeping both can no more be told by the next run's comparison; any later
/// write changes the change time or the inode, and so has the file compared again.
void Synchroniser::rememberInStep(const Report &report)
{
    const std::optional<Stamps> stamps = stampsOf(m_item);
    if (!stamps)
        return;
    if (report.status == TOLVA_ERROR_IDENTICAL)
        m_inStep.keepIfAsBefore(m_item.native(), *stamps);
    else if (isCopied(report) && holdsTheCopy(*stamps, report.progress))
        m_inStep.keep(m_item.native(), *stamps);
}

/// Whether both sides and the record of the current item hold the size and the write time, in
/// whole seconds, of the version that the engine has just copied. Stamped first and read after, a
/// record written over in between has another stamp than the one kept.
bool Synchroniser::holdsTheCopy(const Stamps &stamps, const _PROGRESS_UPDATE &copied) const
{
    constexpr int64_t kNanosecondsPerSecond = 1'000'000'000;
    const auto holds = [&](const Stamp &file) {
        return file.size == copied.llFileSize && file.modified >= 0
               && file.modified / kNanosecondsPerSecond == copied.llFileTime;
    };
    if (!holds(stamps.a) || !holds(stamps.b))
        return false;
    _VIEW_FILE_INFO record = {};
    constexpr HANDLE kLocal = nullptr;
    constexpr uint32_t kUnused = 0;
    return TolvaGetViewFileInfoByPath(kLocal, MELKO_PATH_FLAG_FULL_PATH, viewPath(m_item).c_str(),
                                      kUnused, false, &record)
           && record.llFileSize == copied.llFileSize && record.llModifyTime == copied.llFileTime;
}

std::optional<Stamps> Synchroniser::stampsOf(const Path &file) const
{
    const auto a = stampOf(m_a.onDisk(file)), b = stampOf(m_b.onDisk(file));
    const auto record = stampOf(m_pair.records / file);
    if (!a || !b || !record)
        return std::nullopt;
    return Stamps{*a, *b, *record};
}

void Synchroniser::leftFolder(const Flow &flow, const Report &report, bool isFirst)
{
    const Path item = flow.from.itemAt(report.src);
    const auto left = std::ranges::find(m_folders | std::views::reverse, item, &Folder::item);
    if (left == m_folders.rend())
        return;
    const Folder folder = std::move(*left);
    m_folders.erase(std::prev(left.base()), m_folders.end()); // And any that were not left.
    if (!isFirst || folder.wasSettled)
        return;
    // A subfolder is left twice: first while its parent is listed, before anything in it is
    // met. The second time decides.
    if (!folder.hasEntries && m_leftOnce.insert(item).second)
        return;
    m_leftOnce.erase(item);
    m_settled.erase(item);
    if (isSettled(flow, folder, report.status))
        m_settled.insert(item);
}

/// Whether the folder was walked without a failure, and each item of its counterpart is a file
/// in step, a settled folder, or passed over.
bool Synchroniser::isSettled(const Flow &flow, const Folder &folder, uint32_t leaveStatus) const
{
    if (!folder.isEntered || hasProblemIn(folder.item)
        || (leaveStatus != ERROR_SUCCESS && leaveStatus != TOLVA_STATUS_NONE)
        || flow.to.kindOf(folder.item) != Kind::Folder)
        return false;
    // Listed anew: the pass has added to it.
    const Listing counterpart(flow.to.onDisk(folder.item));
    return counterpart.isListed()
           && std::ranges::all_of(counterpart.entries(), [&](const auto &entry) {
                  const auto &[name, kind] = entry;
                  const Path inner = folder.item / name;
                  return isOwn(inner) || m_outcome.passedOver.contains(inner)
                         || (kind == Kind::File && folder.filesInStep.contains(name))
                         || (kind == Kind::Folder && m_settled.contains(inner));
              });
}

/// No pass visits a name that is gone from both sides. Were its record left, the item would
/// pass for a removal when it comes back on one side. Answers the folders whose records stay.
std::set<std::string> Synchroniser::dropRecordsOfTheGone(const Path &folder, const Listing &a,
                                                         const Listing &b, const Listing &records)
{
    std::set<std::string> folders;
    for (const auto &[name, recordKind] : records.entries()) {
        const Kind kind = recordKind == Kind::Folder ? Kind::Folder : Kind::File;
        const auto mayHave = [&](const Listing &side) {
            const Kind found = side.kindOf(name);
            return found == kind || found == Kind::Unknown;
        };
        if (!mayHave(a) && !mayHave(b) && isIntact())
            fs::remove_all(m_pair.records / folder / name);
        else if (kind == Kind::Folder)
            folders.insert(name);
    }
    return folders;
}

/// Walks both sides and the records by their listings. Drops the records of names that are
/// gone from both sides, notes what the engine passes over without a word, and tells whether
/// the folder, which `isEverywhere` on both sides and in the records, is settled.
bool Synchroniser::lookOver(const Path &folder, bool isEverywhere)
{
    const Listing a(m_a.onDisk(folder)), b(m_b.onDisk(folder)), records(m_pair.records / folder);
    std::set<std::string> folders = dropRecordsOfTheGone(folder, a, b, records);

    bool isSettled = isEverywhere && a.isListed() && b.isListed() && records.isListed();
    // The files of each side that are not as they were, while the folder may be copied file by
    // file: a pass from that side has nothing else to do there.
    bool mayGoOneByOne = isSettled;
    std::vector<std::string> changedInA, changedInB;
    std::size_t filesInA = 0, filesInB = 0;
    Unchanged unchanged;
    forEachName(a, b, [&](const std::string &name, Kind inA, Kind inB) {
        if (isOwn(folder / name))
            return;
        const char *reason = whyUnusable(name);
        if (!reason)
            reason = whyPassedOver(inA, inB);
        if (!reason && isTooLong(folder / name))
            reason = "its path is too long";
        if (reason)
            passOver(folder / name, reason);
        else if (differInKind(inA, inB)) {
            noteKindChange(folder / name, inA, inB, records.kindOf(name));
            isSettled = mayGoOneByOne = false;
        } else if (inA == Kind::Folder || inB == Kind::Folder)
            folders.insert(name);
        else {
            countHeldInStep(records, name, inA, inB);
            filesInA += inA == Kind::File;
            filesInB += inB == Kind::File;
            if (!isUnchanged(folder, name, unchanged)) {
                isSettled = false;
                if (inA == Kind::File)
                    changedInA.push_back(name);
                if (inB == Kind::File)
                    changedInB.push_back(name);
            }
        }
    });
    for (const std::string &name : folders) {
        const Path item = folder / name;
        const bool isEverywhere = a.kindOf(name) == Kind::Folder && b.kindOf(name) == Kind::Folder
                                  && records.kindOf(name) == Kind::Folder;
        if (m_outcome.passedOver.contains(item) || !lookOver(item, isEverywhere))
            isSettled = mayGoOneByOne = false;
    }

    if (isSettled)
        m_settled.insert(folder);
    // A job for one file costs about as much as a pass's look at two files.
    constexpr std::size_t kFilesPerJob = 2;
    for (auto [flow, changed, files] :
         {std::tuple{&m_aToB, &changedInA, filesInA}, std::tuple{&m_bToA, &changedInB, filesInB}}) {
        if (!isSettled && mayGoOneByOne && changed->size() * kFilesPerJob <= files)
            flow->oneByOne.emplace(folder, std::move(*changed));
    }
    // Nothing in this run touches them. A pass that enters the folder answers the engine to
    // pass them by; the second pass may enter one that was to be copied file by file, after a
    // conflict there, and then merely compares them again.
    const bool isEntered =
        !isSettled && !(m_aToB.oneByOne.contains(folder) && m_bToA.oneByOne.contains(folder));
    for (auto &[file, stamps] : unchanged.files) {
        m_inStep.keep(file, stamps);
        if (isEntered)
            m_unchanged.emplace(std::move(file), stamps);
    }
    return isSettled;
}

/// Whether the file of that name in the folder is, on both sides and in its record, as it was
/// when it was last in step. No job has looked at it yet: the stamps of one that has changed
/// are noted for its comparison, and one that has not is passed by, and never compared.
bool Synchroniser::isUnchanged(const Path &folder, const std::string &name, Unchanged &unchanged)
{
    if (!unchanged.stamps)
        unchanged.stamps.emplace(m_a.onDisk(folder), m_b.onDisk(folder), m_pair.records / folder);
    const std::optional<Stamps> now = unchanged.stamps->of(name);
    if (!now)
        return false;
    std::string file = folder.empty() ? name : folder.native() + '/' + name;
    if (!m_inStep.isUnchanged(file, *now)) {
        m_inStep.noteBefore(file, *now);
        return false;
    }
    unchanged.files.emplace_back(std::move(file), *now);
    return true;
}

/// The engine's walks pass over a path of TOLVA_MAX_PATH characters or more without a report, and
/// it cannot keep the record of one.
bool Synchroniser::isTooLong(const Path &item) const
{
    return m_a.enginePath(item).size() >= TOLVA_MAX_PATH
           || m_b.enginePath(item).size() >= TOLVA_MAX_PATH
           || viewPath(item).size() >= TOLVA_MAX_PATH;
}

/// For a name that is a file, or absent, on each side.
void Synchroniser::countHeldInStep(const Listing &records, const std::string &name, Kind inA,
                                   Kind inB)
{
    if (records.kindOf(name) != Kind::File)
        return;
    m_heldInStep.inA += inA == Kind::File;
    m_heldInStep.inB += inB == Kind::File;
}

} // namespace syncfolders
