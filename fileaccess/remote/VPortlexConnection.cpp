#include "VPortlexConnection.h"

#include "melkoutils.h"

#include <QUrl>

using namespace Dravik;
using namespace Portlex;

CVPortlexConnection::~CVPortlexConnection()
{
    StopKeepAliveThread();
    const std::lock_guard lock(m_mutex);
    if (!m_pSession)
        return;
    if (m_state.m_bKeldoSession)
        logInfo("[MelkoAPI] CVPortlexConnection::~CVPortlexConnection() KeldoLogout");
    else
        logInfo("[MelkoAPI] CVPortlexConnection::~CVPortlexConnection() PLXLogout");
    logOut(!m_state.m_bKeldoSession || m_state.m_strSlaveID.empty());
}

uint32_t CVPortlexConnection::Close(bool slaveAware)
{
    StopKeepAliveThread();
    const std::lock_guard lock(m_mutex);
    if (!m_pSession)
        return ERROR_NOT_SUPPORTED;
    if (m_state.m_bKeldoSession)
        logDebug("[MelkoAPI] CVPortlexConnection::Close() Keldoogout");
    else
        logDebug("[MelkoAPI] CVPortlexConnection::Close() PLXLogout");
    logOut(!m_state.m_bKeldoSession || !slaveAware || m_state.m_strSlaveID.empty());

    State &s = m_state;
    for (std::wstring *text : {&s.m_strScheme, &s.m_strHostName, &s.m_strRootPath, &s.m_strUrl,
                               &s.m_strUserName, &s.m_strPassword, &s.m_strSlaveID})
        text->clear();
    s.m_wPort = 0;
    s.m_dwOpenFlags = 0;
    s.m_bUseSSL = s.m_bIsAdmin = s.m_bKeldoSession = false;

    const uint32_t result = CVConnectionBase::Close();
    if (result != ERROR_SUCCESS)
        logError("[MelkoAPI] CVPortlexConnection::Close() failed(%d)", result);
    return result;
}

void CVPortlexConnection::logOut(bool entirely)
{
    if (!m_pSession)
        return;
    m_pSession->endpoint = m_state.endpoint();
    m_pSession->endsEntirely = entirely;
    m_pSession.reset();
}

uint32_t CVPortlexConnection::publishUrl()
{
    m_state.m_strUrl = m_state.url();
    return CVConnectionBase::Open(m_state.m_strUrl);
}

std::wstring CVPortlexConnection::GetPathName() const
{
    const std::lock_guard lock(m_mutex);
    return m_pathName;
}

bool CVPortlexConnection::hasSession() const
{
    const std::lock_guard lock(m_mutex);
    return m_pSession != nullptr;
}

Root CVPortlexConnection::root() const
{
    const std::lock_guard lock(m_mutex);
    return {m_state.m_strUrl, m_state.m_strRootPath};
}

State CVPortlexConnection::state() const
{
    const std::lock_guard lock(m_mutex);
    return m_state;
}

uint32_t CVPortlexConnection::pageSize() const
{
    const std::lock_guard lock(m_mutex);
    return m_state.m_nPageSize;
}

uint32_t CVPortlexConnection::Activate(LPCTSTR sessionId)
{
    if (isEmpty(sessionId))
        return ERROR_SUCCESS;
    const Request request(*this, nullptr, nullptr);
    if (!request)
        return MELKO_ERROR_UNKNOWN;
    Reply reply{.status = PLX_STATUS_FAILED};
    reply.parse =
        KeldoActivateSid(request.host(), request.port(), request.clone(), sessionId, &reply.status);
    if (reply.isOk())
        return ERROR_SUCCESS;
    logError("[MelkoAPI] CVPortlexConnection::Activate() failed(%d)(%d)", reply.parse,
             reply.status);
    return MELKO_ERROR_UNKNOWN;
}

uint32_t CVPortlexConnection::CloneConnectionInstance(void **instance)
{
    const std::lock_guard lock(m_mutex);
    if (!m_pSession)
        return ERROR_FILE_NOT_FOUND;
    PLXCloneAuthContext(m_pSession->context, instance);
    return ERROR_SUCCESS;
}

uint32_t CVPortlexConnection::DestroyConnectionInstance(void *instance)
{
    if (instance)
        PLXFreeAuthContext(instance);
    return ERROR_SUCCESS;
}

uint32_t CVPortlexConnection::CanonicalizePathName(LPCTSTR path, bool isDirectory,
                                                   std::wstring &canonical) const
{
    canonical = canonicalPath(textOf(path), isDirectory);
    return ERROR_SUCCESS;
}

