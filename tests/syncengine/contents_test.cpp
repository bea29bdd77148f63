// Two files alike in size and time are taken for one only where a record knows them, or where
// their contents are the same.

#include "routes.h"

namespace {

using Alike = RouteTest;
ON_ROUTES(Alike, testing::ValuesIn(kAllRoutes));

TEST_P(Alike, EditsOfOneLengthOnBothSidesWithinASecondAreAConflict)
{
    source.write("conf.txt", "price=10", kLongAgo);
    copy();
    source.write("conf.txt", "price=12", kLongAgo + 30);
    dest.write("conf.txt", "price=99", kLongAgo + 31);

    for (const uint32_t scan : {0u, TOLVA_OP_SCAN}) {
        copy({.flags = kSyncTree | scan});
        EXPECT_EQ(endOf("conf.txt").syncStatus, TOLVA_SYNC_CONFLICT);
        if (scan) {
            EXPECT_EQ(last(TOLVA_STATE_SCAN_FILE_END, "conf.txt").syncStatus, TOLVA_SYNC_CONFLICT);
        }
    }
    EXPECT_EQ(source.read("conf.txt"), "price=12");
    EXPECT_EQ(dest.read("conf.txt"), "price=99");

    // The next edit at the source does not take the destination's for its own.
    source.write("conf.txt", "price=13", kLongAgo + 40);
    copy();
    EXPECT_EQ(endOf("conf.txt").syncStatus, TOLVA_SYNC_CONFLICT);
    EXPECT_EQ(dest.read("conf.txt"), "price=99");
}

TEST_P(Alike, NewOnBothSidesTheyAreOneOnlyWithTheSameContents)
{
    const struct
    {
        std::string name, here, there;
    } cases[] = {
        {"same.txt", "the same text", "the same text"},
        {"apart.txt", "one text here", "another there"},
        // Past the first piece that is read.
        {"late.txt", patternOf(200'000) + "a", patternOf(200'000) + "b"},
    };
    for (const auto &item : cases) {
        source.write(item.name, item.here, kLongAgo);
        dest.write(item.name, item.there, kLongAgo + 1);
    }
    copy();
    for (const auto &item : cases) {
        SCOPED_TRACE(item.name);
        const bool same = item.here == item.there;
        EXPECT_EQ(endOf(item.name).status, same ? TOLVA_ERROR_IDENTICAL : ERROR_SUCCESS);
        EXPECT_EQ(endOf(item.name).syncStatus, same ? TOLVA_SYNC_SKIP : TOLVA_SYNC_CONFLICT);
        EXPECT_EQ(viewRecord(item.name).has_value(), same);
        EXPECT_TRUE(dest.read(item.name) == item.there);
    }
    // The record of the pair that is one now stands for both.
    copy();
    EXPECT_EQ(endOf("same.txt").status, TOLVA_ERROR_IDENTICAL);
    EXPECT_EQ(endOf("apart.txt").syncStatus, TOLVA_SYNC_CONFLICT);
}

TEST_P(Alike, OneThatCannotBeReadIsNotTakenForTheOther)
{
    source.write("a.txt", "one text here", kLongAgo);
    dest.write("a.txt", "another there", kLongAgo + 1);
    dest.setMode("a.txt", 0);
    {
        const Unprivileged user(base);
        copy({.flags = kSyncTree | TOLVA_OP_SCAN});
    }
    EXPECT_EQ(copied(), Lines());
    EXPECT_EQ(endOf("a.txt").syncStatus, TOLVA_SYNC_UNKNOWN);
    for (const Report &end : {endOf("a.txt"), last(TOLVA_STATE_SCAN_FILE_END, "a.txt")}) {
        EXPECT_NE(end.status, ERROR_SUCCESS);
        EXPECT_NE(end.status, TOLVA_ERROR_IDENTICAL);
    }
    EXPECT_EQ(viewRecord("a.txt"), std::nullopt);
}

TEST_P(Alike, AJobWithoutRecordsGoesBySizeAndTime)
{
    source.write("a.txt", "one text here", kLongAgo);
    dest.write("a.txt", "another there", kLongAgo + 1);
    copy({.flags = kCopyTree});
    EXPECT_EQ(ends(), Lines{"COPY_FILE_END a.txt 5003"});
}

} // namespace
