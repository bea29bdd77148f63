#include "CopyThread.h"
#include "engine.h"

#include <QCoreApplication>
#include <QThread>

#include <latch>
#include <thread>

using namespace testing;

namespace {

constexpr uint32_t kCalcTree = TOLVA_JOB_DIRECTORY | TOLVA_OP_CALC;

struct Job : SyncTest
{
    Job()
    {
        source.write("a.txt", "v1");
        source.write("b.txt", "v1");
    }

    static constexpr std::size_t kPathArguments = 13;
    using Paths = std::array<LPCTSTR, kPathArguments>;

    static uint32_t create(HANDLE *job, const Paths &p, uint32_t flags, LPCTSTR text = nullptr)
    {
        return TolvaCreateJob(job, text, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9],
                              p[10], p[11], p[12], 0, flags, 0, 0, 0, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr, false, text, text);
    }
};

TEST_F(Job, APathThatDoesNotFitMakesNoJob)
{
    const std::wstring longest(TOLVA_MAX_PATH - 1, L'p'), tooLong = longest + L'p';
    constexpr uint32_t kFlags = TOLVA_JOB_FILE | TOLVA_OP_RENAME | TOLVA_USE_VIEW;
    Paths paths;
    paths.fill(longest.c_str());

    HANDLE job = nullptr;
    for (LPCTSTR &path : paths) {
        path = tooLong.c_str();
        EXPECT_EQ(create(&job, paths, kFlags), ERROR_FILENAME_EXCED_RANGE) << &path - paths.data();
        EXPECT_EQ(job, nullptr);
        path = longest.c_str();
    }
    EXPECT_EQ(create(nullptr, paths, kFlags), ERROR_INVALID_PARAMETER);

    ASSERT_EQ(create(&job, paths, kFlags, tooLong.c_str()), ERROR_SUCCESS);
    const _BACKUP_JOB &record = *Engine::map_query(job);
    EXPECT_EQ(record.tszOldViewFile, longest);
    EXPECT_EQ(record.tszJobName, longest.substr(0, 63));
    EXPECT_EQ(record.tszConflictTag, longest.substr(0, 259));
    EXPECT_EQ(record.tszExtraString, longest.substr(0, 259));
    TolvaCloseJob(job);
}

TEST_F(Job, AViewNeedsItsFlagAndACacheItsConnection)
{
    Paths paths;
    paths.fill(L"/path");
    HANDLE job = nullptr;
    ASSERT_EQ(create(&job, paths, TOLVA_JOB_DIRECTORY | TOLVA_OP_RENAME), ERROR_SUCCESS);

    const _BACKUP_JOB &record = *Engine::map_query(job);
    EXPECT_THAT((std::array<std::wstring, 4>{record.tszViewPath, record.tszOldViewDir,
                                             record.tszViewFileSuffix, record.tszSrcFile}),
                Each(IsEmpty()));
    EXPECT_STREQ(record.tszOldDestDir, L"/path");
    EXPECT_FALSE(record.bUseSrcCache || record.bUseDestCache);
    TolvaCloseJob(job);
}

TEST_F(Job, TheResumeThresholdSaturates)
{
    for (const auto &[mebibytes, bytes] :
         {std::pair{0u, 0u}, {4095, 4095u << 20}, {4096, UINT32_MAX}, {4097, UINT32_MAX}}) {
        const HANDLE job = createJob({.resumeThresholdMiB = mebibytes});
        EXPECT_EQ(Engine::map_query(job)->dwResumeThreshold, bytes);
        TolvaCloseJob(job);
    }
}

TEST_F(Job, DoesNoWorkWithoutAKindOrWhenTheClientDeclines)
{
    run({.flags = TOLVA_OP_CALC});
    EXPECT_EQ(story(), (Lines{"JOB_BEGIN", "JOB_END"}));

    answer(TOLVA_STATE_JOB_BEGIN, "", TOLVA_PROGRESS_RETRY);
    run({.flags = kCalcTree});
    EXPECT_EQ(story(), (Lines{"JOB_BEGIN", "JOB_END"}));
}

TEST_F(Job, CanRunAgainAndGoesOnCounting)
{
    const HANDLE job = createJob({.flags = kCalcTree | TOLVA_JOB_FILE});
    EXPECT_EQ(TolvaPauseJob(job, true), ERROR_SUCCESS);
    TolvaExecuteJob(job);
    EXPECT_EQ(TolvaStartJob(job), ERROR_SUCCESS);
    TolvaExecuteJob(job);
    EXPECT_EQ(TolvaCloseJob(job), ERROR_SUCCESS);

    EXPECT_EQ(reports.back().progress.dwTotalFiles, 4u);
}

