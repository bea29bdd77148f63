#include "dklog.h"
#include "support/folder.h"
#include "support/process.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <gmock/gmock.h>

#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

using namespace Dravik;
using namespace testing;

namespace {

constexpr char kTrailer[] = "\n===============Finish Logging================\n\n";

class Receiver : public QObject
{
    Q_OBJECT

public:
    QStringList lines;

public slots:
    void processLog(const QString &line) { lines << line; }
};

class Log : public Test
{
protected:
    ~Log() override
    {
        logger.shutDown();
        logger.setLevel(Logger::Trace);
    }

    bool open(const char *name, bool append = false)
    {
        return logger.InitLogFile(toQString(folder.widePath(name)), append, true);
    }

    QList<QString> readBack(const QString &filter = {})
    {
        QList<QString> lines;
        logger.ReadLogs(lines, filter);
        return lines;
    }

    TempFolder folder;
    Logger &logger = *Logger::getInstance();
};

TEST_F(Log, TheLevelLetsThroughWhatIsNotBelowIt)
{
    for (const auto &[level, expected] : {std::pair{0, 0}, {1, 4}, {4, 3}, {32, 1}, {63, 0}}) {
        const LogLines lines;
        logger.setLevel(level);
        logTrace("line");
        logDebug("line");
        logInfo("line");
        logError("line");
        EXPECT_EQ(lines.count("line"), expected) << "at level " << level;
    }
}

TEST_F(Log, ALineHoldsDateLevelAndMessageInUtf8)
{
    open("log");
    logError("%s %s %s %d %lld", L"\u00E9%1", QString("q"), "c", 0xFFFFFFFFu, int64_t(1) << 40);
    logger.printLog(Logger::LogLevel(3), nullptr);
    logger.shutDown();

    const std::string date = R"(\[[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\] )";
    EXPECT_THAT(*folder.read("log"),
                MatchesRegex(date + "\\[Error\\] \u00E9%1 q c -1 1099511627776\n" + date
                             + "\\[\\] \n" + kTrailer));
}

TEST_F(Log, LinesOfSeveralThreadsArriveWholeAndInOrderWithoutAnApplicationObject)
{
    constexpr int kThreads = 4, kLines = 500;
    open("log");
    {
        std::vector<std::jthread> threads;
        for (int thread = 0; thread < kThreads; ++thread)
            threads.emplace_back([thread] {
                for (int line = 0; line < kLines; ++line)
                    logError("thread %d line %d.", thread, line);
            });
    }
    logger.shutDown();
    logError("too late");
    logger.shutDown();

    const QString text = QString::fromStdString(*folder.read("log"));
    EXPECT_EQ(text.count(kTrailer), 1);
    EXPECT_TRUE(text.endsWith(kTrailer));
    for (int thread = 0; thread < kThreads; ++thread) {
        const QStringList lines = text.split('\n').filter(QString("] thread %1 ").arg(thread));
        ASSERT_EQ(lines.size(), kLines);
        for (int line = 0; line < kLines; ++line)
            ASSERT_TRUE(lines[line].endsWith(QString(" line %1.").arg(line)));
    }
}

TEST_F(Log, OnlyTheFirstFileIsSetUp)
{
    EXPECT_FALSE(logger.InitLogFile({}, false, true));
    EXPECT_TRUE(open("first"));
    EXPECT_FALSE(open("second"));
    logError("line");
    EXPECT_EQ(readBack().size(), 1);
    EXPECT_FALSE(folder.has("second"));
}

TEST_F(Log, AFileIsEmptiedUnlessAppendedToAndGetsNoTrailerWithoutALine)
{
    folder.write("log", "old\n\nlines\n");
    open("log", true);
    EXPECT_THAT(readBack(), ElementsAre("old", "lines"));
    logger.shutDown();
    EXPECT_EQ(folder.read("log"), "old\n\nlines\n");

    open("log", false);
    logger.shutDown();
    EXPECT_EQ(folder.read("log"), "");
}

TEST_F(Log, IsFilteredClearedAndFollowsARotation)
{
    open("log");
    logError("Melko one");
    logError("melko two");
    logger.Reopen();
    EXPECT_EQ(readBack("Melko").size(), 1);

    logger.clearLog();
    logError("three");
    EXPECT_EQ(readBack().size(), 1);
    EXPECT_THAT(*folder.read("log"), StartsWith("["));

    folder.rename("log", "log.1");
    logger.Reopen();
    logError("four");
    logger.shutDown();
    EXPECT_THAT(*folder.read("log"), AllOf(HasSubstr("four"), Not(HasSubstr("three"))));
}

TEST_F(Log, AFileThatCannotBeOpenedIsHarmless)
{
    EXPECT_TRUE(open("missing/log"));
    logError("line");
    logger.Reopen();
    logger.clearLog();
    EXPECT_THAT(readBack(), IsEmpty());
}

TEST_F(Log, AUserInterfaceGetsTheLinesInItsOwnThread)
{
    int argc = 0;
    const QCoreApplication application(argc, nullptr);
    Receiver receiver;
    logger.updatetoUI(nullptr);
    logger.updatetoUI(&receiver);

    logError("shown");
    EXPECT_THAT(receiver.lines, IsEmpty());
    QCoreApplication::processEvents();
    ASSERT_EQ(receiver.lines.size(), 1);
    EXPECT_TRUE(receiver.lines[0].endsWith("[Error] shown"));
}

/// Runs a client whose threads keep logging into `log` while it exits, after shutting the logger
/// down itself when asked to; answers its wait status. It writes a lot to its standard error.
int runAnExitingClient(const std::filesystem::path &log, bool shutDownFirst)
{
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string program = EXITING_CLIENT, path = log.native(), shutDown = "shut-down-first";
    char *arguments[] = {program.data(), path.data(), shutDownFirst ? shutDown.data() : nullptr,
                         nullptr};
    pid_t child = -1;
    int status = -1;
    if (posix_spawn(&child, program.c_str(), &quiet, nullptr, arguments, environ) != 0
        || ::waitpid(child, &status, 0) != child)
        status = -1;
    posix_spawn_file_actions_destroy(&quiet);
    return status;
}

// A line formatted with Qt's statics gone crashed most runs of such a client, so thirty show it.
TEST(LogAtExit, ThreadsThatKeepLoggingAreHarmlessAndTheTrailerIsWrittenOnce)
{
    constexpr int kRuns = 15;
    const TempFolder folder;
    for (const bool shutDownFirst : {false, true}) {
        for (int run = 0; run < kRuns; ++run) {
            const int status = runAnExitingClient(folder.path("log"), shutDownFirst);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == EXIT_SUCCESS)
                << "status " << status << (shutDownFirst ? ", shut down first" : "");

            QString text = QString::fromStdString(*folder.read("log"));
            const QString lastLineEnd = '\n' + QString(kTrailer);
            ASSERT_TRUE(text.endsWith(lastLineEnd)) << text.right(200).toStdString();
            text.chop(lastLineEnd.size());
            ASSERT_FALSE(text.contains(QString(kTrailer).trimmed()));
            const QRegularExpression line(
                R"(^\[[0-9/: ]{19}\] \[Error\] thread [0-3] is logging$)");
            const QStringList lines = text.split('\n');
            ASSERT_GE(lines.size(), 1000); // what it logs before it exits
            for (const QString &each : lines)
                ASSERT_TRUE(line.match(each).hasMatch()) << each.toStdString();
        }
    }
}

} // namespace

#include "logger_test.moc"
