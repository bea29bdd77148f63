#include "login.h"

#include "VPortlexFile.h"

using namespace Dravik;
using namespace std::chrono_literals;

namespace {

constexpr int kMaxAttempts = 6;
constexpr auto kBootingPause = 5000ms;
constexpr int kNasIsNewer = -1;

constexpr Portlex::StatusResult kLoginFailures[] = {
    {PLX_STATUS_FAILED, MELKO_ERROR_LOGIN_FAILED},
    {PLX_STATUS_UID_MISMATCH, MELKO_ERROR_NAS_UID_MISMATCH},
    {PLX_STATUS_PLAIN_REFUSED, MELKO_ERROR_LOGIN_PLAIN_REFUSED},
    {PLX_STATUS_USE_ALTERNATE_ADDRESS, MELKO_ERROR_USE_ALTERNATE_ADDRESS},
    {PLX_STATUS_REFUSED_9, MELKO_ERROR_LOGIN_REFUSED_3},
    {PLX_STATUS_REFUSED_10, MELKO_ERROR_LOGIN_REFUSED_4},
    {PLX_STATUS_REFUSED_12, MELKO_ERROR_LOGIN_REFUSED_5},
    {PLX_STATUS_REFUSED_13, MELKO_ERROR_LOGIN_REFUSED_11},
    {PLX_STATUS_REFUSED_14, MELKO_ERROR_LOGIN_REFUSED_12},
    {PLX_STATUS_REFUSED_24, MELKO_ERROR_LOGIN_REFUSED_18},
    {PLX_STATUS_REFUSED_36, MELKO_ERROR_LOGIN_REFUSED_22},
    {PLX_STATUS_REFUSED_17, MELKO_ERROR_LOGIN_REFUSED_23},
    {PLX_STATUS_REFUSED_40, MELKO_ERROR_LOGIN_REFUSED_26},
};

bool isSameId(std::wstring_view expected, std::wstring_view answered)
{
    constexpr std::size_t kSignificant = 32;
    return !expected.empty()
           && equalsIgnoringCase(expected.substr(0, kSignificant),
                                 answered.substr(0, kSignificant));
}

uint32_t unlessOffline(uint32_t result)
{
    return CVPortlexFileBase::IsNetworkAlive() ? result : MELKO_ERROR_LOGIN_NETWORK_UNREACHABLE;
}

/// The text before the first dot, unless that dot is the first or the last character.
QString majorOf(const std::wstring &version)
{
    const std::size_t dot = version.find(L'.');
    return dot != version.npos && dot + 1 < version.size() ? toQString(version.substr(0, dot))
                                                           : QString();
}

} // namespace

bool CVPortlexConnection::CheckVersion(const std::wstring &appVersion,
                                       const std::wstring &nasVersion, int *comparison)
{
    if (appVersion.empty() || nasVersion.empty() || !comparison)
        return false;
    const QString app = majorOf(appVersion);
    const QString nas = majorOf(nasVersion);
    const bool areComparable = !app.isEmpty() && !nas.isEmpty();
    if (areComparable)
        *comparison = (app.toUInt() > nas.toUInt()) - (app.toUInt() < nas.toUInt());
    logInfo(
        "[MelkoAPI] CVPortlexConnection::CheckVersion() (Utility=%s)(NAS=%s)(bRet = %d)(unResult = %d)",
        appVersion, nasVersion, areComparable, *comparison);
    return areComparable;
}

bool CVPortlexConnection::SupportTevoCGI(const std::wstring &nasVersion)
{
    constexpr int kFirstMajor = 4;
    const std::size_t dot = nasVersion.find(L'.');
    return dot != nasVersion.npos && toQString(nasVersion.substr(0, dot)).toInt() >= kFirstMajor;
}

