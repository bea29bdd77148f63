// Transfers that go wrong, and the paths that only a NAS has.

#include "routes.h"

#include "dklogger.h"
#include "support/firstread.h"

#include <QDate>
#include <QString>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string kOld = "the old version";
const std::string kLarge = patternOf(3 * kMiB);

/// "big" was in step once, and has a new version on the source side.
struct NewVersion : RouteTest
{
    NewVersion()
    {
        source.write("big", kOld, kLongAgo);
        copy();
        source.write("big", kLarge, kLongAgo + 10);
    }

    void expectUntouched()
    {
        EXPECT_TRUE(dest.read("big") == kOld);
        EXPECT_EQ(viewRecord("big"), recordOf(kOld.size(), kLongAgo));
    }
    void expectTheNextRunToCopyIt()
    {
        forgetScripts();
        copy();
        EXPECT_EQ(copied(), Lines{"big"});
        EXPECT_TRUE(dest.read("big") == source.read("big"));
    }
};

// ---- The routes on which the old version stays until the new one is whole ----------------------

// Within the null connection a local copy is whole or nothing, but cannot be stopped half way.
using BrokenOff = NewVersion;
ON_ROUTES(BrokenOff,
          testing::Values(kLocalTemporary, kRootedDirect, kRootedTemporary, kUploadDirect,
                          kUploadTemporary, kUploadAndMove, kUploadResumable, kDownloadDirect,
                          kDownloadTemporary, kDownloadAndMove, kDownloadResumable));

// Not the direct copies: the file layer does not stop for the engine's check of the source.
using SafeTransfer = NewVersion;
ON_ROUTES(SafeTransfer, testing::Values(kLocalTemporary, kRootedTemporary, kUploadDirect,
                                        kUploadTemporary, kUploadAndMove, kUploadResumable,
                                        kDownloadTemporary, kDownloadAndMove, kDownloadResumable));

TEST_P(BrokenOff, AFullDiskLeavesTheOldVersion)
{
    {
        const FullDisk full(kMiB);
        copy();
    }
    EXPECT_EQ(ends(), Lines{"COPY_FILE_END big 112"});
    expectUntouched();
    EXPECT_EQ(leftovers(), 0u);
    expectTheNextRunToCopyIt();
}

TEST_P(BrokenOff, AnAbortLeavesTheOldVersion)
{
    midTransfer([](Call &call) { call.answer = TOLVA_PROGRESS_ABORT; });
    answer(TOLVA_STATE_COPY_FILE_END, "big", TOLVA_PROGRESS_RETRY);
    copy();

    // Only a resumable transfer keeps what has arrived. A whole upload has no word for a cancel.
    const bool resumable = route.way == Route::Resumable;
    ASSERT_EQ(ends().size(), 1u);
    const bool isWholeUpload = route.ends == Route::ToNas && route.way == Route::CopyAndMove;
    const uint32_t cancelled = isWholeUpload ? MELKO_ERROR_UNKNOWN : ERROR_REQUEST_ABORTED;
    EXPECT_EQ(endOf("big").status, resumable ? ERROR_RETRY : cancelled);
    EXPECT_EQ(leftovers(), resumable ? 1u : 0u);
    expectUntouched();
    expectTheNextRunToCopyIt();
}

TEST_P(SafeTransfer, ASourceEditedOnTheWayDoesNotArrive)
{
    midTransfer([&](Call &) { source.write("big", patternOf(kLarge.size(), 2), kLongAgo + 20); });
    answer(TOLVA_STATE_COPY_FILE_END, "big", TOLVA_PROGRESS_RETRY, 1);
    copy();

    EXPECT_EQ(ends(), Lines{"COPY_FILE_END big 13"});
    EXPECT_FALSE(endOf("big").progress.bCanRetry);
    expectUntouched();
    EXPECT_EQ(leftovers(), 0u);
    expectTheNextRunToCopyIt();
}

TEST_P(SafeTransfer, ASourceThatVanishesBeforehandIsNotWorthARetry)
{
    on(TOLVA_STATE_BEFORE_DEST_CHANGE, [&](Call &) { source.remove("big"); });
    copy();

    const bool keepsFile = route.ends == Route::FromNas && route.way == Route::CopyAndMove;
    EXPECT_EQ(endOf("big").status, keepsFile ? ERROR_RETRY : ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(endOf("big").progress.bCanRetry);
    expectUntouched();
}

/// Gives the file that write time, to the nanosecond.
void setPreciseTime(const Folder &folder, std::string_view name, int64_t seconds, long nanoseconds)
{
    const timespec times[] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, folder.path(name).c_str(), times, 0), 0);
}

// Every route from a local source. A copy within the null connection cannot be watched half way.
using EditedInPlace = NewVersion;
ON_ROUTES(EditedInPlace,
          testing::Values(kLocalTemporary, kRootedDirect, kRootedTemporary, kUploadDirect,
                          kUploadTemporary, kUploadAndMove, kUploadResumable));

TEST_P(EditedInPlace, WithinTheSecondOfItsLastWriteDoesNotArrive)
{
    setPreciseTime(source, "big", kLongAgo + 10, 100'000'000);
    // As `touch -r` or `cp -p` leave it: only the change time tells.
    midTransfer([&](Call &) {
        source.write("big", patternOf(kLarge.size(), 2));
        setPreciseTime(source, "big", kLongAgo + 10, 100'000'000);
    });
    copy();

    EXPECT_EQ(ends(), Lines{"COPY_FILE_END big 13"});
    expectUntouched();
    EXPECT_EQ(leftovers(), 0u);
    expectTheNextRunToCopyIt();
}

