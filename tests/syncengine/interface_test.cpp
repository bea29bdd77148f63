// What the engine adds to the file layer: its opens, and the operations on one path.

#include "engine.h"
#include "support/backends.h"

using namespace testing;

namespace {

using Interface = SyncTest;

TEST_F(Interface, AnOpenIsRepeatedOnlyWhenItTellsNothing)
{
    source.write("locked/a.txt", "");
    source.setMode("locked", 0);
    const Unprivileged user(base);
    const Keldo::Tree tree = treeOf(source);
    {
        const Pauses pauses;
        const LogLines log;
        EXPECT_EQ(tree.openWithRetries(source.at("missing")).result, ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(log.count("[Error]"), 0);
        EXPECT_EQ(tree.openWithRetries(source.at("locked/a.txt")).result, ERROR_ACCESS_DENIED);
        EXPECT_EQ(pauses.milliseconds(), std::vector(3, 50));
        EXPECT_EQ(log.count("TolvaOpenFile4: TolvaOpenFile failed(retry="), 3);
    }
    const Pauses unlocking([&] { source.setMode("locked", 0700); });
    EXPECT_TRUE(tree.openWithRetries(source.at("locked/a.txt")).ok());
}

TEST_F(Interface, AnOpenClosesWhatItsHandleHeldAndGoesByIsDir)
{
    source.write("a.txt", "");
    HANDLE file = nullptr;
    const auto opensFolder = [&](std::string_view name, uint32_t access, bool isDir) {
        EXPECT_EQ(TolvaOpenFile(source.at(name).c_str(), MELKO_PATH_FLAG_FULL_PATH, access, 0,
                                OPEN_EXISTING, 0, nullptr, isDir, false, L"", nullptr, &file),
                  ERROR_SUCCESS);
        bool isFolder = !isDir;
        TolvaIsDirectoryfromHandle(file, &isFolder);
        return isFolder;
    };

    EXPECT_FALSE(opensFolder("a.txt", FILE_LIST_DIRECTORY, false));
    EXPECT_TRUE(opensFolder("", 0, true));
    EXPECT_EQ(TolvaCloseFile(&file), ERROR_SUCCESS);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(TolvaCloseFile(&file), ERROR_SUCCESS);
}

TEST_F(Interface, MissingArgumentsAreRefused)
{
    source.write("a.txt", "v1");
    const Keldo::File file = openIn(source, "a.txt");
    uint32_t number = 0;
    int64_t time = 0;
    bool flag = false;
    std::wstring text;
    HANDLE none = nullptr;

    EXPECT_THAT((std::array{
                    TolvaCloseConnection(nullptr, false),
                    TolvaAccessNASInfo(nullptr, 0, true, nullptr),
                    TolvaCloneConnectionInstance(destCache.connection, nullptr),
                    TolvaDestroyConnectionInstance(destCache.connection, nullptr),
                    TolvaGetConnectionPathName(nullptr, text),
                    TolvaCloseFile(nullptr),
                    TolvaFindNextFile(file, 0, -1, false, nullptr, nullptr),
                    TolvaFindClose(nullptr),
                    TolvaGetFileInformation(file, 0, nullptr, nullptr),
                    TolvaGetFilePathName(nullptr, true, text),
                    TolvaGetFileDisplayName(nullptr, 0, text),
                    TolvaGetFileAccessRight(nullptr, nullptr, &number),
                    TolvaGetFileAccessRight(file, nullptr, nullptr),
                    TolvaGetFileTime(file, nullptr, &time, nullptr, &time),
                    TolvaSetFileTime(nullptr, &time, &time, &time, nullptr),
                    TolvaGetFileAttributes(nullptr, &number),
                    TolvaSetFileAttributes(nullptr, 0),
                    TolvaEndofFile(nullptr),
                    TolvaSetFilePointer(file, nullptr, FILE_BEGIN),
                    TolvaReadFile(file, &time, 0, &number),
                    TolvaWriteFile(file, nullptr, 1, &number),
                    TolvaGetFileSize(file, nullptr, nullptr),
                    TolvaGetFileEXIFInfo(file, 1, nullptr),
                    TolvaGetFileAttributeByPath(nullptr, L"", false, &number),
                    TolvaGetFileAttributeByPath(nullptr, L"/", false, nullptr),
                    TolvaSetFileAttributeByPath(nullptr, nullptr, 0, false),
                    TolvaIsPathDirectory(nullptr, 0, L"", false, L"", nullptr, &flag),
                    TolvaIsPathPresent(nullptr, 0, L"/", true, false, L"", nullptr, nullptr),
                    TolvaIsPhyPathPresent(nullptr, 0, L"/", true, false, L"", nullptr, nullptr),
                    TolvaDeleteFileByPath(nullptr, L"", false, L"", nullptr),
                    TolvaMoveFileToPath(&none, nullptr, L"/x", 0, false, L"", nullptr),
                }),
                Each(ERROR_INVALID_PARAMETER));
}

TEST_F(Interface, AConnectionIsOpenedOverTheLastOneAndClosed)
{
    HANDLE connection = nullptr;
    std::wstring root;
    for (const Site *site : {&source, &dest}) {
        EXPECT_EQ(TolvaOpenConnection(MELKO_CONNECTION_TYPE_LOCAL, 0, site->root.c_str(), {}, {}, 0,
                                      {}, L"", L"", {}, {}, 0, 0, {}, {}, {}, {}, {}, {}, {}, {},
                                      {}, {}, {}, &connection, {}, {}),
                  ERROR_SUCCESS);
        EXPECT_EQ(TolvaGetConnectionPathName(connection, root), ERROR_SUCCESS);
        EXPECT_EQ(root, site->root);
    }
    EXPECT_EQ(TolvaCloseConnection(&connection, false), ERROR_SUCCESS);
    EXPECT_EQ(connection, nullptr);
    EXPECT_EQ(TolvaCloseConnection(&connection, false), ERROR_SUCCESS);
}

TEST_F(Interface, AConnectionCheckAnswersZeroExactlyWhenItIsValid)
{
    NasTree &tree = putOnNas(dest);
    const auto results = [](HANDLE connection) {
        bool cancel = false, reconnected = false;
        uint32_t timeout = 1000;
        return std::array{TolvaValidateConnection(connection, true, false, nullptr, &cancel,
                                                  nullptr, &reconnected),
                          TolvaReopenConnection(connection, L"", L"", L"", &timeout, &cancel, 0,
                                                nullptr, nullptr)};
    };

    EXPECT_THAT(results(nullptr), Each(ERROR_SUCCESS));
    EXPECT_EQ(results(dest.connection)[0], ERROR_SUCCESS);
    tree.nas.stop();
    EXPECT_THAT(results(dest.connection), Each(Ne(ERROR_SUCCESS)));
    tree.nas.serve();
}

// ---- One path -----------------------------------------------------------------------------------

TEST_F(Interface, ADeletionThatLeavesThePathThereHasFailed)
{
    connect(dest);
    dest.write("a.txt", "");
    // The line after each attempt is the moment at which another program puts the file back.
    const QObject listener;
    QObject::connect(
        Dravik::Logger::getInstance(), &Dravik::Logger::updateLog, &listener,
        [&](const QString &line) {
            if (line.contains("MelkoDeleteFileByPath(strDestPath"))
                dest.write("a.txt", "back again");
        },
        Qt::DirectConnection);
    const Pauses pauses;

    EXPECT_EQ(treeOf(dest).remove(dest.at("a.txt")), ERROR_ACCESS_DENIED);
    EXPECT_EQ(pauses.milliseconds(), std::vector(5, 150));
}

TEST_F(Interface, ADeniedDeletionIsTriedAgain)
{
    dest.write("docs/a.txt", "");
    dest.setMode("docs", 0500);
    const Unprivileged user(base);
    const Pauses pauses([&] { dest.setMode("docs", 0700); });

    EXPECT_EQ(treeOf(dest).remove(dest.at("docs")), ERROR_SUCCESS);
    EXPECT_EQ(pauses.milliseconds(), std::vector{150});
    EXPECT_FALSE(dest.has("docs"));
}

TEST_F(Interface, ARenameLeavesAnUnreadableFileAlone)
{
    dest.write("old", "old");
    dest.write("new", "unreadable");
    dest.setMode("new", 0);
    const Unprivileged user(base);

    EXPECT_EQ(treeOf(dest).rename(dest.at("old"), dest.at("new")), ERROR_FILE_EXISTS);
    dest.setMode("new", 0600);
    EXPECT_EQ(dest.contents(), (Contents{{"new", "unreadable"}, {"old", "old"}}));
}

TEST_F(Interface, ARenameNeedsToKnowThatTheNameIsFree)
{
    putOnNas(dest);
    dest.write("old", "old");
    dest.write("new", "new");
    NasScript script;
    script.on(PLXIsPathDirectory).about(L"/new").times(1).refuse(ERROR_BUSY);
    script.on(PLXIsPathPresent).about(L"/new").times(1).refuse(ERROR_BUSY);

    EXPECT_NE(treeOf(dest).rename(dest.at("old"), dest.at("new")), ERROR_SUCCESS);
    EXPECT_EQ(script.changes(), 0);
}

TEST_F(Interface, AnOrdinaryUserRemovesAReadOnlyFileAndRenamesAnUnreadableOne)
{
    dest.write("read-only", "");
    dest.setMode("read-only", 0400);
    dest.write("unreadable", "secret");
    dest.setMode("unreadable", 0200);
    const Unprivileged user(base);

    EXPECT_EQ(TolvaRemovePath(dest.at("read-only").c_str(), nullptr, MELKO_SCHEME_LOCAL, false, L"",
                              nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(treeOf(dest).rename(dest.at("unreadable"), dest.at("renamed")), ERROR_SUCCESS);
    dest.setMode("renamed", 0600);
    EXPECT_EQ(dest.contents(), (Contents{{"renamed", "secret"}}));
}

struct OnePath : SyncTest, WithParamInterface<Backend>
{
    OnePath()
    {
        dest.write("file", "v1");
        dest.write("folder/inner/a.txt", "v2");
        if (GetParam() == Backend::Nas)
            putOnNas(dest);
        else
            connect(dest);
    }

    uint32_t rename(std::string_view from, std::string_view to) const
    {
        return treeOf(dest).rename(dest.at(from), dest.at(to));
    }
};

ON_BOTH_BACKENDS(OnePath);

TEST_P(OnePath, ARenameNeverReplacesAnything)
{
    dest.write("other file", "v3");
    dest.makeFolder("other folder");
    const Contents before = dest.contents();
    for (const char *from : {"file", "folder"}) {
        for (const char *to : {"other file", "other folder"})
            EXPECT_EQ(rename(from, to), ERROR_FILE_EXISTS) << from << " to " << to;
    }
    EXPECT_NE(rename("missing", "free"), ERROR_SUCCESS);
    EXPECT_EQ(dest.contents(), before);

    EXPECT_EQ(rename("file", "folder/moved"), ERROR_SUCCESS);
    EXPECT_EQ(rename("folder", "renamed"), ERROR_SUCCESS);
    EXPECT_EQ(dest.read("renamed/moved"), "v1");
    EXPECT_FALSE(dest.has("file") || dest.has("folder"));
}

TEST_P(OnePath, BothDeletionsTakeAFileOrAWholeTree)
{
    const Keldo::Tree tree = treeOf(dest);
    const auto removePath = [&](std::string_view name) {
        return TolvaRemovePath(dest.at(name).c_str(), tree.connection, tree.scheme, false, L"",
                               nullptr);
    };
    dest.write("folder/b.txt", "");

    EXPECT_EQ(removePath("folder/inner"), ERROR_SUCCESS);
    EXPECT_EQ(removePath("file"), ERROR_SUCCESS);
    EXPECT_NE(removePath("file"), ERROR_SUCCESS);
    EXPECT_EQ(dest.contents(), (Contents{{"folder/", ""}, {"folder/b.txt", ""}}));

    dest.write("file", "");
    EXPECT_EQ(tree.remove(dest.at("folder")), ERROR_SUCCESS);
    EXPECT_EQ(Engine::delete_view_file(tree, dest.at("file")), ERROR_SUCCESS);
    EXPECT_EQ(dest.contents(), Contents());
}

} // namespace
