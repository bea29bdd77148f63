/*
 * Runs uploads and downloads between a local folder and a served NAS folder, and checks the bytes,
 * times, progress calls and result codes that come out. Uploads go whole, by upload-and-move,
 * resumably in chunks or as a group of parts. The script can replace, refuse or observe single NAS
 * requests, so its rules have to be set before the transfer starts. The watcher, the cancel flag,
 * the upload id and the script are shared by the calls within a test, which is why some tests
 * reset them between rounds.
 */
#include "dkstrings.h"
#include "support/nasfiles.h"

#include <deque>
#include <filesystem>
#include <functional>

using namespace testing;

namespace {

constexpr uint32_t kRefused = PLX_PARSE_UPLOAD_REFUSED;

class NasTransfer : public NasFiles
{
protected:
    // Members with initialisers are set before this body runs, so content is ready although it is
    // declared further down. It is 2.5 MiB long, so a transfer in pieces of 1 MiB ends with a
    // short one.
    NasTransfer() { local.write("file", content, kLongAgo); }

    /// Uploads local files as one group, and answers its result and then each part's. An empty
    /// name makes a null part.
    std::vector<uint32_t> uploadGroup(const std::vector<std::string> &names,
                                      const std::wstring &destination)
    {
        // A deque leaves earlier elements where they are as it grows, and keeps all the files
        // until the request has returned.
        std::deque<Opened> files;
        // Every status starts at kUntouched, so a part that the request never writes to can be
        // told from one that got a result.
        std::vector<_MELKO_MULTI_PART_FILE_INFO> parts(names.size(), {.dwStatus = kUntouched});
        // The pointers start as null, and those the loop does not reach stay so.
        std::vector<_MELKO_MULTI_PART_FILE_INFO *> pointers(names.size());
        // The loop ends at the first empty name, so the names after it become null parts too: of
        // "a", "" and "b" only "a" is filled in.
        for (std::size_t i = 0; i < names.size() && !names[i].empty(); ++i) {
            pointers[i] = &parts[i];
            parts[i].llFileSize = sizeOf(names[i]);
            parts[i].llLastWriteTime = local.time(names[i]);
            // The size must be set before this line, which reads it: an empty file is passed with
            // openHandle false.
            parts[i].hFile = files.emplace_back(nullptr, local.widePath(names[i]),
                                                How{.openHandle = parts[i].llFileSize > 0});
            Dravik::copyToField(parts[i].tszFileName, wide(names[i]));
        }
        // The group's own result comes first, so index 0 is the whole request and part i is found
        // at i + 1.
        std::vector<uint32_t> results{MelkoCopyandMoveMultiPartFileToPath(
            pointers.data(), uint32_t(pointers.size()), destination.c_str(), connection,
            Watcher::routine, &watcher, nullptr, &cancel)};
        for (const auto &part : parts)
            results.push_back(part.dwStatus);
        return results;
    }

    uint32_t download(std::string_view name)
    {
        // The null stands where an upload passes its connection, as the target here is a local
        // path.
        return MelkoCopyFileToPath(open(name), nullptr, local.widePath("copy").c_str(),
                                   Watcher::routine, &watcher, &cancel, 0, false, nullptr, nullptr);
    }

    /// Has that many chunk requests end after one piece and ask for another.
    void sendPieceByPiece(int times)
    {
        script.on(PLXKeldoChunckUploadwithHandle).times(times).instead([this](NasCall &call) {
            const int64_t offset = call.argument<int64_t>();
            // Lets the transfer run while the total still equals the request's own offset, and
            // cancels once it has grown. A request from 1 MiB goes on at 1 MiB and is cut short at
            // 2 MiB.
            watcher.onceUnderWay = [&] {
                return watcher.calls.back().totalTransferred > offset ? PROGRESS_CANCEL
                                                                      : PROGRESS_CONTINUE;
            };
            call.proceed();
            // The callback refers to offset, a local of this handler, and so must be gone before
            // the handler returns. The status that the cancelled request left is then overwritten
            // with the wish for more.
            watcher.onceUnderWay = {};
            *call.status = PLX_CHUNK_UPLOAD_CONTINUE;
        });
    }

