// The example client as a user meets it: a real process.

#include "history.h"
#include "sync.h"

#include "keldoserve.h"

#include <QProcess>

#include <gmock/gmock.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace testing;

namespace {

// What a finished client left. FieldsAre takes it apart by position, so the status must stay first
// and the output second.
struct Ending
{
    int status;
    std::string output;
};

void PrintTo(const Ending &ending, std::ostream *out)
{
    *out << "status " << ending.status << ", output:\n" << ending.output;
}

/// Acts once, at the first report for which `isTheMoment` holds, and lets the run go on.
struct ActsOnce : syncfolders::Observer
{
    using Moment = std::function<bool(const syncfolders::Path &item, std::optional<int> percent)>;

    ActsOnce(Moment isTheMoment, std::function<void()> act)
        : isTheMoment(std::move(isTheMoment)), act(std::move(act))
    {}
    void changed(const syncfolders::Change &) override {}
    bool working(const syncfolders::Path &item, std::optional<int> percent) override
    {
        // The action is taken out before it is called, so a report that arrives while it runs, or
        // later, finds it empty and does not start it again.
        if (act && isTheMoment(item, percent))
            std::exchange(act, {})();
        return true;
    }

    Moment isTheMoment;
    std::function<void()> act;
};

// Runs the client on two folders, A and B, under a temporary top folder. Each test runs twice:
// with the parameter true, --nas goes in front of the arguments. Records, folders and working
// directory are all below top, so one test does not see another's.
class Command : public TestWithParam<bool>
{
protected:
    void start(QProcess &process, QStringList arguments) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The client's records then lie in state/keldo below top, where the tests look for them
        // and tamper with them.
        environment.insert("XDG_STATE_HOME", top.path("state").c_str());
        // Keeps the system's messages in English, such as the "No such file" that is matched
        // below.
        environment.insert("LC_ALL", "C");
        if (GetParam())
            arguments.prepend("--nas");
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setWorkingDirectory(top.path().c_str());
        process.start(SYNCFOLDERS, arguments);
    }

    static Ending finish(QProcess &process)
    {
        // Waits without a time limit. Any exit status counts as a normal end; a client that dies
        // by a signal fails the test here.
        EXPECT_TRUE(process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit);
        return {process.exitCode(), process.readAll().toStdString()};
    }

    Ending run(const QStringList &arguments = {"A", "B 100%#"}) const
    {
        QProcess process;
        start(process, arguments);
        return finish(process);
    }

    const TempFolder top;
    const Folder a = top.subfolder("A");
    // The space, percent sign and hash would each need escaping in a URL, so the default pair
    // tries such a name too.
    const Folder b = top.subfolder("B 100%#");
};
INSTANTIATE_TEST_SUITE_P(, Command, Bool(),
                         [](const auto &test) { return test.param ? "Nas" : "Local"; });

TEST_P(Command, TellsEachChangeAndSumsUp)
{
    a.write("old/both.txt", "v1", kLongAgo);
    a.write("notes", "v1", kLongAgo);
    a.write("plan", "v1", kLongAgo);
    // Folders count as well: old, old/both.txt, notes and plan make four.
    ASSERT_THAT(run(), FieldsAre(0, EndsWith("In step: 4 added.\n")));

    b.remove("old");
    b.write("notes", "edited on B");
    a.write("plan", "A's plan");
    b.write("plan", "B's other plan");
    // Taken for a new pair, this would find no records and copy "old" back to B instead of
    // removing it from A.
    EXPECT_THAT(run({"B 100%#/", "A"}).status, 0) << "the same pair, named the other way round";
    // Both sides edited "plan" since the last run: B's text keeps the name and A's goes on beside
    // it as a copy, so neither is lost.
    EXPECT_THAT(visibleContents(a),
                ElementsAre(Pair("notes", "edited on B"), Pair("plan", "B's other plan"),
                            Pair(StartsWith("plan(Conflicted copy "), "A's plan")));
    EXPECT_EQ(visibleContents(b), visibleContents(a));

    a.write("gr\u00FC\u00DFe", "new");
    a.remove("plan");
    b.write("notes", "edited again");
    EXPECT_THAT(run(), FieldsAre(0, "A -> B  added      gr\u00FC\u00DFe\n"
                                    "A <- B  updated    notes\n"
                                    "A -> B  removed    plan\n"
                                    "In step: 1 added, 1 updated, 1 removed.\n"));
    EXPECT_THAT(run(), FieldsAre(0, "In step: nothing changed.\n"));
}

