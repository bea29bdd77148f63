// The first login and the two re-logins: where each goes, and what it does with its session.

#include "VPortlexConnection.h"
#include "login.h"

using namespace Dravik;
using namespace Portlex;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t kDefaultTimeoutMs = 15'000;

constexpr LoginStyle kOpenStyle{
    .isFirstLogin = true,
    .waitsForSameSuid = true,
    .pausesBetweenAttempts = 2,
    .pause = 2000ms,
    .probeRetry =
        "[MelkoAPI] CVPortlexConnection::Open() PLXGetNASUserUID PLX_PARSE_XML_HTTPTRAN_QUERY_HTTP_HEADER_FAIL retry)",
    .booting = "[MelkoAPI] CVPortlexConnection::Open() PLXGetNASUserUID(NAS is booting)",
    .cgiNotFound = "[MelkoAPI] CVPortlexConnection::Open() PLXGetNASUserUID(CGI not found)",
    .identified =
        "[MelkoAPI] CVPortlexConnection::Open() PLXGetNASUserUID(strHostName=%s)(wPort=%d)(bUseSSL=%d)(lpUserName=%s)(tszUserUID=%s)(m_strUID=%s)(APVer=%s)(NASVer=%s)",
    .stranger =
        "[MelkoAPI] CVPortlexConnection::Open() PLXGetNASUserUID(dwParsingResult=%d)(strHostName=%s)(wPort=%d)(bUseSSL=%d)(lpUserName=%s)(tszUserUID=%s)(m_strUID=%s)(APVer=%s)(NASVer=%s)(usertype=%d)",
    .clientTooOld =
        "[MelkoAPI] CVPortlexConnection::Open() KeldoLogin(strHostName=%s) MELKO_ERROR_KELDO_ZARN_NOT_EXIST (%s)(%s)",
    .noPackage =
        "[MelkoAPI] CVPortlexConnection::Open() KeldoLogin(strHostName=%s) MELKO_ERROR_KELDO_ZARN_NOT_EXIST (ver=%s)",
    .migrating = "[MelkoAPI] CVPortlexConnection::Open() KeldoLogin(strHostName=%s) Migrating",
    .recovering = "[MelkoAPI] CVPortlexConnection::Open() KeldoLogin(strHostName=%s) Recoverying",
    .plainLogin =
        "[MelkoAPI] CVPortlexConnection::Open() PLXLogin(strHostName=%s)(wPort=%d)(bUseSSL=%d)(m_strComputerName=%s)(m_strUserUID=%s)(m_strAgentName=%s)",
    .keldoLogin =
        "[MelkoAPI] CVPortlexConnection::Open() KeldoLogin(strHostName=%s)(wPort=%d)(bUseSSL=%d)(m_strComputerName=%s)(m_strUserUID=%s)(m_strAgentName=%s)",
    .activationFailed = "[MelkoAPI] CVPortlexConnection::Open() KeldoActivateSid Failed (%d)(%d))",
    .plainRetry =
        "[MelkoAPI] CVPortlexConnection::Open() PLXLogin Failed PLX_STATUS_FAILED Retry(%d)(%d))",
    .keldoRetry =
        "[MelkoAPI] CVPortlexConnection::Open() KeldoLogin Failed PLX_STATUS_FAILED Retry(%d)(%d))",
};

constexpr char kNasLoginLine[] =
    "[MelkoAPI] CVPortlexConnection::NASLogin()(strHostName=%s)(wPort=%d)(bSSL=%d)(m_strComputerName=%s)(m_strUserUID=%s)(m_strAgentName=%s)";

