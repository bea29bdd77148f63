// Several jobs on one NAS connection. The thread sanitizer judges these too.

#include "history.h"
#include "job.h"
#include "side.h"

#include <gmock/gmock.h>

#include <atomic>
#include <future>
#include <thread>

using namespace syncfolders;
using namespace testing;

namespace {

// Runs folder copies from several threads over one shared NAS connection while another thread
// keeps logging that connection in again. Each copy counts its reports in `reports`, and that
// counter paces the logins. The test uploads four folders and downloads them again, cancels a
// fifth upload midway, and then compares the trees on disk.
class SharedConnection : public Test
{
protected:
    /// Copies the folder `name`, which has no subfolders, and answers whether all went well.
    bool copy(const Side &from, const Side &to, const std::string &name,
              const std::function<void(const Report &)> &watch = {})
    {
        // The side is told by address, so callers must pass the fixture's own `nas`, not a copy of
        // it. Upload and download of one name get separate view folders.
        const Folder view = top.subfolder(&to == &nas ? "view/up/" + name : "view/down/" + name);
        const Job job{.flags = TOLVA_JOB_DIRECTORY | TOLVA_OP_COPY | TOLVA_USE_VIEW
                               | TOLVA_COPY_AND_MOVE,
                      .src = from.enginePath(name),
                      .view = view.widePath(),
                      .dest = to.enginePath(name),
                      .destTempFolder = to.enginePath(".keldo/tmp"),
                      .srcConnection = from.connection(),
                      .destConnection = to.connection()};
        // A job that never reports leaving its folder counts as failed.
        bool isListed = false, hasFailed = false;
        job.run([&](const Report &report) {
            // Relaxed, so that the test itself puts no order among the threads.
            reports.fetch_add(1, std::memory_order_relaxed);
            if (report.state == TOLVA_STATE_COPY_LEAVE_DIR)
                isListed = report.status == ERROR_SUCCESS || report.status == TOLVA_STATUS_NONE;
            if (report.state == TOLVA_STATE_COPY_FILE_END) {
                EXPECT_NE(report.syncStatus, TOLVA_SYNC_REMOVED) << "a lost session read as absent";
                hasFailed |=
                    report.status != ERROR_SUCCESS && report.status != TOLVA_ERROR_IDENTICAL;
            }
            if (watch)
                watch(report);
            return TOLVA_PROGRESS_CONTINUE;
        });
        return isListed && !hasFailed;
    }

    /// Logs in again after every few reports of the jobs.
    void keepLoggingIn(const std::stop_token &stop)
    {
        for (int due = 0; !stop.stop_requested(); std::this_thread::yield()) {
            // `due` starts at 0, so the first login waits for no report. If a login ends at 35
            // reports, the next comes at 55 or later.
            if (reports.load(std::memory_order_relaxed) < due)
                continue;
            uint32_t error = 0;
            bool reconnected = false;
            EXPECT_EQ(TolvaValidateConnection(nas.connection(), true, true, nullptr, nullptr,
                                              &error, &reconnected),
                      ERROR_SUCCESS);
            logins += reconnected;
            due = reports.load(std::memory_order_relaxed) + 20;
        }
    }

    const TempFolder top;
    const Folder here = top.subfolder("here"), share = top.subfolder("nas/share"),
                 there = top.subfolder("there");
    const Side source{here.path(), Side::Local}, nas{share.path(), Side::Nas},
        target{there.path(), Side::Local};
    std::atomic<int> reports = 0;
    // Needs no atomic: only the login thread writes it, and the test reads it after that thread is
    // joined.
    int logins = 0;
};

TEST_F(SharedConnection, JobsOutliveLoginsAndAnotherJobsCancel)
{
    const std::string names[] = {"one", "two", "three", "four"};
    for (const std::string &name : names) {
        for (unsigned i = 0; i < 40; ++i)
            here.write(name + '/' + std::to_string(i), name + patternOf(i * 1000, i), kLongAgo);
    }
    // Taken before "doomed" is written, since that folder never reaches `there`.
    const Folder::Contents expected = here.contents();
    here.write("doomed/large", patternOf(3'000'000), kLongAgo);

    {
        // Declared before `jobs`, so it is destroyed after them: logins go on until the last job
        // has been joined.
        const std::jthread relogin([&](const std::stop_token &stop) { keepLoggingIn(stop); });
        std::vector<std::jthread> jobs;
        for (const std::string &name : names) {
            jobs.emplace_back([&] {
                EXPECT_TRUE(copy(source, nas, name));
                EXPECT_TRUE(copy(nas, target, name));
            });
        }

        std::future<uint32_t> cancel;
        EXPECT_FALSE(copy(source, nas, "doomed", [&](const Report &report) {
            // `valid()` turns true with the first cancel, so later progress reports start no
            // second one.
            if (report.state == TOLVA_STATE_COPY_FILE_PROGRESS && !cancel.valid()) {
                cancel = std::async(std::launch::async, TolvaCancelJob, report.job);
                // Holds the job inside its report until the cancel call has returned, so that call
                // must not itself wait for this report to end.
                cancel.wait();
            }
        }));
    }

    // Without a real reconnection the copies would prove nothing about logins.
    EXPECT_GT(logins, 0);
    EXPECT_EQ(visibleContents(there), expected);
    EXPECT_THAT(share.subfolder("doomed").contents(), IsEmpty());
}

} // namespace
