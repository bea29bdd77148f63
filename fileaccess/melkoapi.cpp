// Start-up, the log, connections and their settings.

#include "melkoapi.h"

#include "dklog.h"
#include "dkwait.h"
#include "handles.h"
#include "keldoapi.h"
#include "local/VQtConnection.h"
#include "remote/VPortlexConnection.h"

#include <sys/vfs.h>

using namespace Dravik;
using namespace std::chrono_literals;

int64_t freeSpace = -1;
int64_t downloadFileCount = 0;

namespace {

CVQtConnection s_QtConnection;

/// What a look at a connection's root found.
struct RootCheck
{
    uint32_t result = ERROR_SUCCESS;
    uint32_t accessRight = MELKO_ACCESS_RIGHT_NONE;

    /// Tells the caller; true for a root that can be read and written.
    bool report(uint32_t *error) const
    {
        if (error)
            *error = result;
        return result == ERROR_SUCCESS && accessRight == MELKO_ACCESS_RIGHT_READ_WRITE;
    }
};

RootCheck checkRoot(CVConnection &connection, LPCTSTR context, bool *cancel, uint32_t moreFlags = 0)
{
    const auto info = std::make_unique<_MELKO_CONNECTION_INFO>();
    const uint32_t flags = MELKO_CONNECTION_INFO_FLAG_ACCESS_RIGHT | moreFlags;
    const uint32_t result = connection.GetInformation(flags, context, cancel, *info);
    return {result, info->dwAccessRight};
}

RootCheck checkCurrentSession(CVConnection &connection, LPCTSTR sessionId, bool *cancel)
{
    if (const uint32_t result =
            isEmpty(sessionId) ? ERROR_SUCCESS : connection.Activate(sessionId)) {
        logError("[MelkoAPI] MelkoValidateConnection Activate failed(%d)", result);
        return {result};
    }
    const RootCheck root =
        checkRoot(connection, sessionId, cancel, MELKO_CONNECTION_INFO_FLAG_TYPE);
    if (root.result == ERROR_SUCCESS && root.accessRight != MELKO_ACCESS_RIGHT_READ_WRITE) {
        logError(
            "[MelkoAPI] MelkoValidateConnection GetInformation success but access right(%d) != R/W",
            root.accessRight);
    }
    return root;
}

/// Just after a login the root may not be there yet.
RootCheck awaitRoot(CVConnection &connection, LPCTSTR sessionId, bool *cancel)
{
    constexpr int kReads = 6;
    for (int read = 1;; ++read) {
        logError("[MelkoAPI] MelkoValidateConnection PLXLogin Reconnect success");
        const RootCheck root = checkRoot(connection, sessionId, cancel);
        if (root.result == ERROR_SUCCESS) {
            logError(
                "[MelkoAPI] MelkoValidateConnection PLXLogin GetInformation success(accessRight=%d)",
                root.accessRight);
        }
        if (root.result != ERROR_PATH_NOT_FOUND || read == kReads || isCancelled(cancel))
            return root;
        pauseFor(500ms, cancel);
    }
}

bool reconnectAndCheck(CVConnection &connection, LPCTSTR sessionId, bool *cancel, uint32_t *error)
{
    const uint32_t result = connection.Reconnect(cancel);
    if (isCancelled(cancel))
        return false;
    if (result != ERROR_SUCCESS) {
        logError("[MelkoAPI] MelkoValidateConnection PLXLogin Reconnect failed(%d)", result);
        return RootCheck{result}.report(error);
    }
    return awaitRoot(connection, sessionId, cancel).report(error);
}

} // namespace

CVConnection &connectionOf(HANDLE connection)
{
    return connection ? *static_cast<CVConnection *>(connection) : s_QtConnection;
}

uint32_t MelkoInitialize(int debugLevel, const QString &logFolder, bool enableLogFile, bool append)
{
    return guarded([&] {
        Logger::getInstance()->configure(debugLevel, logFolder, "KeldoFileDllLog.log",
                                         enableLogFile, append);
        PLXInitialization(debugLevel, toWide(logFolder).c_str(), enableLogFile, append);
        logTrace("[MelkoAPI] MelkoInitialize: DebugLevel=%d, Append=%d, MelkoLevel=%d", debugLevel,
                 append, debugLevel);
        return ERROR_SUCCESS;
    });
}

uint32_t MelkoUninitialize()
{
    return guarded([] {
        logTrace("[MelkoAPI] MelkoUninitialize");
        Logger::getInstance()->shutDown();
        PLXUnInitialization();
        return ERROR_SUCCESS;
    });
}

uint32_t MelkoReOpenLogFile()
{
    Logger::getInstance()->Reopen();
    return PLXReOpenLogFile();
}

