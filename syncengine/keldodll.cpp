// Start-up, and the pass-throughs for connections.

#include "keldodll.h"

#include "dklog.h"
#include "melkoapi.h"

using namespace Dravik;

namespace {

LPCTSTR nullIfEmpty(LPCTSTR text)
{
    return isEmpty(text) ? nullptr : text;
}

/// Turns a check that answers yes or no, and may leave an error, into one result.
template <typename Check>
uint32_t resultOfCheck(HANDLE connection, uint32_t *error, Check isValid)
{
    uint32_t unwanted = ERROR_SUCCESS;
    uint32_t &reported = error ? *error : unwanted;
    if (!connection)
        return ERROR_SUCCESS;
    reported = ERROR_SUCCESS;
    if (isValid(&reported))
        return ERROR_SUCCESS;
    return reported != ERROR_SUCCESS ? reported : ERROR_ACCESS_DENIED;
}

} // namespace

uint32_t TolvaInitialize(int level, const QString &logDir, bool toFile, bool append)
try {
    Logger::getInstance()->configure(level, logDir, "KeldoDllLog.log", toFile, append);
    MelkoInitialize(level, logDir, toFile, append);
    logTrace("[KeldoDLL] TolvaInitialize: DebugLevel=%d, Append=%d, KeldoLevel=%d", level, append,
             level);
    return ERROR_SUCCESS;
} catch (const std::exception &) {
    return ERROR_NOT_ENOUGH_MEMORY;
}

uint32_t TolvaUnInitialize()
try {
    logTrace("[KeldoDLL] TolvaUnInitialize");
    Logger::getInstance()->shutDown();
    MelkoUninitialize();
    return ERROR_SUCCESS;
} catch (const std::exception &) {
    return ERROR_NOT_ENOUGH_MEMORY;
}

uint32_t TolvaUpdateDebugLevel(int level)
{
    Logger::getInstance()->setLevel(level);
    return MelkoUpdateDebugLevel(level);
}

uint32_t TolvaReOpenLogFile()
try {
    Logger::getInstance()->Reopen();
    return MelkoReOpenLogFile();
} catch (const std::exception &) {
    return ERROR_NOT_ENOUGH_MEMORY;
}

uint32_t TolvaClearLog()
try {
    Logger::getInstance()->clearLog();
    return MelkoClearLog();
} catch (const std::exception &) {
    return ERROR_NOT_ENOUGH_MEMORY;
}

uint32_t TolvaTest(LPCTSTR)
{
    return ERROR_SUCCESS;
}

uint32_t TolvaOpenConnection(uint32_t type, uint32_t flags, LPCTSTR path, LPCTSTR user,
                             LPCTSTR password, uint32_t proxyType, LPCTSTR proxyServer,
                             LPCTSTR proxyUser, LPCTSTR proxyPassword, LPCTSTR computerName,
                             LPCTSTR userUid, uint32_t deviceType, uint32_t openParam,
                             LPCTSTR nasUid, LPCTSTR nasSuid, bool *sameNas, bool *cancel,
                             LPCTSTR appVersion, LPCTSTR loginStringB, LPCTSTR agentName,
                             LPCTSTR loginStringA, LPCTSTR sessionString1, LPCTSTR sessionString2,
                             uint32_t *timeoutMs, HANDLE *connection, _MELKO_PROXY_INFO *proxyInfo,
                             _MELKO_NAS_DOMAIN_LIST_INFO *domainList)
{
    if (!path || !connection)
        return ERROR_INVALID_PARAMETER;
    TolvaCloseConnection(connection, true);
    MelkoInitDiskFreeSpace();
    return MelkoOpenConnection(type, flags, path, user, password, proxyType, proxyServer,
                               nullIfEmpty(proxyUser), nullIfEmpty(proxyPassword), computerName,
                               userUid, deviceType, openParam, nasUid, nasSuid, sameNas, cancel,
                               appVersion, loginStringB, agentName, loginStringA, sessionString1,
                               sessionString2, timeoutMs, connection, proxyInfo, domainList);
}

uint32_t TolvaCloseConnection(HANDLE *connection, bool slaveAware)
{
    if (!connection)
        return ERROR_INVALID_PARAMETER;
    return *connection ? MelkoCloseConnection(std::exchange(*connection, nullptr), slaveAware)
                       : ERROR_SUCCESS;
}

