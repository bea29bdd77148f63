#include "remote/VPortlexFile.h"
#include "support/nasfiles.h"

using namespace testing;

namespace {

constexpr uint32_t kFull = MELKO_PATH_FLAG_FULL_PATH;
constexpr uint32_t kTimeAndSize = MELKO_FILE_INFO_FLAG_TIME | MELKO_FILE_INFO_FLAG_SIZE;

class NasQuery : public NasFiles
{
protected:
    struct Query
    {
        const char *name;
        NasFunction function;
        int callsWhenBroken, callsWhenDenied;
        std::function<uint32_t()> ask;
    };

    NasQuery() { site.write("sub/file", "12345", kLongAgo); }

    CVPortlexConnection &backend() const
    {
        return dynamic_cast<CVPortlexConnection &>(*static_cast<CVConnection *>(connection.handle));
    }

    uint32_t askPresence(HANDLE on, uint32_t pathFlags, const std::wstring &path)
    {
        return MelkoIsPathPresentEx(on, pathFlags, path.c_str(), true, false, nullptr, &cancel,
                                    &answer);
    }

    /// Every way to ask the NAS about an item, each of which finds it.
    std::vector<Query> queries()
    {
        const PathRequest item{.path = url.c_str(), .cancel = &cancel};
        return {
            {"presence", PLXIsPathPresent, 3, 3,
             [&] { return askPresence(connection, kFull, url); }},
            {"presence of the root", PLXGetFolderInformation, 3, 1,
             [&] { return askPresence(connection, 0, L"/"); }},
            {"physical presence", PLXIsPathPresent, 3, 3,
             [&] {
                 return MelkoIsPhyPathPresentEx(connection, kFull, url.c_str(), true, false,
                                                nullptr, &cancel, &answer);
             }},
            {"folder test", PLXIsPathDirectory, 3, 3,
             [&] {
                 return MelkoIsPathDirectoryEx(connection, kFull, url.c_str(), false, nullptr,
                                               &cancel, &answer);
             }},
            {"path information", PLXGetPathInformation, 3, 1,
             [&] {
                 return MelkoGetPathInformation(connection, kFull, PLX_PATH_INFO_TIME, url.c_str(),
                                                false, nullptr, &cancel, &info);
             }},
            {"path information by flags", PLXGetPathInformation, 3, 3,
             [this, item] {
                 return backend().GetPathInformation(kTimeAndSize, item, PLX_PATH_TYPE_ANY, info);
             }},
            {"folder information", PLXGetFolderInformation, 3, 1,
             [this, item] { return backend().GetFolderInfo(item, 0, nullptr); }},
            {"information", PLXGetPathInformation, 3, 3,
             [&] { return MelkoGetFileInformation(file, kTimeAndSize, &cancel, &info); }},
            {"access right", PLXGetPathInformation, 3, 1,
             [&] { return MelkoGetFileAccessRight(sub, &cancel, &word); }},
            {"attributes", PLXGetPathInformation, 3, 3,
             [&] { return object(sub).GetAttributes(&cancel, word); }},
            {"size", PLXGetPathInformation, 3, 3,
             [&] { return MelkoGetFileSize(file, &cancel, &number); }},
            {"folder size", PLXGetFolderSize, 3, 1,
             [&] { return MelkoGetFileSize(sub, &cancel, &number); }},
            {"time", PLXGetPathInformation, 1, 1,
             [&] { return MelkoGetFileTime(file, &number, &number, &number, &cancel); }},
        };
    }

    static CVPortlexFileBase &object(HANDLE handle)
    {
        return dynamic_cast<CVPortlexFileBase &>(*static_cast<CVFile *>(handle));
    }