TEST_P(Command, RecordsMadeAfreshAreMadeForFilesThatHaveNotChanged)
{
    a.write("notes", "v1", kLongAgo);
    run();
    run();
    const std::filesystem::directory_iterator state(top.path("state/keldo"));
    for (const auto &entry : state) {
        if (entry.is_directory())
            std::filesystem::remove_all(entry.path());
    }
    EXPECT_THAT(run(), FieldsAre(0, "In step: nothing changed.\n"));

    a.write("notes", "v2");
    // A plain update shows that the run before made new records. Without them the two texts would
    // just differ, with nothing to tell which side was edited.
    EXPECT_THAT(run(), FieldsAre(0, "A -> B  updated    notes\nIn step: 1 updated.\n"));
    EXPECT_EQ(b.read("notes"), "v2");
}

TEST_P(Command, WhatComesBackAfterGoingFromBothSidesIsNew)
{
    a.write("folder/file", "v1", kLongAgo);
    run();
    a.remove("folder");
    b.remove("folder");
    // This run has to forget the file. A record kept beyond it would match the file that returns
    // with the same text and time, and its absence from B would then read as a removal.
    run();
    a.write("folder/file", "v1", kLongAgo);
    EXPECT_EQ(run().status, 0);
    EXPECT_EQ(b.read("folder/file"), "v1");
}

/// A small file system of its own at `folder`, seen by this process and those it starts, and gone
/// with them. Mounting it takes root; a test skips where it is refused.
class SmallDisk
{
public:
    // The steps stop at the first that fails. Making every mount private comes before the tmpfs,
    // because a new namespace still passes mounts on to its peers where they were shared.
    explicit SmallDisk(const std::filesystem::path &folder)
        : m_folder(folder), m_filler(folder / "filler")
    {
        std::filesystem::create_directories(folder);
        // In a mount namespace of its own, which no mount leaves.
        m_isMounted = ::unshare(CLONE_NEWNS) == 0
                      && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
                      && ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") == 0;
    }
    SmallDisk(const SmallDisk &) = delete;
    // Detaching works even while a file there is open. The disk is a local of the test, so it is
    // gone before the fixture removes top.
    ~SmallDisk()
    {
        if (m_isMounted)
            ::umount2(m_folder.c_str(), MNT_DETACH);
    }

    bool isMounted() const { return m_isMounted; }

    /// Takes up all the room that is left.
    void fill() const
    {
        const std::string block(4096, 'f');
        std::ofstream filler(m_filler, std::ios::binary);
        // The flush makes each block reach the disk, so that the failure shows at the block that
        // no longer fits. With a size of 1 MiB that is after at most 256 blocks of 4096 bytes.
        while (filler.write(block.data(), std::streamsize(block.size())).flush())
            ;
    }
    void release() const { std::filesystem::remove(m_filler); }
    /// Even root may then write nothing there.
    bool setReadOnly(bool isReadOnly) const
    {
        // A remount changes the flags of the mount in place and keeps its files. Turning it
        // read-only fails while a file there is open for writing.
        const unsigned long flags = MS_REMOUNT | (isReadOnly ? MS_RDONLY : 0);
        return ::mount(nullptr, m_folder.c_str(), nullptr, flags, nullptr) == 0;
    }

private:
    const std::filesystem::path m_folder;
    const std::filesystem::path m_filler;
    bool m_isMounted = false;
};

TEST_P(Command, NamesAFileWhoseRecordDidNotFitAndLosesNothing)
{
    // Holds the whole state folder and nothing of A or B, so filling it stops new records but not
    // copies.
    const SmallDisk disk(top.path("state"));
    if (!disk.isMounted())
        GTEST_SKIP() << "a file system cannot be mounted here: " << std::strerror(errno);
    a.write("kept", "v1", kLongAgo);
    a.write("stays", "v1", kLongAgo);
    ASSERT_EQ(run().status, 0);

    // Filled after the first run, so that "kept" and "stays" already have records and "new" finds
    // no room for one.
    disk.fill();
    a.write("new", "v1", kLongAgo);
    b.write("kept", "v2");
    const Ending full = run();
    EXPECT_EQ(full.status, 1);
    EXPECT_THAT(full.output, HasSubstr("Not synchronised: new: the disk that holds the records, "
                                       + top.path("state").string() + "/keldo, is full\n"));
    EXPECT_THAT(full.output, Not(HasSubstr("In step")));

    disk.release();
    EXPECT_EQ(run().status, 0);
    EXPECT_EQ(visibleContents(a), visibleContents(b));
    EXPECT_EQ(b.read("new"), "v1");
    EXPECT_EQ(a.read("kept"), "v2");
    a.remove("new");
    b.remove("kept");
    // The removals prove the records made after the disk had room again: a file without one would
    // count as new on the side that still has it and be copied back.
    EXPECT_THAT(run(), FieldsAre(0, HasSubstr("In step: 2 removed.")));
    EXPECT_THAT(visibleContents(a), ElementsAre(Key("stays")));
    EXPECT_EQ(visibleContents(b), visibleContents(a));
}