TEST_F(CopyTest, AFileEditedInPlaceDuringALocalCopyDoesNotArrive)
{
    source.write("big", kOld, kLongAgo);
    copy();
    source.write("big", kLarge);
    setPreciseTime(source, "big", kLongAgo + 10, 100'000'000);
    {
        const AtFirstRead editor(source.path("big"), [&] {
            source.write("big", patternOf(kLarge.size(), 2));
            setPreciseTime(source, "big", kLongAgo + 10, 600'000'000);
        });
        if (!editor.isWatching())
            GTEST_SKIP() << "reads cannot be held here";
        copy();
        ASSERT_TRUE(editor.hasActed());
    }
    EXPECT_EQ(ends(), Lines{"COPY_FILE_END big 13"});
    EXPECT_EQ(dest.read("big"), kOld);
    EXPECT_EQ(viewRecord("big"), recordOf(kOld.size(), kLongAgo));

    forgetScripts();
    copy();
    EXPECT_TRUE(dest.read("big") == source.read("big"));
}

using TemporaryFile = NewVersion;
ON_ROUTES(TemporaryFile, testing::Values(kLocalTemporary, kUploadTemporary, kDownloadTemporary));

TEST_P(TemporaryFile, ASourceThatVanishesOnTheWayDoesNotArrive)
{
    midTransfer([&](Call &) { source.remove("big"); });
    copy();
    EXPECT_EQ(ends(), Lines{"COPY_FILE_END big 13"});
    expectUntouched();
    EXPECT_EQ(leftovers(), 0u);
}

TEST_P(TemporaryFile, WithoutATempFolderThereIsNoCopy)
{
    dest.remove(kTempFolder);
    dest.write(kTempFolder, "a file");
    copy();
    EXPECT_EQ(endOf("big").status, MELKO_ERROR_UNKNOWN);
    EXPECT_EQ(endOf("big").updateType, TOLVA_UPDATE_NONE);
    expectUntouched();
}

struct TemporaryUpload : CopyTest
{
    TemporaryUpload() : CopyTest(kUploadTemporary)
    {
        source.write("a.txt", "new", kLongAgo);
        dest.write("a.txt", kOld);
    }
    void copyOver() { copy({.flags = kCopyFile, .name = "a.txt"}); }

    NasScript script;
};

TEST_F(TemporaryUpload, LeavesAnotherJobsTemporaryFileAlone)
{
    std::string taken;
    script.on(PLXIsPathPresent).about(L".tmp").nth(1).before([&](NasCall &call) {
        taken = kTempFolder + '/' + std::filesystem::path(call.text(2)).filename().native();
        dest.write(taken, "another job's");
    });
    copyOver();

    EXPECT_EQ(dest.read("a.txt"), "new");
    EXPECT_EQ(dest.read(taken), "another job's");
}

TEST_F(TemporaryUpload, WaitsForATargetThatIsHeldForFivePasses)
{
    {
        const Pauses pauses;
        script.on(PLXDeletePath).about(L"a.txt").times(4).refuse(ERROR_SHARING_VIOLATION);
        copyOver();

        EXPECT_EQ(pauses.milliseconds(), std::vector(4, 200));
        EXPECT_EQ(dest.read("a.txt"), "new");
        EXPECT_EQ(script.calls(PLXMovePath), 1);
    }

    // Held for good: after the fifth pass the move is tried, and finds the old version in the way.
    script.reset();
    source.write("a.txt", "newer", kLongAgo + 10);
    const Pauses pauses;
    int held = 0;
    std::vector<int> heldBeforeAMove;
    script.on(PLXDeletePath).about(L"a.txt").refuse(ERROR_SHARING_VIOLATION);
    script.on(PLXDeletePath).about(L"a.txt").before([&] { ++held; });
    script.on(PLXMovePath).before([&] {
        if (held > 0)
            heldBeforeAMove.push_back(std::exchange(held, 0));
    });
    copyOver();

    EXPECT_THAT(heldBeforeAMove,
                testing::AllOf(testing::Not(testing::IsEmpty()), testing::Each(5)));
    EXPECT_THAT(pauses.milliseconds(), testing::Each(200));
    EXPECT_EQ(dest.read("a.txt"), "new");
    EXPECT_NE(endOf("a.txt").status, ERROR_SUCCESS);
}

TEST_F(TemporaryUpload, ACancelOnceTheTargetIsGoneDoesNotLeaveItsNameEmpty)
{
    HANDLE job = nullptr;
    on(TOLVA_STATE_JOB_BEGIN, [&](Call &call) { job = call.job; });
    script.on(PLXDeletePath).about(L"a.txt").after([&] { TolvaCancelJob(job); });
    copyOver();

    EXPECT_EQ(dest.read("a.txt"), "new");
    EXPECT_EQ(dest.time("a.txt"), kLongAgo);
}

