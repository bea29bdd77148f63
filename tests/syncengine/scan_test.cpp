#include "fixture.h"

namespace {

constexpr uint32_t kScanTree = TOLVA_JOB_DIRECTORY | TOLVA_OP_SCAN | TOLVA_USE_VIEW;
constexpr uint32_t kScanFile = TOLVA_JOB_FILE | TOLVA_OP_SCAN | TOLVA_USE_VIEW;
constexpr uint32_t kBoth = TOLVA_SYNC_DIRECTION_BOTH;
constexpr uint32_t kToDest = TOLVA_SYNC_DIRECTION_TO_DEST;
constexpr uint32_t kToSrc = TOLVA_SYNC_DIRECTION_TO_SRC;
constexpr int64_t kLater = kLongAgo + 100;

/// The sync status and the status of an item's last report.
using Outcome = std::pair<uint32_t, uint32_t>;
constexpr Outcome kUnknown{TOLVA_SYNC_UNKNOWN, 0};
constexpr Outcome kSkipped{TOLVA_SYNC_SKIP, 0};
constexpr Outcome kInStep{TOLVA_SYNC_SKIP, TOLVA_ERROR_IDENTICAL};
constexpr Outcome kUpload{TOLVA_SYNC_TO_DEST, 0};
constexpr Outcome kDownload{TOLVA_SYNC_TO_SRC, 0};
constexpr Outcome kRemoved{TOLVA_SYNC_REMOVED, 0};
constexpr Outcome kConflict{TOLVA_SYNC_CONFLICT, 0};
constexpr Outcome kTooLarge{TOLVA_SYNC_TOO_LARGE, ERROR_ACCESS_DENIED};

constexpr Outcome failedWith(uint32_t status)
{
    return {TOLVA_SYNC_UNKNOWN, status};
}

struct Scan : SyncTest
{
    void scan() { run({.flags = kScanTree}); }

    /// Leaves the file as a copy pass would.
    void writeSynced(const std::string &name, std::string_view content = "v1")
    {
        source.write(name, content, kLongAgo);
        dest.write(name, content, kLongAgo);
        view.write(name + kViewSuffix, recordOf(std::ssize(content), kLongAgo));
    }

