// What a copy checks before it counts as done: that its source could be read, that its records
// could be written.

#include "routes.h"

#include <fstream>

#include <sys/mount.h>

namespace {

/// A file system of a few pages mounted over a folder while it lives, so that the folder can fill.
class SmallDisk
{
public:
    explicit SmallDisk(const Folder &folder) : m_folder(folder)
    {
        m_mounted = ::mount("tmpfs", m_folder.path().c_str(), "tmpfs", 0, "size=64k") == 0;
    }
    SmallDisk(const SmallDisk &) = delete;
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(m_folder.path().c_str(), MNT_DETACH);
    }

    bool isMounted() const { return m_mounted; }
    /// Takes up what room is left.
    void fill() const { std::ofstream(m_folder.path(kFiller)) << patternOf(kMiB); }
    void makeRoom() const { m_folder.remove(kFiller); }

private:
    static constexpr std::string_view kFiller = "filler";

    const Folder m_folder;
    bool m_mounted = false;
};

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

// Local to local, where the permissions travel too.
using Permissions = RouteTest;
ON_ROUTES(Permissions,
          testing::Values(kLocalDirect, kLocalTemporary, kRootedDirect, kRootedTemporary));

TEST_P(Permissions, AreTheSourcesWithoutTheSetIdBits)
{
    const std::pair<const char *, unsigned> files[] = {
        {"private", 0600}, {"program", 0750}, {"set-id", 06755}, {"open", 0664}};
    for (const auto &[name, mode] : files) {
        source.write(name, "v1", kLongAgo);
        source.setMode(name, mode);
    }
    std::vector<unsigned> whileArriving;
    // In the temp folder, or beside the file that it replaces.
    midTransfer([&](Call &) {
        for (const auto &[name, content] : dest.contents()) {
            const std::string file = std::filesystem::path(name).filename();
            if (name.ends_with('/'))
                continue;
            if (name.starts_with(kTempFolder + '/')
                || (file.starts_with("keldo") && file.ends_with(".tmp")))
                whileArriving.push_back(dest.mode(name));
        }
    });
    copy();
    // And an update leaves the file as private as its source.
    dest.setMode("private", 0644);
    source.write("private", "v2", kLongAgo + 10);
    source.setMode("private", 0600);
    copy();

    EXPECT_EQ(copied(), Lines{"private"});
    EXPECT_EQ(dest.mode("private"), 0600u);
    EXPECT_EQ(dest.mode("program"), 0750u);
    EXPECT_EQ(dest.mode("set-id"), 0755u);
    EXPECT_EQ(dest.mode("open"), 0664u);
    // Within the null connection the copy cannot be watched.
    if (route.ends != Route::NullConnections || route.way != Route::Direct) {
        EXPECT_EQ(whileArriving, std::vector{0600u});
    }
}

using FullRecords = RouteTest;
ON_ROUTES(FullRecords, testing::Values(kLocalDirect, kLocalTemporary, kUploadAndMove,
                                       kDownloadResumable, kDownloadDirect));

TEST_P(FullRecords, ARecordThatCannotBeWrittenFailsItsFile)
{
    source.write("old.txt", "v1", kLongAgo);
    copy();
    source.write("old.txt", "v2", kLongAgo + 10);
    source.write("new.txt", "new", kLongAgo);

    // The new file's record finds no room at all; the other one is cut short.
    const SmallDisk disk(view.subfolder("sub"));
    if (!disk.isMounted())
        GTEST_SKIP() << "no tmpfs can be mounted here";
    source.rename("new.txt", "sub/new.txt");
    disk.fill();
    {
        const FullDisk full(10);
        copy();
    }
    EXPECT_THAT(ends(), testing::UnorderedElementsAre("COPY_FILE_END old.txt 112",
                                                      "COPY_FILE_END sub/new.txt 112"));
    EXPECT_EQ(viewRecord("sub/new.txt"), std::nullopt);
    EXPECT_EQ(viewRecord("old.txt"), recordOf(2, kLongAgo + 10).substr(0, 10));
    // A new file without its record would pass for the destination's own: it is taken back.
    EXPECT_FALSE(dest.has("sub/new.txt"));

    disk.makeRoom();
    forgetScripts();
    copy();
    EXPECT_EQ(copied(), Lines{"sub/new.txt"});
    EXPECT_TRUE(filesOf(dest) == filesOf(source));
    EXPECT_EQ(viewRecord("old.txt"), recordOf(2, kLongAgo + 10));
    EXPECT_EQ(viewRecord("sub/new.txt"), recordOf(3, kLongAgo));
}

TEST_P(FullRecords, ANewFileTakenBackTakesItsViewRecordAlong)
{
    source.write("sub/new.txt", "new", kLongAgo);
    destCache.makeFolder("sub");
    const SmallDisk disk(destCache.subfolder("sub"));
    if (!disk.isMounted())
        GTEST_SKIP() << "no tmpfs can be mounted here";
    disk.fill();
    copy({.flags = kSyncTree, .destCache = true});
    EXPECT_EQ(endOf("sub/new.txt").status, ERROR_DISK_FULL);
    EXPECT_FALSE(dest.has("sub/new.txt"));
    // Else the file would be found in step once, and then removed at the destination.
    EXPECT_EQ(viewRecord("sub/new.txt"), std::nullopt);

    disk.makeRoom();
    copy({.flags = kSyncTree, .destCache = true});
    EXPECT_EQ(copied(), Lines{"sub/new.txt"});
}

TEST_P(FullRecords, ARecordOfFilesFoundAlikeThatCannotBeWrittenFailsThem)
{
    source.write("a.txt", "same", kLongAgo);
    dest.write("a.txt", "same", kLongAgo + 1);
    {
        const FullDisk full(10);
        copy({.flags = kSyncTree | TOLVA_OP_SCAN});
    }
    EXPECT_EQ(endOf("a.txt").status, ERROR_DISK_FULL);
    EXPECT_EQ(last(TOLVA_STATE_SCAN_FILE_END, "a.txt").status, ERROR_DISK_FULL);

    forgetScripts();
    copy();
    EXPECT_EQ(endOf("a.txt").status, TOLVA_ERROR_IDENTICAL);
    EXPECT_EQ(viewRecord("a.txt"), recordOf(4, kLongAgo));
}

TEST_P(FullRecords, ARecordThatCannotBeMadeFailsItsFile)
{
    source.write("sub/new.txt", "new", kLongAgo);
    view.makeFolder("sub");
    view.setMode("sub", 0555);
    {
        const Unprivileged user(base);
        copy();
    }
    EXPECT_THAT(ends(), testing::ElementsAre(testing::StartsWith("COPY_FILE_END sub/new.txt ")));
    EXPECT_NE(endOf("sub/new.txt").status, ERROR_SUCCESS);
    EXPECT_FALSE(dest.has("sub/new.txt"));

    view.setMode("sub", 0755);
    forgetScripts();
    copy();
    EXPECT_EQ(copied(), Lines{"sub/new.txt"});
    EXPECT_EQ(viewRecord("sub/new.txt"), recordOf(3, kLongAgo));
}

} // namespace
