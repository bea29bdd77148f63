#pragma once

/// The one probe-and-login sequence behind Open, NASLogin and Reconnect.

#include "request.h"

#include <chrono>

namespace Portlex {

/// What differs between the callers of the sequence: a few rules, and their lines in the log.
struct LoginStyle
{
    /// It probes also when no NAS is expected, and announces every attempt.
    bool isFirstLogin = false;
    /// A booting NAS is waited for also when only its SUID is the expected one.
    bool waitsForSameSuid = false;
    /// The lines `identified` and `stranger` name the SUIDs too.
    bool logsSuids = false;
    int pausesBetweenAttempts;
    std::chrono::milliseconds pause;

    const char *probeRetry;
    const char *booting;
    const char *cgiNotFound;
    const char *identified;
    const char *stranger;
    const char *clientTooOld;
    const char *noPackage;
    const char *migrating;
    const char *recovering;
    const char *plainLogin;
    const char *keldoLogin;
    const char *activationFailed;
    const char *plainRetry;
    const char *keldoRetry;
};

struct LoginRequest
{
    Endpoint endpoint;
    uint16_t sslPort = 0; ///< For the probe.
    LPCTSTR user = nullptr;
    LPCTSTR password = nullptr;
    LPCTSTR sessionString1 = nullptr;
    LPCTSTR sessionString2 = nullptr;
    uint32_t *timeoutMs = nullptr;
    bool *cancel = nullptr;
    bool *sameNas = nullptr;
};

/// Of the connection it changes only the NAS's version and a detected proxy; the caller installs
/// the session. One that it does not take is logged out with this object.
class Login
{
public:
    Login(CVPortlexConnection &connection, const LoginStyle &style, LoginRequest request);

    /// Asks the NAS who and how it is, and answers why there is no point in logging in, or 0.
    uint32_t checkNas();
    /// Logs in, several times if need be. Answers 0 or the code of the failure.
    uint32_t logIn();

    const Endpoint &endpoint() const { return m_request.endpoint; }
    const _PLX_USER_UID &identity() const { return m_identity; }
    const _PLX_DOMAIN_IP_LIST &addresses() const { return m_addresses; }
    uint32_t parseResult() const { return m_reply.parse; }
    bool isKeldo() const { return m_identity.bKeldoLogin; }
    bool isAdmin() const { return m_isAdmin; }
    std::wstring_view sid() const { return Dravik::fieldText(m_sid); }
    bool wantsSlaveId() const { return m_wantsSlaveId; }
    /// Also a failed login may have left one.
    std::unique_ptr<Session> &session() { return m_session; }

private:
    Reply probe();
    bool isExpected() const;
    bool hasExpectedSuid() const;
    uint32_t refuseStranger(const Reply &reply) const;
    uint32_t refuseProbe(const Reply &reply) const;
    uint32_t checkVersionAndState();
    template <typename... Arguments>
    void logIdentity(const char *line, const Arguments &...parse) const;

    void announce() const;
    void attempt();
    bool takeOverSession();
    void logInPlainly(_PLX_PROXY_INFO &proxy);
    void logInToPackage(_PLX_PROXY_INFO &proxy);
    void keep(void *context);
    void adopt(const _PLX_PROXY_INFO &proxy);
    uint32_t failure() const;
    bool isCancelled() const { return Dravik::isCancelled(m_request.cancel); }

    CVPortlexConnection &m_connection;
    const LoginStyle &m_style;
    const LoginRequest m_request;
    const uint32_t m_timeoutMs;
    State m_state;

    _PLX_USER_UID m_identity{};
    bool m_isMatched = false;

    Reply m_reply{.status = PLX_STATUS_FAILED};
    _PLX_DOMAIN_IP_LIST m_addresses{};
    wchar_t m_sid[PLX_MAX_NAME]{};
    bool m_isAdmin = false;
    bool m_wantsSlaveId = false;
    std::unique_ptr<Session> m_session;
};

/// Asks the NAS at `endpoint` who it is. It needs no session.
Reply probeNas(const State &state, const LoginRequest &request, const char *retryLine,
               _PLX_USER_UID &identity, _PLX_PROXY_INFO &proxy);

} // namespace Portlex