TEST_P(Command, PassesOverWhatItCannotSynchroniseAndSaysSoOnce)
{
    const Folder outside = top.subfolder("outside");
    // Leaves the client's own files in both roots, so that the snapshots taken below already
    // include them.
    ASSERT_EQ(run().status, 0);
    a.write("linked/file", "x");
    b.link("linked", outside.path());
    a.write("back\\slash", "x");
    b.write("folder/bad\xFF", "x");
    a.link("new/dangling", "nowhere");
    const auto beforeA = a.contents(), beforeB = b.contents();
    ASSERT_EQ(::mkfifo(a.path("pipe").c_str(), 0600), 0);

    const std::string passedOver = "Passed over: back\\slash: its name holds a backslash\n"
                                   "Passed over: folder/bad?: its name is not in UTF-8\n"
                                   "Passed over: linked: it is a link\n"
                                   "Passed over: new/dangling: it is a link\n"
                                   "Passed over: pipe: it is a special file\n";
    // The two added are the folders "folder/" and "new/": they are carried over although the one
    // item in each is passed over.
    EXPECT_THAT(run(), FieldsAre(0, AllOf(HasSubstr(passedOver),
                                          EndsWith("In step; 5 passed over: 2 added.\n"))));
    EXPECT_THAT(run(), FieldsAre(0, passedOver + "In step; 5 passed over: nothing changed.\n"));

    EXPECT_TRUE(std::filesystem::is_fifo(a.path("pipe")));
    a.remove("pipe");
    auto afterA = beforeA, afterB = beforeB;
    afterA["folder/"];
    afterB["new/"];
    EXPECT_EQ(a.contents(), afterA);
    EXPECT_EQ(b.contents(), afterB);
    EXPECT_THAT(outside.contents(), IsEmpty());
}

TEST_P(Command, OnlyTheRootsOwnFolderIsItsOwn)
{
    a.write("project/.keldo/settings", "v1", kLongAgo);
    b.write("other/.keldo", "a file of the user's", kLongAgo);
    a.write("notes", "stays", kLongAgo);
    ASSERT_EQ(run().status, 0);
    EXPECT_EQ(b.read("project/.keldo/settings"), "v1");
    EXPECT_EQ(a.read("other/.keldo"), "a file of the user's");

    b.write("project/.keldo/settings", "v2");
    a.remove("other/.keldo");
    EXPECT_THAT(run(), FieldsAre(0, HasSubstr("In step: 1 updated, 1 removed.")));
    EXPECT_EQ(a.read("project/.keldo/settings"), "v2");
    EXPECT_FALSE(b.has("other/.keldo"));
    EXPECT_FALSE(b.has(".keldo/settings"));

    a.remove("project");
    // The three are project, project/.keldo and the settings file in it.
    EXPECT_THAT(run(), FieldsAre(0, HasSubstr("In step: 3 removed.")));
    EXPECT_THAT(visibleContents(b), ElementsAre(Key("notes"), Key("other/")));
}

TEST_P(Command, NamesWhatItPassesOverForTheLengthOfItsPath)
{
    // Paths of up to 4095 bytes are the system's; the engine takes fewer than 2048 characters.
    constexpr std::size_t kEngineLimit = 2048, kRoomForTheName = 150, kFolderName = 50;
    const std::string deep = std::string(kFolderName, 'd') + '/';
    std::string folder;
    // Each round adds 51 characters. The loop ends with a folder path of 1847 to 1897 characters,
    // so the name below gets 151 to 201, which keeps it under the 255 bytes a Linux file name may
    // have, and the whole path has exactly 2048, the first length refused.
    while (a.path(folder + deep).native().size() < kEngineLimit - kRoomForTheName)
        folder += deep;
    const std::string name(kEngineLimit - a.path(folder).native().size(), 'n');
    a.write(folder + name, "a file");
    a.write(folder + name + "x/inner", "in a folder");
    a.write(folder + "short", "y");

    const Ending ending = run();
    EXPECT_EQ(ending.status, 0);
    EXPECT_THAT(ending.output, HasSubstr("Passed over: " + folder + name
                                         + ": its path is too long\n"
                                           "Passed over: "
                                         + folder + name + "x: its path is too long\n"));
    EXPECT_THAT(ending.output, HasSubstr("In step; 2 passed over: "));
    EXPECT_EQ(b.read(folder + "short"), "y");
    EXPECT_FALSE(b.has(folder + name));
}