TEST_F(TemporaryUpload, ACancelWhileTheTemporaryFileIsMadeEndsWithoutAResult)
{
    HANDLE job = nullptr;
    on(TOLVA_STATE_JOB_BEGIN, [&](Call &call) { job = call.job; });
    answer(TOLVA_STATE_COPY_FILE_END, "a.txt", TOLVA_PROGRESS_RETRY);
    script.on(PLXIsPathPresent).about(L".tmp").fail();
    script.on(PLXIsPathPresent).about(L".tmp").nth(1).before([&] { TolvaCancelJob(job); });
    copyOver();

    EXPECT_EQ(ends(), Lines{"COPY_FILE_END a.txt none"});
    EXPECT_EQ(dest.read("a.txt"), kOld);
    EXPECT_EQ(leftovers(), 0u);
}

TEST_F(TemporaryUpload, AFailedMoveIsTriedOnceMoreAndLeavesNoTemporaryFile)
{
    script.on(PLXMovePath).nth(1).refuse(PLX_ERROR_ACCESS_DENIED);
    copyOver();
    EXPECT_EQ(dest.read("a.txt"), "new");

    source.write("a.txt", "newer");
    script.on(PLXMovePath).refuse(PLX_ERROR_ACCESS_DENIED);
    copyOver();
    EXPECT_EQ(endOf("a.txt").status, ERROR_ACCESS_DENIED);
    EXPECT_EQ(leftovers(), 0u);
}

// ---- Direct copies onto a disk ------------------------------------------------------------------

using DirectCopy = RouteTest;
ON_ROUTES(DirectCopy, testing::Values(kRootedDirect, kDownloadDirect));

TEST_P(DirectCopy, LeavesNoHalfOfANewFile)
{
    source.write("big", kLarge);
    {
        const FullDisk full(kMiB);
        copy();
    }
    EXPECT_EQ(ends(), Lines{"COPY_FILE_END big 112"});
    EXPECT_FALSE(dest.has("big"));

    midTransfer([](Call &call) { TolvaCancelJob(call.job); });
    copy();
    EXPECT_EQ(ends(), Lines{"COPY_FILE_END big 1235"});
    EXPECT_FALSE(dest.has("big"));
    EXPECT_EQ(viewRecord("big"), std::nullopt);
}

TEST_P(DirectCopy, AReplacedFileIsNoMoreOpenThanItWas)
{
    source.write("a.txt", "v1", kLongAgo);
    copy();
    source.write("a.txt", "private now", kLongAgo + 10);
    source.setMode("a.txt", 0600);
    dest.setMode("a.txt", 0600);
    copy();

    struct stat status = {};
    ASSERT_EQ(::stat(dest.path("a.txt").c_str(), &status), 0);
    EXPECT_EQ(dest.read("a.txt"), "private now");
    EXPECT_EQ(status.st_mode & ACCESSPERMS, 0600u);
}

using ClosingFails = RouteTest;
ON_ROUTES(ClosingFails, testing::Values(kRootedDirect, kRootedTemporary));

/// The logger's thread makes descriptors of its own as it starts, and none once it has handled a
/// line. Until then it could take a number that a test has closed.
void letTheLoggerSettle()
{
    Dravik::Logger &logger = *Dravik::Logger::getInstance();
    logger.printLog(Dravik::Logger::Trace, "settled");
    QList<QString> lines;
    logger.ReadLogs(lines, {});
}

// That is how a network file system tells of a write that did not arrive. The destination's
// descriptors are closed behind the copy's back, and only this thread opens any until the copy
// closes them, so no other file can take their numbers.
TEST_P(ClosingFails, AndSoDoesTheCopy)
{
    source.write("a.txt", "one block");
    letTheLoggerSettle();
    midTransfer([&](Call &) {
        namespace fs = std::filesystem;
        std::error_code gone;
        for (const fs::path &link : fs::directory_iterator("/proc/self/fd")) {
            const fs::path file = fs::read_symlink(link, gone);
            if (dest.nameOf(wide(file.native())) && fs::is_regular_file(file))
                ::close(std::stoi(link.filename()));
        }
    });
    copy();
    EXPECT_EQ(endOf("a.txt").status, ERROR_WRITE_FAULT);
    EXPECT_FALSE(dest.has("a.txt"));
    EXPECT_EQ(viewRecord("a.txt"), std::nullopt);
}

TEST_P(DirectCopy, ASourceEditedOnTheWayIsCopiedAgainByTheNextRun)
{
    source.write("big", kLarge, kLongAgo);
    midTransfer([&](Call &) { source.write("big", patternOf(kLarge.size(), 2), kLongAgo + 10); });
    answer(TOLVA_STATE_COPY_FILE_END, "big", TOLVA_PROGRESS_RETRY, 1);
    copy();
    EXPECT_EQ(ends(), Lines{"COPY_FILE_END big 13"});

    copy();
    EXPECT_TRUE(dest.read("big") == source.read("big"));
}

TEST_F(CopyTest, ASourceEditedSinceItWasComparedIsNotCopied)
{
    source.write("a.txt", "v1", kLongAgo);
    on(TOLVA_STATE_BEFORE_DEST_CHANGE, [&](Call &) { source.write("a.txt", "v2"); });
    copy();
    EXPECT_EQ(ends(), Lines{"COPY_FILE_END a.txt 13"});
    EXPECT_FALSE(dest.has("a.txt"));
}

// ---- Resuming -----------------------------------------------------------------------------------