    static constexpr uint32_t kUntouched = 12345;
    const std::string content = patternOf(5 * kMiB / 2);
};

TEST_F(NasTransfer, EveryKindArrivesByteForByteWithItsTime)
{
    // The umlaut, the space, the hash and the percent sign can stand in a URL only when they are
    // escaped.
    const std::string name = "größe #1 100%";
    const std::function<uint32_t()> kUploads[] = {
        [&] { return uploadWhole(name); },
        [&] { return uploadAndMove(name); },
        [&] { return uploadResumably(name); },
        [&] { return uploadGroup({name}, site.at())[0]; },
        [&] {
            // OPEN_ALWAYS opens the file or makes it, so this way of uploading does not depend on
            // what the others left.
            const Opened target = open(name, {.disposition = OPEN_ALWAYS});
            return MelkoCopyFile(Opened(nullptr, local.widePath(name)), target, {}, {}, {}, 0, {});
        },
    };
    unsigned round = 0;
    for (const auto &upload : kUploads) {
        // The files shrink and grow from round to round, from several pieces to nothing, one full
        // piece and a single byte. A tail left over from a longer predecessor would show in the
        // contents.
        for (const int64_t size : {2 * kMiB + 1, int64_t(0), kMiB, int64_t(1)}) {
            SCOPED_TRACE(++round);
            // The round goes into both the pattern and the time, so a file left by the round
            // before cannot pass for the new one, not even an empty one.
            local.write(name, patternOf(size, round), kLongAgo + round);
            // Without this a resumable upload would begin with the id of an earlier round.
            uploadId[0] = L'\0';
            EXPECT_EQ(upload(), ERROR_SUCCESS);
            EXPECT_TRUE(site.contents() == (Contents{{name, patternOf(size, round)}}));
            EXPECT_EQ(site.time(name), kLongAgo + round);

            EXPECT_EQ(download(name), ERROR_SUCCESS);
            EXPECT_TRUE(local.read("copy") == local.read(name));
        }
    }
}

TEST_F(NasTransfer, AWholeUploadHandsBackTheNewFile)
{
    const Opened source(nullptr, local.widePath("file"));
    HANDLE copy = nullptr;
    const auto upload = [&] {
        return MelkoCopyFileToPath(source, connection, site.at("new").c_str(), {}, {}, {}, 0, false,
                                   {}, &copy);
    };
    EXPECT_EQ(upload(), ERROR_SUCCESS);
    EXPECT_EQ(MelkoGetFilePathName(copy, true), site.at("new"));
    // The exchange empties copy as its handle is closed, so the last check sees what the second
    // upload put there and not a stale handle.
    EXPECT_EQ(MelkoCloseFile(std::exchange(copy, nullptr)), ERROR_SUCCESS);

    // This spoils just the opening of the uploaded file. The data has arrived by then, so the
    // result stays a success and only the handle is missing.
    script.on(PLXIsPathPresent).fail();
    EXPECT_EQ(upload(), ERROR_SUCCESS) << "also when it then does not open";
    EXPECT_EQ(copy, nullptr);
}

TEST_F(NasTransfer, ProgressComesAtTheStartAndAfterEachPiece)
{
    const auto size = int64_t(content.size());
    // A single file is one stream, so the figures for the whole and for the stream are the same
    // pair twice.
    const auto at = [&](int64_t position, uint32_t reason = CALLBACK_CHUNK_FINISHED) {
        return Watcher::Call{size, position, size, position, PLX_STREAM_DATA, reason};
    };
    // For 2.5 MiB these are four calls, at 0, 1 MiB, 2 MiB and 2.5 MiB, of which the first has a
    // reason of its own.
    const auto whole = ElementsAre(at(0, CALLBACK_STREAM_SWITCH), at(kMiB), at(2 * kMiB), at(size));
    uploadAndMove("file");
    // Taking the calls out empties the record, so the download is judged by its own calls alone.
    EXPECT_THAT(std::exchange(watcher.calls, {}), whole);
    download("file");
    EXPECT_THAT(watcher.calls, whole);
}

TEST_F(NasTransfer, ADestinationOutsideTheConnectionFailsUnsent)
{
    // The connection is the usual one, but the URL lies beside the folder it was made for.
    const Site elsewhere(folder, nas.url("Public/else"), connection);
    EXPECT_EQ(uploadResumablyTo(elsewhere, "file"), kUnknown);
    EXPECT_EQ(uploadGroup({"file"}, elsewhere.at())[0], kUnknown);
    EXPECT_EQ(script.exchanges(), 0);
}

// The source goes once the NAS holds it, so a version saved meanwhile, in place or by an editor
// that renames a new file over it, would go with it.
TEST_F(NasTransfer, AMoveToTheNasKeepsASourceSavedDuringTheUpload)
{
    const std::function<void()> kSaves[] = {
        [&] { local.write("file", "second version"); },
        [&] {
            // After the rename the path leads to a new file while the open source handle still
            // refers to the first one, so a look through the handle alone would miss the second
            // version.
            local.write("file.new", "second version");
            std::filesystem::rename(local.path("file.new"), local.path("file"));
        },
    };
    for (const auto &save : kSaves) {
        SCOPED_TRACE(&save - kSaves);
        local.write("file", "first");
        // The save comes once the upload request is through and before the move learns of it, so
        // the source changes just before it would be deleted.
        script.on(PLXUploadFilewithHandle).after([&] { save(); });
        Opened source(nullptr, local.widePath("file"));
        EXPECT_EQ(MelkoMoveFileToPath(&source.handle, connection, site.at("file").c_str(), 0, false,
                                      nullptr, nullptr),
                  ERROR_INVALID_DATA);
        EXPECT_EQ(local.read("file"), "second version");
        // The rule and the uploaded file would otherwise carry over into the next way of saving.
        script.reset();
        site.remove("file");
    }
}

TEST_F(NasTransfer, UploadStatusesBecomeResults)
{
    // Both kinds of upload must turn the same answers into the same results. A row holds how the
    // exchange went, the status of the NAS and the result. After a broken exchange a full disk is
    // still reported, but PLX_STATUS_OK is not believed and gives kUnknown.
    const auto expectTheTable = [&](NasFunction function, const std::function<uint32_t()> &upload) {
        expectResults(function, upload,
                      {{kHeard, PLX_FILE_NAME_TOO_LONG, ERROR_FILENAME_EXCED_RANGE},
                       {kHeard, PLX_STATUS_DISK_FULL, ERROR_DISK_FULL},
                       {kHeard, PLX_STATUS_FAILED, uint32_t(-15)},
                       {kHeard, PLX_STATUS_INVALID_DATA, ERROR_INVALID_DATA},
                       {kHeard, PLX_STATUS_PERMISSION_DENIED, ERROR_ACCESS_DENIED},
                       {kHeard, PLX_OPEN_FILE_FAILED, uint32_t(-13)},
                       {kHeard, PLX_STATUS_REFUSED_7, uint32_t(-16)},
                       {kHeard, PLX_STATUS_FOLDER_NOT_FOUND, uint32_t(-14)},
                       {kHeard, PLX_STATUS_REFUSED_44, uint32_t(-32)},
                       {kHeard, PLX_ERROR_FILE_NOT_FOUND, kUnknown},
                       {kBroken, PLX_STATUS_DISK_FULL, ERROR_DISK_FULL},
                       {kBroken, PLX_STATUS_OK, kUnknown},
                       {kUnreachable, PLX_STATUS_OK, ERROR_BAD_NETPATH},
                       {kTimedOut, PLX_STATUS_OK, ERROR_TIMEOUT},
                       {kRefused, PLX_STATUS_NONE, kUnknown}});

        // A refused upload is followed by a permission check, whose answer decides: the last row
        // above ends in kUnknown, but a denial here turns the same refusal into
        // ERROR_ACCESS_DENIED.
        script.on(function).reply(kRefused, PLX_STATUS_NONE);
        script.on(PLXKeldoCheckPermission).instead([](NasCall &call) {
            // The check names folder and file separately, and they are joined by a space to
            // compare both at once.
            EXPECT_EQ(call.text(2) + L' ' + call.text(3), L"/Public/sync file");
            *call.argument<uint32_t *>() = PLX_ERROR_ACCESS_DENIED;
        });
        EXPECT_EQ(upload(), ERROR_ACCESS_DENIED);
    };
    expectTheTable(PLXKeldoUploadandMovewithHandle, [&] { return uploadAndMove("file"); });
    expectTheTable(PLXKeldoChunckUploadwithHandle, [&] { return uploadResumably("file"); });

    // A timeout outweighs the status, unlike a broken exchange, after which the full disk was
    // still reported.
    expectResults(PLXKeldoUploadandMovewithHandle, [&] { return uploadAndMove("file"); },
                  {{kTimedOut, PLX_STATUS_DISK_FULL, ERROR_TIMEOUT}});
    // A whole upload has its own table: its timeout is kUnknown, where the other kinds say
    // ERROR_TIMEOUT.
    expectResults(PLXUploadFilewithHandle, [&] { return uploadWhole("file"); },
                  {{kHeard, PLX_ERROR_DISK_FULL, ERROR_DISK_FULL},
                   {kUnreachable, PLX_STATUS_OK, ERROR_BAD_NETPATH},
                   {kTimedOut, PLX_STATUS_OK, kUnknown}});
    // Index 0 is the result of the group, which does not tell of a full disk but stays kUnknown.
    expectResults(PLXKeldoUploadandMoveMultiPartwithHandle,
                  [&] { return uploadGroup({"file"}, site.at())[0]; },
                  {{kHeard, PLX_ERROR_DISK_FULL, kUnknown},
                   {kUnreachable, PLX_STATUS_OK, ERROR_BAD_NETPATH},
                   {kTimedOut, PLX_STATUS_OK, ERROR_TIMEOUT},
                   {kBroken, PLX_STATUS_OK, kUnknown}});
}

TEST_F(NasTransfer, DownloadOutcomesBecomeResults)
{
    site.write("there", "12345");
    const auto resume = [&] {
        uploadId[0] = L'\0';
        return MelkoResumeCopyandMoveFileToPath(open("there"), nullptr, local.widePath().c_str(),
                                                uploadId, local.widePath("copy").c_str(), {}, 0, 0,
                                                {}, {}, {}, 0, 5, 0, 0, kLongAgo, {});
    };
    // The two kinds of download differ in one row. When the NAS is busy and also denies access,
    // the plain one reports the denial and the resumed one ERROR_BUSY.
    const auto expectTheTable = [&](const std::function<uint32_t()> &run, uint32_t busyAndDenied) {
        expectResults(PLXDownloadFileToHandle, run,
                      {{kHeard, PLX_ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
                       {kUnreachable, PLX_STATUS_OK, ERROR_BAD_NETPATH},
                       {PLX_PARSE_BUSY, PLX_STATUS_OK, ERROR_BUSY},
                       {PLX_PARSE_BUSY, PLX_ERROR_ACCESS_DENIED, busyAndDenied},
                       {kTimedOut, PLX_STATUS_OK, kUnknown}});
    };
    expectTheTable([&] { return download("there"); }, ERROR_ACCESS_DENIED);
    expectTheTable(resume, ERROR_BUSY);

    const Opened source = open("there"), target(nullptr, local.widePath("file"), {kReadWrite});
    // The flag is up before the copy begins, so the copy has to notice it without any progress
    // routine.
    cancel = true;
    EXPECT_EQ(MelkoCopyFile(source, target, {}, {}, &cancel, 0, {}), ERROR_REQUEST_ABORTED);
    EXPECT_EQ(script.changes(), 0);
}

TEST_F(NasTransfer, AGroupArrivesWithEachPartsTimeOrNotAtAll)
{
    local.write("empty", "", kLongAgo + 1);
    local.write("small", "123", kLongAgo + 2);
    // A folder by the name of the third part stands in its way. That part alone reports the
    // denial, while the two that could have arrived get kUnknown and must not be on the NAS.
    site.makeFolder("small");
    EXPECT_THAT(uploadGroup({"file", "empty", "small"}, site.at()),
                ElementsAre(kUnknown, kUnknown, kUnknown, ERROR_ACCESS_DENIED));
    EXPECT_EQ(site.contents(), (Contents{{"small/", ""}}));

    site.remove("small");
    // A slash at the end of the destination makes no difference, and success is asked of the group
    // as well as of its three parts.
    EXPECT_THAT(uploadGroup({"file", "empty", "small"}, site.at() + L'/'), Each(ERROR_SUCCESS));
    EXPECT_TRUE(site.contents() == local.contents());
    EXPECT_EQ(site.time("empty"), kLongAgo + 1);
    EXPECT_EQ(site.time("small"), kLongAgo + 2);
    // The 3 bytes are those of "small", and "empty" adds nothing.
    const int64_t total = sizeOf("file") + 3;
    // The first pair of figures covers the whole group, the second just the last part with its 3
    // bytes.
    EXPECT_EQ(watcher.calls.back(),
              (Watcher::Call{total, total, 3, 3, PLX_STREAM_CHECK, CALLBACK_CHUNK_FINISHED}));
}

TEST_F(NasTransfer, PartsWhoseNamesDifferInCaseKeepTheirOwnResults)
{
    local.write("FILE", "other");
    script.on(PLXKeldoUploadandMoveMultiPartwithHandle).instead([](NasCall &call) {
        // The statuses are given by position. If names were matched back without regard to case,
        // "file" and "FILE" could end up with the same one.
        call.argument<_PLX_MULTI_PART_FILE_INFO **>()[0]->dwStatus = PLX_ERROR_DISK_FULL;
        call.argument<_PLX_MULTI_PART_FILE_INFO **>()[1]->dwStatus = PLX_STATUS_OK;
    });
    EXPECT_THAT(uploadGroup({"file", "FILE"}, site.at()),
                ElementsAre(kUnknown, ERROR_DISK_FULL, ERROR_SUCCESS));

    // The second pointer is null, so nothing can write to that entry and it keeps kUntouched,
    // while the real part is told kUnknown.
    EXPECT_THAT(uploadGroup({"file", ""}, site.at()), ElementsAre(kUnknown, kUnknown, kUntouched));
    EXPECT_EQ(script.changes(), 1) << "a group with a null part is not sent";
}

TEST_F(NasTransfer, AChunkedUploadGoesOnFromWhatTheNasHolds)
{
    local.write("file", patternOf(5 * kMiB + 1));
    // Above the shares, only the destination tells where the data is kept.
    const NasConnection top(nas.url(""));
    // Five requests end after 1 MiB each, so the sixth starts at 5 MiB and has one byte left to
    // send.
    sendPieceByPiece(5);
    std::vector<int64_t> offsets;
    script.on(PLXKeldoChunckUploadwithHandle).before([&](NasCall &call) {
        offsets.push_back(call.argument<int64_t>() / kMiB);
    });

    EXPECT_EQ(uploadResumablyTo({folder, site.root, top}, "file"), ERROR_SUCCESS);
    EXPECT_THAT(offsets, ElementsAre(0, 1, 2, 3, 4, 5));
    EXPECT_TRUE(site.read("file") == local.read("file"));
}

TEST_F(NasTransfer, AChunkedUploadThatDoesNotGrowIsLeftForLater)
{
    constexpr int kFarTooMany = 50;
    // The NAS asks for more each time but takes nothing. The client has to give up by itself in
    // fewer than ten requests, long before the refusals run out.
    script.on(PLXKeldoChunckUploadwithHandle).times(kFarTooMany).refuse(PLX_CHUNK_UPLOAD_CONTINUE);
    EXPECT_EQ(uploadResumably("file"), ERROR_RETRY);
    EXPECT_LT(script.calls(PLXKeldoChunckUploadwithHandle), 10);

    // Drops the refusals that were not used up, as the next upload must get one piece through.
    script.reset();
    sendPieceByPiece(1);
    // After the first piece the client cannot learn where to go on. It gives up with ERROR_RETRY
    // and leaves the 1 MiB where it is.
    script.on(PLXKeldGetChunkFileSize).times(3).fail();
    EXPECT_EQ(uploadResumably("file"), ERROR_RETRY) << "also when its size cannot be had";
    EXPECT_EQ(heldSize(), kMiB);
}

TEST_F(NasTransfer, AnEmptyUploadIdIsNoFinishedUpload)
{
    // PLX_OPEN_FILE_FAILED means ERROR_ACCESS_DENIED when an id is asked for, but -13 when it
    // comes from an upload request.
    expectResults(PLXGetUploadID, [&] { return uploadResumably("file"); },
                  {{kHeard, PLX_STATUS_OK, kUnknown},
                   {kBroken, PLX_STATUS_OK, kUnknown},
                   {kUnreachable, PLX_STATUS_OK, ERROR_BAD_NETPATH},
                   {kHeard, PLX_OPEN_FILE_FAILED, ERROR_ACCESS_DENIED},
                   {kHeard, PLX_STATUS_PERMISSION_DENIED, ERROR_ACCESS_DENIED},
                   {kHeard, PLX_STATUS_UID_MISMATCH, uint32_t(-4)},
                   {kHeard, PLX_STATUS_REFUSED_44, uint32_t(-32)}});

    // This refusal is tried again, so four in a row still do not fail the upload.
    script.on(PLXGetUploadID).times(4).refuse(PLX_OPEN_FILE_FAILED);
    EXPECT_EQ(uploadResumably("file"), ERROR_SUCCESS) << "at the fifth attempt";
}

TEST_F(NasTransfer, TheDataOfAFailedChunkedUploadIsKeptOnlyWhenItIsWorthIt)
{
    watcher.onceUnderWay = [&] {
        nas.stop();
        return PROGRESS_CONTINUE;
    };
    EXPECT_EQ(uploadResumably("file"), ERROR_RETRY);
    // The server has to be back before it can be asked what it holds.
    nas.serve();
    carryOn();
    EXPECT_EQ(heldSize(), kMiB);

    cancel = true;
    // The flag is already up when the upload goes on from 1 MiB, and stopping again must not cost
    // the data held so far.
    EXPECT_EQ(uploadResumably("file", kMiB), ERROR_REQUEST_ABORTED);
    EXPECT_EQ(heldSize(), kMiB);

    cancel = false;
    // The file of 2.5 MiB does not fit, so data kept for a later attempt would only take up room,
    // and it is dropped: the held size becomes -1.
    const FullDisk full(2 * kMiB);
    EXPECT_EQ(uploadResumably("file", kMiB), ERROR_DISK_FULL);
    EXPECT_EQ(heldSize(), -1);
}

TEST_F(NasTransfer, ChunkDataCanBeAskedAboutAndDropped)
{
    // The interrupted upload leaves both an id and data for the calls below to work on.
    cancelUnderWay();
    ASSERT_EQ(uploadResumably("file"), ERROR_RETRY);
    const std::wstring url = site.at("file");
    int64_t size = 0;
    const auto ask = [&] {
        return MelkoGetChunkFileSize(connection, url.c_str(), uploadId, {}, {}, &size);
    };
    const auto drop = [&] {
        return MelkoDeleteChunkFile(connection, url.c_str(), uploadId, {}, &cancel);
    };

    expectResults(PLXKeldGetChunkFileSize, ask,
                  {{kUnreachable, PLX_STATUS_OK, ERROR_BAD_NETPATH},
                   {kHeard, PLX_STATUS_REFUSED_10, uint32_t(-4)},
                   {kHeard, PLX_STATUS_FAILED, kUnknown},
                   {kBroken, PLX_STATUS_OK, kUnknown},
                   {kBroken, PLX_STATUS_FOLDER_NOT_FOUND, kUnknown}});
    // The same status means different things by request: PLX_STATUS_UID_MISMATCH is -6 here, but
    // -4 when an upload id is asked for.
    expectResults(PLXKeldoDeleteChunkFile, drop,
                  {{kUnreachable, PLX_STATUS_OK, ERROR_BAD_NETPATH},
                   {kHeard, PLX_STATUS_UID_MISMATCH, uint32_t(-6)},
                   {kHeard, PLX_OPEN_FILE_FAILED, uint32_t(-13)},
                   {kBroken, PLX_STATUS_OK, kUnknown}});
    // The order matters from here on: the first drop removes the data, and the two calls after it
    // must then find nothing, each with its own error.
    EXPECT_EQ(drop(), ERROR_SUCCESS) << "whatever the cancel flag";
    EXPECT_EQ(ask(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(drop(), MELKO_ERROR_UPLOAD_FOLDER_NOT_FOUND);
}

} // namespace
