// What the example client remembers of the files that were in step.

#include "instep.h"
#include "support/folder.h"

#include <gmock/gmock.h>

using namespace syncfolders;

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

} // namespace
