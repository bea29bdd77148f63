// The example client as a user meets it: a real process.

#include "history.h"

#include <QProcess>

#include <gmock/gmock.h>

#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace testing;

namespace {

struct Ending
{
    int status;
    std::string output;
};

void PrintTo(const Ending &ending, std::ostream *out)
{
    *out << "status " << ending.status << ", output:\n" << ending.output;
}

class Command : public TestWithParam<bool>
{
protected:
    void start(QProcess &process, QStringList arguments) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_STATE_HOME", top.path("state").c_str());
        environment.insert("LC_ALL", "C");
        if (GetParam())
            arguments.prepend("--nas");
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setWorkingDirectory(top.path().c_str());
        process.start(SYNCFOLDERS, arguments);
    }

    static Ending finish(QProcess &process)
    {
        EXPECT_TRUE(process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit);
        return {process.exitCode(), process.readAll().toStdString()};
    }

    Ending run(const QStringList &arguments = {"A", "B 100%#"}) const
    {
        QProcess process;
        start(process, arguments);
        return finish(process);
    }

    const TempFolder top;
    const Folder a = top.subfolder("A");
    const Folder b = top.subfolder("B 100%#");
};
INSTANTIATE_TEST_SUITE_P(, Command, Bool(),
                         [](const auto &test) { return test.param ? "Nas" : "Local"; });

TEST_P(Command, TellsEachChangeAndSumsUp)
{
    a.write("old/both.txt", "v1", kLongAgo);
    a.write("notes", "v1", kLongAgo);
    a.write("plan", "v1", kLongAgo);
    a.write("old/.keldo/private", "never copied");
    ASSERT_THAT(run(), FieldsAre(0, EndsWith("In step: 4 added.\n")));
    EXPECT_FALSE(b.has("old/.keldo"));

    b.remove("old");
    b.write("notes", "edited on B");
    a.write("plan", "A's plan");
    b.write("plan", "B's other plan");
    EXPECT_THAT(run({"B 100%#/", "A"}).status, 0) << "the same pair, named the other way round";
    EXPECT_THAT(visibleContents(a),
                ElementsAre(Pair("notes", "edited on B"), Pair("plan", "B's other plan"),
                            Pair(StartsWith("plan(Conflicted copy "), "A's plan")));
    EXPECT_EQ(visibleContents(b), visibleContents(a));

    a.write("gr\u00FC\u00DFe", "new");
    a.remove("plan");
    b.write("notes", "edited again");
    EXPECT_THAT(run(), FieldsAre(0, "A -> B  added      gr\u00FC\u00DFe\n"
                                    "A <- B  updated    notes\n"
                                    "A -> B  removed    plan\n"
                                    "In step: 1 added, 1 updated, 1 removed.\n"));
    EXPECT_THAT(run(), FieldsAre(0, "In step: nothing changed.\n"));
}

TEST_P(Command, RecordsMadeAfreshAreMadeForFilesThatHaveNotChanged)
{
    a.write("notes", "v1", kLongAgo);
    run();
    run();
    const std::filesystem::directory_iterator state(top.path("state/keldo"));
    for (const auto &entry : state) {
        if (entry.is_directory())
            std::filesystem::remove_all(entry.path());
    }
    EXPECT_THAT(run(), FieldsAre(0, "In step: nothing changed.\n"));

    a.write("notes", "v2");
    EXPECT_THAT(run(), FieldsAre(0, "A -> B  updated    notes\nIn step: 1 updated.\n"));
    EXPECT_EQ(b.read("notes"), "v2");
}

TEST_P(Command, WhatComesBackAfterGoingFromBothSidesIsNew)
{
    a.write("folder/file", "v1", kLongAgo);
    run();
    a.remove("folder");
    b.remove("folder");
    run();
    a.write("folder/file", "v1", kLongAgo);
    EXPECT_EQ(run().status, 0);
    EXPECT_EQ(b.read("folder/file"), "v1");
}