uint32_t TolvaValidateConnection(HANDLE connection, bool allowReconnect, bool forceReconnect,
                                 LPCTSTR sessionId, bool *cancel, uint32_t *error,
                                 bool *reconnected)
{
    return resultOfCheck(connection, error, [&](uint32_t *reported) {
        return MelkoValidateConnection(connection, allowReconnect, forceReconnect, sessionId,
                                       cancel, reported, reconnected);
    });
}

uint32_t TolvaReopenConnection(HANDLE connection, LPCTSTR loginStringA, LPCTSTR extra, LPCTSTR host,
                               uint32_t *timeoutMs, bool *cancel, uint64_t callbackContext,
                               uint32_t *error, LPMELKO_TUNNEL_CALLBACK tunnelCallback)
{
    return resultOfCheck(connection, error, [&](uint32_t *reported) {
        return MelkoReopenConnection(connection, loginStringA, extra, host, timeoutMs, cancel,
                                     callbackContext, reported, tunnelCallback);
    });
}

uint32_t TolvaAccessNASInfo(HANDLE connection, uint32_t flags, bool get, _MELKO_NAS_INFO *info)
{
    return connection && info ? MelkoAccessNASInfo(connection, flags, get, info)
                              : ERROR_INVALID_PARAMETER;
}

uint32_t TolvaUpdateUserPassword(HANDLE connection, LPCTSTR password)
{
    return MelkoUpdateUserPassword(connection, password);
}

uint32_t TolvaUpdateSecureConnection(HANDLE connection, bool useSsl)
{
    return MelkoUpdateSecureConnection(connection, useSsl);
}

uint32_t TolvaUpdateComputerName(HANDLE connection, LPCTSTR computerName)
{
    return MelkoComputerName(connection, computerName);
}

uint32_t TolvaIsAdmin(HANDLE connection, bool isAdmin)
{
    return MelkoUpdateIsAdmin(connection, isAdmin);
}

uint32_t TolvaUpdatePort(HANDLE connection, uint32_t port)
{
    return MelkoUpdatePort(connection, port);
}

uint32_t TolvaUpdateIPConnectType(HANDLE connection, uint32_t type)
{
    return MelkoUpdateIPConnectType(connection, _MELKO_IP_CONNECTION_TYPE(type));
}

uint32_t TolvaCloneConnectionInstance(HANDLE connection, void **instance)
{
    return instance ? MelkoCloneConnectionInstance(connection, instance) : ERROR_INVALID_PARAMETER;
}

uint32_t TolvaDestroyConnectionInstance(HANDLE connection, void *instance)
{
    return instance ? MelkoDestroyConnectionInstance(connection, instance)
                    : ERROR_INVALID_PARAMETER;
}

bool TolvaIsConnectionSupportSetFileTime(HANDLE connection)
{
    return MelkoIsConnectionSupportSetFileTime(connection);
}

bool TolvaIsConnectionSupportGetFileTime(HANDLE connection)
{
    return MelkoIsConnectionSupportGetFileTime(connection);
}

uint32_t TolvaGetConnectionInformation(HANDLE connection, uint32_t flags, LPCTSTR extra,
                                       bool *cancel, _MELKO_CONNECTION_INFO *info)
{
    return connection && info
               ? MelkoGetConnectionInformation(connection, flags, extra, cancel, info)
               : ERROR_INVALID_PARAMETER;
}

uint32_t TolvaGetConnectionPathName(HANDLE connection, std::wstring &out)
{
    if (!connection)
        return ERROR_INVALID_PARAMETER;
    out = MelkoGetConnectionPathName(connection);
    return ERROR_SUCCESS;
}

std::wstring TolvaGetConnectionPathSymbol(HANDLE connection)
{
    return connection ? MelkoGetConnectionPathSymbol(connection) : L"/";
}

bool TolvaGetProxyInfo(HANDLE connection, _MELKO_PROXY_INFO *info)
{
    return connection && info && MelkoGetProxyInfo(connection, info) != 0;
}

uint32_t TolvaSetProxyInfo(HANDLE connection, uint32_t type, LPCTSTR server, LPCTSTR user,
                           LPCTSTR password)
{
    return connection ? MelkoSetProxyInfo(connection, type, server, user, password) : 0;
}

bool TolvaSetTeamFolderInfo(HANDLE connection, int count, LPCTSTR *names, LPCTSTR *paths,
                            LPCTSTR *third)
{
    return connection && MelkoSetTeamFolderInfo(connection, count, names, paths, third) != 0;
}
