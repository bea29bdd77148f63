/*
 * Checks how paths are judged: whether they exist, what they are, and whether a connection may
 * touch them at all. LocalPath runs on both kinds of connection, RootedPath only with the
 * parameter true, for the rules that confine a connection to its root. The tests keep apart
 * answers that are easily confused: absent, forbidden, too long to ask about, outside the root,
 * and reached through a link. Where a call is refused, they also verify on the disk that nothing
 * was created, changed or removed.
 */
#include "local/VQtConnection.h"
#include "localtree.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace testing;

namespace {

constexpr uint32_t kFull = MELKO_PATH_FLAG_FULL_PATH;

using Answer = std::pair<uint32_t, bool>;
// First the error code, then the answer. A plain "no" is a successful call, which sets it apart
// from a question that could not be answered.
constexpr Answer kYes{ERROR_SUCCESS, true}, kNo{ERROR_SUCCESS, false};

class LocalPath : public LocalTree
{
protected:
    Answer isPresent(const std::wstring &path, bool wantDirectory, uint32_t pathFlags = kFull) const
    {
        // Starts as code 0 and false, so a call that fails without writing its answer reads as
        // "no".
        Answer answer;
        answer.first = MelkoIsPathPresentEx(connection, pathFlags, path.c_str(), wantDirectory,
                                            false, {}, {}, &answer.second);
        return answer;
    }

    // Differs from isPresent for an absent path: the call reports ERROR_FILE_NOT_FOUND instead of
    // a successful "no".
    Answer isDirectory(const std::wstring &path) const
    {
        Answer answer;
        answer.first =
            MelkoIsPathDirectoryEx(connection, kFull, path.c_str(), false, {}, {}, &answer.second);
        return answer;
    }

    uint32_t ask(const std::wstring &path) const
    {
        return MelkoGetPathInformation(connection, kFull, ~0u, path.c_str(), false, {}, {},
                                       info.get());
    }

