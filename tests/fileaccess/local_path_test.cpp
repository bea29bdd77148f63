#include "local/VQtConnection.h"
#include "localtree.h"

using namespace testing;

namespace {

constexpr uint32_t kFull = MELKO_PATH_FLAG_FULL_PATH;

using Answer = std::pair<uint32_t, bool>;
constexpr Answer kYes{ERROR_SUCCESS, true}, kNo{ERROR_SUCCESS, false};

class LocalPath : public LocalTree
{
protected:
    Answer isPresent(const std::wstring &path, bool wantDirectory, uint32_t pathFlags = kFull) const
    {
        Answer answer;
        answer.first = MelkoIsPathPresentEx(connection, pathFlags, path.c_str(), wantDirectory,
                                            false, {}, {}, &answer.second);
        return answer;
    }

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

    const std::unique_ptr<_MELKO_FILE_INFO> info = std::make_unique<_MELKO_FILE_INFO>();
};
ON_BOTH_LOCAL_CONNECTIONS(LocalPath);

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
    EXPECT_EQ(isPresent(tree.widePath("folder/file/below"), false), kNo);
    EXPECT_EQ(isPresent(tree.widePath(std::string(300, 'n')), false), kNo);
    EXPECT_EQ(isPresent(L"", true), kNo);
    EXPECT_TRUE(
        MelkoIsPathPresent(connection, kFull, tree.widePath("folder").c_str(), false, {}, {}));
    EXPECT_EQ(isDirectory(tree.widePath("folder")), kYes);
    EXPECT_EQ(isDirectory(tree.widePath("folder/file")), kNo);
    EXPECT_EQ(isDirectory(tree.widePath("absent")).first, ERROR_FILE_NOT_FOUND);
}

TEST_P(LocalPath, InformationIsAboutThePathThatWasGiven)
{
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
    EXPECT_EQ(MelkoGetFileAttributesByPath(connection, L"/absent", false, &attributes),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(attributes, FILE_ATTRIBUTE_DIRECTORY);
}

TEST_P(LocalPath, WhatMayNotBeLookedAtIsNotAbsent)
{
    tree.write("locked/file", "x");
    tree.makeFolder("locked/folder");
    const Opened earlier = open("locked/file");
    const Unprivileged user(top);
    tree.setMode("locked", 0);
    const std::wstring file = tree.widePath("locked/file");
    int64_t number = 0;
    uint32_t attributes = 0;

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
    EXPECT_TRUE(CVQtConnection().IsPathValid(file.c_str()));
}

TEST_P(RootedPath, AFullPathOutsideTheRootIsRefused)
{
    tree.write("precious", "x");
    for (const std::wstring &path : {outside.widePath(), top.widePath(), std::wstring(L"/")}) {
        EXPECT_EQ(Opened(connection, path, {FILE_LIST_DIRECTORY, CREATE_ALWAYS}).result,
                  ERROR_INVALID_PARAMETER);
        EXPECT_EQ(isPresent(path, true).first, ERROR_INVALID_PARAMETER);
        EXPECT_FALSE(MelkoIsPathPresent(connection, kFull, path.c_str(), false, {}, {}));
        EXPECT_EQ(ask(path), ERROR_INVALID_PARAMETER);
    }
    EXPECT_THAT(tree.contents(), ElementsAre(Key("precious")));
}

TEST_P(RootedPath, TheRootIsJoinedOrRemovedAsThePathFlagsSay)
{
    tree.write("file", "x");
    EXPECT_EQ(Opened(connection, L"/file", {.pathFlags = 0}).result, ERROR_SUCCESS);
    EXPECT_EQ(Opened(connection, top.widePath("TREE/file")).result, ERROR_SUCCESS);
    EXPECT_EQ(open("file", {.pathFlags = MELKO_PATH_FLAG_ABSOLUTE}).result, MELKO_ERROR_UNKNOWN);
    EXPECT_EQ(isPresent(L"file", false, 0), kYes);
}

} // namespace
