/*
 * Serves a NAS folder in the test itself and drives it with the client's calls, checking who may
 * log in, how long a session holds and that no path leads out of the served folder. Each test has
 * its own connection and a clone of its session; the direct calls use the clone, so they can go on
 * after the connection has gone and show what the logout did.
 */
#include "keldoserve.h"
#include "support/nas.h"

#include <QFile>

#include <gmock/gmock.h>

using namespace testing;

namespace {

/// The NAS client by itself, on a clone of a connection's session.
class Serving : public Test
{
protected:
    Serving() { MelkoCloneConnectionInstance(*connection, &clone); }
    // Runs before the members are destroyed, so the clone goes before the NAS it belongs to; the
    // connection may be gone already.
    ~Serving() { PLXFreeAuthContext(clone); }

    /// The parse result of a harmless request.
    uint32_t ping(const std::wstring &host, uint16_t port = kHttpPort) const
    {
        _PLX_USER_UID identity{};
        return VantrelQueryUID(clone, host.c_str(), port, nullptr, &identity);
    }

    /// Calls a function whose last two arguments are the cancel flag and the status.
    template <typename Function, typename... Arguments>
    uint32_t statusOf(Function function, Arguments... arguments) const
    {
        uint32_t status = PLX_STATUS_NONE;
        // Two results are kept apart: the parse result must be good even for a refusal, which
        // comes back in the status.
        EXPECT_EQ(
            function(clone, nas.host.c_str(), kHttpPort, nullptr, arguments..., nullptr, &status),
            PLX_PARSE_OK);
        return status;
    }

    // The order matters: the NAS is made from the path of outside, and the connection from the URL
    // of the NAS; they go in reverse.
    const TempFolder outside;
    ServedNas nas{outside.path()};
    std::optional<NasConnection> connection{nas.url()};
    void *clone = nullptr;
};

TEST_F(Serving, NeedsAFolderAnAccountAndAFreeAddress)
{
    outside.write("file", "");
    const auto serve = [](const std::wstring &host, const std::wstring &folder, LPCTSTR user) {
        return KeldoServeFolder(host.c_str(), kHttpPort, folder.c_str(), user, L"word");
    };
    EXPECT_EQ(serve(L"new", outside.widePath("missing"), L"bob"), PLX_ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(serve(L"new", outside.widePath("file"), L"bob"), PLX_ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(serve(L"new", outside.widePath(), L""), PLX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(serve(nas.host, outside.widePath(), L"bob"), PLX_ERROR_ALREADY_EXISTS);
    // The first three calls named this address and failed, so nothing may be served at it.
    EXPECT_EQ(KeldoStopServing(L"new", kHttpPort), PLX_ERROR_FILE_NOT_FOUND);
}

TEST_F(Serving, AdmitsOnlyItsOwnAccount)
{
    const std::pair<LPCTSTR, LPCTSTR> kAccounts[] = {
        {L"admin", L"admin"}, {L"Alice", kNasPassword}, {kNasUser, L""}, {nullptr, nullptr}};
    for (const auto &[user, password] : kAccounts)
        EXPECT_EQ(NasConnection(nas.url(), {user, password}).result, MELKO_ERROR_LOGIN_FAILED);
}

TEST_F(Serving, ASessionIsGoodAtEachAddressOfItsNasUntilTheLogout)
{
    const ServedNas other;
    outside.link("alias", nas.top.path());
    ASSERT_EQ(KeldoServeFolder(L"alias", 1, outside.widePath("alias/").c_str(), kNasUser, L""), 0u);

    // Served as "alias" and asked for as "ALIAS": the session began at nas.host, and the link
    // leads to the same folder.
    EXPECT_EQ(ping(L"ALIAS", 1), PLX_PARSE_OK);
    EXPECT_EQ(ping(other.host), PLX_PARSE_NO_SESSION);
    EXPECT_EQ(KeldoStopServing(L"alias", 1), 0u);
    EXPECT_EQ(ping(L"alias", 1), PLX_PARSE_UNREACHABLE);

    EXPECT_EQ(ping(nas.host), PLX_PARSE_OK);
    // Destroying the connection logs out, which ends the session for its clone too.
    connection.reset();
    EXPECT_EQ(ping(nas.host), PLX_PARSE_NO_SESSION);
}

TEST_F(Serving, AFolderThatHasGoneIsOutOfReachAndNotEmpty)
{
    nas.top.remove("");
    EXPECT_EQ(ping(nas.host), PLX_PARSE_UNREACHABLE);
}

TEST_F(Serving, NoPathLeadsOutside)
{
    const Folder secrets = outside.subfolder("secrets");
    secrets.write("key", "secret");
    nas.share.write("mine", "mine");
    nas.share.link("link", secrets.path());
    nas.top.link("Linked", secrets.path());
    const std::wstring stolen = outside.widePath("stolen");
    QFile upload(nas.share.path("mine").c_str());
    ASSERT_TRUE(upload.open(QIODevice::ReadOnly));

    // Two ways climb by "..", as "/Public/../../secrets" goes one folder down and two up; two go
    // through links, inside the share and beside it.
    for (const std::wstring folder :
         {L"/../secrets", L"/Public/../../secrets", L"/Public/link", L"/Linked"}) {
        SCOPED_TRACE(PrintToString(folder));
        const std::wstring key = folder + L"/key", fresh = folder + L"/fresh";
        // A move is tried in both directions, since either end may lie outside.
        const uint32_t statuses[] = {
            statusOf(PLXDownloadFileToHandle, key.c_str(), stolen.c_str(), nullptr, nullptr,
                     nullptr, nullptr),
            statusOf(PLXUploadFilewithHandle, &upload, key.c_str(), nullptr, nullptr, true),
            statusOf(PLXSetFileTime, L"key", folder.c_str(), kLongAgo),
            statusOf(PLXCreateFile, fresh.c_str()),
            statusOf(PLXCreateFolder, folder.c_str(), L"fresh"),
            statusOf(PLXMovePath, L"/Public/mine", fresh.c_str()),
            statusOf(PLXMovePath, key.c_str(), L"/Public/fresh"),
            statusOf(PLXDeletePath, key.c_str()),
        };
        EXPECT_THAT(statuses, Each(PLX_ERROR_ACCESS_DENIED));
    }
    // Deleting a folder must take away the link in it and not follow it; the status is left
    // unchecked, as the contents of secrets tell.
    nas.share.link("folder/link", secrets.path());
    statusOf(PLXDeletePath, L"/Public/folder");

    EXPECT_EQ(secrets.contents(), (Folder::Contents{{"key", "secret"}}));
    EXPECT_FALSE(outside.has("stolen"));
}

TEST_F(Serving, LogsARefusedLoginWithoutThePassword)
{
    PLXInitialization(1, outside.widePath().c_str(), true, false);
    NasConnection(nas.url(), {.password = L"nearly-right"});
    EXPECT_THAT(outside.read("KeldoAPILog.log"),
                Optional(AllOf(HasSubstr("refused"), Not(HasSubstr("nearly-right")))));
    PLXClearLog();
    EXPECT_EQ(outside.read("KeldoAPILog.log"), "");
    PLXUnInitialization();
}

} // namespace
