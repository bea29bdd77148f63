// What the copy pass copies, records and reports.

#include "routes.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kBoth = TOLVA_SYNC_DIRECTION_BOTH;
constexpr uint32_t kToDest = TOLVA_SYNC_DIRECTION_TO_DEST;
constexpr uint32_t kToSrc = TOLVA_SYNC_DIRECTION_TO_SRC;
constexpr uint32_t kSame = TOLVA_ERROR_IDENTICAL;

using CopyOn = RouteTest;
ON_ROUTES(CopyOn, testing::ValuesIn(kAllRoutes));

// Runs the same job twice for each setting: the first run must bring files, times and records
// across, the second must find nothing left to do.
TEST_P(CopyOn, ATreeArrivesWithItsRecordsAndASecondRunCopiesNothing)
{
    // Both kinds of job, each without and with the two caches. Each round has a top folder of its
    // own, so no round finds the files or records of another.
    const std::pair<uint32_t, bool> settings[] = {
        {kCopyTree, false}, {kCopyTree, true}, {kSyncTree, false}, {kSyncTree, true}};
    int round = 0;
    for (const auto &[flags, caches] : settings) {
        const std::string top = "tree" + std::to_string(++round);
        SCOPED_TRACE(top);
        // An empty file, a name outside ASCII, and a file in nested folders that is 5 bytes longer
        // than a whole number of MiB, so that its last piece is a short one.
        const Contents files = {{top + "/empty", ""},
                                {top + "/naïve 文.txt", "text"},
                                {top + "/deep/er/large", patternOf(kMiB + 5)}};
        for (const auto &[name, content] : files)
            source.write(name, content, kLongAgo);
        source.makeFolder(top + "/nothing");
        const JobOptions job{
            .flags = flags, .name = top, .sourceCache = caches, .destCache = caches};

        copy(job);
        EXPECT_EQ(copied().size(), files.size());
        EXPECT_TRUE(filesOf(dest) == filesOf(source));
        EXPECT_EQ(leftovers(), 0u);
        for (const auto &[name, content] : files) {
            // The record expected on a side that keeps records, or none at all. The view has one
            // only after a sync job, while the caches have theirs whenever they are switched on,
            // whatever the kind of job.
            const auto recordIf = [&, size = content.size()](bool isKept) {
                return isKept ? std::optional(recordOf(size, kLongAgo)) : std::nullopt;
            };
            EXPECT_EQ(dest.time(name), kLongAgo);
            EXPECT_EQ(endOf(name).updateType, TOLVA_UPDATE_ADD);
            EXPECT_EQ(viewRecord(name), recordIf(flags == kSyncTree));
            EXPECT_EQ(sourceCache.read(name), recordIf(caches));
            EXPECT_EQ(destCache.read(name), recordIf(caches));
        }

        copy(job);
        EXPECT_THAT(ends(), testing::Each(testing::EndsWith(" 5003")));
        // A file that needs no copy still counts as done.
        EXPECT_EQ(reports.back().progress.dwDoneFiles, files.size());
    }
}

// Three runs of one job: the file is new, then replaced, then unchanged.
TEST_P(CopyOn, AFileJobMakesTheFoldersAndLaterReplacesTheFile)
{
    const std::string name = "new/folder/a.txt";
    const JobOptions job{.flags = kSyncFile, .name = name};
    source.write(name, "the first version", kLongAgo);
    copy(job);
    EXPECT_EQ(ends(), Lines{"COPY_FILE_END " + name});

    // Shorter than the 17 bytes before it, so a replacement that merely wrote over the old file
    // would leave a tail that read() shows.
    source.write(name, "shorter", kLongAgo + 10);
    copy(job);
    EXPECT_EQ(dest.read(name), "shorter");
    EXPECT_EQ(viewRecord(name), recordOf(7, kLongAgo + 10));
    EXPECT_EQ(endOf(name).updateType, TOLVA_UPDATE_REPLACE);
    // The size of the destination as it was before this copy: 17, not the 7 bytes that are there
    // now.
    EXPECT_EQ(endOf(name).progress.llDestFileSize, 17);

    copy(job);
    EXPECT_EQ(story().back(), "JOB_END 5003");
}

using CopyDecision = RouteTest;
ON_ROUTES(CopyDecision,
          testing::Values(kLocalDirect, kRootedTemporary, kUploadAndMove, kDownloadAndMove));