namespace Portlex {

Reply probeNas(const State &state, const LoginRequest &request, const char *retryLine,
               _PLX_USER_UID &identity, _PLX_PROXY_INFO &proxy)
{
    const Endpoint &at = request.endpoint;
    return repeated({retryLine}, request.cancel, [&] {
        identity = {};
        proxy = {};
        return Reply{PLXGetNASUserUID(
            at.host.c_str(), at.port, request.sslPort, at.ssl, request.user,
            state.m_strAgentName.c_str(), state.m_dwProxyType, state.m_strProxyServer.c_str(),
            state.m_strProxyUser.c_str(), state.m_strProxyPassword.c_str(),
            state.m_strLoginExtraA.c_str(), request.timeoutMs, request.cancel, &identity, &proxy)};
    });
}

Login::Login(CVPortlexConnection &connection, const LoginStyle &style, LoginRequest request)
    : m_connection(connection), m_style(style), m_request(std::move(request)),
      m_timeoutMs(m_request.timeoutMs ? *m_request.timeoutMs : 0), m_state(connection.state())
{}

// ---- Who the NAS is -----------------------------------------------------------------------------

uint32_t Login::checkNas()
{
    const bool expectsOne = !m_state.m_strUID.empty();
    if (!expectsOne && !m_style.isFirstLogin) {
        m_identity.bKeldoLogin = m_state.m_bKeldoSession;
        return ERROR_SUCCESS;
    }

    const Reply reply = probe();
    if (reply.wasCancelled)
        return ERROR_REQUEST_ABORTED;
    if (reply.isUnreachable())
        return unlessOffline(MELKO_ERROR_LOGIN_BAD_NETPATH);
    if (reply.parse == PLX_PARSE_PROXY_AUTH_REQUIRED)
        return unlessOffline(MELKO_ERROR_PROXY_AUTH_REQ);
    if (expectsOne && !m_isMatched)
        return refuseStranger(reply);

    logIdentity(m_style.identified);
    if (const uint32_t refusal = checkVersionAndState(); refusal != ERROR_SUCCESS)
        return refusal;
    return m_style.isFirstLogin && isEmpty(m_identity.tszSUID) ? refuseProbe(reply) : ERROR_SUCCESS;
}

/// Probes until the expected NAS has finished booting.
Reply Login::probe()
{
    while (true) {
        _PLX_PROXY_INFO proxy;
        const Reply reply = probeNas(m_state, m_request, m_style.probeRetry, m_identity, proxy);
        adopt(proxy);
        if (reply.wasCancelled || reply.isUnreachable() || m_state.m_strUID.empty()
            || reply.parse == PLX_PARSE_PROXY_AUTH_REQUIRED)
            return reply;

        m_isMatched = isExpected();
        if (m_isMatched && m_request.sameNas)
            *m_request.sameNas = true;
        const bool isAwaited = m_isMatched || (m_style.waitsForSameSuid && hasExpectedSuid());
        if (!m_identity.bBooting || !isAwaited)
            return reply;
        logDebug(m_style.booting);
        pauseFor(kBootingPause, m_request.cancel);
    }
}

bool Login::isExpected() const
{
    return isSameId(m_state.m_strUID, fieldText(m_identity.tszUID));
}

bool Login::hasExpectedSuid() const
{
    return isSameId(m_state.m_strSUID, fieldText(m_identity.tszSUID));
}

uint32_t Login::refuseStranger(const Reply &reply) const
{
    if (reply.parse == PLX_PARSE_CGI_NOT_FOUND)
        logDebug(m_style.cgiNotFound);
    logIdentity(m_style.stranger, reply.parse);
    return m_identity.dwUserType == 0 && hasExpectedSuid() ? MELKO_ERROR_NAS_UID_MISMATCH
                                                           : refuseProbe(reply);
}

uint32_t Login::refuseProbe(const Reply &reply) const
{
    return m_style.isFirstLogin && reply.parse == PLX_PARSE_PROBE_REFUSED
               ? MELKO_ERROR_LOGIN_PLAIN_REFUSED
               : ERROR_LOGON_FAILURE;
}

/// The user type comes last, where a line that does not show it leaves it unread.
template <typename... Arguments>
void Login::logIdentity(const char *line, const Arguments &...parse) const
{
    const auto logWith = [&](const auto &...suids) {
        logDebug(line, parse..., endpoint().host, endpoint().port, endpoint().ssl, m_request.user,
                 fieldText(m_identity.tszUID), m_state.m_strUID, suids..., m_state.m_strAPVer,
                 fieldText(m_identity.tszNASVersion), m_identity.dwUserType);
    };
    if (m_style.logsSuids)
        logWith(fieldText(m_identity.tszSUID), m_state.m_strSUID);
    else
        logWith();
}

uint32_t Login::checkVersionAndState()
{
    const std::wstring &host = endpoint().host;
    const std::wstring version(fieldText(m_identity.tszNASVersion));
    if (!version.empty())
        m_connection.withState([&](State &state) { state.m_strNASVer = version; });

    if (int comparison = 0;
        CVPortlexConnection::CheckVersion(m_state.m_strAPVer, version, &comparison)
        && comparison == kNasIsNewer) {
        logError(m_style.clientTooOld, host, m_state.m_strAPVer, version);
        return MELKO_ERROR_VERSION_UTILITY_UPGRADE;
    }
    if (!isKeldo() && CVPortlexConnection::SupportTevoCGI(version)) {
        logError(m_style.noPackage, host, version);
        return MELKO_ERROR_KELDO_ZARN_NOT_EXIST;
    }
    if (m_isMatched && m_identity.bMigrating) {
        logDebug(m_style.migrating, host);
        return MELKO_ERROR_NAS_MIGRATING;
    }
    if (m_isMatched && m_identity.bRecovering) {
        logDebug(m_style.recovering, host);
        return MELKO_ERROR_NAS_RECOVERING;
    }
    return ERROR_SUCCESS;
}

// ---- Logging in ---------------------------------------------------------------------------------

uint32_t Login::logIn()
{
    for (int attempts = 1; !isCancelled(); ++attempts) {
        if (attempts == 1 || m_style.isFirstLogin)
            announce();
        attempt();
        if (m_reply.status != PLX_STATUS_FAILED || !m_isMatched || isCancelled())
            break;
        logError(isKeldo() ? m_style.keldoRetry : m_style.plainRetry, m_reply.parse, attempts);
        if (attempts == kMaxAttempts)
            break;
        for (int i = 0; i < m_style.pausesBetweenAttempts && !isCancelled(); ++i)
            pauseFor(m_style.pause, m_request.cancel);
    }
    return m_reply.isOk() && m_session ? ERROR_SUCCESS : failure();
}

uint32_t Login::failure() const
{
    return resultFor(m_reply.status, kLoginFailures,
                     m_reply.isUnreachable() ? unlessOffline(MELKO_ERROR_LOGIN_BAD_NETPATH)
                                             : ERROR_LOGON_FAILURE);
}

void Login::announce() const
{
    logDebug(isKeldo() ? m_style.keldoLogin : m_style.plainLogin, endpoint().host, endpoint().port,
             endpoint().ssl, m_state.m_strComputerName, m_state.m_strUserUID,
             m_state.m_strAgentName);
}

void Login::attempt()
{
    if (m_request.timeoutMs && !m_style.isFirstLogin)
        *m_request.timeoutMs = m_timeoutMs;
    m_session.reset();
    m_addresses = {};
    m_wantsSlaveId = false;

    _PLX_PROXY_INFO proxy{};
    if (!isKeldo())
        logInPlainly(proxy);
    else if (!takeOverSession())
        logInToPackage(proxy);
    adopt(proxy);
}

void Login::logInPlainly(_PLX_PROXY_INFO &proxy)
{
    const State &s = m_state;
    void *context = nullptr;
    m_reply = {};
    m_reply.parse =
        PLXLogin(endpoint().host.c_str(), endpoint().port, m_request.user, m_request.password,
                 endpoint().ssl, s.m_strComputerName.c_str(), s.m_strUserUID.c_str(),
                 s.m_strAgentName.c_str(), s.m_dwDeviceType, PLX_MAX_NAME, s.m_dwProxyType,
                 s.m_strProxyServer.c_str(), s.m_strProxyUser.c_str(), s.m_strProxyPassword.c_str(),
                 s.m_strLoginExtraA.c_str(), s.m_strLoginExtraB.c_str(), m_request.cancel,
                 m_request.timeoutMs, m_sid, &m_isAdmin, &m_reply.status, &context, &proxy);
    keep(context);
}

bool Login::takeOverSession()
{
    if (isEmpty(m_request.sessionString1) || isEmpty(m_request.sessionString2))
        return false;
    const State &s = m_state;
    void *context = nullptr;
    m_reply = {};
    m_reply.parse = KeldoActivateSid2(
        endpoint().host.c_str(), endpoint().port, endpoint().ssl, m_request.sessionString1,
        m_request.sessionString2, s.m_strAgentName.c_str(), s.m_strComputerName.c_str(),
        PLX_MAX_NAME, s.m_dwProxyType, s.m_strProxyServer.c_str(), s.m_strProxyUser.c_str(),
        s.m_strProxyPassword.c_str(), s.m_strLoginExtraA.c_str(), m_identity.bLoginFlag,
        &m_reply.status, m_sid, &m_isAdmin, &context);
    keep(context);
    m_wantsSlaveId = m_reply.isOk();
    return m_reply.isOk();
}

void Login::logInToPackage(_PLX_PROXY_INFO &proxy)
{
    const State &s = m_state;
    void *context = nullptr;
    m_reply = {};
    m_reply.parse = KeldoLogin(
        endpoint().host.c_str(), endpoint().port, m_request.user, m_request.password,
        endpoint().ssl, s.m_strComputerName.c_str(), s.m_strUserUID.c_str(),
        s.m_strAgentName.c_str(), s.m_dwDeviceType, PLX_MAX_NAME, s.m_dwProxyType,
        s.m_strProxyServer.c_str(), s.m_strProxyUser.c_str(), s.m_strProxyPassword.c_str(),
        s.m_strLoginExtraA.c_str(), s.m_strLoginExtraB.c_str(), m_request.cancel,
        m_request.timeoutMs, m_identity.bLoginFlag, m_sid, &m_isAdmin, &m_wantsSlaveId,
        &m_reply.status, &context, &proxy, &m_addresses);
    keep(context);
    if (!m_wantsSlaveId || !m_reply.isOk())
        return;

    m_reply = {};
    m_reply.parse =
        KeldoActivateSid(endpoint().host.c_str(), endpoint().port, context, L"", &m_reply.status);
    if (!m_reply.isOk())
        logError(m_style.activationFailed, m_reply.parse, m_reply.status);
}

void Login::keep(void *context)
{
    m_session = context ? std::make_unique<Session>(context, isKeldo(), endpoint()) : nullptr;
}

void Login::adopt(const _PLX_PROXY_INFO &proxy)
{
    m_state.adoptProxy(proxy);
    m_connection.withState([&](State &state) { state.adoptProxy(proxy); });
}

} // namespace Portlex
