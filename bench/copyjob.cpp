// copyjob SOURCE DEST VIEW: one local directory job with views and direct copies, as a client with
// a callback runs it. scripts/bench times it.

#include "job.h"
#include "side.h"

#include <QString>

#include <iostream>

using namespace syncfolders;

int main(int argc, char *argv[])
{
    if (argc != 4) {
        std::cerr << "Usage: copyjob SOURCE DEST VIEW\n";
        return EXIT_FAILURE;
    }
    constexpr int kErrorsOnly = 32;
    TolvaInitialize(kErrorsOnly, QString(), false, false);

    const Side source(argv[1], Side::Local), dest(argv[2], Side::Local);
    const Job job{.flags = TOLVA_JOB_DIRECTORY | TOLVA_OP_COPY | TOLVA_USE_VIEW,
                  .src = source.enginePath({}),
                  .view = toEngine(argv[3]),
                  .dest = dest.enginePath({}),
                  .srcConnection = source.connection(),
                  .destConnection = dest.connection()};

    int failures = 0;
    const uint32_t result = job.run([&](const Report &report) {
        if (report.state == TOLVA_STATE_COPY_ENTER_DIR) {
            // The reported path is taken to begin with job.src, and the rest is appended to both
            // roots: a directory at job.src + "/x" gets job.dest + "/x" and job.view + "/x".
            const wchar_t *below = report.src + job.src.size();
            failures += !report.setCounterparts(job.dest + below, job.view + below);
        } else if (report.state == TOLVA_STATE_COPY_FILE_END) {
            // A file the engine finds identical already is a normal outcome here and does not
            // count as a failure.
            failures += report.status != ERROR_SUCCESS && report.status != TOLVA_ERROR_IDENTICAL;
        }
        return TOLVA_PROGRESS_CONTINUE;
    });
    TolvaUnInitialize();
    // The callback lets the job continue after a failed item, so run() may still report success;
    // the count makes the exit code show such items as well.
    return result == ERROR_SUCCESS && failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