/// The client keeps the key of "big" from one job to the next.
struct Resuming : NewVersion
{
    Resuming()
    {
        on(TOLVA_STATE_COPY_FILE_BEGIN, [&](Call &call) { call.resume = key; });
        on(TOLVA_STATE_COPY_FILE_END, [&](Call &call) { key = call.resume; });
        midTransfer([&](Call &) { nasTree->nas.stop(); });
        copy();
        nasTree->nas.serve();
    }

    void expectToArriveFrom(int64_t offset)
    {
        copy();
        EXPECT_EQ(ends(), Lines{"COPY_FILE_END big"});
        EXPECT_EQ(endOf("big").progress.llResumeOffset, offset);
        EXPECT_EQ(reportsOf(TOLVA_STATE_COPY_FILE_PROGRESS).at(0).progress.llTransferred, offset);
        EXPECT_TRUE(dest.read("big") == source.read("big"));
        EXPECT_EQ(viewRecord("big"), recordOf(kLarge.size(), source.time("big")));
        EXPECT_EQ(leftovers(), 0u);
    }

    _RESUME_FILE_INFO key{};
};
ON_ROUTES(Resuming, testing::Values(kUploadResumable, kDownloadResumable));

TEST_P(Resuming, ALaterJobGoesOnWhereTheNasWasLost)
{
    EXPECT_EQ(ends(), Lines{"COPY_FILE_END big 1237"});
    expectUntouched();
    expectToArriveFrom(kMiB);
}

TEST_P(Resuming, TheDataOfAnotherVersionIsDropped)
{
    source.write("big", patternOf(kLarge.size(), 2), kLongAgo + 20);
    expectToArriveFrom(0);
}

TEST_P(Resuming, StartsAgainWhenTheDataIsGone)
{
    dest.remove(kTempFolder);
    std::filesystem::remove_all(nasTree->nas.staging().path());
    expectToArriveFrom(0);
}

using ResumeKey = NewVersion;
ON_ROUTES(ResumeKey, testing::Values(kDownloadResumable));

TEST_P(ResumeKey, ThatNamesNoFileOfTheTempFolderIsIgnored)
{
    // The temp folder is dest/.keldo/tmp; three levels up lies the folder of the five trees.
    const Folder outside = base.subfolder("victim");
    outside.write("precious", patternOf(kMiB, 3));
    dest.write(kTempFolder + "/another job's", "partial");
    dest.write(".keldo/client's", "settings");
    const Contents untouched = outside.contents(), metadata = dest.subfolder(".keldo").contents();

    const char *names[] = {".",       "..",        "../../../victim", "../../../victim/precious",
                           "x/../..", "..\\victim"};
    int version = 0;
    for (const char *name : names) {
        for (const bool matches : {false, true}) {
            SCOPED_TRACE(std::string(name) + (matches ? ", matching" : ""));
            const std::string content = patternOf(kLarge.size(), ++version);
            source.write("big", content, kLongAgo + 100 + 10 * version);
            _RESUME_FILE_INFO key{.dwSrcScheme = MELKO_SCHEME_PORTLEX};
            std::wcscpy(key.tszTempFileName, wide(name).c_str());
            if (matches) {
                key.llSrcFileTime = source.time("big");
                key.llSrcFileSize = int64_t(content.size());
            }
            forgetScripts();
            on(TOLVA_STATE_COPY_FILE_BEGIN, [&](Call &call) { call.resume = key; });
            copy();

            EXPECT_EQ(ends(), Lines{"COPY_FILE_END big"});
            EXPECT_EQ(endOf("big").progress.llResumeOffset, 0);
            EXPECT_TRUE(dest.read("big") == content);
            EXPECT_TRUE(outside.contents() == untouched);
            EXPECT_TRUE(dest.subfolder(".keldo").contents() == metadata);
        }
    }
}

TEST_P(ResumeKey, ThatIsALinkOrAFolderIsLeftAlone)
{
    const Folder outside = base.subfolder("victim");
    outside.write("precious", patternOf(kMiB, 3));
    dest.link(kTempFolder + "/link", outside.path("precious"));
    dest.makeFolder(kTempFolder + "/folder");
    dest.write(kTempFolder + "/folder/inside", "partial");
    const Contents untouched = outside.contents(),
                   temporary = dest.subfolder(kTempFolder).contents();

    unsigned version = 1;
    for (const char *name : {"link", "folder"}) {
        SCOPED_TRACE(name);
        const std::string content = patternOf(kLarge.size(), ++version);
        source.write("big", content, kLongAgo + 10 * version);
        _RESUME_FILE_INFO key{.llSrcFileTime = source.time("big"),
                              .dwSrcScheme = MELKO_SCHEME_PORTLEX,
                              .llSrcFileSize = int64_t(content.size())};
        std::wcscpy(key.tszTempFileName, wide(name).c_str());
        forgetScripts();
        on(TOLVA_STATE_COPY_FILE_BEGIN, [&](Call &call) { call.resume = key; });
        copy();

        EXPECT_EQ(ends(), Lines{"COPY_FILE_END big"});
        EXPECT_EQ(endOf("big").progress.llResumeOffset, 0);
        EXPECT_FALSE(std::filesystem::is_symlink(dest.path("big")));
        EXPECT_TRUE(dest.read("big") == content);
        EXPECT_TRUE(outside.contents() == untouched);
        EXPECT_TRUE(dest.subfolder(kTempFolder).contents() == temporary);
    }
}

