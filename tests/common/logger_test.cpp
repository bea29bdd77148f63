#include "dklog.h"
#include "support/folder.h"
#include "support/process.h"

#include <QCoreApplication>

#include <gmock/gmock.h>

#include <thread>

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

} // namespace

#include "logger_test.moc"
