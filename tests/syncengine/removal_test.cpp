/*
 * Replays removal jobs for files and folders on a small synchronised tree and checks what survives
 * in the destination, the view records and the caches. A typical test takes a name out of the
 * source, disturbs another site or scripts a callback or NAS answer, runs the job through the
 * fixture's helpers, and then reads the status, the reports and the trees. One fixture serves
 * parameterised suites, whose expectations branch on rig.onNas and rig.cached, and suites bound to
 * a single rig. Several tests run more than one job on the same tree, so later steps build on what
 * earlier ones left behind.
 */
#include "replay.h"

using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// The remove helpers take the name out of the source and then run the job. The replay helpers run
// the job alone, either because the source has already lost the name or because the test wants it
// still there. All four return the status of the job.
struct RemovalTest : ReplayTest
{
    using ReplayTest::ReplayTest;

    uint32_t removeFile(const std::string &name)
    {
        source.remove(name);
        return replayFile(name);
    }

    uint32_t replayFile(const std::string &name)
    {
        return replay(TOLVA_JOB_FILE | TOLVA_OP_REMOVE, name);
    }

    uint32_t removeFolder(const std::string &name)
    {
        source.remove(name);
        return replayFolder(name);
    }

    uint32_t replayFolder(const std::string &name)
    {
        return replay(TOLVA_JOB_DIRECTORY | TOLVA_OP_REMOVE, name);
    }

    /// The status with which the walk left a folder.
    uint32_t outcomeOf(std::string_view folder) const
    {
        // A level reported as skipped does not count as an outcome. If no other end report names
        // the folder, the exception shows the whole story instead of returning a status that could
        // match by chance.
        for (const Report &report : reportsOf(TOLVA_STATE_REMOVE_DIR_END)) {
            if (report.name == folder && report.syncStatus != TOLVA_SYNC_SKIP)
                return report.status;
        }
        throw std::runtime_error(testing::PrintToString(story()));
    }

    // What the job came across while deleting folders, in the order it was reported. The story
    // covers the latest job, so this has to be read before the next replay.
    Lines found() const
    {
        return story({TOLVA_STATE_DELETE_DIR_FOUND_DIR, TOLVA_STATE_DELETE_DIR_FOUND_FILE});
    }
};

using Removal = OnEveryRig<RemovalTest>;
using LocalRemoval = On<RemovalTest, kLocal>;
using NasRemoval = On<RemovalTest, kNas>;
using CheckedRemoval = On<RemovalTest, kNasCached>;
ON_EVERY_RIG(Removal);
using RemovalBehindALink = OnEveryRig<RemovalTest>;
using RemovalAsTheUserWrites = OnEveryRig<RemovalTest>;
// An instantiation applies to a suite name, so the alias gives the same fixture a second name with
// its own list of rigs. The NAS without caches is not in this list.
INSTANTIATE_TEST_SUITE_P(, RemovalAsTheUserWrites,
                         testing::Values(kLocal, kLocalCached, kNasCached),
                         testing::PrintToStringParamName());
ON_LOCAL_RIGS(RemovalBehindALink);

// ---- Files --------------------------------------------------------------------------------------

TEST_P(Removal, DeletesAnUnchangedFileWithItsRecords)
{
    EXPECT_EQ(removeFile("docs/a.txt"), ERROR_SUCCESS);

    // A line without a trailing word stands for success; other outcomes are appended to it.
    // BEFORE_DEST_CHANGE comes between comparison and deletion, which is where later tests slip in
    // an edit.
    EXPECT_EQ(story(), (Lines{"JOB_BEGIN", "REMOVE_FILE_BEGIN docs/a.txt", "BEFORE_DEST_CHANGE",
                              "REMOVE_FILE_END docs/a.txt", "JOB_END"}));
    EXPECT_EQ(reports.back().updateType, TOLVA_UPDATE_REMOVE);
    // docs/a.txt holds "alpha", hence five bytes.
    EXPECT_EQ(reports.back().progress.llFileSize, 5);
    EXPECT_FALSE(sourceCache.has("docs/a.txt"));
    expectInStep();
}

// With caches, the record still equals the view: the NAS's check, or a look, has to catch the edit.
TEST_P(Removal, KeepsAFileEditedSinceTheLastSync)
{
    // The new text has the same five-byte length as "alpha", so the size alone cannot give the
    // edit away.
    dest.write("docs/a.txt", "ALPHA");

    EXPECT_EQ(removeFile("docs/a.txt"), rig.onNas ? kept() : TOLVA_STATUS_NONE);
    EXPECT_EQ(dest.read("docs/a.txt"), "ALPHA");
    EXPECT_TRUE(viewRecord("docs/a.txt"));
}