TEST_P(Command, CountsThePathOfItsRecordInTheLimitToo)
{
    constexpr std::size_t kEngineLimit = 2048, kRoom = 30, kFolderName = 50;
    const std::string deep = std::string(kFolderName, 'd') + '/';
    std::string folder;
    while (b.path(folder + deep).native().size() < kEngineLimit - 4 * kFolderName)
        folder += deep;
    // It fits both sides, A's path being the shorter.
    const std::string item =
        folder + std::string(kEngineLimit - kRoom - b.path(folder).native().size(), 'n');
    a.write(item, "x");

    // The item's path is 2018 characters long under B. With the 7 characters of "B 100%#" replaced
    // by 100, a path below the state folder has at least 2111 and is over the limit. With "s" it
    // has 2012, which leaves 35 for what the client puts in between.
    const QString longState(2 * kFolderName, 's');
    EXPECT_THAT(run({"--state", longState, "A", "B 100%#"}),
                FieldsAre(0, HasSubstr("Passed over: " + item + ": its path is too long\n")));
    EXPECT_FALSE(b.has(item));
    EXPECT_THAT(run({"--state", "s", "A", "B 100%#"}),
                FieldsAre(0, HasSubstr("A -> B  added      " + item + "\n")));
    EXPECT_EQ(b.read(item), "x");
}

TEST_P(Command, RefusesDangerousFoldersAndChangesNothing)
{
    a.write("inner/file", "x");
    run();
    // B is now a new, empty folder under the old name, without the mark of the last run. The last
    // case below depends on it.
    b.remove("");
    b.makeFolder("");
    // Taken of top as a whole, so it covers the records and any folder a refused run might create.
    const auto before = top.contents();

    const std::pair<QStringList, const char *> cases[] = {
        {{"A", "missing"}, "No such file"},
        {{"A", "A/inner/file"}, "not a folder"},
        {{"A", "A/inner"}, "lies inside"},
        {{"A", "./A"}, "it is named twice"},
        {{"--state", "A/state", "A", "B 100%#"}, "overlaps the records"},
        // Those would be missing along with the disk.
        {{"--state", "A/.keldo/state", "A", "B 100%#"}, "overlaps the records"},
        {{"A", "B 100%#"}, "Is its disk mounted?"},
    };
    for (const auto &[arguments, reason] : cases)
        EXPECT_THAT(run(arguments), FieldsAre(1, HasSubstr(reason)));
    EXPECT_EQ(top.contents(), before);
}

TEST_P(Command, ReachesNothingThroughARootsOwnFolderThatIsALink)
{
    a.write("file", "x");
    top.write("elsewhere/tmp/kept", "not the program's");
    // Clearing out old temporary files through this link would delete "kept", which is no file of
    // the client's.
    a.link(".keldo", top.path("elsewhere"));

    EXPECT_THAT(run(), FieldsAre(1, HasSubstr(".keldo cannot be looked at")));
    EXPECT_EQ(top.read("elsewhere/tmp/kept"), "not the program's");
    EXPECT_THAT(top.subfolder("elsewhere").contents(), SizeIs(2)) << "nothing left there";
}

TEST_P(Command, AnotherPairsRecordsDoNotPassForRemovals)
{
    a.write("file", "x");
    top.write("C/other", "y");
    // Both pairs keep their records in one state folder. If the records of A and B were used for A
    // and C, the absence of "file" from C would look like a removal and delete it from A.
    run({"--state", "shared", "A", "B 100%#"});
    EXPECT_EQ(run({"--state", "shared", "A", "C"}).status, 0);
    EXPECT_EQ(top.read("C/file"), "x");
}