constexpr LoginStyle kNasLoginStyle{
    .logsSuids = true,
    .pausesBetweenAttempts = 10,
    .pause = 500ms,
    .probeRetry =
        "[MelkoAPI] CVPortlexConnection::NASLogin() PLXGetNASUserUID PLX_PARSE_XML_HTTPTRAN_QUERY_HTTP_HEADER_FAIL retry)",
    .booting = "[MelkoAPI] CVPortlexConnection::NASLogin() PLXGetNASUserUID(NAS is booting)",
    .cgiNotFound = "[MelkoAPI] CVPortlexConnection::NASLogin() PLXGetNASUserUID(CGI not found)",
    .identified =
        "[MelkoAPI] CVPortlexConnection::NASLogin() PLXGetNASUserUID(strHostName=%s)(wPort=%d)(bUseSSL=%d)(lpUserName=%s)(tszUserUID=%s)(m_strUID=%s)(tszSUID=%s)(m_strSUID=%s)(APVer=%s)(NASVer=%s)",
    .stranger =
        "[MelkoAPI] CVPortlexConnection::NASLogin() PLXGetNASUserUID(dwParsingResult=%d)(strHostName=%s)(wPort=%d)(bUseSSL=%d)(lpUserName=%s)(tszUserUID=%s)(m_strUID=%s)(tszSUID=%s)(m_strSUID=%s)(APVer=%s)(NASVer=%s)(usertype=%d)",
    .clientTooOld =
        "[MelkoAPI] CVPortlexConnection::NASLogin()(strHostName=%s) MELKO_ERROR_VERSION_UTILITY_UPGRADE (%s)(%s)",
    .noPackage =
        "[MelkoAPI] CVPortlexConnection::NASLogin()(strHostName=%s) MELKO_ERROR_KELDO_ZARN_NOT_EXIST (ver=%s)",
    .migrating = "[MelkoAPI] CVPortlexConnection::NASLogin()(strHostName=%s) Migrating",
    .recovering = "[MelkoAPI] CVPortlexConnection::NASLogin()(strHostName=%s) Recoverying",
    .plainLogin = kNasLoginLine,
    .keldoLogin = kNasLoginLine,
    .activationFailed =
        "[MelkoAPI] CVPortlexConnection::NASLogin() KeldoActivateSid Failed (%d)(%d))",
    .plainRetry =
        "[MelkoAPI] CVPortlexConnection::NASLogin() PLXLogin Failed PLX_STATUS_FAILED Retry(%d)(%d))",
    .keldoRetry =
        "[MelkoAPI] CVPortlexConnection::NASLogin() KeldoLogin Failed PLX_STATUS_FAILED Retry(%d)(%d))",
};

constexpr char kReconnectLine[] =
    "[MelkoAPI] CVPortlexConnection::Reconnect() Reconnect(m_strHostName=%s)(m_wPort=%d)(m_bUseSSL=%d)(m_strComputerName=%s)(m_strUserUID=%s)(m_strAgentName=%s)";

constexpr LoginStyle kReconnectStyle{
    .waitsForSameSuid = true,
    .pausesBetweenAttempts = 2,
    .pause = 2000ms,
    .probeRetry =
        "[MelkoAPI] CVPortlexConnection::Reconnect() PLXGetNASUserUID PLX_PARSE_XML_HTTPTRAN_QUERY_HTTP_HEADER_FAIL retry)",
    .booting = "[MelkoAPI] CVPortlexConnection::Reconnect() PLXGetNASUserUID(NAS is booting)",
    .cgiNotFound =
        "[MelkoAPI] CVPortlexConnection::Reconnect() KeldoLogin PLXGetNASUserUID(CGI not found)",
    .identified =
        "[MelkoAPI] CVPortlexConnection::Reconnect() PLXGetNASUserUID(strHostName=%s)(wPort=%d)(bUseSSL=%d)(lpUserName=%s)(tszUserUID=%s)(m_strUID=%s)(APVer=%s)(NASVer=%s)(OK)",
    .stranger =
        "[MelkoAPI] CVPortlexConnection::Reconnect() PLXGetNASUserUID(dwParsingResult=%d)(strHostName=%s)(wPort=%d)(bUseSSL=%d)(lpUserName=%s)(tszUserUID=%s)(m_strUID=%s)(APVer=%s)(NASVer=%s)(usertype=%d)(Failed)",
    .clientTooOld =
        "[MelkoAPI] CVPortlexConnection::Reconnect() Reconnect(m_strHostName=%s) MELKO_ERROR_VERSION_UTILITY_UPGRADE (%s)(%s)",
    .noPackage =
        "[MelkoAPI] CVPortlexConnection::Reconnect() Reconnect(m_strHostName=%s) MELKO_ERROR_KELDO_ZARN_NOT_EXIST (ver=%s)",
    .migrating =
        "[MelkoAPI] CVPortlexConnection::Reconnect() Reconnect(m_strHostName=%s) Migrating",
    .recovering =
        "[MelkoAPI] CVPortlexConnection::Reconnect() Reconnect(m_strHostName=%s) Recoverying",
    .plainLogin = kReconnectLine,
    .keldoLogin = kReconnectLine,
    .activationFailed =
        "[MelkoAPI] CVPortlexConnection::Reconnect() KeldoActivateSid Failed (%d)(%d))",
    .plainRetry =
        "[MelkoAPI] CVPortlexConnection::Reconnect() PLXLogin Failed PLX_STATUS_FAILED Retry(%d)(%d))",
    .keldoRetry =
        "[MelkoAPI] CVPortlexConnection::Reconnect() KeldoLogin Failed PLX_STATUS_FAILED Retry(%d)(%d))",
};

