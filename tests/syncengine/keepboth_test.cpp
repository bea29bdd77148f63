// With TOLVA_KEEP_EXISTING a file that changed on both sides survives in both versions.

#include "routes.h"

#include <QDate>

namespace {

constexpr uint32_t kKeepBoth = TOLVA_KEEP_EXISTING | TOLVA_COPY_CONFLICT;
// With the third flag the roles turn round: the source's version takes the name and the
// destination's moves to `conflictName`. With kKeepBoth alone the destination's version keeps the
// name and the newcomer gets a number.
constexpr uint32_t kRenameLoser = kKeepBoth | TOLVA_CONFLICT_RENAME;

// The sizes differ, so a record's size alone tells which version it describes. kOurs is twice the
// kMiB that the full-disk tests leave, so its copy cannot be finished there.
const std::string kOurs = patternOf(2 * kMiB, 1), kTheirs = patternOf(5000, 2);

// Starts each test with a file that both sides changed. The first copy leaves both sides and the
// view record at "in step"; the two writes after it carry later times, ten seconds apart, so
// neither side matches the record any more and the next job finds a conflict.
struct Conflict : RouteTest
{
    Conflict()
    {
        source.write("a.txt", "in step", kLongAgo);
        copy();
        source.write("a.txt", kOurs, kLongAgo + 10);
        dest.write("a.txt", kTheirs, kLongAgo + 20);
    }

    // Built before the constructor body runs, from the route that the base already holds. A
    // destination on the NAS gets " by " before the tag, the others " from ".
    const std::string conflictName =
        "a(Conflicted copy " + QDate::currentDate().toString(Qt::ISODate).toStdString()
        + (route.ends == Route::ToNas ? " by " : " from ") + kConflictTag + ").txt";
};

/// The view record after `named` kept the name and `beside` took a number: it has the stamp of
/// `beside`, which stands on both sides.
std::string pairRecordOf(const std::string &named, int64_t namedTime, const std::string &beside,
                         int64_t besideTime)
{
    // For kTheirs at +20 with kOurs beside it at +10, the plain part gives 2097152 bytes and the
    // time +10. After it come KeptPair=5000, the time +20, 2097152 and the time +10, parted by
    // commas and closed by a tab.
    return recordOf(beside.size(), besideTime) + "KeptPair=" + std::to_string(named.size()) + ','
           + std::to_string(namedTime) + ',' + std::to_string(beside.size()) + ','
           + std::to_string(besideTime) + '\t';
}

using KeepBoth = Conflict;
ON_ROUTES(KeepBoth, testing::ValuesIn(kAllRoutes));

/// A keep-both file job as a client runs it on a reported conflict, then every kind of later job.
struct KeptPair : Conflict
{
    // The plain copy comes first, because the keep-both job answers a conflict that was already
    // reported. A failed ASSERT leaves only this helper, not the test that called it, so the rest
    // of the test still runs.
    void keepBoth(uint32_t moreFlags)
    {
        copy();
        ASSERT_EQ(endOf("a.txt").syncStatus, TOLVA_SYNC_CONFLICT);
        copy({.flags = kSyncFile | kKeepBoth | moreFlags, .name = "a.txt"});
        ASSERT_TRUE(filesOf(dest) == kept);
        EXPECT_EQ(viewRecord("a.txt"), pairRecordOf(kTheirs, kLongAgo + 20, kOurs, kLongAgo + 10));
    }

