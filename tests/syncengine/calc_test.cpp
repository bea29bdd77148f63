/*
 * Runs calculation jobs over a small tree of three files, 1, 2 and 3 bytes long, and checks what
 * they report and add up. The tests start from the tree that CalcPass writes, script the client's
 * answers where they need them before run(), and then compare the recorded reports with an
 * expected story or total.
 */
#include "fixture.h"

namespace {

struct CalcPass : SyncTest
{
    static constexpr uint32_t kCalcTree = TOLVA_JOB_DIRECTORY | TOLVA_OP_CALC | TOLVA_USE_VIEW;

    CalcPass()
    {
        source.write("a.txt", "1");
        source.write("docs/b.txt", "22");
        source.write("music/c.txt", "333", kLongAgo);
    }
};

TEST_F(CalcPass, ReportsAndCountsTheWholeTree)
{
    run({.flags = kCalcTree});

    // A folder's subfolders are announced first, then its files follow, and only then is each
    // subfolder entered for its own files.
    EXPECT_EQ(story(), (Lines{"JOB_BEGIN", "CALC_BEGIN", "CALC_ENTER_DIR", "CALC_ENTER_DIR music",
                              "CALC_ENTER_DIR docs", "CALC_FILE_BEGIN a.txt", "CALC_FILE_END a.txt",
                              "CALC_ENTER_DIR music", "CALC_FILE_BEGIN music/c.txt",
                              "CALC_FILE_END music/c.txt", "CALC_ENTER_DIR docs",
                              "CALC_FILE_BEGIN docs/b.txt", "CALC_FILE_END docs/b.txt", "CALC_END",
                              "JOB_END"}));
    const Report file = last(TOLVA_STATE_CALC_FILE_END, "music/c.txt");
    EXPECT_EQ(file.dest, dest.at("music/c.txt"));
    EXPECT_EQ(file.view, view.at("music/c.txt.file"));
    EXPECT_EQ(file.progress.llFileTime, kLongAgo);

    const _PROGRESS_UPDATE total = reports.back().progress;
    // Four for two folders below the root: as many as the reports above that name a folder.
    EXPECT_EQ(total.dwTotalDirs, 4u);
    EXPECT_EQ(total.dwTotalFiles, 3u);
    EXPECT_EQ(total.llTotalBytes, 6);
}

TEST_F(CalcPass, CountsATreeOnANas)
{
    putOnNas(source);
    run({.flags = kCalcTree});

    EXPECT_THAT(last(TOLVA_STATE_CALC_FILE_END, "docs/b.txt").src, testing::StartsWith(L"http://"));
    EXPECT_EQ(reports.back().progress.llTotalBytes, 6);
}

TEST_F(CalcPass, LeavesOutWhatTheClientSkips)
{
    answer(TOLVA_STATE_CALC_ENTER_DIR, "music", TOLVA_PROGRESS_SKIP);
    answer(TOLVA_STATE_CALC_FILE_BEGIN, "a.txt", TOLVA_PROGRESS_SKIP_SYNC);
    run({.flags = kCalcTree});

    EXPECT_EQ(story({TOLVA_STATE_CALC_FILE_END}), Lines{"CALC_FILE_END docs/b.txt"});
    // Of the 6 bytes, the 3 in music and the 1 of a.txt are left out.
    EXPECT_EQ(reports.back().progress.llTotalBytes, 2);
}

TEST_F(CalcPass, AnAbortEndsTheLaterPassesToo)
{
    answer(TOLVA_STATE_CALC_ENTER_DIR, "music", TOLVA_PROGRESS_ABORT);
    run({.flags = kCalcTree | TOLVA_OP_COPY | TOLVA_OP_SCAN});

    // The copy and the scan were asked for too, yet neither reports a beginning.
    EXPECT_EQ(story(), (Lines{"JOB_BEGIN", "CALC_BEGIN", "CALC_ENTER_DIR", "CALC_ENTER_DIR music",
                              "CALC_END", "JOB_END"}));
}

TEST_F(CalcPass, CountsTheFileOfAFileJob)
{
    run({.flags = TOLVA_JOB_FILE | TOLVA_OP_CALC, .name = "music/c.txt"});
    EXPECT_EQ(reports.back().progress.llTotalBytes, 3);

    run({.flags = TOLVA_JOB_FILE | TOLVA_OP_CALC, .name = "missing"});
    // The story holds the reports of the latest run alone. A missing file fails the pass, and the
    // job ends with the same status.
    EXPECT_EQ(story(), (Lines{"JOB_BEGIN", "CALC_BEGIN", "CALC_END 2", "JOB_END 2"}));
}

} // namespace
