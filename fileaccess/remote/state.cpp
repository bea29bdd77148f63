#include "state.h"

#include "dkstrings.h"
#include "melkoutils.h"

using namespace Dravik;

namespace Portlex {

State::State(const NasSettings &settings)
    : m_strComputerName(textOf(settings.computerName)), m_strUserUID(textOf(settings.userUid)),
      m_dwDeviceType(settings.deviceType != 0 ? TranslateDeviceType(settings.deviceType) : 0),
      m_strAPVer(textOf(settings.appVersion)), m_strAgentName(textOf(settings.agentName)),
      m_strLoginExtraA(textOf(settings.loginStringA)),
      m_strLoginExtraB(textOf(settings.loginStringB)), m_dwProxyType(settings.proxy.type),
      m_strProxyServer(textOf(settings.proxy.server)), m_strProxyUser(textOf(settings.proxy.user)),
      m_strProxyPassword(textOf(settings.proxy.password)), m_strUID(textOf(settings.nasUid)),
      m_strSUID(textOf(settings.nasSuid))
{}

std::wstring State::url() const
{
    return (m_bUseSSL ? L"https://" : L"http://") + m_strHostName + L':' + std::to_wstring(m_wPort)
           + m_strRootPath;
}

uint16_t State::GetPort(LPCTSTR host, bool ssl) const
{
    if (isEmpty(host) || m_strHostName == kTunnelHost)
        return 0;
    uint16_t port = defaultPort(ssl);
    for (const auto &entry : m_addressList) {
        if (!equalsIgnoringCase(fieldText(entry.tszAddress), host))
            continue;
        if (entry.dwConnectType == MELKO_CONNECT_TYPE_WAN)
            takeKnownPort(port, ssl ? m_wWanSSLPort : m_wWanPort);
        else
            takeKnownPort(port, ssl ? m_wLanSSLPort : m_wLanPort);
        break;
    }
    return port;
}

uint16_t State::sslPortFor(const Endpoint &endpoint) const
{
    return endpoint.ssl ? endpoint.port : GetPort(endpoint.host.c_str(), true);
}

void State::adoptProxy(const _PLX_PROXY_INFO &detected)
{
    if (isEmpty(detected.tszProxyServer))
        return;
    m_dwProxyPort = detected.dwProxyPort;
    m_strProxyServer = fieldText(detected.tszProxyServer);
    m_strProxyExtra = fieldText(detected.tszProxyExtra);
}

void State::adoptAddresses(const _PLX_DOMAIN_IP_LIST &named)
{
    takeKnownPort(m_wLanPort, named.dwLanPort);
    takeKnownPort(m_wLanSSLPort, named.dwLanSSLPort);
    takeKnownPort(m_wWanPort, named.dwWanPort);
    takeKnownPort(m_wWanSSLPort, named.dwWanSSLPort);
    if (isEmpty(named.tszLanAddress))
        return;

    const auto add = [this](uint32_t kind, uint32_t port, std::wstring_view address) {
        if (address.empty())
            return;
        m_addressList.push_back({kind, port, MELKO_ADDRESS_STATE_NEW});
        copyToField(m_addressList.back().tszAddress, address);
    };
    const uint32_t lanPort = m_bUseSSL ? m_wLanSSLPort : m_wLanPort;
    const uint32_t wanPort = m_bUseSSL ? m_wWanSSLPort : m_wWanPort;
    m_addressList.clear();
    add(MELKO_CONNECT_TYPE_LAN, lanPort, fieldText(named.tszLanAddress));
    add(MELKO_CONNECT_TYPE_WAN, wanPort, fieldText(named.tszWanAddress1));
    add(MELKO_CONNECT_TYPE_WAN, wanPort, fieldText(named.tszWanAddress2));
    add(MELKO_CONNECT_TYPE_OTHER, wanPort, fieldText(named.tszOtherAddress));
}

void describeAddresses(const _PLX_DOMAIN_IP_LIST &named, _MELKO_NAS_DOMAIN_LIST_INFO &info)
{
    info.dwLanPort = named.dwLanPort;
    info.dwLanSSLPort = named.dwLanSSLPort;
    info.dwWanPort = named.dwWanPort;
    info.dwWanSSLPort = named.dwWanSSLPort;
    copyToField(info.tszAddress1, fieldText(named.tszOtherAddress));
    copyToField(info.tszAddress2, fieldText(named.tszWanAddress1));
    copyToField(info.tszAddress3, fieldText(named.tszWanAddress2));
    copyToField(info.tszAddress4, fieldText(named.tszLanAddress));
    copyToField(info.tszAddressText, fieldText(named.tszAddressText));
}

Session::~Session()
{
    (isKeldo ? KeldoLogout : PLXLogout)(endpoint.host.c_str(), endpoint.port, endsEntirely,
                                        context);
}

} // namespace Portlex