    /// Runs every kind of job in every direction, with and without a scan, and expects each to
    /// say `status` of "a.txt" for that direction (two-way, to the destination, to the source)
    /// and to copy nothing.
    void expectEveryJobToLeaveIt(std::array<uint32_t, 3> status,
                                 const std::vector<uint32_t> &jobs = {kSyncTree, kSyncFile,
                                                                      kSyncTree | kKeepBoth})
    {
        for (const uint32_t job : jobs) {
            for (const uint32_t scan : {0u, TOLVA_OP_SCAN}) {
                for (const uint32_t direction :
                     {TOLVA_SYNC_DIRECTION_BOTH, TOLVA_SYNC_DIRECTION_TO_DEST,
                      TOLVA_SYNC_DIRECTION_TO_SRC}) {
                    SCOPED_TRACE(testing::Message() << "flags " << std::hex << (job | scan)
                                                    << " direction " << direction);
                    const Contents before = filesOf(dest), here = filesOf(source);
                    const bool isFileJob = job & TOLVA_JOB_FILE;
                    copy({.flags = job | scan,
                          .name = isFileJob ? "a.txt" : "",
                          .direction = direction});
                    EXPECT_EQ(copied(), Lines());
                    // The direction itself is the index, so this relies on the three constants
                    // being 0, 1 and 2 in the order of `status`.
                    EXPECT_EQ(endOf("a.txt").syncStatus, status[direction]);
                    if (scan) {
                        EXPECT_EQ(last(TOLVA_STATE_SCAN_FILE_END, "a.txt").syncStatus,
                                  status[direction]);
                    }
                    EXPECT_TRUE(filesOf(source) == here);
                    EXPECT_TRUE(filesOf(dest) == before);
                }
            }
        }
    }

    /// The same job from the destination's side.
    void reversed(const std::function<void()> &job)
    {
        // Only the two trees change places; the view stays, so the job works on the same records.
        // The swap back is needed because the callers go on naming the sides as before.
        std::swap(source, dest);
        job();
        std::swap(source, dest);
    }

    /// A removal at the source replayed on the destination; answers the replay's status.
    uint32_t replayRemoval()
    {
        source.remove("a.txt");
        run({.flags = TOLVA_JOB_FILE | TOLVA_OP_REMOVE | TOLVA_USE_VIEW, .name = "a.txt"});
        return reports.back().status;
    }

