// Random histories, with and without faults. KELDO_HISTORIES=N runs N of each kind in place of a
// few, and KELDO_FIRST_SEED=S starts at the seed that a failure printed.

#include "client.h"
#include "dklogger.h"
#include "history.h"
#include "support/nasscript.h"
#include "support/process.h"
#include "sync.h"

#include "keldoserve.h"

#include <gmock/gmock.h>

#include <cstring>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace syncfolders;
using namespace testing;

namespace {

constexpr int kSyncsPerHistory = 8;

unsigned setting(const char *name, unsigned fallback)
{
    const char *text = std::getenv(name);
    return text ? unsigned(std::stoul(text)) : fallback;
}

/// Counts the changes, and strikes at one of the engine's reports.
class Watcher : public Observer
{
public:
    void changed(const Change &) override { ++changes; }

    bool working(const Path &, std::optional<int>) override
    {
        return reports++ != strikeAt || !strike || strike();
    }

    std::size_t strikeAt = 0;
    std::function<bool()> strike; ///< Answers false to cancel.
    std::size_t reports = 0;
    int changes = 0;
};

/// Runs the client on `options`, and kills it as it enters the `n`th system call of its sync. The
/// calls are counted from its first look at A: those before, of the loader and of the client's
/// start, are several times as many in a build with sanitizers.
void killAtSystemCall(const Options &options, std::size_t n)
{
    const std::string a = options.a.native();
    std::optional<std::size_t> calls;
    const Traced traced = ClientRun(options).trace([&](const SystemCall &call) {
        if (!calls && call.fileLookedAt().starts_with(a))
            calls = 0;
        return calls && (*calls)++ == n;
    });
    EXPECT_TRUE(isEndOrKill(traced)) << "ended with status " << traced.status;
}

class Histories : public TestWithParam<bool>
{
protected:
    /// A sync with something going wrong in it, and what it said; nothing where it could not say.
    using Mishap = std::function<std::optional<Outcome>(History &)>;

    Histories() { Dravik::Logger::getInstance()->setLevel(Dravik::Logger::NoLevel); }
    ~Histories() override { Dravik::Logger::getInstance()->setLevel(Dravik::Logger::Trace); }

    void forEachHistory(const Mishap &mishap = {}, std::size_t filesPerFolder = 0)
    {
        const unsigned first = setting("KELDO_FIRST_SEED", 1);
        const unsigned end = first + setting("KELDO_HISTORIES", 15);
        for (unsigned seed = first; seed < end && !HasFailure(); ++seed) {
            const TempFolder top;
            const Path state = recordsDisk.empty() ? top.path("state")
                                                   : recordsDisk / ("seed " + std::to_string(seed));
            // Its users may well remove the last file of a side.
            options = {top.path("A"), top.path("B"), state, GetParam(), true};
            History history(top.subfolder("A"), top.subfolder("B"), seed, hasLargeFiles,
                            changesKinds);
            if (filesPerFolder > 0) {
                history.fill(filesPerFolder);
                EXPECT_THAT(sync().problems, IsEmpty());
                history.expectInStep();
            }
            for (int round = 0; round < kSyncsPerHistory && !HasFailure(); ++round)
                playRound(history, mishap);
            EXPECT_FALSE(HasFailure()) << "seed " << seed << history.log();
        }
    }

    Outcome sync(Watcher &&watcher = {}) const { return synchronise(options, watcher); }

    /// For a sync whose word need not be exact: where it says it is complete, the folders are
    /// alike.
    void expectTruthful(const Outcome &outcome) const
    {
        const bool areEqual =
            visibleContents(Folder(options.a)) == visibleContents(Folder(options.b));
        EXPECT_TRUE(areEqual || !outcome.inStep());
    }