    Outcome file(std::string_view name) const { return outcome(TOLVA_STATE_SCAN_FILE_END, name); }
    Outcome folder(std::string_view name) const
    {
        return outcome(TOLVA_STATE_SCAN_LEAVE_DIR, name);
    }
    Outcome outcome(uint32_t state, std::string_view name) const
    {
        const Report report = last(state, name);
        return {report.syncStatus, report.status};
    }
};

// ---- Reports and answers ------------------------------------------------------------------------

struct ScanReports : Scan
{
    ScanReports()
    {
        writeSynced("a.txt");
        writeSynced("docs/b.txt");
        source.write("music/c.txt", "new");
    }
};

TEST_F(ScanReports, TellTheWholeTree)
{
    scan();

    EXPECT_EQ(story(), (Lines{"JOB_BEGIN",
                              "SCAN_BEGIN",
                              "SCAN_ENTER_DIR",
                              "SCAN_ENTER_DIR music",
                              "SCAN_LEAVE_DIR music",
                              "SCAN_ENTER_DIR docs",
                              "SCAN_LEAVE_DIR docs",
                              "SCAN_FILE_BEGIN a.txt",
                              "SCAN_FILE_END a.txt 5003",
                              "SCAN_ENTER_DIR music",
                              "SCAN_FILE_BEGIN music/c.txt",
                              "SCAN_FILE_END music/c.txt",
                              "SCAN_LEAVE_DIR music",
                              "SCAN_ENTER_DIR docs",
                              "SCAN_FILE_BEGIN docs/b.txt",
                              "SCAN_FILE_END docs/b.txt 5003",
                              "SCAN_LEAVE_DIR docs",
                              "SCAN_LEAVE_DIR",
                              "SCAN_END",
                              "JOB_END"}));
    const Report song = last(TOLVA_STATE_SCAN_FILE_END, "music/c.txt");
    EXPECT_EQ(song.dest, dest.at("music/c.txt"));
    EXPECT_EQ(song.view, view.at("music/c.txt.file"));
    EXPECT_EQ(song.progress.llCountedBytes, 3);
    EXPECT_EQ(last(TOLVA_STATE_SCAN_LEAVE_DIR, "").dest, dest.at());
    EXPECT_FALSE(dest.has("music"));
}

TEST_F(ScanReports, FollowSkipAndRetryAnswers)
{
    answer(TOLVA_STATE_SCAN_ENTER_DIR, "music", TOLVA_PROGRESS_SKIP_PATH);
    answer(TOLVA_STATE_SCAN_LEAVE_DIR, "music", TOLVA_PROGRESS_SKIP);
    answer(TOLVA_STATE_SCAN_FILE_BEGIN, "a.txt", TOLVA_PROGRESS_SKIP_SYNC);
    // A skipped file answers with its skip, whatever its end report was answered.
    answer(TOLVA_STATE_SCAN_FILE_END, "a.txt", TOLVA_PROGRESS_ABORT);
    answer(TOLVA_STATE_SCAN_FILE_BEGIN, "docs/b.txt", TOLVA_PROGRESS_SKIP_COPY);
    on(TOLVA_STATE_SCAN_LEAVE_DIR, [leaves = 0](Call &call) mutable {
        if (call.name == "docs" && ++leaves == 2)
            call.answer = TOLVA_PROGRESS_RETRY;
    });
    scan();

    EXPECT_EQ(story(), (Lines{"JOB_BEGIN",
                              "SCAN_BEGIN",
                              "SCAN_ENTER_DIR",
                              "SCAN_ENTER_DIR music",
                              "SCAN_LEAVE_DIR music",
                              "SCAN_ENTER_DIR docs",
                              "SCAN_LEAVE_DIR docs",
                              "SCAN_FILE_BEGIN a.txt",
                              "SCAN_FILE_END a.txt",
                              "SCAN_ENTER_DIR docs",
                              "SCAN_FILE_BEGIN docs/b.txt",
                              "SCAN_FILE_END docs/b.txt 5003",
                              "SCAN_LEAVE_DIR docs",
                              "SCAN_ENTER_DIR docs",
                              "SCAN_FILE_BEGIN docs/b.txt",
                              "SCAN_FILE_END docs/b.txt 5003",
                              "SCAN_LEAVE_DIR docs",
                              "SCAN_LEAVE_DIR",
                              "SCAN_END",
                              "JOB_END"}));
    EXPECT_EQ(folder("music"), kSkipped);
    EXPECT_EQ(file("a.txt"), kSkipped);
}

TEST_F(ScanReports, EndAtAnAbortOrACancel)
{
    const Lines upToTheFile{"JOB_BEGIN",
                            "SCAN_BEGIN",
                            "SCAN_ENTER_DIR",
                            "SCAN_ENTER_DIR music",
                            "SCAN_LEAVE_DIR music",
                            "SCAN_ENTER_DIR docs",
                            "SCAN_LEAVE_DIR docs",
                            "SCAN_FILE_BEGIN a.txt",
                            "SCAN_FILE_END a.txt",
                            "SCAN_END",
                            "JOB_END"};

    answer(TOLVA_STATE_SCAN_FILE_BEGIN, "a.txt", TOLVA_PROGRESS_ABORT);
    scan();
    EXPECT_EQ(story(), upToTheFile);

    forgetScripts();
    dest.remove("a.txt");
    on(TOLVA_STATE_SCAN_FILE_END, [](Call &call) { call.cancel = true; });
    scan();
    EXPECT_EQ(story(), upToTheFile);
}

TEST_F(ScanReports, LeaveOutFilesOnRequest)
{
    run({.flags = kScanTree | TOLVA_SCAN_DIRS_ONLY});

    EXPECT_EQ(story({TOLVA_STATE_SCAN_FILE_BEGIN}), Lines());
    EXPECT_EQ(folder("music"), kUpload);
}

TEST_F(ScanReports, AFolderWithoutADestinationIsSkippedAndLosesItsMetadataView)
{
    source.makeFolder(".keldo");
    view.write(".keldo/state.file", "x");
    on(TOLVA_STATE_SCAN_ENTER_DIR, [](Call &call) {
        if (!call.name.empty())
            call.destBuffer[0] = L'\0';
    });
    scan();

    EXPECT_EQ(folder("docs"), kSkipped);
    EXPECT_EQ(file("docs/b.txt"), Outcome(TOLVA_SYNC_SKIP, ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(view.has("docs/b.txt.file"));
    EXPECT_FALSE(view.has(".keldo"));
}

TEST_F(ScanReports, AFileGoesInTheDirectionOfItsOwnFolder)
{
    dest.write("a.txt", "edited there", kLater);
    dest.write("docs/b.txt", "edited there", kLater);
    on(TOLVA_STATE_SCAN_ENTER_DIR,
       [](Call &call) { call.direction = call.name == "docs" ? kToDest : kBoth; });
    scan();

    EXPECT_EQ(file("docs/b.txt"), kUpload);
    EXPECT_EQ(file("a.txt"), kDownload);
}

// ---- Files --------------------------------------------------------------------------------------

enum class Setting { LocalToLocal, LocalToNas, NasToLocal };

struct ScanSides : Scan, testing::WithParamInterface<Setting>
{
    ScanSides()
    {
        if (GetParam() != Setting::LocalToLocal)
            putOnNas(GetParam() == Setting::LocalToNas ? dest : source);
    }
};

std::string nameOfSetting(const testing::TestParamInfo<Setting> &test)
{
    return std::array{"LocalToLocal", "LocalToNas", "NasToLocal"}[std::size_t(test.param)];
}

INSTANTIATE_TEST_SUITE_P(, ScanSides,
                         testing::Values(Setting::LocalToLocal, Setting::LocalToNas,
                                         Setting::NasToLocal),
                         nameOfSetting);

TEST_P(ScanSides, ClassifiesFilesInEachDirectionAndChangesNeitherSide)
{
    const struct
    {
        std::string name;
        std::array<Outcome, 3> byDirection;
    } cases[] = {
        {"same", {kInStep, kInStep, kInStep}},
        {"new", {kUpload, kUpload, kRemoved}},
        {"edited here", {kUpload, kUpload, kInStep}},
        {"edited there", {kDownload, kUpload, kDownload}},
        {"edited on both", {kConflict, kUpload, kSkipped}},
        {"removed there", {kRemoved, kUpload, kRemoved}},
    };
    for (const auto &item : cases)
        writeSynced(item.name);
    dest.remove("new");
    view.remove("new.file");
    source.write("edited here", "v2", kLater);
    dest.write("edited there", "v2", kLater);
    source.write("edited on both", "v2", kLater);
    dest.write("edited on both", "v3", kLater + 3);
    dest.remove("removed there");
    const std::array before{source.contents(), view.contents(), dest.contents()};

    for (const uint32_t direction : {kBoth, kToDest, kToSrc}) {
        SCOPED_TRACE(direction);
        run({.flags = kScanTree, .direction = direction});
        for (const auto &item : cases)
            EXPECT_EQ(file(item.name), item.byDirection[direction]) << item.name;
        for (const auto &item : cases) {
            run({.flags = kScanFile, .name = item.name, .direction = direction});
            EXPECT_EQ(file(item.name), item.byDirection[direction]) << item.name;
        }
    }
    EXPECT_EQ((std::array{source.contents(), view.contents(), dest.contents()}), before);
}

TEST_P(ScanSides, TellsANewFolderFromARemovedOne)
{
    for (const char *name : {"both", "new", "removed"})
        source.makeFolder(name);
    dest.makeFolder("both");
    view.makeFolder("removed");

    const struct
    {
        JobOptions job;
        Outcome newFolder, removedFolder;
    } cases[] = {
        {{.flags = kScanTree}, kUpload, kRemoved},
        {{.flags = kScanTree, .direction = kToDest}, kUpload, kUpload},
        {{.flags = kScanTree, .direction = kToSrc}, kRemoved, kRemoved},
        {{.flags = kScanTree & ~TOLVA_USE_VIEW}, kRemoved, kRemoved},
        {{.flags = kScanTree | TOLVA_SCAN_NO_DIR_TO_DEST}, kUnknown, kRemoved},
        {{.flags = kScanTree | TOLVA_PRESENCE_ONLY}, kRemoved, kRemoved},
    };
    for (const auto &item : cases) {
        SCOPED_TRACE(&item - cases);
        run(item.job);
        EXPECT_EQ(folder("both"), kUnknown);
        EXPECT_EQ(folder("new"), item.newFolder);
        EXPECT_EQ(folder("removed"), item.removedFolder);
    }
    EXPECT_EQ(view.contents(), (Contents{{"both/", ""}, {"removed/", ""}}));
}

TEST_F(Scan, WritesTheViewOfEqualFilesWhateverStoodThere)
{
    for (const char *name : {"missing", "stale", "garbled", "docs/deep/hidden"})
        writeSynced(name);
    view.remove("missing.file");
    view.write("stale.file", recordOf(123456789012, kLater) + "VersionID=7\t");
    view.write("garbled.file", patternOf(3000));
    view.remove("docs/deep");
    view.write("docs/deep", "a file in the place of the folder");

    for (const char *name : {"missing", "stale", "garbled", "docs/deep/hidden"}) {
        run({.flags = kScanFile, .name = name});
        EXPECT_EQ(file(name), kInStep);
        EXPECT_EQ(viewRecord(name), recordOf(2, kLongAgo)) << name;
    }
}

TEST_F(Scan, FailsAFileWhoseViewRecordCannotBeRewritten)
{
    source.write("a.txt", "v1", kLongAgo);
    dest.write("a.txt", "v1", kLongAgo);
    putOnNas(view);
    NasScript script;
    // The look before the record is read finds none; those before it is written fail.
    script.on(PLXIsPathPresent).about(L"a.txt.file").from(2).refuse(ERROR_INVALID_ACCESS);
    run({.flags = kScanFile, .name = "a.txt"});

    // A record that should be there and is not is the file's failure.
    Lines expected(5, "VIEW_INVALID a.txt");
    expected.push_back("SCAN_FILE_END a.txt 12");
    EXPECT_EQ(story({TOLVA_STATE_VIEW_INVALID, TOLVA_STATE_SCAN_FILE_END}), expected);
    EXPECT_EQ(viewRecord("a.txt"), std::nullopt);
}

TEST_F(Scan, MakesTheViewOfAFolderOnBothSidesUnlessItOnlyReceives)
{
    source.makeFolder("docs");
    dest.makeFolder("docs");
    view.write("docs", "in the way");

    run({.flags = kScanTree, .direction = kToSrc});
    EXPECT_EQ(view.read("docs"), "in the way");
    scan();
    EXPECT_EQ(view.contents(), (Contents{{"docs/", ""}}));
}

TEST_F(Scan, HoldsOnlyUploadsAndConflictsToTheSizeLimit)
{
    source.write("at the limit", "1234");
    source.write("large", "12345");
    source.write("large there", "1");
    dest.write("large there", "12345");
    writeSynced("large and removed", "12345");
    dest.remove("large and removed");
    writeSynced("grown there");
    dest.write("grown there", "12345");

    run({.flags = kScanTree, .maxFileSize = 4});
    EXPECT_EQ(file("at the limit"), kUpload);
    EXPECT_EQ(file("large"), kTooLarge);
    EXPECT_EQ(file("large there"), kTooLarge);
    EXPECT_EQ(file("large and removed"), kRemoved);
    EXPECT_EQ(file("grown there"), kDownload);

    run({.flags = kScanTree, .direction = kToDest, .maxFileSize = 4});
    EXPECT_EQ(file("large there"), kUpload);
    EXPECT_EQ(file("large and removed"), kTooLarge);
}

TEST_F(Scan, AMissingSourceLeavesTheDestinationToHoldTheFile)
{
    dest.write("there", "v1");

    run({.flags = kScanFile, .name = "there"});
    EXPECT_EQ(file("there"), Outcome(TOLVA_SYNC_TO_SRC, ERROR_FILE_NOT_FOUND));
    run({.flags = kScanFile, .name = "nowhere"});
    EXPECT_EQ(file("nowhere"), Outcome(TOLVA_SYNC_SKIP, ERROR_FILE_NOT_FOUND));
}

TEST_F(Scan, WhatCannotBeLookedAtNeverCountsAsRemoved)
{
    writeSynced("locked/inner/a.txt");
    writeSynced("unreadable record");
    dest.remove("unreadable record");
    dest.setMode("locked", 0);
    view.setMode("unreadable record.file", 0);
    const Unprivileged user(base);

    for (const JobOptions &job :
         {JobOptions{.flags = kScanTree | TOLVA_PRESENCE_ONLY},
          JobOptions{.flags = kScanTree, .direction = kToSrc}, JobOptions{.flags = kScanTree}}) {
        run(job);
        EXPECT_EQ(folder("locked/inner"), failedWith(ERROR_ACCESS_DENIED));
        EXPECT_EQ(file("locked/inner/a.txt"), failedWith(ERROR_ACCESS_DENIED));
    }
    EXPECT_EQ(file("unreadable record"), failedWith(ERROR_INVALID_PARAMETER));
    dest.setMode("locked", 0700);
}

TEST_F(Scan, ANasThatDoesNotAnswerDecidesNothing)
{
    writeSynced("docs/a.txt");
    NasTree &tree = putOnNas(dest);
    tree.nas.stop();
    run({.flags = kScanTree, .direction = kToSrc});

    EXPECT_EQ(folder("docs"), kUnknown);
    EXPECT_EQ(file("docs/a.txt").first, TOLVA_SYNC_UNKNOWN);
    EXPECT_NE(file("docs/a.txt").second, ERROR_SUCCESS);
    tree.nas.serve();
}

// ---- By presence --------------------------------------------------------------------------------

TEST_P(ScanSides, ByPresenceComparesNothingAndCutsTheRecordSuffix)
{
    source.write("kept.txt.FILE", "a record");
    source.write("gone.txt.file", "a record");
    dest.write("kept.txt", "anything");
    run({.flags = TOLVA_JOB_DIRECTORY | TOLVA_OP_SCAN | TOLVA_PRESENCE_ONLY, .direction = kToDest});

    EXPECT_EQ(file("kept.txt.FILE"), kInStep);
    EXPECT_EQ(file("gone.txt.file"), kRemoved);
    EXPECT_EQ(last(TOLVA_STATE_SCAN_FILE_END, "gone.txt.file").dest, dest.at("gone.txt"));
}

TEST_P(ScanSides, ByPresenceAFolderOfMetadataAloneIsRemoved)
{
    const struct
    {
        std::string name;
        Outcome asSyncFolder, asArchive;
    } cases[] = {
        {"empty", kRemoved, kRemoved},         {"metadata", kRemoved, kRemoved},
        {"archive", kRemoved, kUnknown},       {"with a file", kUnknown, kUnknown},
        {"with a folder", kUnknown, kUnknown},
    };
    for (const auto &item : cases) {
        source.makeFolder(item.name == "empty" ? item.name : item.name + "/.keldo");
        dest.makeFolder(item.name);
    }
    source.write("archive/.keldo/.archivefolder", "");
    source.write("with a file/a.txt", "");
    source.makeFolder("with a folder/inner");

    for (const auto &item : cases) {
        SCOPED_TRACE(item.name);
        const auto outcomeBy = [&](uint32_t presence) {
            run({.flags = kScanTree | presence, .name = item.name});
            return folder(item.name);
        };
        EXPECT_EQ(outcomeBy(TOLVA_PRESENCE_ONLY), kUnknown);
        EXPECT_EQ(outcomeBy(TOLVA_PRESENCE_SYNC_FOLDER), item.asSyncFolder);
        EXPECT_EQ(outcomeBy(TOLVA_PRESENCE_ARCHIVE_FOLDER), item.asArchive);
    }
}

TEST_F(Scan, ByPresenceAFolderThatCannotBeListedIsNotRemoved)
{
    writeSynced("locked/a.txt");
    source.setMode("locked", 0300);
    const Unprivileged user(base);
    run({.flags = kScanTree | TOLVA_PRESENCE_SYNC_FOLDER});

    EXPECT_EQ(folder("locked"), failedWith(ERROR_ACCESS_DENIED));
    source.setMode("locked", 0700);
}

TEST_F(Scan, ByPresenceAMissingHomeOnTheNasIsJudgedByItsContents)
{
    source.write("home/.Keldo/docs/a.txt", "");
    putOnNas(dest);
    run({.flags = kScanTree | TOLVA_PRESENCE_SYNC_FOLDER});

    EXPECT_EQ(folder("home/.Keldo"), kUnknown);
    EXPECT_EQ(folder("home/.Keldo/docs"), kRemoved);
}

// ---- Caches -------------------------------------------------------------------------------------

const std::string kBuilt = ".keldo/.built";
const JobOptions kBuildCache{.flags = kScanTree | TOLVA_BUILD_FULL_CACHE, .sourceCache = true};

TEST_P(ScanSides, KeepsBothCachesInStep)
{
    source.write("a.txt", "here", kLater);
    dest.write("a.txt", "there", kLongAgo);
    source.write("docs/b.txt", "b", kLongAgo);
    sourceCache.write("a.txt", recordOf(1, 1));
    destCache.write("a.txt", recordOf(1, 1));
    destCache.write("docs/b.txt", recordOf(1, kLongAgo));
    run({.flags = kScanTree, .sourceCache = true, .destCache = true});

    EXPECT_EQ(filesOf(sourceCache), (Contents{{"a.txt", recordOf(4, kLater)},
                                              {"docs/", ""},
                                              {"docs/b.txt", recordOf(1, kLongAgo)}}));
    EXPECT_EQ(filesOf(destCache), (Contents{{"a.txt", recordOf(5, kLongAgo)}, {"docs/", ""}}));
    EXPECT_EQ(file("docs/b.txt"), kUpload);
}

TEST_P(ScanSides, ABuiltCacheStandsForTheDestination)
{
    for (const char *name : {"recorded", "unrecorded", "absurd"})
        writeSynced(name);
    source.makeFolder("cached");
    source.makeFolder("uncached");
    dest.makeFolder("uncached");
    destCache.write(kBuilt, "");
    destCache.write("recorded", recordOf(9, kLater));
    destCache.write("absurd", recordOf(2, -5));
    destCache.makeFolder("cached");
    run({.flags = kScanTree, .destCache = true});

    EXPECT_EQ(file("recorded"), kDownload);
    EXPECT_EQ(file("unrecorded"), kInStep);
    EXPECT_EQ(destCache.read("unrecorded"), recordOf(2, kLongAgo));
    EXPECT_EQ(file("absurd"), failedWith(ERROR_INTERNAL_DB_ERROR));
    EXPECT_EQ(folder("cached"), kUnknown);
    EXPECT_EQ(folder("uncached"), kUpload);
}

TEST_F(Scan, ASourceThatVanishesFromTheListingLosesItsCacheRecord)
{
    writeSynced("a.txt");
    sourceCache.write("a.txt", recordOf(2, kLongAgo));
    putOnNas(source);
    source.write("0.txt", "");
    source.write("z.txt", "");
    on(TOLVA_STATE_SCAN_FILE_END, [&](Call &) { source.remove("a.txt"); });
    run({.flags = kScanTree, .sourceCache = true});

    EXPECT_EQ(file("a.txt"), Outcome(TOLVA_SYNC_TO_SRC, ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(sourceCache.has("a.txt"));
}

TEST_F(Scan, ASourceFromBefore1970IsReportedAndThenStampedNow)
{
    source.write("a.txt", "old", -1000);
    connect(source);
    run({.flags = kScanTree, .sourceCache = true});

    EXPECT_EQ(story({TOLVA_STATE_SCAN_FILE_END}),
              (Lines{"SCAN_FILE_END a.txt 1383", "SCAN_FILE_END a.txt"}));
    EXPECT_EQ(file("a.txt"), kUpload);
    EXPECT_GT(source.time("a.txt"), kLongAgo);
}

TEST_P(ScanSides, BuildsOneLevelOfTheSourceCacheOnce)
{
    source.write("a.txt", "abc", kLongAgo);
    source.write("new/b.txt", "b");
    source.makeFolder("known");
    source.makeFolder("made by the client");
    sourceCache.makeFolder("known");
    sourceCache.write("new", "a file in the way");
    on(TOLVA_STATE_SCAN_ENTER_DIR, [&](Call &call) {
        if (call.name == "made by the client")
            sourceCache.makeFolder(call.name);
    });
    run(kBuildCache);

    EXPECT_EQ(sourceCache.contents(), (Contents{{".keldo/", ""},
                                                {kBuilt, ""},
                                                {"a.txt", recordOf(3, kLongAgo)},
                                                {"known/", ""},
                                                {"made by the client/", ""},
                                                {"new/", ""}}));
    EXPECT_EQ(story({TOLVA_STATE_SCAN_FILE_END}), Lines{"SCAN_FILE_END a.txt"});
    EXPECT_EQ(folder("known"), kSkipped);
    EXPECT_EQ(folder("new"), kUpload);
    EXPECT_EQ(folder("made by the client"), kUpload);

    run(kBuildCache);
    EXPECT_EQ(story(), (Lines{"JOB_BEGIN", "SCAN_BEGIN", "SCAN_ENTER_DIR", "SCAN_LEAVE_DIR",
                              "SCAN_END", "JOB_END"}));
    EXPECT_EQ(folder(""), kSkipped);
}

TEST_F(Scan, AnAbortAtAKnownCacheFolderStillEndsTheBuild)
{
    source.makeFolder("known");
    source.write("a.txt", "");
    sourceCache.makeFolder("known");
    answer(TOLVA_STATE_SCAN_ENTER_DIR, "known", TOLVA_PROGRESS_ABORT);
    run(kBuildCache);

    EXPECT_EQ(sourceCache.contents(), (Contents{{"known/", ""}}));
}

TEST_F(Scan, ACacheThatLacksAnythingIsNotMarkedAsBuilt)
{
    source.write("record/a.txt", "");
    source.makeFolder("subfolder/inner");
    source.write("listing/a.txt", "");
    source.setMode("listing", 0300);
    for (const std::string name : {"record", "subfolder"}) {
        sourceCache.makeFolder(name + "/.keldo");
        sourceCache.setMode(name, 0500);
    }
    const Unprivileged user(base);

    for (const std::string name : {"record", "subfolder", "listing"}) {
        JobOptions job = kBuildCache;
        job.name = name;
        run(job);
        EXPECT_EQ(folder(name).second, ERROR_INTERNAL_DB_ERROR) << name;
        EXPECT_FALSE(sourceCache.has(name + '/' + kBuilt)) << name;
        sourceCache.setMode(name, 0700);
    }
    source.setMode("listing", 0700);
}

TEST_F(Scan, AFullCacheWhoseRootIsAFileIsAnInvalidAccess)
{
    source.write("docs/a.txt", "");
    sourceCache.write("docs", "in the way, for good");
    sourceCache.setMode("", 0500);
    {
        const Unprivileged user(base);
        JobOptions job = kBuildCache;
        job.name = "docs";
        run(job);
    }
    sourceCache.setMode("", 0700);
    EXPECT_EQ(folder("docs").second, ERROR_INVALID_ACCESS);
}

TEST_F(Scan, BuildingTheCacheOfAMissingSourceDropsIt)
{
    sourceCache.write("docs/a.txt", recordOf(1, kLongAgo));
    sourceCache.write("b.txt", recordOf(1, kLongAgo));

    run({.flags = kScanTree, .name = "docs", .sourceCache = true});
    EXPECT_TRUE(sourceCache.has("docs/a.txt"));
    run({.flags = kScanTree | TOLVA_BUILD_FULL_CACHE, .name = "docs", .sourceCache = true});
    EXPECT_EQ(story(), (Lines{"JOB_BEGIN", "SCAN_BEGIN", "SCAN_END 3", "JOB_END 3"}));
    run({.flags = kScanFile | TOLVA_BUILD_FULL_CACHE, .name = "b.txt", .sourceCache = true});
    EXPECT_EQ(sourceCache.contents(), Contents());
}

TEST_F(Scan, RecordsStandForTheirFilesWhenACacheIsChecked)
{
    source.write("same", recordOf(5, kLongAgo));
    dest.write("same", "12345", kLongAgo);
    source.write("garbled", "no record");

    for (const uint32_t kind : {kScanTree, kScanFile}) {
        const auto outcomeOf = [&](const std::string &name) {
            run({.flags = kind | TOLVA_FIX_CACHE, .name = kind == kScanFile ? name : ""});
            return file(name);
        };
        EXPECT_EQ(outcomeOf("same"), kInStep);
        EXPECT_EQ(outcomeOf("garbled"), failedWith(ERROR_INTERNAL_DB_ERROR));
    }
    EXPECT_EQ(viewRecord("same"), recordOf(5, kLongAgo));
}

} // namespace