TEST_P(Command, TwoPairsThatShareASideKeepTheirTemporaryFilesApart)
{
    const std::string big = patternOf(8 << 20);
    b.write("big", big);
    top.write("C/other", "z");
    a.write(".keldo/tmp/left", "by an earlier version");

    // Pair A and C runs while a file from B is on its way into A.
    std::optional<Ending> otherPair;
    // The second client runs from start to end inside the callback, while the first copy waits
    // halfway. If it cleared away the other pair's temporary files, "big" could not arrive whole.
    ActsOnce midway([](const auto &, std::optional<int> percent) { return percent.has_value(); },
                    [&] {
                        otherPair = run({"A", "C"});
                    });
    const syncfolders::Options options{a.path(), b.path(), top.path("state/keldo"), GetParam()};
    EXPECT_THAT(syncfolders::synchronise(options, midway).problems, IsEmpty());

    ASSERT_TRUE(otherPair);
    EXPECT_EQ(otherPair->status, 0);
    // Compared as a bool, so a failure does not print 8 MiB twice.
    EXPECT_TRUE(a.read("big") == big);
    EXPECT_EQ(top.read("C/other"), "z");
    EXPECT_FALSE(a.has(".keldo/tmp")) << "nobody's now";
}

TEST_P(Command, OnlyOneWorksOnAPairAtATime)
{
    run();
    // The lock is on the folder that holds the pair's records; the run above has made it.
    const auto records =
        std::ranges::find_if(std::filesystem::directory_iterator(top.path("state/keldo")),
                             std::filesystem::directory_iterator(),
                             [](const auto &entry) { return entry.is_directory(); });
    // A flock belongs to the open file, not to the path, so the client's own open of this folder
    // meets the lock.
    const int held = ::open(records->path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    EXPECT_THAT(run(), FieldsAre(1, HasSubstr("already")));
    ::close(held);
}

TEST_P(Command, ARefusalLeavesThePairFreeForTheNextRun)
{
    a.write("file", "x");
    run();
    const std::string mark = std::next(a.contents().begin())->first;
    ASSERT_THAT(mark, EndsWith(".synchronised"));
    // Without records and mark the pair starts afresh, so the next run has to write the mark and
    // fails on the folder in its place.
    std::filesystem::remove_all(top.path("state"));
    a.remove(mark);
    a.makeFolder(mark); // In the way of the mark, once the pair is locked.

    struct Quiet : syncfolders::Observer
    {
        void changed(const syncfolders::Change &) override {}
        bool working(const syncfolders::Path &, std::optional<int>) override { return true; }
    } quiet;
    // Both attempts run in this process. A client of its own would lose its lock at exit, and a
    // lock left behind by the failure would go unnoticed.
    const syncfolders::Options options{a.path(), b.path(), top.path("state/keldo"), GetParam()};
    EXPECT_THROW(syncfolders::synchronise(options, quiet), std::runtime_error);
    a.remove(mark);
    EXPECT_THAT(syncfolders::synchronise(options, quiet).problems, IsEmpty());
}

TEST_P(Command, StopsCleanlyWhenInterrupted)
{
    // More lines than a pipe holds: the program cannot finish before the signal is sent.
    for (int i = 0; i < 1500; ++i)
        a.write(std::string(200, 'n') + std::to_string(i), "x");
    QProcess process;
    start(process, {"A", "B 100%#"});
    // The first output shows that the run is under way. QProcess reads on only while it is waited
    // for, and 1500 lines of over 200 bytes make some 300,000, against the 65,536 a Linux pipe
    // usually holds.
    ASSERT_TRUE(process.waitForReadyRead(-1));
    ::kill(pid_t(process.processId()), SIGINT);

    // The shell's convention for a run ended by a signal, here 128 + 2 = 130. The client must
    // catch the signal and exit by itself, since finish fails on a death by signal.
    constexpr int kInterrupted = 128 + SIGINT;
    EXPECT_THAT(finish(process), FieldsAre(kInterrupted, HasSubstr("Cancelled: ")));
    EXPECT_THAT(b.contents(), Each(Key(Not(EndsWith(".tmp")))));
}

TEST_P(Command, RemovesNothingFromASideWhoseFilesAreAllGoneFromTheOther)
{
    a.write("docs/plan", "x", kLongAgo);
    a.write("docs/old/list", "y", kLongAgo);
    a.write("notes", "z", kLongAgo);
    ASSERT_EQ(run().status, 0);
    // What a killed upload leaves where the NAS stages them.
    const std::string staged = std::string(KELDO_STAGING_FOLDER) + "/part";
    // Such leftovers may neither be counted as files nor keep a side from counting as emptied.
    a.write(staged, "cut");
    b.write(staged, "cut");
    for (const auto &[emptied, kept] : {std::pair{a, b}, {b, a}}) {
        const auto before = visibleContents(kept);
        // The .keldo entries stay, the mark among them: without it the run would be refused for
        // another reason.
        for (const auto &entry : std::filesystem::directory_iterator(emptied.path())) {
            if (entry.path().filename().string().starts_with(".keldo"))
                continue;
            std::filesystem::remove_all(entry.path());
        }
        // Twice: it says the same until it is told.
        for (int attempt = 0; attempt < 2; ++attempt) {
            // Three files are counted: docs/plan, docs/old/list and notes. The folders docs and
            // docs/old are not.
            EXPECT_THAT(run(), FieldsAre(1, AllOf(HasSubstr("all 3 files in"),
                                                  HasSubstr("nothing was removed"),
                                                  HasSubstr("--confirm-empty"))));
            EXPECT_EQ(visibleContents(kept), before);
        }
        emptied.write("docs/plan", "x", kLongAgo); // Back as it was.
        emptied.write("docs/old/list", "y", kLongAgo);
        emptied.write("notes", "z", kLongAgo);
        ASSERT_THAT(run(), FieldsAre(0, "In step: nothing changed.\n"));
    }

    b.remove("notes");
    b.remove("docs/plan");
    EXPECT_THAT(run(), FieldsAre(0, HasSubstr("2 removed"))) << "one file is left";
    // Takes docs/old/list, the last file B had, so now the run is refused until told. Once
    // confirmed, three entries go from A: docs, docs/old and the list.
    b.remove("docs");
    EXPECT_EQ(run().status, 1);
    EXPECT_THAT(run({"--confirm-empty", "A", "B 100%#"}), FieldsAre(0, HasSubstr("3 removed")));
    EXPECT_THAT(visibleContents(a), IsEmpty());
}

TEST_P(Command, ExplainsItsUsage)
{
    EXPECT_THAT(run({"--help"}),
                FieldsAre(0, AllOf(StartsWith("Usage:"), HasSubstr("--confirm-empty"))));
    // A mistake in the command line ends with 2, a run that fails with 1. In the Nas round --nas
    // comes first and must not be counted as a folder.
    const std::pair<QStringList, std::string> wrong[] = {
        {{"A"}, "two folders are needed, A and B; 1 was given"},
        {{"A", "B", "C"}, "two folders are needed, A and B; 3 were given"},
        {{"-x", "A", "B"}, "there is no option -x"},
        {{"A", "B", "--state"}, "--state needs a folder"},
    };
    for (const auto &[arguments, what] : wrong) {
        EXPECT_THAT(run(arguments), FieldsAre(2, AllOf(StartsWith("syncfolders: " + what + "\n"),
                                                       HasSubstr("Usage:"))));
    }
}

TEST_P(Command, SaysThatASideIsReadOnly)
{
    const SmallDisk disk(b.path());
    // Read-only from the start: the client cannot make its own folder in B, so the run as a whole
    // is refused.
    if (!disk.isMounted() || !disk.setReadOnly(true))
        GTEST_SKIP() << "a file system cannot be mounted here: " << std::strerror(errno);
    a.write("notes", "v1", kLongAgo);
    EXPECT_THAT(run(), FieldsAre(1, AllOf(HasSubstr(b.path(".keldo").string()
                                                    + ": Read-only file system\n"),
                                          Not(HasSubstr("filesystem error")))));
    // One run on the writable disk gives B its mark and the pair its records. After that a
    // read-only side is a matter of single files, each named with its reason.
    ASSERT_TRUE(disk.setReadOnly(false));
    ASSERT_EQ(run().status, 0);

    ASSERT_TRUE(disk.setReadOnly(true));
    a.write("notes", "v2, a longer one");
    a.write("added", "new");
    const Ending ending = run();
    EXPECT_EQ(ending.status, 1);
    EXPECT_THAT(ending.output,
                AllOf(HasSubstr("Not synchronised: added: read-only file system\n"),
                      HasSubstr("Not synchronised: notes: read-only file system\n")));
    EXPECT_EQ(b.read("notes"), "v1");
}

TEST_P(Command, CarriesOverANameThatChangedItsKindOnOneSide)
{
    a.write("report", "a file", kLongAgo);
    a.write("photos/one", "1", kLongAgo);
    a.write("photos/two", "2", kLongAgo);
    a.write("photos/2019/three", "3", kLongAgo);
    ASSERT_EQ(run().status, 0);

    a.remove("report");
    a.write("report/part", "now a folder");
    b.remove("photos");
    b.write("photos", "now a file");
    // A file and a folder cannot have one name at once, so the removal comes before the addition.
    // Added are report/, report/part and photos; removed are the old report and five entries of
    // photos: the folder, one, two, 2019 and 2019/three.
    EXPECT_THAT(run(), FieldsAre(0, AllOf(HasSubstr("A -> B  removed    report\n"
                                                    "A -> B  added      report/\n"),
                                          HasSubstr("A <- B  removed    photos/\n"
                                                    "A <- B  added      photos\n"),
                                          EndsWith("In step: 3 added, 6 removed.\n"))));
    EXPECT_THAT(visibleContents(a), ElementsAre(Pair("photos", "now a file"), Key("report/"),
                                                Pair("report/part", "now a folder")));
    EXPECT_EQ(visibleContents(b), visibleContents(a));
    EXPECT_THAT(run(), FieldsAre(0, "In step: nothing changed.\n"));
}

TEST_P(Command, RemovesNothingWhereANameChangedItsKindAndWhatItWasChangedToo)
{
    a.write("report", "v1", kLongAgo);
    a.write("photos/one", "1", kLongAgo);
    a.write("photos/two", "2", kLongAgo);
    ASSERT_EQ(run().status, 0);

    // A turned "report" into a folder while B edited the file; further down, B turned "photos"
    // into a file while A added to the folder. Either way, going by the new kind would lose a
    // change.
    a.remove("report");
    a.write("report/part", "a folder now");
    b.write("report", "edited on B");
    b.remove("photos");
    b.write("photos", "a file now");
    a.write("photos/three", "new on A");
    a.write("fresh", "never synchronised"); // Nothing tells which side changed.
    b.write("fresh/inner", "never synchronised");
    const auto beforeA = visibleContents(a), beforeB = visibleContents(b);

    const std::string bothChanged = ": it became a file on one side and a folder on the other, "
                                    "and changed on the other side too; nothing was removed\n";
    // The second run shows that the first recorded nothing that would let it decide.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Ending ending = run();
        EXPECT_EQ(ending.status, 1);
        EXPECT_THAT(ending.output,
                    AllOf(HasSubstr("Not synchronised: fresh: it is a file on one side and a "
                                    "folder on the other, and nothing tells which side changed"),
                          HasSubstr("Not synchronised: photos" + bothChanged),
                          HasSubstr("Not synchronised: report" + bothChanged),
                          HasSubstr("Not in step")));
        EXPECT_EQ(visibleContents(a), beforeA);
        EXPECT_EQ(visibleContents(b), beforeB);
    }
}

