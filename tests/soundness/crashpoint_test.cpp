// The client killed at each call that changes the disk, in a few small scenarios. The run after
// the kill must leave what a run that nobody killed leaves. KELDO_CRASH_POINTS=N visits every Nth
// point in place of all of them, and names the first to visit with KELDO_FIRST_POINT.

#include "client.h"
#include "dklogger.h"
#include "history.h"
#include "sync.h"

#include <gmock/gmock.h>

using namespace syncfolders;
using namespace testing;

namespace {

/// What both users did: first what was synchronised, then their changes since.
struct Scenario
{
    const char *name;
    std::function<void(const Folder &a, const Folder &b)> inStep;
    std::function<void(const Folder &a, const Folder &b)> changes;
};

const Scenario kScenarios[] = {
    {"Add", [](const Folder &a, const Folder &) { a.write("kept", "kept", kLongAgo); },
     [](const Folder &a, const Folder &b) {
         a.write("new/one", "one", kLongAgo + 1);
         a.write("new/deep/two", patternOf(3000, 2), kLongAgo + 2);
         b.write("from b", "b", kLongAgo + 3);
         b.makeFolder("empty");
     }},
    {"Edit",
     [](const Folder &a, const Folder &) {
         a.write("notes", "notes v1", kLongAgo);
         a.write("folder/plan", "plan v1", kLongAgo);
     },
     // Each edit moves the write time further than the comparison allows, and one changes the
     // size as well: the client has to copy both.
     [](const Folder &a, const Folder &b) {
         a.write("notes", "notes v2, longer", kLongAgo + 60);
         b.write("folder/plan", "plan v2", kLongAgo + 120);
     }},
    {"Conflict", [](const Folder &a, const Folder &) { a.write("plan", "plan v1", kLongAgo); },
     [](const Folder &a, const Folder &b) {
         a.write("plan", "A's plan", kLongAgo + 1);
         b.write("plan", "B's other plan", kLongAgo + 2);
     }},
    {"Remove",
     [](const Folder &a, const Folder &) {
         for (const char *name : {"1", "2", "3", "4", "5"})
             a.write(std::string("folder/") + name, name, kLongAgo);
         a.write("single", "single", kLongAgo);
         a.write("stays", "stays", kLongAgo);
     },
     [](const Folder &a, const Folder &b) {
         a.remove("folder");
         b.remove("single");
     }},
    {"ChangeKind",
     [](const Folder &a, const Folder &) {
         a.write("report", "a file", kLongAgo);
         a.write("photos/one", "one", kLongAgo);
         a.write("photos/two", "two", kLongAgo);
     },
     [](const Folder &a, const Folder &b) {
         a.remove("report");
         a.write("report/part", "now a folder", kLongAgo + 1);
         b.remove("photos");
         b.write("photos", "now a file", kLongAgo + 2);
     }},
    {"RenameAndMove",
     [](const Folder &a, const Folder &) {
         a.write("docs/letter", "letter", kLongAgo);
         a.write("docs/list", "list", kLongAgo);
         a.write("old/inner/file", "file", kLongAgo);
         a.write("tree/leaf", "leaf", kLongAgo);
     },
     [](const Folder &a, const Folder &b) {
         a.rename("docs/letter", "docs/letter v2");
         a.makeFolder("elsewhere");
         a.rename("docs/list", "elsewhere/list");
         b.rename("old", "new");
         b.rename("tree", "docs/tree");
     }},
};

void PrintTo(const Scenario &scenario, std::ostream *out)
{
    *out << scenario.name;
}

unsigned setting(const char *name, unsigned fallback)
{
    const char *text = std::getenv(name);
    return text ? unsigned(std::stoul(text)) : fallback;
}

class Silent : public Observer
{
public:
    void changed(const Change &) override {}
    bool working(const Path &, std::optional<int>) override { return true; }
};

class CrashPoints : public TestWithParam<std::tuple<Scenario, bool>>
{
public:
    ~CrashPoints() override { Dravik::Logger::getInstance()->setLevel(Dravik::Logger::Trace); }

protected:
    using Both = std::pair<Folder::Contents, Folder::Contents>;

    CrashPoints() { Dravik::Logger::getInstance()->setLevel(Dravik::Logger::NoLevel); }

    /// Puts the folders where the run under test starts: in step once, and changed since.
    void start() const
    {
        for (const char *name : {"A", "B", "state"})
            std::filesystem::remove_all(top.path(name));
        for (const Folder &side : {a, b})
            side.makeFolder("");
        scenario().inStep(a, b);
        ASSERT_TRUE(sync().inStep());
        scenario().changes(a, b);
    }

    /// Runs the client from the start, and kills it as it makes its `point`th change to the disk,
    /// if it makes that many. Answers how many it made, and what the last one was.
    std::pair<std::size_t, std::string> runClient(std::size_t point = SIZE_MAX) const
    {
        start();
        if (HasFatalFailure())
            return {};
        std::size_t changes = 0;
        std::string last;
        const Traced traced = ClientRun(options()).trace([&](const SystemCall &call) {
            if (!call.changesDisk())
                return false;
            last = call.describe();
            return ++changes == point;
        });
        EXPECT_TRUE(point == SIZE_MAX ? traced.isSuccess() : traced.isKilled)
            << "ended with status " << traced.status << " after " << changes << " changes";
        return {changes, last};
    }

    Outcome sync() const
    {
        Silent silent;
        return synchronise(options(), silent);
    }

    Options options() const { return {a.path(), b.path(), top.path("state"), isNas()}; }

    Both contents() const { return {visibleContents(a), visibleContents(b)}; }

    const Scenario &scenario() const { return std::get<0>(GetParam()); }
    bool isNas() const { return std::get<1>(GetParam()); }

    const TempFolder top;
    const Folder a = top.subfolder("A"), b = top.subfolder("B");
};

INSTANTIATE_TEST_SUITE_P(, CrashPoints, Combine(ValuesIn(kScenarios), Bool()),
                         [](const auto &test) {
                             return std::string(std::get<0>(test.param).name)
                                    + (std::get<1>(test.param) ? "Nas" : "Local");
                         });

TEST_P(CrashPoints, EachLeavesWhatARunThatWasNotKilledLeaves)
{
    const std::size_t changes = runClient().first;
    const Both expected = contents();
    ASSERT_EQ(runClient().first, changes) << "the same run must make the same changes";
    ASSERT_GT(changes, 0u);

    const std::size_t step = std::max(1u, setting("KELDO_CRASH_POINTS", 1));
    for (std::size_t point = setting("KELDO_FIRST_POINT", 1);
         point <= changes && !HasFatalFailure(); point += step) {
        const std::string killedAt = runClient(point).second;
        const Both left = contents();
        sync();
        EXPECT_EQ(contents(), expected) << "killed at change " << point << " of " << changes << ", "
                                        << killedAt << "\nthe kill left: " << PrintToString(left);
    }
}

} // namespace
