/*
 * Checks how folders are opened, listed and removed through the Melko calls, by handle as well as
 * by path. Listings show folders, then files, and pass over links, pipes, sockets and names that
 * are not valid UTF-8. Removal is tied to that: a folder holding a link, pipe or socket is refused
 * whole, and what a link leads to stays untouched. The tests compare the disk before and after,
 * since an error code alone would not show a half-done removal.
 */
#include "localtree.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace testing;

namespace {

class LocalFolder : public LocalTree
{
protected:
    Listing list(std::string_view name = {}) const
    {
        return listFolder(connection, tree.widePath(name));
    }

    uint32_t remove(std::string_view name) const
    {
        return MelkoDeleteFileByPath(connection, tree.widePath(name).c_str(), false, {}, {});
    }
};
ON_BOTH_LOCAL_CONNECTIONS(LocalFolder);

TEST_P(LocalFolder, Dispositions)
{
    const struct
    {
        uint32_t disposition, onFolder, onAbsent, onFile;
    } cases[] = {
        {MELKO_OPEN_AS_IS, ERROR_SUCCESS, ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND},
        {CREATE_NEW, ERROR_ALREADY_EXISTS, ERROR_SUCCESS, ERROR_ALREADY_EXISTS},
        {CREATE_ALWAYS, ERROR_SUCCESS, ERROR_SUCCESS, MELKO_ERROR_UNKNOWN},
        {OPEN_EXISTING, ERROR_SUCCESS, ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND},
        {OPEN_ALWAYS, ERROR_SUCCESS, ERROR_SUCCESS, MELKO_ERROR_UNKNOWN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.disposition);
        // CREATE_ALWAYS empties the folder and several dispositions create "deep", so each round
        // restores the starting state.
        tree.write("folder/inner", "x");
        tree.write("file", "x");
        tree.remove("deep");
        const How how{FILE_LIST_DIRECTORY, c.disposition};

        // Neither "deep" nor "deep/er" exists, so success means that the missing parent was
        // created too.
        const Opened folder = open("folder", how), absent = open("deep/er", how);
        EXPECT_EQ(folder.result, c.onFolder);
        EXPECT_TRUE(folder.existed);
        EXPECT_EQ(tree.has("folder/inner"), c.disposition != CREATE_ALWAYS);
        EXPECT_EQ(absent.result, c.onAbsent);
        EXPECT_FALSE(absent.existed);
        EXPECT_EQ(tree.has("deep/er"), c.onAbsent == ERROR_SUCCESS);
        EXPECT_EQ(open("file", how).result, c.onFile);
        EXPECT_EQ(tree.read("file"), "x");
    }
}

TEST_P(LocalFolder, ListsFoldersThenFilesBackwardsWithNamesAsOnDisk)
{
    for (const char *file :
         {"b", "A", "a", ".hidden", "back\\slash", "\uFEFFmark", "\U0001F600", "bad\xFF"})
        tree.write(file, "");
    tree.makeFolder("z");
    tree.makeFolder("C");
    tree.link("link to folder", "z");
    tree.link("link to file", "a");
    ASSERT_EQ(::mkfifo(tree.path("pipe").c_str(), 0600), 0);

    // Names run backwards by UTF-16 units: U+FEFF precedes U+1F600, whose first unit is D83D,
    // although its code point is the larger. The two links, the pipe and the name with the stray
    // FF byte are missing, and that does not turn the end of the listing into an error.
    EXPECT_THAT(list().names, ElementsAre("z/", "C/", "\uFEFFmark", "\U0001F600", "back\\slash",
                                          "b", "a", "A", ".hidden"));
    EXPECT_EQ(list().end, ERROR_NO_MORE_FILES);
    EXPECT_THAT(list("z"), FieldsAre(IsEmpty(), ERROR_NO_MORE_FILES));
}

TEST_P(LocalFolder, AListingDescribesEachEntryAndPassesOverVanishedOnes)
{
    tree.makeFolder("a long folder name");
    tree.write("vanishes", "");
    tree.write("f", "123", kLongAgo);
    const Opened folder = open("", {FILE_LIST_DIRECTORY});
    _MELKO_FILE_INFO &entry = *folder.info;

    // Folders come first and files follow backwards, so the order is the folder, "vanishes", "f".
    // The file removed after this call is thus the very next in line.
    ASSERT_EQ(MelkoFindFirstFile(folder, ~0u, L"*", 0, false, nullptr, &entry), ERROR_SUCCESS);
    EXPECT_EQ(entry.tszPathName, tree.widePath("a long folder name/"));
    tree.remove("vanishes");
    ASSERT_EQ(MelkoFindNextFile(folder, ~0u, 0, false, nullptr, &entry), ERROR_SUCCESS);
    // The record is reused, so nothing of the longer folder name or its directory attribute may
    // remain.
    EXPECT_STREQ(entry.tszFileName, L"f");
    EXPECT_EQ(entry.dwFileAttributes, 0u);
    EXPECT_EQ(entry.llFileSize, 3);
    EXPECT_EQ(entry.llLastWriteTime, kLongAgo);
    EXPECT_EQ(entry.dwAccessRight, MELKO_ACCESS_RIGHT_READ_WRITE);
    EXPECT_EQ(MelkoFindNextFile(folder, ~0u, 0, false, nullptr, &entry), ERROR_NO_MORE_FILES);

    bool cancel = true;
    tree.remove("a long folder name");
    EXPECT_EQ(MelkoFindFirstFile(folder, ~0u, L"*", 0, false, &cancel, &entry),
              MELKO_ERROR_UNKNOWN);
    // Removes the listed folder itself while its handle is still open.
    tree.remove("");
    EXPECT_EQ(MelkoFindFirstFile(folder, ~0u, L"*", 0, false, nullptr, &entry),
              ERROR_PATH_NOT_FOUND);
}

TEST_P(LocalFolder, WhatCannotBeReadIsNotEmpty)
{
    tree.write("unreadable/file", "x");
    tree.write("unsearchable/file", "x");
    const Unprivileged user(top);
    // Mode 0300 forbids reading the names. Mode 0600 lets the names be read but not the entries
    // behind them. An empty listing in either case would look as if the files had been deleted.
    tree.setMode("unreadable", 0300);
    tree.setMode("unsearchable", 0600);

    EXPECT_EQ(list("unreadable").end, ERROR_ACCESS_DENIED);
    EXPECT_EQ(list("unsearchable").end, ERROR_ACCESS_DENIED);
}

TEST_P(LocalFolder, RemovalTakesEverythingAndNeverLeavesTheTree)
{
    outside.write("precious", "x");
    // One file whose name contains backslashes. Read as separators, they would lead from sub up
    // through doomed and tree to the folder beside it, and "precious" would be deleted there.
    tree.write("doomed/sub/..\\..\\..\\tree-outside\\precious", "x");
    tree.write("doomed/.hidden", "x");
    tree.link("top link", outside.path());

    EXPECT_EQ(MelkoDeleteFile(open("doomed", {FILE_LIST_DIRECTORY})), ERROR_SUCCESS);
    // Trailing slashes make the system follow a link, so they must not reach it when the link
    // itself is to go.
    EXPECT_EQ(remove("top link//"), ERROR_SUCCESS);
    EXPECT_EQ(remove("absent"), ERROR_SUCCESS);
    EXPECT_THAT(tree.contents(), IsEmpty());
    EXPECT_EQ(outside.read("precious"), "x");
}

// No listing shows them, so nobody can have decided that they should go.
TEST_P(LocalFolder, AFolderThatHoldsWhatListingsPassOverStaysWhole)
{
    outside.write("precious", "x");
    // In order: a link to a folder outside, a link to nothing, a pipe and a socket.
    const std::function<void(const std::string &)> makers[] = {
        [&](const std::string &name) { tree.link(name, outside.path()); },
        [&](const std::string &name) { tree.link(name, "nowhere"); },
        [&](const std::string &name) { ASSERT_EQ(::mkfifo(tree.path(name).c_str(), 0600), 0); },
        [&](const std::string &name) {
            const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{.sun_family = AF_UNIX};
            // copy adds no closing zero. The initialiser has zeroed the rest of sun_path, and
            // holding back one byte keeps the last zero in place.
            tree.path(name).native().copy(address.sun_path, sizeof address.sun_path - 1);
            ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
            ::close(listener);
        },
    };
    for (const auto &make : makers) {
        tree.write("kept/a/file", "x");
        tree.write("kept/file", "x");
        tree.makeFolder("kept/a/b");
        // The item lies two levels down with ordinary files above it, so deleting on the way and
        // stopping at the item would already have cost some of them.
        make("kept/a/b/item");
        const Folder::Contents before = tree.contents();

        EXPECT_EQ(remove("kept"), ERROR_ACCESS_DENIED);
        EXPECT_EQ(MelkoDeleteFile(open("kept", {FILE_LIST_DIRECTORY})), ERROR_ACCESS_DENIED);
        EXPECT_EQ(open("kept", {FILE_LIST_DIRECTORY, CREATE_ALWAYS}).result, ERROR_ACCESS_DENIED);
        EXPECT_EQ(tree.contents(), before);
        // Named directly, the item may go, and without it the folder is removed as usual.
        EXPECT_EQ(remove("kept/a/b/item"), ERROR_SUCCESS);
        EXPECT_EQ(remove("kept"), ERROR_SUCCESS);
    }
    EXPECT_THAT(tree.contents(), IsEmpty());
    EXPECT_EQ(outside.read("precious"), "x");
}

TEST_P(LocalFolder, RemovalSaysWhenSomethingIsLeft)
{
    tree.write("unlistable/bad\xFF", "never synchronised");
    tree.write("unlistable/good", "x");
    tree.write("locked/file", "x");
    const Unprivileged user(top);
    // Mode 0500 lets the folder be listed but nothing in it be removed.
    tree.setMode("locked", 0500);

    EXPECT_EQ(remove("unlistable"), ERROR_ACCESS_DENIED);
    // Unlike a link or a pipe, an unreadable name does not hold back its neighbours: "good" is
    // gone and only the odd one stays.
    EXPECT_THAT(tree.subfolder("unlistable").contents(), ElementsAre(Key("bad\xFF")));
    EXPECT_EQ(remove("locked"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(remove("locked/file"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(open("locked", {FILE_LIST_DIRECTORY, CREATE_ALWAYS}).result, ERROR_ACCESS_DENIED);
    EXPECT_NE(MelkoDeleteFile(open("locked/file")), ERROR_SUCCESS);
}

} // namespace