// Each row syncs a file of its own, changes one or both sides, runs the row's job, and checks the
// decision, the destination and the record.
TEST_P(CopyDecision, FollowsTheDirectionAndWhoChanged)
{
    // The first two values are bits, and BothEdited is 1 | 2 = 3, so the tests below apply both
    // edits for it. DestRemoved shares no bit with them and is compared as a whole.
    enum Change { SourceEdited = 1, DestEdited = 2, BothEdited = 3, DestRemoved = 4 };
    constexpr uint32_t kCopied = TOLVA_SYNC_TO_DEST, kSkip = TOLVA_SYNC_SKIP;
    const struct
    {
        uint32_t flags, direction;
        Change change;
        uint32_t status, syncStatus;
        bool isCopied;
    } cases[] = {
        {kSyncFile, kBoth, SourceEdited, 0, kCopied, true},
        {kSyncFile, kBoth, DestEdited, 0, TOLVA_SYNC_TO_SRC, false},
        {kSyncFile, kBoth, BothEdited, 0, TOLVA_SYNC_CONFLICT, false},
        {kSyncFile | TOLVA_COPY_CONFLICT, kBoth, BothEdited, 0, kCopied, true},
        {kSyncFile, kBoth, DestRemoved, 0, TOLVA_SYNC_REMOVED, false},
        {kSyncFile, kToDest, DestEdited, 0, kCopied, true},
        {kSyncFile, kToDest, BothEdited, 0, kCopied, true},
        {kSyncFile | TOLVA_PRESENCE_ONLY, kToDest, BothEdited, 0, TOLVA_SYNC_CONFLICT, false},
        {kSyncFile, kToDest, DestRemoved, 0, kCopied, true},
        {kSyncFile, kToSrc, SourceEdited, kSame, kSkip, false},
        {kSyncFile, kToSrc, DestEdited, 0, TOLVA_SYNC_TO_SRC, false},
        {kSyncFile | TOLVA_COPY_CONFLICT, kToSrc, BothEdited, kSame, kSkip, false},
        {kSyncFile, kToSrc, DestRemoved, ERROR_FILE_NOT_FOUND, TOLVA_SYNC_REMOVED, false},
        {kCopyFile, kBoth, DestEdited, 0, TOLVA_SYNC_UNKNOWN, true},
        {kCopyFile, kToDest, DestRemoved, 0, kCopied, true},
        {kCopyFile, kToSrc, SourceEdited, kSame, kSkip, false},
        {kCopyFile | TOLVA_PRESENCE_ONLY, kToSrc, BothEdited, kSame, kSkip, false},
    };

    for (const auto &each : cases) {
        // The row's index, from case0 to case16, names the file, so a failure points to its row
        // and no row meets the files of another.
        const std::string name = "case" + std::to_string(&each - cases);
        SCOPED_TRACE(name);
        // All three texts have 6 bytes. Only the times, 10 and 20 seconds on, and the contents
        // tell an edit from the synced file.
        source.write(name, "synced", kLongAgo);
        copy({.flags = kSyncFile, .name = name});
        if (each.change & SourceEdited)
            source.write(name, "source", kLongAgo + 10);
        if (each.change & DestEdited)
            dest.write(name, "theirs", kLongAgo + 20);
        if (each.change == DestRemoved)
            dest.remove(name);
        // Taken after the edits, so a row that does not copy must leave the destination user's
        // version, or its absence, as it is.
        const auto before = dest.read(name);

        copy({.flags = each.flags, .name = name, .direction = each.direction});
        EXPECT_EQ(endOf(name).status, each.status);
        EXPECT_EQ(endOf(name).syncStatus, each.syncStatus);
        EXPECT_EQ(dest.read(name), each.isCopied ? source.read(name) : before);
        // A copy brings the record to the source's time; otherwise it keeps that of the first
        // sync. In the copied kCopyFile rows the source was not edited, so both times are
        // kLongAgo.
        EXPECT_EQ(viewRecord(name), recordOf(6, each.isCopied ? source.time(name) : kLongAgo));
    }
}

using LocalReplacement = RouteTest;
ON_ROUTES(LocalReplacement, testing::Values(kLocalTemporary, kRootedTemporary, kDownloadTemporary,
                                            kDownloadAndMove, kDownloadResumable));

