#include "nassession.h"

#include <cstdlib>

using namespace testing;

namespace {

constexpr uint16_t kTunnelPort = 4040;
using Address = _MELKO_CONNECT_ADDR_PORT;
using Hosts = std::vector<std::wstring>;

Address address(uint32_t kind, const std::wstring &host, uint32_t state = MELKO_ADDRESS_STATE_NEW)
{
    Address entry{kind, 0, state};
    host.copy(entry.tszAddress, host.size());
    return entry;
}

Address withPort(Address entry, uint32_t port)
{
    entry.dwPort = port;
    return entry;
}

const Address kLan = address(MELKO_CONNECT_TYPE_LAN, L"lan");
const Address kWan = address(MELKO_CONNECT_TYPE_WAN, L"wan");
const Address kOther = address(MELKO_CONNECT_TYPE_OTHER, L"other");

/// A _MELKO_NAS_INFO with the records that it points to.
class NasInfo
{
public:
    explicit NasInfo(std::vector<Address> addresses = {})
        : records(std::move(addresses)),
          m_info(static_cast<_MELKO_NAS_INFO *>(
              std::calloc(1, sizeof(_MELKO_NAS_INFO) + records.size() * sizeof(Address *))))
    {
        for (Address &record : records)
            m_info->pAddresses[m_info->dwAddressCount++] = &record;
    }
    NasInfo(const NasInfo &) = delete;
    ~NasInfo() { std::free(m_info); }

    operator _MELKO_NAS_INFO *() const { return m_info; }
    _MELKO_NAS_INFO *operator->() const { return m_info; }

    std::vector<Address> records;

private:
    _MELKO_NAS_INFO *const m_info;
};

/// A connection to the address "home", where the NAS has stopped answering. Its LAN port is 81
/// and its WAN port 83.
class NasFailover : public NasSession
{
protected:
    NasFailover()
    {
        const NasInfo ports;
        ports->dwLanPort = 81;
        ports->dwWanPort = 83;
        MelkoAccessNASInfo(connection, MELKO_NAS_INFO_FLAG_PORTS, false, ports);
        nas.stop();
        script.on(PLXGetNASUserUID).before([this](NasCall &call) {
            probed.push_back(call.text(0) + L':' + std::to_wstring(call.argument<uint16_t>()));
        });
    }

    void setList(std::vector<Address> addresses, uint32_t flags = MELKO_NAS_INFO_FLAG_ADDRESS_LIST)
    {
        EXPECT_EQ(MelkoAccessNASInfo(connection, flags, false, NasInfo(std::move(addresses))), 0u);
    }

    Hosts list() const
    {
        const NasInfo count;
        MelkoAccessNASInfo(connection, MELKO_NAS_INFO_FLAG_ADDRESS_COUNT, true, count);
        const NasInfo info{std::vector<Address>(count->dwAddressCount)};
        MelkoAccessNASInfo(connection, MELKO_NAS_INFO_FLAG_ADDRESS_LIST, true, info);
        Hosts hosts;
        for (const Address &record : info.records)
            hosts.push_back(record.tszAddress);
        return hosts;
    }

    Verdict reopen(LPCTSTR host = nullptr)
    {
        probed.clear();
        Verdict verdict;
        verdict.isUsable =
            MelkoReopenConnection(connection, {}, {}, host, {}, cancelFlag,
                                  reinterpret_cast<uint64_t>(this), &verdict.error, openTunnel);
        return verdict;
    }

    static void openTunnel(_MELKO_TUNNEL_INFO *request)
    {
        auto &test = *reinterpret_cast<NasFailover *>(request->llContext);
        ++test.tunnelRequests;
        request->dwPort = test.tunnelPort;
    }

    std::wstring url() const { return MelkoGetConnectionPathName(connection); }