    const Contents kept{{"a.txt", kTheirs}, {"a-1.txt", kOurs}};
};
ON_ROUTES(KeptPair, testing::ValuesIn(kAllRoutes));

// The destination holds what the source lacks: its version under the name.
constexpr std::array<uint32_t, 3> kToSource{TOLVA_SYNC_TO_SRC, TOLVA_SYNC_SKIP, TOLVA_SYNC_TO_SRC};

// The record's plain part matches the source's a.txt and its pair matches the destination's, so
// neither counts as edited and only the destination's version is left to go over.
TEST_P(KeptPair, NoLaterJobOverwritesEitherVersion)
{
    keepBoth(0);
    expectEveryJobToLeaveIt(kToSource);

    // Then an edit at the destination is what it would be for any file.
    dest.write("a.txt", "edited there", kLongAgo + 30);
    copy({.flags = kSyncTree | TOLVA_OP_SCAN});
    EXPECT_EQ(copied(), Lines());
    EXPECT_EQ(endOf("a.txt").syncStatus, TOLVA_SYNC_TO_SRC);
    EXPECT_EQ(last(TOLVA_STATE_SCAN_FILE_END, "a.txt").syncStatus, TOLVA_SYNC_TO_SRC);

    source.write("a.txt", "edited here", kLongAgo + 40);
    copy();
    EXPECT_EQ(endOf("a.txt").syncStatus, TOLVA_SYNC_CONFLICT);
    EXPECT_EQ(dest.read("a.txt"), "edited there");
}

TEST_P(KeptPair, AScanInTheKeepBothJobLooksAtTheNamedFile)
{
    keepBoth(TOLVA_OP_SCAN);
    const Report scanned = last(TOLVA_STATE_SCAN_FILE_END, "a.txt");
    EXPECT_EQ(scanned.dest, dest.at("a.txt"));
    EXPECT_EQ(scanned.syncStatus, TOLVA_SYNC_TO_SRC);
    expectEveryJobToLeaveIt(kToSource);
}

TEST_P(KeptPair, AnEditAtTheSourceIsAConflictThatKeepsBoth)
{
    keepBoth(0);
    source.write("a.txt", "edited here", kLongAgo + 30);
    constexpr uint32_t kConflict = TOLVA_SYNC_CONFLICT;
    // Jobs with the keep-both flags would keep it beside: see below.
    expectEveryJobToLeaveIt({kConflict, kConflict, TOLVA_SYNC_SKIP}, {kSyncTree, kSyncFile});
    EXPECT_TRUE(dest.read("a.txt") == kTheirs);

    copy({.flags = kSyncFile | kKeepBoth, .name = "a.txt"});
    EXPECT_TRUE(filesOf(dest)
                == (Contents{{"a.txt", kTheirs}, {"a-1.txt", kOurs}, {"a-2.txt", "edited here"}}));
}

// The removed a.txt held kOurs, whereas the destination's a.txt is kTheirs, which the source did
// not have. The replay therefore succeeds without deleting anything.
TEST_P(KeptPair, ARemovalAtTheSourceKeepsTheVersionThatKeptTheName)
{
    keepBoth(0);
    EXPECT_EQ(replayRemoval(), TOLVA_STATUS_NONE);
    EXPECT_TRUE(filesOf(dest) == kept);
}

TEST_P(KeptPair, ARemovalOfItsFolderAtTheSourceKeepsBothVersions)
{
    // The pair's record as this release writes it, and as the last one did.
    for (const std::string folder : {"now", "before"}) {
        SCOPED_TRACE(folder);
        const std::string file = folder + "/b.txt";
        source.write(file, "in step", kLongAgo);
        copy({.flags = kSyncFile, .name = file});
        source.write(file, "ours", kLongAgo + 10);
        dest.write(file, "theirs", kLongAgo + 20);
        copy({.flags = kSyncFile | kKeepBoth, .name = file});
        ASSERT_EQ(dest.read(folder + "/b-1.txt"), "ours");
        if (folder == "before") {
            // Both forms have the same pair, 6 bytes for "theirs" and 4 for "ours". They differ in
            // the plain part: here it describes the file that kept the name, where pairRecordOf
            // describes the one beside it.
            view.write(file + kViewSuffix, recordOf(6, kLongAgo + 20) + "KeptPair=6,"
                                               + std::to_string(kLongAgo + 20) + ",4,"
                                               + std::to_string(kLongAgo + 10) + '\t');
        }

        source.remove(folder);
        run({.flags = TOLVA_JOB_DIRECTORY | TOLVA_OP_REMOVE | TOLVA_USE_VIEW, .name = folder});
        EXPECT_EQ(dest.subfolder(folder).contents(),
                  (Contents{{"b.txt", "theirs"}, {"b-1.txt", "ours"}}));
    }
}

// Going the other way overwrites the source's kOurs, so a-1.txt travels along and that version
// survives there under its number.
TEST_P(KeptPair, FromTheDestinationItsVersionGoesOverAndBothSidesHoldBoth)
{
    keepBoth(0);
    // A two-way client's pass in the other direction, as for any TOLVA_SYNC_TO_SRC.
    reversed([&] { copy(); });
    EXPECT_THAT(copied(), testing::UnorderedElementsAre("a.txt", "a-1.txt"));
    EXPECT_TRUE(filesOf(source) == kept);
    EXPECT_EQ(viewRecord("a.txt"), recordOf(kTheirs.size(), kLongAgo + 20));

    copy({.flags = kSyncTree | TOLVA_OP_SCAN});
    EXPECT_EQ(endOf("a.txt").status, TOLVA_ERROR_IDENTICAL);
    EXPECT_EQ(last(TOLVA_STATE_SCAN_FILE_END, "a.txt").syncStatus, TOLVA_SYNC_SKIP);
}

TEST_P(KeptPair, OneVersionOnBothSidesEndsThePair)
{
    keepBoth(0);
    // The destination's user takes the source's version under the name.
    dest.write("a.txt", kOurs, kLongAgo + 10);
    copy();
    EXPECT_EQ(endOf("a.txt").status, TOLVA_ERROR_IDENTICAL);
    EXPECT_EQ(viewRecord("a.txt"), recordOf(kOurs.size(), kLongAgo + 10));

    // and then restores the version that had kept it, with its old size and time.
    dest.write("a.txt", kTheirs, kLongAgo + 20);
    copy();
    // The source still matches the plain record and the destination does not, so this is an
    // ordinary edit there, and the replayed removal leaves it alone.
    EXPECT_EQ(endOf("a.txt").syncStatus, TOLVA_SYNC_TO_SRC);
    EXPECT_EQ(replayRemoval(), TOLVA_STATUS_NONE);
    EXPECT_TRUE(dest.read("a.txt") == kTheirs);
}

TEST_P(KeptPair, ThatARunDiedBeforeRecordingIsRecordedByTheNext)
{
    keepBoth(0);
    // Puts back the record from before the keep-both job, 7 bytes being the length of "in step",
    // as if the run had copied the file and stopped before recording it.
    view.write("a.txt" + kViewSuffix, recordOf(7, kLongAgo));
    copy();
    EXPECT_EQ(endOf("a.txt").syncStatus, TOLVA_SYNC_CONFLICT);

    copy({.flags = kSyncFile | kKeepBoth, .name = "a.txt"});
    // a-1.txt already holds the source's version, so the repeated job copies nothing and only
    // writes the pair's record.
    EXPECT_EQ(copied(), Lines());
    EXPECT_TRUE(filesOf(dest) == kept);
    EXPECT_EQ(viewRecord("a.txt"), pairRecordOf(kTheirs, kLongAgo + 20, kOurs, kLongAgo + 10));
    copy();
    EXPECT_EQ(endOf("a.txt").syncStatus, TOLVA_SYNC_TO_SRC);
}

TEST_P(KeptPair, WhoseNumbersAreNotTheRecordsOwnIsNone)
{
    keepBoth(0);
    // A record of a third version, written over the pair's without cutting what follows.
    const std::string pair = *viewRecord("a.txt");
    // The plain part now says 7 bytes at +50, which fits neither 5000 bytes at +20 nor 2097152 at
    // +10. A pair counts only together with its own plain part, so the files are in conflict.
    view.write("a.txt" + kViewSuffix,
               recordOf(7, kLongAgo + 50) + pair.substr(pair.find("KeptPair=")));
    copy();
    EXPECT_EQ(endOf("a.txt").syncStatus, TOLVA_SYNC_CONFLICT);
}

TEST_P(KeptPair, ThatCannotBeRecordedFailsItsFile)
{
    source.write("b.txt", "ours", kLongAgo + 10);
    dest.write("b.txt", "theirs", kLongAgo + 20);
    {
        // Room for a plain record, not for the pair.
        const FullDisk full(recordOf(4, kLongAgo).size() + 8);
        // The 8 spare bytes do not even hold the 9 characters of "KeptPair=". The four bytes of
        // content would fit, so it is the record that fails, and b-1.txt must not stay behind.
        copy({.flags = kSyncFile | kKeepBoth, .name = "b.txt"});
    }
    EXPECT_EQ(endOf("b.txt").status, ERROR_DISK_FULL);
    EXPECT_TRUE(filesOf(dest) == (Contents{{"a.txt", kTheirs}, {"b.txt", "theirs"}}));
    EXPECT_EQ(viewRecord("b.txt"), std::nullopt);

    forgetScripts();
    copy();
    EXPECT_EQ(endOf("b.txt").syncStatus, TOLVA_SYNC_CONFLICT);
    EXPECT_EQ(dest.read("b.txt"), "theirs");
}

TEST_P(KeepBoth, TheNewVersionTakesTheFirstFreeNumber)
{
    dest.write("a-1.txt", "taken");
    copy({.flags = kSyncTree | kKeepBoth, .destCache = true});

    EXPECT_TRUE(filesOf(dest)
                == (Contents{{"a.txt", kTheirs}, {"a-1.txt", "taken"}, {"a-2.txt", kOurs}}));
    EXPECT_EQ(endOf("a.txt").dest, dest.at("a-2.txt"));
    EXPECT_EQ(dest.time("a.txt"), kLongAgo + 20);
    EXPECT_EQ(destCache.read("a.txt"), recordOf(kTheirs.size(), kLongAgo + 20));
    EXPECT_EQ(destCache.read("a-2.txt"), recordOf(kOurs.size(), kLongAgo + 10));

    for (const uint32_t flags : {kSyncFile, kCopyFile}) {
        copy({.flags = flags | kKeepBoth, .name = "a.txt"});
        EXPECT_EQ(copied(), Lines());
    }
}

TEST_P(KeepBoth, TheNewVersionIsKeptOnceAndNothingIsCopiedAfterwards)
{
    const JobOptions jobs[] = {
        {.flags = kSyncTree | kKeepBoth},
        {.flags = kSyncTree | kKeepBoth, .direction = TOLVA_SYNC_DIRECTION_TO_DEST},
        {.flags = kSyncFile | kKeepBoth, .name = "a.txt"},
        {.flags = kSyncFile | kKeepBoth,
         .name = "a.txt",
         .direction = TOLVA_SYNC_DIRECTION_TO_DEST},
    };
    const Contents kept{{"a.txt", kTheirs}, {"a-1.txt", kOurs}};
    copy(jobs[0]);
    ASSERT_TRUE(filesOf(dest) == kept);
    // Of the file that kept the name, and of the one beside it.
    EXPECT_EQ(viewRecord("a.txt"), pairRecordOf(kTheirs, kLongAgo + 20, kOurs, kLongAgo + 10));

    for (const JobOptions &job : jobs) {
        SCOPED_TRACE(&job - jobs);
        JobOptions scanning = job;
        scanning.flags |= TOLVA_OP_SCAN;
        copy(scanning);
        EXPECT_EQ(copied(), Lines());
        EXPECT_TRUE(filesOf(dest) == kept);
        // The destination still holds the version that the source lacks.
        const uint32_t status =
            job.direction == TOLVA_SYNC_DIRECTION_TO_DEST ? TOLVA_SYNC_SKIP : TOLVA_SYNC_TO_SRC;
        EXPECT_EQ(endOf("a.txt").syncStatus, status);
        EXPECT_EQ(last(TOLVA_STATE_SCAN_FILE_END, "a.txt").syncStatus, status);
        EXPECT_THAT(story(), testing::Not(testing::Contains(testing::HasSubstr("a-1.txt"))));
    }

    source.write("a.txt", "a third version", kLongAgo + 30);
    copy(jobs[0]);
    EXPECT_EQ(copied(), Lines{"a.txt"});
    EXPECT_EQ(dest.read("a-2.txt"), "a third version");
    EXPECT_TRUE(dest.read("a.txt") == kTheirs);
}

TEST_P(KeepBoth, TheOldVersionTakesAConflictName)
{
    copy({.flags = kSyncTree | kRenameLoser});

    EXPECT_TRUE(filesOf(dest) == (Contents{{"a.txt", kOurs}, {conflictName, kTheirs}}));
    EXPECT_TRUE(source.read("a.txt") == kOurs);
    // Only these transfers bring it back to the source side.
    EXPECT_EQ(source.read(conflictName) == kTheirs, movesWhole());
    EXPECT_EQ(endOf("a.txt").updateType, movesWhole() ? TOLVA_UPDATE_ADD : TOLVA_UPDATE_REPLACE);
}

TEST_P(KeepBoth, ANewFileNeedsNoSecondName)
{
    source.write("new/b.txt", "new");
    copy({.flags = kSyncFile | kRenameLoser, .name = "new/b.txt"});
    EXPECT_EQ(ends(), Lines{"COPY_FILE_END new/b.txt"});
    EXPECT_EQ(dest.subfolder("new").contents(), (Contents{{"b.txt", "new"}}));
}

TEST_P(KeepBoth, SparesAFileThatAppearsAfterTheComparison)
{
    source.write("b.txt", "ours");
    // The comparison has found the name free by the time this report comes, so the file appears in
    // the gap. The copy must notice it and fall back to a number.
    on(TOLVA_STATE_BEFORE_DEST_CHANGE, [&](Call &) { dest.write("b.txt", "just in time"); });
    copy({.flags = kSyncFile | kKeepBoth, .name = "b.txt"});
    EXPECT_EQ(dest.read("b.txt"), "just in time");
    EXPECT_EQ(dest.read("b-1.txt"), "ours");
}

TEST_P(KeepBoth, AFailedAttemptLeavesNoSecondNameBehind)
{
    // Room for 1 MiB against the 2 MiB of kOurs, so the copy cannot be finished. With kRenameLoser
    // the destination's version must still be found under a.txt afterwards, not under the conflict
    // name.
    const FullDisk full(kMiB);
    for (const uint32_t flags : {kKeepBoth, kRenameLoser}) {
        copy({.flags = kSyncTree | flags});
        EXPECT_EQ(copied(), Lines());
        EXPECT_TRUE(filesOf(dest) == (Contents{{"a.txt", kTheirs}}));
    }
}

TEST_P(KeepBoth, ARetryChoosesTheSameNumber)
{
    // Held in an optional so that the pause callback can end the full disk in the middle of the
    // job. The first attempt fails, the answer asks for one retry, and the retry finds room.
    std::optional<FullDisk> full(std::in_place, kMiB);
    const Pauses pauses([&] { full.reset(); });
    answer(TOLVA_STATE_COPY_FILE_END, "a.txt", TOLVA_PROGRESS_RETRY, 1);
    copy({.flags = kSyncTree | kKeepBoth});
    // a-1.txt and not a-2.txt: the name tried by the failed attempt must not count as taken.
    EXPECT_TRUE(filesOf(dest) == (Contents{{"a.txt", kTheirs}, {"a-1.txt", kOurs}}));
}

TEST_P(KeepBoth, WithoutASecondNameTheCopyFails)
{
    // The search gives up after ten names in a row that it cannot look at.
    std::optional<NasScript> script;
    if (route.ends == Route::ToNas) {
        script.emplace().on(PLXIsPathPresent).about(L"/a-").fail();
        script->on(PLXIsPathPresent).about(L"Conflicted").fail();
    }
    // Elsewhere folders occupy the names, from the bare conflict name up to number 10. On the NAS
    // `script` is set, which ends this loop before its first round.
    for (int number = 0; number <= 10 && !script; ++number) {
        // Number 1 turns "DATE from TAG).txt" into "DATE (1) from TAG).txt". Searching for " from
        // " works because this loop runs only on routes whose conflict names contain it.
        std::string numbered = conflictName;
        if (number > 0)
            numbered.insert(numbered.find(" from "), " (" + std::to_string(number) + ')');
        dest.makeFolder(numbered);
        dest.makeFolder("a-" + std::to_string(number) + ".txt");
    }

    for (const uint32_t flags : {kKeepBoth, kRenameLoser}) {
        copy({.flags = kSyncTree | flags});
        EXPECT_EQ(endOf("a.txt").status, ERROR_FILE_NOT_FOUND);
        EXPECT_TRUE(dest.read("a.txt") == kTheirs);
        EXPECT_EQ(leftovers(), 0u);
    }
}

using ConflictName = Conflict;
ON_ROUTES(ConflictName, testing::Values(kUploadAndMove));

TEST_P(ConflictName, IsLookedUpWithoutTheJobsExtraString)
{
    NasScript script;
    std::vector<std::wstring> contexts;
    // Notes a text argument of each presence check on the conflict name. The extra string given to
    // the job must not show up among them.
    script.on(PLXIsPathPresent).about(L"Conflicted").before([&](NasCall &call) {
        contexts.push_back(call.text(1));
    });
    copy({.flags = kSyncTree | kRenameLoser, .extra = "the client's"});

    EXPECT_EQ(dest.read(conflictName), kTheirs);
    EXPECT_EQ(contexts, std::vector<std::wstring>{L""});
}

using CopyBack = Conflict;
ON_ROUTES(CopyBack, testing::Values(kUploadAndMove, kDownloadResumable));

TEST_P(CopyBack, IsACopyOfItsOwnInTheOtherDirection)
{
    std::vector<HANDLE> jobs;
    on(TOLVA_STATE_COPY_FILE_END, [&](Call &call) { jobs.push_back(call.job); });
    const JobOptions job{
        .flags = kSyncFile | kRenameLoser, .name = "a.txt", .sourceCache = true, .destCache = true};
    copy(job);

    ASSERT_EQ(copied(), (Lines{"a.txt", conflictName}));
    EXPECT_EQ(jobs[0], jobs[1]);
    // Source and destination change places in this report: the file comes from the destination's
    // tree and goes to the source's.
    EXPECT_EQ(endOf(conflictName).src, dest.at(conflictName));
    EXPECT_EQ(endOf(conflictName).dest, source.at(conflictName));
    const std::string record = recordOf(kTheirs.size(), kLongAgo + 20);
    EXPECT_EQ(viewRecord(conflictName), record);
    EXPECT_EQ(sourceCache.read(conflictName), record);
    EXPECT_EQ(destCache.read(conflictName), record);
    // Two files were reported but the progress counts one, so the copy back is not part of the
    // count.
    EXPECT_EQ(reports.back().progress.dwCopiedFiles, 1u);

    copy({.flags = kSyncTree | kRenameLoser});
    EXPECT_EQ(copied(), Lines());
}

TEST_P(CopyBack, SparesTheLoserOfAnEarlierConflict)
{
    source.write(conflictName, "lost this morning");
    copy({.flags = kCopyFile | kRenameLoser, .name = "a.txt"});

    EXPECT_EQ(source.read(conflictName), "lost this morning");
    // The three are a.txt, the earlier loser and the new one, which came back under a further name
    // instead of replacing it.
    EXPECT_EQ(filesOf(source).size(), 3u);
}

TEST_P(CopyBack, WithViewsReplacesOnlyAnEarlierLoserThatWasRemoved)
{
    const auto formerVersion = dest.read("a.txt");
    source.write(conflictName, "lost this morning", kLongAgo);
    // The record has the 17 bytes and the time of "lost this morning", and the destination has no
    // such file. It was thus in step once and has been removed there, so it may be replaced.
    view.write(conflictName + kViewSuffix, recordOf(17, kLongAgo));
    copy({.flags = kSyncFile | kRenameLoser, .name = "a.txt"});
    EXPECT_EQ(source.read(conflictName), formerVersion);
    EXPECT_EQ(filesOf(source), filesOf(dest));

    dest.remove(conflictName);
    // Removed at the destination as before, but this text no longer matches the record. An edit at
    // the source outweighs the removal, so the file must stay.
    source.write(conflictName, "edited, and wanted");
    source.write("a.txt", "the source's third version");
    dest.write("a.txt", "the third version at the destination");
    copy({.flags = kSyncFile | kRenameLoser, .name = "a.txt"});
    EXPECT_EQ(source.read(conflictName), "edited, and wanted");
    EXPECT_EQ(dest.read(conflictName), "the third version at the destination");
}

TEST_P(CopyBack, ReportsAConflictFileThatHasVanished)
{
    // Fires at the end report of a.txt, after the rename and before the copy back, which then
    // finds its file gone.
    on(TOLVA_STATE_COPY_FILE_END, [&](Call &) { dest.remove(conflictName); });
    destCache.write(conflictName, recordOf(1, kLongAgo));
    copy({.flags = kSyncFile | kRenameLoser, .name = "a.txt", .destCache = true});

    EXPECT_EQ(copied(), Lines{"a.txt"});
    EXPECT_NE(endOf(conflictName).status, ERROR_SUCCESS);
    EXPECT_FALSE(destCache.has(conflictName));
}

TEST_P(CopyBack, DoesNotSwallowAnAbort)
{
    source.write("later/b.txt", "not to be copied");
    // The abort is the answer to the first copy, with the copy back still to come. It has to
    // outlast that step, or the pass would go on to the later folder.
    answer(TOLVA_STATE_COPY_FILE_END, "a.txt", TOLVA_PROGRESS_ABORT);
    copy({.flags = kSyncTree | kRenameLoser});
    EXPECT_FALSE(dest.has("later/b.txt"));
}

} // namespace