TEST_P(Command, RemovesNothingFromASideThatLostAllItHeldWhateverTheOtherGained)
{
    a.write("plan", "x", kLongAgo);
    a.write("notes", "y", kLongAgo);
    a.write("list", "z", kLongAgo);
    ASSERT_EQ(run().status, 0);
    // B has lost every recorded file. A's new file and its edit of "notes" must not hide that, or
    // "list" and "plan" would be removed as two ordinary losses.
    for (const char *name : {"plan", "notes", "list"})
        b.remove(name);
    a.write("new", "written since");
    a.write("notes", "edited since");

    EXPECT_THAT(run(), FieldsAre(1, HasSubstr("nothing was removed")));
    EXPECT_THAT(visibleContents(a),
                ElementsAre(Key("list"), Key("new"), Pair("notes", "edited since"), Key("plan")));
}

TEST_P(Command, CarriesOverASideEmptiedWholeOnlyOnceTold)
{
    a.write("docs/plan", "x", kLongAgo);
    a.write("notes", "y", kLongAgo);
    ASSERT_EQ(run().status, 0);
    // Takes the .keldo folder with the mark too, unlike deleting the files one by one.
    b.remove("");
    b.makeFolder("");

    EXPECT_THAT(run(), FieldsAre(1, AllOf(HasSubstr("Is its disk mounted?"),
                                          HasSubstr("run again with --confirm-empty: every file "
                                                    "that has been synchronised is then removed"),
                                          HasSubstr("To start afresh instead, delete "))));
    EXPECT_THAT(visibleContents(a), SizeIs(3));
    EXPECT_EQ(run({"--confirm-empty", "A", "B 100%#"}).status, 0);
    EXPECT_THAT(visibleContents(a), IsEmpty());
    // Confirming once is enough: the mark is back, and this run needs no option.
    EXPECT_THAT(run(), FieldsAre(0, "In step: nothing changed.\n"));
}

