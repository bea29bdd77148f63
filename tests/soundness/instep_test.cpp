// What the example client remembers of the files that were in step.

#include "dklogger.h"
#include "history.h"
#include "instep.h"
#include "sync.h"

#include <gmock/gmock.h>

#include <fstream>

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

} // namespace