// The destination changes after it was compared but before the new file takes its place. The copy
// must then fail rather than replace an edit that nobody has compared.
TEST_P(LocalReplacement, KeepsADestinationEditedSinceItWasCompared)
{
    source.write("big", "synced", kLongAgo);
    copy({.flags = kSyncFile, .name = "big"});
    source.write("big", patternOf(2 * kMiB), kLongAgo + 10);
    midTransfer([&](Call &) { dest.write("big", "theirs", kLongAgo + 20); });

    copy({.flags = kSyncFile, .name = "big"});
    EXPECT_EQ(endOf("big").status, ERROR_INVALID_DATA);
    EXPECT_EQ(dest.read("big"), "theirs");
    // The record still describes the first sync and so matches neither side now: the source has 2
    // MiB, the destination a later time. A record of either would hide one of the two edits from
    // the next run.
    EXPECT_EQ(viewRecord("big"), recordOf(6, kLongAgo));
}

// Here nothing was synced before, so the comparison found no destination at all. A file that turns
// up during the transfer must be kept just like an edited one.
TEST_P(LocalReplacement, KeepsADestinationMadeWhileANewFileArrives)
{
    source.write("big", patternOf(2 * kMiB), kLongAgo);
    midTransfer([&](Call &) { dest.write("big", "theirs", kLongAgo + 20); });

    copy({.flags = kSyncFile, .name = "big"});
    EXPECT_EQ(endOf("big").status, ERROR_INVALID_DATA);
    EXPECT_EQ(dest.read("big"), "theirs");
}

// Between the comparison and the transfer's start: what the transfer would find there is not
// what was compared.
TEST_P(LocalReplacement, KeepsWhatTheDestinationsUserWroteJustBeforeTheTransfer)
{
    source.write("edited", "synced", kLongAgo);
    copy({.flags = kSyncFile, .name = "edited"});
    source.write("edited", patternOf(2 * kMiB), kLongAgo + 10);
    source.write("made", patternOf(2 * kMiB), kLongAgo);
    // The handler writes to the file that the call names, so it serves both rounds: "edited" has a
    // synced destination and a record, "made" has neither.
    on(TOLVA_STATE_BEFORE_DEST_CHANGE,
       [&](Call &call) { dest.write(call.name, "theirs", kLongAgo + 20); });
    for (const std::string name : {"edited", "made"}) {
        SCOPED_TRACE(name);
        copy({.flags = kSyncFile, .name = name});
        EXPECT_EQ(endOf(name).status, ERROR_INVALID_DATA);
        EXPECT_EQ(dest.read(name), "theirs");
    }
    // The failed copy leaves the record of the first sync. "made" never arrived, so there is no
    // earlier record to compare.
    EXPECT_EQ(viewRecord("edited"), recordOf(6, kLongAgo));
}

// Whatever a link leads to, it is not the file that was compared: one to a file of that size
// and time, and one that leads nowhere where no file was.
TEST_P(LocalReplacement, NeverReplacesALink)
{
    // The same text and time as the synced "big". A check that followed the link would see the 6
    // bytes and the time that it expects, and take the link for the compared file.
    base.write("elsewhere", "synced", kLongAgo);
    source.write("big", "synced", kLongAgo);
    copy({.flags = kSyncFile, .name = "big"});
    source.write("big", patternOf(2 * kMiB), kLongAgo + 10);
    source.write("new", patternOf(2 * kMiB), kLongAgo);
    const std::pair<const char *, std::filesystem::path> links[] = {{"big", base.path("elsewhere")},
                                                                    {"new", base.path("nothing")}};
    for (const auto &[name, target] : links) {
        SCOPED_TRACE(name);
        // Drops the script of the round before, which would otherwise still be in place beside the
        // new one.
        forgetScripts();
        midTransfer([&](Call &) {
            dest.remove(name);
            dest.link(name, target);
        });
        copy({.flags = kSyncFile, .name = name});
        EXPECT_EQ(endOf(name).status, ERROR_INVALID_DATA);
        // Looks at the link itself rather than its target, so it holds for the link to nowhere
        // too.
        EXPECT_TRUE(std::filesystem::is_symlink(dest.path(name)));
    }
    // Nor was anything written through the links: the one target keeps its text, and the other was
    // not created.
    EXPECT_EQ(base.read("elsewhere"), "synced");
    EXPECT_FALSE(base.has("nothing"));
}

