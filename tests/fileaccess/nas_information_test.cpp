#include "nassession.h"

using namespace testing;

namespace {

class NasInformation : public NasSession
{
protected:
    uint32_t ask(uint32_t flags, HANDLE of = nullptr)
    {
        *info = {};
        return MelkoGetConnectionInformation(of ? of : connection.handle, flags, L"context",
                                             &cancel, info.get());
    }

    const NasConnection connection{nas.url()};
    const std::unique_ptr<_MELKO_CONNECTION_INFO> info = std::make_unique<_MELKO_CONNECTION_INFO>();
};

TEST_F(NasInformation, EveryFlagCanBeRead)
{
    for (uint32_t flag = 1; flag <= MELKO_CONNECTION_INFO_FLAG_TEVO_CGI; flag <<= 1) {
        constexpr uint32_t kUnassigned = 0x10;
        EXPECT_EQ(ask(flag), flag == kUnassigned ? MELKO_ERROR_UNKNOWN : ERROR_SUCCESS) << flag;
    }

    MelkoUpdateIsAdmin(connection, true);
    ASSERT_EQ(ask(~0u), ERROR_SUCCESS);
    EXPECT_EQ(info->tszPathName, nas.url());
    EXPECT_EQ(info->dwType, MELKO_CONNECTION_TYPE_PORTLEX);
    EXPECT_EQ(info->dwScheme, MELKO_SCHEME_PORTLEX);
    EXPECT_EQ(info->dwAccessRight, MELKO_ACCESS_RIGHT_READ_WRITE);
    EXPECT_EQ(info->tszHostName, nas.host);
    EXPECT_EQ(info->DomainList.tszAddress4, nas.host);
    EXPECT_EQ(info->DomainList.dwLanPort, kHttpPort);
    EXPECT_EQ(info->tszNASStaticInfo2, wide(std::filesystem::canonical(nas.top.path()).native()));
    EXPECT_STREQ(info->tszContextSID, info->tszSID);
    EXPECT_STREQ(info->tszNASVersion, info->tszVersionString1);
    EXPECT_STREQ(info->tszVetoFiles, L"");
    EXPECT_STREQ(info->tszHomePath, L"/");
    EXPECT_STREQ(info->tszComputerName, L"test-pc");
    EXPECT_STREQ(info->tszPassword, L"");
    EXPECT_TRUE(info->bIsAdmin);
    EXPECT_FALSE(info->bUseSSL);
    const std::set<std::wstring> ids{L"",          info->tszSID,  info->tszSlaveID,
                                     info->tszUID, info->tszSUID, info->tszIdentity3};
    EXPECT_EQ(ids.size(), 6u);
}

TEST_F(NasInformation, AQuestionIsAskedThreeTimesAndANasOutOfReachEndsTheQuery)
{
    const struct
    {
        uint32_t flag;
        NasFunction function;
        bool anyFailureEnds;
    } kQuestions[] = {
        {MELKO_CONNECTION_INFO_FLAG_VETO_FILES, PLXKeldoGetVetoFiles, true},
        {MELKO_CONNECTION_INFO_FLAG_NAS_STATIC_INFO, PLXKeldoGetNASStaticInfo, true},
        {MELKO_CONNECTION_INFO_FLAG_DOMAIN_LIST, PLXGetDomainIPList, true},
        {MELKO_CONNECTION_INFO_FLAG_ACCESS_RIGHT, PLXGetFolderInformation, false},
        {MELKO_CONNECTION_INFO_FLAG_VERSION, PLXGetVersion, false},
        {MELKO_CONNECTION_INFO_FLAG_HOME_PATH, PLXGetUserHomePath, false},
    };
    for (const auto &[flag, function, anyFailureEnds] : kQuestions) {
        SCOPED_TRACE(flag);
        const uint32_t andMore = flag | MELKO_CONNECTION_INFO_FLAG_HOST_NAME;
        script.reset();
        script.on(function).times(2).fail();
        EXPECT_EQ(ask(flag), ERROR_SUCCESS);
        script.on(function).fail();
        EXPECT_EQ(ask(flag), MELKO_ERROR_UNKNOWN);
        EXPECT_EQ(script.calls(function), 3 + 3);
        EXPECT_EQ(ask(andMore), anyFailureEnds ? MELKO_ERROR_UNKNOWN : ERROR_SUCCESS);

        script.on(function).fail(PLX_PARSE_UNREACHABLE);
        EXPECT_EQ(ask(andMore), ERROR_BAD_NETPATH);
        EXPECT_STREQ(info->tszHostName, L"");
        const NetworkDown down;
        EXPECT_EQ(ask(andMore), ERROR_NETWORK_UNREACHABLE);
        script.reset();
        script.on(function).fail();
        ask(flag);
        EXPECT_EQ(script.calls(function), 1);
    }
}

TEST_F(NasInformation, TheAccessRightIsThatOfTheRootItself)
{
    nas.share.makeFolder("sync/read-only");
    nas.share.setMode("sync/read-only", 0555);
    nas.top.makeFolder("missing");
    const Unprivileged user(nas.top);
    const auto validateRoot = [&](const char *root) {
        return validate(NasConnection(nas.url(root)));
    };

    EXPECT_EQ(validateRoot("Public"), kUsable);
    EXPECT_EQ(validateRoot("Public/sync"), kUsable);
    EXPECT_EQ(validateRoot("Public/sync/"), kUsable);
    EXPECT_EQ(validateRoot("Public/sync/read-only"), unusable(ERROR_SUCCESS));
    EXPECT_EQ(validateRoot("Public/missing"), unusable(ERROR_PATH_NOT_FOUND));

    script.on(PLXGetFolderInformation).fail(PLX_PARSE_PROXY_AUTH_REQUIRED);
    EXPECT_EQ(validate(connection), unusable(MELKO_ERROR_PROXY_AUTH_REQ));
}

TEST_F(NasInformation, ACancelledLookAtTheRootDoesNotPassForAMissingRight)
{
    cancel = true;
    EXPECT_EQ(validate(connection), unusable(ERROR_REQUEST_ABORTED));
}

TEST_F(NasInformation, WithoutARootTheHomeFolderAndTheSharesDecide)
{
    const NasConnection home(L"http://" + nas.host);
    EXPECT_EQ(validate(home), kUsable);
    script.on(PLXGetFolderList).refuse(PLX_ERROR_ACCESS_DENIED);
    EXPECT_EQ(validate(home), unusable(ERROR_ACCESS_DENIED));

    script.on(VantrelGetKeldoInformation).after([](NasCall &call) {
        call.argument<_PLX_KELDO_INFORMATION *>()->bHomeExists = false;
    });
    EXPECT_EQ(ask(MELKO_CONNECTION_INFO_FLAG_ACCESS_RIGHT, home), MELKO_ERROR_UNKNOWN);
    EXPECT_EQ(info->dwAccessRight, MELKO_ACCESS_RIGHT_NO_HOME);

    script.on(PLXCloneAuthContext).fail(PLX_PARSE_NO_SESSION);
    EXPECT_EQ(validate(home), unusable(MELKO_ERROR_UNKNOWN));
}

TEST_F(NasInformation, TheVetoListGetsTheRoomItAsksForWithinBounds)
{
    const auto answerWith = [&](std::size_t characters) {
        script.on(PLXKeldoGetVetoFiles).instead([=](NasCall &call) {
            if (std::exchange(*call.argument<uint32_t *>(), characters + 1) <= characters)
                call.result = PLX_PARSE_BUFFER_TOO_SMALL;
            else
                *std::fill_n(call.argument<wchar_t *>(), characters, L'v') = L'\0';
        });
    };
    answerWith(4095);
    EXPECT_EQ(ask(MELKO_CONNECTION_INFO_FLAG_VETO_FILES), ERROR_SUCCESS);
    EXPECT_EQ(info->tszVetoFiles, std::wstring(4095, L'v'));
    answerWith(4096);
    EXPECT_EQ(ask(MELKO_CONNECTION_INFO_FLAG_VETO_FILES), ERROR_INSUFFICIENT_BUFFER);
    script.on(PLXKeldoGetVetoFiles).fail(PLX_PARSE_BUFFER_TOO_SMALL);
    EXPECT_EQ(ask(MELKO_CONNECTION_INFO_FLAG_VETO_FILES), MELKO_ERROR_UNKNOWN);
}

TEST_F(NasInformation, WhatTheLoginDidNotTellIsAskedForOnce)
{
    constexpr uint32_t kFlags =
        MELKO_CONNECTION_INFO_FLAG_NAS_VERSION | MELKO_CONNECTION_INFO_FLAG_IDENTITY3;
    disguise([](_PLX_USER_UID &says) { says.tszNASVersion[0] = says.tszThirdID[0] = L'\0'; }, 1);
    const NasConnection terse(nas.url());
    const auto expected = connection.information(kFlags);

    script.reset();
    disguise([](_PLX_USER_UID &says) { says.tszUID[0] = L'?'; }, 1);
    EXPECT_EQ(ask(MELKO_CONNECTION_INFO_FLAG_NAS_VERSION, terse), MELKO_ERROR_UNKNOWN);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(ask(kFlags, terse), ERROR_SUCCESS);
        EXPECT_STREQ(info->tszNASVersion, expected->tszNASVersion);
        EXPECT_STREQ(info->tszIdentity3, expected->tszIdentity3);
    }
    EXPECT_EQ(script.story(), (Story{"PLXGetNASUserUID", "PLXGetNASUserUID", "VantrelQueryUID"}));
}

} // namespace
