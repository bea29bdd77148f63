#include "dkstrings.h"
#include "remote/VPortlexConnection.h"
#include "support/nasfiles.h"

using namespace testing;

namespace {

constexpr How kMakeFolder{.access = FILE_LIST_DIRECTORY, .disposition = OPEN_ALWAYS};

/// What a folder holds for its users: where the NAS stages uploads, a name that is not UTF-8,
/// aside.
Folder::Contents usersItems(const Folder &folder)
{
    Folder::Contents contents = folder.contents();
    std::erase_if(contents, [](const auto &item) { return !Dravik::fromUtf8(item.first); });
    return contents;
}

class NasOperation : public NasFiles
{
protected:
    NasOperation()
    {
        site.write("a/file", "12345", kLongAgo);
        site.makeFolder("b");
    }

    uint32_t remove(const std::wstring &url) const
    {
        return MelkoDeleteFileByPath(connection, url.c_str(), false, nullptr, nullptr);
    }

    uint32_t removeIf(std::string_view name, const Profile &expected) const
    {
        return MelkoDeleteFileByPathWithCheckProfile(connection, site.at(name).c_str(),
                                                     expected.lastWriteTime, expected.size,
                                                     expected.isDirectory, nullptr, nullptr);
    }

    uint32_t move(Opened &item, const std::wstring &url) const
    {
        return MelkoMoveFileToPath(&item.handle, connection, url.c_str(), 0, false, nullptr,
                                   nullptr);
    }

    uint32_t moveFileTo(const std::wstring &url) const
    {
        Opened file = open("a/file");
        return move(file, url);
    }

    uint32_t moveFileIf(std::string_view name, const Profile &expected) const
    {
        Opened file = open("a/file");
        const uint32_t result = MelkoMoveFileToPathWithCheckProfile(
            &file.handle, connection, site.at(name).c_str(), 0, expected.lastWriteTime,
            expected.size, expected.isDirectory, nullptr, nullptr);
        EXPECT_EQ(file.handle, nullptr);
        return result;
    }