// Goes through 2 jobs * 4 presence settings * 4 conflict settings * 4 changes = 128 rounds. None
// of these flags may make a job towards the source touch the destination.
TEST_P(CopyDecision, TowardsTheSourceTheDestinationIsLeftAlone)
{
    // Plain numbers here, not bits as in the test above: SourceEdited is 0, so the changes have to
    // be compared with ==.
    enum Change { SourceEdited, DestEdited, BothEdited, DestRemoved };
    const uint32_t presenceBits[] = {0, TOLVA_PRESENCE_ONLY, TOLVA_PRESENCE_SYNC_FOLDER,
                                     TOLVA_PRESENCE_ARCHIVE_FOLDER};
    const uint32_t conflictFlags[] = {
        0, TOLVA_COPY_CONFLICT, TOLVA_KEEP_EXISTING | TOLVA_COPY_CONFLICT,
        TOLVA_KEEP_EXISTING | TOLVA_COPY_CONFLICT | TOLVA_CONFLICT_RENAME};

    int round = 0;
    for (const uint32_t job : {kSyncFile, kCopyFile}) {
        for (const uint32_t presence : presenceBits) {
            for (const uint32_t conflict : conflictFlags) {
                for (const Change change : {SourceEdited, DestEdited, BothEdited, DestRemoved}) {
                    const std::string name = "case" + std::to_string(++round);
                    SCOPED_TRACE(name);
                    source.write(name, "synced", kLongAgo);
                    copy({.flags = kSyncFile, .name = name});
                    if (change == SourceEdited || change == BothEdited)
                        source.write(name, "source", kLongAgo + 10);
                    if (change == DestEdited || change == BothEdited)
                        dest.write(name, "theirs", kLongAgo + 20);
                    if (change == DestRemoved)
                        dest.remove(name);
                    // The whole destination rather than the one file, so that a copy put there
                    // under another name would show as well.
                    const Contents before = filesOf(dest);

                    copy({.flags = job | presence | conflict, .name = name, .direction = kToSrc});
                    EXPECT_EQ(copied(), Lines());
                    EXPECT_TRUE(filesOf(dest) == before);
                }
            }
        }
    }
}

// The two files have the same text but times 2 seconds apart, and no record knows them yet. The
// pair is reported as alike, nothing is transferred, and only the record is written.
TEST_P(CopyDecision, EqualFilesOnlyGetTheirRecord)
{
    source.write("docs/a.txt", "same", kLongAgo);
    dest.write("docs/a.txt", "same", kLongAgo + 2);
    // A plain file occupies the name of the folder that the record needs, and must give way for
    // the record to be written.
    view.write("docs", "a file where the record's folder belongs");
    copy({.flags = kSyncFile, .name = "docs/a.txt"});

    EXPECT_EQ(ends(), Lines{"COPY_FILE_END docs/a.txt 5003"});
    EXPECT_EQ(dest.read("docs/a.txt"), "same");
    // The record takes the source's time, not the destination's, which is 2 seconds later.
    EXPECT_EQ(viewRecord("docs/a.txt"), recordOf(4, kLongAgo));
}

// The source has a file "a" where the destination has a folder "a" with something in it. Putting
// the file there would cost the folder's contents, so the job reports an error for it instead.
TEST_P(CopyDecision, AFolderUnderTheFilesNameIsLeftAlone)
{
    source.write("a", "a file");
    dest.write("a/inside.txt", "precious");
    copy({.flags = kSyncTree, .destCache = true});

    EXPECT_EQ(endOf("a").status, ERROR_INVALID_ACCESS);
    EXPECT_EQ(dest.read("a/inside.txt"), "precious");
}

