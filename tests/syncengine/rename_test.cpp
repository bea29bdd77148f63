/*
 * Replays renames of files and folders on a synchronised tree and checks what the destination, its
 * records and the job's reports hold afterwards. A test starts from the four files that the
 * ReplayTest constructor writes and copies; a helper renames in the source and its cache, then
 * replay runs one job that carries both names. Handlers on the job's states play the client, and
 * scripted answers play the NAS. The reports are those of the latest job, so a test has to read
 * them before expectInStep, which runs a copy pass of its own.
 */
#include "replay.h"

#include "keldodllprivate.h"

#include <sys/stat.h>

using testing::Contains;
using testing::IsEmpty;

namespace {

struct RenameTest : ReplayTest
{
    using ReplayTest::ReplayTest;

    /// Renames in the source and, as a client does, in the source's cache.
    void rename(const std::string &from, const std::string &to)
    {
        for (const Site *site : {&source, &sourceCache}) {
            // A site that lacks the old name is passed over, so a test may repeat a call after the
            // first has renamed the source: the second then only replays the job.
            if (site->has(from)) {
                // The new name's parents are made first, so that "docs/a.txt" can become
                // "new/sub/first.txt" where neither folder exists.
                std::filesystem::create_directories(site->path(to).parent_path());
                site->rename(from, to);
            }
        }
    }

    uint32_t renameFile(const std::string &from, const std::string &to)
    {
        rename(from, to);
        // The job's own name is the new one and the old one goes second, the reverse of this
        // helper's parameters.
        return replay(TOLVA_JOB_FILE | TOLVA_OP_RENAME, to, from);
    }

    uint32_t renameFolder(const std::string &from, const std::string &to)
    {
        rename(from, to);
        return replay(TOLVA_JOB_DIRECTORY | TOLVA_OP_RENAME, to, from);
    }

    /// Stays the same through a move, and not through a copy.
    ino_t identityOf(std::string_view name) const
    {
        // Zeroed, so that a failed stat answers 0 after its failure is recorded, and not whatever
        // was in memory.
        struct stat status = {};
        EXPECT_EQ(::stat(dest.path(name).c_str(), &status), 0) << name;
        return status.st_ino;
    }

    /// The sync statuses of the old side's end report and of the new side's.
    std::pair<uint32_t, uint32_t> endSyncStatuses() const
    {
        // Counts back from the job's end report, which is last: the new side ends just before it
        // and the old side before that. This fits a job whose sides both reach their end, not an
        // aborted one.
        return {reports.end()[-3].syncStatus, reports.end()[-2].syncStatus};
    }

    /// Has the NAS answer for `name`, as one that ignores letter case does for another spelling.
    void pretendPresent(const std::wstring &name)
    {
        // The answer is overridden whatever the files hold, and stays so until script.reset().
        // Reset before expectInStep, which needs true answers.
        script.on(PLXIsPathPresent).about(name).after([](NasCall &call) {
            *call.status = ERROR_SUCCESS;
            *call.argument<bool *>(1) = true;
        });
    }