    // Overwritten by each call of ask, so a test has to check it before asking again.
    const std::unique_ptr<_MELKO_FILE_INFO> info = std::make_unique<_MELKO_FILE_INFO>();
};
ON_BOTH_LOCAL_CONNECTIONS(LocalPath);

// GoogleTest instantiates by suite name, so the instantiation of LocalPath does not reach a
// derived fixture. Its own name lets these tests run with the value true alone.
class RootedPath : public LocalPath
{
};
INSTANTIATE_TEST_SUITE_P(, RootedPath, Values(true));

TEST_P(LocalPath, PresenceTellsFilesFromFolders)
{
    tree.write("folder/file", "x");
    EXPECT_EQ(isPresent(tree.widePath(), true), kYes);
    EXPECT_EQ(isPresent(tree.widePath("folder"), false), kNo);
    EXPECT_EQ(isPresent(tree.widePath("folder\\file"), false), kYes);
    EXPECT_EQ(isPresent(tree.widePath("folder/file"), true), kNo);
    // A path that continues below a file is simply not there; it is no error.
    EXPECT_EQ(isPresent(tree.widePath("folder/file/below"), false), kNo);
    EXPECT_EQ(isPresent(L"", true), kNo);
    EXPECT_TRUE(
        MelkoIsPathPresent(connection, kFull, tree.widePath("folder").c_str(), false, {}, {}));
    EXPECT_EQ(isDirectory(tree.widePath("folder")), kYes);
    EXPECT_EQ(isDirectory(tree.widePath("folder/file")), kNo);
    EXPECT_EQ(isDirectory(tree.widePath("absent")).first, ERROR_FILE_NOT_FOUND);
}

TEST_P(LocalPath, InformationIsAboutThePathThatWasGiven)
{
    // The names exist at the top of a Linux system as well. If only the last part of the path were
    // used, "etc" would be described as a folder and "usr", which the tree lacks, would be found.
    tree.write("etc", "123", kLongAgo);
    ASSERT_EQ(ask(tree.widePath("etc")), ERROR_SUCCESS);
    EXPECT_EQ(info->tszPathName, tree.widePath("etc"));
    EXPECT_STREQ(info->tszFileName, L"etc");
    EXPECT_EQ(info->dwFileAttributes, 0u);
    EXPECT_EQ(info->llFileSize, 3);
    EXPECT_EQ(info->llLastWriteTime, kLongAgo);
    EXPECT_EQ(info->dwAccessRight, MELKO_ACCESS_RIGHT_NONE) << "only folders have one";
    EXPECT_EQ(ask(tree.widePath("usr")), ERROR_FILE_NOT_FOUND);

    uint32_t attributes = 0;
    EXPECT_EQ(MelkoGetFileAttributesByPath(connection, tree.widePath().c_str(), false, &attributes),
              ERROR_SUCCESS);
    EXPECT_EQ(MelkoGetFileAttributesByPath(connection, tree.widePath("absent").c_str(), false,
                                           &attributes),
              ERROR_FILE_NOT_FOUND);
    // Still the value from the root folder: the failed call for the absent path has not touched
    // it.
    EXPECT_EQ(attributes, FILE_ATTRIBUTE_DIRECTORY);
}

TEST_P(LocalPath, WhatMayNotBeLookedAtIsNotAbsent)
{
    tree.write("locked/file", "x");
    tree.makeFolder("locked/folder");
    // Opened before the folder is locked, so the questions asked through this handle below meet
    // the lock only if they go back to the path.
    const Opened earlier = open("locked/file");
    const Unprivileged user(top);
    tree.setMode("locked", 0);
    const std::wstring file = tree.widePath("locked/file");
    int64_t number = 0;
    uint32_t attributes = 0;

    // Mode 0 on the parent hides whether the file exists. Reporting it as absent could make a
    // caller treat it as deleted, so opening, asking, deleting and stamping all have to say that
    // access was denied.
    const uint32_t results[] = {
        open("locked/file").result,
        open("locked/file", {kReadWrite, OPEN_ALWAYS}).result,
        open("locked/file", {.infoFlags = ~0u, .openHandle = false}).result,
        open("locked/folder", {FILE_LIST_DIRECTORY}).result,
        isPresent(file, false).first,
        isDirectory(file).first,
        ask(file),
        MelkoGetFileAttributesByPath(connection, file.c_str(), false, &attributes),
        MelkoDeleteFileByPath(connection, file.c_str(), false, {}, {}),
        MelkoGetFileInformation(earlier, ~0u, {}, info.get()),
        MelkoGetFileAttributes(earlier, &attributes),
        MelkoGetFileSize(earlier, {}, &number),
        MelkoGetFileTime(earlier, &number, &number, &number, {}),
        MelkoSetFileTime(earlier, &number, &number, &number, {}),
        LocalConnection(tree.widePath("locked/folder")).result,
    };
    EXPECT_THAT(results, Each(ERROR_ACCESS_DENIED));
    // Validity concerns the path as such and does not depend on being allowed to look at it.
    EXPECT_TRUE(CVQtConnection().IsPathValid(file.c_str()));
}

TEST_P(RootedPath, APathOutsideTheRootIsRefusedAndTouchesNothing)
{
    tree.write("precious", "x");
    tree.makeFolder("sub");
    outside.write("victim/file", "y");
    const auto inside = tree.contents();
    const auto beyond = outside.contents();
    // The first three lie outside by their plain text. The others begin with the root and climb
    // out: from sub, one step up is the tree and the second its parent, where tree-outside lies.
    // One of them climbs with backslashes.
    const std::wstring paths[] = {
        outside.widePath("victim"),
        top.widePath(),
        L"/",
        tree.widePath() + L"/../tree-outside/victim",
        tree.widePath() + L"/sub/../../tree-outside/victim",
        tree.widePath() + L"/sub\\..\\..\\tree-outside\\victim",
        tree.widePath() + L"/..",
    };
    for (const std::wstring &path : paths) {
        SCOPED_TRACE(testing::PrintToString(path));
        uint32_t attributes = 0;
        bool isFolder = false;
        HANDLE other = nullptr;
        // One handle belongs to the connection and the other to none, so copying and moving are
        // tried both within the connection and into it from elsewhere.
        const Opened here = open("precious"), local(nullptr, tree.widePath("precious"));
        EXPECT_EQ(Opened(connection, path, {FILE_LIST_DIRECTORY, CREATE_ALWAYS}).result,
                  ERROR_INVALID_PARAMETER);
        EXPECT_EQ(Opened(connection, path, {kReadWrite, CREATE_ALWAYS}).result,
                  ERROR_INVALID_PARAMETER);
        EXPECT_EQ(isPresent(path, true).first, ERROR_INVALID_PARAMETER);
        EXPECT_FALSE(MelkoIsPathPresent(connection, kFull, path.c_str(), false, {}, {}));
        EXPECT_EQ(ask(path), ERROR_INVALID_PARAMETER);
        // Flags of 0 instead of the full path flag must not open a way round the check.
        EXPECT_EQ(
            MelkoGetPathInformation(connection, 0, ~0u, path.c_str(), false, {}, {}, info.get()),
            ERROR_INVALID_PARAMETER);
        EXPECT_EQ(MelkoGetFileAttributesByPath(connection, path.c_str(), false, &attributes),
                  ERROR_INVALID_PARAMETER);
        EXPECT_EQ(MelkoIsPathDirectoryEx(connection, kFull, path.c_str(), false, {}, {}, &isFolder),
                  ERROR_INVALID_PARAMETER);
        EXPECT_EQ(MelkoDeleteFileByPath(connection, path.c_str(), false, {}, {}),
                  ERROR_INVALID_PARAMETER);
        for (const HANDLE from : {here.handle, local.handle}) {
            EXPECT_EQ(MelkoCopyFileToPath(from, connection, path.c_str(), {}, {}, {}, 0, false, {},
                                          &other),
                      ERROR_INVALID_PARAMETER);
        }
        // The call takes the address of the handle, so each move gets a freshly opened one.
        Opened moving = open("precious");
        EXPECT_EQ(MelkoMoveFileToPath(&moving.handle, connection, path.c_str(), 0, false, {}, {}),
                  ERROR_INVALID_PARAMETER);
        Opened movingAcross(nullptr, tree.widePath("precious"));
        EXPECT_EQ(
            MelkoMoveFileToPath(&movingAcross.handle, connection, path.c_str(), 0, false, {}, {}),
            ERROR_INVALID_PARAMETER);
        EXPECT_EQ(other, nullptr);
    }
    // The refused calls included creating, emptying and deleting, so both trees are compared as a
    // whole.
    EXPECT_EQ(tree.contents(), inside);
    EXPECT_EQ(outside.contents(), beyond);
}

// What a link in the tree leads to lies outside it, though its path lies inside. A link in the
// root's own path is its user's choice.
TEST_P(RootedPath, NothingIsReachedThroughALinkOnTheWay)
{
    tree.write("precious", "x");
    outside.write("victim/file", "y", kLongAgo);
    outside.write("victim/sub/file", "z", kLongAgo);
    tree.link("linked", outside.path("victim"));
    const auto beyond = outside.contents();
    // An existing file, a file one folder deeper, a folder, and a name that does not exist yet,
    // since creating through the link has to fail as well.
    const std::wstring paths[] = {tree.widePath("linked/file"), tree.widePath("linked/sub/file"),
                                  tree.widePath("linked/sub"), tree.widePath("linked/new")};
    for (const std::wstring &path : paths) {
        SCOPED_TRACE(testing::PrintToString(path));
        constexpr uint32_t kRefused = ERROR_CANT_RESOLVE_FILENAME;
        EXPECT_EQ(Opened(connection, path).result, kRefused);
        EXPECT_EQ(Opened(connection, path, {kReadWrite, CREATE_ALWAYS}).result, kRefused);
        EXPECT_EQ(Opened(connection, path, {FILE_LIST_DIRECTORY, OPEN_ALWAYS}).result, kRefused);
        EXPECT_EQ(MelkoDeleteFileByPath(connection, path.c_str(), false, {}, {}), kRefused);
        // The time and the size of 1 match victim/file, so for that path a differing profile
        // cannot be what causes the refusal.
        EXPECT_EQ(MelkoDeleteFileByPathWithCheckProfile(connection, path.c_str(), kLongAgo, 1,
                                                        false, {}, {}),
                  kRefused);
        HANDLE copy = nullptr;
        const Opened here = open("precious"), local(nullptr, tree.widePath("precious"));
        for (const HANDLE from : {here.handle, local.handle}) {
            EXPECT_EQ(MelkoCopyFileToPath(from, connection, path.c_str(), {}, {}, {}, 0, false, {},
                                          &copy),
                      kRefused);
        }
        EXPECT_EQ(copy, nullptr);
        // Moving and replacing are separate calls, and both must refuse before the source is given
        // up; "precious" is read again below.
        for (const bool replacing : {false, true}) {
            Opened moving = open("precious");
            EXPECT_EQ(replacing ? MelkoReplaceFileWithCheckProfile(
                          &moving.handle, connection, path.c_str(), kLongAgo, 1, {}, {})
                                : MelkoMoveFileToPath(&moving.handle, connection, path.c_str(), 0,
                                                      false, {}, {}),
                      kRefused);
        }
    }
    EXPECT_EQ(outside.contents(), beyond);
    EXPECT_EQ(tree.read("precious"), "x");

    tree.link("alias", tree.path());
    // Here the link is the root itself, so the file is created and appears in the real folder.
    const LocalConnection throughALink(tree.widePath("alias"));
    EXPECT_EQ(Opened(throughALink, tree.widePath("alias/made"), {kReadWrite, CREATE_NEW}).result,
              ERROR_SUCCESS);
    EXPECT_TRUE(tree.has("made"));
}

// With flags of 0 the path is joined to the root, with or without a leading slash; with the full
// path flag the root is taken off the front. Glued on without a separator, "-outside" would name
// tree-outside, which exists beside the root, so the error proves that it was looked up below.
TEST_P(RootedPath, TheRootIsJoinedOrRemovedAsThePathFlagsSay)
{
    tree.write("file", "x");
    EXPECT_EQ(Opened(connection, L"/file", {.pathFlags = 0}).result, ERROR_SUCCESS);
    // The folder is called "tree", so the root is recognised whatever the case of its letters.
    EXPECT_EQ(Opened(connection, top.widePath("TREE/file")).result, ERROR_SUCCESS);
    EXPECT_EQ(open("file", {.pathFlags = MELKO_PATH_FLAG_ABSOLUTE}).result, MELKO_ERROR_UNKNOWN);
    EXPECT_EQ(isPresent(L"file", false, 0), kYes);
    // Below the root, not beside it.
    EXPECT_EQ(
        Opened(connection, L"-outside", {.access = FILE_LIST_DIRECTORY, .pathFlags = 0}).result,
        ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(Opened(connection, L"file", {.pathFlags = 0}).result, ERROR_SUCCESS);
}

/// A file at the end of a path longer than the kernel takes, made one folder at a time.
class DeepFile
{
public:
    // Each step uses only the 200 character name, relative to the folder opened before it, so no
    // single call sees a path over the kernel's limit of 4096 bytes.
    explicit DeepFile(const Folder &folder) : path(folder.path().native())
    {
        const std::string name(200, 'd');
        m_folders.push_back(::open(path.c_str(), O_DIRECTORY | O_CLOEXEC));
        // A level adds 201 characters. From a base of 30, 22 levels give 4452 and the 23rd gives
        // 4653, which ends the loop.
        while (path.size() < 4500) {
            ::mkdirat(m_folders.back(), name.c_str(), 0700);
            m_folders.push_back(::openat(m_folders.back(), name.c_str(), O_DIRECTORY | O_CLOEXEC));
            path += '/' + name;
        }
        const int file = ::openat(m_folders.back(), "file", O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        EXPECT_EQ(::write(file, "x", 1), 1);
        ::close(file);
        path += "/file";
    }
    // A copy would close the same descriptors and remove the same folders a second time.
    DeepFile(const DeepFile &) = delete;
    ~DeepFile()
    {
        ::unlinkat(m_folders.back(), "file", 0);
        // Goes from the deepest folder upwards, because a folder can be removed only once it is
        // empty, and does so through its parent's descriptor. Level 0 is the folder passed in,
        // which is closed but not removed.
        for (std::size_t level = m_folders.size() - 1; level > 0; --level) {
            ::close(m_folders[level]);
            ::unlinkat(m_folders[level - 1], std::string(200, 'd').c_str(), AT_REMOVEDIR);
        }
        ::close(m_folders.front());
    }

    // Asks through the innermost descriptor, since the full path would fail for its length even
    // while the file is there.
    bool exists() const { return ::faccessat(m_folders.back(), "file", F_OK, 0) == 0; }

    // The complete path, for handing to the calls under test; it is too long to open directly.
    std::string path;

private:
    // One open descriptor per level, the outermost first.
    std::vector<int> m_folders;
};

TEST_P(LocalPath, APathTooLongToAskAboutIsAnErrorAndNothingIsDone)
{
    const DeepFile deep(tree);
    ASSERT_TRUE(deep.exists());
    // The first path is too long as a whole, the second for a single name, where Linux commonly
    // allows 255 bytes. Both must give the same error and not pass for absent.
    for (const std::wstring &path : {wide(deep.path), tree.widePath(std::string(300, 'n'))}) {
        uint32_t attributes = 0;
        bool isFolder = false;
        EXPECT_EQ(isPresent(path, false).first, ERROR_FILENAME_EXCED_RANGE);
        EXPECT_FALSE(MelkoIsPathPresent(connection, kFull, path.c_str(), false, {}, {}));
        EXPECT_EQ(ask(path), ERROR_FILENAME_EXCED_RANGE);
        EXPECT_EQ(MelkoGetFileAttributesByPath(connection, path.c_str(), false, &attributes),
                  ERROR_FILENAME_EXCED_RANGE);
        EXPECT_EQ(MelkoIsPathDirectoryEx(connection, kFull, path.c_str(), false, {}, {}, &isFolder),
                  ERROR_FILENAME_EXCED_RANGE);
        EXPECT_EQ(Opened(connection, path).result, ERROR_FILENAME_EXCED_RANGE);
        EXPECT_EQ(Opened(connection, path, {.infoFlags = ~0u, .openHandle = false}).result,
                  ERROR_FILENAME_EXCED_RANGE);
        EXPECT_EQ(Opened(connection, path, {FILE_LIST_DIRECTORY}).result,
                  ERROR_FILENAME_EXCED_RANGE);
        EXPECT_EQ(MelkoDeleteFileByPath(connection, path.c_str(), false, {}, {}),
                  ERROR_FILENAME_EXCED_RANGE);
    }
    // The delete calls above got this path too, so the file has to be checked once more.
    EXPECT_TRUE(deep.exists());
}

// Only what has arrived whole on the other disk may leave this one.
TEST_P(LocalPath, AFileThatADiskCannotTakeIsNeitherCopiedNorMovedAway)
{
    tree.write("precious", "mine");
    tree.makeFolder("disk");
    const std::string disk = tree.path("disk");
    // A separate file system rules out a plain rename, and mounting it read-only makes storing the
    // copy fail. Mounting needs privileges, without which the test is skipped.
    if (::mount("tmpfs", disk.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    const Opened source = open("precious");
    HANDLE copy = nullptr;
    // Both results are kept and checked only after the unmount, so no failing check can leave the
    // disk mounted.
    const uint32_t copied =
        MelkoCopyFileToPath(source.handle, connection, tree.widePath("disk/copy").c_str(), {}, {},
                            {}, 0, false, {}, &copy);
    Opened moving = open("precious");
    const uint32_t moved = MelkoMoveFileToPath(
        &moving.handle, connection, tree.widePath("disk/precious").c_str(), 0, false, {}, {});
    ::umount(disk.c_str());

    EXPECT_EQ(copied, ERROR_CANNOT_COPY);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(moved, MELKO_ERROR_MOVE_FAILED);
    // The failed move must have left the source in place with its content.
    EXPECT_EQ(tree.read("precious"), "mine");
}

} // namespace