// Both names fail with the same status, as the source has neither. The sync status makes the
// difference: towards the source where the destination has the file, skipped where no side does.
TEST_P(CopyDecision, AMissingSourceTellsWhichSideHoldsTheFile)
{
    dest.write("there", "x");
    for (const auto &[name, syncStatus] :
         {std::pair("there", TOLVA_SYNC_TO_SRC), std::pair("nowhere", TOLVA_SYNC_SKIP)}) {
        copy({.flags = kSyncFile, .name = name});
        EXPECT_EQ(endOf(name).status, ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(endOf(name).syncStatus, syncStatus);
    }
}

TEST_P(CopyDecision, WithoutACallbackEachFileKeepsItsFolder)
{
    // Each file's content is its own name, so a file that landed in the wrong folder would differ.
    // The tree goes down two levels and has a sibling beside them, so the path must both grow and
    // shrink again on the way.
    for (const char *name : {"top/a.txt", "top/x/a.txt", "top/x/y/a.txt", "top/z/a.txt"})
        source.write(name, name, kLongAgo);
    copy({.flags = kSyncTree, .name = "top", .destCache = true, .callback = false});

    EXPECT_EQ(filesOf(dest), filesOf(source));
    // The sizes are the lengths of the names: "top/x/y/a.txt" has 13 characters, "top/z/a.txt" 11.
    EXPECT_EQ(viewRecord("top/x/y/a.txt"), recordOf(13, kLongAgo));
    EXPECT_EQ(destCache.read("top/z/a.txt"), recordOf(11, kLongAgo));
}

// ---- Reports and answers ------------------------------------------------------------------------

struct CopyPass : CopyTest
{
    // One route is enough for reports and answers. The tree has a 1-byte file at the root and a
    // 2-byte one in docs, 3 bytes together.
    CopyPass() : CopyTest(kRootedDirect)
    {
        source.write("a.txt", "1", kLongAgo);
        source.write("docs/b.txt", "22", kLongAgo);
    }
};

TEST_F(CopyPass, ReportsEveryStep)
{
    sync();
    // docs is entered twice: first to make the folder, then, after the files of the root, to copy
    // its own. Each file checks its folder again before it reports the coming change.
    EXPECT_EQ(story(), (Lines{"JOB_BEGIN",
                              "COPY_BEGIN",
                              "COPY_ENTER_DIR",
                              "COPY_ENTER_DIR docs",
                              "CREATE_DIR_BEGIN docs",
                              "CREATE_DIR_END docs",
                              "COPY_LEAVE_DIR docs",
                              "COPY_FILE_BEGIN a.txt",
                              "CREATE_DIR_BEGIN",
                              "CREATE_DIR_END none",
                              "BEFORE_DEST_CHANGE a.txt",
                              "COPY_FILE_PROGRESS a.txt",
                              "COPY_FILE_PROGRESS a.txt",
                              "COPY_FILE_END a.txt",
                              "COPY_ENTER_DIR docs",
                              "COPY_FILE_BEGIN docs/b.txt",
                              "CREATE_DIR_BEGIN docs",
                              "CREATE_DIR_END docs none",
                              "BEFORE_DEST_CHANGE docs/b.txt",
                              "COPY_FILE_PROGRESS docs/b.txt",
                              "COPY_FILE_PROGRESS docs/b.txt",
                              "COPY_FILE_END docs/b.txt",
                              "COPY_LEAVE_DIR docs none",
                              "COPY_LEAVE_DIR",
                              "COPY_END",
                              "JOB_END"}));

    const Report progress = last(TOLVA_STATE_COPY_FILE_PROGRESS, "docs/b.txt");
    EXPECT_EQ(progress.dest, dest.at("docs/b.txt"));
    EXPECT_EQ(progress.view, view.at("docs/b.txt.file"));
    // The 2 bytes of this file alone, while llCopiedBytes adds the 1 byte of a.txt copied before
    // it.
    EXPECT_EQ(progress.progress.llTransferred, 2);
    EXPECT_EQ(progress.progress.llCopiedBytes, 3);
    const _PROGRESS_UPDATE total = reports.back().progress;
    EXPECT_EQ(std::tuple(total.dwCopiedFiles, total.dwDoneFiles, total.dwFailedFiles),
              std::tuple(2u, 2u, 0u));
    EXPECT_EQ(std::pair(total.llCopiedBytes, total.llDoneBytes), std::pair(3L, 3L));
}

TEST_F(CopyPass, LeavesAloneWhatTheClientSkips)
{
    source.write("c.txt", "333");
    // Four answers, for four ways to leave something out: docs as it is entered and again as it is
    // left, then one file for this copy and one from the sync.
    answer(TOLVA_STATE_COPY_ENTER_DIR, "docs", TOLVA_PROGRESS_SKIP_PATH);
    answer(TOLVA_STATE_COPY_LEAVE_DIR, "docs", TOLVA_PROGRESS_SKIP);
    answer(TOLVA_STATE_COPY_FILE_BEGIN, "a.txt", TOLVA_PROGRESS_SKIP_COPY);
    answer(TOLVA_STATE_COPY_FILE_BEGIN, "c.txt", TOLVA_PROGRESS_SKIP_SYNC);
    sync();

    // docs is not entered a second time, so its file gets no report at all. The skipped files get
    // a begin and an end, but nothing in between.
    EXPECT_EQ(story(), (Lines{"JOB_BEGIN", "COPY_BEGIN", "COPY_ENTER_DIR", "COPY_ENTER_DIR docs",
                              "COPY_LEAVE_DIR docs", "COPY_FILE_BEGIN c.txt", "COPY_FILE_END c.txt",
                              "COPY_FILE_BEGIN a.txt", "COPY_FILE_END a.txt", "COPY_LEAVE_DIR none",
                              "COPY_END none", "JOB_END none"}));
    // The two answers leave the same result on disk and differ in the sync status they report.
    EXPECT_EQ(endOf("a.txt").syncStatus, TOLVA_SYNC_SKIP_COPY);
    EXPECT_EQ(endOf("c.txt").syncStatus, TOLVA_SYNC_SKIP);
    EXPECT_EQ(dest.contents(), Contents());
}

// The file is aborted before its transfer in the first round and after it in the second. Both end
// in the same three reports, with nothing of docs/b.txt or the scan in between.
TEST_F(CopyPass, AnAbortAtEitherReportOfAFileEndsThePass)
{
    for (const uint32_t state : {TOLVA_STATE_COPY_FILE_BEGIN, TOLVA_STATE_COPY_FILE_END}) {
        forgetScripts();
        answer(state, "a.txt", TOLVA_PROGRESS_ABORT);
        run({.flags = kSyncTree | TOLVA_OP_SCAN});

        const Lines lines = story();
        EXPECT_EQ(Lines(lines.end() - 3, lines.end()),
                  (Lines{"COPY_FILE_END a.txt", "COPY_END", "JOB_END"}));
        // An abort at the begin report comes before the copy; one at the end report comes when the
        // file has already arrived, and does not undo it.
        EXPECT_EQ(dest.has("a.txt"), state == TOLVA_STATE_COPY_FILE_END);
        EXPECT_FALSE(dest.has("docs/b.txt"));
    }
}

TEST_F(CopyPass, RetriesForAsLongAsTheClientAsks)
{
    source.write("big", patternOf(5000));
    // Optional, so that the disk can be freed in the middle of the job: files may grow to 1000
    // bytes, and "big" needs 5000. It is declared before the pauses, whose callback refers to it
    // and to the counter.
    std::optional<FullDisk> full(std::in_place, 1000);
    int waits = 0;
    const Pauses pauses([&] {
        if (++waits == 3)
            full.reset();
    });
    answer(TOLVA_STATE_COPY_FILE_END, "big", TOLVA_PROGRESS_RETRY);
    run({.flags = kSyncFile, .name = "big"});

    std::vector<std::pair<uint32_t, int>> seen;
    for (const Report &end : reportsOf(TOLVA_STATE_COPY_FILE_END))
        seen.emplace_back(end.status, end.progress.bCanRetry);
    // Attempts 1, 2 and 3 fail, and the third pause frees the disk, so attempt 4 succeeds. The
    // third failure already says that no retry is on offer, but the client's answer still brings
    // one.
    EXPECT_EQ(seen, (decltype(seen){{112, 1}, {112, 1}, {112, 0}, {0, 0}}));
    EXPECT_EQ(pauses.milliseconds(), (std::vector{500, 500, 500}));
    // Counts attempts, not files: the one file failed three times and was done once.
    EXPECT_EQ(reports.back().progress.dwFailedFiles, 3u);
    EXPECT_EQ(reports.back().progress.dwDoneFiles, 1u);
    EXPECT_TRUE(dest.read("big") == source.read("big"));
}

TEST_F(CopyPass, EachFileBeginsWithEmptyResumeAndDeltaRecords)
{
    // What the client left in them at the file before, past the ends of their texts too.
    on(TOLVA_STATE_COPY_FILE_END, [](Call &call) {
        std::memset(&call.resume, 0x5a, sizeof(call.resume));
        std::memset(&call.delta, 0x5a, sizeof(call.delta));
        call.resume.tszTempFileName[0] = call.delta.tszPaths[0][0] = L'\0';
    });
    // Compares every byte of the record, so what lies behind the end of a text counts too.
    const auto isZero = [](const auto &record) {
        const auto *bytes = reinterpret_cast<const unsigned char *>(&record);
        return std::all_of(bytes, bytes + sizeof(record), [](unsigned char b) { return b == 0; });
    };
    std::vector<std::pair<bool, bool>> seen;
    on(TOLVA_STATE_COPY_FILE_BEGIN,
       [&](Call &call) { seen.emplace_back(isZero(call.resume), isZero(call.delta)); });
    sync();

    // Two files, two begin reports. The second is the telling one, since it follows the end report
    // at which the records were filled.
    EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>(2, {true, true})));
}