/// Leaves `slaveId` as it is when the NAS client has none to give.
void fetchSlaveId(const Session &session, std::wstring &slaveId)
{
    wchar_t buffer[PLX_MAX_NAME]{};
    uint32_t length = PLX_MAX_NAME;
    if (PLXGetSlaveID(session.context, &length, buffer) == PLX_PARSE_OK)
        slaveId = fieldText(buffer);
}

/// Ends what a first login that came to nothing has left.
void abandon(Login &login)
{
    if (!login.session())
        return;
    const auto &[host, port, ssl] = login.endpoint();
    if (login.isKeldo())
        logDebug("[MelkoAPI] CVPortlexConnection::Open(%s:%d) Keldoogout", host, port);
    else
        logDebug("[MelkoAPI] CVPortlexConnection::Open(%s:%d) PLXLogout", host, port);
    login.session().reset();
}

void reportFailedOpen(Login &login, uint32_t result, _MELKO_NAS_DOMAIN_LIST_INFO *domainList)
{
    if (result == MELKO_ERROR_USE_ALTERNATE_ADDRESS && domainList) {
        *domainList = {};
        describeAddresses(login.addresses(), *domainList);
    }
    const auto &[host, port, ssl] = login.endpoint();
    if (login.isKeldo())
        logError("[MelkoAPI] CVPortlexConnection::Open(%s:%d) (KeldoLogin = (%d)(%d))", host, port,
                 login.parseResult(), result);
    else
        logError("[MelkoAPI] CVPortlexConnection::Open(%s:%d) (PLXLogin = (%d)(%d))", host, port,
                 login.parseResult(), result);
    abandon(login);
}

/// A re-login with the stored account, on the port that belongs to the route.
LoginRequest requestFor(const CVPortlexConnection::Route &route, const State &state)
{
    const uint16_t servicePort = route.port != 0 ? route.port : state.servicePort();
    LoginRequest request{.endpoint = {route.host, servicePort, route.ssl},
                         .user = state.m_strUserName.c_str(),
                         .password = state.m_strPassword.c_str()};
    uint16_t &port = request.endpoint.port;
    if (route.connectType == MELKO_CONNECT_TYPE_LAN) {
        takeKnownPort(port, route.ssl ? state.m_wLanSSLPort : state.m_wLanPort);
        request.sslPort = state.m_wLanSSLPort;
    } else if (route.connectType == MELKO_CONNECT_TYPE_WAN) {
        takeKnownPort(port, route.ssl ? state.m_wWanSSLPort : state.m_wWanPort);
        request.sslPort = state.m_wWanSSLPort;
    } else {
        if (port == 0)
            port = defaultPort(route.ssl);
        request.sslPort = state.sslPortFor(request.endpoint);
    }
    return request;
}

/// The tunnel's local port; 0 when there is none.
uint16_t openTunnel(CVPortlexConnection &connection, const ReopenRequest &request)
{
    if (!request.tunnelCallback)
        return connection.state().m_wTunnelPort;
    logDebug("[MelkoAPI] CVPortlexConnection::NASLogin() Try P2P and open Tunnel first");
    _MELKO_TUNNEL_INFO tunnel{isCancelled(request.cancel), 0, request.callbackContext};
    request.tunnelCallback(&tunnel);
    return connection.withState(
        [&](State &state) { return state.m_wTunnelPort = uint16_t(tunnel.dwPort); });
}