using Download = NewVersion;
ON_ROUTES(Download, testing::Values(kDownloadAndMove, kDownloadResumable));

TEST_P(Download, WhoseTemporaryFileBecomesALinkOnTheWayDoesNotFollowIt)
{
    const Folder outside = base.subfolder("victim");
    outside.write("precious", patternOf(kMiB, 3), kLongAgo);
    const Contents untouched = outside.contents();
    midTransfer([&](Call &) {
        for (const auto &[name, content] : dest.subfolder(kTempFolder).contents()) {
            dest.remove(kTempFolder + '/' + name);
            dest.link(kTempFolder + '/' + name, outside.path("precious"));
        }
    });
    copy();

    EXPECT_EQ(ends(), Lines{"COPY_FILE_END big " + std::to_string(MELKO_ERROR_MOVE_FAILED)});
    expectUntouched();
    EXPECT_TRUE(outside.contents() == untouched);
    EXPECT_EQ(outside.time("precious"), kLongAgo);
    EXPECT_EQ(leftovers(), 0u);
}

// ---- Uploads that move into place ---------------------------------------------------------------

struct Upload : CopyTest
{
    Upload() : CopyTest(kUploadAndMove) { source.write("docs/a.txt", "main", kLongAgo); }
    void upload(uint32_t flags = 0) { copy({.flags = kSyncFile | flags, .name = "docs/a.txt"}); }

    static constexpr uint32_t kTimedOut = PLX_PARSE_XML_HTTPTRAN_QUERY_HTTP_HEADER_FAIL;
    NasScript script;
};

TEST_F(Upload, AMissingFolderIsMadeAfterTheFirstAttemptWithoutAnEndReport)
{
    upload();
    EXPECT_EQ(story({TOLVA_STATE_CREATE_DIR_END, TOLVA_STATE_COPY_FILE_END}),
              (Lines{"CREATE_DIR_END docs", "COPY_FILE_END docs/a.txt"}));
    EXPECT_EQ(script.calls(PLXKeldoUploadandMovewithHandle), 2);
    EXPECT_EQ(reports.back().progress.dwFailedFiles, 0u);
}

TEST_F(Upload, AFolderThatTheCacheLacksIsMadeBeforehand)
{
    copy({.flags = kSyncFile, .name = "docs/a.txt", .destCache = true});
    EXPECT_EQ(script.calls(PLXKeldoUploadandMovewithHandle), 1);
    EXPECT_EQ(destCache.read("docs/a.txt"), recordOf(4, kLongAgo));
}

TEST_F(Upload, AFolderThatMayNotBeMadeIsTheReasonGiven)
{
    script.on(PLXCreateFolder).refuse(PLX_ERROR_ACCESS_DENIED);
    upload();
    EXPECT_EQ(ends(), Lines{"COPY_FILE_END docs/a.txt 5"});
}

TEST_F(Upload, ATimeOutCountsAsACopyOnlyWhenTheFileArrived)
{
    dest.makeFolder("docs");
    script.on(PLXKeldoUploadandMovewithHandle).fail(kTimedOut);
    upload();
    EXPECT_EQ(ends(), Lines{"COPY_FILE_END docs/a.txt 1460"});
    EXPECT_EQ(viewRecord("docs/a.txt"), std::nullopt);

    script.reset();
    script.on(PLXKeldoUploadandMovewithHandle).loseAnswer(kTimedOut);
    upload();
    EXPECT_EQ(copied(), Lines{"docs/a.txt"});
    EXPECT_EQ(script.calls(PLXKeldoUploadandMovewithHandle), 1);
    EXPECT_EQ(viewRecord("docs/a.txt"), recordOf(4, kLongAgo));
}

TEST_F(Upload, ANasThatDoesNotTellAboutTheDestinationGetsNothing)
{
    script.on(PLXGetPathInformation).fail();
    upload();
    EXPECT_EQ(endOf("docs/a.txt").status, MELKO_ERROR_UNKNOWN);
    EXPECT_EQ(script.changes(), 0);
}

TEST_F(Upload, AFileThatMayOnlyBeReadIsRefusedBeforeAnyTransfer)
{
    script.on(PLXGetPathInformation).after([](NasCall &call) {
        call.argument<_PLX_PATH_INFORMATION *>()->dwCheckedAccessRight = PLX_ACCESS_READ;
    });
    upload(TOLVA_CHECK_DEST_RIGHT);
    EXPECT_EQ(ends(), Lines{"COPY_FILE_END docs/a.txt 5"});

    dest.write("docs/a.txt", kOld);
    upload(TOLVA_COPY_CONFLICT);
    EXPECT_EQ(ends(), Lines{"COPY_FILE_END docs/a.txt 5"});
    EXPECT_EQ(script.changes(), 0);
}

TEST_F(Upload, TheCacheForgetsAFileThatIsGoneFromTheNas)
{
    const JobOptions job{.flags = kSyncFile, .name = "docs/a.txt", .destCache = true};
    copy(job);
    dest.remove("docs/a.txt");
    copy(job);
    EXPECT_FALSE(destCache.has("docs/a.txt"));
}

// ---- A destination that does not take the source's time ----------------------------------------