    Options options;
    Path recordsDisk;           ///< Where the records are kept, when not beside the folders.
    bool hasLargeFiles = false; ///< See History.
    bool changesKinds = true;   ///< See History.

private:
    void playRound(History &history, const Mishap &mishap)
    {
        history.work();
        if (mishap) {
            // A sync that says it is complete must be.
            if (const std::optional<Outcome> outcome = mishap(history);
                outcome && outcome->inStep()) {
                history.expectInStep();
            } else {
                history.forgetLastSync();
                history.expectNothingLostOrCut();
            }
            if (history.pick(2))
                return; // The users go on working in folders that are half in step.
        }
        history.expectInStep(sync().problems);
        if (history.settleKindConflicts()) {
            EXPECT_THAT(sync().problems, IsEmpty());
            history.expectInStep();
        }

        Watcher again;
        EXPECT_TRUE(synchronise(options, again).inStep());
        EXPECT_EQ(again.changes, 0);
    }
};
INSTANTIATE_TEST_SUITE_P(, Histories, Bool(),
                         [](const auto &test) { return test.param ? "Nas" : "Local"; });

class NasHistories : public Histories
{
};
INSTANTIATE_TEST_SUITE_P(, NasHistories, Values(true));

constexpr std::size_t kUsualReports = 120;

TEST_P(Histories, EndAsAThreeWayMergeWould)
{
    forEachHistory();
}

// A folder where only a few files have changed is synchronised file by file.
constexpr std::size_t kFilesThatStay = 24;

TEST_P(Histories, EndAsAThreeWayMergeWouldWhereMostFilesStayAsTheyWere)
{
    forEachHistory({}, kFilesThatStay);
}

TEST_P(Histories, SurviveBeingKilledWhereMostFilesStayAsTheyWere)
{
    const std::size_t usualSystemCalls = GetParam() ? 6000 : 2500;
    forEachHistory(
        [&](History &history) {
            const std::size_t call = history.pick(usualSystemCalls);
            history.note("killed at system call " + std::to_string(call) + " of the sync");
            killAtSystemCall(options, call);
            return std::nullopt;
        },
        kFilesThatStay);
}

TEST_P(Histories, TellApartTwoVersionsAlikeInSizeAndTime)
{
    forEachHistory([&](History &history) {
        history.writeOnBothAlike();
        return std::optional(sync());
    });
}

TEST_P(Histories, AReadOnlyFileThatIsInStepIsNoProblem)
{
    const TempFolder top;
    options = {top.subfolder("A").path(), top.path("B"), top.path("state"), GetParam()};
    top.write("B/manual", "read only");
    top.setMode("B/manual", 0444);
    const Unprivileged user(top);
    EXPECT_THAT(sync().problems, IsEmpty());
    EXPECT_THAT(sync().problems, IsEmpty());
}

TEST_P(Histories, SurviveACancel)
{
    forEachHistory([&](History &history) {
        Watcher watcher;
        watcher.strikeAt = history.pick(kUsualReports);
        watcher.strike = [] { return false; };
        const Outcome outcome = synchronise(options, watcher);
        EXPECT_EQ(outcome.cancelled, watcher.reports > watcher.strikeAt);
        return outcome;
    });
}

TEST_P(Histories, SurviveAFullDisk)
{
    forEachHistory([&](History &history) {
        // The smaller limits cut the view records too.
        const std::size_t room = history.pick(history.pick(2) ? 50 : 2000);
        std::optional<FullDisk> disk;
        Watcher watcher;
        watcher.strikeAt = history.pick(kUsualReports / 2);
        watcher.strike = [&] {
            history.note("files stop growing beyond " + std::to_string(room) + " bytes at report "
                         + std::to_string(watcher.strikeAt));
            return disk.emplace(room), true;
        };
        const Outcome outcome = synchronise(options, watcher);
        disk.reset();
        return outcome;
    });
}

TEST_P(NasHistories, SurviveFailedExchanges)
{
    constexpr uint32_t kFailures[] = {PLX_PARSE_EXCHANGE_FAILED, PLX_PARSE_UNREACHABLE,
                                      PLX_PARSE_XML_HTTPTRAN_QUERY_HTTP_HEADER_FAIL};
    // One exchange, more than a question is repeated for, or all that follow.
    constexpr int kLengths[] = {1, 4, INT_MAX};
    forEachHistory([&](History &history) {
        NasScript script;
        const bool hitsChanges = history.pick(2), isWorkDone = history.pick(2);
        const int first = 1 + int(history.pick(hitsChanges ? 8 : 60));
        const int length = kLengths[history.pick(std::size(kLengths))];
        const uint32_t failure = kFailures[history.pick(std::size(kFailures))];

        Watcher watcher;
        watcher.strike = [&] { // At the first report, when the login is over.
            const auto calls = (hitsChanges ? script.onAnyChange() : script.onAnyExchange())
                                   .from(first)
                                   .times(length);
            isWorkDone ? calls.loseAnswer(failure) : calls.fail(failure);
            return true;
        };
        // An answer lost while both versions are kept may leave a second copy of one of them.
        expectTruthful(synchronise(options, watcher));
        return std::nullopt;
    });
}

/// A disk whose files are seen at a folder while it is plugged in: a tmpfs, bound to the folder.
class Disk
{
public:
    Disk(const std::filesystem::path &files, std::filesystem::path at) : m_files(files), m_at(at)
    {
        if (::mount("keldo-test", files.c_str(), "tmpfs", 0, "size=8m") != 0)
            m_whyNot = std::strerror(errno);
        else
            plugIn();
    }
    ~Disk()
    {
        eject();
        if (m_whyNot.empty())
            ::umount2(m_files.c_str(), MNT_DETACH);
    }

