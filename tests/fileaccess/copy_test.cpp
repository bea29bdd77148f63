/*
 * Checks copies and moves of local files by comparing folder contents, permissions, write times
 * and result codes before and after. Transfers runs its tests both from a rooted connection and
 * from the null one; two derived fixtures hold what is true of one case alone. Across connections
 * the data pass through a loop that reports progress, and the tests use those reports to change
 * files, fill the cancel flag or inspect the folder in mid-copy. The recurring demand is that a
 * failed transfer to a path leaves the old destination and the source as they were.
 */
#include "localtree.h"
#include "support/firstread.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace testing;

namespace {

constexpr int64_t kMiB = 1 << 20;

/// A progress routine's context: records the calls, and lets a test act during one.
struct Progress
{
    using Call = std::pair<uint32_t, int64_t>; ///< Reason and position.

    // Static, as it is passed as a plain function pointer; the test's own Progress comes back
    // through the context argument.
    static uint32_t routine(int64_t total, int64_t position, int64_t, int64_t, uint32_t,
                            uint32_t reason, void *, void *, void *context)
    {
        auto &self = *static_cast<Progress *>(context);
        self.total = total;
        self.calls.emplace_back(reason, position);
        // The opening report at position 0 does not trigger the action. Later ones all do, so an
        // action meant to happen once has to see to that itself.
        if (position > 0 && self.midway)
            self.midway();
        return PROGRESS_CANCEL; // Which a local copy ignores.
    }

    std::function<void()> midway;
    std::vector<Call> calls;
    int64_t total = -1;
    // Its address goes to the copy, so setting it from midway takes effect while the copy runs.
    bool cancel = false;
};

/// Copies and moves to the null connection: across connections from the rooted one, else within.
class Transfers : public LocalTree
{
protected:
    uint32_t copy(std::string_view from, std::string_view to, uint32_t flags = 0)
    {
        // The temporary returned by open lives until the whole expression ends, so the source
        // stays open for the length of the copy.
        return copy(open(from), to, flags);
    }

    // When copied is given, success hands back an open handle to the new file, which the caller
    // must close. Left null, no handle is asked for.
    uint32_t copy(HANDLE source, std::string_view to, uint32_t flags = 0, HANDLE *copied = nullptr)
    {
        return MelkoCopyFileToPath(source, nullptr, tree.widePath(to).c_str(), Progress::routine,
                                   &progress, &progress.cancel, flags, false, {}, copied);
    }

    // Takes the source by rvalue because a successful move uses up its handle. The check below
    // holds each success to having cleared it; after a failure the wrapper may still hold it.
    static uint32_t move(Opened &&source, const std::wstring &to, uint32_t flags = 0)
    {
        const uint32_t result =
            MelkoMoveFileToPath(&source.handle, nullptr, to.c_str(), flags, false, {}, {});
        EXPECT_TRUE(result != ERROR_SUCCESS || !source.handle);
        return result;
    }

    uint32_t move(std::string_view from, std::string_view to) const
    {
        return move(open(from), tree.widePath(to));
    }

    // The default CREATE_ALWAYS empties an existing file as it opens it. Tests that need the old
    // content at the start of the transfer pass OPEN_EXISTING.
    Opened openTarget(std::string_view name, uint32_t disposition = CREATE_ALWAYS) const
    {
        return Opened(nullptr, tree.widePath(name), {kReadWrite, disposition});
    }

    // A failed stat leaves the zeroed structure, so a missing file reads as mode 0, which no test
    // here expects.
    mode_t modeOf(std::string_view name) const
    {
        struct stat status = {};
        ::stat(tree.path(name).c_str(), &status);
        return status.st_mode & ACCESSPERMS;
    }

