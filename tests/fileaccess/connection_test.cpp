/*
 * Exercises the Melko calls for connections, logging, disk space and argument checks through what
 * a caller sees: return codes, output arguments and effects on a temporary folder. Rules that need
 * no real storage run against a ScriptedConnection, which hands out queued results one per call
 * and records the order in which it was asked. The other connection tests open a LocalConnection
 * on a real folder. Where an output argument could pass by accident, it starts at a value the call
 * is not expected to leave.
 */
#include "dklogger.h"
#include "local/VQtConnection.h"
#include "localtree.h"

#include <cstdio>
#include <deque>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

using namespace testing;

namespace {

/// A connection that answers from a script, for the rules that hold above the backends.
class ScriptedConnection : public CVQtConnection
{
public:
    // The cast to the base comes first because a HANDLE carries no type: the address stored must
    // already be that of the CVConnection part.
    HANDLE handle() { return static_cast<CVConnection *>(this); }

    uint32_t Activate(LPCTSTR) override { return answer("Activate"); }
    uint32_t Reconnect(bool *) override { return answer("Reconnect"); }
    uint32_t ReopenConnection(const ReopenRequest &) override { return answer("Reopen"); }
    uint32_t UpdateConnectionInfo() override { return answer("Update"); }
    uint32_t DeletePath(const PathRequest &) override { return answer("Delete"); }
    // The access right is filled in even when the scripted answer is an error, so a caller's
    // verdict rests on the returned code alone.
    uint32_t GetInformation(uint32_t, LPCTSTR, bool *, _MELKO_CONNECTION_INFO &info) override
    {
        info.dwAccessRight = MELKO_ACCESS_RIGHT_READ_WRITE;
        return answer("Ask");
    }