uint32_t CVPortlexConnection::CrackPathName(LPCTSTR url, std::wstring &scheme, std::wstring &host,
                                            uint16_t &port, std::wstring &path,
                                            bool *namesPort) const
{
    const QUrl parsed(toQString(textOf(url)), QUrl::TolerantMode);
    if (!parsed.isValid() || parsed.isEmpty()) {
        logError("[MelkoAPI] CVPortlexConnection::CrackPathName invalid URL");
        return MELKO_ERROR_UNKNOWN;
    }
    scheme = toWide(parsed.scheme());
    host = toWide(parsed.host(QUrl::FullyDecoded));
    port = uint16_t(parsed.port(kNoPort));
    if (namesPort)
        *namesPort = parsed.port() != -1;
    path = toWide(parsed.path(QUrl::FullyDecoded));
    return ERROR_SUCCESS;
}

// ---- Settings -----------------------------------------------------------------------------------

uint32_t CVPortlexConnection::UpdateConnectionInfo()
{
    const std::lock_guard lock(m_mutex);
    publishUrl();
    return ERROR_SUCCESS;
}

uint32_t CVPortlexConnection::UpdateSecureConnection(bool useSsl)
{
    withState([&](State &state) { state.m_bUseSSL = useSsl; });
    return ERROR_SUCCESS;
}

uint32_t CVPortlexConnection::UpdateUpdateIsAdmin(bool isAdmin)
{
    withState([&](State &state) { state.m_bIsAdmin = isAdmin; });
    return ERROR_SUCCESS;
}

uint32_t CVPortlexConnection::UpdateUpdatePort(uint16_t port)
{
    withState([&](State &state) { state.m_wPort = port; });
    return ERROR_SUCCESS;
}

uint32_t CVPortlexConnection::UpdateIPConnectType(_MELKO_IP_CONNECTION_TYPE type)
{
    logInfo("[MelkoAPI] CVPortlexConnection::UpdateIPConnectType() eConnectionType = %d", type);
    withState([&](State &state) {
        state.m_eIPConnectionType = type;
        state.m_nPageSize = kLargePage;
    });
    return ERROR_SUCCESS;
}

uint32_t CVPortlexConnection::UpdateUserPassword(LPCTSTR password)
{
    if (!password)
        return ERROR_INVALID_PARAMETER;
    withState([&](State &state) { state.m_strPassword = password; });
    return ERROR_SUCCESS;
}

uint32_t CVPortlexConnection::UpdateComputerName(LPCTSTR name)
{
    if (!isEmpty(name))
        withState([&](State &state) { state.m_strComputerName = name; });
    return ERROR_SUCCESS;
}

uint32_t CVPortlexConnection::GetProxyInfo(_MELKO_PROXY_INFO *info)
{
    if (!info)
        return false;
    const auto copyUnlessEmpty = [](auto &field, const std::wstring &text) {
        if (!text.empty())
            copyToField(field, text);
    };
    const std::lock_guard lock(m_mutex);
    info->dwProxyType = m_state.m_dwProxyType;
    info->dwProxyPort = m_state.m_dwProxyPort;
    copyUnlessEmpty(info->tszProxyServer, m_state.m_strProxyServer);
    copyUnlessEmpty(info->tszProxyExtra, m_state.m_strProxyExtra);
    copyUnlessEmpty(info->tszProxyUser, m_state.m_strProxyUser);
    copyUnlessEmpty(info->tszProxyPassword, m_state.m_strProxyPassword);
    return true;
}

uint32_t CVPortlexConnection::SetProxyInfo(const ProxySettings &proxy)
{
    const std::lock_guard lock(m_mutex);
    m_state.m_dwProxyType = proxy.type;
    m_state.m_dwProxyPort = proxy.port;
    m_state.m_strProxyServer = textOf(proxy.server);
    m_state.m_strProxyExtra = textOf(proxy.extra);
    m_state.m_strProxyUser = textOf(proxy.user);
    m_state.m_strProxyPassword = textOf(proxy.password);
    if (m_pSession) {
        PLXSetProxyContext(m_pSession->context, proxy.type, proxy.port,
                           m_state.m_strProxyServer.c_str(), m_state.m_strProxyExtra.c_str(),
                           m_state.m_strProxyUser.c_str(), m_state.m_strProxyPassword.c_str());
    }
    return true;
}

uint32_t CVPortlexConnection::SetAutoProxyInfo(void *clone)
{
    if (PLXAutoProxyContextUpdate(clone)) {
        const std::lock_guard lock(m_mutex);
        _PLX_PROXY_INFO detected{};
        if (m_pSession && PLXSetAutoProxyContext(m_pSession->context, clone, &detected))
            m_state.adoptProxy(detected);
    }
    return true;
}

uint32_t CVPortlexConnection::SetTeamFolderInfo(int count, LPCTSTR *names, LPCTSTR *paths,
                                                LPCTSTR *third)
{
    const std::lock_guard lock(m_mutex);
    if (m_pSession)
        PLXUpdateTeamFolderInfo(m_pSession->context, count, names, paths, third);
    return ERROR_SUCCESS;
}