TEST_P(Removal, KeepsAFileThatWasNeverSyncedOrIsStillInTheSource)
{
    dest.write("docs/new.txt", "theirs");
    // The cache now claims that the file has left the source, although it is still there. The job
    // has to look at the source itself, and on cached rigs the entry is back afterwards.
    sourceCache.remove("docs/a.txt");
    // Taken after new.txt is written and before the first job, so the one comparison at the end
    // covers all three jobs.
    const Contents before = dest.contents();

    EXPECT_EQ(replayFile("docs/new.txt"), ERROR_INVALID_HANDLE);
    EXPECT_EQ(replayFile("docs/a.txt"), TOLVA_STATUS_NONE);
    EXPECT_EQ(sourceCache.has("docs/a.txt"), rig.cached);
    // A record that cannot be read proves nothing about the file. It must count as a mismatch,
    // even though the source has really lost the file this time.
    view.write("docs/b.txt" + kViewSuffix, "garbage");
    EXPECT_EQ(removeFile("docs/b.txt"), TOLVA_STATUS_NONE);
    EXPECT_EQ(dest.contents(), before);
}

TEST_P(Removal, DropsTheRecordsOfAFileThatIsGoneAlready)
{
    dest.remove("docs/a.txt");

    // Only a NAS whose cache stands for it is asked to delete what is not there.
    EXPECT_EQ(removeFile("docs/a.txt"),
              rig.onNas && rig.cached ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS);
    expectInStep();
}

TEST_P(Removal, NeverDeletesAFolderForAFile)
{
    source.remove("docs/a.txt");
    dest.remove("docs/a.txt");
    dest.write("docs/a.txt/theirs.txt", "theirs");

    // One-way and presence-only jobs delete without comparing. In three of the four combinations,
    // nothing but the check that the item is a file protects the folder.
    for (const uint32_t presence : {0u, TOLVA_PRESENCE_ONLY}) {
        for (const uint32_t direction : {kTwoWay, kOneWay}) {
            job.direction = direction;
            EXPECT_EQ(replay(TOLVA_JOB_FILE | TOLVA_OP_REMOVE | presence, "docs/a.txt"),
                      TOLVA_STATUS_NONE)
                << presence << ' ' << direction;
            EXPECT_EQ(dest.read("docs/a.txt/theirs.txt"), "theirs");
        }
    }
}

TEST_F(LocalRemoval, TheDirectionAndThePresenceBitsDecideWithoutComparing)
{
    // Both files now differ from their records, so a job that compared them would keep them.
    dest.write("docs/a.txt", "edited");
    dest.write("docs/b.txt", "edited");

    // Towards the source there is nothing to do in the destination: the jobs succeed, the file's
    // last report says skipped, and both items stay.
    job.direction = TOLVA_SYNC_DIRECTION_TO_SRC;
    EXPECT_EQ(removeFile("docs/a.txt"), ERROR_SUCCESS);
    EXPECT_EQ(reports.back().syncStatus, TOLVA_SYNC_SKIP);
    EXPECT_EQ(removeFolder("other"), ERROR_SUCCESS);
    EXPECT_TRUE(dest.has("docs/a.txt") && dest.has("other/z.txt"));

    job.direction = kOneWay;
    EXPECT_EQ(replayFile("docs/a.txt"), ERROR_SUCCESS);
    EXPECT_FALSE(dest.has("docs/a.txt") || viewRecord("docs/a.txt"));

    job.direction = kTwoWay;
    // With this bit a two-way job deletes the edited file and drops its record, even though the
    // source still has the file. The source itself must come through untouched, which the last
    // check confirms.
    job.flags |= TOLVA_PRESENCE_ONLY;
    EXPECT_EQ(replayFile("docs/b.txt"), ERROR_SUCCESS);
    EXPECT_FALSE(dest.has("docs/b.txt") || viewRecord("docs/b.txt"));
    EXPECT_EQ(replayFolder("docs"), ERROR_SUCCESS);
    EXPECT_FALSE(dest.has("docs"));
    EXPECT_TRUE(source.has("docs/b.txt") && source.has("docs/deep/c.txt"));
}

