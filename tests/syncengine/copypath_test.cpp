// TolvaCopyFile and TolvaCopyPath.

#include "routes.h"

namespace {

// Calls the exported copy functions directly, with no job handle, on whatever destination the
// route has set up.
struct WithoutAJob : RouteTest
{
    uint32_t scheme() const { return nasTree ? MELKO_SCHEME_PORTLEX : MELKO_SCHEME_LOCAL; }

    uint32_t copyFile(const std::string &name)
    {
        return TolvaCopyFile(source.at(name).c_str(), dest.at(name).c_str(), dest.connection,
                             scheme(), false, L"", &cancel);
    }
    uint32_t copyPath(const std::string &name, LPTOLVA_PROGRESS_CALLBACK client = nullptr,
                      uint32_t maxDepth = TOLVA_NO_DEPTH_LIMIT)
    {
        return TolvaCopyPath(source.at(name).c_str(), dest.at(name).c_str(), maxDepth,
                             dest.connection, scheme(), static_cast<SyncTest *>(this), false, L"",
                             &cancel, client);
    }

    // Both helpers hand over its address, so a test that sets it must clear it again before a copy
    // that is meant to run.
    bool cancel = false;
};
ON_ROUTES(WithoutAJob, testing::Values(kRootedDirect, kUploadDirect));

TEST_P(WithoutAJob, AFileArrivesWithItsTime)
{
    // Lengths 10, 7 and 0 go over the same name, so an old tail left behind shorter content would
    // show. The time stays the same throughout: an equal time alone must not make the copy skip
    // its write.
    for (const char *content : {"a new file", "shorter", ""}) {
        source.write("a.txt", content, kLongAgo);
        EXPECT_EQ(copyFile("a.txt"), ERROR_SUCCESS);
        EXPECT_EQ(dest.read("a.txt"), content);
        EXPECT_EQ(dest.time("a.txt"), kLongAgo);
    }
}

TEST_P(WithoutAJob, AFailedCopyLeavesNoNewFileAndDeletesNoOldOne)
{
    source.write("big", patternOf(5000));
    {
        // Lets 1000 of the 5000 bytes through, so that the copy fails partway.
        const FullDisk full(1000);
        EXPECT_EQ(copyFile("big"), ERROR_DISK_FULL);
    }
    cancel = true;
    EXPECT_NE(copyFile("big"), ERROR_SUCCESS);
    // Left set, it could make the next copy fail for another reason than its missing source.
    cancel = false;

    dest.write("only there", "old");
    EXPECT_EQ(copyFile("only there"), ERROR_FILE_NOT_FOUND);
    // Comparing the whole destination covers both halves: nothing of "big" remains, and the old
    // file has outlived a copy whose source was missing.
    EXPECT_EQ(dest.contents(), (Contents{{"only there", "old"}}));
}

TEST_P(WithoutAJob, AFolderAtTheDestinationIsNeverDeleted)
{
    dest.write("a/inside.txt", "precious");
    // The empty file is a case of its own, since it has no content whose writing could fail.
    for (const char *content : {"a file", ""}) {
        source.write("a", content);
        EXPECT_NE(copyFile("a"), ERROR_SUCCESS);
        EXPECT_EQ(dest.read("a/inside.txt"), "precious");
    }
}

TEST_P(WithoutAJob, AFolderIsNoEmptyFile)
{
    // Taken for a file of no bytes, the folder would empty the destination's file.
    source.makeFolder("a");
    dest.write("a", "precious");
    EXPECT_NE(copyFile("a"), ERROR_SUCCESS);
    EXPECT_EQ(dest.read("a"), "precious");
}

TEST_P(WithoutAJob, ATreeKeepsItsShapeDownToTheDepthGiven)
{
    // Each file holds its own path, so one that lands in the wrong place shows.
    for (const char *name : {"top/a.txt", "top/x/a.txt", "top/x/y/a.txt"})
        source.write(name, name);

    // Depth 1 takes in top/x but not top/x/y.
    EXPECT_EQ(copyPath("top", nullptr, 1), ERROR_SUCCESS);
    EXPECT_EQ(dest.read("top/x/a.txt"), "top/x/a.txt");
    EXPECT_FALSE(dest.has("top/x/y/a.txt"));

    // Two of the three files are in step by now, yet the tree reports plain success.
    EXPECT_EQ(copyPath("top"), ERROR_SUCCESS);
    EXPECT_EQ(dest.contents(), source.contents());
}

TEST_P(WithoutAJob, AFailureWithinATreeIsItsResult)
{
    source.write("top/x/big", patternOf(5000));
    source.write("top/small", "fits");
    const FullDisk full(1000);
    // The failure of "big" becomes the result but does not keep the four bytes of "small" from
    // arriving, whichever is taken first.
    EXPECT_EQ(copyPath("top"), ERROR_DISK_FULL);
    EXPECT_EQ(dest.read("top/small"), "fits");
}

TEST_P(WithoutAJob, APathToOneFileIsAFileJob)
{
    source.write("a.txt", "1");
    EXPECT_EQ(copyPath("a.txt", callback), ERROR_SUCCESS);
    EXPECT_EQ(story({TOLVA_STATE_JOB_BEGIN, TOLVA_STATE_COPY_FILE_BEGIN, TOLVA_STATE_COPY_FILE_END,
                     TOLVA_STATE_JOB_END}),
              (Lines{"JOB_BEGIN", "COPY_FILE_BEGIN a.txt", "COPY_FILE_END a.txt", "JOB_END"}));
    // The copy before left both sides alike, which for a single file is a result of its own.
    EXPECT_EQ(copyPath("a.txt"), TOLVA_ERROR_IDENTICAL);
    EXPECT_EQ(copyPath("missing"), ERROR_FILE_NOT_FOUND);
}

TEST_F(SyncTest, ASingleCopyWaitsOutASharingViolationFiveTimes)
{
    putOnNas(dest);
    source.write("a.txt", "1");
    const auto copyTo = [&](HANDLE connection) {
        return TolvaCopyFile(source.at("a.txt").c_str(), dest.at("a.txt").c_str(), connection,
                             MELKO_SCHEME_PORTLEX, false, L"", nullptr);
    };
    EXPECT_EQ(copyTo(nullptr), ERROR_INVALID_PARAMETER);

    NasScript script;
    // One attempt and five retries use up the six refusals, with 1000 ms before each retry. The
    // upload after those is let through, so the second copy succeeds.
    script.on(PLXUploadFilewithHandle).times(6).refuse(ERROR_SHARING_VIOLATION);
    const Pauses pauses;
    EXPECT_EQ(copyTo(dest.connection), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(pauses.milliseconds(), std::vector(5, 1000));
    EXPECT_EQ(copyTo(dest.connection), ERROR_SUCCESS);
}

} // namespace
