#include "engine.h"
#include "support/backends.h"

namespace {

/// The answer, whether the destination was there before, and the last result.
using Outcome = std::tuple<bool, bool, uint32_t>;

struct UpdateDir : SyncTest
{
    UpdateDir()
    {
        connect(source);
        connect(dest);
        source.makeFolder("a/docs");
        dest.makeFolder("a");
    }

    Outcome update(std::string_view name = "a/docs", uint32_t speedDelay = 0)
    {
        bool existed = true;
        uint32_t result = ERROR_BUSY;
        const bool done = TolvaUpdateDir(
            source.at(name).c_str(), view.at(name).c_str(), dest.at(name).c_str(), nullptr,
            destCache.at(name).c_str(), source.connection, MELKO_SCHEME_LOCAL, nullptr,
            MELKO_SCHEME_LOCAL, dest.connection, treeOf(dest).scheme, nullptr, 0,
            destCache.connection, MELKO_SCHEME_LOCAL, false, L"", nullptr, callback,
            static_cast<SyncTest *>(this), speedDelay, &existed, &result);
        return {done, existed, result};
    }
};

struct UpdateDirOn : UpdateDir, testing::WithParamInterface<Backend>
{
    UpdateDirOn()
    {
        if (GetParam() == Backend::Nas)
            putOnNas(dest);
    }
};

ON_BOTH_BACKENDS(UpdateDirOn);

TEST_P(UpdateDirOn, MakesAllCounterpartsAndMarksOnlyANewCacheFolder)
{
    const Pauses pauses;
    EXPECT_EQ(update("a/docs", 70), Outcome(true, false, 0));
    EXPECT_TRUE(dest.has("a/docs") && view.has("a/docs"));
    EXPECT_TRUE(destCache.has("a/.keldo/.built") && destCache.has("a/docs/.keldo/.built"));
    EXPECT_EQ(pauses.milliseconds(),
              GetParam() == Backend::Nas ? std::vector{70} : std::vector<int>());

    dest.write("a/docs/b.txt", "v1");
    destCache.remove("a/docs/.keldo");
    EXPECT_EQ(update(), Outcome(true, true, 0));
    EXPECT_EQ(dest.read("a/docs/b.txt"), "v1");
    EXPECT_FALSE(destCache.has("a/docs/.keldo"));
}

TEST_P(UpdateDirOn, BringsBackNothingThatWasRemoved)
{
    view.makeFolder("a/docs");
    EXPECT_EQ(update(), Outcome(false, false, 0));
    EXPECT_EQ(update("missing"), Outcome(false, false, 0));

    EXPECT_EQ(dest.contents(), (Contents{{"a/", ""}}));
    EXPECT_EQ(destCache.contents(), Contents());
}

TEST_P(UpdateDirOn, LeavesAFileAtTheDestinationAlone)
{
    dest.write("a/docs", "a file");

    const uint32_t refusal = GetParam() == Backend::Nas ? ERROR_FILE_EXISTS : ERROR_INVALID_ACCESS;
    EXPECT_EQ(update(), Outcome(false, false, refusal));
    EXPECT_EQ(dest.read("a/docs"), "a file");
    EXPECT_EQ(view.contents(), Contents());
}

TEST_F(UpdateDir, DeletesFilesInTheWayOfTheRecordFolders)
{
    view.write("a/docs", "");
    destCache.write("a", "");
    EXPECT_EQ(update(), Outcome(true, false, 0));
    EXPECT_EQ(view.contents(), (Contents{{"a/", ""}, {"a/docs/", ""}}));

    destCache.remove("a/docs");
    destCache.write("a/docs", "");
    EXPECT_EQ(update(), Outcome(true, true, 0));
    EXPECT_TRUE(destCache.has("a/docs/.keldo/.built"));
}

TEST_F(UpdateDir, ATimeOutIsNoFailureIfTheFolderCameIntoBeing)
{
    putOnNas(dest);
    NasScript script;
    script.on(PLXCreateFolder).reply(PLX_PARSE_XML_HTTPTRAN_QUERY_HTTP_HEADER_FAIL, PLX_STATUS_OK);
    EXPECT_EQ(update(), Outcome(false, false, ERROR_TIMEOUT));
    EXPECT_EQ(last(TOLVA_STATE_CREATE_DIR_PROGRESS, "a/docs").destCache, destCache.at("a/docs"));

    script.on(PLXCreateFolder).before([&] { dest.makeFolder("a/docs"); });
    EXPECT_EQ(update(), Outcome(false, false, 0));
    EXPECT_EQ(update(), Outcome(true, true, 0));
}

TEST_F(UpdateDir, OnlyTheDestinationCanMakeItFail)
{
    destCache.makeFolder("a");
    destCache.setMode("a", 0500);
    dest.setMode("a", 0500);
    const Unprivileged user(base);
    EXPECT_EQ(update(), Outcome(false, false, MELKO_ERROR_UNKNOWN));
    EXPECT_EQ(update(std::string(TOLVA_MAX_PATH, 'n')),
              Outcome(false, false, ERROR_FILENAME_EXCED_RANGE));

    dest.setMode("a", 0700);
    const Pauses pauses;
    EXPECT_EQ(update(), Outcome(true, false, MELKO_ERROR_UNKNOWN));
    EXPECT_EQ(std::ranges::count(pauses.milliseconds(), 100), 5);
}

} // namespace