    /// Empty when the disk is there.
    std::string whyNot() const { return m_whyNot; }

    void plugIn()
    {
        m_isIn = ::mount(m_files.c_str(), m_at.c_str(), nullptr, MS_BIND, nullptr) == 0;
        EXPECT_TRUE(m_isIn) << std::strerror(errno);
    }
    /// The mount point is bare then.
    void eject()
    {
        if (std::exchange(m_isIn, false)) {
            EXPECT_EQ(::umount2(m_at.c_str(), MNT_DETACH), 0);
        }
    }

private:
    const std::filesystem::path m_files;
    const std::filesystem::path m_at;
    bool m_isIn = false;
    std::string m_whyNot;
};

/// A's disk is ejected, or A is replaced by an empty folder, at each report of a run in turn. The
/// run must not take A's files for removed; nor may the next, until A is back.
TEST_P(Histories, NothingIsRemovedOnceARootHasGoneAway)
{
    for (const bool isEjected : {true, false}) {
        for (std::size_t strikeAt = 0; !HasFailure(); ++strikeAt) {
            const TempFolder top;
            const Folder a = top.subfolder("A"), b = top.subfolder("B");
            options = {a.path(), b.path(), top.path("state"), GetParam()};
            std::optional<Disk> disk;
            if (isEjected && !disk.emplace(top.subfolder("disk").path(), a.path()).whyNot().empty())
                GTEST_SKIP() << "a tmpfs cannot be mounted here: " << disk->whyNot();
            constexpr int kDocuments = 5;
            for (int file = 1; file <= kDocuments; ++file)
                a.write("docs/" + std::to_string(file), "on A", kLongAgo);
            a.write("notes", "on A", kLongAgo);
            ASSERT_THAT(sync().problems, IsEmpty());
            b.write("new", "on B");
            a.remove("notes"); // A removal that is due.
            Folder::Contents expected = visibleContents(b);
            expected.erase("notes");

            const auto goAway = [&] {
                if (disk)
                    return disk->eject();
                std::filesystem::rename(a.path(), top.path("A away"));
                a.makeFolder({});
            };
            const auto comeBack = [&] {
                if (disk)
                    return disk->plugIn();
                a.remove({}); // With what a run put into the bare folder.
                std::filesystem::rename(top.path("A away"), a.path());
            };
            Watcher watcher;
            watcher.strikeAt = strikeAt;
            watcher.strike = [&] { return goAway(), true; };
            const Outcome outcome = synchronise(options, watcher);
            if (watcher.reports <= strikeAt)
                break; // The whole run has been visited.
            const std::string at = "struck at report " + std::to_string(strikeAt)
                                   + (isEjected ? " by an eject" : " by a replacement");

            EXPECT_THAT(visibleContents(b), IsSupersetOf(expected)) << at;
            EXPECT_THAT(outcome.problems,
                        Contains(Pair(Path(), HasSubstr(a.path().string() + " went away"))))
                << at;
            EXPECT_THROW(sync(), std::runtime_error) << at;

            comeBack();
            EXPECT_THAT(sync().problems, IsEmpty()) << at;
            EXPECT_EQ(visibleContents(a), expected) << at;
            EXPECT_EQ(visibleContents(b), expected) << at;
        }
    }
}

/// A removes folder Y; B's user adds a file to it, or edits one, at each report of the run that
/// removes it from B in turn. That file stays, with the folders above it, and the next run brings
/// it to A.
TEST_P(Histories, KeepWhatIsWrittenInAFolderAsItIsRemoved)
{
    const std::pair<std::string, std::string> writes[] = {
        {"Y/new", "made on B"}, {"Y/g1", "edited on B"}, {"Y/sub/g3", "edited on B"}};
    for (const auto &[name, content] : writes) {
        for (std::size_t strikeAt = 0; !HasFailure(); ++strikeAt) {
            const TempFolder top;
            const Folder a = top.subfolder("A"), b = top.subfolder("B");
            options = {a.path(), b.path(), top.path("state"), GetParam()};
            a.write("Y/g1", "on A", kLongAgo);
            a.write("Y/g2", "on A too", kLongAgo);
            a.write("Y/sub/g3", "deep on A", kLongAgo);
            a.write("other", "stays", kLongAgo);
            ASSERT_THAT(sync().problems, IsEmpty());
            a.remove("Y");

            Watcher watcher;
            watcher.strikeAt = strikeAt;
            watcher.strike = [&] { return b.write(name, content), true; };
            synchronise(options, watcher);
            if (watcher.reports <= strikeAt)
                break; // The whole run has been visited.
            const std::string at = name + " written at report " + std::to_string(strikeAt);

            EXPECT_EQ(b.read(name), content) << at;
            EXPECT_THAT(sync().problems, IsEmpty()) << at;
            EXPECT_EQ(a.read(name), content) << at;
            EXPECT_EQ(visibleContents(a), visibleContents(b)) << at;
        }
    }
}

TEST_P(Histories, SurviveBeingKilled)
{
    const std::size_t usualSystemCalls = GetParam() ? 4000 : 1500;
    forEachHistory([&](History &history) {
        const std::size_t call = history.pick(usualSystemCalls);
        history.note("killed at system call " + std::to_string(call) + " of the sync");
        killAtSystemCall(options, call);
        return std::nullopt;
    });
}

TEST_P(Histories, RemoveNothingOnceARootHasGoneAway)
{
    forEachHistory([&](History &history) -> std::optional<Outcome> {
        const bool isA = history.pick(2), leavesMountPoint = history.pick(2);
        const Path root = isA ? options.a : options.b, away = root.string() + " (away)";
        const Folder other(isA ? options.b : options.a);
        Folder::Contents otherBefore;
        Watcher watcher;
        watcher.strikeAt = history.pick(kUsualReports);
        watcher.strike = [&] {
            history.note(std::string(isA ? "A" : "B") + " goes away at report "
                         + std::to_string(watcher.strikeAt)
                         + (leavesMountPoint ? ", and leaves an empty folder" : ""));
            fs::rename(root, away);
            if (leavesMountPoint)
                fs::create_directory(root);
            otherBefore = visibleContents(other);
            return true;
        };
        const Outcome outcome = synchronise(options, watcher);
        if (watcher.reports <= watcher.strikeAt)
            return outcome;

        // What was removed on the other side after that was gone from the missing one already.
        const Folder::Contents otherAfter = visibleContents(other);
        const Folder::Contents missing = visibleContents(Folder(away));
        for (const auto &[item, content] : otherBefore) {
            EXPECT_TRUE(otherAfter.contains(item) || !missing.contains(item))
                << item << " was removed after " << root.filename() << " went away";
        }
        EXPECT_FALSE(outcome.inStep() && otherAfter != visibleContents(Folder(root)))
            << root.filename() << " went away";
        // The disk comes back, and hides what was written to its mount point.
        fs::remove_all(root);
        fs::rename(away, root);
        return std::nullopt;
    });
}

TEST_P(Histories, EmptyASideThatItsUserEmptiedOnlyOnceTold)
{
    forEachHistory([&](History &history) {
        const bool isA = history.pick(2);
        const Folder emptied(isA ? options.a : options.b), other(isA ? options.b : options.a);
        // Whether the sync would remove files of the other side that were in step with the one
        // emptied, whatever else the other side holds.
        const Folder::Contents before = visibleContents(other), gone = visibleContents(emptied);
        const auto isInStep = [&](const auto &entry) {
            const auto found = gone.find(entry.first);
            return !entry.first.ends_with('/') && found != gone.end()
                   && found->second == entry.second;
        };
        const bool emptiesOther =
            history.isLastSyncKnown() && std::ranges::any_of(before, isInStep);
        history.empty(isA);

        options.confirmEmpty = false;
        const Outcome refused = sync();
        options.confirmEmpty = true;
        if (emptiesOther) {
            EXPECT_FALSE(refused.inStep());
            const Folder::Contents after = visibleContents(other);
            for (const auto &[item, content] : before)
                EXPECT_TRUE(after.contains(item)) << item << " was removed unasked";
        }
        return sync();
    });
}

/// A disk of its own, in memory, which a test can fill. Mounting it needs root.
class SmallDisk
{
public:
    explicit SmallDisk(Path where)
        : m_where(std::move(where)),
          m_isMounted(::mount("keldo-test", m_where.c_str(), "tmpfs", 0, "size=16m") == 0)
    {}
    SmallDisk(const SmallDisk &) = delete;
    ~SmallDisk()
    {
        if (m_isMounted)
            ::umount2(m_where.c_str(), MNT_DETACH);
    }