TEST_F(LocalRemoval, WithoutAViewOnlyAOneWayJobDeletes)
{
    // Clearing the flags takes away TOLVA_USE_VIEW. Without a record, a two-way job cannot tell an
    // unchanged file from an edited one and refuses, with the same status as for a file that was
    // never synchronised.
    job.flags = 0;
    EXPECT_EQ(removeFile("docs/a.txt"), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(dest.has("docs/a.txt"));

    job.direction = kOneWay;
    EXPECT_EQ(replayFile("docs/a.txt"), ERROR_SUCCESS);
    EXPECT_FALSE(dest.has("docs/a.txt"));
    // The job did not use the view, so it deleted the file and left the record behind.
    EXPECT_TRUE(viewRecord("docs/a.txt"));
}

TEST_F(LocalRemoval, AJobWithoutACallbackChangesNothing)
{
    // The rename gives both operations real work: "docs" is gone from the source, and "papers" is
    // there as the new name. A job that went ahead without a callback would therefore show up in
    // the contents.
    source.rename("docs", "papers");
    const Contents before = base.contents();

    for (const uint32_t operation : {TOLVA_OP_REMOVE, TOLVA_OP_RENAME}) {
        // The empty suffix stands for the folder itself. For a rename, "/a.txt" gives the name
        // "papers/a.txt" and the old name "docs/a.txt"; for a removal both are "docs/a.txt".
        for (const std::string file : {"", "/a.txt"}) {
            const uint32_t kind = file.empty() ? TOLVA_JOB_DIRECTORY : TOLVA_JOB_FILE;
            const HANDLE handle =
                createJob({.flags = kind | operation | TOLVA_USE_VIEW,
                           .name = (operation == TOLVA_OP_RENAME ? "papers" : "docs") + file,
                           .oldName = "docs" + file,
                           .callback = false});
            TolvaExecuteJob(handle);
            // The handle points to the job structure, so the status has to be read before
            // TolvaCloseJob.
            EXPECT_EQ(static_cast<LPBACKUP_JOB>(handle)->dwStatus, ERROR_INVALID_PARAMETER);
            TolvaCloseJob(handle);
        }
    }
    EXPECT_EQ(base.contents(), before);
}

TEST_F(LocalRemoval, WhatCannotBeLookedAtIsNotGone)
{
    job.direction = kOneWay;
    source.remove("docs/a.txt");
    source.remove("docs/deep");
    const Contents before = dest.contents();
    // Permission bits do not hold back root, so the modes set below take effect only for an
    // unprivileged user.
    const Unprivileged user(base);

    for (const Site *site : {&source, &dest, &view}) {
        // With mode 0 on the folder, looking up a name in it fails with a denial, not with "not
        // found". Taking that for absence would delete the file when the source is closed, or drop
        // its records when the destination is.
        site->setMode("docs", 0);
        EXPECT_EQ(replayFile("docs/a.txt"), ERROR_ACCESS_DENIED);
        if (site != &view) {
            EXPECT_EQ(replayFolder("docs/deep"), ERROR_ACCESS_DENIED);
        }
        // Opened again before the next round, so that one site at a time is closed and the final
        // checks can read the trees.
        site->setMode("docs", 0755);
    }
    EXPECT_EQ(dest.contents(), before);
    EXPECT_TRUE(viewRecord("docs/a.txt"));
}

TEST_F(LocalRemoval, AFileEditedAfterItWasComparedStays)
{
    // The comparison has already passed when this edit arrives, so the job has to notice it at the
    // deletion itself. The status differs from the TOLVA_STATUS_NONE given for a file that was
    // edited beforehand.
    on(TOLVA_STATE_BEFORE_DEST_CHANGE, [&](Call &) { dest.write("docs/a.txt", "just in time"); });
    EXPECT_EQ(removeFile("docs/a.txt"), ERROR_INVALID_DATA);
    EXPECT_EQ(dest.read("docs/a.txt"), "just in time");
}

TEST_F(LocalRemoval, ADeniedDeletionIsTriedThreeTimes)
{
    const Unprivileged user(base);
    // Deleting a name needs write permission on its folder. Mode 0555 still lets the job list the
    // folder and compare the file, so the deletion is the first step to be denied.
    dest.setMode("docs", 0555);
    const Pauses pauses;

    EXPECT_EQ(removeFile("docs/a.txt"), ERROR_ACCESS_DENIED);
    EXPECT_THAT(pauses.milliseconds(), Contains(200).Times(3));
    EXPECT_TRUE(dest.has("docs/a.txt") && viewRecord("docs/a.txt"));
    dest.setMode("docs", 0755);
}

TEST_F(CheckedRemoval, TheCacheSavesTheLookAndTheClientSetsThePace)
{
    on(TOLVA_STATE_REMOVE_FILE_BEGIN, [](Call &call) { call.speedDelay = 77; });
    const Pauses pauses;
    // Clears the calls recorded so far, so that the story below holds those of this removal alone.
    // A look at the file before its deletion would show up as a second entry.
    script.reset();

    EXPECT_EQ(removeFile("docs/a.txt"), ERROR_SUCCESS);
    EXPECT_THAT(script.story(), ElementsAre("PLXDeletePathwithCheckProfile"));
    EXPECT_THAT(pauses.milliseconds(), ElementsAre(77));
}

TEST_F(CheckedRemoval, AnotherProfileKeepsTheFileUnlessItIsGone)
{
    // The NAS answers "changed" although the file is gone. The job must find out which it is: a
    // missing file loses its records, while a changed one would keep them.
    script.on(PLXDeletePathwithCheckProfile).refuse(PLX_ERROR_CHANGED);
    dest.remove("docs/a.txt");
    EXPECT_EQ(removeFile("docs/a.txt"), ERROR_FILE_NOT_FOUND);
    expectInStep();

    script.reset();
    // Without the destination cache the job compares for itself, and the edit comes after that.
    // The deletion must still be refused, with the same status as on a local disk.
    job.destCache = false;
    on(TOLVA_STATE_BEFORE_DEST_CHANGE, [&](Call &) { dest.write("docs/b.txt", "just in time"); });
    EXPECT_EQ(removeFile("docs/b.txt"), ERROR_INVALID_DATA);
    EXPECT_EQ(dest.read("docs/b.txt"), "just in time");
}

TEST_F(CheckedRemoval, ATimeOutCountsOnlyWhenTheItemIsGone)
{
    // No answer comes and the file is still there, so the time-out stands and the record and cache
    // entry stay.
    script.on(PLXDeletePathwithCheckProfile).fail(kNoAnswer);
    EXPECT_EQ(removeFile("docs/a.txt"), ERROR_TIMEOUT);
    EXPECT_TRUE(viewRecord("docs/a.txt") && destCache.has("docs/a.txt"));

    script.reset();
    // Here the deletion takes place and its answer is lost. The job finds the file gone and
    // reports success. The same script stays in force for the folder removal below, where both
    // levels must also end in success.
    script.on(PLXDeletePathwithCheckProfile).loseAnswer(kNoAnswer);
    EXPECT_EQ(replayFile("docs/a.txt"), ERROR_SUCCESS);
    expectInStep();
    removeFolder("docs");
    EXPECT_EQ(story({TOLVA_STATE_DELETE_DIR_END}),
              (Lines{"DELETE_DIR_END docs/deep", "DELETE_DIR_END docs"}));
    expectInStep();
}

TEST_F(CheckedRemoval, AFailedExchangeIsNotAFileThatIsGone)
{
    // The exchange failed, so the error code that came with it means nothing. Reading "file not
    // found" from it would drop the records of a file that is still there.
    script.on(PLXDeletePathwithCheckProfile)
        .reply(PLX_PARSE_EXCHANGE_FAILED, PLX_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(removeFile("docs/a.txt"), MELKO_ERROR_UNKNOWN);
    EXPECT_TRUE(dest.has("docs/a.txt") && viewRecord("docs/a.txt"));
}

// ---- Folders ------------------------------------------------------------------------------------

TEST_P(Removal, DeletesAFolderWithItsRecordsAndWhatSystemsLeftInIt)
{
    // Neither this file nor the one below has a record, yet the job deletes them without asking:
    // found() stays empty. An ordinary unknown file would be reported there and keep its folder.
    dest.write("docs/Desktop.ini", "");
    dest.write("docs/deep/.keldo/tmp/1.tmp", "");

    EXPECT_EQ(removeFolder("docs"), ERROR_SUCCESS);
    EXPECT_EQ(story({TOLVA_STATE_DELETE_DIR_END}),
              (Lines{"DELETE_DIR_END docs/deep", "DELETE_DIR_END docs"}));
    EXPECT_THAT(found(), IsEmpty());
    EXPECT_FALSE(sourceCache.has("docs"));
    expectInStep();
}

TEST_P(Removal, KeepsTheFoldersOfWhatIsNewOrChanged)
{
    dest.write("docs/deep/c.txt", "edited");
    dest.write("other/new.txt", "theirs");
    removeFolder("docs");
    // The inner level is dealt with first: docs/deep reports its edited file, and then docs
    // reports docs/deep, which had to stay because of it. The unchanged a.txt and b.txt are
    // deleted without being reported here.
    EXPECT_EQ(found(),
              (Lines{"DELETE_DIR_FOUND_FILE docs/deep/c.txt", "DELETE_DIR_FOUND_DIR docs/deep"}));
    removeFolder("other");

    EXPECT_EQ(filesOf(dest), (Contents{{"docs/", ""},
                                       {"docs/deep/", ""},
                                       {"docs/deep/c.txt", "edited"},
                                       {"other/", ""},
                                       {"other/new.txt", "theirs"}}));
    EXPECT_TRUE(viewRecord("docs/deep/c.txt"));
    EXPECT_THAT(story(),
                Contains("REMOVE_DIR_END other " + std::string(rig.cached ? "1383" : "none")));
}

// While the folder goes, its user adds a file to it or edits one, at each report of the run in
// turn. Whatever the run had compared by then, that file stays, with the folders above it.
TEST_P(RemovalAsTheUserWrites, KeepsWhatIsAddedOrEditedMeanwhile)
{
    const std::pair<std::string, std::string> writes[] = {{"docs/deep/new.txt", "theirs"},
                                                          {"docs/deep/c.txt", "GAMMA, edited"}};
    for (const auto &[name, content] : writes) {
        std::size_t moment = 0;
        // Each round writes at one report later than the round before. Once a run ends before that
        // report is reached, nothing has been written and the loop stops.
        for (;; ++moment) {
            SCOPED_TRACE(name + " at report " + std::to_string(moment));
            // Each round starts from the same tree: the source files are rewritten with fixed
            // times, the other sites lose the folder, and the copy pass brings everything back in
            // step.
            source.write("docs/a.txt", "alpha", kLongAgo);
            source.write("docs/b.txt", "beta", kLongAgo + 10);
            source.write("docs/deep/c.txt", "gamma", kLongAgo + 20);
            for (const Site *tree : {&dest, &view, &sourceCache, &destCache})
                tree->remove("docs");
            forgetScripts();
            // Set again in each round, because forgetScripts has just dropped the answers. They
            // have to be in place before the copy pass runs.
            for (const uint32_t state :
                 {TOLVA_STATE_REMOVE_DIR_BEGIN, TOLVA_STATE_RENAME_DIR_BEGIN})
                answer(state, ".keldo", TOLVA_PROGRESS_SKIP);
            copyPass();
            bool written = false;
            // Set after the copy pass, so that it counts the removal's reports alone. The counter
            // lives in the callback and starts at zero each round: with moment 3, the fourth
            // report triggers the write. Setting the flag there tells the loop that the moment was
            // reached.
            on(kEveryState, [&, seen = std::size_t(0)](Call &) mutable {
                if (seen++ == moment && !std::exchange(written, true))
                    dest.write(name, content);
            });
            removeFolder("docs");
            forgetScripts(); // The script knows this round's flag only.
            if (!written)
                break;
            EXPECT_EQ(dest.read(name), content) << testing::PrintToString(story());
        }
        // At the break, moment equals the number of reports in an undisturbed run. Without this
        // check, a run that reported next to nothing would pass after hardly any rounds.
        EXPECT_GT(moment, 15u);
    }
}

TEST_P(Removal, OnlyTheAnswerSkipGivesUpWhatAFolderStillHolds)
{
    dest.write("other/new.txt", "theirs");
    // This answer leaves the unknown file in place, unlike TOLVA_PROGRESS_SKIP below, which lets
    // the job delete it with the folder.
    always(TOLVA_STATE_DELETE_DIR_FOUND_FILE, TOLVA_PROGRESS_SKIP_PATH);
    removeFolder("other");
    EXPECT_TRUE(dest.has("other/new.txt"));

    always(TOLVA_STATE_DELETE_DIR_FOUND_FILE, TOLVA_PROGRESS_SKIP);
    replayFolder("other");
    expectInStep();
}

TEST_P(Removal, AOneWayJobDeletesAFolderWhole)
{
    job.direction = kOneWay;
    // Either of these two files would keep its folder in a two-way job; a one-way job asks about
    // neither.
    dest.write("docs/deep/new.txt", "theirs");
    dest.write("docs/a.txt", "edited");

    EXPECT_EQ(removeFolder("docs"), ERROR_SUCCESS);
    expectInStep();
}

TEST_P(Removal, ADirectionTowardsTheSourceLeavesItsLevelAlone)
{
    view.write("meta/.keldo/deep/c.txt" + kViewSuffix, "");
    // Where a walk through a cache finds a subfolder of the level.
    view.write("docs/deep/.keldo/records", "");
    // The callback changes one level in the middle of the walk: docs/deep gets the other direction
    // and another view folder, while docs keeps its own settings.
    on(TOLVA_STATE_REMOVE_DIR_BEGIN, [&](Call &call) {
        if (call.name != "docs/deep")
            return;
        call.direction = TOLVA_SYNC_DIRECTION_TO_SRC;
        // std::string::copy writes no terminator but returns the number of characters copied,
        // which is the index where the terminator belongs. The limit of TOLVA_MAX_PATH - 1 leaves
        // room for it.
        call.viewBuffer[view.at("meta/.keldo/deep").copy(call.viewBuffer, TOLVA_MAX_PATH - 1)] = 0;
    });

    removeFolder("docs");
    // The files directly in docs are gone, because the new direction applied to docs/deep alone.
    EXPECT_EQ(filesOf(dest.subfolder("docs")), (Contents{{"deep/", ""}, {"deep/c.txt", "gamma"}}));
    // The level worked on the view folder that the callback had named, so that one is removed. The
    // records in the usual place, docs/deep, are untouched.
    EXPECT_FALSE(view.has("meta/.keldo/deep"));
    EXPECT_TRUE(view.has("docs/deep/.keldo/records"));
    EXPECT_TRUE(viewRecord("docs/deep/c.txt"));
    const Report deep = last(TOLVA_STATE_REMOVE_DIR_END, "docs/deep");
    EXPECT_EQ(deep.status, ERROR_SUCCESS);
    EXPECT_EQ(deep.syncStatus, TOLVA_SYNC_SKIP);
    EXPECT_EQ(last(TOLVA_STATE_REMOVE_FILE_END, "docs/deep/c.txt").syncStatus, TOLVA_SYNC_SKIP);
    EXPECT_EQ(found(), Lines{"DELETE_DIR_FOUND_DIR docs/deep"});
}

TEST_P(Removal, AFolderThatIsStillInTheSourceStays)
{
    job.direction = kOneWay;
    // The cache says that the folder has left the source, but it is still there. A one-way job
    // compares nothing, so a look at the source is what keeps the folder; on cached rigs the entry
    // is back afterwards.
    sourceCache.remove("docs");

    EXPECT_EQ(replayFolder("docs"), rig.cached ? ERROR_INTERNAL_DB_ERROR : ERROR_SUCCESS);
    EXPECT_EQ(sourceCache.has("docs"), rig.cached);
    expectInStep();
}

TEST_P(Removal, TheDepthLimitDeletesNothingUnseen)
{
    // With a limit of 0 the walk covers the removed folder's own level. The edited z.txt is
    // compared there and kept. In docs, the unchanged c.txt lies one level deeper, was not
    // compared, and therefore stays with its folder.
    job.maxDepth = 0;
    dest.write("other/z.txt", "edited");
    removeFolder("other");
    EXPECT_EQ(found(), Lines{"DELETE_DIR_FOUND_FILE other/z.txt"});
    EXPECT_EQ(dest.read("other/z.txt"), "edited");

    removeFolder("docs");
    EXPECT_EQ(found(),
              (Lines{"DELETE_DIR_FOUND_FILE docs/deep/c.txt", "DELETE_DIR_FOUND_DIR docs/deep"}));
    EXPECT_TRUE(dest.has("docs/deep/c.txt"));
}

TEST_P(Removal, KeepsAFileThatHasTakenAFoldersPlace)
{
    dest.remove("docs/deep");
    dest.write("docs/deep", "a file now");
    removeFolder("docs");

    EXPECT_EQ(filesOf(dest.subfolder("docs")), (Contents{{"deep", "a file now"}}));
}

TEST_P(Removal, KeepsAFolderWithWhatItsListingPassesOver)
{
    // Whatever the job asks about is given up, so the folder can survive only because of something
    // the job was not shown.
    always(TOLVA_STATE_DELETE_DIR_FOUND_FILE, TOLVA_PROGRESS_SKIP);
    source.remove("other");
    forEachUnlisted("other", [&](const std::string &name, bool refused) {
        replayFolder("other");
        // With profile checks the NAS deletes a folder only once it is empty, and so refuses none.
        const std::string status = refused && !rig.cached ? "5" : rig.cached ? "1383" : "none";
        EXPECT_THAT(story(), Contains("REMOVE_DIR_END other " + status)) << name;
        EXPECT_TRUE(dest.has("other/" + name) && view.has("other")) << name;
    });
}

// The folder that holds it is kept without a question. Its parent is asked about that folder, and
// stays whatever the answer.
TEST_P(Removal, KeepsEveryFolderAboveWhatAListingPassesOver)
{
    always(TOLVA_STATE_DELETE_DIR_FOUND_DIR, TOLVA_PROGRESS_SKIP);
    always(TOLVA_STATE_DELETE_DIR_FOUND_FILE, TOLVA_PROGRESS_SKIP);
    source.remove("other");
    dest.makeFolder("other/sub");
    forEachUnlisted("other/sub", [&](const std::string &name, bool refused) {
        replayFolder("other");
        EXPECT_EQ(found(), Lines{"DELETE_DIR_FOUND_DIR other/sub"}) << name;
        const std::string status = refused ? "5" : rig.cached ? "1383" : "none";
        EXPECT_THAT(story(), Contains("REMOVE_DIR_END other " + status)) << name;
        EXPECT_TRUE(dest.has("other/sub/" + name) && view.has("other")) << name;
    });
}

// No listing shows a link, so none was ever synchronised. A NAS does not open one.
TEST_P(RemovalBehindALink, TakesNothingOutOfTheRoot)
{
    const Folder otherDisk = moveAwayBehindALink("docs");
    const Contents before = otherDisk.contents();
    for (const uint32_t direction : {kTwoWay, kOneWay}) {
        // A one-way job does not compare, so in that round the link on the path is what has to
        // stop the deletion.
        job.direction = direction;
        EXPECT_EQ(removeFile("docs/a.txt"), ERROR_CANT_RESOLVE_FILENAME);
        // A walk through the cache meets the file, and says so of it.
        removeFolder("docs/deep");
        EXPECT_THAT(story(), Contains(rig.cached ? "REMOVE_FILE_END docs/deep/c.txt 1921"
                                                 : "REMOVE_DIR_END docs/deep 1921"));
    }
    EXPECT_EQ(otherDisk.contents(), before);
    EXPECT_TRUE(viewRecord("docs/a.txt"));
}

TEST_P(Removal, KeepsALinkInPlaceOfAFolderAndWhatItLeadsTo)
{
    always(TOLVA_STATE_DELETE_DIR_FOUND_DIR, TOLVA_PROGRESS_SKIP);
    always(TOLVA_STATE_DELETE_DIR_FOUND_FILE, TOLVA_PROGRESS_SKIP);
    // Only the root's outcome makes the job's status; a walk through the cache reports only on
    // its levels.
    const uint32_t rootStatus = !rig.onNas   ? kept()
                                : rig.cached ? ERROR_SUCCESS
                                             : ERROR_ACCESS_DENIED;
    // In the first row the link lies inside the removed folder; in the second it stands in place
    // of the removed folder itself.
    const struct
    {
        std::string removed, linked;
        uint32_t status;
    } rows[] = {{"docs", "docs/deep", ERROR_SUCCESS}, {"other", "other", rootStatus}};
    for (const auto &row : rows) {
        // What was synchronised, and more.
        const Folder elsewhere(base.path("elsewhere " + row.removed));
        for (const auto &[name, content] : dest.subfolder(row.linked).contents()) {
            // Names of folders end in a slash and are left out. Files keep their time as well as
            // their content, so they still match their records: a walk that followed the link
            // would find them unchanged and delete them.
            if (!name.ends_with('/'))
                elsewhere.write(name, content, dest.time(row.linked + '/' + name));
        }
        // These two have no record. They would show a deletion that swept through the link without
        // comparing, even one that took nothing but an empty folder.
        elsewhere.write("never synced.txt", "theirs");
        elsewhere.makeFolder("empty");
        const Contents before = elsewhere.contents();
        source.remove(row.removed);
        dest.remove(row.linked);
        dest.link(row.linked, elsewhere.path());

        for (const uint32_t direction : {kTwoWay, kOneWay}) {
            for (const uint32_t presence : {0u, TOLVA_PRESENCE_ONLY}) {
                job.direction = direction;
                EXPECT_EQ(replay(TOLVA_JOB_DIRECTORY | TOLVA_OP_REMOVE | presence, row.removed),
                          row.status)
                    << row.linked << ' ' << direction << ' ' << presence;
                EXPECT_EQ(elsewhere.contents(), before)
                    << row.linked << ' ' << direction << ' ' << presence;
                EXPECT_TRUE(dest.has(row.linked)) << row.linked;
            }
        }
    }
}

TEST_F(LocalRemoval, AFolderThatComesBackDuringTheWalkStays)
{
    // The source gets its folder back after the file in it has been dealt with and before the
    // folder itself is. The job must look at the source again at that point and not rely on what
    // it saw at the start.
    on(TOLVA_STATE_REMOVE_FILE_END, [&](Call &) { source.makeFolder("other"); });
    removeFolder("other");

    EXPECT_EQ(outcomeOf("other"), TOLVA_STATUS_NONE);
    expectInStep();
}

TEST_F(LocalRemoval, TheClientSkipsAbortsAndCancels)
{
    answer(TOLVA_STATE_REMOVE_DIR_BEGIN, "docs/deep", TOLVA_PROGRESS_SKIP_SYNC);
    answer(TOLVA_STATE_REMOVE_FILE_BEGIN, "docs/a.txt", TOLVA_PROGRESS_SKIP_COPY);
    removeFolder("docs");
    const Contents left{{"a.txt", "alpha"}, {"deep/", ""}, {"deep/c.txt", "gamma"}};
    EXPECT_EQ(dest.subfolder("docs").contents(), left);
    EXPECT_EQ(last(TOLVA_STATE_REMOVE_FILE_END, "docs/a.txt").updateType, TOLVA_UPDATE_NONE);

    forgetScripts();
    job.direction = kOneWay;
    // A one-way job would delete everything that is left, so the unchanged contents show that the
    // abort took hold before the first deletion. The end report for docs still arrives, with its
    // destination path filled in.
    always(TOLVA_STATE_REMOVE_FILE_BEGIN, TOLVA_PROGRESS_ABORT);
    replayFolder("docs");
    EXPECT_EQ(dest.subfolder("docs").contents(), left);
    EXPECT_EQ(last(TOLVA_STATE_REMOVE_DIR_END, "docs").dest, dest.at("docs"));

    forgetScripts();
    // Cancelling is a field of the call, separate from the answers used above. It is set when the
    // walk enters docs/deep, before its file is reached.
    on(TOLVA_STATE_REMOVE_DIR_BEGIN, [](Call &call) { call.cancel = call.name == "docs/deep"; });
    replayFolder("docs");
    EXPECT_TRUE(dest.has("docs/deep/c.txt"));
}

TEST_F(LocalRemoval, AFolderThatCannotBeListedStays)
{
    source.remove("other");
    const Unprivileged user(base);
    // It becomes readable just in time to be deleted.
    dest.setMode("other", 0300);
    on(TOLVA_STATE_DELETE_DIR_BEGIN, [&](Call &) { dest.setMode("other", 0755); });
    replayFolder("other");
    dest.setMode("other", 0755);

    EXPECT_EQ(outcomeOf("other"), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(dest.has("other/z.txt") && viewRecord("other/z.txt"));
}

TEST_F(NasRemoval, AListingThatFailsOnAnyPageKeepsTheFolder)
{
    for (int i = 0; i < 50; ++i)
        dest.write("other/" + std::to_string(i), "theirs");
    always(TOLVA_STATE_DELETE_DIR_FOUND_FILE, TOLVA_PROGRESS_SKIP);

    // The first listing fails already. An empty result must not be taken for an empty folder.
    script.on(PLXGetNodeList).fail();
    removeFolder("other");
    EXPECT_EQ(outcomeOf("other"), TOLVA_STATUS_NONE);
    EXPECT_TRUE(dest.has("other/z.txt"));

    script.reset();
    // Listings start to fail once the first leftover has been reported, so a later page is hit and
    // not the first.
    on(TOLVA_STATE_DELETE_DIR_FOUND_FILE, [&](Call &) { script.on(PLXGetNodeList).fail(); });
    replayFolder("other");
    // With z.txt the folder held 51 files. The count leaves room for the deletion of that one,
    // which the source has lost, and for no other, although the callback would have given them all
    // up.
    EXPECT_EQ(std::ssize(dest.subfolder("other").contents()), 50);
}

TEST_F(NasRemoval, AFolderThatCannotBeOpenedIsAFailure)
{
    script.onAnyExchange().fail();
    EXPECT_EQ(removeFolder("other"), ERROR_READ_FAULT);
}

TEST_F(NasRemoval, RemovesAFolderOfSeveralPages)
{
    // Nine of the 65 names, 0, 8 and so on up to 64, become folders with a file inside; the other
    // 56 are files. With a.txt, b.txt and deep, docs has 68 entries.
    for (int i = 0; i < 65; ++i)
        source.write("docs/" + std::to_string(i) + (i % 8 == 0 ? "/inner" : ""), "x", kLongAgo);
    copyPass();
    int laterPages = 0;
    // Paging by index goes wrong if entries disappear between pages: after 20 listed entries are
    // deleted, index 20 points past the 20 that have moved up. The job must still reach them all.
    script.on(PLXGetNodeList).before([&](NasCall &call) {
        const uint32_t *total = call.argument<uint32_t *>(1); // Only a first page asks for it.
        laterPages += !total;
        // Without its bookmark the NAS pages by index, in a folder that shrinks meanwhile.
        *call.argument<uint32_t *>(4) = 0;
    });

    EXPECT_EQ(removeFolder("docs"), ERROR_SUCCESS);
    EXPECT_THAT(found(), IsEmpty());
    EXPECT_GE(laterPages, 3);
    expectInStep();
}

TEST_F(CheckedRemoval, AFolderThatTheNasDoesNotDeleteKeepsItsRecords)
{
    const struct
    {
        uint32_t parse, refusal, withCache, withoutCache;
    } rows[] = {
        {PLX_PARSE_OK, PLX_ERROR_CHANGED, ERROR_INTERNAL_DB_ERROR, TOLVA_STATUS_NONE},
        {PLX_PARSE_OK, PLX_ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
        {PLX_PARSE_OK, PLX_ERROR_NOT_SUPPORTED, ERROR_NOT_SUPPORTED, TOLVA_STATUS_NONE},
        {kNoAnswer, 0, ERROR_INTERNAL_DB_ERROR, TOLVA_STATUS_NONE},
    };
    // With its file gone the folder is empty, so the scripted refusals below meet the deletion of
    // the folder itself.
    removeFile("other/z.txt");
    for (const auto &row : rows) {
        script.reset();
        script.on(PLXDeletePathwithCheckProfile).reply(row.parse, row.refusal);
        // The same refusal is tried with and without the destination cache. Access denied reads
        // the same in both cases, while the other rows give an error with the cache and
        // TOLVA_STATUS_NONE without it. No row deletes the folder, so the next one can use it
        // again.
        for (const bool cached : {true, false}) {
            job.destCache = cached;
            removeFolder("other");
            EXPECT_EQ(last(TOLVA_STATE_DELETE_DIR_END, "other").status,
                      cached ? row.withCache : row.withoutCache)
                << row.refusal;
        }
    }
    EXPECT_TRUE(dest.has("other") && view.has("other") && destCache.has("other"));
}

} // namespace