struct Unstamped : RouteTest
{
    Unstamped() { source.write("a.txt", "v1", kLongAgo); }
    /// The NAS keeps the time of the upload and refuses another.
    void refuseTimes()
    {
        script.on(PLXSetFileTime).instead([&](NasCall &call) {
            const std::string name = std::filesystem::path(call.text(2)).filename();
            if (dest.has(name))
                dest.setTime(name, kLongAgo + 1000);
            *call.status = PLX_ERROR_ACCESS_DENIED;
        });
    }
    void copyKeepingBoth(uint32_t flags = 0)
    {
        copy({.flags = kSyncTree | TOLVA_KEEP_EXISTING | TOLVA_COPY_CONFLICT | flags});
    }
    /// Both sides have changed since the last run, and the NAS will refuse the time.
    void makeConflict()
    {
        copy();
        source.write("a.txt", "ours", kLongAgo + 10);
        dest.write("a.txt", "theirs", kLongAgo + 20);
        refuseTimes();
    }

    NasScript script;
};
ON_ROUTES(Unstamped, testing::Values(kUploadDirect, kUploadTemporary));

TEST_P(Unstamped, ANewFileIsTakenBackAndArrivesWithTheNextRun)
{
    refuseTimes();
    copyKeepingBoth();
    EXPECT_EQ(ends(), Lines{"COPY_FILE_END a.txt 5"});
    EXPECT_EQ(filesOf(dest), Contents());
    EXPECT_EQ(reports.back().progress.dwCopiedFiles, 0u);

    script.reset();
    copyKeepingBoth();
    EXPECT_EQ(copied(), Lines{"a.txt"});
    EXPECT_EQ(filesOf(dest), filesOf(source));
    EXPECT_EQ(dest.time("a.txt"), kLongAgo);
}

TEST_P(Unstamped, AReplacedFileIsCopiedAgainAndNeverAConflict)
{
    copy();
    source.write("a.txt", "v2", kLongAgo + 10);
    refuseTimes();
    for (int run = 0; run < 2; ++run) {
        copy();
        EXPECT_EQ(ends(), Lines{"COPY_FILE_END a.txt 5"});
        EXPECT_EQ(endOf("a.txt").syncStatus, TOLVA_SYNC_TO_DEST);
    }
    script.reset();
    copy();
    EXPECT_EQ(copied(), Lines{"a.txt"});
    EXPECT_EQ(filesOf(dest), filesOf(source));
    EXPECT_EQ(dest.time("a.txt"), kLongAgo + 10);
    copyKeepingBoth();
    EXPECT_EQ(copied(), Lines());
}

TEST_P(Unstamped, AKeptConflictIsTakenBackAndMadeOnceByTheNextRun)
{
    makeConflict();
    copyKeepingBoth();
    EXPECT_EQ(ends(), Lines{"COPY_FILE_END a.txt 5"});
    EXPECT_EQ(filesOf(dest), (Contents{{"a.txt", "theirs"}}));

    script.reset();
    copyKeepingBoth();
    EXPECT_EQ(filesOf(dest), (Contents{{"a.txt", "theirs"}, {"a-1.txt", "ours"}}));
    copyKeepingBoth();
    EXPECT_EQ(copied(), Lines());
}

// The old version makes way under a conflict name and gets its own name back.
TEST_P(Unstamped, AConflictRenamedAsideGetsItsNameBackAndIsRenamedOnceByTheNextRun)
{
    const std::string conflictName = "a(Conflicted copy "
                                     + QDate::currentDate().toString(Qt::ISODate).toStdString()
                                     + " by " + kConflictTag + ").txt";
    makeConflict();
    copyKeepingBoth(TOLVA_CONFLICT_RENAME);
    EXPECT_EQ(ends(), Lines{"COPY_FILE_END a.txt 5"});
    EXPECT_EQ(reports.back().progress.dwCopiedFiles, 0u);
    EXPECT_EQ(filesOf(dest), (Contents{{"a.txt", "theirs"}}));
    EXPECT_EQ(dest.time("a.txt"), kLongAgo + 20);

    script.reset();
    copyKeepingBoth(TOLVA_CONFLICT_RENAME);
    EXPECT_EQ(copied(), Lines{"a.txt"});
    const Contents kept{{"a.txt", "ours"}, {conflictName, "theirs"}};
    EXPECT_EQ(filesOf(dest), kept);
    copyKeepingBoth(TOLVA_CONFLICT_RENAME);
    EXPECT_EQ(copied(), Lines());
    EXPECT_EQ(filesOf(dest), kept);
}

// The upload hands the NAS the source's time.
TEST_F(Upload, ThatCarriesTheTimeNeedsItSetNoMore)
{
    script.on(PLXSetFileTime).refuse(PLX_ERROR_ACCESS_DENIED);
    upload();
    EXPECT_EQ(ends(), Lines{"COPY_FILE_END docs/a.txt"});
    EXPECT_EQ(viewRecord("docs/a.txt"), recordOf(4, kLongAgo));
}

// ---- Part groups --------------------------------------------------------------------------------

struct PartGroup : Upload
{
    PartGroup()
    {
        source.write("docs/b.txt", "second part", kLongAgo + 10);
        dest.makeFolder("docs");
        std::wcscpy(main.tszFileName, L"a.txt");
        std::wcscpy(second.tszFileName, L"b.txt");
        on(TOLVA_STATE_COPY_FILE_BEGIN, [&](Call &call) { call.parts = {2, parts}; });
    }

