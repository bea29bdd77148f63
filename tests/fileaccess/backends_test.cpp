// What a caller can rely on whichever backend is behind the connection.

#include "support/backends.h"

using namespace testing;

namespace {

using Contents = Folder::Contents;

const std::string kAwkwardNames[] = {"two words ",     "100%",    "%2F%20",    "#1?a=b",
                                     "größe 日本語 😀", ".hidden", "a;b&c+d:e*"};

class EitherBackend : public BothBackends
{
protected:
    bool isPresent(std::string_view name, bool wantDirectory) const
    {
        bool present = true;
        EXPECT_EQ(MelkoIsPathPresentEx(connection, MELKO_PATH_FLAG_FULL_PATH, tree.at(name).c_str(),
                                       wantDirectory, false, nullptr, nullptr, &present),
                  ERROR_SUCCESS);
        return present;
    }

    uint32_t move(const std::string &from, const std::string &to, uint32_t access) const
    {
        Opened item = open(from, {.access = access});
        return MelkoMoveFileToPath(&item.handle, connection, tree.at(to).c_str(), 0, false, nullptr,
                                   nullptr);
    }

    uint32_t remove(std::string_view name) const
    {
        return MelkoDeleteFileByPath(connection, tree.at(name).c_str(), false, nullptr, nullptr);
    }
};

TEST_P(EitherBackend, FileDispositionsCreateAndOnlyOneEmpties)
{
    const struct
    {
        uint32_t disposition, onExisting;
        const char *left;
        uint32_t onMissing;
    } kCases[] = {
        {CREATE_NEW, ERROR_ALREADY_EXISTS, "old", ERROR_SUCCESS},
        {CREATE_ALWAYS, ERROR_SUCCESS, "", ERROR_SUCCESS},
        {OPEN_EXISTING, ERROR_SUCCESS, "old", ERROR_FILE_NOT_FOUND},
        {OPEN_ALWAYS, ERROR_SUCCESS, "old", ERROR_SUCCESS},
    };
    for (const std::string &name : kAwkwardNames) {
        for (const auto &[disposition, onExisting, left, onMissing] : kCases) {
            SCOPED_TRACE(name + ", disposition " + std::to_string(disposition));
            const How how{.access = kReadWrite, .disposition = disposition};
            tree.write(name, "old");
            EXPECT_EQ(open(name, how).result, onExisting);
            EXPECT_EQ(tree.contents(), (Contents{{name, left}}));

            tree.remove(name);
            EXPECT_EQ(open(name, how).result, onMissing);
            EXPECT_EQ(tree.has(name), onMissing == ERROR_SUCCESS);
            tree.remove(name);
        }
    }
}

TEST_P(EitherBackend, FolderDispositionsCreateTheParentsAndOnlyOneEmpties)
{
    const struct
    {
        uint32_t disposition, onExisting;
        bool keeps, creates;
    } kCases[] = {
        {CREATE_NEW, ERROR_ALREADY_EXISTS, true, true},
        {CREATE_ALWAYS, ERROR_SUCCESS, false, true},
        {OPEN_EXISTING, ERROR_SUCCESS, true, false},
        {OPEN_ALWAYS, ERROR_SUCCESS, true, true},
    };
    for (const std::string &name : kAwkwardNames) {
        for (const auto &[disposition, onExisting, keeps, creates] : kCases) {
            SCOPED_TRACE(name + ", disposition " + std::to_string(disposition));
            const How how{.access = FILE_LIST_DIRECTORY, .disposition = disposition};
            tree.write(name + "/inner", "old");
            const Opened existing = open(name, how);
            EXPECT_EQ(existing.result, onExisting);
            EXPECT_TRUE(existing.existed);
            EXPECT_TRUE(tree.has(name));
            EXPECT_EQ(tree.has(name + "/inner"), keeps);

            tree.remove(name);
            const std::string deep = name + "/b/" + name;
            const Opened missing = open(deep, how);
            EXPECT_TRUE(creates ? missing.result == ERROR_SUCCESS : isAbsent(missing.result));
            EXPECT_FALSE(missing.existed);
            EXPECT_EQ(tree.has(deep), creates);
            tree.remove(name);
        }
    }
}

TEST_P(EitherBackend, NoOpenTurnsOneKindIntoTheOther)
{
    tree.write("file", "kept");
    tree.write("folder/inner", "kept");
    const Contents before = tree.contents();
    for (const uint32_t disposition : {CREATE_NEW, CREATE_ALWAYS, OPEN_EXISTING, OPEN_ALWAYS}) {
        for (const uint32_t infoFlags : {0u, MELKO_FILE_INFO_FLAG_TIME}) {
            How how{.access = kReadWrite, .disposition = disposition, .infoFlags = infoFlags};
            EXPECT_NE(open("folder", how).result, ERROR_SUCCESS) << disposition;
            how.access = FILE_LIST_DIRECTORY;
            EXPECT_NE(open("file", how).result, ERROR_SUCCESS) << disposition;
        }
    }
    EXPECT_EQ(tree.contents(), before);
}

TEST_P(EitherBackend, ListsEveryNameAsItIsAndNoLink)
{
    std::vector<std::string> expected;
    for (const std::string &name : kAwkwardNames) {
        tree.write(name, "");
        tree.makeFolder(name + "d");
        expected.insert(expected.end(), {name, name + "d/"});
    }
    tree.link("link", tree.path("100%"));

    const Listing listing = listFolder(connection, tree.at() + L'/');
    EXPECT_THAT(listing.names, UnorderedElementsAreArray(expected));
    EXPECT_EQ(listing.end, ERROR_NO_MORE_FILES);
    const Listing empty = listFolder(connection, tree.at("100%d"));
    EXPECT_THAT(empty.names, IsEmpty());
    EXPECT_EQ(empty.end, ERROR_NO_MORE_FILES);
}

TEST_P(EitherBackend, PresenceTellsFilesFromFolders)
{
    for (const std::string &name : kAwkwardNames) {
        SCOPED_TRACE(name);
        tree.write(name + "/" + name, "");
        EXPECT_TRUE(isPresent(name, true));
        EXPECT_FALSE(isPresent(name, false));
        EXPECT_TRUE(isPresent(name + "/" + name, false));
        EXPECT_FALSE(isPresent(name + "/" + name, true));
        EXPECT_FALSE(isPresent(name + "/missing/deeper", false));
    }
}

TEST_P(EitherBackend, TellsAndTakesTheWriteTime)
{
    const int64_t later = kLongAgo + 3600;
    for (const std::string &name : kAwkwardNames) {
        SCOPED_TRACE(name);
        tree.write(name, "12345", kLongAgo);
        const Opened file =
            open(name, {.access = kReadWrite,
                        .infoFlags = MELKO_FILE_INFO_FLAG_TIME | MELKO_FILE_INFO_FLAG_SIZE});
        EXPECT_EQ(file.info->llLastWriteTime, kLongAgo);
        EXPECT_EQ(file.info->llFileSize, 5);

        int64_t other = 0, written = 0, size = 0;
        EXPECT_EQ(MelkoGetFileTime(file, &other, &other, &written, nullptr), ERROR_SUCCESS);
        EXPECT_EQ(written, kLongAgo);
        EXPECT_EQ(MelkoGetFileSize(file, nullptr, &size), ERROR_SUCCESS);
        EXPECT_EQ(size, 5);
        EXPECT_EQ(MelkoSetFileTime(file, &kLongAgo, &kLongAgo, &later, nullptr), ERROR_SUCCESS);
        EXPECT_EQ(tree.time(name), later);
    }
}

TEST_P(EitherBackend, MovesAndDeletesExactlyTheNamedItem)
{
    tree.write("other/kept", "kept");
    const Contents before = tree.contents();
    for (const std::string &name : kAwkwardNames) {
        SCOPED_TRACE(name);
        tree.write("from/" + name, "moved", kLongAgo);
        EXPECT_EQ(move("from/" + name, "from/" + name + "2", GENERIC_READ), ERROR_SUCCESS);
        EXPECT_EQ(move("from", name, FILE_LIST_DIRECTORY), ERROR_SUCCESS);
        EXPECT_EQ(move(name + "/" + name + "2", "other/" + name, GENERIC_READ), ERROR_SUCCESS);
        EXPECT_EQ(tree.read("other/" + name), "moved");
        EXPECT_EQ(tree.time("other/" + name), kLongAgo);

        tree.write(name + "/deep/inner", "");
        EXPECT_EQ(remove("other/" + name), ERROR_SUCCESS);
        EXPECT_EQ(remove(name + "/"), ERROR_SUCCESS);
        EXPECT_EQ(tree.contents(), before);
    }
}

TEST_P(EitherBackend, AFolderIsDeletedThroughItsHandle)
{
    tree.write("folder/deep/inner", "");
    EXPECT_EQ(MelkoDeleteFile(open("folder", {.access = FILE_LIST_DIRECTORY})), ERROR_SUCCESS);
    EXPECT_THAT(tree.contents(), IsEmpty());
}

TEST_P(EitherBackend, ADeleteLeavesANameThatNoListingShows)
{
    tree.write("folder/plain", "");
    tree.write("folder/deep/latin-\xE9", "never synchronised");
    EXPECT_THAT(listFolder(connection, tree.at("folder/deep")).names, IsEmpty());

    EXPECT_EQ(remove("folder"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(tree.read("folder/deep/latin-\xE9"), "never synchronised");
    EXPECT_FALSE(tree.has("folder/plain"));
}

ON_BOTH_BACKENDS(EitherBackend);

} // namespace