    explicit operator bool() const { return m_isMounted; }

    /// Takes all the room that is left, to the last byte.
    void fill() const
    {
        const int filler = ::open(filling().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        struct statvfs room = {};
        if (::statvfs(m_where.c_str(), &room) == 0)
            ::fallocate(filler, 0, 0, off_t(room.f_bavail * room.f_frsize));
        const std::string chunk(room.f_frsize, 'x');
        for (std::size_t size = chunk.size(); size > 0; size /= 2) {
            while (::write(filler, chunk.data(), size) == ssize_t(size))
                ;
        }
        ::close(filler);
    }
    void free() const { fs::remove(filling()); }

private:
    Path filling() const { return m_where / "filling"; }

    const Path m_where;
    const bool m_isMounted;
};

TEST_P(Histories, SurviveAFullDiskUnderTheRecords)
{
    const TempFolder top;
    const SmallDisk disk(top.path());
    if (!disk)
        GTEST_SKIP() << "a small disk for the records cannot be mounted here";
    recordsDisk = top.path();
    forEachHistory([&](History &history) {
        Watcher watcher;
        watcher.strikeAt = history.pick(kUsualReports);
        watcher.strike = [&] {
            history.note("the records' disk fills at report " + std::to_string(watcher.strikeAt));
            return disk.fill(), true;
        };
        const Outcome outcome = synchronise(options, watcher);
        disk.free();
        return outcome;
    });
}

/// A's copy of a file from B is edited as soon as it has taken its name, at the client's next call:
/// the edit keeps the size and moves the time. The next sync brings it to B.
TEST_P(Histories, SynchroniseAnEditMadeAsACopyArrives)
{
    const TempFolder top;
    const Folder a = top.subfolder("A"), b = top.subfolder("B");
    options = {a.path(), b.path(), top.path("state"), GetParam()};
    b.write("notes", "from B", kLongAgo);
    const std::string arrived = a.path("notes").native();
    bool hasArrived = false, isEdited = false;
    const Traced traced = ClientRun(options).trace([&](const SystemCall &call) {
        if (call.describe().ends_with(" to " + arrived))
            hasArrived = true;
        else if (hasArrived && !isEdited) {
            a.write("notes", "edited", kLongAgo + 100);
            isEdited = true;
        }
        return false;
    });
    ASSERT_TRUE(isEndOrKill(traced)) << "ended with status " << traced.status;
    ASSERT_TRUE(isEdited);
    EXPECT_THAT(sync().problems, IsEmpty());
    EXPECT_EQ(a.read("notes"), "edited");
    EXPECT_EQ(b.read("notes"), "edited");
}

TEST_P(Histories, SynchroniseAFileEditedWhileItIsLookedAt)
{
    // Looks of any kind, or only those that read a file's content, as a copy does.
    constexpr std::size_t kUsualLooks = 400, kUsualReads = 10;
    hasLargeFiles = true;
    // Here the users keep the kinds of their names: those histories meet the moment when an upload
    // to a NAS replaces a file edited there since it was compared, which the README lists as not
    // handled.
    changesKinds = false;
    forEachHistory([&](History &history) -> std::optional<Outcome> {
        const bool atReads = history.pick(2), keepsSecond = history.pick(2);
        const std::size_t strikeAt = history.pick(atReads ? kUsualReads : kUsualLooks);
        const std::string staging = std::string(KELDO_STAGING_FOLDER) + '/';
        std::size_t looks = 0;
        const Traced traced = ClientRun(options).trace([&](const SystemCall &call) {
            if (atReads && !call.readsContent())
                return false;
            const std::string path = call.fileLookedAt();
            for (const Path &root : {options.a, options.b}) {
                const std::string prefix = root.native() + '/';
                if (!path.starts_with(prefix) || !fs::is_regular_file(path))
                    continue;
                const std::string file = path.substr(prefix.size());
                if (!file.starts_with(".keldo/") && !file.starts_with(staging)
                    && looks++ == strikeAt)
                    history.editInPlace(root == options.a, file, keepsSecond, call.describe());
            }
            return false;
        });
        EXPECT_TRUE(isEndOrKill(traced)) << "ended with status " << traced.status;
        return std::nullopt;
    });
}

} // namespace
