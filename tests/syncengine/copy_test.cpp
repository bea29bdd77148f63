#include "fixture.h"
TEST_F(SyncTest, Smoke)
{
    source.write("a.txt", "1");
    source.write("d/b.txt", "22", kLongAgo);
    sync();
    EXPECT_EQ(filesOf(dest), filesOf(source));
    for (auto &l : story())
        std::cout << l << "\n";
    source.write("a.txt", "1111");
    run({.flags = kSyncTree, .tempFolders = true});
    EXPECT_EQ(filesOf(dest), filesOf(source));
    EXPECT_EQ(copied(), Lines{"a.txt"});
    sync();
    EXPECT_EQ(copied(), Lines{});
}