    const NasConnection connection{(nas.serve(L"home"), L"http://home/Public")};
    bool *cancelFlag = &cancel;
    uint16_t tunnelPort = kTunnelPort;
    int tunnelRequests = 0;
    Hosts probed;
};

TEST_F(NasFailover, WalksTheListAndPutsTheAddressThatWorksFirst)
{
    setList({address(MELKO_CONNECT_TYPE_LAN, L"HOME"), kLan, kWan, kOther});
    nas.serve(L"wan", 83);
    const Pauses pauses;

    EXPECT_EQ(reopen(), kUsable);
    EXPECT_EQ(probed, (Hosts{L"home:8080", L"HOME:81", L"lan:81", L"wan:83"}));
    EXPECT_EQ(pauses.milliseconds(), std::vector(3, 5000));
    EXPECT_EQ(list(), (Hosts{L"wan", L"other", L"HOME", L"lan"}));
    EXPECT_EQ(url(), L"http://wan:83/Public");
    EXPECT_EQ(tunnelRequests, 0);
    EXPECT_EQ(NasScript::openSessions(), 1);
}

TEST_F(NasFailover, TakesTheTunnelLastAndLeavesItForABetterWay)
{
    setList({kWan, kOther});
    nas.serve(L"127.0.0.1", kTunnelPort);
    EXPECT_EQ(reopen(), kUsable);
    EXPECT_EQ(probed, (Hosts{L"home:8080", L"wan:83", L"other:8080", L"127.0.0.1:4040"}));
    EXPECT_EQ(list(), (Hosts{L"wan", L"other"}));
    EXPECT_EQ(url(), L"http://127.0.0.1:4040/Public");

    setList({address(MELKO_CONNECT_TYPE_WAN, L"wan", MELKO_ADDRESS_STATE_UNUSABLE)});
    nas.serve(L"wan", 83);
    EXPECT_EQ(reopen(), kUsable);
    EXPECT_EQ(probed, Hosts{L"127.0.0.1:4040"});

    setList({kWan});
    EXPECT_EQ(reopen(), kUsable);
    EXPECT_EQ(probed, Hosts{L"wan:83"});
}

TEST_F(NasFailover, BeyondTheTunnelTheNasIsAskedAtItsOwnPort)
{
    const auto throughTheTunnel = [&] {
        nas.stop();
        nas.serve(L"127.0.0.1", kTunnelPort);
        setList({kWan});
        ASSERT_EQ(reopen(), kUsable);
        ASSERT_EQ(url(), L"http://127.0.0.1:4040/Public");
    };
    throughTheTunnel();
    nas.serve(L"given");
    EXPECT_EQ(reopen(L"given"), kUsable);
    EXPECT_EQ(probed, Hosts{L"given:8080"});

    throughTheTunnel();
    nas.serve(L"other");
    setList({withPort(address(MELKO_CONNECT_TYPE_OTHER, L"elsewhere"), 90), kOther});
    EXPECT_EQ(reopen(), kUsable);
    EXPECT_EQ(probed, (Hosts{L"elsewhere:90", L"other:8080"}));
    EXPECT_EQ(url(), L"http://other:8080/Public");
}

TEST_F(NasFailover, TriesTheCurrentHostFirstUnlessTheListKnowsBetter)
{
    const Address homeAsWan = address(MELKO_CONNECT_TYPE_WAN, L"home");
    const Address deadLan = address(MELKO_CONNECT_TYPE_LAN, L"lan", MELKO_ADDRESS_STATE_UNUSABLE);
    const std::pair<std::vector<Address>, LPCTSTR> kCases[] = {
        {{}, L"home:8080"},
        {{kWan}, L"home:8080"},
        {{kWan, kLan}, L"wan:83"},
        {{kLan, homeAsWan}, L"lan:81"},
        {{homeAsWan, kLan}, L"home:8080"},
        {{deadLan, homeAsWan}, L"home:8080"},
        {{kWan, address(MELKO_CONNECT_TYPE_LAN, L"home", MELKO_ADDRESS_STATE_UNUSABLE)}, L"wan:83"},
    };
    for (const auto &[addresses, first] : kCases) {
        setList(addresses);
        EXPECT_EQ(reopen(), unusable(MELKO_ERROR_LOGIN_BAD_NETPATH));
        EXPECT_EQ(probed.front(), first);
    }
}

TEST_F(NasFailover, AGivenHostIsTheOnlyOneTried)
{
    setList({kLan});
    nas.serve(L"lan", 81);
    EXPECT_EQ(reopen(L"given"), unusable(MELKO_ERROR_LOGIN_BAD_NETPATH));
    EXPECT_EQ(probed, Hosts{L"given:8080"});
    EXPECT_EQ(tunnelRequests, 0);
}

TEST_F(NasFailover, PassesAStrangerByAndKeepsItsSessionWhenAllFails)
{
    ServedNas stranger;
    stranger.serve(L"lan", 81);
    setList({kLan});
    tunnelPort = 0;
    script.on(KeldoLogin).before([] { ADD_FAILURE() << "a login at the wrong NAS"; });

    EXPECT_EQ(reopen(), unusable(ERROR_LOGON_FAILURE));
    EXPECT_EQ(probed, Hosts{L"lan:81"});
    EXPECT_EQ(tunnelRequests, 1);
    nas.serve(L"home");
    EXPECT_EQ(validate(connection), kUsable);
}

TEST_F(NasFailover, ARefusalByTheRightNasEndsTheSearch)
{
    setList({kLan, kWan});
    nas.serve(L"lan", 81, L"changed");
    nas.serve(L"wan", 83);
    const Pauses pauses;
    EXPECT_EQ(reopen(), unusable(MELKO_ERROR_LOGIN_FAILED));
    EXPECT_EQ(pauses.milliseconds(), std::vector(5 * 10, 500));

    disguise([](_PLX_USER_UID &identity) { identity.bMigrating = true; }, 1);
    EXPECT_EQ(reopen(), unusable(MELKO_ERROR_NAS_MIGRATING));
    disguise([](_PLX_USER_UID &identity) { identity.tszUID[0] = L'?'; }, 1);
    EXPECT_EQ(reopen(), unusable(MELKO_ERROR_NAS_UID_MISMATCH));
    EXPECT_EQ(probed, Hosts{L"lan:81"});
    EXPECT_EQ(tunnelRequests, 0);
}

TEST_F(NasFailover, InsistsAtTheRightNasOnlyForACallerWhoCanCancel)
{
    nas.serve(L"home");
    script.on(KeldoLogin).times(3).refuse(PLX_STATUS_REFUSED_9);
    EXPECT_EQ(reopen(), kUsable);
    EXPECT_EQ(probed, Hosts(4, L"home:8080"));

    script.on(KeldoLogin).refuse(PLX_STATUS_REFUSED_9);
    cancelFlag = nullptr;
    EXPECT_EQ(reopen(), unusable(MELKO_ERROR_LOGIN_BAD_NETPATH));
    EXPECT_EQ(probed, (Hosts{L"home:8080", L"127.0.0.1:4040"}));

    cancelFlag = &cancel;
    const Pauses pauses([&] { cancel = true; });
    EXPECT_EQ(reopen(), unusable(ERROR_REQUEST_ABORTED));
}

TEST_F(NasFailover, ACancelBetweenTwoAddressesEndsTheSearch)
{
    setList({kLan, kWan});
    nas.serve(L"wan", 83);
    const Pauses pauses([&] { cancel = true; });

    EXPECT_EQ(reopen(), unusable(MELKO_ERROR_LOGIN_BAD_NETPATH));
    EXPECT_EQ(probed, Hosts{L"lan:81"});
    EXPECT_EQ(list(), (Hosts{L"lan", L"wan"}));
    EXPECT_EQ(tunnelRequests, 0);
}

TEST_F(NasFailover, FollowsTheAddressesThatTheNasNames)
{
    nas.serve(L"home");
    nas.serve(L"wan2", 83);
    cancelFlag = nullptr;
    redirect(1);

    EXPECT_EQ(reopen(), kUsable);
    EXPECT_EQ(probed, (Hosts{L"home:8080", L"lan:81", L"wan1:83", L"wan2:83"}));
    EXPECT_EQ(list(), (Hosts{L"wan2", L"other", L"lan", L"wan1"}));
    const NasInfo ports;
    MelkoAccessNASInfo(connection, MELKO_NAS_INFO_FLAG_SSL_PORTS, true, ports);
    EXPECT_EQ(ports->dwLanSSLPort, 82u);
    EXPECT_EQ(ports->dwWanSSLPort, 84u);
}

TEST_F(NasFailover, MergedAddressesLeadTheList)
{
    setList({kLan, kWan, kOther});
    setList({address(MELKO_CONNECT_TYPE_OTHER, L"OTHER"), address(MELKO_CONNECT_TYPE_WAN, L"lan")},
            MELKO_NAS_INFO_FLAG_MERGE_ADDRESSES);
    EXPECT_EQ(list(), (Hosts{L"OTHER", L"lan", L"lan", L"wan"}));
    EXPECT_EQ(MelkoAccessNASInfo(connection, MELKO_NAS_INFO_FLAG_ADDRESS_COUNT, false, NasInfo()),
              MELKO_ERROR_UNKNOWN);
}

} // namespace