    const std::wstring url = site.at("sub");
    const Opened file = open("sub/file", {.disposition = MELKO_OPEN_AS_IS});
    const Opened sub = open("sub", {FILE_LIST_DIRECTORY, MELKO_OPEN_AS_IS});
    _MELKO_FILE_INFO &info = *file.info;
    bool answer = false;
    uint32_t word = 0;
    int64_t number = 0;
};

TEST_F(NasQuery, AFailedExchangeIsNeverFoundOrAbsent)
{
    for (const Query &query : queries()) {
        SCOPED_TRACE(query.name);
        EXPECT_EQ(query.ask(), ERROR_SUCCESS);
        for (const uint32_t parse : {kTimedOut, kBroken, PLX_PARSE_NO_SESSION}) {
            expectResults(query.function, query.ask,
                          {{parse, PLX_STATUS_OK, kUnknown},
                           {parse, PLX_ERROR_FILE_NOT_FOUND, kUnknown},
                           {parse, PLX_ERROR_PATH_NOT_FOUND, kUnknown}});
        }
        expectResults(query.function, query.ask,
                      {{kUnreachable, PLX_STATUS_OK, ERROR_BAD_NETPATH},
                       {kHeard, PLX_ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED}});
        const NetworkDown down;
        expectResults(query.function, query.ask,
                      {{kUnreachable, PLX_STATUS_OK, ERROR_NETWORK_UNREACHABLE}});
    }
}

TEST_F(NasQuery, NorIsACancelOrALostSession)
{
    for (const Query &query : queries()) {
        // A NAS client may stop half way and leave the status as it was.
        script.on(query.function).times(1).instead([&](NasCall &call) {
            cancel = true;
            *call.status = PLX_STATUS_OK;
        });
        EXPECT_EQ(query.ask(), kUnknown) << query.name;
        cancel = false;
    }

    ASSERT_EQ(backend().Close(true), ERROR_SUCCESS);
    for (const Query &query : queries())
        EXPECT_EQ(query.ask(), kUnknown) << query.name;
    const std::wstring root = site.at();
    EXPECT_EQ(backend().Open({root.c_str(), kNasUser, kNasPassword}), ERROR_SUCCESS);
}

TEST_F(NasQuery, IsRepeatedWhileThatCanHelp)
{
    for (const Query &query : queries()) {
        SCOPED_TRACE(query.name);
        const auto callsWhen = [&](uint32_t parse, uint32_t status) {
            script.reset();
            script.on(query.function).reply(parse, status);
            query.ask();
            return script.calls(query.function);
        };
        EXPECT_EQ(callsWhen(kTimedOut, 0), query.callsWhenBroken);
        EXPECT_EQ(callsWhen(kBroken, 0), query.callsWhenBroken);
        EXPECT_EQ(callsWhen(kHeard, PLX_ERROR_ACCESS_DENIED), query.callsWhenDenied);
        EXPECT_EQ(callsWhen(kUnreachable, 0), 1);
        cancel = true;
        EXPECT_EQ(callsWhen(kBroken, 0), 1);
        cancel = false;

        script.reset();
        script.on(query.function).times(query.callsWhenBroken - 1).fail();
        EXPECT_EQ(query.ask(), ERROR_SUCCESS);
        const NetworkDown down;
        EXPECT_EQ(callsWhen(kBroken, 0), 1);
    }
}

TEST_F(NasQuery, TheRootIsAskedByItsOwnParentAndName)
{
    const struct
    {
        const char *root;
        LPCTSTR folder, name, nameInTheBooleanForm;
    } kCases[] = {{"Public/sync", L"/Public", L"sync", L"sync"},
                  {"Public/", L"/", L"Public", L"*"},
                  {"", L"/", L"", L"*"}};
    for (const auto &[root, folder, name, nameInTheBooleanForm] : kCases) {
        const NasConnection rooted(nas.url(root));
        std::vector<std::wstring> asked;
        script.on(PLXGetFolderInformation).before([&](NasCall &call) {
            asked.insert(asked.end(), {call.text(2), call.text(3)});
        });
        EXPECT_EQ(askPresence(rooted, kFull, nas.url("")), ERROR_SUCCESS);
        EXPECT_TRUE(answer);
        EXPECT_TRUE(MelkoIsPathPresent(rooted, 0, L"/", false, nullptr, nullptr));
        EXPECT_THAT(asked, ElementsAre(folder, name, folder, nameInTheBooleanForm));
        script.reset();
    }

    script.on(PLXGetFolderInformation).refuse(PLX_ERROR_ACCESS_DENIED);
    EXPECT_EQ(askPresence(connection, 0, L"/"), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(answer);
}

TEST_F(NasQuery, APathOutsideTheConnectionSendsNothing)
{
    for (const std::wstring &outside : {nas.url("Public/other"), std::wstring(L"http://x:1/a")}) {
        EXPECT_EQ(askPresence(connection, kFull, outside), kUnknown);
        EXPECT_FALSE(answer);
        EXPECT_EQ(backend().IsPathDirectory({.path = outside.c_str()}, &answer), kUnknown);
        EXPECT_EQ(backend().GetPathInformation({.path = outside.c_str()}, 0, info), kUnknown);
        EXPECT_EQ(backend().GetFolderInfo({.path = outside.c_str()}, 0, nullptr),
                  ERROR_INVALID_PARAMETER);
        EXPECT_EQ(Opened(connection, outside).result, kUnknown);
    }
    EXPECT_EQ(script.exchanges(), 0);
}

TEST_F(NasQuery, EachCodingFillsItsOwnFields)
{
    script.on(PLXGetPathInformation).after([](NasCall &call) {
        call.argument<_PLX_PATH_INFORMATION *>()->dwExtra = 7;
        std::wcscpy(call.argument<_PLX_PATH_INFORMATION *>()->tszExtra, L"v7");
    });
    const std::wstring path = site.at("sub/file");

    ASSERT_EQ(MelkoGetFileInformation(file, ~0u, nullptr, &info), ERROR_SUCCESS);
    EXPECT_EQ(info.tszPathName, path);
    EXPECT_STREQ(info.tszFileName, L"file");
    EXPECT_STREQ(info.tszAltFileName, L"file");
    EXPECT_STREQ(info.tszExtra, L"v7");
    EXPECT_THAT(std::tie(info.llFileSize, info.llLastWriteTime, info.dwExtra),
                FieldsAre(5, kLongAgo, 7u));

    const auto byRequestBits = [&](uint32_t mask) {
        EXPECT_EQ(MelkoGetPathInformation(connection, kFull, mask, path.c_str(), false, nullptr,
                                          nullptr, &info),
                  ERROR_SUCCESS);
        return std::tuple(info.llFileSize, info.llLastWriteTime, info.dwExtra, info.dwAccessRight);
    };
    EXPECT_THAT(byRequestBits(~0u), FieldsAre(5, kLongAgo, 0u, MELKO_ACCESS_RIGHT_READ_WRITE));
    EXPECT_THAT(byRequestBits(kTimeAndSize), FieldsAre(0, 0, 0u, 0u));
}

TEST_F(NasQuery, NamesAloneNeedNoRequest)
{
    EXPECT_EQ(MelkoGetFileInformation(sub, Portlex::kNameFlags, nullptr, &info), ERROR_SUCCESS);
    EXPECT_EQ(info.tszPathName, site.at("sub/"));
    EXPECT_STREQ(info.tszFileName, L"");
    EXPECT_EQ(MelkoGetFileInformation(file, 0, nullptr, &info), kUnknown);
    EXPECT_EQ(backend().GetPathInformation(MELKO_FILE_INFO_FLAG_PATH, {.path = url.c_str()},
                                           PLX_PATH_TYPE_FILE, info),
              ERROR_NOT_SUPPORTED);
    EXPECT_EQ(open("missing", {.disposition = MELKO_OPEN_AS_IS}).result, ERROR_SUCCESS);
    EXPECT_EQ(script.exchanges(), 0);
}

TEST_F(NasQuery, AnOpenAsksOnceMoreAfterAnInvalidTime)
{
    const auto spoilTime = [](NasCall &call) {
        call.argument<_PLX_PATH_INFORMATION *>()->llModifiedTime = -1;
    };
    script.on(PLXGetPathInformation).times(1).after(spoilTime);
    EXPECT_EQ(open("sub/file", {.infoFlags = kTimeAndSize}).info->llLastWriteTime, kLongAgo);

    script.reset();
    script.on(PLXGetPathInformation).after(spoilTime);
    const Opened spoilt = open("sub/file", {.infoFlags = kTimeAndSize});
    EXPECT_EQ(spoilt.result, kUnknown);
    EXPECT_EQ(script.exchanges(), 2);
    // What the NAS says beyond the time is not written either.
    EXPECT_EQ(spoilt.info->llFileSize, 0);
    EXPECT_EQ(spoilt.info->llLastWriteTime, -1);
    EXPECT_EQ(MelkoGetFileInformation(file, kTimeAndSize, nullptr, &info), kUnknown);
    EXPECT_EQ(info.llFileSize, 0);
    EXPECT_EQ(
        backend().GetPathInformation(kTimeAndSize, {.path = url.c_str()}, PLX_PATH_TYPE_FILE, info),
        kUnknown);
    EXPECT_THAT(std::tuple(info.llFileSize, info.llLastWriteTime), FieldsAre(0, -1));

    auto &directory = dynamic_cast<CVPortlexDirectory &>(object(sub));
    EXPECT_EQ(directory.GetInformation(kTimeAndSize, nullptr, nullptr, info), ERROR_SUCCESS);
    EXPECT_EQ(info.llLastWriteTime, -1);
}

TEST_F(NasQuery, TellsTheRightToAPlaceThatIsStillFree)
{
    const How how{.infoFlags = MELKO_FILE_INFO_FLAG_CHECK_ACCESS};
    const Unprivileged user(nas.top);
    site.setMode("sub", 0555);

    const Opened readOnly = open("sub/new/file", how);
    EXPECT_EQ(readOnly.result, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(readOnly.info->dwCheckedAccessRight, MELKO_ACCESS_RIGHT_READ);
    EXPECT_EQ(open("new", how).info->dwCheckedAccessRight, MELKO_ACCESS_RIGHT_READ_WRITE);
    EXPECT_EQ(open("new", {.infoFlags = kTimeAndSize}).info->dwCheckedAccessRight,
              MELKO_ACCESS_RIGHT_NOT_REPORTED);
    EXPECT_EQ(MelkoGetFileAccessRight(sub, nullptr, &word), ERROR_SUCCESS);
    EXPECT_EQ(word, MELKO_ACCESS_RIGHT_READ);
    site.setMode("sub", 0755);
}

TEST_F(NasQuery, AFoldersSizeIsThatOfAllItHolds)
{
    site.write("sub/deep/more", "123");
    nas.share.write("beside", "1");
    EXPECT_EQ(MelkoGetFileSize(sub, nullptr, &number), ERROR_SUCCESS);
    EXPECT_EQ(number, 8);

    const NasConnection top(nas.url());
    script.on(PLXGetFolderSize).before([](NasCall &call) {
        EXPECT_EQ(call.text(2), L"/");
        EXPECT_EQ(call.text(3), L"/Public");
    });
    EXPECT_EQ(MelkoGetFileSize(Opened(top, nas.url(), kFolder), nullptr, &number), ERROR_SUCCESS);
    EXPECT_EQ(number, 9);
}

TEST_F(NasQuery, AnOpenFileSendsItsContextStringToTheAddressNowInUse)
{
    HANDLE handle = nullptr;
    ASSERT_EQ(MelkoOpenFile(connection, 0, L"/sub/file", GENERIC_READ, 0, OPEN_EXISTING, 0, 0,
                            false, L"mine", true, {}, {}, {}, {}, {}, &handle),
              ERROR_SUCCESS);
    nas.stop();
    nas.serve(L"elsewhere");
    ASSERT_TRUE(MelkoReopenConnection(connection, {}, {}, L"elsewhere", {}, {}, 0, {}, {}));

    script.on(PLXGetPathInformation).before([](NasCall &call) {
        EXPECT_EQ(call.text(1), L"mine");
    });
    EXPECT_EQ(MelkoGetFileSize(handle, nullptr, &number), ERROR_SUCCESS);
    EXPECT_EQ(number, 5);
    EXPECT_EQ(MelkoCloseFile(handle), ERROR_SUCCESS);
}

} // namespace