TEST_P(Command, TakesBackARootThatLostItsMarkOnceTold)
{
    a.write("notes", "y", kLongAgo);
    a.write("plan", "x", kLongAgo);
    ASSERT_EQ(run().status, 0);
    a.remove(".keldo");
    b.remove("plan");

    EXPECT_THAT(run(), FieldsAre(1, AllOf(HasSubstr("lacks the mark"),
                                          HasSubstr("If it is that folder, run again with "
                                                    "--confirm-empty"),
                                          HasSubstr("To start afresh instead, delete "))));
    // The old records still count once confirmed: "plan" goes from A instead of coming back to B
    // as a new file.
    EXPECT_THAT(run({"--confirm-empty", "A", "B 100%#"}), FieldsAre(0, HasSubstr("1 removed")));
    EXPECT_THAT(visibleContents(a), ElementsAre(Key("notes")));
    EXPECT_THAT(run(), FieldsAre(0, "In step: nothing changed.\n"));
}

TEST_P(Command, ARecordSetAsideGoesBackOnlyWhereNoNewerOneTookItsPlace)
{
    a.write("notes", "v1", kLongAgo);
    ASSERT_EQ(run().status, 0);
    const auto records =
        std::ranges::find_if(std::filesystem::directory_iterator(top.path("state/keldo")),
                             std::filesystem::directory_iterator(),
                             [](const auto &entry) { return entry.is_directory(); });
    // As a run killed while it removed an older version leaves it.
    const Folder aside(records->path().string() + ".removing");
    // Says 99 bytes, where A's file will have 16 and B's has 2, so as the record in force it would
    // fit neither side.
    aside.write("notes", "FileSize=99\tMT_H=0\tMT_L=0\t");
    a.write("notes", "v2, edited since");

    // Put back, it would make both sides look changed.
    EXPECT_THAT(run(), FieldsAre(0, "A -> B  updated    notes\nIn step: 1 updated.\n"));
    EXPECT_THAT(visibleContents(b), ElementsAre(Pair("notes", "v2, edited since")));
}

