#include "sync.h"

#include "instep.h"
#include "job.h"
#include "pair.h"
#include "words.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <ranges>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <dirent.h>

namespace fs = std::filesystem;

namespace syncfolders {
namespace {

/// The names in one folder and what they are, from one listing. Where the folder cannot be listed,
/// each name is looked at on its own.
class Listing
{
public:
    explicit Listing(Path folder) : m_folder(std::move(folder))
    {
        DIR *const listing = ::opendir(m_folder.c_str());
        if (!listing) {
            m_isListed = errno == ENOENT;
            return;
        }
        errno = 0;
        while (const dirent *entry = ::readdir(listing)) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..")
                m_kinds.emplace(name, kindOf(entry->d_type, name));
            errno = 0;
        }
        m_isListed = errno == 0;
        ::closedir(listing);
        if (!m_isListed)
            m_kinds.clear();
    }

    /// An absent folder counts as listed, and empty.
    bool isListed() const { return m_isListed; }

    Kind kindOf(const std::string &name) const
    {
        if (!m_isListed)
            return syncfolders::kindOf(m_folder / name);
        const auto found = m_kinds.find(name);
        return found == m_kinds.end() ? Kind::Absent : found->second;
    }

    /// Empty where the folder could not be listed.
    const std::map<std::string, Kind> &entries() const { return m_kinds; }

private:
    /// The listing's type answers without a look at the disk, where the file system gives it.
    Kind kindOf(unsigned char type, std::string_view name) const
    {
        return type == DT_UNKNOWN ? syncfolders::kindOf(m_folder / name) : kindOfMode(DTTOIF(type));
    }

    Path m_folder;
    std::map<std::string, Kind> m_kinds;
    bool m_isListed = false;
};

/// Calls `visit` once for each name in either listing, with what it is in each.
void forEachName(const Listing &one, const Listing &other,
                 const std::function<void(const std::string &, Kind, Kind)> &visit)
{
    for (const auto &[name, kind] : one.entries())
        visit(name, kind, other.kindOf(name));
    for (const auto &[name, kind] : other.entries()) {
        if (!one.entries().contains(name))
            visit(name, one.kindOf(name), kind);
    }
}

/// Why an item that is of these kinds on its two sides cannot be synchronised, or null.
const char *whyPassedOver(Kind one, Kind other)
{
    for (const Kind kind : {one, other}) {
        if (kind == Kind::Link)
            return "it is a link";
        if (kind == Kind::Other)
            return "it is a special file";
    }
    const auto isFileOrFolder = [](Kind kind) {
        return kind == Kind::File || kind == Kind::Folder;
    };
    if (one != other && isFileOrFolder(one) && isFileOrFolder(other))
        return "it is a file on one side and a folder on the other";
    return nullptr;
}

/// One direction, and what the passes have found that is still to be carried that way.
struct Flow
{
    const Side &from;
    const Side &to;
    std::set<Path> removals; ///< Gone at `from`. A folder sorts before what it holds.
    /// Folders that the pass passes by, each with the names of the few files in it that are not as
    /// they were when last in step at `from`. They are copied one by one instead.
    std::map<Path, std::vector<std::string>> oneByOne;
};

/// The engine works one way at a time, and reports what it cannot settle by copying. So a two-way
/// synchronisation is a copy pass in each direction, and further jobs for what they reported.
class Synchroniser
{
public:
    Synchroniser(const Options &options, Observer &observer)
        : m_pair(options.a, options.b, options.stateFolder), m_a(m_pair.a, Side::Local),
          m_b(m_pair.b, options.bIsNas ? Side::Nas : Side::Local),
          m_transferFlags(options.bIsNas ? TOLVA_COPY_AND_MOVE : 0), m_observer(observer),
          m_inStep(m_pair.records.string() + ".in-step"), m_mayEmptyASide(options.confirmEmpty)
    {}

    Outcome run()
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
            replayRemovals(m_aToB);
            replayRemovals(m_bToA);
        }
        isIntact(); // A root that went at the end has not been synchronised either.
        m_inStep.save();
        return m_outcome;
    }

