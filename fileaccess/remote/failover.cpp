// Finding the NAS again under one of its addresses, and the list of those.

#include "VPortlexConnection.h"

#include <algorithm>

using namespace Dravik;
using namespace Portlex;
using namespace std::chrono_literals;

namespace {

using Address = _MELKO_CONNECT_ADDR_PORT;
using Route = CVPortlexConnection::Route;

constexpr auto kPauseAfterFailure = 5000ms;

bool isUsable(const Address &address)
{
    return address.dwState != MELKO_ADDRESS_STATE_UNUSABLE;
}

/// Whether the current host is worth a try before the list: not when it is marked unusable, nor
/// when the list offers a way through the LAN in its place.
bool prefersCurrentHost(const State &state)
{
    bool offersLan = false;
    for (const Address &address : state.m_addressList) {
        if (equalsIgnoringCase(fieldText(address.tszAddress), state.m_strHostName))
            return isUsable(address)
                   && !(offersLan && address.dwConnectType == MELKO_CONNECT_TYPE_WAN);
        offersLan |= isUsable(address) && address.dwConnectType == MELKO_CONNECT_TYPE_LAN;
    }
    return !offersLan;
}

class Failover
{
public:
    Failover(CVPortlexConnection &connection, const ReopenRequest &request)
        : m_connection(connection), m_request(request), m_state(connection.state())
    {}

    uint32_t run()
    {
        const std::optional<Route> first = firstRoute();
        if ((first && isSettledOn(*first)) || !isEmpty(m_request.host) || isSettledByList())
            return m_result;
        if (first && first->tunnel)
            return m_result;
        logDebug("[MelkoAPI] CVPortlexConnection::ReopenConnection() P2P strHostName = %s)",
                 kTunnelHost);
        return m_connection.NASLogin({kTunnelHost, m_state.m_bUseSSL, true, MELKO_CONNECT_TYPE_LAN},
                                     m_request, nullptr);
    }

private:
    std::optional<Route> firstRoute() const
    {
        if (!isEmpty(m_request.host))
            return Route{m_request.host, m_state.m_bUseSSL};
        const bool isTunnelled = m_state.m_strHostName == kTunnelHost;
        if (isTunnelled ? std::ranges::none_of(m_state.m_addressList, isUsable)
                        : prefersCurrentHost(m_state))
            return Route{m_state.m_strHostName, m_state.m_bUseSSL, isTunnelled};
        return std::nullopt;
    }

    /// False when another route is worth trying. The expected NAS is asked until it relents, but
    /// only by a caller who can cancel.
    bool isSettledOn(Route route)
    {
        while (true) {
            bool sameNas = false;
            m_result = m_connection.NASLogin(route, m_request, &sameNas);
            if (isFinal(sameNas))
                return true;
            if (isCancelled(m_request.cancel)) {
                m_result = ERROR_REQUEST_ABORTED;
                return true;
            }
            if (m_result == MELKO_ERROR_LOGIN_PLAIN_REFUSED && !route.ssl && !route.tunnel) {
                route.ssl = true;
                continue;
            }
            pauseFor(kPauseAfterFailure, m_request.cancel);
            if (!sameNas || !m_request.cancel)
                return false;
        }
    }

    bool isFinal(bool sameNas) const
    {
        switch (m_result) {
        case ERROR_SUCCESS:
        case MELKO_ERROR_VERSION_UTILITY_UPGRADE:
        case MELKO_ERROR_NAS_MIGRATING:
        case MELKO_ERROR_NAS_RECOVERING:
            return true;
        case MELKO_ERROR_NAS_UID_MISMATCH:
            return !sameNas && !m_state.m_strUID.empty();
        case MELKO_ERROR_LOGIN_FAILED:
        case MELKO_ERROR_LOGIN_PLAIN_REFUSED:
            return sameNas;
        default:
            return false;
        }
    }

    /// Leaves the address that worked at the front of the list, and those that failed at its end.
    bool isSettledByList()
    {
        // Read anew: the NAS may have named other addresses at the first try.
        std::vector<Address> list = m_connection.state().m_addressList;
        bool isSettled = false;
        for (std::size_t left = list.size(); left > 0 && !isSettled; --left) {
            if (isCancelled(m_request.cancel))
                return true;
            isSettled = isSettledOn({.host = std::wstring(fieldText(list.front().tszAddress)),
                                     .ssl = m_state.m_bUseSSL,
                                     .connectType = list.front().dwConnectType,
                                     .port = uint16_t(list.front().dwPort)});
            if (!isSettled)
                std::rotate(list.begin(), list.begin() + 1, list.end());
        }
        if (!isSettled || m_result == ERROR_SUCCESS)
            m_connection.withState([&](State &state) { state.m_addressList = std::move(list); });
        return isSettled;
    }