    Progress progress;
};
ON_BOTH_LOCAL_CONNECTIONS(Transfers);

// The source is opened through the rooted connection and the destination through the null one, so
// the two sides differ.
class AcrossConnections : public Transfers
{
};
INSTANTIATE_TEST_SUITE_P(, AcrossConnections, Values(true));

// Source and destination both use the null connection.
class WithinAConnection : public Transfers
{
};
INSTANTIATE_TEST_SUITE_P(, WithinAConnection, Values(false));

TEST_P(Transfers, ACopyReplacesUnlessToldNotTo)
{
    tree.write("source", "new");
    tree.write("dest", "the old one");
    // The refusal has a different code on each connection, but the old file must survive both.
    EXPECT_EQ(copy("source", "dest", COPY_FILE_FAIL_IF_EXISTS),
              connection ? ERROR_ALREADY_EXISTS : ERROR_CANNOT_COPY);
    EXPECT_EQ(tree.read("dest"), "the old one");

    HANDLE copied = nullptr;
    EXPECT_EQ(copy(open("source"), "dest", 0, &copied), ERROR_SUCCESS);
    // The handle must name the final destination, not whatever name the data were written under.
    EXPECT_EQ(MelkoGetFilePathName(copied, true), tree.widePath("dest"));
    EXPECT_EQ(MelkoCloseFile(copied), ERROR_SUCCESS);
    EXPECT_THAT(tree.contents(), ElementsAre(Pair("dest", "new"), Pair("source", "new")));
}

TEST_P(Transfers, AMoveReplacesAndKeepsTheWriteTime)
{
    tree.write("source", "new", kLongAgo);
    tree.write("dest", "the old one");
    EXPECT_EQ(move("source", "dest"), ERROR_SUCCESS);
    // The exact listing also shows that the source is gone and no intermediate file is left.
    EXPECT_THAT(tree.contents(), ElementsAre(Pair("dest", "new")));
    EXPECT_EQ(tree.time("dest"), kLongAgo);
}

TEST_P(Transfers, AReplacedFileHasThePermissionsOfItsSource)
{
    const Unprivileged user(top);
    // The new version grows beside the old, readable by its owner alone until it is whole.
    std::vector<mode_t> modesWhileArriving;
    progress.midway = [&] {
        for (const auto &[name, content] : tree.contents()) {
            if (name != "source" && name != "dest")
                modesWhileArriving.push_back(modeOf(name));
        }
    };
    // The destination's mode 0604 is none of these, so the mode found afterwards must have come
    // from the source.
    for (const mode_t mode : {0600, 0640, 0400}) {
        for (const bool moves : {false, true}) {
            tree.write("source", "private");
            tree.setMode("source", mode);
            tree.write("dest", "old");
            tree.setMode("dest", 0604);
            HANDLE copied = nullptr;
            modesWhileArriving.clear();
            EXPECT_EQ(moves ? move("source", "dest") : copy(open("source"), "dest", 0, &copied),
                      ERROR_SUCCESS);
            // A move hands back no handle, so copied is still null and closing it is refused.
            EXPECT_EQ(MelkoCloseFile(copied), moves ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS);
            EXPECT_EQ(tree.read("dest"), "private");
            EXPECT_EQ(modeOf("dest"), mode);
            // Only copies across connections report progress. The seven bytes of the source make
            // one chunk, hence one look and one mode in the list.
            if (!moves && connection) {
                EXPECT_THAT(modesWhileArriving, ElementsAre(S_IRUSR | S_IWUSR));
            }
            // A copy leaves its source in place, and an ordinary user could not rewrite one left
            // at 0400 in the next round.
            tree.remove("source");
            tree.remove("dest");
        }
    }
}

TEST_P(Transfers, AFileSentOntoItselfSurvives)
{
    tree.write("file", "only copy");
    tree.link("link", "file");
    // Emptying the destination first would destroy the source here. Copies are refused, while the
    // moves below succeed with nothing changed, also when a link is what makes the two names one
    // file.
    EXPECT_EQ(copy("file", "file"), ERROR_CANNOT_COPY);
    EXPECT_EQ(copy("file", "link"), ERROR_CANNOT_COPY);
    EXPECT_EQ(move("file", "./file"), ERROR_SUCCESS);
    EXPECT_EQ(move("link", "file"), ERROR_SUCCESS);
    // OPEN_EXISTING matters: the default would empty the file before the move began.
    EXPECT_EQ(MelkoMoveFile(open("file"), openTarget("file", OPEN_EXISTING), 0, {}, {}),
              ERROR_SUCCESS);
    EXPECT_EQ(tree.read("file"), "only copy");
}

TEST_P(Transfers, AVanishedSourceLeavesTheDestinationAlone)
{
    tree.write("source", "new");
    tree.write("dest", "old");
    Opened source = open("source");
    // The open handle outlives the name on Linux, so its data may still be readable; the transfers
    // must fail all the same.
    tree.remove("source");
    EXPECT_NE(copy(source, "dest"), ERROR_SUCCESS);
    EXPECT_NE(MelkoMoveFile(source, openTarget("dest", OPEN_EXISTING), 0, {}, {}), ERROR_SUCCESS);
    EXPECT_TRUE(isAbsent(move(std::move(source), tree.widePath("dest"))));
    EXPECT_THAT(tree.contents(), ElementsAre(Pair("dest", "old")));
}

TEST_P(Transfers, AnExistingFolderIsNeverEmptiedOrReplaced)
{
    tree.write("file", "x");
    tree.write("source/inner", "x");
    tree.write("dest/precious", "x");
    tree.makeFolder("empty");
    const auto before = tree.contents();
    const How folder{FILE_LIST_DIRECTORY};

    EXPECT_EQ(copy(open("source", folder), "dest"),
              connection ? ERROR_NOT_SUPPORTED : ERROR_CANNOT_COPY);
    // The empty folder is tried as well because a plain POSIX rename of a folder onto an empty one
    // succeeds and replaces it.
    for (const char *target : {"dest", "empty"}) {
        EXPECT_EQ(move(open("source", folder), tree.widePath(target)),
                  connection ? ERROR_NOT_SUPPORTED : MELKO_ERROR_MOVE_FAILED);
        EXPECT_NE(move("file", target), ERROR_SUCCESS);
    }
    EXPECT_NE(move(open("source", folder), tree.widePath("file")), ERROR_SUCCESS);
    EXPECT_EQ(tree.contents(), before);
}

TEST_P(Transfers, AMoveBetweenHandlesLeavesNothingOfTheOldContent)
{
    tree.write("source", "new");
    tree.write("dest", "the longer old one");
    // The target is opened without being emptied, so the move must itself cut off what lies beyond
    // the three new bytes.
    EXPECT_EQ(MelkoMoveFile(open("source"), openTarget("dest", OPEN_EXISTING), 0, {}, {}),
              ERROR_SUCCESS);
    EXPECT_THAT(tree.contents(), ElementsAre(Pair("dest", "new")));
}

TEST_P(WithinAConnection, AFailedCopyLeavesTheOldFile)
{
    tree.write("source", "too much for the disk");
    tree.write("dest", "old");
    const auto before = tree.contents();
    // The source has 21 bytes, more than the limit of 5, so the copy fails partway and must also
    // clear away what it had written.
    const FullDisk disk(5);
    EXPECT_EQ(copy("source", "dest"), ERROR_CANNOT_COPY);
    EXPECT_EQ(tree.contents(), before);
}

// Here the copy reports nothing, so its first read is held to look at what it is writing.
TEST_P(WithinAConnection, TheNewVersionGrowsBesideTheOldReadableByItsOwnerAlone)
{
    tree.write("source", "shared");
    tree.setMode("source", 0644);
    tree.write("dest", "old");
    std::vector<mode_t> modesWhileArriving;
    {
        const AtFirstRead look(tree.path("source"), [&] {
            for (const auto &entry : std::filesystem::directory_iterator(tree.path())) {
                const std::string name = entry.path().filename();
                // Picks out the intermediate file by its name, which leaves out source and dest.
                if (name.starts_with("keldo") && name.ends_with(".tmp"))
                    modesWhileArriving.push_back(modeOf(name));
            }
        });
        if (!look.isWatching())
            GTEST_SKIP() << "reads cannot be held here";
        EXPECT_EQ(copy("source", "dest"), ERROR_SUCCESS);
        // Makes sure the look took place, as otherwise the list of modes would say nothing about
        // the copy.
        ASSERT_TRUE(look.hasActed());
    }
    EXPECT_THAT(modesWhileArriving, ElementsAre(S_IRUSR | S_IWUSR));
    EXPECT_EQ(modeOf("dest"), 0644u);
}

TEST_P(WithinAConnection, FoldersMoveWholeAndAProtectedFileIsNotReplaced)
{
    tree.write("old/inner", "x");
    // The trailing slash names a folder that does not exist yet; the moved folder takes that name
    // instead of landing inside it.
    EXPECT_EQ(move(open("old", {FILE_LIST_DIRECTORY}), tree.widePath("new/")), ERROR_SUCCESS);
    EXPECT_THAT(tree.contents(), ElementsAre(Key("new/"), Pair("new/inner", "x")));

    tree.write("file", "y");
    const Unprivileged user(top);
    // Replacing a name takes write permission on the folder that holds it, so the folder is
    // protected and not the file.
    tree.setMode("new", 0500);
    EXPECT_EQ(move("file", "new/inner"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(move("file", "missing/file"), MELKO_ERROR_MOVE_FAILED);
    EXPECT_EQ(tree.read("file"), "y");
}

TEST_P(WithinAConnection, AMoveToAnotherFileSystemKeepsTheWriteTimeOrBothFiles)
{
    struct stat here, there;
    // A rename cannot cross file systems, so this needs two devices to make the move copy the
    // data.
    if (::stat(tree.path().c_str(), &here) || ::stat("/dev/shm", &there)
        || here.st_dev == there.st_dev)
        GTEST_SKIP() << "needs a second file system";
    const TempFolder elsewhere("/dev/shm");
    tree.write("source", "more than fits", kLongAgo);
    elsewhere.write("dest", "old");
    {
        // The limit ends with this block. The second move then succeeds with the full text, which
        // shows that the failed one kept the source.
        const FullDisk disk(5);
        EXPECT_EQ(move(open("source"), elsewhere.widePath("dest")), MELKO_ERROR_MOVE_FAILED);
    }
    EXPECT_THAT(elsewhere.contents(), ElementsAre(Pair("dest", "old")));

    EXPECT_EQ(move(open("source"), elsewhere.widePath("dest")), ERROR_SUCCESS);
    EXPECT_EQ(elsewhere.read("dest"), "more than fits");
    EXPECT_EQ(elsewhere.time("dest"), kLongAgo);
    EXPECT_FALSE(tree.has("source"));
}

// Here the destination's handle writes to the source's own data, as another program could while
// the copy runs: the source then is no longer what the copy started from, and must stay.
TEST_P(AcrossConnections, AMoveBetweenHandlesKeepsASourceWrittenToMeanwhile)
{
    tree.write("source", "only copy");
    // A second name for the same data, through which the destination's handle is opened. The name
    // is then given to an unrelated file, so comparing paths would find two different files
    // although the handle still writes to the source.
    ASSERT_EQ(::link(tree.path("source").c_str(), tree.path("alias").c_str()), 0);
    const Opened writer = openTarget("alias", OPEN_EXISTING);
    tree.remove("alias");
    tree.write("alias", "another file");
    // Sets both times far back, so that a write during the copy is sure to change the write time.
    const timespec longAgo[] = {{.tv_sec = 1'000'000'000}, {.tv_sec = 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, tree.path("source").c_str(), longAgo, 0), 0);

    EXPECT_EQ(MelkoMoveFile(open("source"), writer, 0, {}, {}), ERROR_INVALID_DATA);
    EXPECT_EQ(tree.read("source"), "only copy");
}

// An editor that saves by renaming a new file over the old leaves the open source behind its path.
TEST_P(AcrossConnections, AMoveKeepsTheFileSavedOverItsSourceSinceItWasOpened)
{
    for (const bool toPath : {false, true}) {
        SCOPED_TRACE(toPath);
        // Of one size, so that the copy cannot tell them apart by that.
        tree.write("source", "old version");
        Opened source = open("source");
        tree.write("saved", "saved since");
        // The open handle keeps the old version while the path now names the new one. Deleting the
        // source by its path after copying would lose the newer file.
        std::filesystem::rename(tree.path("saved"), tree.path("source"));
        EXPECT_EQ(toPath ? move(std::move(source), tree.widePath("dest"))
                         : MelkoMoveFile(source, openTarget("dest"), 0, {}, {}),
                  ERROR_INVALID_DATA);
        EXPECT_EQ(tree.read("source"), "saved since");
        tree.remove("dest");
    }
}

// The copy writes into the destination itself, private to its owner while the data arrive.
TEST_P(AcrossConnections, AFailedCopyLeavesTheDestinationsPermissionsAsTheyWere)
{
    tree.write("source", patternOf(2 * kMiB));
    tree.write("dest", "old");
    tree.setMode("dest", 0664);
    // The flag kept in the lambda lets the source grow only at the first report, after 1 MiB. The
    // copy began with 2 MiB and finds 3, which fails it with ERROR_INVALID_DATA.
    progress.midway = [&, grown = false]() mutable {
        if (!std::exchange(grown, true))
            tree.write("source", patternOf(3 * kMiB));
    };
    EXPECT_EQ(MelkoCopyFile(open("source"), openTarget("dest", OPEN_EXISTING), Progress::routine,
                            &progress, &progress.cancel, 0, {}),
              ERROR_INVALID_DATA);
    EXPECT_EQ(modeOf("dest"), 0664u);
}

TEST_P(AcrossConnections, TheLoopReportsEveryMebibyte)
{
    const std::string data = patternOf(2 * kMiB + 5);
    tree.write("source", data);
    EXPECT_EQ(copy("source", "dest"), ERROR_SUCCESS);
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of data.
    EXPECT_TRUE(tree.read("dest") == data);
    EXPECT_EQ(progress.total, 2 * kMiB + 5);
    // For 2 MiB + 5 bytes the reports come at 0, 1 MiB, 2 MiB and the end, the last for a chunk of
    // 5 bytes. An empty file, below, still gets a finished chunk at position 0.
    EXPECT_THAT(progress.calls,
                ElementsAre(Pair(CALLBACK_STREAM_SWITCH, 0), Pair(CALLBACK_CHUNK_FINISHED, kMiB),
                            Pair(CALLBACK_CHUNK_FINISHED, 2 * kMiB),
                            Pair(CALLBACK_CHUNK_FINISHED, 2 * kMiB + 5)));

    progress = {};
    tree.write("source", "");
    EXPECT_EQ(copy("source", "dest"), ERROR_SUCCESS);
    EXPECT_THAT(progress.calls,
                ElementsAre(Pair(CALLBACK_STREAM_SWITCH, 0), Pair(CALLBACK_CHUNK_FINISHED, 0)));
}

TEST_P(AcrossConnections, TheCancelFlagStopsTheLoop)
{
    tree.write("source", patternOf(2 * kMiB));
    progress.midway = [&] { progress.cancel = true; };
    HANDLE copied = nullptr;
    EXPECT_EQ(copy(open("source"), "dest", 0, &copied), ERROR_REQUEST_ABORTED);
    EXPECT_EQ(copied, nullptr);

    progress.cancel = false;
    // Between two handles the cancelled copy returns success and leaves the first MiB in the
    // destination, unlike the copy to a path above. The result code alone does not tell a caller
    // that the file is partial.
    EXPECT_EQ(MelkoCopyFile(open("source"), openTarget("dest"), Progress::routine, &progress,
                            &progress.cancel, 0, {}),
              ERROR_SUCCESS);
    EXPECT_EQ(std::ssize(*tree.read("dest")), kMiB);
}

TEST_P(AcrossConnections, AFileThatACopyReplacesStaysWholeUntilTheNewOneHasArrived)
{
    const std::string data = patternOf(2 * kMiB);
    tree.write("source", data);
    tree.write("dest", "old");
    const auto before = tree.contents();
    {
        // The first of the two chunks fits and the second does not, so the failure comes after
        // data have arrived.
        const FullDisk disk(kMiB);
        EXPECT_EQ(copy("source", "dest"), ERROR_DISK_FULL);
    }
    EXPECT_EQ(tree.contents(), before);

    HANDLE copied = nullptr;
    progress.midway = [&] { progress.cancel = true; };
    EXPECT_EQ(copy(open("source"), "dest", 0, &copied), ERROR_REQUEST_ABORTED);
    EXPECT_EQ(copied, nullptr);
    EXPECT_EQ(tree.contents(), before);

    // Also clears the cancel flag set by the copy before.
    progress = {};
    // Runs at 1 MiB and again at 2 MiB, so the old file must still be there after the last chunk
    // has been reported.
    progress.midway = [&] { EXPECT_EQ(tree.read("dest"), "old"); };
    EXPECT_EQ(copy(open("source"), "dest", 0, &copied), ERROR_SUCCESS);
    EXPECT_EQ(MelkoGetFilePathName(copied, true), tree.widePath("dest"));
    EXPECT_EQ(MelkoCloseFile(copied), ERROR_SUCCESS);
    EXPECT_THAT(tree.contents(), ElementsAre(Key("dest"), Key("source")));
    EXPECT_TRUE(tree.read("dest") == data);
}

TEST_P(AcrossConnections, AShortReadOrWriteFailsTheCopyAndAMoveKeepsBothFiles)
{
    tree.write("source", patternOf(2 * kMiB));
    // The next read starts at 1 MiB, far beyond the 22 bytes left, and gets nothing. The shrunken
    // source still exceeds the limit of 5 used below.
    progress.midway = [&] { tree.write("source", "shrunk in the meantime"); };
    EXPECT_EQ(copy("source", "copy"), ERROR_READ_FAULT);

    progress = {};
    tree.write("dest", "old");
    const FullDisk disk(5);
    EXPECT_EQ(copy("source", "copy"), ERROR_DISK_FULL);
    // Opening the target creates the file, which is why copy appears in the final listing; the
    // copies to a path leave nothing there.
    EXPECT_EQ(MelkoMoveFile(open("source"), openTarget("copy"), 0, {}, {}), ERROR_DISK_FULL);
    EXPECT_EQ(move("source", "dest"), ERROR_DISK_FULL);
    EXPECT_EQ(move(open("source"), tree.widePath("dest"), COPY_FILE_FAIL_IF_EXISTS),
              ERROR_ALREADY_EXISTS);
    EXPECT_EQ(copy(open("source", {.openHandle = false}), "dest"), ERROR_NOT_SUPPORTED);
    EXPECT_THAT(tree.contents(), ElementsAre(Key("copy"), Pair("dest", "old"), Key("source")));
}

TEST_P(AcrossConnections, ChunksAreCutAndJoinedInAnyOrder)
{
    tree.write("source", "0123456789");
    const Opened source = open("source"), joined = openTarget("joined");
    const auto cut = [&](int64_t size, uint32_t index) {
        return MelkoCopyFileToChunk(source, openTarget("chunk"), Progress::routine, &progress, {},
                                    0, {}, size, index);
    };
    // With pieces of 4, index 2 covers the last two bytes at offset 8, index 0 covers 0 to 3 and
    // index 1 covers 4 to 7. The last piece goes first, so joining has to place data by offset and
    // not append.
    for (const uint32_t index : {2, 0, 1}) {
        ASSERT_EQ(cut(4, index), ERROR_SUCCESS);
        ASSERT_EQ(MelkoCopyFileFromChunk(open("chunk"), joined, Progress::routine, &progress, {}, 0,
                                         {}, 10, 4, index),
                  ERROR_SUCCESS);
    }
    EXPECT_EQ(tree.read("joined"), "0123456789");
    // Keeps the first round, two reports from the cut and two from the join. Positions count
    // within the whole file: index 2 starts at 2 * 4 = 8 and ends at 10.
    progress.calls.resize(4);
    EXPECT_THAT(progress.calls, ElementsAre(Pair(1, 8), Pair(0, 10), Pair(1, 8), Pair(0, 10)));
    // Index 3 would start at 12, past the end of the 10 bytes. Two lines down, the offset 2 *
    // INT64_MAX does not fit in 64 bits and must be refused, not wrapped around.
    EXPECT_EQ(cut(4, 3), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(cut(-4, 0), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(cut(INT64_MAX, 2), ERROR_INVALID_PARAMETER);
}

} // namespace