    _MELKO_MULTI_PART_FILE_INFO main{}, second{};
    _MELKO_MULTI_PART_FILE_INFO *parts[2] = {&main, &second};
};

TEST_F(PartGroup, ArrivesInOneRequestWithOneEndReport)
{
    answer(TOLVA_STATE_COPY_FILE_END, "docs/a.txt", TOLVA_PROGRESS_RETRY, 1);
    copy({.flags = kSyncFile, .name = "docs/a.txt", .destCache = true});

    EXPECT_EQ(script.calls(PLXKeldoUploadandMoveMultiPartwithHandle), 1);
    EXPECT_EQ(filesOf(dest), filesOf(source));
    EXPECT_EQ(copied(), Lines{"docs/a.txt"});
    EXPECT_EQ(std::pair(main.dwStatus, second.dwStatus), std::pair(0u, 0u));
    EXPECT_EQ(viewRecord("docs/a.txt"), recordOf(4, kLongAgo));
    EXPECT_EQ(viewRecord("docs/b.txt"), recordOf(11, kLongAgo + 10));
    EXPECT_EQ(destCache.read("docs/b.txt"), recordOf(11, kLongAgo + 10));
    EXPECT_EQ(last(TOLVA_STATE_COPY_FILE_PROGRESS, "docs/b.txt").view, view.at("docs/b.txt.file"));
    EXPECT_EQ(endOf("docs/a.txt").dest, dest.at("docs/a.txt"));
    EXPECT_EQ(reports.back().progress.llCopiedBytes, 15);
}

TEST_F(PartGroup, AnEmptyMainFileDoesNotHoldUpTheOthers)
{
    source.write("docs/a.txt", "");
    upload();
    EXPECT_EQ(filesOf(dest), filesOf(source));
}

TEST_F(PartGroup, NamesThatDifferInLetterCaseKeepTheirOwnContents)
{
    source.write("docs/A.txt", "another file", kLongAgo + 20);
    std::wcscpy(main.tszFileName, L"A.txt");
    std::wcscpy(second.tszFileName, L"a.txt");
    copy({.flags = kSyncFile, .name = "docs/a.txt"});
    EXPECT_EQ(dest.read("docs/A.txt"), "another file");
    EXPECT_EQ(dest.read("docs/a.txt"), source.read("docs/a.txt"));
}

TEST_F(PartGroup, AMissingOrChangingPartFailsThemAll)
{
    on(TOLVA_STATE_COPY_FILE_PROGRESS, [&](Call &call) {
        if (call.name == "docs/b.txt")
            source.remove("docs/b.txt");
    });
    // The second time the part is missed before anything is sent.
    for (int round = 0; round < 2; ++round) {
        upload();
        EXPECT_EQ(script.calls(PLXKeldoUploadandMoveMultiPartwithHandle), 1);
        EXPECT_EQ(endOf("docs/a.txt").status, MELKO_ERROR_UNKNOWN);
        EXPECT_EQ(main.dwStatus, MELKO_ERROR_UNKNOWN);
        EXPECT_FALSE(dest.has("docs/a.txt"));
        EXPECT_EQ(viewRecord("docs/a.txt"), std::nullopt);
    }
}

TEST_F(PartGroup, ItsFailuresAreLoggedWithTheSourceFolderReadyForAName)
{
    const Folder logs = base.subfolder("logs");
    ASSERT_EQ(TolvaInitialize(32, QString::fromStdString(logs.path()), true, false), ERROR_SUCCESS);
    script.on(PLXKeldoUploadandMoveMultiPartwithHandle).fail();
    upload();
    source.remove("docs/b.txt");
    upload();
    TolvaUnInitialize();

    const std::string folder = source.path("docs").native() + '/';
    EXPECT_THAT(logs.read("KeldoDllLog.log").value_or(""),
                testing::AllOf(testing::HasSubstr("fail to copy (" + folder + ")(b.txt) ("),
                               testing::HasSubstr("!bRet (" + folder + ")(b.txt)!")));
}

TEST_F(PartGroup, APartWrittenAtTheStartOf1970StopsTheUpload)
{
    source.write("docs/b.txt", "second part", 0);
    copy({.flags = kSyncFile, .name = "docs/a.txt"});
    EXPECT_NE(endOf("docs/a.txt").status, ERROR_SUCCESS);
    EXPECT_FALSE(dest.has("docs/b.txt"));
}

// With them it is counted part by part: see ArrivesInOneRequestWithOneEndReport.
TEST_F(PartGroup, IsNotCountedWithoutViewsOrADestinationCache)
{
    copy({.flags = kCopyFile, .name = "docs/a.txt"});
    EXPECT_EQ(filesOf(dest), filesOf(source));
    const _PROGRESS_UPDATE &progress = reports.back().progress;
    EXPECT_EQ(std::tuple(progress.dwCopiedFiles, progress.llCopiedBytes, progress.llDoneBytes),
              std::tuple(0u, 0, 0));
}

TEST_F(PartGroup, AfterATimeOutOnlyThePartsThatArrivedAreRecorded)
{
    script.on(PLXKeldoUploadandMoveMultiPartwithHandle).instead([&](NasCall &call) {
        dest.write("docs/b.txt", "second part", kLongAgo + 10);
        call.result = kTimedOut;
    });
    upload();

    EXPECT_EQ(ends(), Lines{"COPY_FILE_END docs/a.txt 1460"});
    EXPECT_EQ(viewRecord("docs/a.txt"), std::nullopt);
    EXPECT_EQ(viewRecord("docs/b.txt"), recordOf(11, kLongAgo + 10));
}