TEST_F(CopyPass, PausesBeforeEachFileForASpeedLimit)
{
    // The client sets the delay once, as the job begins, and it holds for both files: two pauses
    // of 70.
    on(TOLVA_STATE_JOB_BEGIN, [](Call &call) { call.speedDelay = 70; });
    const Pauses pauses;
    sync();
    EXPECT_EQ(pauses.milliseconds(), (std::vector{70, 70}));
}

TEST_F(CopyPass, TheSizeLimitCoversTheDestinationOfAConflict)
{
    // 27 bytes, against 1 byte at the source. A conflict may have to carry the destination's file
    // as well, so both sizes are held against the limit.
    dest.write("a.txt", "too large to be copied back");
    run({.flags = kSyncTree | TOLVA_COPY_CONFLICT, .maxFileSize = 1});

    // With a limit of 1, a.txt fails for its destination and docs/b.txt for its own 2 bytes. With
    // a limit of 2, only docs/b.txt fits.
    EXPECT_EQ(ends(), (Lines{"COPY_FILE_END a.txt 5", "COPY_FILE_END docs/b.txt 5"}));
    EXPECT_EQ(endOf("a.txt").syncStatus, TOLVA_SYNC_TOO_LARGE);

    run({.flags = kSyncTree | TOLVA_COPY_CONFLICT, .maxFileSize = 2});
    EXPECT_EQ(copied(), Lines{"docs/b.txt"});
}

