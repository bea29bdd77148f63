#pragma once

#include "instep.h"
#include "job.h"
#include "pair.h"
#include "sync.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace syncfolders {

/// One direction, and what the passes have found that is still to be carried that way.
struct Flow
{
    const Side &from;
    const Side &to;
    std::set<Path> removals; ///< Gone at `from`. A folder sorts before what it holds.
    /// Folders that the pass passes by, each with the names of the few files in it that are not as
    /// they were when last in step at `from`. They are copied one by one instead.
    std::map<Path, std::vector<std::string>> oneByOne;
    /// Items that have become a file where they were a folder, or the reverse, at `from` alone
    /// since they were last in step. Their old kind goes from `to`, and the new one is copied.
    std::set<Path> kindChanges;
};

/// The engine works one way at a time, and reports what it cannot settle by copying. So a two-way
/// synchronisation is a copy pass in each direction, and further jobs for what they reported.
class Synchroniser
{
public:
    Synchroniser(const Options &options, Observer &observer)
        : m_pair(options.a, options.b, options.stateFolder, options.confirmEmpty),
          m_a(m_pair.a, Side::Local), m_b(m_pair.b, options.bIsNas ? Side::Nas : Side::Local),
          m_transferFlags(options.bIsNas ? TOLVA_COPY_AND_MOVE : 0), m_observer(observer),
          m_inStep(m_pair.records.string() + ".in-step"), m_mayEmptyASide(options.confirmEmpty)
    {}

    Outcome run();

private:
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

    /// A folder's files that are as they were when they were last in step, and so are in step
    /// still.
    struct Unchanged
    {
        std::optional<FolderStamps> stamps; ///< Opened for the first file.
        std::vector<std::pair<std::string, Stamps>> files;
    };

    /// How many of the files that have been in step each side still holds.
    struct HeldInStep
    {
        std::size_t inA = 0;
        std::size_t inB = 0;
    };

    // The passes, and the jobs for one file (sync.cpp).
    void copyChanges(Flow &flow, const Path &root = {});
    void folderMade(const Flow &flow, const Report &report);
    TOLVA_PROGRESS enterFolder(const Flow &flow, const Report &report);
    TOLVA_PROGRESS leaveFolder(Flow &flow, const Report &report);
    bool mayCopy(const Flow &flow, Kind kind);
    Kind facingKind(const Flow &flow);
    void copyOneByOne(Flow &flow);
    void copyOne(Flow &flow, const Path &file);
    void narrowOneByOne();
    void endFile(Flow &flow, const Report &report);
    void keepBothVersions(const Path &file);
    void runJob(const Flow &flow, const Path &item, uint32_t flags, const Job::Handler &handler,
                bool isGoneAtSource = false);
    bool setCounterparts(const Report &report, const Side &other);
    static std::optional<int> percentOf(const Report &report);
    void tell(Change::What what, const Flow &flow, const Path &item, Kind kind = Kind::File);
    void passOver(const Path &item, const std::string &reason);
    void fail(const Path &item, const std::string &reason);
    std::string why(const Flow &flow, uint32_t status) const;
    void failWhole(const std::string &reason);
    bool hasProblemIn(const Path &item) const;
    std::wstring viewPath(const Path &item) const { return toEngine(m_pair.records / item); }
    Flow &opposite(const Flow &flow) { return &flow == &m_aToB ? m_bToA : m_aToB; }

    // The look over the folders before the passes, and what need not be compared again
    // (lookover.cpp).
    void noteFile(const Report &report);
    bool isInStepAfter(const Report &report) const;
    static bool isCopied(const Report &report);
    void rememberInStep(const Report &report);
    bool holdsTheCopy(const Stamps &stamps, const _PROGRESS_UPDATE &copied) const;
    std::optional<Stamps> stampsOf(const Path &file) const;
    void leftFolder(const Flow &flow, const Report &report, bool isFirst);
    bool isSettled(const Flow &flow, const Folder &folder, uint32_t leaveStatus) const;
    std::set<std::string> dropRecordsOfTheGone(const Path &folder, const Listing &a,
                                               const Listing &b, const Listing &records);
    bool lookOver(const Path &folder, bool isEverywhere);
    bool isUnchanged(const Path &folder, const std::string &name, Unchanged &unchanged);
    bool isTooLong(const Path &item) const;
    void countHeldInStep(const Listing &records, const std::string &name, Kind inA, Kind inB);

    // A name that is a file on one side and a folder on the other (kinds.cpp).
    void noteKindChange(const Path &item, Kind inA, Kind inB, Kind recorded);
    void carryOverKindChanges(Flow &flow);
    bool isAsRecorded(const Side &side, const Path &item) const;

    // Removing, once the passes are done, and the checks on the roots (removals.cpp).
    bool isIntact();
    bool isCopiedIntoAGoneRoot(const Path &item, const Report &report);
    bool isStillToRemove(const Flow &flow, const Path &item) const;
    bool isEmptiedBy(const Flow &flow);
    void replayRemovals(const Flow &flow);
    bool removeAt(const Flow &flow, const Path &item, const char *whyItStays);
    TOLVA_PROGRESS onRemovalReport(const Flow &flow, const Report &report);
    void endRemoval(const Flow &flow, uint32_t status);

    const Pair m_pair;
    const Side m_a;
    const Side m_b;
    Flow m_aToB{m_a, m_b, {}, {}, {}};
    Flow m_bToA{m_b, m_a, {}, {}, {}};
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
    std::set<Path> m_kindsDiffer;    ///< Those that the look over the folders found so.
    HeldInStep m_heldInStep;
    Outcome m_outcome;
};

} // namespace syncfolders