TEST_F(PartGroup, KeepsExistingPartsUnderSecondNamesOrElseUnderTheirOwn)
{
    dest.write("docs/a.txt", "their a");
    dest.write("docs/b.txt", "their b");
    const Contents before = filesOf(dest);
    const uint32_t keepBoth = TOLVA_KEEP_EXISTING | TOLVA_COPY_CONFLICT;

    script.on(PLXRenamePath).about(L"b-1.txt").refuse(PLX_ERROR_ACCESS_DENIED);
    upload(keepBoth);
    EXPECT_EQ(ends(), Lines{"COPY_FILE_END docs/a.txt 2"});
    EXPECT_EQ(filesOf(dest), before);

    script.reset();
    script.on(PLXKeldoUploadandMoveMultiPartwithHandle).nth(1).fail();
    upload(keepBoth);
    EXPECT_EQ(filesOf(dest), before);

    upload(keepBoth);
    EXPECT_EQ(dest.subfolder("docs").contents(), (Contents{{"a.txt", "main"},
                                                           {"a-1.txt", "their a"},
                                                           {"b.txt", "second part"},
                                                           {"b-1.txt", "their b"}}));
}

// ---- Thumbnails ---------------------------------------------------------------------------------

struct Thumbnails : Upload
{
    Thumbnails()
    {
        for (int index = 0; index < 3; ++index) {
            const std::string name = "thumb" + std::to_string(index);
            made.write(name, name);
            local[index] = made.widePath(name);
            remote[index] = dest.at("docs/small/" + name);
        }
        on(TOLVA_STATE_BEFORE_DEST_CHANGE, [&](Call &call) {
            EXPECT_TRUE(call.thumbnails.bRemoteDest);
            for (int index = 0; index < 3; ++index) {
                call.thumbnails.lpszLocalThumbnail[index] = local[index].data();
                call.thumbnails.lpszRemoteThumbnail[index] =
                    remote[index].empty() ? nullptr : remote[index].data();
            }
        });
    }

    const Folder made = base.subfolder("made");
    std::wstring local[3], remote[3];
};

TEST_F(Thumbnails, GoUpBeforeTheFileWithItsTimeAndAreThenDeleted)
{
    Lines uploads;
    script.on(PLXKeldoUploadandMovewithHandle).before([&](NasCall &call) {
        uploads.push_back(std::filesystem::path(call.text(2)).filename());
    });
    upload();

    // The first one finds no folder.
    EXPECT_EQ(uploads, (Lines{"thumb1", "thumb1", "thumb0", "thumb2", "a.txt"}));
    EXPECT_EQ(dest.read("docs/small/thumb2"), "thumb2");
    EXPECT_EQ(dest.time("docs/small/thumb2"), kLongAgo);
    EXPECT_EQ(made.contents(), Contents());
}

TEST_F(Thumbnails, ARefusalDropsTheRestAndNotTheFile)
{
    script.on(PLXKeldoUploadandMovewithHandle)
        .about(L"thumb1")
        .refuse(PLX_STATUS_PERMISSION_DENIED);
    const Contents before = made.contents();
    upload();

    EXPECT_EQ(filesOf(dest), filesOf(source));
    EXPECT_EQ(made.contents(), before);
}

TEST_F(Thumbnails, OnlyThoseThatWentUpAreDeleted)
{
    remote[1] = remote[2] = L"";
    upload();

    EXPECT_EQ(dest.subfolder("docs/small").contents(), (Contents{{"thumb0", "thumb0"}}));
    EXPECT_EQ(made.contents(), (Contents{{"thumb1", "thumb1"}, {"thumb2", "thumb2"}}));
}

/// From a source reached through a null connection, that is the local file system.
struct LocalThumbnail : CopyTest
{
    LocalThumbnail()
    {
        putOnNas(dest);
        made.write("thumb", "small");
        remote = dest.at("a.thumb");
        on(TOLVA_STATE_BEFORE_DEST_CHANGE, [&](Call &call) {
            call.thumbnails.lpszLocalThumbnail[1] = local.data();
            call.thumbnails.lpszRemoteThumbnail[1] = remote.data();
        });
    }

    const Folder made = base.subfolder("made");
    std::wstring local = made.widePath("thumb"), remote;
};

TEST_F(LocalThumbnail, GoesUpWithTheSourcesTime)
{
    source.write("a.txt", "v1", kLongAgo);
    run({.flags = kCopyFile, .name = "a.txt"});
    EXPECT_EQ(dest.read("a.thumb"), "small");
    EXPECT_EQ(dest.time("a.thumb"), kLongAgo);
    EXPECT_EQ(made.contents(), Contents());
}

TEST_F(LocalThumbnail, StaysWhereItIsWithoutTheSourcesInformation)
{
    source.write("a.txt", "v1", -1000);
    run({.flags = kCopyFile, .name = "a.txt"});
    EXPECT_EQ(reportsOf(TOLVA_STATE_BEFORE_DEST_CHANGE).size(), 1u);
    EXPECT_FALSE(dest.has("a.thumb"));
    EXPECT_EQ(made.contents(), (Contents{{"thumb", "small"}}));
}

} // namespace