    std::deque<uint32_t> answers; ///< Success when they run out.
    // A space follows every name, the last one included, so expected strings end in a space too.
    std::string calls;

private:
    // Records the call before looking for an answer, so calls made after the queue is empty still
    // show. With {5, 0, 32} queued, three calls get 5, 0 and 32 in turn, and a fourth gets
    // ERROR_SUCCESS.
    uint32_t answer(const std::string &call)
    {
        calls += call + ' ';
        if (answers.empty())
            return ERROR_SUCCESS;
        const uint32_t next = answers.front();
        answers.pop_front();
        return next;
    }
};

TEST(Connection, OpensOnAFolderOnly)
{
    const TempFolder folder;
    folder.write("file", "");
    // A name that exists but is a file gives another code than a name that does not exist.
    EXPECT_EQ(LocalConnection(folder.widePath("file")).result, ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(LocalConnection(folder.widePath("absent")).result, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(LocalConnection(L"/").result, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(LocalConnection(L"").result, ERROR_INVALID_PARAMETER);

    // Opened with a trailing slash on purpose: the path reported below must come back without it.
    const LocalConnection connection(folder.widePath() + L"/");
    const auto info = std::make_unique<_MELKO_CONNECTION_INFO>();
    EXPECT_EQ(MelkoGetConnectionInformation(connection, ~0u, {}, {}, info.get()), ERROR_SUCCESS);
    EXPECT_EQ(info->tszPathName, folder.widePath());
    EXPECT_EQ(info->dwAccessRight, MELKO_ACCESS_RIGHT_READ_WRITE);
    EXPECT_EQ(MelkoGetConnectionPathSymbol(connection), L"/");
    EXPECT_EQ(MelkoUpdatePort(connection, 80), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(MelkoSetTeamFolderInfo(connection, 0, {}, {}, {}), 0u);
}

TEST(Connection, ClosingItClosesItsFiles)
{
    const TempFolder folder;
    // Counts this process's descriptors whose link target lies directly in the folder. Those
    // targets are resolved paths, so the folder is made canonical before comparing. The error code
    // keeps a descriptor that vanishes during the walk from throwing; it yields an empty path,
    // which does not match.
    const auto openFiles = [&] {
        int count = 0;
        std::error_code gone;
        for (const auto &descriptor : std::filesystem::directory_iterator("/proc/self/fd"))
            count += read_symlink(descriptor, gone).parent_path() == canonical(folder.path());
        return count;
    };
    {
        const LocalConnection connection(folder.widePath());
        for (const char *name : {"one", "two"}) {
            Opened forgotten(connection, folder.widePath(name), {kReadWrite, CREATE_NEW});
            // With its handle cleared the wrapper has nothing left to close, so both files stay
            // open until the connection itself goes.
            forgotten.handle = nullptr;
        }
        EXPECT_EQ(openFiles(), 2);
    }
    EXPECT_EQ(openFiles(), 0);
}

TEST(Connection, AReadOnlyRootIsInvalidWithoutAnError)
{
    const TempFolder folder;
    const LocalConnection connection(folder.widePath());
    // Root is not bound by permission bits, so as root the mode 0500 set below would not prevent
    // writing.
    const Unprivileged user(folder);
    uint32_t error = 1;
    EXPECT_TRUE(MelkoValidateConnection(connection, true, false, {}, {}, &error, {}));
    folder.setMode("", 0500);
    EXPECT_FALSE(MelkoValidateConnection(connection, true, false, {}, {}, &error, {}));
    // The verdict is in the return value alone here: an unwritable root gives false together with
    // ERROR_SUCCESS.
    EXPECT_EQ(error, ERROR_SUCCESS);
}

TEST(Connection, ValidationLogsInAgainWhereItMay)
{
    // Answers go to the calls in the order listed. In the row {0, 3, 0}, Reconnect takes 0, the
    // first Ask takes 3, one pause follows and the second Ask takes 0, so validation succeeds. In
    // the last row six Asks all get 3, with five pauses between them, and 3 is reported.
    const struct
    {
        bool allow, force;
        std::deque<uint32_t> answers;
        const char *calls;
        uint32_t error;
        std::size_t pauses;
    } cases[] = {
        {true, false, {}, "Activate Ask Update ", 0, 0},
        {false, false, {0, 53}, "Activate Ask ", 53, 0},
        {true, false, {5}, "Activate Reconnect Ask ", 0, 0},
        {false, true, {1326}, "Reconnect ", 1326, 0},
        {false, true, {0, 3, 0}, "Reconnect Ask Ask ", 0, 1},
        {false, true, {0, 3, 3, 3, 3, 3, 3}, "Reconnect Ask Ask Ask Ask Ask Ask ", 3, 5},
    };
    for (const auto &c : cases) {
        const Pauses pauses;
        ScriptedConnection connection;
        connection.answers = c.answers;
        uint32_t error = 1;
        bool reconnected = false;
        EXPECT_EQ(MelkoValidateConnection(connection.handle(), c.allow, c.force, L"sid", {}, &error,
                                          &reconnected),
                  c.error == 0);
        EXPECT_EQ(connection.calls, c.calls);
        EXPECT_EQ(error, c.error);
        // The flag tells that a new login was tried, not that it worked: the row with 1326 expects
        // it set although Reconnect failed.
        EXPECT_EQ(reconnected, connection.calls.find("Reconnect") != std::string::npos);
        EXPECT_EQ(pauses.milliseconds(), std::vector(c.pauses, 500));
    }
}

TEST(Connection, ReopeningFailsWhenTheRootCannotBeAsked)
{
    ScriptedConnection connection;
    // The first call succeeds and the second fails, so the error comes from the step after the
    // reopening itself.
    connection.answers = {ERROR_SUCCESS, ERROR_BAD_NETPATH};
    uint32_t error = 0;
    EXPECT_FALSE(MelkoReopenConnection(connection.handle(), {}, {}, {}, {}, {}, 0, &error, {}));
    EXPECT_EQ(error, ERROR_BAD_NETPATH);
}

TEST(Connection, OnlySchemeFourGetsASecondTry)
{
    ScriptedConnection connection;
    // Replaces the answers but leaves the record of calls, which therefore runs on over all three
    // deletions.
    const auto remove = [&](std::deque<uint32_t> answers) {
        connection.answers = std::move(answers);
        return MelkoDeleteFileByPath(connection.handle(), L"path", false, {}, {});
    };
    EXPECT_EQ(remove({5}), 5u);
    connection.SetScheme(MELKO_SCHEME_4);
    // The first Delete gets 5, Reconnect gets 0 and the second Delete gets 32, which is returned.
    // In the next case Reconnect itself fails with 53, so no second Delete follows and 53 is
    // returned.
    EXPECT_EQ(remove({5, 0, 32}), 32u);
    EXPECT_EQ(remove({5, 53}), 53u);
    EXPECT_EQ(connection.calls, "Delete Delete Reconnect Delete Delete Reconnect ");
    EXPECT_FALSE(MelkoIsConnectionSupportSetFileTime(connection.handle()));
    EXPECT_TRUE(MelkoIsConnectionSupportGetFileTime(nullptr));
}

TEST(Interface, RefusesMissingArguments)
{
    const TempFolder folder;
    const LocalConnection connection(folder.widePath());
    const Opened file(connection, folder.widePath("file"), {kReadWrite, CREATE_NEW});
    // A live handle in an output argument, which must still be the same after the calls that were
    // given its address.
    HANDLE none = nullptr, taken = file;
    int64_t number = 0;
    uint32_t word = 0;
    _MELKO_FILE_EXIF_INFO exif;

    // Gathered before checking, so one wrong code does not hide the others; the matcher names the
    // index of an element that differs.
    const uint32_t results[] = {
        MelkoCloseConnection(nullptr, true),
        MelkoGetConnectionInformation(connection, 1, {}, {}, nullptr),
        MelkoUpdateUserPassword(nullptr, L"x"),
        MelkoAccessNASInfo(connection, 1, true, nullptr),
        MelkoCloneConnectionInstance(connection, nullptr),
        MelkoDestroyConnectionInstance(connection, nullptr),
        Opened(connection, L"").result,
        MelkoOpenFile(connection, 0, L"/file", 0, 0, OPEN_EXISTING, 0, 0, false, {}, true, {}, {},
                      {}, {}, {}, &taken),
        MelkoCloseFile(nullptr),
        MelkoFindFirstFile(file, 1, L"*", 0, false, {}, nullptr),
        MelkoFindNextFile(file, 1, 0, false, {}, nullptr),
        MelkoUpdateFindFileIndex(nullptr, 1),
        MelkoGetFileInformation(file, 1, {}, nullptr),
        MelkoGetFileAccessRight(file, {}, nullptr),
        MelkoGetFileTime(file, &number, nullptr, &number, {}),
        MelkoSetFileTime(file, &number, &number, nullptr, {}),
        MelkoGetEXIFInfo(file, 0, &exif),
        MelkoGetFileSize(file, {}, nullptr),
        MelkoReadFile(file, &number, 0, &word),
        MelkoWriteFile(file, nullptr, 1, &word),
        MelkoSetFilePointer(file, nullptr, FILE_BEGIN),
        MelkoIsPathPresentEx(connection, 0, L"x", false, false, {}, {}, nullptr),
        MelkoDeleteFileByPath(connection, L"", false, {}, {}),
        MelkoGetChunkFileSize(connection, L"x", L"", {}, {}, &number),
        MelkoDeleteChunkFile(nullptr, L"x", L"id", {}, {}),
        MelkoCopyFile(file, nullptr, {}, {}, {}, 0, {}),
        MelkoCopyFileToPath(file, nullptr, L"", {}, {}, {}, 0, false, {}, {}),
        MelkoMoveFileToPath(&none, nullptr, L"x", 0, false, {}, {}),
        MelkoCopyandMoveMultiPartFileToPath(nullptr, 1, L"x", connection, {}, {}, {}, {}),
    };
    EXPECT_THAT(results, Each(ERROR_INVALID_PARAMETER));

    // These calls answer with other codes, a boolean or a string, so they stay out of the list.
    // MelkoGetFileAccessRight is in both places: a missing output gives ERROR_INVALID_PARAMETER, a
    // missing file MELKO_ERROR_UNKNOWN.
    EXPECT_EQ(MelkoGetFileAccessRight(nullptr, {}, &word), MELKO_ERROR_UNKNOWN);
    EXPECT_EQ(MelkoIsPathDirectoryEx(connection, 0, L"", false, {}, {}, nullptr),
              MELKO_ERROR_UNKNOWN);
    EXPECT_FALSE(MelkoValidateConnection(nullptr, true, false, {}, {}, &word, {}));
    EXPECT_EQ(word, MELKO_ERROR_UNKNOWN);
    // Joined, the two strings are empty only if both are.
    EXPECT_EQ(MelkoGetConnectionPathSymbol(nullptr) + MelkoGetFilePathName(nullptr, true), L"");
    EXPECT_EQ(MelkoMoveFileToPathWithCheckProfile(&taken, nullptr, L"x", 0, 0, 0, false, {}, {}),
              ERROR_NOT_SUPPORTED);
    EXPECT_EQ(taken, file.handle);
}

TEST(Interface, LogsToItsOwnFileFromStartToEnd)
{
    const TempFolder folder;
    const QString path = QString::fromStdWString(folder.widePath());
    MelkoInitialize(Dravik::Logger::Trace, path, false, false);
    EXPECT_THAT(folder.contents(), IsEmpty());

    // Differs from the first start in the trailing slash and the third argument; that first start
    // left the folder empty.
    MelkoInitialize(Dravik::Logger::Trace, path + '/', true, false);
    EXPECT_EQ(MelkoReOpenLogFile(), ERROR_SUCCESS);
    EXPECT_THAT(*folder.read("KeldoFileDllLog.log"),
                HasSubstr("MelkoInitialize: DebugLevel=1, Append=0"));
    EXPECT_EQ(MelkoClearLog(), ERROR_SUCCESS);
    MelkoUninitialize();
    // The expression must match the whole file and allows one line before the closing banner, so a
    // line surviving MelkoClearLog would fail it.
    EXPECT_THAT(*folder.read("KeldoFileDllLog.log"),
                MatchesRegex("[^\n]*\\[MelkoAPI\\] MelkoUninitialize\n\n=+Finish Logging=+\n\n"));
}

/// A block device's node in `folder`, whose preferred block size (its device's) differs from the
/// unit in which the file system around it counts its blocks. Nothing when none can be made.
std::optional<std::filesystem::path> nodeWithItsOwnBlockSize(const Folder &folder)
{
    const std::filesystem::path node = folder.path("device");
    std::error_code noDevices;
    for (const auto &device : std::filesystem::directory_iterator("/sys/dev/block", noDevices)) {
        unsigned major = 0, minor = 0;
        // Entries are named by device number, such as 8:0 for major 8 and minor 0.
        if (std::sscanf(device.path().filename().c_str(), "%u:%u", &major, &minor) != 2)
            continue;
        // Gives up at the first refusal instead of trying every device.
        if (::mknod(node.c_str(), S_IFBLK | 0600, makedev(major, minor)) != 0)
            return std::nullopt;
        struct stat status;
        struct statvfs disk;
        // stat describes the device's preferred block size, while statvfs describes the file
        // system that holds the node; the test needs the two to differ.
        if (::stat(node.c_str(), &status) == 0 && ::statvfs(node.c_str(), &disk) == 0
            && disk.f_blocks > 0 && uint64_t(status.st_blksize) != disk.f_frsize)
            return node;
        // The next device uses the same name, and mknod fails on a name that exists.
        std::filesystem::remove(node);
    }
    return std::nullopt;
}

TEST(Interface, MeasuresTheDisk)
{
    int64_t total = -1, available = -1;
    EXPECT_FALSE(GetFreeTotalSpace("/no/such/folder", total, available));
    EXPECT_EQ(total, -1);
    EXPECT_EQ(available, -1);

    // Set to something else first, so the -1 below cannot be a leftover.
    freeSpace = 5;
    EXPECT_EQ(*MelkoInitDiskFreeSpace(), -1);

    // The disk is counted in its own unit, whatever block size the file asked about prefers.
    const TempFolder folder;
    const auto node = nodeWithItsOwnBlockSize(folder);
    if (!node)
        GTEST_SKIP() << "no block device node can be made here";
    ASSERT_TRUE(GetFreeTotalSpace(QString::fromStdString(node->native()), total, available));
    const std::filesystem::space_info disk = std::filesystem::space(*node);
    EXPECT_EQ(uint64_t(total), disk.capacity);
    // Others may write meanwhile; another unit would be off by a factor of two at least.
    EXPECT_NEAR(double(available), double(disk.available), disk.available / 4.0);
    EXPECT_LE(available, total);
}

} // namespace
