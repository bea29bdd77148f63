#include "Melko.h"
#include "dkstrings.h"
#include "support/nasfiles.h"

using namespace testing;

namespace {

class NasListing : public NasFiles
{
protected:
    using Names = std::vector<std::string>;

    /// Writes that many files, and answers their names in order.
    Names fill(int count) const
    {
        Names names;
        for (int i = 0; i < count; ++i)
            site.write(names.emplace_back("file" + std::to_string(100 + i)), "");
        return names;
    }

    uint32_t first(uint32_t flags = MELKO_FILE_INFO_FLAG_PATH)
    {
        return MelkoFindFirstFile(root, flags, L"*", pageSize, false, &cancel, &entry);
    }

    uint32_t next(uint32_t flags = MELKO_FILE_INFO_FLAG_PATH)
    {
        return MelkoFindNextFile(root, flags, pageSize, false, &cancel, &entry);
    }

    /// Lists the root, and calls `onEach` with each name.
    Listing list(const std::function<void(const std::string &)> &onEach = [](auto &) {})
    {
        Listing listing{{}, first()};
        for (; listing.end == ERROR_SUCCESS; listing.end = next())
            onEach(listing.names.emplace_back(site.nameOf(entry.tszPathName).value()));
        MelkoFindClose(root);
        return listing;
    }

    /// Makes the NAS client forget its place between pages, like one that counts only by index.
    void dropBookmarks()
    {
        script.on(PLXGetNodeList).before([](NasCall &call) { *call.argument<uint32_t *>(4) = 0; });
    }