TEST_F(Job, IsCancelledForGoodFromAnotherThread)
{
    std::latch running(1), cancelled(1);
    on(TOLVA_STATE_SCAN_FILE_BEGIN, [&](Call &) {
        running.count_down();
        cancelled.wait();
    });
    const HANDLE job = createJob({.flags = TOLVA_JOB_DIRECTORY | TOLVA_OP_SCAN});
    std::thread worker(TolvaExecuteJob, job);
    running.wait();
    EXPECT_EQ(TolvaCancelJob(job), ERROR_SUCCESS);
    cancelled.count_down();
    worker.join();
    TolvaExecuteJob(job);
    TolvaCloseJob(job);

    EXPECT_EQ(story(),
              (Lines{"JOB_BEGIN", "SCAN_BEGIN", "SCAN_ENTER_DIR", "SCAN_FILE_BEGIN b.txt",
                     "SCAN_FILE_END b.txt", "SCAN_END", "JOB_END", "JOB_BEGIN", "JOB_END"}));
}

TEST_F(Job, RunsOnTheThreadOfACopyThread)
{
    int argc = 0;
    const QCoreApplication application(argc, nullptr);
    const HANDLE job = createJob({.flags = kCalcTree});
    QThread thread;
    on(TOLVA_STATE_JOB_END, [&](Call &) { EXPECT_EQ(QThread::currentThread(), &thread); });

    CopyThread worker(job);
    worker.moveToThread(&thread);
    std::latch finished(1);
    QObject::connect(&thread, &QThread::started, &worker, &CopyThread::process);
    QObject::connect(&worker, &CopyThread::finishJob, [&] { finished.count_down(); });
    thread.start();
    finished.wait();
    thread.quit();
    thread.wait();

    EXPECT_EQ(last(TOLVA_STATE_JOB_END, "").progress.dwTotalFiles, 2u);
    EXPECT_EQ(TolvaCloseJob(job), ERROR_SUCCESS);
}

TEST_F(Job, TheRunnersFreeItAndAnswerItsLastStatus)
{
    const auto storyOf = [&](auto runner, uint32_t flags) {
        const uint32_t status = runner(createJob({.flags = flags, .name = "missing"}));
        EXPECT_EQ(status, reports.back().status);
        return story({TOLVA_STATE_CALC_END, TOLVA_STATE_COPY_END});
    };

    EXPECT_EQ(storyOf(Engine::copy_thread, kCalcTree), Lines{"CALC_END 3"});
    EXPECT_EQ(storyOf(Engine::copy_thread, kCopyTree | TOLVA_OP_REMOVE), Lines());
    EXPECT_EQ(storyOf(Engine::monitor_copy_thread, kCopyTree | TOLVA_OP_REMOVE),
              Lines{"COPY_END 3"});
    EXPECT_EQ(storyOf(Engine::monitor_copy_thread, kCalcTree), Lines());
}

TEST_F(Job, ANullOneIsAnInvalidHandle)
{
    EXPECT_THAT(
        (std::array{TolvaStartJob(nullptr), TolvaExecuteJob(nullptr), TolvaPauseJob(nullptr, true),
                    TolvaCancelJob(nullptr), TolvaCloseJob(nullptr),
                    TolvaQueryJob(nullptr, {}, {}, {}, {}, {}, {})}),
        Each(ERROR_INVALID_HANDLE));
}

TEST_F(Job, BothLibrariesWriteToOneLog)
{
    const Folder logs = base.subfolder("logs");
    EXPECT_EQ(TolvaInitialize(1, QString::fromStdString(logs.path()), true, false), ERROR_SUCCESS);
    run({.flags = kCalcTree});
    EXPECT_EQ(TolvaUnInitialize(), ERROR_SUCCESS);

    EXPECT_THAT(logs.contents(),
                ElementsAre(Pair("KeldoDllLog.log",
                                 AllOf(HasSubstr("[KeldoDLL] TolvaInitialize: DebugLevel=1"),
                                       HasSubstr("[MelkoAPI] CVQtDirectory::Open"),
                                       HasSubstr("[KeldoDLL] TolvaUnInitialize"),
                                       EndsWith("Finish Logging================\n\n")))));
}

} // namespace