/// Logs in, and keeps the addresses when the NAS names others instead.
uint32_t logInAgain(CVPortlexConnection &connection, Login &login)
{
    const uint32_t result = login.logIn();
    if (result == MELKO_ERROR_USE_ALTERNATE_ADDRESS)
        connection.withState([&](State &state) { state.adoptAddresses(login.addresses()); });
    return result;
}

} // namespace

uint32_t CVPortlexConnection::Open(const ConnectRequest &request)
{
    if (request.sameNas)
        *request.sameNas = false;
    if (request.user && !*request.user)
        return ERROR_INVALID_PARAMETER;
    if (hasSession())
        return ERROR_LOGON_FAILURE;

    std::wstring scheme, rootPath;
    Endpoint endpoint;
    bool namesPort = false;
    if (CrackPathName(request.path, scheme, endpoint.host, endpoint.port, rootPath, &namesPort)
        != ERROR_SUCCESS)
        return MELKO_ERROR_UNKNOWN;
    rootPath = withSlashes(rootPath);
    endpoint.ssl = equalsIgnoringCase(scheme, L"https");
    if (!endpoint.ssl && !equalsIgnoringCase(scheme, L"http"))
        return MELKO_ERROR_UNKNOWN;
    if (!namesPort)
        endpoint.port = defaultPort(endpoint.ssl);

    Login login(*this, kOpenStyle,
                {.endpoint = endpoint,
                 .user = request.user,
                 .password = request.password,
                 .sessionString1 = request.sessionString1,
                 .sessionString2 = request.sessionString2,
                 .timeoutMs = request.timeoutMs,
                 .cancel = request.cancel,
                 .sameNas = request.sameNas});
    if (const uint32_t refusal = login.checkNas(); refusal != ERROR_SUCCESS)
        return refusal;
    if (const uint32_t failure = login.logIn(); failure != ERROR_SUCCESS) {
        reportFailedOpen(login, failure, request.domainList);
        return failure;
    }
    const uint32_t result = beginFirstSession(login, request, rootPath);
    if (result == ERROR_SUCCESS)
        keepAliveIfAsked();
    return result;
}

uint32_t CVPortlexConnection::beginFirstSession(Login &login, const ConnectRequest &request,
                                                const std::wstring &rootPath)
{
    const auto &[host, port, ssl] = login.endpoint();
    const std::lock_guard lock(m_mutex);
    if (login.wantsSlaveId()) {
        fetchSlaveId(*login.session(), m_state.m_strSlaveID);
        if (m_state.m_strSlaveID.empty()) {
            logError(
                "[MelkoAPI] CVPortlexConnection::Open(%s:%d) (CVConnectionBase::Open failed to get Slave id)",
                host, port);
            abandon(login);
            return MELKO_ERROR_UNKNOWN;
        }
    }

    m_state.m_strRootPath = rootPath;
    m_state.m_dwOpenFlags = request.flags;
    m_state.m_dwOpenParam = request.openParam;
    m_state.m_strUserName = textOf(request.user);
    m_state.m_strPassword = textOf(request.password);
    m_state.m_bIsAdmin = login.isAdmin();
    if (m_state.m_strUID.empty())
        m_state.m_strUID = fieldText(login.identity().tszUID);
    install(login);

    const uint32_t result = publishUrl();
    if (result != ERROR_SUCCESS) {
        logError("[MelkoAPI] CVPortlexConnection::Open(%s:%d) (CVConnectionBase::Open = %d)", host,
                 port, result);
        logOut();
    }
    return result;
}

