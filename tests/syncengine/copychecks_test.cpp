// What a copy checks before it counts as done: that its source could be read, that its records
// could be written.

#include "routes.h"

namespace {

// Local sources, where the copy pass takes its first look at a file from the listing.
using UnreadableSource = RouteTest;
ON_ROUTES(UnreadableSource,
          testing::Values(kLocalDirect, kLocalTemporary, kRootedDirect, kRootedTemporary));

TEST_P(UnreadableSource, IsNotTakenForOneInStep)
{
    source.write("a.txt", "in step", kLongAgo);
    copy();
    source.setMode("a.txt", 0);
    {
        const Unprivileged user(base);
        copy();
    }
    EXPECT_EQ(ends(), Lines{"COPY_FILE_END a.txt 87"});
    EXPECT_EQ(endOf("a.txt").syncStatus, TOLVA_SYNC_UNKNOWN);
}

} // namespace