TEST_P(Command, KeepsNoRecordOfACopyMadeWhileARootWasGone)
{
    a.write("kept", "x", kLongAgo);
    ASSERT_EQ(run().status, 0);
    a.write("new", "y", kLongAgo);

    // B is replaced as "new" is about to be copied; its own folder goes along, so that the copy
    // lands in the folder that stands in its place.
    const std::filesystem::path away = top.path("away");
    ActsOnce atTheCopy([](const auto &item, auto) { return item == "new"; },
                       [&] {
                           // With its .keldo moved along, the folder that stands in for B has the
                           // mark, so looking for the mark does not give the swap away.
                           std::filesystem::rename(b.path(), away);
                           b.makeFolder("");
                           std::filesystem::rename(away / ".keldo", b.path(".keldo"));
                       });
    const syncfolders::Options options{a.path(), b.path(), top.path("state/keldo"), GetParam()};
    EXPECT_THAT(syncfolders::synchronise(options, atTheCopy).problems,
                ElementsAre(Pair("", HasSubstr("went away during the run"))));
    std::filesystem::rename(b.path(".keldo"), away / ".keldo");
    b.remove("");
    std::filesystem::rename(away, b.path());

    // A record of the copy would make the absence of "new" from B look like a removal, and this
    // run would delete it from A.
    EXPECT_THAT(run(), FieldsAre(0, HasSubstr("A -> B  added      new\n")));
    EXPECT_EQ(b.read("new"), "y");
    EXPECT_EQ(a.read("new"), "y");
}

TEST_P(Command, StopsWhenARootsOwnFolderIsReplaced)
{
    a.write("kept", "x", kLongAgo);
    a.write("gone", "y", kLongAgo);
    ASSERT_EQ(run().status, 0);
    b.remove("gone");
    a.write("new", "z");

    ActsOnce atTheCopy([](const auto &item, auto) { return item == "new"; },
                       [&] {
                           // The name .keldo exists again at once, so looking for the name alone
                           // would not show that it is another folder.
                           a.rename(".keldo", "elsewhere");
                           a.makeFolder(".keldo");
                       });
    const syncfolders::Options options{a.path(), b.path(), top.path("state/keldo"), GetParam()};
    EXPECT_THAT(syncfolders::synchronise(options, atTheCopy).problems,
                Contains(Pair("", HasSubstr(a.path().string() + " went away during the run"))));
    // "gone" comes before "new" by name, yet its removal was still to come when "new" was
    // reported; the run must not carry it out.
    EXPECT_EQ(a.read("gone"), "y") << "nothing is removed after that";
}

} // namespace