TEST_P(Command, PassesOverWhatItCannotSynchroniseAndSaysSoOnce)
{
    const Folder outside = top.subfolder("outside");
    a.write("clash", "a file", kLongAgo);
    run();
    b.remove("clash");
    b.write("clash/inner", "in a folder");
    a.write("linked/file", "x");
    b.link("linked", outside.path());
    a.write("back\\slash", "x");
    b.write("folder/bad\xFF", "x");
    a.link("new/dangling", "nowhere");
    const auto beforeA = a.contents(), beforeB = b.contents();
    ASSERT_EQ(::mkfifo(a.path("pipe").c_str(), 0600), 0);

    const std::string passedOver = "Passed over: back\\slash: its name holds a backslash\n"
                                   "Passed over: clash: it is a file on one side and a folder on "
                                   "the other\n"
                                   "Passed over: folder/bad?: its name is not in UTF-8\n"
                                   "Passed over: linked: it is a link\n"
                                   "Passed over: new/dangling: it is a link\n"
                                   "Passed over: pipe: it is a special file\n";
    EXPECT_THAT(run(), FieldsAre(0, AllOf(HasSubstr(passedOver),
                                          EndsWith("In step; 6 passed over: 2 added.\n"))));
    EXPECT_THAT(run(), FieldsAre(0, passedOver + "In step; 6 passed over: nothing changed.\n"));

    EXPECT_TRUE(std::filesystem::is_fifo(a.path("pipe")));
    a.remove("pipe");
    auto afterA = beforeA, afterB = beforeB;
    afterA["folder/"];
    afterB["new/"];
    EXPECT_EQ(a.contents(), afterA);
    EXPECT_EQ(b.contents(), afterB);
    EXPECT_THAT(outside.contents(), IsEmpty());
}

TEST_P(Command, RefusesDangerousFoldersAndChangesNothing)
{
    a.write("inner/file", "x");
    run();
    b.remove("");
    b.makeFolder("");
    const auto before = top.contents();

    const std::pair<QStringList, const char *> cases[] = {
        {{"A", "missing"}, "No such file"},
        {{"A", "A/inner/file"}, "not a folder"},
        {{"A", "A/inner"}, "lies inside"},
        {{"A", "./A"}, "lies inside"},
        {{"--state", "A/state", "A", "B 100%#"}, "overlaps the records"},
        {{"A", "B 100%#"}, "Is its disk mounted?"},
    };
    for (const auto &[arguments, reason] : cases)
        EXPECT_THAT(run(arguments), FieldsAre(1, HasSubstr(reason)));
    EXPECT_EQ(top.contents(), before);
}

TEST_P(Command, AnotherPairsRecordsDoNotPassForRemovals)
{
    a.write("file", "x");
    top.write("C/other", "y");
    run({"--state", "shared", "A", "B 100%#"});
    EXPECT_EQ(run({"--state", "shared", "A", "C"}).status, 0);
    EXPECT_EQ(top.read("C/file"), "x");
}

TEST_P(Command, OnlyOneWorksOnAPairAtATime)
{
    run();
    const auto records =
        std::ranges::find_if(std::filesystem::directory_iterator(top.path("state/keldo")),
                             std::filesystem::directory_iterator(),
                             [](const auto &entry) { return entry.is_directory(); });
    const int held = ::open(records->path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    EXPECT_THAT(run(), FieldsAre(1, HasSubstr("already")));
    ::close(held);
}

TEST_P(Command, StopsCleanlyWhenInterrupted)
{
    // More lines than a pipe holds: the program cannot finish before the signal is sent.
    for (int i = 0; i < 1500; ++i)
        a.write(std::string(200, 'n') + std::to_string(i), "x");
    QProcess process;
    start(process, {"A", "B 100%#"});
    ASSERT_TRUE(process.waitForReadyRead(-1));
    ::kill(pid_t(process.processId()), SIGINT);

    EXPECT_THAT(finish(process), FieldsAre(1, HasSubstr("Cancelled: ")));
    EXPECT_THAT(b.contents(), Each(Key(Not(EndsWith(".tmp")))));
}

TEST_P(Command, ExplainsItsUsage)
{
    EXPECT_THAT(run({"--help"}), FieldsAre(0, StartsWith("Usage:")));
    for (const QStringList &arguments :
         {QStringList{"A"}, {"A", "B", "C"}, {"-x", "A", "B"}, {"A", "B", "--state"}})
        EXPECT_THAT(run(arguments), FieldsAre(2, StartsWith("Usage:")));
}

} // namespace