uint32_t MelkoClearLog()
{
    Logger::getInstance()->clearLog();
    return PLXClearLog();
}

uint32_t MelkoUpdateDebugLevel(int level)
{
    Logger::getInstance()->setLevel(level);
    return PLXUpdateDebugLevel(level);
}

int64_t *MelkoInitDiskFreeSpace()
{
    std::atomic_ref(freeSpace).store(-1);
    return &freeSpace;
}

bool GetFreeTotalSpace(const QString &path, int64_t &total, int64_t &available)
{
    return guarded([&] {
        struct statfs disk;
        if (::statfs(path.toUtf8().constData(), &disk) != 0)
            return false;
        total = int64_t(disk.f_blocks) * disk.f_frsize;
        available = int64_t(disk.f_bavail) * disk.f_frsize;
        return true;
    });
}

uint32_t MelkoOpenConnection(uint32_t type, uint32_t flags, LPCTSTR path, LPCTSTR user,
                             LPCTSTR password, uint32_t proxyType, LPCTSTR proxyServer,
                             LPCTSTR proxyUser, LPCTSTR proxyPassword, LPCTSTR computerName,
                             LPCTSTR userUid, uint32_t deviceType, uint32_t openParam,
                             LPCTSTR nasUid, LPCTSTR nasSuid, bool *sameNas, bool *cancel,
                             LPCTSTR appVersion, LPCTSTR loginStringB, LPCTSTR agentName,
                             LPCTSTR loginStringA, LPCTSTR sessionString1, LPCTSTR sessionString2,
                             uint32_t *timeoutMs, HANDLE *connection, _MELKO_PROXY_INFO *proxyInfo,
                             _MELKO_NAS_DOMAIN_LIST_INFO *domainList)
{
    const bool needsPath = !(flags & MELKO_OPEN_CONNECTION_FLAG_NO_PATH);
    if ((needsPath && isEmpty(path)) || !connection || *connection)
        return ERROR_INVALID_PARAMETER;

    const ProxySettings proxy{
        .type = proxyType, .server = proxyServer, .user = proxyUser, .password = proxyPassword};
    const NasSettings settings{computerName, userUid,      nasUid,    nasSuid, deviceType,
                               appVersion,   loginStringB, agentName, proxy,   loginStringA};
    return guarded([&] {
        std::unique_ptr<CVConnection> object;
        if (type == MELKO_CONNECTION_TYPE_LOCAL)
            object = std::make_unique<CVQtConnection>();
        else if (type == MELKO_CONNECTION_TYPE_PORTLEX)
            object = std::make_unique<CVPortlexConnection>(settings);
        else
            return ERROR_INVALID_PARAMETER;

        const uint32_t result =
            object->Open({path, user, password, openParam, flags, sessionString1, sessionString2,
                          sameNas, cancel, timeoutMs, domainList});
        if (result == ERROR_SUCCESS)
            *connection = object.release();
        else if (result == MELKO_ERROR_PROXY_AUTH_REQ && proxyInfo)
            object->GetProxyInfo(proxyInfo);
        return result;
    });
}

uint32_t MelkoCloseConnection(HANDLE connection, bool slaveAware)
{
    return onConnection(connection, [&](CVConnection &c) {
        const uint32_t result = c.Close(slaveAware);
        if (result == ERROR_SUCCESS)
            delete &c;
        return result;
    });
}

uint32_t MelkoGetConnectionInformation(HANDLE connection, uint32_t flags, LPCTSTR context,
                                       bool *cancel, _MELKO_CONNECTION_INFO *info)
{
    if (!info)
        return ERROR_INVALID_PARAMETER;
    return onConnection(connection,
                        [&](auto &c) { return c.GetInformation(flags, context, cancel, *info); });
}

bool MelkoValidateConnection(HANDLE connection, bool allowReconnect, bool forceReconnect,
                             LPCTSTR sessionId, bool *cancel, uint32_t *error, bool *reconnected)
{
    if (reconnected)
        *reconnected = false;
    if (!connection)
        return RootCheck{MELKO_ERROR_UNKNOWN}.report(error);

    return guarded([&] {
        CVConnection &c = connectionOf(connection);
        if (!forceReconnect) {
            const RootCheck root = checkCurrentSession(c, sessionId, cancel);
            if (root.result == ERROR_SUCCESS || !allowReconnect) {
                const bool usable = root.report(error);
                if (usable && allowReconnect)
                    c.UpdateConnectionInfo();
                return usable;
            }
        }
        if (reconnected)
            *reconnected = true;
        return reconnectAndCheck(c, sessionId, cancel, error);
    });
}

