// What the example client remembers of the files that were in step.

#include "dklogger.h"
#include "history.h"
#include "instep.h"
#include "sync.h"

#include <gmock/gmock.h>

#include <fstream>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

using namespace syncfolders;
using testing::IsEmpty;

namespace {

class Remembered : public testing::Test
{
protected:
    Remembered()
    {
        top.write("a", "one", kLongAgo);
        top.write("b", "two", kLongAgo);
        stamps = {*stampOf(top.path("a")), *stampOf(top.path("b")), *stampOf(top.path("b"))};
    }

    const TempFolder top;
    const Path file = top.path("in-step");
    Stamps stamps;
};

TEST_F(Remembered, AreWhatWasKeptAndNothingElse)
{
    InStepFiles kept(file);
    kept.keep("docs/a", stamps);
    kept.keep("b c", stamps);
    kept.save();

    const InStepFiles read(file);
    EXPECT_TRUE(read.isUnchanged("docs/a", stamps));
    EXPECT_TRUE(read.isUnchanged("b c", stamps));
    EXPECT_FALSE(read.isUnchanged("docs", stamps));
    Stamps changed = stamps;
    changed.record.size += 1;
    EXPECT_FALSE(read.isUnchanged("docs/a", changed));

    // What is not kept again is forgotten.
    InStepFiles next(file);
    next.keep("b c", stamps);
    next.save();
    EXPECT_FALSE(InStepFiles(file).isUnchanged("docs/a", stamps));
    EXPECT_TRUE(InStepFiles(file).isUnchanged("b c", stamps));
}

TEST_F(Remembered, AreNoneOfACutOrForeignFile)
{
    InStepFiles kept(file);
    kept.keep("docs/a", stamps);
    kept.keep("b", stamps);
    kept.save();
    std::filesystem::resize_file(file, std::filesystem::file_size(file) - 1);
    EXPECT_FALSE(InStepFiles(file).isUnchanged("docs/a", stamps));
    EXPECT_FALSE(InStepFiles(file).isUnchanged("b", stamps));

    top.write("in-step", "something else");
    EXPECT_FALSE(InStepFiles(file).isUnchanged("b", stamps));
}

TEST_F(Remembered, StampsTellAFileThatTookTheNameOfAnother)
{
    top.write("other", "one", kLongAgo); // The same size and time.
    top.rename("other", "a");
    ASSERT_EQ(top.read("a"), "one");
    EXPECT_NE(stampOf(top.path("a")), std::optional(stamps.a));
    EXPECT_EQ(stampOf(top.path("missing")), std::nullopt);
    EXPECT_EQ(stampOf(top.path("")), std::nullopt) << "a folder";
}

TEST_F(Remembered, AreNoneOfAStateFileThatIsNoFile)
{
    InStepFiles kept(file);
    kept.keep("a", stamps);
    kept.save();
    const std::string saved = *top.read("in-step");
    const Path elsewhere = top.path("elsewhere");

    // Each would hang the read, end it in an exception, or fail it.
    const std::function<void()> placings[] = {
        [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
        [&] { top.link("in-step", "/dev/zero"); },
        [&] { top.makeFolder("in-step"); },
        [&] {
            top.write("elsewhere", saved);
            top.link("in-step", elsewhere);
        },
    };
    for (const auto &place : placings) {
        top.remove("in-step");
        place();
        InStepFiles read(file);
        EXPECT_FALSE(read.isUnchanged("a", stamps));
        read.keep("b", stamps);
        read.save();
    }
    EXPECT_EQ(top.read("elsewhere"), saved) << "a save follows no link";
    EXPECT_TRUE(InStepFiles(file).isUnchanged("b", stamps));

    // Nor is a link followed where the new file is written.
    top.link("in-step.new", elsewhere);
    InStepFiles(file).save();
    EXPECT_EQ(top.read("elsewhere"), saved);
}

/// A file that is edited at the moment the client looks at it.
class EditedDuringARun : public testing::TestWithParam<bool>
{
protected:
    EditedDuringARun() { Dravik::Logger::getInstance()->setLevel(Dravik::Logger::NoLevel); }
    ~EditedDuringARun() override { Dravik::Logger::getInstance()->setLevel(Dravik::Logger::Trace); }

    /// Calls `edit` at the reports about the item, until it answers true.
    class Editor : public Observer
    {
    public:
        Editor(Path item, std::function<bool(std::optional<int>)> edit)
            : m_item(std::move(item)), m_edit(std::move(edit))
        {}

        void changed(const Change &) override {}
        bool working(const Path &item, std::optional<int> percent) override
        {
            if (m_edit && item == m_item && !m_done)
                m_done = m_edit(percent);
            return true;
        }

    private:
        const Path m_item;
        const std::function<bool(std::optional<int>)> m_edit;
        bool m_done = false;
    };

    Outcome sync(Observer &&observer = Editor({}, {})) const
    {
        return synchronise(options, observer);
    }

    const TempFolder top;
    const Folder a = top.subfolder("A");
    const Folder b = top.subfolder("B");
    const Options options{a.path(), b.path(), top.path("state"), GetParam()};
};
INSTANTIATE_TEST_SUITE_P(, EditedDuringARun, testing::Bool(),
                         [](const auto &test) { return test.param ? "Nas" : "Local"; });

TEST_P(EditedDuringARun, AsTheFileIsComparedIsSynchronisedByTheNextRun)
{
    a.write("notes", "v1", kLongAgo);
    sync();
    sync(); // Compared, and found in step.
    // The listing of its folder has given the engine the file's size and time by the time it
    // tells of the file: the edit is not seen, and must not be remembered as in step. A file as it
    // was when last in step is not handed to the engine at all; a rename there and back changes
    // nothing but its change time, which is enough to have it compared.
    a.write("other", "makes the folder worth a look");
    a.rename("notes", "notes.moved");
    a.rename("notes.moved", "notes");
    sync(Editor("notes", [&](std::optional<int>) {
        a.write("notes", "v2 edited");
        return true;
    }));

    EXPECT_THAT(sync().problems, IsEmpty());
    EXPECT_EQ(b.read("notes"), "v2 edited");
    EXPECT_EQ(visibleContents(a), visibleContents(b));
}

TEST_P(EditedDuringARun, WhileItIsCopiedIsNamedAndCopiedByTheNextRun)
{
    // Written in this very second, so that its time tells no edit in the same second.
    const std::string before = patternOf(8 << 20);
    a.write("big", before);
    std::string after = before;
    const auto editInPlace = [&](std::optional<int> percent) {
        if (!percent)
            return false;
        std::fstream file(a.path("big"), std::ios::in | std::ios::out | std::ios::binary);
        for (const std::size_t spot : {std::size_t(0), after.size() - 1}) {
            after[spot] = char(~after[spot]);
            file.seekp(std::streamoff(spot)).put(after[spot]);
        }
        return true;
    };
    const Outcome outcome = sync(Editor("big", editInPlace));

    EXPECT_THAT(outcome.problems,
                testing::ElementsAre(testing::Pair(Path("big"), "it changed in the meantime")));
    const std::optional<std::string> kept = b.read("big");
    EXPECT_TRUE(!kept || kept == before) << "the copy is torn";
    EXPECT_THAT(sync().problems, IsEmpty());
    EXPECT_TRUE(b.read("big") == after);
}

/// Files that a run has just copied, and a user who edits them as the copy ends.
class CopiedFiles : public testing::TestWithParam<bool>
{
protected:
    CopiedFiles() { Dravik::Logger::getInstance()->setLevel(Dravik::Logger::NoLevel); }
    ~CopiedFiles() override { Dravik::Logger::getInstance()->setLevel(Dravik::Logger::Trace); }

    /// Notes which items the engine was handed, and calls `edit` once, where the run tells that
    /// it has copied the item: the copy is written, and the client has not looked at it yet.
    class Watcher : public Observer
    {
    public:
        explicit Watcher(Path item = {}, std::function<void()> edit = {})
            : m_item(std::move(item)), m_edit(std::move(edit))
        {}

        void changed(const Change &change) override
        {
            if (m_edit && change.item == m_item)
                std::exchange(m_edit, {})();
        }
        bool working(const Path &item, std::optional<int>) override
        {
            handed.insert(item);
            return true;
        }

        std::set<Path> handed;

    private:
        const Path m_item;
        std::function<void()> m_edit;
    };

    /// The pair of folders that a run synchronises, and its state.
    struct Pair
    {
        explicit Pair(const TempFolder &top, const std::string &name, bool isNas)
            : a(top.subfolder(name + "A")),
              b(top.subfolder(name + "B")), options{a.path(), b.path(), top.path(name + "state"),
                                                    isNas}
        {}

        Outcome sync(Observer &&observer = Watcher()) const
        {
            return synchronise(options, observer);
        }
        /// What the next run then compares: everything.
        void forgetWhatWasInStep() const
        {
            for (const auto &entry :
                 std::filesystem::recursive_directory_iterator(options.stateFolder)) {
                if (entry.path().extension() == ".in-step")
                    std::filesystem::remove(entry.path());
            }
        }

        const Folder a;
        const Folder b;
        const Options options;
    };

    const TempFolder top;
    const Pair pair{top, "", GetParam()};
    const Folder &a = pair.a;
    const Folder &b = pair.b;
};
INSTANTIATE_TEST_SUITE_P(, CopiedFiles, testing::Bool(),
                         [](const auto &test) { return test.param ? "Nas" : "Local"; });

TEST_P(CopiedFiles, AreRememberedAsTheyWereWrittenUntilTheyChange)
{
    a.write("notes", "v1", kLongAgo);
    b.write("plan", "p1", kLongAgo);
    ASSERT_TRUE(pair.sync().inStep());

    Watcher next;
    ASSERT_TRUE(pair.sync(std::move(next)).inStep());
    EXPECT_THAT(next.handed, IsEmpty()) << "a file copied by the run before is compared again";

    // A write that keeps the size and puts the time back still changes the change time; a file
    // put in its place has another inode.
    b.write("notes", "v2", kLongAgo);
    a.write("plan.new", "p2", kLongAgo);
    a.rename("plan.new", "plan");
    Watcher afterEdits;
    EXPECT_TRUE(pair.sync(std::move(afterEdits)).inStep());
    EXPECT_TRUE(afterEdits.handed.contains("notes"));
    EXPECT_TRUE(afterEdits.handed.contains("plan"));

    b.write("notes", "v3", kLongAgo + 100);
    EXPECT_TRUE(pair.sync().inStep());
    EXPECT_EQ(a.read("notes"), "v3");
}

TEST_P(CopiedFiles, EditedAsTheirCopyEndsFareAsTheNextComparisonWouldHave)
{
    struct Case
    {
        std::string what;
        bool onB; ///< The copy's side, else its source's.
        std::string content;
        int64_t time;
    };
    const Case cases[] = {
        {"keeping size and time", true, "v2", kLongAgo},
        {"keeping size and time", false, "v2", kLongAgo},
        {"with a new time", true, "v2", kLongAgo + 100},
        {"with a new time", false, "v2", kLongAgo + 100},
        {"with a new size", true, "v2 longer", kLongAgo},
        {"with a new size", false, "v2 longer", kLongAgo},
    };
    int number = 0;
    for (const Case &edit : cases) {
        SCOPED_TRACE(edit.what + (edit.onB ? " at the copy" : " at its source"));
        // The same edit, in the same moment, on a pair that remembers the copy and on one that
        // forgets it before the next run.
        std::vector<std::pair<Folder::Contents, Folder::Contents>> ends;
        for (const bool forgets : {false, true}) {
            const Pair run(top, std::to_string(number++), GetParam());
            run.a.write("notes", "v1", kLongAgo);
            const Folder &edited = edit.onB ? run.b : run.a;
            ASSERT_TRUE(
                run.sync(Watcher("notes", [&] { edited.write("notes", edit.content, edit.time); }))
                    .inStep());
            if (forgets)
                run.forgetWhatWasInStep();
            EXPECT_THAT(run.sync().problems, IsEmpty());
            ends.emplace_back(visibleContents(run.a), visibleContents(run.b));
        }
        EXPECT_EQ(ends[0], ends[1]);
        if (edit.time != kLongAgo || edit.content.size() != 2) {
            EXPECT_EQ(ends[0].first, ends[0].second) << "the edit is not synchronised";
        }
    }
}

} // namespace
