// A client whose threads are still logging when it calls exit().
// Usage: exitingclient LOGFILE [shut-down-first]

#include "dklog.h"

#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

constexpr int kThreads = 4;
constexpr long kLines = 1000;

std::atomic<long> s_lines = 0;

void letTheThreadsLog()
{
    for (const long until = s_lines + kLines; s_lines < until;)
        std::this_thread::yield();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return EXIT_FAILURE;
    Dravik::Logger &logger = *Dravik::Logger::getInstance();
    // Runs during exit, once what the first line made is destroyed and before the logger ends.
    std::atexit(letTheThreadsLog);
    logger.setLevel(Dravik::Logger::Trace);
    logger.InitLogFile(QString::fromLocal8Bit(argv[1]), false, true);

    for (int thread = 0; thread < kThreads; ++thread) {
        std::thread([&logger, thread] {
            for (;;) {
                // Half of them past the level's gate, as lines are that it let through just
                // before the logger ended.
                if (thread % 2)
                    logger.printLog(Dravik::Logger::Error, "thread %d is logging", thread);
                else
                    Dravik::logError("thread %d is logging", thread);
                ++s_lines;
            }
        }).detach();
    }
    letTheThreadsLog();
    if (argc > 2)
        logger.shutDown();
    std::exit(EXIT_SUCCESS);
}