    const Profile kFile{kLongAgo, 5, false};
};

TEST_F(NasOperation, AFolderChainIsClimbedAndThenBuiltFromTheTop)
{
    std::vector<std::wstring> made;
    script.on(PLXCreateFolder).before([&](NasCall &call) { made.push_back(call.text(3)); });
    HANDLE handle = nullptr;
    EXPECT_EQ(MelkoOpenFile(connection, 0, L"/a/x/y/z", FILE_LIST_DIRECTORY, 0, CREATE_NEW, 0, 0,
                            false, {}, true, {}, Watcher::routine, &watcher, {}, {}, &handle),
              ERROR_SUCCESS);
    MelkoCloseFile(handle);

    EXPECT_THAT(made, ElementsAre(L"z", L"y", L"x", L"y", L"z"));
    EXPECT_THAT(watcher.calls, AllOf(SizeIs(3), Each(Watcher::Call{})));
    EXPECT_EQ(open("p/q/new", {.disposition = CREATE_NEW}).result, ERROR_SUCCESS);
    EXPECT_EQ(site.read("p/q/new"), "");
}

TEST_F(NasOperation, AFolderThatWasNotMadeIsNoSuccess)
{
    expectResults(PLXCreateFolder, [&] { return open("x/y", kMakeFolder).result; },
                  {{kUnreachable, PLX_STATUS_OK, ERROR_BAD_NETPATH},
                   {kTimedOut, PLX_STATUS_OK, ERROR_TIMEOUT},
                   {kBroken, PLX_STATUS_OK, kUnknown},
                   {kHeard, PLX_ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
                   {kHeard, PLX_ERROR_NAME_TOO_LONG, ERROR_FILENAME_EXCED_RANGE},
                   {kHeard, PLX_ERROR_DISK_FULL, ERROR_DISK_FULL},
                   {kBroken, PLX_ERROR_ALREADY_EXISTS, kUnknown},
                   {kTimedOut, PLX_ERROR_ALREADY_EXISTS, kUnknown}});
    EXPECT_FALSE(site.has("x"));

    script.on(PLXCreateFolder).nth(3).fail(kTimedOut);
    EXPECT_EQ(open("x/y", kMakeFolder).result, ERROR_SUCCESS) << "asked again on the way down";
    EXPECT_TRUE(site.has("x/y"));

    script.on(PLXCreateFolder).nth(1).reply(kBroken, PLX_ERROR_ALREADY_EXISTS);
    EXPECT_EQ(open("p/q", kMakeFolder).result, ERROR_SUCCESS) << "made from the nearest folder";
    EXPECT_TRUE(site.has("p/q"));
}

TEST_F(NasOperation, AFolderThatSomeoneElseHasJustMadeCountsAsExisting)
{
    const std::tuple<uint32_t, uint32_t, bool> kCases[] = {{CREATE_NEW, ERROR_ALREADY_EXISTS, true},
                                                           {OPEN_ALWAYS, ERROR_SUCCESS, true},
                                                           {CREATE_ALWAYS, ERROR_SUCCESS, false}};
    for (const auto &[disposition, result, keeps] : kCases) {
        site.remove("x");
        script.on(PLXCreateFolder).times(1).before([&] { site.write("x/theirs", ""); });
        const Opened made = open("x", {FILE_LIST_DIRECTORY, disposition});
        EXPECT_EQ(made.result, result);
        EXPECT_EQ(made.existed, disposition != OPEN_ALWAYS);
        EXPECT_EQ(site.has("x/theirs"), keeps);
    }
}

TEST_F(NasOperation, AnOpenThatCannotLookChangesNothing)
{
    script.on(PLXIsPathPresent).reply(kBroken, PLX_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(open("a/file", {.disposition = CREATE_ALWAYS}).result, kUnknown);
    EXPECT_EQ(open("a", {FILE_LIST_DIRECTORY, CREATE_ALWAYS}).result, kUnknown);
    EXPECT_EQ(script.changes(), 0);

    script.reset();
    EXPECT_EQ(open("a/file", {.disposition = TRUNCATE_EXISTING}).result, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(open("a", {FILE_LIST_DIRECTORY, TRUNCATE_EXISTING}).result, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(script.changes(), 0);
}

TEST_F(NasOperation, APathOutsideTheConnectionFailsUnsent)
{
    // Each request would succeed if it were sent.
    nas.share.write("other/x", "theirs");
    nas.share.write("syncX/x", "theirs");
    const Contents before = nas.share.contents();
    auto &backend =
        dynamic_cast<CVPortlexConnection &>(*static_cast<CVConnection *>(connection.handle));
    for (const std::wstring &folder :
         {nas.url("Public/other/"), nas.url("Public/syncX/"), site.at("../syncX/"),
          site.at("..\\syncX\\"), site.at("a\\..\\..\\syncX/"),
          std::wstring(L"http://x:1/Public/")}) {
        SCOPED_TRACE(Dravik::toUtf8(folder));
        const std::wstring taken = folder + L"x", free = folder + L"new";
        EXPECT_EQ(backend.CreatePath(free.c_str(), {}), kUnknown);
        EXPECT_EQ(backend.CreateFile({.path = free.c_str()}), kUnknown);
        EXPECT_EQ(backend.DeleteFile({.path = taken.c_str()}), kUnknown);
        EXPECT_EQ(remove(taken), kUnknown);
        EXPECT_EQ(MelkoDeleteFileByPathWithCheckProfile(connection, taken.c_str(), 0, 0, false,
                                                        nullptr, nullptr),
                  kUnknown);
        EXPECT_EQ(moveFileTo(free), kUnknown);
    }
    EXPECT_EQ(script.changes(), 0);
    EXPECT_EQ(nas.share.contents(), before);
}

TEST_F(NasOperation, APathThatLeavesTheRootOrCannotBeIsRefusedAndTouchesNothing)
{
    nas.share.write("syncX/victim", "theirs");
    local.write("file", "new");
    const Opened source(nullptr, local.widePath("file"));
    const Contents before = usersItems(nas.share);
    // Only the name that is too long is the NAS's to refuse; what leaves the root is not sent.
    const std::pair<std::wstring, bool> kBad[] = {{nas.url("Public/syncX/victim"), false},
                                                  {site.at("../syncX/victim"), false},
                                                  {site.at("..\\syncX\\victim"), false},
                                                  {site.at("a\\..\\../syncX/victim"), false},
                                                  {site.at("a/" + std::string(300, 'x')), true}};
    for (const auto &[url, isSent] : kBad) {
        SCOPED_TRACE(Dravik::toUtf8(url).substr(0, 60));
        script.reset();
        EXPECT_NE(Opened(connection, url, {.disposition = CREATE_ALWAYS}).result, ERROR_SUCCESS);
        EXPECT_NE(Opened(connection, url, {FILE_LIST_DIRECTORY, CREATE_ALWAYS}).result,
                  ERROR_SUCCESS);
        EXPECT_FALSE(
            MelkoIsPathPresent(connection, MELKO_PATH_FLAG_FULL_PATH, url.c_str(), false, {}, {}));
        EXPECT_NE(remove(url), ERROR_SUCCESS);
        EXPECT_NE(moveFileTo(url), ERROR_SUCCESS);
        EXPECT_NE(
            MelkoCopyFileToPath(source, connection, url.c_str(), {}, {}, {}, 0, false, {}, {}),
            ERROR_SUCCESS);
        EXPECT_NE(MelkoCopyandMoveFileToPath(source, connection, nullptr, nullptr, url.c_str(),
                                             nullptr, 0, {}, {}, {}, 0, 3, 0, 0, kLongAgo, {}),
                  ERROR_SUCCESS);
        uploadId[0] = L'\0';
        EXPECT_NE(MelkoResumeCopyandMoveFileToPath(source, connection, nullptr, uploadId,
                                                   url.c_str(), nullptr, 0, 0, {}, {}, {}, 0, 3, 0,
                                                   0, kLongAgo, {}),
                  ERROR_SUCCESS);
        if (!isSent) {
            EXPECT_EQ(script.changes(), 0);
        }
    }
    // An item named relative to the root: an upload into it would go where it names.
    for (LPCTSTR path : {L"X/victim", L"/../syncX/victim", L"\\..\\syncX\\victim"}) {
        EXPECT_EQ(
            Opened(connection, path, {.disposition = MELKO_OPEN_AS_IS, .pathFlags = 0}).result,
            kUnknown);
    }
    EXPECT_EQ(usersItems(nas.share), before);
}

TEST_F(NasOperation, EachChangeHasItsResults)
{
    constexpr uint32_t kDenied = PLX_ERROR_ACCESS_DENIED;
    const struct
    {
        NasFunction function;
        uint32_t whenRefused, whenTimedOut, whenBroken;
        std::function<uint32_t()> change;
    } kChanges[] = {
        {PLXCreateFile, kUnknown, kUnknown, kUnknown,
         [&] { return open("new", {.disposition = CREATE_NEW}).result; }},
        {PLXDeletePath, kUnknown, kUnknown, kUnknown,
         [&] { return open("a/file", {.disposition = CREATE_ALWAYS}).result; }},
        {PLXDeletePath, kDenied, ERROR_TIMEOUT, kDenied, [&] { return remove(site.at("a")); }},
        {PLXDeletePathwithCheckProfile, kDenied, ERROR_TIMEOUT, kDenied,
         [&] { return removeIf("a/file", kFile); }},
        {PLXRenamePath, kDenied, ERROR_TIMEOUT, kUnknown,
         [&] {
             const Opened to = open("b/new", {.disposition = MELKO_OPEN_AS_IS});
             return MelkoMoveFile(open("a/file"), to, 0, nullptr, nullptr);
         }},
        {PLXRenamePath, kDenied, ERROR_TIMEOUT, kDenied,
         [&] { return moveFileTo(site.at("a/new")); }},
        {PLXMovePath, kDenied, ERROR_TIMEOUT, kDenied,
         [&] { return moveFileTo(site.at("b/new")); }},
        {PLXRenamePathwithCheckProfile, kDenied, ERROR_TIMEOUT, kDenied,
         [&] { return moveFileIf("a/new", kFile); }},
        {PLXMovePathwithCheckProfile, kDenied, ERROR_TIMEOUT, kDenied,
         [&] { return moveFileIf("b/new", kFile); }},
        {PLXSetFileTime, kDenied, kUnknown, kUnknown,
         [&] { return MelkoSetFileTime(open("a/file"), &kLongAgo, &kLongAgo, &kLongAgo, {}); }},
    };
    for (const auto &row : kChanges) {
        SCOPED_TRACE(&row - kChanges);
        expectResults(row.function, row.change,
                      {{kHeard, kDenied, row.whenRefused},
                       {kUnreachable, PLX_STATUS_OK, ERROR_BAD_NETPATH},
                       {kTimedOut, PLX_STATUS_OK, row.whenTimedOut},
                       {kBroken, kDenied, row.whenBroken},
                       {kBroken, PLX_STATUS_OK, kUnknown},
                       {kBroken, PLX_ERROR_FILE_NOT_FOUND, kUnknown}});
        script.on(row.function).fail();
        row.change();
        EXPECT_EQ(script.calls(row.function), 1) << "a change is not repeated";
    }
}

TEST_F(NasOperation, AMoveHandsBackTheItemAtItsNewPlace)
{
    Opened file = open("a/file");
    EXPECT_EQ(move(file, site.at("b/moved")), ERROR_SUCCESS);
    EXPECT_EQ(MelkoGetFilePathName(file, true), site.at("b/moved"));
    Opened moved = open("b", kFolder);
    EXPECT_EQ(move(moved, site.at("a/b/")), ERROR_SUCCESS);
    EXPECT_TRUE(MelkoIsDirectory(moved));
    EXPECT_EQ(site.read("a/b/moved"), "12345");
}

TEST_F(NasOperation, ABackslashSeparatesNamesForEveryOperation)
{
    local.write("file", "new");
    const Opened source(nullptr, local.widePath("file"));
    const std::function<uint32_t(const std::wstring &)> kUploads[] = {
        [&](const std::wstring &url) {
            return MelkoCopyFileToPath(source, connection, url.c_str(), {}, {}, {}, 0, false, {},
                                       {});
        },
        [&](const std::wstring &url) {
            return MelkoCopyandMoveFileToPath(source, connection, nullptr, nullptr, url.c_str(),
                                              nullptr, 0, {}, {}, {}, 0, 3, 0, 0, kLongAgo, {});
        },
        [&](const std::wstring &url) {
            uploadId[0] = L'\0';
            return MelkoResumeCopyandMoveFileToPath(source, connection, nullptr, uploadId,
                                                    url.c_str(), nullptr, 0, 0, {}, {}, {}, 0, 3, 0,
                                                    0, kLongAgo, {});
        },
    };

    EXPECT_EQ(open("a\\file").result, ERROR_SUCCESS);
    bool present = false;
    EXPECT_EQ(MelkoIsPathPresentEx(connection, MELKO_PATH_FLAG_FULL_PATH,
                                   site.at("a\\file").c_str(), false, false, {}, {}, &present),
              ERROR_SUCCESS);
    EXPECT_TRUE(present);
    for (const auto &upload : kUploads) {
        SCOPED_TRACE(&upload - kUploads);
        EXPECT_EQ(upload(site.at("b\\new")), ERROR_SUCCESS);
        EXPECT_EQ(site.contents(),
                  (Contents{{"a/", ""}, {"a/file", "12345"}, {"b/", ""}, {"b/new", "new"}}));
        EXPECT_EQ(remove(site.at("b\\new")), ERROR_SUCCESS);
        EXPECT_FALSE(site.has("b/new"));
    }

    EXPECT_EQ(moveFileTo(site.at("b\\moved")), ERROR_SUCCESS);
    EXPECT_EQ(site.read("b/moved"), "12345");
    EXPECT_EQ(removeIf("b\\moved", kFile), ERROR_SUCCESS);
    EXPECT_EQ(site.contents(), (Contents{{"a/", ""}, {"b/", ""}}));
}

TEST_F(NasOperation, AMoveReplacesNothing)
{
    site.write("a/taken", "theirs");
    const Contents before = site.contents();
    EXPECT_EQ(moveFileTo(site.at("a/taken")), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(moveFileTo(site.at("b")), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(moveFileIf("a/taken", kFile), ERROR_ALREADY_EXISTS);
    Opened full = open("a", kFolder);
    EXPECT_EQ(move(full, site.at("b")), ERROR_ALREADY_EXISTS) << "not even an empty folder";
    EXPECT_EQ(moveFileTo(site.at("a/file")), ERROR_SUCCESS);
    EXPECT_EQ(site.contents(), before);
}

TEST_F(NasOperation, ACheckedChangeNeedsTheExpectedTimeSizeAndKind)
{
    const Profile kOthers[] = {{kLongAgo + 1, 5, false}, {kLongAgo, 4, false}, {kLongAgo, 5, true}};
    for (const Profile &other : kOthers) {
        EXPECT_EQ(removeIf("a/file", other), ERROR_INVALID_DATA);
        EXPECT_EQ(moveFileIf("a/new", other), ERROR_INVALID_DATA);
        EXPECT_EQ(moveFileIf("b/new", other), ERROR_INVALID_DATA);
    }
    EXPECT_EQ(moveFileIf("b/new", kFile), ERROR_SUCCESS);
    EXPECT_EQ(removeIf("b/new", kFile), ERROR_SUCCESS);
    EXPECT_EQ(removeIf("b/new", kFile), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(site.contents(), (Contents{{"a/", ""}, {"b/", ""}}));
}

TEST_F(NasOperation, AFailedCheckedDeleteLogsWhatTheNasSaid)
{
    const LogLines log;
    script.on(PLXDeletePathwithCheckProfile).reply(kTimedOut, PLX_STATUS_OK);
    EXPECT_EQ(removeIf("a/file", kFile), ERROR_TIMEOUT);
    EXPECT_EQ(log.count("PLXDeletePathwithCheckProfile::(strPathName=/Public/sync/a/file)("
                        + std::to_string(kTimedOut) + ")(0)(time_H="),
              1);
}

TEST_F(NasOperation, AFolderWithAnotherTimeGoesOnlyWhenItIsEmpty)
{
    const Profile expected{kLongAgo, 0, true};
    EXPECT_EQ(removeIf("a", expected), ERROR_INVALID_DATA);
    EXPECT_TRUE(site.has("a/file"));

    script.on(PLXDeletePathwithCheckProfile).times(1).refuse(PLX_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(removeIf("b", expected), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(removeIf("b", expected), ERROR_SUCCESS);
    site.setTime("a", kLongAgo);
    EXPECT_EQ(removeIf("a", expected), ERROR_SUCCESS);
    EXPECT_THAT(site.contents(), IsEmpty());
}

} // namespace