bool MelkoReopenConnection(HANDLE connection, LPCTSTR loginStringA, LPCTSTR context, LPCTSTR host,
                           uint32_t *timeoutMs, bool *cancel, uint64_t callbackContext,
                           uint32_t *error, LPMELKO_TUNNEL_CALLBACK tunnelCallback)
{
    if (!connection)
        return RootCheck{MELKO_ERROR_UNKNOWN}.report(error);

    return guarded([&] {
        CVConnection &c = connectionOf(connection);
        const ReopenRequest request{loginStringA,    host,          timeoutMs, cancel,
                                    callbackContext, tunnelCallback};
        if (const uint32_t result = c.ReopenConnection(request))
            return RootCheck{result}.report(error);
        const RootCheck root = checkRoot(c, context, cancel);
        if (root.result != ERROR_SUCCESS)
            logError("[MelkoAPI] MelkoReopenConnection ReopenConnection failed(%d)", root.result);
        return root.report(error);
    });
}

bool MelkoIsConnectionSupportSetFileTime(HANDLE connection)
{
    const CVConnection &c = connectionOf(connection);
    return c.GetScheme() != MELKO_SCHEME_4 || c.IsSupportSetFileTime();
}

bool MelkoIsConnectionSupportGetFileTime(HANDLE connection)
{
    const CVConnection &c = connectionOf(connection);
    return c.GetScheme() != MELKO_SCHEME_4 || c.IsSupportGetFileTime();
}

std::wstring MelkoGetConnectionPathName(HANDLE connection)
{
    return guarded([&] { return connectionOf(connection).GetPathName(); });
}

std::wstring MelkoGetConnectionPathSymbol(HANDLE connection)
{
    return connection && connectionOf(connection).GetScheme() <= MELKO_SCHEME_6 ? L"/" : L"";
}

uint32_t MelkoUpdateUserPassword(HANDLE connection, LPCTSTR password)
{
    return onConnection(connection, [&](auto &c) { return c.UpdateUserPassword(password); });
}

uint32_t MelkoUpdateSecureConnection(HANDLE connection, bool useSsl)
{
    return onConnection(connection, [&](auto &c) { return c.UpdateSecureConnection(useSsl); });
}

uint32_t MelkoComputerName(HANDLE connection, LPCTSTR computerName)
{
    return onConnection(connection, [&](auto &c) { return c.UpdateComputerName(computerName); });
}

uint32_t MelkoUpdateIsAdmin(HANDLE connection, bool isAdmin)
{
    return onConnection(connection, [&](auto &c) { return c.UpdateUpdateIsAdmin(isAdmin); });
}

uint32_t MelkoUpdatePort(HANDLE connection, uint32_t port)
{
    return onConnection(connection, [&](auto &c) { return c.UpdateUpdatePort(uint16_t(port)); });
}

uint32_t MelkoAccessNASInfo(HANDLE connection, uint32_t flags, bool get, _MELKO_NAS_INFO *info)
{
    if (!info)
        return ERROR_INVALID_PARAMETER;
    return onConnection(connection, [&](auto &c) { return c.AccessNASInfo(flags, get, *info); });
}

uint32_t MelkoUpdateIPConnectType(HANDLE connection, _MELKO_IP_CONNECTION_TYPE type)
{
    return onConnection(connection, [&](auto &c) { return c.UpdateIPConnectType(type); });
}

uint32_t MelkoCloneConnectionInstance(HANDLE connection, void **instance)
{
    if (!instance)
        return ERROR_INVALID_PARAMETER;
    return onConnection(connection, [&](auto &c) { return c.CloneConnectionInstance(instance); });
}

uint32_t MelkoDestroyConnectionInstance(HANDLE connection, void *instance)
{
    if (!instance)
        return ERROR_INVALID_PARAMETER;
    return onConnection(connection, [&](auto &c) { return c.DestroyConnectionInstance(instance); });
}

uint32_t MelkoGetProxyInfo(HANDLE connection, _MELKO_PROXY_INFO *info)
{
    return info ? guarded([&] { return connectionOf(connection).GetProxyInfo(info); }) : 0;
}

uint32_t MelkoSetProxyInfo(HANDLE connection, uint32_t type, LPCTSTR server, LPCTSTR user,
                           LPCTSTR password)
{
    const ProxySettings proxy{.type = type, .server = server, .user = user, .password = password};
    return guarded([&] { return connectionOf(connection).SetProxyInfo(proxy); });
}

uint32_t MelkoSetTeamFolderInfo(HANDLE connection, int count, LPCTSTR *names, LPCTSTR *paths,
                                LPCTSTR *third)
{
    CVConnection &c = connectionOf(connection);
    return guarded([&] { return c.SetTeamFolderInfo(count, names, paths, third); }) != 0;
}
