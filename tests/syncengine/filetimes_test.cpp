#include "engine.h"

namespace {

constexpr Keldo::FileInfo kSource{.llFileSize = 2, .llLastWriteTime = kLongAgo};

/// The parameter tells whether the source is given by its handle.
struct AfterACopy : SyncTest, testing::WithParamInterface<bool>
{
    AfterACopy()
    {
        source.write("a.txt", "v1", kLongAgo);
        dest.write("a.txt", "v1");
    }

    uint32_t update(HANDLE copy) const
    {
        const Keldo::File record = openIn(view, "a.txt", Keldo::kNewRecord);
        const Keldo::File cached = openIn(destCache, "a.txt", Keldo::kNewRecord);
        const Keldo::CopyTargets targets{{copy, MELKO_SCHEME_LOCAL}, record, cached};
        return GetParam() ? Engine::post_copy_file_with_handle(
                   {openIn(source, "a.txt"), MELKO_SCHEME_LOCAL}, targets, nullptr)
                          : Engine::post_copy_file(&kSource, targets, nullptr);
    }
};

INSTANTIATE_TEST_SUITE_P(, AfterACopy, testing::Bool());

TEST_P(AfterACopy, TheDestinationAndBothRecordsTakeTheSourcesTime)
{
    dest.setMode("a.txt", 0400);
    const Unprivileged user(base);

    EXPECT_EQ(update(openIn(dest, "a.txt")), ERROR_SUCCESS);
    EXPECT_EQ(dest.time("a.txt"), kLongAgo);
    EXPECT_EQ(std::filesystem::status(dest.path("a.txt")).permissions(),
              std::filesystem::perms::owner_read);
    EXPECT_EQ(view.read("a.txt"), recordOf(2, kLongAgo));
    EXPECT_EQ(destCache.read("a.txt"), recordOf(2, kLongAgo));
}

TEST_P(AfterACopy, NoRecordIsWrittenForADestinationThatCannotBeStamped)
{
    const Keldo::File copy = openIn(dest, "a.txt");
    dest.remove("a.txt");

    EXPECT_EQ(update(copy), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(view.read("a.txt"), "");
    EXPECT_EQ(destCache.read("a.txt"), "");
}

using FileTimes = SyncTest;

TEST_F(FileTimes, AFolderOnANasTakesItsSourcesTime)
{
    putOnNas(dest);
    source.makeFolder("docs");
    dest.makeFolder("docs");
    source.setTime("docs", kLongAgo);
    const std::wstring from = source.at("docs"), to = dest.at("docs");
    const auto update = [&](uint32_t flags) {
        return Engine::post_copy_dir({{}, from.c_str()}, {}, {treeOf(dest), to.c_str()}, flags);
    };

    EXPECT_EQ(update(TOLVA_USE_VIEW), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(update(0), ERROR_SUCCESS);
    EXPECT_EQ(dest.time("docs"), kLongAgo);
}

TEST_F(FileTimes, StampingAFileNowNeedsAConnection)
{
    source.write("a.txt", "v1", -5);
    Keldo::FileInfo info;
    EXPECT_EQ(SetCurFileTime(treeOf(source), source.at("a.txt"), &info), MELKO_ERROR_UNKNOWN);
    EXPECT_EQ(source.time("a.txt"), -5);

    connect(source);
    EXPECT_EQ(SetCurFileTime(treeOf(source), source.at("missing"), &info), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(SetCurFileTime(treeOf(source), source.at("a.txt"), &info), ERROR_SUCCESS);
    EXPECT_GT(info.llLastWriteTime, kLongAgo);
    EXPECT_EQ(source.time("a.txt"), info.llLastWriteTime);
    EXPECT_EQ(source.read("a.txt"), "v1");
}

} // namespace