// First a job towards the source, which must not make docs at the destination. Then docs is synced
// and removed there, and the next sync must take that as a removal rather than make the folder
// again.
TEST_F(CopyPass, MakesNoFolderTowardsTheSourceNorOneThatWasRemoved)
{
    run({.flags = kSyncTree, .direction = kToSrc});
    EXPECT_EQ(dest.contents(), Contents());

    sync();
    dest.remove("docs");
    sync();
    EXPECT_FALSE(dest.has("docs"));
}

TEST_F(CopyPass, ClearsWhatStandsWhereACacheRecordOrItsFolderBelongs)
{
    // A file stands where the folder for the record of docs/b.txt belongs, and a folder with
    // something in it where the record of a.txt belongs.
    destCache.write("docs", "a file");
    destCache.write("a.txt/stale", "a folder");
    run({.flags = kSyncTree, .destCache = true});

    EXPECT_EQ(destCache.read("a.txt"), recordOf(1, kLongAgo));
    EXPECT_EQ(destCache.read("docs/b.txt"), recordOf(2, kLongAgo));
}

// Three files fail for three reasons: an unreadable source, an unreadable record, and a
// destination that can be written but not read. The two ordinary files must still arrive.
TEST_F(CopyPass, AnUnreadableSideOrRecordEndsOnlyThatFile)
{
    for (const char *name : {"source", "view", "dest"})
        source.write(name, "new");
    source.setMode("source", 0);
    view.write("view.file", "");
    view.setMode("view.file", 0);
    dest.write("dest", "old");
    dest.setMode("dest", 0200);
    {
        // Comes after the files and their modes are set, as it hands over what lies under the
        // folder at that moment. Root would read them whatever their mode.
        const Unprivileged user(base);
        run({.flags = kSyncTree, .direction = kToDest});
    }

    EXPECT_EQ(copied(), (Lines{"a.txt", "docs/b.txt"}));
    for (const char *name : {"source", "view", "dest"})
        EXPECT_EQ(endOf(name).status, ERROR_INVALID_PARAMETER) << name;
}

