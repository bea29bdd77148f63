#pragma once

/// What a NAS connection knows, and the session it holds.

#include "keldoapi.h"
#include "melkorequests.h"

#include <string>
#include <vector>

namespace Portlex {

inline constexpr wchar_t kTunnelHost[] = L"127.0.0.1";
inline constexpr uint32_t kSmallPage = 20;
inline constexpr uint32_t kLargePage = 40;

constexpr uint16_t defaultPort(bool ssl)
{
    constexpr uint16_t kHttps = 443;
    constexpr uint16_t kHttp = 8080;
    return ssl ? kHttps : kHttp;
}

struct Endpoint
{
    std::wstring host;
    uint16_t port = 0;
    bool ssl = false;
};

/// The fields of a connection, as a value: whoever needs several takes a copy under the mutex.
struct State
{
    explicit State(const NasSettings &settings);

    Endpoint endpoint() const { return {m_strHostName, m_wPort, m_bUseSSL}; }
    /// The URL of the root at the current host and port.
    std::wstring url() const;
    /// The port to use for a host; 0 while the tunnel, which carries its own, is in use.
    uint16_t GetPort(LPCTSTR host, bool ssl) const;
    /// The port of the NAS's own service: the one in use, unless that is the tunnel's.
    uint16_t servicePort() const { return m_strHostName == kTunnelHost ? m_wDirectPort : m_wPort; }
    /// The port on which a NAS that is reached at `endpoint` offers https.
    uint16_t sslPortFor(const Endpoint &endpoint) const;
    /// Takes over the proxy that a call has detected, if it has.
    void adoptProxy(const _PLX_PROXY_INFO &detected);
    /// Takes over the ports and addresses that the NAS has named.
    void adoptAddresses(const _PLX_DOMAIN_IP_LIST &named);

    // Of the session; a login writes them.
    std::wstring m_strScheme;
    std::wstring m_strHostName;
    uint16_t m_wPort = 0;
    std::wstring m_strRootPath; ///< The URL's path: the beginning of every server path.
    std::wstring m_strUrl;
    uint32_t m_dwOpenFlags = 0;
    uint32_t m_dwOpenParam = 0;
    std::wstring m_strUserName;
    std::wstring m_strPassword;
    bool m_bUseSSL = false;
    bool m_bIsAdmin = false;
    bool m_bKeldoSession = false; ///< Made by the sync package's login.
    std::wstring m_strSID;
    std::wstring m_strSlaveID;

    // Of the client; they go with every login.
    std::wstring m_strComputerName;
    std::wstring m_strUserUID;
    uint32_t m_dwDeviceType = 0;
    std::wstring m_strAPVer;
    std::wstring m_strAgentName;
    std::wstring m_strLoginExtraA;
    std::wstring m_strLoginExtraB;
    uint32_t m_dwProxyType = 0;
    uint32_t m_dwProxyPort = 0;
    std::wstring m_strProxyServer;
    std::wstring m_strProxyExtra;
    std::wstring m_strProxyUser;
    std::wstring m_strProxyPassword;

    // Of the NAS.
    std::wstring m_strUID;
    std::wstring m_strSUID;
    std::wstring m_strThirdID;
    std::wstring m_strNASVer;
    uint32_t m_nPageSize = kSmallPage;

    // The ways to it; a port of 0 is unknown.
    uint16_t m_wLanSSLPort = 0;
    uint16_t m_wLanPort = 0;
    uint16_t m_wWanSSLPort = 0;
    uint16_t m_wWanPort = 0;
    uint16_t m_wTunnelPort = 0;
    uint16_t m_wDirectPort = 0; ///< In use before the last login through the tunnel.
    std::wstring m_strTunnelHost = kTunnelHost;
    std::vector<_MELKO_CONNECT_ADDR_PORT> m_addressList; ///< In the order in which to try them.
    _MELKO_IP_CONNECTION_TYPE m_eIPConnectionType{};
};

/// Stores a port unless it is 0.
template <typename To, typename From>
void takeKnownPort(To &to, From from)
{
    if (from != 0)
        to = To(from);
}

/// Fills the interface's address record, but for `tszAddress5`.
void describeAddresses(const _PLX_DOMAIN_IP_LIST &named, _MELKO_NAS_DOMAIN_LIST_INFO &info);

/// A login that is in force until the object goes. The connection and the running requests share
/// it, so a re-login pulls no session from under a request.
struct Session
{
    Session(void *context, bool isKeldo, Endpoint endpoint)
        : context(context), isKeldo(isKeldo), endpoint(std::move(endpoint))
    {}
    Session(const Session &) = delete;
    ~Session();

    void *const context;
    const bool isKeldo;
    Endpoint endpoint; ///< Where to log out.
    bool endsEntirely = true;
};

} // namespace Portlex