uint32_t CVPortlexConnection::NASLogin(const Route &route, const ReopenRequest &request,
                                       bool *sameNas)
{
    StopKeepAliveThread();
    if (sameNas)
        *sameNas = false;
    uint32_t timeoutMs =
        request.timeoutMs && *request.timeoutMs != 0 ? *request.timeoutMs : kDefaultTimeoutMs;

    const State stored = state();
    LoginRequest target = requestFor(route, stored);
    target.timeoutMs = &timeoutMs;
    target.cancel = request.cancel;
    target.sameNas = sameNas;
    if (route.tunnel) {
        target.sslPort = 0;
        target.endpoint.port = openTunnel(*this, request);
        if (target.endpoint.port == 0)
            return ERROR_LOGON_FAILURE;
    }

    Login login(*this, kNasLoginStyle, target);
    if (const uint32_t refusal = login.checkNas(); refusal != ERROR_SUCCESS)
        return refusal;
    if (uint32_t failure = logInAgain(*this, login); failure != ERROR_SUCCESS) {
        if (failure == MELKO_ERROR_USE_ALTERNATE_ADDRESS)
            failure = ERROR_LOGON_FAILURE;
        logError("[MelkoAPI] CVPortlexConnection::NASLogin() failure(%d)(%d)", login.parseResult(),
                 failure);
        return failure;
    }
    // The new session goes with `login` when it cannot be installed; the working one stays.
    if (const std::lock_guard lock(m_mutex); !replaceSession(login, true)) {
        logError("[MelkoAPI] CVPortlexConnection::NASLogin() failed to get Slave id");
        return MELKO_ERROR_UNKNOWN;
    }
    keepAliveIfAsked();
    return ERROR_SUCCESS;
}

uint32_t CVPortlexConnection::Reconnect(bool *cancel)
{
    StopKeepAliveThread();
    uint32_t timeoutMs = kDefaultTimeoutMs;
    const State stored = state();
    Login login(*this, kReconnectStyle,
                {.endpoint = stored.endpoint(),
                 .sslPort = stored.sslPortFor(stored.endpoint()),
                 .user = stored.m_strUserName.c_str(),
                 .password = stored.m_strPassword.c_str(),
                 .timeoutMs = &timeoutMs,
                 .cancel = cancel});
    if (const uint32_t refusal = login.checkNas(); refusal != ERROR_SUCCESS)
        return refusal;
    if (const uint32_t failure = logInAgain(*this, login); failure != ERROR_SUCCESS) {
        if (isCancelled(cancel))
            return ERROR_REQUEST_ABORTED;
        logError("[MelkoAPI] CVPortlexConnection::Reconnect() failure(%d)(%d)", login.parseResult(),
                 failure);
        return failure;
    }
    if (const std::lock_guard lock(m_mutex); !replaceSession(login, false))
        logError("[MelkoAPI] CVPortlexConnection::Reconnect() failed to get Slave id");
    logError("[MelkoAPI] CVPortlexConnection::Reconnect() success");
    keepAliveIfAsked();
    return ERROR_SUCCESS;
}

bool CVPortlexConnection::replaceSession(Login &login, bool needsSlaveId)
{
    // Fetched before the swap, so that a session without one never replaces the working session.
    std::wstring slaveId;
    if (login.wantsSlaveId()) {
        slaveId = m_state.m_strSlaveID;
        fetchSlaveId(*login.session(), slaveId);
        if (slaveId.empty() && needsSlaveId)
            return false;
    }
    logOut();
    install(login);
    publishUrl();
    m_state.m_strSlaveID = slaveId;
    return !login.wantsSlaveId() || !slaveId.empty();
}

void CVPortlexConnection::install(Login &login)
{
    if (m_state.m_strHostName != kTunnelHost)
        m_state.m_wDirectPort = m_state.m_wPort;
    m_pSession = std::move(login.session());
    m_state.m_strScheme = login.endpoint().ssl ? L"https" : L"http";
    m_state.m_strHostName = login.endpoint().host;
    m_state.m_wPort = login.endpoint().port;
    m_state.m_bUseSSL = login.endpoint().ssl;
    m_state.m_bKeldoSession = login.isKeldo();
    m_state.m_strSID = login.sid();
    if (!isEmpty(login.identity().tszSUID))
        m_state.m_strSUID = fieldText(login.identity().tszSUID);
    if (!isEmpty(login.identity().tszThirdID))
        m_state.m_strThirdID = fieldText(login.identity().tszThirdID);
}

void CVPortlexConnection::keepAliveIfAsked()
{
    if (state().m_dwOpenFlags & MELKO_OPEN_CONNECTION_FLAG_KEEP_ALIVE)
        StartKeepAliveThread();
}