// The records' folder is moved to another disk as the file arrives, and a link left in its place.
TEST_F(CopyPass, WritesNoRecordThroughALinkOnTheWay)
{
    // Makes the records' docs folder, which the handler below then moves away.
    copy();
    const Folder otherDisk = base.subfolder("other-disk");
    source.write("docs/new.txt", "4", kLongAgo);
    on(TOLVA_STATE_BEFORE_DEST_CHANGE, [&](Call &) {
        std::filesystem::create_directories(otherDisk.path());
        std::filesystem::rename(view.path("docs"), otherDisk.path("docs"));
        view.link("docs", otherDisk.path("docs"));
    });

    copy();
    // The link leads to a folder that exists and can be written, so only a check of the way there
    // can stop the record. It is reported as an error of the file.
    EXPECT_EQ(endOf("docs/new.txt").status, ERROR_CANT_RESOLVE_FILENAME);
    EXPECT_FALSE(otherDisk.has("docs/new.txt.file"));
}

TEST_F(CopyPass, AFileFromBefore1970ArrivesToo)
{
    // A negative time: 1000 seconds before the epoch.
    source.write("old", "content", -1000);
    run({.flags = kCopyFile, .name = "old"});
    EXPECT_EQ(copied(), Lines{"old"});
    EXPECT_EQ(dest.read("old"), "content");
}

// The cache still knows a folder that the source does not have. The pass ends at once with an
// error, and a job that builds the full cache removes what was recorded under that root.
TEST_F(CopyPass, AMissingRootEndsThePassAndDropsAFullCache)
{
    sourceCache.write("gone/a.txt", recordOf(1, kLongAgo));
    run({.flags = kSyncTree | TOLVA_BUILD_FULL_CACHE, .name = "gone", .sourceCache = true});

    EXPECT_EQ(story(), (Lines{"JOB_BEGIN", "COPY_BEGIN", "COPY_END 3", "JOB_END 3"}));
    EXPECT_FALSE(sourceCache.has("gone"));
}

// ---- A source cache that is out of step ---------------------------------------------------------

struct CachedSource : CopyPass
{
    void copyA() { run({.flags = kSyncFile, .name = "a.txt", .sourceCache = true}); }
};

// The record says 99 bytes while the file has 1. The job does not trust either for a copy: it
// reports the mismatch and leaves the destination without the file.
TEST_F(CachedSource, AStaleRecordIsReportedAsSuch)
{
    sourceCache.write(".keldo/.built", "");
    sourceCache.write("a.txt", recordOf(99, kLongAgo));
    copyA();
    EXPECT_EQ(ends(), Lines{"COPY_FILE_END a.txt 1383"});
    EXPECT_FALSE(dest.has("a.txt"));
}

// The source changes after it was compared, and its cache record vanishes at the same moment. With
// nothing to compare against, the job must not report success.
TEST_F(CachedSource, AChangedSourceWhoseRecordIsGoneIsNoSuccess)
{
    on(TOLVA_STATE_BEFORE_DEST_CHANGE, [&](Call &) {
        source.write("a.txt", "changed");
        sourceCache.remove("a.txt");
    });
    copyA();
    EXPECT_EQ(ends(), Lines{"COPY_FILE_END a.txt 1383"});
    EXPECT_FALSE(endOf("a.txt").progress.bCanRetry);
}

// Only the time changes during the transfer, not the contents. Even that makes it a changed
// source: the copy fails, while the cache record moves on to the new time.
TEST_F(CachedSource, ARecordThatFollowedTheChangeLeavesItAChangedSource)
{
    source.write("big", patternOf(2 * kMiB), kLongAgo);
    midTransfer([&](Call &) { source.setTime("big", kLongAgo + 10); });
    run({.flags = kSyncFile, .name = "big", .sourceCache = true, .tempFolders = true});

    EXPECT_EQ(ends(), Lines{"COPY_FILE_END big 13"});
    EXPECT_EQ(sourceCache.read("big"), recordOf(2 * kMiB, kLongAgo + 10));
}

TEST_F(CachedSource, ARecordThatCannotBeWrittenIsReportedAndTheCopyGoesOn)
{
    // The cache folder can be read and entered but not written, so no new record can be made in
    // it.
    sourceCache.setMode("", 0500);
    {
        const Unprivileged user(base);
        // A depth of 0 keeps the job to the files of the root, so docs/b.txt does not appear in
        // the reports.
        run({.flags = kSyncTree, .sourceCache = true, .maxDepth = 0});
    }
    // Two end reports for one file: the first for the record that could not be written, the second
    // for the copy that succeeded all the same.
    EXPECT_EQ(ends(), (Lines{"COPY_FILE_END a.txt 1383", "COPY_FILE_END a.txt"}));
    EXPECT_EQ(dest.read("a.txt"), "1");
}

} // namespace
