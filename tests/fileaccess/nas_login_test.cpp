#include "nassession.h"

#include "remote/VPortlexConnection.h"

#include <thread>

using namespace testing;

namespace {

class NasFirstLogin : public NasSession
{
protected:
    NasFirstLogin()
    {
        const auto info = NasConnection(nas.url()).information(MELKO_CONNECTION_INFO_FLAG_UID);
        known = {.nasUid = info->tszUID, .nasSuid = info->tszSUID, .cancel = &cancel};
        script.reset();
    }

    uint32_t logIn(const NasLogin &login = {}) { return NasConnection(nas.url(), login).result; }

    NasLogin known; ///< Of a client that has met this NAS before.
};

TEST_F(NasFirstLogin, ProbesLogsInAndOutAndLogsNoSecret)
{
    const LogLines log;
    std::wstring sid;
    {
        const NasConnection connection(nas.url(), known);
        EXPECT_TRUE(connection.sameNas);
        EXPECT_EQ(script.story(), (Story{"PLXGetNASUserUID", "KeldoLogin", "KeldoActivateSid"}));
        EXPECT_EQ(MelkoGetConnectionPathName(connection), nas.url());
        sid = connection.information(MELKO_CONNECTION_INFO_FLAG_SID)->tszSID;
        EXPECT_EQ(validate(connection, Relogin::Never, sid.c_str()), kUsable);
        EXPECT_EQ(validate(connection, Relogin::Always), kUsable);
        EXPECT_EQ(NasScript::openSessions(), 1);
    }
    EXPECT_EQ(NasScript::openSessions(), 0);
    EXPECT_GT(log.count("KeldoLogin"), 0);
    EXPECT_EQ(log.count(Dravik::toUtf8(kNasPassword)), 0);
    EXPECT_EQ(log.count(Dravik::toUtf8(sid)), 0);
}

TEST_F(NasFirstLogin, ReadsTheUrl)
{
    nas.serve(L"nas", kHttpPort);
    nas.serve(L"nas", kHttpsPort);
    nas.serve(L"nas", 65535);
    const std::pair<LPCTSTR, LPCTSTR> kUrls[] = {
        {L"http://nas/Public", L"http://nas:8080/Public"},
        {L"HTTPS://nas/Public/a%20%23b", L"https://nas:443/Public/a #b"},
        {L"http://nas:443", L"http://nas:443"},
        {L"http://nas:65535/Public", L"http://nas:65535/Public"},
    };
    for (const auto &[given, used] : kUrls)
        EXPECT_EQ(MelkoGetConnectionPathName(NasConnection(given)), used);

    script.reset();
    for (LPCTSTR url : {L"ftp://nas:8080/Public", L"http://nas:port/", L"/Public"})
        EXPECT_EQ(NasConnection(url).result, MELKO_ERROR_UNKNOWN) << url;
    EXPECT_EQ(logIn({.user = L""}), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(script.exchanges(), 0);
}

TEST_F(NasFirstLogin, AWrongPasswordIsTriedAgainOnlyAtAKnownNas)
{
    const Pauses pauses;
    EXPECT_EQ(logIn({.password = L"guess"}), MELKO_ERROR_LOGIN_FAILED);
    EXPECT_EQ(script.calls(KeldoLogin), 1);

    script.reset();
    known.password = L"guess";
    EXPECT_EQ(logIn(known), MELKO_ERROR_LOGIN_FAILED);
    EXPECT_EQ(script.calls(KeldoLogin), 6);
    EXPECT_EQ(pauses.milliseconds(), std::vector(10, 2000));
}

TEST_F(NasFirstLogin, EachLoginStatusHasItsCode)
{
    const std::pair<int, int> kCodes[] = {
        {-2, -10},  {-40, -26}, {-12, -5},  {-10, -4},  {-9, -3},   {-11, -6},  {-8, -7},
        {-13, -11}, {-14, -12}, {-36, -22}, {-24, -18}, {-17, -23}, {-37, -25}, {-99, 1326}};
    for (const auto &[status, code] : kCodes) {
        script.on(KeldoLogin).refuse(status);
        EXPECT_EQ(int(logIn()), code) << status;
    }
}

TEST_F(NasFirstLogin, ANasOutOfReachIsToldFromANetworkThatIsDown)
{
    script.on(KeldoLogin).fail(PLX_PARSE_UNREACHABLE);
    EXPECT_EQ(logIn(), MELKO_ERROR_LOGIN_BAD_NETPATH);
    nas.stop();
    EXPECT_EQ(logIn(), MELKO_ERROR_LOGIN_BAD_NETPATH);
    const NetworkDown down;
    EXPECT_EQ(logIn(), MELKO_ERROR_LOGIN_NETWORK_UNREACHABLE);
}

TEST_F(NasFirstLogin, AFailedProbeIsMadeThreeTimes)
{
    script.on(PLXGetNASUserUID).times(2).fail();
    EXPECT_EQ(logIn(), ERROR_SUCCESS);
    script.on(PLXGetNASUserUID).times(3).fail(PLX_PARSE_XML_HTTPTRAN_QUERY_HTTP_HEADER_FAIL);
    EXPECT_EQ(logIn(), ERROR_LOGON_FAILURE);
    script.on(PLXGetNASUserUID).fail(PLX_PARSE_PROBE_REFUSED);
    EXPECT_EQ(logIn(), MELKO_ERROR_LOGIN_PLAIN_REFUSED);
    EXPECT_EQ(logIn(known), MELKO_ERROR_LOGIN_PLAIN_REFUSED);
    EXPECT_EQ(script.calls(PLXGetNASUserUID), 3 + 3 + 1 + 1);
}

TEST_F(NasFirstLogin, ThePasswordGoesToNoOtherNasThanTheExpected)
{
    const ServedNas other;
    const NasConnection stranger(other.url(), known);
    EXPECT_EQ(stranger.result, ERROR_LOGON_FAILURE);
    EXPECT_FALSE(stranger.sameNas);
    EXPECT_EQ(logIn({.nasUid = L"an earlier one", .nasSuid = known.nasSuid}),
              MELKO_ERROR_NAS_UID_MISMATCH);
    EXPECT_EQ(script.calls(KeldoLogin), 0);

    std::ranges::transform(known.nasUid, known.nasUid.begin(), ::towupper);
    known.nasUid += L"only 32 characters count";
    EXPECT_EQ(logIn(known), ERROR_SUCCESS);
}

TEST_F(NasFirstLogin, WaitsForAKnownNasToBootUnlessCancelled)
{
    const auto booting = [](_PLX_USER_UID &identity) { identity.bBooting = true; };
    {
        const Pauses pauses;
        disguise(booting, 1);
        script.on(PLXGetNASUserUID).nth(2).after([](NasCall &call) {
            // Half way up, it knows only its SUID.
            call.argument<_PLX_USER_UID *>()->bBooting = true;
            call.argument<_PLX_USER_UID *>()->tszUID[0] = L'\0';
        });
        EXPECT_EQ(logIn(known), ERROR_SUCCESS);
        EXPECT_EQ(pauses.milliseconds(), std::vector(2, 5000));
    }
    const Pauses pauses([&] { cancel = true; });
    disguise(booting);
    EXPECT_EQ(logIn(), ERROR_SUCCESS);
    EXPECT_EQ(logIn(known), ERROR_REQUEST_ABORTED);
    EXPECT_EQ(pauses.milliseconds().size(), 1u);
}

TEST_F(NasFirstLogin, RefusesANasThatIsNotFitToSyncWith)
{
    const struct
    {
        _PLX_USER_UID says;
        uint32_t whenKnown, whenNew;
    } kCases[] = {
        {{.bMigrating = true, .bKeldoLogin = true}, MELKO_ERROR_NAS_MIGRATING, ERROR_SUCCESS},
        {{.bRecovering = true, .bKeldoLogin = true}, MELKO_ERROR_NAS_RECOVERING, ERROR_SUCCESS},
        {{.bKeldoLogin = true, .tszNASVersion = L"10.1"},
         MELKO_ERROR_VERSION_UTILITY_UPGRADE,
         MELKO_ERROR_VERSION_UTILITY_UPGRADE},
        {{.bKeldoLogin = true, .tszNASVersion = L"5.9"}, ERROR_SUCCESS, ERROR_SUCCESS},
        {{.bKeldoLogin = true, .tszNASVersion = L"10."}, ERROR_SUCCESS, ERROR_SUCCESS},
        {{.tszNASVersion = L"4.0"},
         MELKO_ERROR_KELDO_ZARN_NOT_EXIST,
         MELKO_ERROR_KELDO_ZARN_NOT_EXIST},
        {{.tszNASVersion = L"3.9"}, ERROR_SUCCESS, ERROR_SUCCESS},
    };
    known.appVersion = L"5.0";
    for (const auto &c : kCases) {
        SCOPED_TRACE(&c - kCases);
        script.reset();
        disguise([&](_PLX_USER_UID &identity) {
            identity = c.says;
            Dravik::copyToField(identity.tszUID, known.nasUid);
            Dravik::copyToField(identity.tszSUID, known.nasSuid);
        });
        EXPECT_EQ(logIn(known), c.whenKnown);
        EXPECT_EQ(logIn({.appVersion = L"5.0"}), c.whenNew);
    }
}

TEST_F(NasFirstLogin, ANasWithoutTheSyncPackageGetsThePlainLogin)
{
    offerOnlyThePlainLogin();
    EXPECT_EQ(validate(NasConnection(nas.url()), Relogin::Always), kUsable);
    EXPECT_EQ(script.calls(PLXLogin), 2);
    EXPECT_EQ(script.calls(PLXLogout), 2);
    EXPECT_EQ(script.calls(KeldoLogin) + script.calls(KeldoLogout), 0);
}

TEST_F(NasFirstLogin, ALiveSessionStandsInForThePassword)
{
    const NasConnection first(nas.url());
    const auto info =
        first.information(MELKO_CONNECTION_INFO_FLAG_SID | MELKO_CONNECTION_INFO_FLAG_SLAVE_ID);

    EXPECT_EQ(logIn({.password = L"", .liveSid = info->tszSID, .liveSlaveId = info->tszSlaveID}),
              ERROR_SUCCESS);
    EXPECT_EQ(logIn({.password = L"", .liveSid = info->tszSID, .liveSlaveId = L"guess"}),
              MELKO_ERROR_LOGIN_FAILED);
    EXPECT_EQ(logIn({.liveSid = L"stale", .liveSlaveId = L"stale"}), ERROR_SUCCESS);
}

TEST_F(NasFirstLogin, ALoginThatFailsHalfWayLeavesNoSession)
{
    script.on(PLXGetSlaveID).fail();
    EXPECT_EQ(logIn(), MELKO_ERROR_UNKNOWN);
    script.on(KeldoActivateSid).refuse(PLX_STATUS_FAILED);
    EXPECT_EQ(logIn(known), MELKO_ERROR_LOGIN_FAILED);
    EXPECT_EQ(script.calls(KeldoLogout), 1 + 6);
    EXPECT_EQ(NasScript::openSessions(), 0);
}

TEST_F(NasFirstLogin, HandsBackTheAddressesThatTheNasNames)
{
    redirect();
    const NasConnection connection(nas.url());
    EXPECT_EQ(connection.result, MELKO_ERROR_USE_ALTERNATE_ADDRESS);
    EXPECT_THAT(connection.domainList,
                FieldsAre(81, 82, 83, 84, StrEq(L"lan"), StrEq(L"text"), StrEq(L"wan2"), StrEq(L""),
                          StrEq(L"other"), StrEq(L"wan1")));
}

TEST_F(NasFirstLogin, HandsBackAProxyThatWantsALogin)
{
    script.on(PLXGetNASUserUID).instead([](NasCall &call) {
        *call.argument<_PLX_PROXY_INFO *>() = {.dwProxyPort = 3128, .tszProxyServer = L"proxy"};
        call.result = PLX_PARSE_PROXY_AUTH_REQUIRED;
    });
    const NasConnection connection(nas.url());
    EXPECT_EQ(connection.result, MELKO_ERROR_PROXY_AUTH_REQ);
    EXPECT_EQ(connection.proxy.dwProxyPort, 3128u);
    EXPECT_STREQ(connection.proxy.tszProxyServer, L"proxy");
}

TEST_F(NasFirstLogin, EachArgumentReachesTheNasClientInItsPlace)
{
    uint32_t timeoutMs = 77;
    script.on(KeldoLogin).before([&](NasCall &call) {
        std::wstring texts;
        for (int i = 1; i <= 10; ++i)
            texts += call.text(i) + L' ';
        EXPECT_EQ(texts, L"alice open-sesame pc user-uid agent proxy p-user p-word A B ");
        EXPECT_EQ(call.argument<uint32_t>(0), 5u) << "the device type";
        EXPECT_EQ(call.argument<uint32_t>(2), 3u) << "the proxy type";
        EXPECT_EQ(call.argument<uint32_t *>(), &timeoutMs);
        EXPECT_EQ(call.argument<bool *>(), &cancel);
    });
    HANDLE connection = nullptr;
    ASSERT_EQ(MelkoOpenConnection(MELKO_CONNECTION_TYPE_PORTLEX, 0, nas.url().c_str(), kNasUser,
                                  kNasPassword, 3, L"proxy", L"p-user", L"p-word", L"pc",
                                  L"user-uid", 9, 0, {}, {}, {}, &cancel, L"1.0", L"B", L"agent",
                                  L"A", {}, {}, &timeoutMs, &connection, {}, {}),
              ERROR_SUCCESS);
    EXPECT_EQ(script.calls(KeldoLogin), 1);
    EXPECT_EQ(MelkoCloseConnection(connection, false), ERROR_SUCCESS);
}

TEST_F(NasFirstLogin, OnlyASlaveAwareCloseLetsTheNasRememberTheSlave)
{
    std::vector<bool> entirely;
    script.on(KeldoLogout).before([&](NasCall &call) {
        entirely.push_back(call.argument<bool>());
    });
    for (const bool slaveAware : {false, true}) {
        NasConnection connection(nas.url());
        MelkoCloseConnection(std::exchange(connection.handle, nullptr), slaveAware);
    }
    EXPECT_THAT(entirely, ElementsAre(true, false));
}

/// A session that has been opened, and the ways to renew it in place.
class NasRelogin : public NasSession
{
protected:
    explicit NasRelogin(uint32_t flags = 0) : connection(nas.url(), {.flags = flags})
    {
        script.reset();
    }

    std::wstring sid() const
    {
        return connection.information(MELKO_CONNECTION_INFO_FLAG_SID)->tszSID;
    }
    CVPortlexConnection &object() const
    {
        return dynamic_cast<CVPortlexConnection &>(*static_cast<CVConnection *>(connection.handle));
    }

    const NasConnection connection;
};

TEST_F(NasRelogin, ValidationRenewsALostSessionWhereAllowed)
{
    const std::wstring first = sid();
    EXPECT_EQ(validate(connection, Relogin::IfNeeded), kUsable);
    EXPECT_FALSE(reconnected);

    script.on(PLXGetFolderInformation).times(2).fail(PLX_PARSE_NO_SESSION);
    EXPECT_EQ(validate(connection), unusable(MELKO_ERROR_UNKNOWN));
    EXPECT_EQ(validate(connection, Relogin::IfNeeded), kUsable);
    EXPECT_TRUE(reconnected);
    EXPECT_NE(sid(), first);
    EXPECT_EQ(validate(connection, Relogin::Never, first.c_str()), unusable(MELKO_ERROR_UNKNOWN));
}

TEST_F(NasRelogin, TheOldSessionOutlivesAFailedOne)
{
    MelkoUpdateUserPassword(connection, L"guess");
    EXPECT_EQ(validate(connection, Relogin::Always), unusable(MELKO_ERROR_LOGIN_FAILED));
    EXPECT_EQ(validate(connection), kUsable);

    const Pauses pauses([&] { cancel = true; });
    EXPECT_EQ(object().Reconnect(&cancel), ERROR_REQUEST_ABORTED);
    EXPECT_EQ(script.calls(KeldoLogin), 6 + 1);
}

TEST_F(NasRelogin, ANewSessionWithoutItsSlaveIdLeavesTheWorkingOneInPlace)
{
    const std::wstring first = sid();
    script.on(PLXGetSlaveID).instead([](NasCall &) {}); // An answer without one.
    uint32_t error = 0;
    EXPECT_FALSE(
        MelkoReopenConnection(connection, {}, {}, nas.host.c_str(), {}, {}, 0, &error, {}));
    EXPECT_EQ(error, MELKO_ERROR_UNKNOWN);
    EXPECT_EQ(sid(), first);
    EXPECT_EQ(validate(connection), kUsable);
    EXPECT_EQ(NasScript::openSessions(), 1);
}

TEST_F(NasRelogin, StoppingAThreadThatNeverRanAsksNothingOfIt)
{
    EXPECT_EQ(object().StopKeepAliveThread(), MELKO_ERROR_UNKNOWN);
    KeepAliveThread thread;
    thread.setConext(&object(), nullptr, nullptr);
    thread.start();
    thread.wait();
    EXPECT_EQ(script.story(), Story{"PLXGetFolderList"}) << "it was not told to stop";
}

TEST_F(NasRelogin, RefusesAnotherNasAtTheSameAddress)
{
    ServedNas other;
    nas.stop();
    other.serve(nas.host);
    EXPECT_EQ(validate(connection, Relogin::IfNeeded), unusable(ERROR_LOGON_FAILURE));
    EXPECT_EQ(script.calls(KeldoLogin), 0);
}

TEST_F(NasRelogin, WaitsAWhileForTheRoot)
{
    nas.top.rename("Public", "not mounted yet");
    {
        const Pauses pauses;
        EXPECT_EQ(validate(connection, Relogin::IfNeeded), unusable(ERROR_PATH_NOT_FOUND));
        EXPECT_EQ(pauses.milliseconds(), std::vector(5, 500));
    }
    const Pauses pauses([&] { nas.top.rename("not mounted yet", "Public"); });
    EXPECT_EQ(validate(connection, Relogin::Always), kUsable);
}

TEST_F(NasRelogin, NewSettingsTakeEffect)
{
    nas.serve(nas.host, 8443, L"new");
    EXPECT_EQ(MelkoUpdateUserPassword(connection, L"new"), ERROR_SUCCESS);
    EXPECT_EQ(MelkoUpdateUserPassword(connection, nullptr), ERROR_INVALID_PARAMETER);
    MelkoUpdateSecureConnection(connection, true);
    MelkoUpdatePort(connection, 8443);
    MelkoComputerName(connection, L"laptop");
    MelkoComputerName(connection, L"");
    script.on(KeldoLogin).before([](NasCall &call) { EXPECT_TRUE(call.mentions(L"laptop")); });

    EXPECT_EQ(MelkoGetConnectionPathName(connection), nas.url());
    EXPECT_EQ(validate(connection, Relogin::IfNeeded), kUsable);
    EXPECT_EQ(MelkoGetConnectionPathName(connection), L"https://" + nas.host + L":8443/Public");
    EXPECT_EQ(validate(connection, Relogin::Always), kUsable);
}

TEST_F(NasRelogin, AProxyThatARequestDetectsJoinsTheClientsOwnSettings)
{
    EXPECT_EQ(MelkoSetProxyInfo(connection, 2, L"given", L"user", L"word"), 1u);
    EXPECT_EQ(script.calls(PLXSetProxyContext), 1);
    script.on(PLXAutoProxyContextUpdate).instead([](NasCall &call) { call.result = true; });
    script.on(PLXSetAutoProxyContext).instead([](NasCall &call) {
        *call.argument<_PLX_PROXY_INFO *>() = {9, 3128, L"detected", L"extra", 0, L"x", L"x"};
        call.result = true;
    });
    validate(connection);

    _MELKO_PROXY_INFO proxy{};
    EXPECT_EQ(MelkoGetProxyInfo(connection, &proxy), 1u);
    EXPECT_THAT(proxy, FieldsAre(2, 3128, StrEq(L"detected"), StrEq(L"extra"), 0, StrEq(L"user"),
                                 StrEq(L"word")));
}

TEST_F(NasRelogin, ARunningRequestFinishesOnItsOwnSessionAndAddress)
{
    nas.serve(L"another-and-much-longer-address.test");
    script.on(PLXGetFolderInformation).nth(1).before([&](NasCall &call) {
        EXPECT_TRUE(MelkoReopenConnection(
            connection, {}, {}, L"another-and-much-longer-address.test", {}, {}, 0, {}, {}));
        EXPECT_EQ(call.text(0), nas.host);
    });
    EXPECT_EQ(validate(connection), kUsable);
    EXPECT_EQ(NasScript::openSessions(), 1);
}

TEST_F(NasRelogin, RequestsOfOtherThreadsDoNotNotice)
{
    const auto ask = [&] {
        for (int i = 0; i < 200; ++i)
            connection.information(MELKO_CONNECTION_INFO_FLAG_PATH
                                   | MELKO_CONNECTION_INFO_FLAG_ACCESS_RIGHT);
    };
    const std::jthread one(ask), two(ask);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(validate(connection, Relogin::Always), kUsable);
}

class NasKeepAlive : public NasRelogin
{
protected:
    NasKeepAlive() : NasRelogin(MELKO_OPEN_CONNECTION_FLAG_KEEP_ALIVE) {}
};

TEST_F(NasKeepAlive, TheThreadOfAConnectionAsksNothing)
{
    EXPECT_EQ(object().StopKeepAliveThread(), ERROR_SUCCESS) << "it was started";
    EXPECT_EQ(script.exchanges(), 0);
    EXPECT_EQ(CVPortlexConnection({}).StopKeepAliveThread(), MELKO_ERROR_UNKNOWN);
}

TEST_F(NasKeepAlive, AProbeRenewsALostSession)
{
    EXPECT_TRUE(object().CheckSessionAlive());
    {
        const NetworkDown down;
        EXPECT_FALSE(object().CheckSessionAlive());
    }
    EXPECT_EQ(script.story(), Story{"PLXGetFolderList"});

    const std::wstring first = sid();
    script.on(PLXGetFolderList).fail(PLX_PARSE_NO_SESSION);
    KeepAliveThread thread;
    thread.setConext(&object(), nullptr, nullptr); // With nothing to sleep on, it probes once.
    thread.start();
    thread.wait();
    EXPECT_NE(sid(), first);
}

} // namespace