    const Opened root = open("", kFolder);
    _MELKO_FILE_INFO &entry = *root.info;
    int pageSize = 0;
};

TEST_F(NasListing, SeveralPagesShowEveryEntryOnceAndInOrder)
{
    const Names names = fill(60);
    for (const auto &[size, pages] : {std::pair{0, 3}, {-1, 3}, {7, 9}, {100, 1}}) {
        pageSize = size;
        script.reset();
        EXPECT_THAT(list(), FieldsAre(names, ERROR_NO_MORE_FILES));
        EXPECT_EQ(script.calls(PLXGetNodeList), pages) << size;
    }
}

TEST_F(NasListing, TheNextPageComesBeforeAnyAnswer)
{
    const Names names = fill(30);
    pageSize = 10;
    ASSERT_EQ(first(), ERROR_SUCCESS);
    for (int i = 1; i < 10; ++i)
        ASSERT_EQ(next(), ERROR_SUCCESS);
    script.reset();
    EXPECT_EQ(next(0), ERROR_NO_MORE_FILES) << "for no flags";
    EXPECT_EQ(script.calls(PLXGetNodeList), 1);
    EXPECT_EQ(next(), ERROR_SUCCESS);
    EXPECT_EQ(site.nameOf(entry.tszPathName), names[10]);

    for (int i = 11; i < 20; ++i)
        ASSERT_EQ(next(), ERROR_SUCCESS);
    script.on(PLXCloneAuthContext).fail(PLX_PARSE_NO_SESSION);
    EXPECT_EQ(next(), ERROR_INVALID_PARAMETER) << "without a session to ask with";
    MelkoFindClose(root);
}

TEST_F(NasListing, AlsoWhileTheCallerDeletesEntries)
{
    for (const bool byIndex : {false, true}) {
        if (byIndex)
            dropBookmarks();
        for (const int every : {1, 3}) {
            const Names names = fill(65);
            int seen = 0;
            const Listing listing = list([&](const std::string &name) {
                if (++seen % every != 0)
                    return;
                site.remove(name);
                MelkoUpdateFindFileIndex(root, 1);
            });
            EXPECT_THAT(listing, FieldsAre(names, ERROR_NO_MORE_FILES)) << byIndex << every;
        }
    }
}

TEST_F(NasListing, AndWhileOthersAddAndDeleteThem)
{
    Names names = fill(50);
    const Listing listing = list([&](const std::string &name) {
        site.remove(name);
        site.remove("file130");
        site.write("a-" + name + "-a", "");
        site.write("a-" + name + "-b", "");
    });
    std::erase(names, "file130");
    EXPECT_THAT(listing, FieldsAre(names, ERROR_NO_MORE_FILES));
}

TEST_F(NasListing, DescribesAnEntryAndLeavesOtherFieldsAlone)
{
    site.write("a", "12345", kLongAgo);
    site.makeFolder("b");
    script.on(PLXGetNodeList).after([](NasCall &call) {
        (*call.argument<_PLX_PATH_INFORMATION ***>())[0]->bFlag = 9;
    });
    constexpr uint32_t kAll = ~MELKO_FILE_INFO_FLAG_LIST_MODE;

    ASSERT_EQ(first(kAll), ERROR_SUCCESS);
    EXPECT_EQ(entry.tszPathName, site.at("a"));
    EXPECT_THAT(std::tie(entry.llFileSize, entry.llLastWriteTime, entry.dwFileAttributes,
                         entry.dwAccessRight, entry.bRemoteFlag),
                FieldsAre(5, kLongAgo, 0u, MELKO_ACCESS_RIGHT_READ_WRITE, 9));
    ASSERT_EQ(next(kAll & ~MELKO_FILE_INFO_FLAG_SIZE), ERROR_SUCCESS);
    EXPECT_EQ(entry.tszPathName, site.at("b/"));
    EXPECT_EQ(entry.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(entry.llFileSize, 5);
    EXPECT_STREQ(entry.tszFileName, L"a");

    EXPECT_EQ(first(), kUnknown) << "the listing is still open";
    MelkoFindClose(root);
    ASSERT_EQ(first(~0u), ERROR_SUCCESS);
    EXPECT_EQ(entry.tszPathName, site.at("b/")) << "folders only";
}

TEST_F(NasListing, AnEntrysUrlIsRightWhateverTheRoot)
{
    site.write("sub/file", "");
    for (const char *rootPath : {"", "Public", "Public/", "Public/sync/sub", "Public/sync/sub/"}) {
        const NasConnection rooted(nas.url(rootPath));
        const Opened sub(rooted, site.at("sub/"), kFolder);
        EXPECT_EQ(MelkoFindFirstFile(sub, MELKO_FILE_INFO_FLAG_PATH, L"*", 0, false, {}, &entry),
                  ERROR_SUCCESS);
        EXPECT_EQ(entry.tszPathName, site.at("sub/file")) << rootPath;
    }
}

TEST_F(NasListing, AboveTheSharesItListsThose)
{
    nas.top.makeFolder("Photos");
    nas.top.write("stray file", "");
    const std::wstring origin = L"http://" + nas.host + L":8080";
    const NasConnection top(origin);
    const auto listShares = [&] { return listFolder(top, origin); };

    EXPECT_THAT(listShares(), FieldsAre(ElementsAre("Photos/", "Public/"), ERROR_NO_MORE_FILES));
    expectResults(PLXGetFolderList, [&] { return listShares().end; },
                  {{kHeard, PLX_STATUS_OK, ERROR_NO_MORE_FILES},
                   {kHeard, PLX_ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
                   {kUnreachable, PLX_STATUS_OK, ERROR_BAD_NETPATH},
                   {kBroken, PLX_STATUS_OK, kUnknown}});
}

TEST_F(NasListing, AFailedPageIsNeverTheEnd)
{
    fill(30);
    for (const int page : {1, 2}) {
        for (const uint32_t parse : {kUnreachable, kTimedOut, kBroken}) {
            for (const uint32_t status : {PLX_STATUS_OK, PLX_ERROR_FILE_NOT_FOUND,
                                          PLX_ERROR_PATH_NOT_FOUND, PLX_ERROR_NO_MORE_ENTRIES}) {
                script.reset();
                script.on(PLXGetNodeList).from(page).reply(parse, status);
                EXPECT_THAT(list(), FieldsAre(SizeIs(20 * (page - 1)), kUnknown))
                    << parse << ", " << status;
                EXPECT_EQ(script.calls(PLXGetNodeList) - (page - 1), parse == kTimedOut ? 30
                                                                     : parse == kBroken ? 15
                                                                                        : 5);
            }
        }
    }
}

TEST_F(NasListing, AfterAFailedPageItGoesOnWhereItWas)
{
    fill(2);
    pageSize = 1;
    ASSERT_EQ(first(), ERROR_SUCCESS);
    // The page is made and the index moves, but the answer is lost.
    script.on(PLXGetNodeList).after([](NasCall &call) { call.result = kBroken; });
    EXPECT_EQ(next(), kUnknown);
    EXPECT_EQ(next(), kUnknown);

    script.reset();
    EXPECT_EQ(next(), ERROR_SUCCESS);
    EXPECT_EQ(entry.tszPathName, site.at("file101"));
    EXPECT_EQ(next(), ERROR_NO_MORE_FILES);
}

TEST_F(NasListing, NorIsACancelOrALostSession)
{
    script.on(PLXGetNodeList).times(1).after([&] { cancel = true; });
    EXPECT_EQ(list().end, kUnknown) << "of an empty folder";

    fill(3);
    cancel = false;
    EXPECT_EQ(list([&](auto &) { cancel = true; }).end, kUnknown);

    cancel = false;
    auto &backend = *static_cast<CVConnection *>(connection.handle);
    EXPECT_EQ(list([&](auto &) { backend.Close(true); }).end, kUnknown);
    EXPECT_EQ(backend.Open({site.at().c_str(), kNasUser, kNasPassword}), ERROR_SUCCESS);
}

TEST_F(NasListing, PagesThatTimeOutGetSmallerForTheWholeConnection)
{
    const Names names = fill(50);
    MelkoUpdateIPConnectType(connection, {});
    std::vector<uint32_t> sizes;
    script.on(PLXGetNodeList).times(3).fail(kTimedOut);
    script.on(PLXGetNodeList).before([&](NasCall &call) {
        sizes.push_back(call.argument<uint32_t>(2));
    });

    EXPECT_THAT(list(), FieldsAre(names, ERROR_NO_MORE_FILES));
    EXPECT_THAT(sizes, ElementsAre(40, 40, 40, 20, 20, 20));
}

TEST_F(NasListing, PassesOverNamesThatWouldLeadElsewhere)
{
    const std::vector<std::wstring> kSent = {L"",     L".",     L"..",      L"good",
                                             L"../x", L"a/b",   L"..\\x",   L"a\\..\\..\\x",
                                             L"/",    L"..two", L"last\\.."};
    fill(int(kSent.size()));
    pageSize = 2;
    std::size_t sent = 0;
    script.on(PLXGetNodeList).after([&](NasCall &call) {
        for (auto *item :
             std::span(*call.argument<_PLX_PATH_INFORMATION ***>(), *call.argument<uint32_t *>(3)))
            Dravik::copyToField(item->tszName, kSent.at(sent++));
    });
    const LogLines log;

    EXPECT_THAT(list(), FieldsAre(ElementsAre("good", "..two"), ERROR_NO_MORE_FILES));
    EXPECT_EQ(log.count("invalid entry name"), 9);
}

} // namespace