private:
    // ---- Copying --------------------------------------------------------------------------------

    void copyChanges(Flow &flow)
    {
        const bool isFirst = &flow == &m_aToB;
        bool rootOpened = false;
        m_folders.clear();
        m_leftOnce.clear();
        runJob(flow, {}, TOLVA_JOB_DIRECTORY | TOLVA_OP_COPY, [&](const Report &report) {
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
                break;
            case TOLVA_STATE_COPY_END:
                if (!rootOpened)
                    fail({}, inWords(report.status));
            }
            return TOLVA_PROGRESS_CONTINUE;
        });
    }

    void folderMade(const Flow &flow, const Report &report)
    {
        const Path folder = flow.to.itemAt(report.dest);
        if (report.status == ERROR_SUCCESS && !isCopiedIntoAGoneRoot(folder, report))
            tell(Change::Added, flow, folder, Kind::Folder);
    }

    /// A settled folder is passed by, and so is one whose few changes are copied one by one.
    TOLVA_PROGRESS enterFolder(const Flow &flow, const Report &report)
    {
        m_item = flow.from.itemAt(report.src);
        const bool wasSettled = m_settled.contains(m_item) || flow.oneByOne.contains(m_item);
        const bool goesIn =
            !wasSettled && mayCopy(flow, Kind::Folder) && setCounterparts(report, flow.to);
        m_folders.push_back({m_item, goesIn, wasSettled});
        return goesIn ? TOLVA_PROGRESS_CONTINUE : TOLVA_PROGRESS_SKIP;
    }

    TOLVA_PROGRESS leaveFolder(Flow &flow, const Report &report)
    {
        const Path folder = flow.from.itemAt(report.src);
        // TOLVA_STATUS_NONE only says that the folder needed no preparing.
        if (report.status != ERROR_SUCCESS && report.status != TOLVA_STATUS_NONE)
            fail(folder, inWords(report.status));
        if (isOwn(folder) || flow.to.kindOf(folder) != Kind::Absent)
            return TOLVA_PROGRESS_CONTINUE;

        // On entering, the engine makes the counterpart of every folder that has no record yet.
        if (kindOf(m_pair.records / folder) != Kind::Folder) {
            fail(folder, "the folder could not be created");
            return TOLVA_PROGRESS_SKIP;
        }
        decideRemoval(opposite(flow), folder);
        return TOLVA_PROGRESS_CONTINUE;
    }

    /// Whether the current item, which is of that kind, can have a counterpart.
    bool mayCopy(const Flow &flow, Kind kind)
    {
        if (isOwn(m_item))
            return false;
        const Kind facing = facingKind(flow);
        if (facing == kind || facing == Kind::Absent)
            return true;
        if (const char *reason = whyPassedOver(kind, facing))
            passOver(m_item, reason);
        else
            fail(m_item, "its counterpart cannot be looked at");
        return false;
    }

    /// What the current item's counterpart is: from one listing of its folder, where the pass is
    /// in that folder.
    Kind facingKind(const Flow &flow)
    {
        if (m_folders.empty() || m_item.parent_path() != m_folders.back().item)
            return flow.to.kindOf(m_item);
        Folder &folder = m_folders.back();
        if (!folder.counterpart)
            folder.counterpart.emplace(flow.to.onDisk(folder.item));
        return folder.counterpart->kindOf(m_item.filename().native());
    }

    // ---- Copying file by file -------------------------------------------------------------------
    // A pass through a folder where only a few files have changed would have the engine open each
    // of the others, only to be told to pass it by. Such a folder is passed by, and its changed
    // files are copied one by one.

    void copyOneByOne(Flow &flow)
    {
        m_folders.clear(); // No pass is in a folder.
        for (const auto &[folder, names] : flow.oneByOne) {
            for (const std::string &name : names)
                copyOne(flow, folder / name);
        }
    }

    void copyOne(Flow &flow, const Path &file)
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
    void narrowOneByOne()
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

    // ---- What need not be compared again --------------------------------------------------------
    // A folder is settled when each of its items on both sides is in step, or passed over, and the
    // passes pass it by. The look over the folders finds those that have not changed since they
    // were in step; the first pass finds more for the second.

    /// One that the pass is in.
    struct Folder
    {
        Path item;
        bool isEntered;
        bool wasSettled;
        bool hasEntries = false;
        std::optional<Listing> counterpart; ///< Made when the pass first needs it.
        std::set<std::string> filesInStep;  ///< Their names, in the first pass.
    };

    void noteFile(const Report &report)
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
    bool isInStepAfter(const Report &report) const
    {
        const bool isCopied = report.status == ERROR_SUCCESS
                              && report.syncStatus == TOLVA_SYNC_TO_DEST
                              && report.updateType != TOLVA_UPDATE_NONE;
        return !m_outcome.cancelled
               && (m_isKnownInStep
                   || (!m_isFileLeftAlone && (report.status == TOLVA_ERROR_IDENTICAL || isCopied)));
    }

    /// Remembers the current item, which the end report says is in step. What a copy leaves cannot
    /// be told from an edit right after it, so only a file found in step is remembered, and only
    /// as the version that was compared.
    void rememberInStep(const Report &report)
    {
        if (report.status != TOLVA_ERROR_IDENTICAL)
            return;
        if (const std::optional<Stamps> stamps = stampsOf(m_item))
            m_inStep.keepIfAsBefore(m_item.native(), *stamps);
    }

    std::optional<Stamps> stampsOf(const Path &file) const
    {
        const auto a = stampOf(m_a.onDisk(file)), b = stampOf(m_b.onDisk(file));
        const auto record = stampOf(m_pair.records / file);
        if (!a || !b || !record)
            return std::nullopt;
        return Stamps{*a, *b, *record};
    }

    void leftFolder(const Flow &flow, const Report &report, bool isFirst)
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
    bool isSettled(const Flow &flow, const Folder &folder, uint32_t leaveStatus) const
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

    void endFile(Flow &flow, const Report &report)
    {
        if (report.status != ERROR_SUCCESS && report.status != TOLVA_ERROR_IDENTICAL)
            return fail(m_item, inWords(report.status));
        switch (report.syncStatus) {
        case TOLVA_SYNC_TO_SRC: // The pass in the other direction copies it.
            break;
        case TOLVA_SYNC_SKIP:
            // That pass may have been refused a file that needs no writing: a read-only one.
            m_outcome.problems.erase(m_item);
            break;
        case TOLVA_SYNC_TO_DEST:
            m_outcome.problems.erase(m_item);
            tell(report.updateType == TOLVA_UPDATE_ADD ? Change::Added : Change::Updated, flow,
                 m_item);
            break;
        case TOLVA_SYNC_REMOVED:
            decideRemoval(opposite(flow), m_item);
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
    void keepBothVersions(const Path &file)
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
                fail(item, inWords(report.status));
            else if (report.syncStatus == TOLVA_SYNC_TO_DEST)
                tell(item == file ? Change::KeptBoth : Change::Added, flow, item);
            return TOLVA_PROGRESS_CONTINUE;
        });
    }

    // ---- Removing -------------------------------------------------------------------------------

    /// What the passes see of a root that has gone is not what its user did.
    void decideRemoval(Flow &flow, const Path &item)
    {
        if (isIntact())
            flow.removals.insert(item);
    }

    /// Whether both roots are still the folders that they were at the start. Once one is not, the
    /// run stops, and removes nothing more.
    bool isIntact()
    {
        if (!m_isIntact)
            return false;
        if (const std::optional<Path> gone = m_pair.goneRoot()) {
            m_isIntact = false;
            failWhole(gone->string()
                      + " went away during the run, or was replaced; the run stopped, and removed "
                        "nothing after that");
        }
        return m_isIntact;
    }

    /// A copy that ends once a root has gone may have gone into whatever is left in its place. Its
    /// record would make the item pass for removed there when the root is back.
    bool isCopiedIntoAGoneRoot(const Path &item, const Report &report)
    {
        const bool isCopy =
            report.state == TOLVA_STATE_CREATE_DIR_END || report.syncStatus == TOLVA_SYNC_TO_DEST;
        if (report.status != ERROR_SUCCESS || !isCopy || isIntact())
            return false;
        std::error_code ignored;
        fs::remove_all(m_pair.records / item, ignored);
        return true;
    }

    /// It may be back by now, or have gone with its folder.
    bool isStillToRemove(const Flow &flow, const Path &item) const
    {
        return flow.from.kindOf(item) == Kind::Absent && flow.to.kindOf(item) != Kind::Absent
               && !hasProblemIn(item);
    }

    /// Whether the removals would take every file that the other side holds, as they do when a
    /// side has been emptied by its user, or has lost its disk in a way that cannot be seen. Then
    /// none is carried out without a confirmation.
    bool isEmptiedBy(const Flow &flow)
    {
        if (flow.removals.empty())
            return false;
        const Path root = &flow.to == &m_a ? m_pair.a : m_pair.b;
        std::size_t files = 0;
        std::error_code error;
        for (auto entry = fs::recursive_directory_iterator(root, error);
             !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
            if (entry.depth() == 0 && isOwn(entry->path().filename())) {
                entry.disable_recursion_pending();
                continue;
            }
            std::error_code unseen;
            if (entry->symlink_status(unseen).type() != fs::file_type::regular)
                continue;
            const Path item = entry->path().lexically_relative(root);
            if (!isRemovedWithIn(flow, item))
                return false;
            ++files;
        }
        if (error || files == 0)
            return false;
        const Path other = &flow.from == &m_a ? m_pair.a : m_pair.b;
        failWhole("all " + std::to_string(files) + " files in " + root.string()
                  + " would be removed, since they are gone from " + other.string()
                  + "; nothing was removed. If that side was emptied on purpose, run again with "
                    "--confirm-empty");
        return true;
    }

    /// Whether the removal of the file, or of a folder that holds it, is still to be carried out.
    bool isRemovedWithIn(const Flow &flow, Path item) const
    {
        for (; !item.empty(); item = item.parent_path()) {
            if (flow.removals.contains(item))
                return isStillToRemove(flow, item);
        }
        return false;
    }

    void replayRemovals(const Flow &flow)
    {
        for (const Path &item : flow.removals) {
            if (!isStillToRemove(flow, item))
                continue;
            const Kind kind = flow.to.kindOf(item);

            // A NAS can make sure, as it deletes a file, that it is still the one that was
            // compared.
            const uint32_t flags = kind == Kind::Folder
                                       ? TOLVA_JOB_DIRECTORY
                                       : TOLVA_JOB_FILE | TOLVA_SUPPORT_CHECK_PROFILE;
            runJob(flow, item, flags | TOLVA_OP_REMOVE,
                   [&](const Report &report) { return onRemovalReport(flow, report); });
            if (flow.to.kindOf(item) != Kind::Absent && !hasProblemIn(item))
                fail(item, "it was removed on one side, but has to stay on the other");
        }
    }

    TOLVA_PROGRESS onRemovalReport(const Flow &flow, const Report &report)
    {
        switch (report.state) {
        case TOLVA_STATE_REMOVE_DIR_BEGIN:
            // The job announces itself with this state too. Its walk goes through the destination,
            // so there the two sides have changed places.
            if (flow.to.holds(report.src)) {
                m_item = flow.to.itemAt(report.src);
                if (isOwn(m_item) || !isIntact() || !setCounterparts(report, flow.from))
                    return TOLVA_PROGRESS_SKIP;
            }
            break;
        case TOLVA_STATE_REMOVE_FILE_BEGIN:
            m_item = flow.to.itemAt(report.dest);
            return isIntact() ? TOLVA_PROGRESS_CONTINUE : TOLVA_PROGRESS_SKIP;
        case TOLVA_STATE_BEFORE_DEST_CHANGE:
            // The record goes first, so that not even a crash leaves it without its file. One that
            // a crash leaves aside goes back at the next start.
            m_recordAside = m_pair.setAside(m_item);
            fs::create_directories(m_recordAside.parent_path());
            fs::rename(m_pair.records / m_item, m_recordAside);
            break;
        case TOLVA_STATE_REMOVE_FILE_END:
            endRemoval(flow, report.status);
            break;
        case TOLVA_STATE_DELETE_DIR_END:
            if (report.status == ERROR_SUCCESS)
                tell(Change::Removed, flow, flow.to.itemAt(report.dest), Kind::Folder);
        }
        return TOLVA_PROGRESS_CONTINUE;
    }

    void endRemoval(const Flow &flow, uint32_t status)
    {
        const Kind left = flow.to.kindOf(m_item);
        if (left == Kind::Absent)
            tell(Change::Removed, flow, m_item);
        else
            fail(m_item, inWords(status == ERROR_SUCCESS ? TOLVA_STATUS_NONE : status));

        const Path record = std::exchange(m_recordAside, {});
        if (!record.empty() && left == Kind::File)
            fs::rename(record, m_pair.records / m_item);
        else if (!record.empty())
            fs::remove(record);
    }

    // ---- Before the passes ----------------------------------------------------------------------

    /// No pass visits a name that is gone from both sides. Were its record left, the item would
    /// pass for a removal when it comes back on one side. Answers the folders whose records stay.
    std::set<std::string> dropRecordsOfTheGone(const Path &folder, const Listing &a,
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
    bool lookOver(const Path &folder, bool isEverywhere)
    {
        const Listing a(m_a.onDisk(folder)), b(m_b.onDisk(folder)),
            records(m_pair.records / folder);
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
            else if (inA == Kind::Folder || inB == Kind::Folder)
                folders.insert(name);
            else {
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
            const bool isEverywhere = a.kindOf(name) == Kind::Folder
                                      && b.kindOf(name) == Kind::Folder
                                      && records.kindOf(name) == Kind::Folder;
            if (m_outcome.passedOver.contains(item) || !lookOver(item, isEverywhere))
                isSettled = mayGoOneByOne = false;
        }

        if (isSettled)
            m_settled.insert(folder);
        // A job for one file costs about as much as a pass's look at two files.
        constexpr std::size_t kFilesPerJob = 2;
        for (auto [flow, changed, files] : {std::tuple{&m_aToB, &changedInA, filesInA},
                                            std::tuple{&m_bToA, &changedInB, filesInB}}) {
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

    /// A folder's files that are as they were when they were last in step, and so are in step
    /// still.
    struct Unchanged
    {
        std::optional<FolderStamps> stamps; ///< Opened for the first file.
        std::vector<std::pair<std::string, Stamps>> files;
    };

    /// Whether the file of that name in the folder is, on both sides and in its record, as it was
    /// when it was last in step. No job has looked at it yet: the stamps of one that has changed
    /// are noted for its comparison, and one that has not is passed by, and never compared.
    bool isUnchanged(const Path &folder, const std::string &name, Unchanged &unchanged)
    {
        if (!unchanged.stamps)
            unchanged.stamps.emplace(m_a.onDisk(folder), m_b.onDisk(folder),
                                     m_pair.records / folder);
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

    /// The engine's walks pass over a path of TOLVA_MAX_PATH characters or more without a report.
    bool isTooLong(const Path &item) const
    {
        return m_a.enginePath(item).size() >= TOLVA_MAX_PATH
               || m_b.enginePath(item).size() >= TOLVA_MAX_PATH;
    }

    // ---- What every job shares ------------------------------------------------------------------

    void runJob(const Flow &flow, const Path &item, uint32_t flags, const Job::Handler &handler)
    {
        if (m_outcome.cancelled || !isIntact())
            return;
        m_item = item;
        const Job job{.flags = flags | m_transferFlags | TOLVA_USE_VIEW,
                      .src = flow.from.enginePath(item),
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
            fail(item, inWords(result));
    }

    bool setCounterparts(const Report &report, const Side &other)
    {
        const bool fits = report.setCounterparts(other.enginePath(m_item), viewPath(m_item));
        if (!fits)
            fail(m_item, inWords(ERROR_FILENAME_EXCED_RANGE));
        return fits;
    }

    std::wstring viewPath(const Path &item) const { return toEngine(m_pair.records / item); }
    Flow &opposite(const Flow &flow) { return &flow == &m_aToB ? m_bToA : m_aToB; }

    static std::optional<int> percentOf(const Report &report)
    {
        if (report.state != TOLVA_STATE_COPY_FILE_PROGRESS || report.progress.llFileSize <= 0)
            return std::nullopt;
        return int(report.progress.llTransferred * 100 / report.progress.llFileSize);
    }

    void tell(Change::What what, const Flow &flow, const Path &item, Kind kind = Kind::File)
    {
        m_observer.changed({what, &flow == &m_aToB, item, kind == Kind::Folder});
    }

    void passOver(const Path &item, const std::string &reason)
    {
        m_outcome.passedOver.emplace(item, reason);
    }

    void fail(const Path &item, const std::string &reason)
    {
        if (!m_outcome.cancelled)
            m_outcome.problems.emplace(item, reason);
    }

    /// For what concerns the whole run, and is said in full.
    void failWhole(const std::string &reason)
    {
        const auto [problem, isNew] = m_outcome.problems.emplace(Path(), reason);
        if (!isNew)
            problem->second += "; " + reason;
    }

    bool hasProblemIn(const Path &item) const
    {
        const auto next = m_outcome.problems.lower_bound(item);
        return next != m_outcome.problems.end() && isWithin(next->first, item);
    }

    const Pair m_pair;
    const Side m_a;
    const Side m_b;
    Flow m_aToB{m_a, m_b, {}, {}};
    Flow m_bToA{m_b, m_a, {}, {}};
    const uint32_t m_transferFlags;
    Observer &m_observer;

    InStepFiles m_inStep;
    const bool m_mayEmptyASide;
    /// Whether both roots were still the folders that they were, at the last look.
    bool m_isIntact = true;

    Path m_item;                    ///< What the running job is working on.
    bool m_isFileLeftAlone = false; ///< Whether the pass was told to skip the file m_item.
    bool m_isKnownInStep = false;   ///< Whether it was skipped as one of m_unchanged.
    Path m_recordAside; ///< Where the record of m_item is, while that file is being deleted.
    std::vector<Path> m_conflicts;
    std::vector<Folder> m_folders; ///< The innermost last.
    std::set<Path> m_settled;      ///< Folders that the second pass can pass by.
    std::set<Path> m_leftOnce;
    /// Files as they were when last in step, which the passes pass by.
    std::unordered_map<std::string, Stamps> m_unchanged;
    std::set<Path> m_copiedOneByOne; ///< Those that a job for one file brought in step.
    Outcome m_outcome;
};

} // namespace

Outcome synchronise(const Options &options, Observer &observer)
{
    return Synchroniser(options, observer).run();
}

} // namespace syncfolders