    static constexpr uint32_t kSkip = TOLVA_SYNC_SKIP, kUnknown = TOLVA_SYNC_UNKNOWN;
};

/// A folder renamed to a name that the client does not synchronise.
struct OldSideTest : RenameTest
{
    explicit OldSideTest(Rig rig) : RenameTest(rig)
    {
        // With the new folder skipped at its begin report, the job has only the old folder left to
        // deal with.
        always(TOLVA_STATE_RENAME_DIR_BEGIN, TOLVA_PROGRESS_SKIP);
    }
};

using Rename = OnEveryRig<RenameTest>;
using LocalRename = On<RenameTest, kLocal>;
using NasRename = On<RenameTest, kNas>;
using CheckedRename = On<RenameTest, kNasCached>;
using OldSide = OnEveryRig<OldSideTest>;
using LocalOldSide = On<OldSideTest, kLocal>;
using NasOldSide = On<OldSideTest, kNas>;
ON_EVERY_RIG(Rename);
using RenameBehindALink = OnEveryRig<RenameTest>;
// The same fixture under a second name, so that its tests form a suite of their own that runs on
// the local rigs alone.
ON_LOCAL_RIGS(RenameBehindALink);
ON_EVERY_RIG(OldSide);

TEST(IsMoveAction, IsTrueForAnotherParent)
{
    // The parents are compared without regard to letter case ("/A/B" is "/a/b") but as whole names
    // ("/a/bb" is not "/a/b"). A null path, a relative one and a new path directly in the root are
    // no moves here, though in the last two the parents differ.
    const struct
    {
        LPCTSTR newPath, oldPath;
        bool isMove;
    } rows[] = {
        {L"/a/b/x.txt", L"/a/b/y.txt", false},
        {L"/a/b/x.txt", L"/a/c/x.txt", true},
        {L"/a/bb/x", L"/a/b/x", true},
        {L"/A/B/x", L"/a/b/y", false},
        {L"/x", L"/y/x", false},
        {L"a/x", L"x", false},
        {nullptr, L"/a/x", false},
    };
    for (const auto &row : rows)
        EXPECT_EQ(Keldo::Engine::IsMoveAction(row.newPath, row.oldPath, L"/"), row.isMove)
            << row.oldPath;
    EXPECT_FALSE(Keldo::Engine::IsMoveAction(L"/a/x", L"/b/x", L""));
}

// ---- Files --------------------------------------------------------------------------------------

TEST_P(Rename, MovesAFileWithItsRecords)
{
    const ino_t file = identityOf("docs/a.txt");
    std::string from = "docs/a.txt";
    // Each round starts from the name that the last one left: first only the letter case changes,
    // then the name within its folder, then the folder, which does not exist yet. Only that third
    // round is a move action.
    for (const std::string to : {"docs/A.txt", "docs/first.txt", "new/sub/first.txt"}) {
        EXPECT_EQ(renameFile(from, to), ERROR_SUCCESS) << to;
        const Report end = last(TOLVA_STATE_RENAME_FILE_END, to);
        EXPECT_EQ(end.moveAction, to.starts_with("new"));
        EXPECT_EQ(end.updateType, TOLVA_UPDATE_ADD);
        EXPECT_EQ(last(TOLVA_STATE_RENAME_OLD_FILE_END, from).updateType, TOLVA_UPDATE_REMOVE);
        // The same inode under the new name shows that the file was moved; a copy with a deletion
        // would give the right contents too.
        EXPECT_EQ(identityOf(to), file);
        expectInStep();
        from = to;
    }
}

// The new folder may be made: the source has it too.
TEST_P(RenameBehindALink, MovesNothingFromBehindItIntoTheRoot)
{
    const Folder otherDisk = moveAwayBehindALink("docs");
    const Contents before = otherDisk.contents();
    EXPECT_EQ(renameFile("docs/b.txt", "other/b.txt"), ERROR_CANT_RESOLVE_FILENAME);
    renameFolder("docs/deep", "other/deep");
    // The job's own status is not checked here, as the refusal belongs to the old folder's end
    // report. The story prints it as a number: 1921 is ERROR_CANT_RESOLVE_FILENAME, as for the
    // file above.
    EXPECT_THAT(story(), Contains("RENAME_OLD_DIR_END docs/deep 1921"));
    EXPECT_EQ(otherDisk.contents(), before);
    EXPECT_FALSE(dest.has("other/b.txt"));
    EXPECT_FALSE(dest.has("other/deep/c.txt"));
}

TEST_P(Rename, MovesNoFileThatDiffersOrIsStillInTheSource)
{
    dest.write("docs/a.txt", "edited");
    dest.remove("other/z.txt");
    const Contents before = dest.contents();

    EXPECT_EQ(renameFile("docs/a.txt", "docs/1.txt"), kept());
    // The destination has no old file to move, and the job does not copy one instead. It does drop
    // the cache's record of the missing file.
    EXPECT_EQ(renameFile("other/z.txt", "docs/2.txt"), TOLVA_STATUS_NONE);
    EXPECT_FALSE(destCache.has("other/z.txt"));
    // The new file has the contents and the time of docs/b.txt, so it looks like its renamed self,
    // but docs/b.txt is still in the source. The job is replayed directly because the helper would
    // take the old name away.
    source.write("docs/3.txt", "beta", source.time("docs/b.txt"));
    EXPECT_EQ(replay(TOLVA_JOB_FILE | TOLVA_OP_RENAME, "docs/3.txt", "docs/b.txt"), kept());
    EXPECT_EQ(dest.contents(), before);
}

TEST_P(Rename, NeverReplacesAFileUnderTheNewName)
{
    std::string from = "docs/a.txt";
    // The taken name is in turn a different one, the same one in other letters, and the same one
    // in a folder spelled otherwise. None may pass for the old file itself.
    for (const std::string to : {"docs/taken.txt", "docs/A.txt", "Docs/a.txt"}) {
        dest.write(to, "theirs");
        // The source's file wanders on from name to name, while the job below is told "docs/a.txt"
        // each time, since the destination's file never leaves that name.
        rename(from, to);
        from = to;

        EXPECT_EQ(replay(TOLVA_JOB_FILE | TOLVA_OP_RENAME, to, "docs/a.txt"), TOLVA_STATUS_NONE);
        // Without this report the job has given up before it came to change the destination, and
        // not failed while trying.
        EXPECT_THAT(reportsOf(TOLVA_STATE_BEFORE_DEST_CHANGE), IsEmpty());
        EXPECT_EQ(dest.read(to), "theirs");
        EXPECT_EQ(dest.read("docs/a.txt"), "alpha");
    }
}

TEST_P(Rename, FindsARenameDoneAlready)
{
    // The destination is ahead of the job, so only the records have to follow. Success with both
    // sides skipped tells this apart from a move.
    dest.rename("docs/a.txt", "docs/1.txt");

    EXPECT_EQ(renameFile("docs/a.txt", "docs/1.txt"), ERROR_SUCCESS);
    EXPECT_EQ(endSyncStatuses(), std::pair(kSkip, kSkip));
    EXPECT_FALSE(destCache.has("docs/a.txt"));
}

TEST_P(Rename, CopiesTheNewFileWhenTheOldSideIsSkipped)
{
    always(TOLVA_STATE_RENAME_OLD_FILE_BEGIN, TOLVA_PROGRESS_SKIP_PATH);

    EXPECT_EQ(renameFile("docs/a.txt", "docs/1.txt"), ERROR_SUCCESS);
    EXPECT_EQ(story({TOLVA_STATE_RENAME_COPY_BEGIN}), Lines{"RENAME_COPY_BEGIN docs/1.txt"});
    EXPECT_EQ(endSyncStatuses(), std::pair(kSkip, kSkip));
    EXPECT_EQ(dest.read("docs/1.txt"), "alpha");
    // A skipped old side is left alone and not deleted, so the file now stands under both names.
    EXPECT_EQ(dest.read("docs/a.txt"), "alpha");
}

TEST_P(Rename, DeletesAnUnchangedOldFileWhenTheNewSideIsSkipped)
{
    always(TOLVA_STATE_RENAME_FILE_BEGIN, TOLVA_PROGRESS_SKIP);

    EXPECT_EQ(renameFile("docs/a.txt", "ignored"), ERROR_SUCCESS);
    EXPECT_EQ(endSyncStatuses(), std::pair(kUnknown, kSkip));
    // The skipped file is still in the source under its new name, and expectInStep would miss it
    // in the destination.
    source.remove("ignored");
    expectInStep();

    dest.write("docs/b.txt", "edited");
    // The job succeeds here too, although the edited file is kept; only the file and its record
    // show that nothing was deleted.
    EXPECT_EQ(renameFile("docs/b.txt", "ignored"), ERROR_SUCCESS);
    EXPECT_EQ(dest.read("docs/b.txt"), "edited");
    EXPECT_TRUE(viewRecord("docs/b.txt"));
}

TEST_F(LocalRename, SkippingBothSidesOrAbortingChangesNothing)
{
    const Contents before = dest.contents();
    // Changes flow only towards the source in this direction, so the job skips both sides of a
    // rename that the source made.
    job.direction = TOLVA_SYNC_DIRECTION_TO_SRC;
    EXPECT_EQ(renameFile("docs/a.txt", "docs/1.txt"), ERROR_SUCCESS);
    EXPECT_EQ(endSyncStatuses(), std::pair(kSkip, kSkip));
    EXPECT_EQ(renameFolder("other", "else"), ERROR_SUCCESS);
    EXPECT_EQ(endSyncStatuses(), std::pair(kSkip, kSkip));

    job.direction = kTwoWay;
    always(TOLVA_STATE_RENAME_OLD_FILE_BEGIN, TOLVA_PROGRESS_ABORT);
    always(TOLVA_STATE_RENAME_DIR_BEGIN, TOLVA_PROGRESS_ABORT);
    // The source had its renames in the first half, so this call and the folder's below only
    // replay the job.
    renameFile("docs/a.txt", "docs/1.txt");
    // An abort leaves begun items without end reports: after the last begin comes the job's own
    // end. The folder below is aborted on its new side, so its old side is not even begun.
    EXPECT_EQ(story(), (Lines{"JOB_BEGIN", "RENAME_FILE_BEGIN docs/1.txt",
                              "RENAME_OLD_FILE_BEGIN docs/a.txt", "JOB_END"}));
    renameFolder("other", "else");
    EXPECT_EQ(story(), (Lines{"JOB_BEGIN", "RENAME_DIR_BEGIN else", "JOB_END"}));
    EXPECT_EQ(dest.contents(), before);
}

TEST_F(LocalRename, ASkippedSideLosesItsViewOnlyWithinTheMetadataFolder)
{
    job.direction = TOLVA_SYNC_DIRECTION_TO_SRC;
    // Gives each rename one side in the metadata folder: the file's new side, and the folder's old
    // side. Those records go, and the records of the skipped sides outside it stay.
    view.write(".keldo/x" + kViewSuffix, "");
    view.makeFolder(".keldo/y");
    renameFile("docs/a.txt", ".keldo/x");
    renameFolder(".keldo/y", "other");

    EXPECT_THAT(view.subfolder(".keldo").contents(), IsEmpty());
    EXPECT_TRUE(viewRecord("docs/a.txt") && viewRecord("other/z.txt"));
}

TEST_F(LocalRename, MakesRoomForTheNewRecord)
{
    // Each record finds its place taken by the wrong kind of thing: a file where the folder "new"
    // has to be, and a folder where the record of docs/2.txt goes. Both have to give way.
    view.write("new", "a file in the way");
    view.makeFolder("docs/2.txt" + kViewSuffix);

    EXPECT_EQ(renameFile("docs/a.txt", "new/1.txt"), ERROR_SUCCESS);
    EXPECT_EQ(renameFile("docs/b.txt", "docs/2.txt"), ERROR_SUCCESS);
    expectInStep();
}

TEST_F(LocalRename, AnOldSourceThatCannotBeLookedForIsNotGone)
{
    rename("other/z.txt", "docs/z.txt");
    // Mode bits do not stop root, so without this the mode 0 below would hide nothing.
    const Unprivileged user(base);
    source.setMode("other", 0);
    // The old source is in fact gone, but the job cannot see that through the closed folder. It
    // must not take a failed look for absence, or a file that is still wanted could be moved away.
    EXPECT_EQ(replay(TOLVA_JOB_FILE | TOLVA_OP_RENAME, "docs/z.txt", "other/z.txt"),
              TOLVA_STATUS_NONE);
    source.setMode("other", 0755);
    EXPECT_TRUE(dest.has("other/z.txt"));
}

TEST_F(NasRename, ChangesTheLetterCaseWhereBothSpellingsAreOneFile)
{
    pretendPresent(L"A.txt");
    // The NAS claims that the new name exists. Only the listing can tell whether that is the old
    // file in another spelling or a second file, so while it fails nothing is renamed.
    script.on(PLXGetNodeList).fail();
    EXPECT_EQ(renameFile("docs/a.txt", "docs/A.txt"), TOLVA_STATUS_NONE);

    script.reset();
    // The reset has dropped both rules. The claim is made again, this time with a listing that
    // works and shows a single file.
    pretendPresent(L"A.txt");
    EXPECT_EQ(renameFile("docs/a.txt", "docs/A.txt"), ERROR_SUCCESS);
    script.reset();
    expectInStep();
}

using RenameOnNas = Rename;
INSTANTIATE_TEST_SUITE_P(, RenameOnNas, testing::Values(kNas, kNasCached),
                         testing::PrintToStringParamName());

TEST_P(RenameOnNas, ATimeOutCountsOnlyWhenTheNasDidTheWork)
{
    // The change fails with a time-out and is not carried out, so the records have to stay with
    // the old name.
    script.onAnyChange().fail(kNoAnswer);
    EXPECT_EQ(renameFile("docs/a.txt", "docs/1.txt"), TOLVA_STATUS_NONE);
    EXPECT_TRUE(viewRecord("docs/a.txt") && !viewRecord("docs/1.txt"));

    script.reset();
    // Now the change is carried out and only its answer is lost. The job gets the same error as
    // before and has to look at the NAS to tell the two apart.
    script.onAnyChange().loseAnswer(kNoAnswer);
    EXPECT_EQ(renameFile("docs/a.txt", "docs/1.txt"), ERROR_SUCCESS);
    EXPECT_EQ(renameFolder("other", "else"), ERROR_SUCCESS);
    EXPECT_TRUE(reports.back().dirMoved);
    script.reset();
    expectInStep();
}

TEST_F(CheckedRename, AFileEditedAtTheLastMomentStaysWhereItIs)
{
    // The edit comes after the job has compared the file and just before the change, so only the
    // check that goes with the move itself can catch it.
    on(TOLVA_STATE_BEFORE_DEST_CHANGE,
       [&](Call &) { dest.setTime("docs/a.txt", dest.time("docs/a.txt") + 1); });
    EXPECT_EQ(renameFile("docs/a.txt", "docs/1.txt"), ERROR_INTERNAL_DB_ERROR);

    job.destCache = false;
    const Pauses pauses;
    EXPECT_EQ(renameFile("docs/a.txt", "docs/1.txt"), TOLVA_STATUS_NONE);
    // Without the destination's cache the job waits twice, 200 milliseconds each time, before it
    // leaves the file where it is.
    EXPECT_EQ(pauses.milliseconds(), (std::vector{200, 200}));
    EXPECT_TRUE(dest.has("docs/a.txt") && viewRecord("docs/a.txt"));
}

TEST_F(CheckedRename, ANasWithoutProfileChecksMovesPlainly)
{
    script.on(PLXRenamePathwithCheckProfile).refuse(PLX_ERROR_NOT_SUPPORTED);

    EXPECT_EQ(renameFile("docs/a.txt", "docs/1.txt"), ERROR_SUCCESS);
    EXPECT_EQ(renameFolder("other", "else"), ERROR_SUCCESS);
    // One plain call for the file and one for the folder: the folder is still moved in one piece,
    // not file by file.
    EXPECT_EQ(script.calls(PLXRenamePath), 2);
    expectInStep();
}

struct OtherDisk : CheckedRename
{
    // Refuses each checked move for as long as the script is not reset, so the tests below have to
    // do without script.reset().
    OtherDisk() { script.on(PLXRenamePathwithCheckProfile).refuse(PLX_ERROR_OTHER_DISK); }
};

TEST_F(OtherDisk, TheFileIsCopiedAndTheOldOneDeleted)
{
    EXPECT_EQ(renameFile("docs/a.txt", "docs/1.txt"), ERROR_SUCCESS);
    EXPECT_EQ(copied(), Lines{"docs/1.txt"});
    EXPECT_EQ(endSyncStatuses(), std::pair(kSkip, kSkip));
    expectInStep();
}

TEST_F(OtherDisk, TheOldFileStaysUnlessTheCopyHasArrived)
{
    // The client turns the copy away, so the new file does not arrive. Deleting the old one then
    // would lose the destination's only copy.
    answer(TOLVA_STATE_COPY_FILE_BEGIN, "docs/1.txt", TOLVA_PROGRESS_SKIP_COPY, 1);
    EXPECT_EQ(renameFile("docs/a.txt", "docs/1.txt"), TOLVA_STATUS_NONE);
    EXPECT_EQ(dest.read("docs/a.txt"), "alpha");

    // "alpha" has five bytes and is over this limit, so now the job itself refuses the copy.
    job.maxFileSize = 1;
    EXPECT_EQ(renameFile("docs/a.txt", "docs/1.txt"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(dest.read("docs/a.txt"), "alpha");
    EXPECT_TRUE(viewRecord("docs/a.txt"));
}

TEST_F(OtherDisk, AnotherSpellingOfTheSameFileIsNoCopy)
{
    pretendPresent(L"A.txt");

    EXPECT_EQ(renameFile("docs/a.txt", "docs/A.txt"), TOLVA_STATUS_NONE);
    // The NAS claims that A.txt is there, but that is the old file itself. Taken for an arrived
    // copy, it would have the job delete the only file.
    EXPECT_EQ(script.calls(PLXDeletePathwithCheckProfile), 0);
}

// ---- Folders ------------------------------------------------------------------------------------

TEST_P(Rename, MovesAFolderWholeWithItsRecords)
{
    const ino_t folder = identityOf("docs");
    std::string from = "docs";
    for (const std::string to : {"Docs", "papers", "other/papers"}) {
        // Leftover records under the new name have to go before the old ones take their place, or
        // expectInStep would find records without a file.
        view.write(to + "/stale" + kViewSuffix, "");
        destCache.write(to + "/stale", "");

        EXPECT_EQ(renameFolder(from, to), ERROR_SUCCESS);
        // The sides are nested: the new side opens first and closes last, and the move runs within
        // both. No file has a report of its own, since the folder goes as a whole.
        EXPECT_EQ(story(),
                  (Lines{"JOB_BEGIN", "RENAME_DIR_BEGIN " + to, "RENAME_OLD_DIR_BEGIN " + from,
                         "MOVE_DIR_BEGIN " + to, "MOVE_OLD_DIR_BEGIN " + from,
                         "MOVE_OLD_DIR_END " + from, "MOVE_DIR_END " + to,
                         "RENAME_OLD_DIR_END " + from, "RENAME_DIR_END " + to, "JOB_END"}));
        EXPECT_TRUE(last(TOLVA_STATE_MOVE_OLD_DIR_END, from).dirMoved);
        EXPECT_EQ(identityOf(to), folder);
        expectInStep();
        from = to;
    }
}

TEST_P(Rename, RecordsFollowAFolderIntoOneThatTheyDoNotKnowYet)
{
    // The destination has the folder "new" but the view and the cache do not, so their side of the
    // move needs its parent made first.
    dest.makeFolder("new");

    EXPECT_EQ(renameFolder("docs", "new/docs"), ERROR_SUCCESS);
    expectInStep();
}

TEST_P(Rename, WalksIntoAFolderThatIsThereAlready)
{
    const ino_t file = identityOf("docs/deep/c.txt");
    std::string from = "docs";
    for (const std::string to : {"Docs", "papers"}) {
        // A folder under the new name rules out a move in one piece, so the contents are moved one
        // by one into it.
        dest.makeFolder(to);

        EXPECT_EQ(renameFolder(from, to), ERROR_SUCCESS);
        EXPECT_THAT(reportsOf(TOLVA_STATE_MOVE_DIR_BEGIN), IsEmpty());
        // The emptied old folders are deleted from the deepest upwards, since docs can go only
        // after docs/deep.
        EXPECT_EQ(story({TOLVA_STATE_DELETE_DIR_END}),
                  (Lines{"DELETE_DIR_END " + from + "/deep", "DELETE_DIR_END " + from}));
        EXPECT_EQ(reports.end()[-2].dest, dest.at(to));
        EXPECT_EQ(identityOf(to + "/deep/c.txt"), file);
        expectInStep();
        from = to;
    }
}

TEST_P(Rename, AFolderSpelledLikeTheNewOneIsAnotherFolder)
{
    dest.makeFolder("papers");
    dest.makeFolder("PAPERS/deep");
    // The client sends the walk from papers/deep to a folder outside papers that differs only in
    // letter case. copy answers the number of characters written, which is where the terminator
    // goes.
    on(TOLVA_STATE_RENAME_DIR_BEGIN, [&](Call &call) {
        if (call.name == "papers/deep")
            call.destBuffer[dest.at("PAPERS/deep").copy(call.destBuffer, TOLVA_MAX_PATH - 1)] = 0;
    });

    renameFolder("docs", "papers");
    EXPECT_EQ(dest.read("docs/deep/c.txt"), "gamma");
    // Where case matters this is another folder, so c.txt may not be moved into it and stays under
    // its old name.
    EXPECT_EQ(dest.subfolder("PAPERS").contents(), (Contents{{"deep/", ""}}));
}

TEST_P(Rename, TheWalkKeepsAnOldFolderWithWhatItsListingPassesOver)
{
    dest.makeFolder("papers");
    rename("docs", "papers");
    forEachUnlisted("docs/deep", [&](const std::string &name, bool refused) {
        // The first round moves the files out. docs/deep stays because of the extra item, and so
        // is still there to take the next one.
        replay(TOLVA_JOB_DIRECTORY | TOLVA_OP_RENAME, "papers", "docs");
        // With profile checks the NAS deletes a folder only once it is empty, and so refuses none.
        EXPECT_EQ(last(TOLVA_STATE_RENAME_OLD_DIR_END, "docs/deep").status,
                  refused && !rig.cached ? ERROR_ACCESS_DENIED : kept())
            << name;
        EXPECT_TRUE(dest.has("docs/deep/" + name)) << name;
    });
}

TEST_P(Rename, TheWalkLeavesWhatIsNewOrChangedUnderTheOldName)
{
    dest.makeFolder("papers");
    dest.write("docs/a.txt", "edited");
    dest.write("docs/deep/new.txt", "theirs");

    EXPECT_EQ(renameFolder("docs", "papers"), ERROR_SUCCESS);
    EXPECT_EQ(last(TOLVA_STATE_RENAME_OLD_DIR_END, "docs/deep").status, kept());
    EXPECT_EQ(dest.subfolder("docs").contents(),
              (Contents{{"a.txt", "edited"}, {"deep/", ""}, {"deep/new.txt", "theirs"}}));
    // The edited a.txt is missing here: it stays under its old name with its record, and the
    // source's version is not copied in its stead.
    EXPECT_EQ(dest.subfolder("papers").contents(),
              (Contents{{"b.txt", "beta"}, {"deep/", ""}, {"deep/c.txt", "gamma"}}));
    EXPECT_TRUE(viewRecord("docs/a.txt"));
}

TEST_P(Rename, AFolderWhoseNewSourceIsGoneStays)
{
    rename("docs", "papers");
    // The source's cache still lists papers. The job has to ask the source itself, keep the
    // destination's folder and drop the cache's entry.
    source.remove("papers");

    EXPECT_EQ(replay(TOLVA_JOB_DIRECTORY | TOLVA_OP_RENAME, "papers", "docs"), TOLVA_STATUS_NONE);
    EXPECT_TRUE(dest.has("docs/a.txt") && !dest.has("papers") && !sourceCache.has("papers"));
}

TEST_F(LocalRename, AFolderWhoseOldSideIsSkippedIsCopied)
{
    always(TOLVA_STATE_RENAME_OLD_DIR_BEGIN, TOLVA_PROGRESS_SKIP);
    // The walk asks again for each file, so skipping the old folders alone would still let files
    // be moved out of them.
    always(TOLVA_STATE_RENAME_OLD_FILE_BEGIN, TOLVA_PROGRESS_SKIP);

    EXPECT_EQ(renameFolder("docs", "papers"), ERROR_SUCCESS);
    EXPECT_EQ(dest.subfolder("papers").contents(), source.subfolder("papers").contents());
    EXPECT_EQ(dest.subfolder("docs").contents(), source.subfolder("papers").contents());
}

TEST_F(LocalRename, TheWalkKeepsItsOldRootsWhateverTheClientWrites)
{
    dest.makeFolder("papers");
    on(TOLVA_STATE_RENAME_OLD_DIR_BEGIN, [&](Call &call) {
        // The first old folder passes untouched; for a deeper one the client blanks the
        // destination path. The walk has to reach docs/deep from its own old root, whatever the
        // buffer says.
        if (reportsOf(call.state).size() > 1)
            *call.destBuffer = L'\0';
    });

    EXPECT_EQ(renameFolder("docs", "papers"), ERROR_SUCCESS);
    expectInStep();
}

TEST_F(LocalRename, TheWalkLeavesAloneWhatHasTooLongAnOldPath)
{
    std::string old = "old";
    // Each turn adds 101 characters, so the old path ends 100 to 200 short of the limit. It fits,
    // but a slash and a name of 250 characters bring it at least 51 over.
    while (source.at(old).size() < TOLVA_MAX_PATH - 200)
        old += '/' + std::string(100, 'x');
    const std::string folder(250, 'd'), file(250, 'f');
    source.makeFolder("other/" + folder);
    source.write("other/" + file, "");

    replay(TOLVA_JOB_DIRECTORY | TOLVA_OP_RENAME, "other", old);
    // 206 is ERROR_FILENAME_EXCED_RANGE.
    EXPECT_THAT(story(), Contains("RENAME_FILE_END other/" + file + " 206"));
    EXPECT_THAT(story(), Contains("RENAME_DIR_END other/" + folder + " 206"));
}

TEST_F(CheckedRename, AFolderThatTheNasDoesNotMoveIsRebuilt)
{
    script.on(PLXRenamePathwithCheckProfile).refuse(PLX_ERROR_CHANGED);
    EXPECT_EQ(renameFolder("docs", "papers"), ERROR_SUCCESS);
    // 1383 is ERROR_INTERNAL_DB_ERROR. The refusal ends only the move: the folder is then built
    // anew under its new name, and the job succeeds with dirMoved unset.
    EXPECT_THAT(story(), Contains("MOVE_DIR_END papers 1383"));
    EXPECT_FALSE(reports.back().dirMoved);
    expectInStep();

    job.destCache = false;
    EXPECT_EQ(renameFolder("other", "else"), ERROR_SUCCESS);
    // Without the destination's cache the same refusal is reported as 13, ERROR_INVALID_DATA.
    EXPECT_THAT(story(), Contains("MOVE_DIR_END else 13"));
    expectInStep();
}

TEST_F(NasRename, TheWalkKeepsAnOldFolderThatCannotBeListed)
{
    dest.makeFolder("else");
    dest.write("other/new.txt", "theirs");
    // With no listing the job cannot know that new.txt is there, so it may not take the old folder
    // for an empty one.
    script.on(PLXGetNodeList).fail();

    renameFolder("other", "else");
    EXPECT_THAT(story(), Contains("RENAME_OLD_DIR_END other none"));
    EXPECT_EQ(dest.read("other/new.txt"), "theirs");
}

TEST_F(NasRename, TheWalkTakesANasAddressInAnyLetterCase)
{
    dest.makeFolder("papers");
    on(TOLVA_STATE_RENAME_DIR_BEGIN, [](Call &call) {
        // Only the first four letters change, "http" to "HTTP". Address schemes ignore letter
        // case, so the walk must still find the folder within its root.
        std::transform(call.destBuffer, call.destBuffer + 4, call.destBuffer, ::towupper);
    });

    EXPECT_EQ(renameFolder("docs", "papers"), ERROR_SUCCESS);
    EXPECT_THAT(last(TOLVA_STATE_RENAME_DIR_END, "papers/deep").dest,
                testing::StartsWith(L"HTTP://"));
    expectInStep();
}

TEST_F(NasRename, TheWalkDoesNotDeleteTheNewFolderUnderItsOldSpelling)
{
    source.makeFolder("empty");
    copyPass();
    // With "Empty" claimed to exist, the job walks into it instead of moving. The old folder is
    // empty and looks ready for deletion, but on such a NAS it is the new one.
    pretendPresent(L"Empty");

    renameFolder("empty", "Empty");
    EXPECT_TRUE(dest.has("empty"));
}

// ---- The old side alone -------------------------------------------------------------------------

TEST_P(OldSide, DeletesAnUnchangedFolderWithItsRecords)
{
    job.maxDepth = 0;
    // Neither this file nor the one in the metadata folder counts as somebody's new file, so they
    // do not keep the folder.
    dest.write("docs/deep/.DS_Store", "");
    dest.write("docs/.keldo/tmp/1.tmp", "");

    EXPECT_EQ(renameFolder("docs", "ignored"), ERROR_SUCCESS);
    EXPECT_EQ(endSyncStatuses(), std::pair(kUnknown, kSkip));
    source.remove("ignored");
    expectInStep();
}

TEST_P(OldSide, OnlyAOneWayJobDeletesWhatIsNewOrChanged)
{
    job.maxDepth = 0;
    // As long as "gamma", so its size does not give the change away.
    dest.write("docs/deep/c.txt", "GAMMA");
    dest.write("other/sub/new.txt", "theirs");
    const Contents before = dest.contents();

    EXPECT_EQ(renameFolder("docs", "ignored"), TOLVA_STATUS_NONE);
    EXPECT_EQ(renameFolder("other", "ignored/too"), TOLVA_STATUS_NONE);
    // One new or changed file keeps the whole folder: the unchanged files beside it stay too.
    EXPECT_EQ(dest.contents(), before);
    EXPECT_TRUE(viewRecord("docs/a.txt"));

    job.direction = kOneWay;
    EXPECT_EQ(renameFolder("docs", "ignored"), ERROR_SUCCESS);
    EXPECT_FALSE(dest.has("docs") || view.has("docs"));
}

TEST_P(OldSide, KeepsAFolderWithWhatItsListingPassesOver)
{
    rename("other", "ignored");
    forEachUnlisted("other", [&](const std::string &name, bool refused) {
        EXPECT_EQ(replay(TOLVA_JOB_DIRECTORY | TOLVA_OP_RENAME, "ignored", "other"),
                  refused ? ERROR_ACCESS_DENIED : TOLVA_STATUS_NONE)
            << name;
        // Unlike in the walk, the unchanged z.txt stays as well, and a NAS with profile checks
        // refuses too.
        EXPECT_TRUE(dest.has("other/" + name) && dest.has("other/z.txt")) << name;
    });
}

TEST_P(OldSide, KeepsALinkInPlaceOfTheOldFolderAndWhatItLeadsTo)
{
    const Folder elsewhere(base.path("elsewhere"));
    // Has the contents and the time of the synchronised file, so a job that followed the link
    // would find it unchanged and delete it.
    elsewhere.write("z.txt", "omega", dest.time("other/z.txt"));
    const Contents before = elsewhere.contents();
    dest.remove("other");
    dest.link("other", elsewhere.path());
    rename("other", "ignored");

    for (const uint32_t direction : {kTwoWay, kOneWay}) {
        job.direction = direction;
        EXPECT_EQ(replay(TOLVA_JOB_DIRECTORY | TOLVA_OP_RENAME, "ignored", "other"),
                  rig.onNas ? ERROR_ACCESS_DENIED : kept())
            << direction;
        EXPECT_TRUE(dest.has("other") && view.has("other")) << direction;
        EXPECT_EQ(elsewhere.contents(), before) << direction;
    }
}

TEST_P(OldSide, NeedsAViewFolderAndClearsUpAfterAFolderThatIsGone)
{
    job.direction = kOneWay;
    // Without its view folder nothing shows that docs was ever synchronised, so even a one-way job
    // deletes nothing, yet it succeeds.
    view.remove("docs");
    EXPECT_EQ(renameFolder("docs", "ignored"), ERROR_SUCCESS);
    EXPECT_TRUE(dest.has("docs/a.txt"));

    dest.remove("other");
    EXPECT_TRUE(isAbsent(renameFolder("other", "ignored/too")));
    EXPECT_FALSE(view.has("other") || destCache.has("other"));
}

TEST_P(OldSide, DeletesNothingInTheSource)
{
    always(TOLVA_STATE_DELETE_DIR_FOUND_FILE, TOLVA_PROGRESS_SKIP);
    always(TOLVA_STATE_DELETE_DIR_FOUND_DIR, TOLVA_PROGRESS_SKIP);
    source.makeFolder("docs/empty");
    const Contents before = source.contents();
    // The source itself is walked, and is within the reach of the cache's connection.
    job.sourceCache = false;
    const LocalConnection wholeBase(base.widePath());
    destCache.connection = wholeBase;

    for (const uint32_t direction : {kTwoWay, kOneWay}) {
        for (const uint32_t presence : {0u, TOLVA_PRESENCE_ONLY}) {
            job.direction = direction;
            replay(TOLVA_JOB_DIRECTORY | TOLVA_OP_RENAME | presence, "ignored", "docs");
            // Proves that the walk did reach docs/deep; otherwise an untouched source would say
            // nothing.
            EXPECT_THAT(story(), Contains(testing::StartsWith("REMOVE_DIR_END docs/deep")));
            EXPECT_EQ(source.contents(), before);
        }
    }
}

TEST_P(OldSide, DeletesNothingOutsideTheOldFolder)
{
    rename("docs", "ignored");
    dest.write("ignored/theirs.txt", "theirs");
    view.makeFolder("ignored");
    // The old folder is in the source again, so the destination's docs must stay too: the
    // comparison covers all that lies under the base.
    for (const Site *site : {&source, &sourceCache})
        site->write("docs/a.txt", "back again");
    const Contents before = base.contents();
    // Like a client that places a walked folder by where it lies below the job's roots: these
    // lie elsewhere.
    on(TOLVA_STATE_REMOVE_DIR_BEGIN, [](Call &call) {
        // Writes each path back as it was reported, so the walk gets explicit paths from the
        // client where it would otherwise go by its own.
        for (auto [buffer, given] : {std::pair{call.srcBuffer, &call.src},
                                     {call.viewBuffer, &call.view},
                                     {call.destBuffer, &call.dest},
                                     {call.srcCacheBuffer, &call.srcCache},
                                     {call.destCacheBuffer, &call.destCache}})
            buffer[given->copy(buffer, TOLVA_MAX_PATH - 1)] = L'\0';
    });

    for (const uint32_t direction : {kTwoWay, kOneWay}) {
        for (const uint32_t presence : {0u, TOLVA_PRESENCE_ONLY}) {
            job.direction = direction;
            replay(TOLVA_JOB_DIRECTORY | TOLVA_OP_RENAME | presence, "ignored", "docs");
            EXPECT_EQ(base.contents(), before) << direction << ' ' << presence;
        }
    }
}

/// A client that places a level of the walk through the old source's cache where it should not.
struct Misplacement
{
    const char *name;
    // The reported name at which the client interferes; the other levels keep their paths.
    std::string level;
    bool isGoneFromDestination; ///< The old folder.
    // A plain function pointer, so the lambdas cannot capture and are handed the destination.
    void (*rewrite)(const Site &dest, Call &call);
};

void put(wchar_t *buffer, const std::wstring &path)
{
    buffer[path.copy(buffer, TOLVA_MAX_PATH - 1)] = L'\0';
}

// The first path begins with the old folder and leaves it by "..", so comparing beginnings is not
// enough. The second matches only if letter case is ignored. The third makes the walk use the new
// folder's records as if they were the old one's.
const Misplacement kMisplacements[] = {
    {"AWayOutThroughTheOldFolder", "docs/deep", false,
     [](const Site &dest, Call &call) { put(call.srcBuffer, dest.at("docs") + L"/../theirs"); }},
    {"AnotherSpellingOfTheOldFolderWhichIsGone", "docs", true,
     [](const Site &dest, Call &call) { put(call.srcBuffer, dest.at("DOCS")); }},
    {"TheNewFoldersViewAsItWasHandedOver", "docs", true,
     [](const Site &, Call &call) { put(call.viewBuffer, call.view); }},
};

struct CachedOldSide : OldSideTest,
                       testing::WithParamInterface<std::tuple<Rig, uint32_t, Misplacement>>
{
    CachedOldSide() : OldSideTest(std::get<Rig>(GetParam())) {}
};

std::string nameOfCase(const testing::TestParamInfo<CachedOldSide::ParamType> &info)
{
    const auto &[rig, direction, misplacement] = info.param;
    // Gives names such as "NasCachedOneWayAWayOutThroughTheOldFolder"; the parts have to be
    // letters and digits, as test names allow little else.
    return testing::PrintToString(rig) + (direction == kOneWay ? "OneWay" : "TwoWay")
           + misplacement.name;
}

INSTANTIATE_TEST_SUITE_P(, CachedOldSide,
                         testing::Combine(testing::Values(kLocalCached, kNasCached),
                                          testing::Values(kTwoWay, kOneWay),
                                          testing::ValuesIn(kMisplacements)),
                         nameOfCase);

TEST_P(CachedOldSide, DeletesNothingOutsideTheOldFolder)
{
    const auto &[rig, direction, misplacement] = GetParam();
    // The cache still knows the old folder.
    source.rename("docs", "ignored");
    if (misplacement.isGoneFromDestination)
        dest.remove("docs");
    dest.write("theirs/mine.txt", "mine");
    dest.write("DOCS/mine.txt", "mine");
    // A record under the new name without a file in the source. It looks outdated, and would go if
    // the walk cleared the new folder's view.
    view.write("ignored/new.txt" + kViewSuffix, recordOf(3, kLongAgo));
    on(TOLVA_STATE_REMOVE_DIR_BEGIN, [&](Call &call) {
        if (call.name == misplacement.level)
            misplacement.rewrite(dest, call);
    });
    always(TOLVA_STATE_DELETE_DIR_FOUND_FILE, TOLVA_PROGRESS_SKIP);
    always(TOLVA_STATE_DELETE_DIR_FOUND_DIR, TOLVA_PROGRESS_SKIP);
    job.direction = direction;

    replay(TOLVA_JOB_DIRECTORY | TOLVA_OP_RENAME, "ignored", "docs");
    EXPECT_EQ(dest.read("theirs/mine.txt"), "mine");
    EXPECT_EQ(dest.read("DOCS/mine.txt"), "mine");
    EXPECT_TRUE(view.has("ignored/new.txt" + kViewSuffix));
}

TEST_F(LocalOldSide, KeepsAFolderWithAnythingThatCannotBeLookedAt)
{
    rename("docs", "ignored");
    const Unprivileged user(base);
    const struct
    {
        const Site &site;
        std::string name;
        uint32_t status;
    } rows[] = {
        {dest, "docs/deep", TOLVA_STATUS_NONE},
        {dest, "docs/deep/c.txt", TOLVA_STATUS_NONE},
        {view, "docs/a.txt" + kViewSuffix, TOLVA_STATUS_NONE},
        {source, "", ERROR_ACCESS_DENIED},
    };
    for (const auto &row : rows) {
        row.site.setMode(row.name, 0);
        EXPECT_EQ(replay(TOLVA_JOB_DIRECTORY | TOLVA_OP_RENAME, "ignored", "docs"), row.status)
            << row.name;
        // Given back before the next row, so that each row has a single obstacle.
        row.site.setMode(row.name, 0755);
        EXPECT_TRUE(dest.has("docs/b.txt")) << row.name;
    }
}

TEST_F(NasOldSide, KeepsAFolderWhoseListingFails)
{
    // Only the inner folder's listing fails. The job has to know this before it deletes anything,
    // as a.txt in the readable outer folder has to stay too.
    script.on(PLXGetNodeList).about(L"deep").fail();

    EXPECT_EQ(renameFolder("docs", "ignored"), TOLVA_STATUS_NONE);
    EXPECT_TRUE(dest.has("docs/a.txt"));
}

} // namespace
