/*
 * Serves a temporary folder under a host name used once per process, and logs tests in to it. The
 * set of addresses records what is being served, so that an address is served once and stopped
 * once. Living instances are counted, because leftover sessions and clones can be judged only when
 * no other NAS is in use.
 */
#include "nas.h"

#include "keldoserve.h"
#include "tree.h"

#include <gtest/gtest.h>

namespace {

// Never counted down, so that host names do not repeat: nas1.test, then nas2.test.
int s_served = 0; ///< So far.
int s_alive = 0;

} // namespace

ServedNas::ServedNas(const std::filesystem::path &parent)
    : top(parent), host(L"nas" + std::to_wstring(++s_served) + L".test")
{
    ++s_alive;
    serve();
}

ServedNas::~ServedNas()
{
    // Comes before the members go, while the served folder still exists.
    stop();
    if (--s_alive == 0) {
        EXPECT_EQ(NasScript::openSessions(), 0);
        EXPECT_EQ(NasScript::openClones(), 0);
    }
}

void ServedNas::serve(const std::wstring &atHost, uint16_t port, LPCTSTR password)
{
    // An address already served keeps its password until stop() has cleared the set.
    if (!m_addresses.emplace(atHost, port).second)
        return;
    EXPECT_EQ(KeldoServeFolder(atHost.c_str(), port, top.widePath().c_str(), kNasUser, password),
              0u);
}

void ServedNas::stop()
{
    for (const auto &[atHost, port] : m_addresses)
        EXPECT_EQ(KeldoStopServing(atHost.c_str(), port), 0u);
    m_addresses.clear();
}

std::wstring ServedNas::url(std::string_view path) const
{
    return L"http://" + host + L':' + std::to_wstring(kHttpPort) + L'/' + wide(path);
}

Folder ServedNas::staging() const
{
    return share.subfolder(NasClient::kStagingFolder);
}

// The open writes to members that are already initialised, because result comes after them in the
// class; declared first, it would have handle reset to null afterwards.
NasConnection::NasConnection(const std::wstring &url, const NasLogin &login)
    : result(MelkoOpenConnection(MELKO_CONNECTION_TYPE_PORTLEX, login.flags, url.c_str(),
                                 login.user, login.password, 0, {}, {}, {}, L"test-pc", {}, 0, 0,
                                 login.nasUid.c_str(), login.nasSuid.c_str(), &sameNas,
                                 login.cancel, login.appVersion, {}, {}, {}, login.liveSid.c_str(),
                                 login.liveSlaveId.c_str(), {}, &handle, &proxy, &domainList))
{}

NasConnection::~NasConnection()
{
    if (handle) {
        EXPECT_EQ(MelkoCloseConnection(handle, true), ERROR_SUCCESS);
    }
}

std::unique_ptr<_MELKO_CONNECTION_INFO> NasConnection::information(uint32_t flags) const
{
    auto info = std::make_unique<_MELKO_CONNECTION_INFO>();
    EXPECT_EQ(MelkoGetConnectionInformation(handle, flags, nullptr, nullptr, info.get()),
              ERROR_SUCCESS);
    return info;
}

NasTree::NasTree(const std::filesystem::path &parent) : nas(parent)
{
    EXPECT_EQ(connection.result, ERROR_SUCCESS);
}