    CVPortlexConnection &m_connection;
    const ReopenRequest &m_request;
    const State m_state;
    uint32_t m_result = ERROR_REQUEST_ABORTED; ///< Of the last try; only a cancel prevents any.
};

void readNasInfo(const State &state, uint32_t flags, _MELKO_NAS_INFO &info)
{
    if (flags & MELKO_NAS_INFO_FLAG_ADDRESS_LIST) {
        for (std::size_t i = 0; i < state.m_addressList.size(); ++i)
            *info.pAddresses[i] = state.m_addressList[i];
    }
    if (flags & (MELKO_NAS_INFO_FLAG_ADDRESS_LIST | MELKO_NAS_INFO_FLAG_ADDRESS_COUNT))
        info.dwAddressCount = uint32_t(state.m_addressList.size());
    if (flags & MELKO_NAS_INFO_FLAG_SSL_PORTS) {
        takeKnownPort(info.dwLanSSLPort, state.m_wLanSSLPort);
        takeKnownPort(info.dwWanSSLPort, state.m_wWanSSLPort);
    }
    if (flags & MELKO_NAS_INFO_FLAG_PORTS) {
        takeKnownPort(info.dwLanPort, state.m_wLanPort);
        takeKnownPort(info.dwWanPort, state.m_wWanPort);
    }
}

std::vector<Address> addressesIn(const _MELKO_NAS_INFO &info)
{
    std::vector<Address> addresses;
    for (uint32_t i = 0; i < info.dwAddressCount; ++i) {
        if (info.pAddresses[i])
            addresses.push_back(*info.pAddresses[i]);
    }
    return addresses;
}

void putInFront(std::vector<Address> &list, const std::vector<Address> &leading)
{
    for (auto address = leading.rbegin(); address != leading.rend(); ++address) {
        const auto known = std::ranges::find_if(list, [&](const Address &entry) {
            return entry.dwConnectType == address->dwConnectType
                   && equalsIgnoringCase(fieldText(entry.tszAddress),
                                         fieldText(address->tszAddress));
        });
        if (known != list.end())
            list.erase(known);
        list.insert(list.begin(), *address);
    }
}

void writeNasInfo(State &state, uint32_t flags, const _MELKO_NAS_INFO &info)
{
    if (flags & MELKO_NAS_INFO_FLAG_ADDRESS_LIST)
        state.m_addressList = addressesIn(info);
    if (flags & MELKO_NAS_INFO_FLAG_MERGE_ADDRESSES)
        putInFront(state.m_addressList, addressesIn(info));
    if (flags & MELKO_NAS_INFO_FLAG_SSL_PORTS) {
        takeKnownPort(state.m_wLanSSLPort, info.dwLanSSLPort);
        takeKnownPort(state.m_wWanSSLPort, info.dwWanSSLPort);
    }
    if (flags & MELKO_NAS_INFO_FLAG_PORTS) {
        takeKnownPort(state.m_wLanPort, info.dwLanPort);
        takeKnownPort(state.m_wWanPort, info.dwWanPort);
    }
    if (flags & MELKO_NAS_INFO_FLAG_TUNNEL_PORT)
        takeKnownPort(state.m_wTunnelPort, info.dwTunnelPort);
    if (flags & MELKO_NAS_INFO_FLAG_TUNNEL_HOST)
        state.m_strTunnelHost = fieldText(info.tszTunnelHost);
}

} // namespace

uint32_t CVPortlexConnection::ReopenConnection(const ReopenRequest &request)
{
    withState([&](State &state) { state.m_strLoginExtraA = textOf(request.loginStringA); });
    const uint32_t result = Failover(*this, request).run();
    if (result == ERROR_SUCCESS)
        logDebug("[MelkoAPI] CVPortlexConnection::ReopenConnection()  FinishTry OK)");
    else
        logError("[MelkoAPI] CVPortlexConnection::ReopenConnection()  FinishTry Failed(%d))",
                 result);
    return result;
}

uint32_t CVPortlexConnection::AccessNASInfo(uint32_t flags, bool get, _MELKO_NAS_INFO &info)
{
    constexpr uint32_t kAlwaysAccepted =
        MELKO_NAS_INFO_FLAG_ADDRESS_LIST | MELKO_NAS_INFO_FLAG_SSL_PORTS | MELKO_NAS_INFO_FLAG_PORTS
        | MELKO_NAS_INFO_FLAG_TUNNEL_PORT | MELKO_NAS_INFO_FLAG_TUNNEL_HOST
        | MELKO_NAS_INFO_FLAG_MERGE_ADDRESSES;

    const std::lock_guard lock(m_mutex);
    if (get)
        readNasInfo(m_state, flags, info);
    else
        writeNasInfo(m_state, flags, info);
    const bool isAccepted =
        (flags & kAlwaysAccepted) || (get && (flags & MELKO_NAS_INFO_FLAG_ADDRESS_COUNT));
    return isAccepted ? ERROR_SUCCESS : MELKO_ERROR_UNKNOWN;
}
