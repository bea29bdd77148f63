#pragma once

#include "KeepAliveThread.h"
#include "MelkoBase.h"
#include "paths.h"
#include "request.h"

#include <atomic>
#include <mutex>

namespace Portlex {
class Login;
}

/// The connection to one NAS. Any thread may use it, also while another logs in again: its fields
/// are read and written under one mutex, and each request runs without that on its own clone.
///
/// An operation that takes no path flags takes URLs.
class CVPortlexConnection : public CVConnectionBase
{
public:
    explicit CVPortlexConnection(const NasSettings &settings) : m_state(settings) {}
    ~CVPortlexConnection() override;

    // ---- The connection and its settings (VPortlexConnection.cpp) -------------------------------

    uint32_t GetType() const override { return MELKO_CONNECTION_TYPE_PORTLEX; }
    uint32_t GetScheme() const override { return MELKO_SCHEME_PORTLEX; }
    std::wstring GetPathName() const override;
    uint32_t Close(bool slaveAware) override;
    uint32_t Activate(LPCTSTR sessionId) override;
    uint32_t CloneConnectionInstance(void **instance) override;
    uint32_t DestroyConnectionInstance(void *instance) override;
    uint32_t UpdateConnectionInfo() override;
    uint32_t UpdateSecureConnection(bool useSsl) override;
    uint32_t UpdateUpdateIsAdmin(bool isAdmin) override;
    uint32_t UpdateUpdatePort(uint16_t port) override;
    uint32_t UpdateIPConnectType(_MELKO_IP_CONNECTION_TYPE type) override;
    uint32_t UpdateUserPassword(LPCTSTR password) override;
    uint32_t UpdateComputerName(LPCTSTR name) override;
    uint32_t GetProxyInfo(_MELKO_PROXY_INFO *info) override;
    uint32_t SetProxyInfo(const ProxySettings &proxy) override;
    uint32_t SetTeamFolderInfo(int count, LPCTSTR *names, LPCTSTR *paths, LPCTSTR *third) override;
    /// Takes over a proxy that a request has detected on its clone. Answers 1.
    uint32_t SetAutoProxyInfo(void *clone);
    std::mutex *GetCriticalSectionPtr() { return &m_mutex; }
    uint16_t GetPort(LPCTSTR host, bool ssl) const { return state().GetPort(host, ssl); }
    uint32_t CanonicalizePathName(LPCTSTR path, bool isDirectory, std::wstring &canonical) const;
    /// The parts of a URL, decoded. `port` becomes kNoPort when it names none; as that is a port
    /// too, `namesPort` tells the two apart.
    uint32_t CrackPathName(LPCTSTR url, std::wstring &scheme, std::wstring &host, uint16_t &port,
                           std::wstring &path, bool *namesPort = nullptr) const;
    static constexpr uint16_t kNoPort = 0xFFFF;

    bool hasSession() const;
    Portlex::Root root() const;
    Portlex::State state() const;
    uint32_t pageSize() const;
    /// Runs `use` on the fields, under the mutex.
    template <typename Use>
    auto withState(Use use)
    {
        const std::lock_guard lock(m_mutex);
        return use(m_state);
    }

    // ---- Logging in (sessions.cpp, failover.cpp) ------------------------------------------------

    /// One of the ways to a NAS.
    struct Route
    {
        std::wstring host;
        bool ssl = false;
        bool tunnel = false;
        uint32_t connectType = 0; ///< MELKO_CONNECT_TYPE_…; it chooses the port.
        uint16_t port = 0;        ///< The address's own, where the list names one.
    };

    uint32_t Open(const ConnectRequest &request) override;
    uint32_t Reconnect(bool *cancel) override;
    /// Logs in again on a route. `sameNas` tells whether the expected NAS answered there.
    uint32_t NASLogin(const Route &route, const ReopenRequest &request, bool *sameNas);
    uint32_t ReopenConnection(const ReopenRequest &request) override;
    uint32_t AccessNASInfo(uint32_t flags, bool get, _MELKO_NAS_INFO &info) override;

    /// Compares the major versions: 0 when equal, 1 when the NAS's is lower, -1 when it is higher.
    /// False when either has none.
    static bool CheckVersion(const std::wstring &appVersion, const std::wstring &nasVersion,
                             int *comparison);
    static bool SupportTevoCGI(const std::wstring &nasVersion);

    // ---- Keeping the session alive (KeepAliveThread.cpp) ----------------------------------------

    uint32_t StartKeepAliveThread();
    uint32_t StopKeepAliveThread();
    /// Whether the NAS still lists its shares. When it does not, logs in again.
    bool CheckSessionAlive();

    // ---- Questions (information.cpp, queries.cpp) -----------------------------------------------

    uint32_t GetInformation(uint32_t flags, LPCTSTR context, bool *cancel,
                            _MELKO_CONNECTION_INFO &info) override;
    bool IsPathPresent(const PathRequest &request) override;
    uint32_t IsPathPresent(const PathRequest &request, bool wantDirectory, bool *present) override;
    uint32_t IsPhyPathPresent(const PathRequest &request, bool wantDirectory,
                              bool *present) override;
    uint32_t IsPathDirectory(const PathRequest &request, bool *isDirectory) override;
    /// `mask` holds PLX_PATH_INFO_… bits, here and in the next two.
    uint32_t GetPathInformation(const PathRequest &request, uint32_t mask,
                                _MELKO_FILE_INFO &info) override;
    uint32_t GetPathInfo(const PathRequest &request, uint32_t mask, uint32_t pathType,
                         _PLX_PATH_INFORMATION *reply);
    uint32_t GetFolderInfo(const PathRequest &request, uint32_t mask, _PLX_PATH_INFORMATION *reply);
    /// By file-info flags, for an item of a PLX_PATH_TYPE_….
    uint32_t GetPathInformation(uint32_t infoFlags, const PathRequest &request, uint32_t pathType,
                                _MELKO_FILE_INFO &info);

    // ---- Open files (VPortlexFile.cpp) ----------------------------------------------------------

    uint32_t OpenFile(const OpenRequest &request, CVFile *&file) override;
    uint32_t CloseFile(CVFile *file) override;

    // ---- Changes (operations.cpp) ---------------------------------------------------------------

    /// Creates a folder and its missing parents; ERROR_ALREADY_EXISTS when it was there. The
    /// routine is only told that the work goes on.
    uint32_t CreatePath(LPCTSTR url, const Transfer &transfer);
    uint32_t CreateFolder(const Portlex::SplitPath &path, Portlex::Request &request,
                          const Transfer &transfer);
    /// Creates an empty file and its missing parents.
    uint32_t CreateFile(const PathRequest &request);
    using CVConnectionBase::DeleteFile;
    uint32_t DeleteFile(const PathRequest &request);
    uint32_t DeletePath(const PathRequest &request) override;
    uint32_t DeletePathWithCheckProfile(const PathRequest &request,
                                        const Profile &expected) override;
    uint32_t MoveFile(CVFile *source, CVFile *destination, const Transfer &transfer) override;
    uint32_t MoveFileToPath(CVFile *&file, LPCTSTR destPath, const Transfer &transfer) override;
    uint32_t MoveFileToPathWithCheckProfile(CVFile *&file, LPCTSTR destPath,
                                            const Transfer &transfer,
                                            const Profile &expected) override;
    /// A NAS does not copy within itself.
    uint32_t CopyFile(CVFile *, CVFile *, const Transfer &) override { return MELKO_ERROR_UNKNOWN; }

    // ---- Transfers (uploads.cpp, downloads.cpp) -------------------------------------------------

    uint32_t CopyFileToPath(CVFile *source, LPCTSTR destPath, const Transfer &transfer,
                            bool checkCase, CVFile *&newFile) override;
    uint32_t CopyFileToPath(CVFile *source, const std::wstring &relativePath,
                            const Transfer &transfer);
    uint32_t CopyMoveFrom(CVFile *source, const UploadTarget &target,
                          const Transfer &transfer) override;
    uint32_t CopyMoveMultiPartFrom(std::span<_MELKO_MULTI_PART_FILE_INFO *> parts,
                                   LPCTSTR destFolder, const Transfer &transfer) override;
    uint32_t ResumeCopyMoveFrom(CVFile *source, const UploadTarget &target, wchar_t *uploadId,
                                int64_t offset, const Transfer &transfer) override;
    uint32_t GetChunkFileSize(const PathRequest &destination, LPCTSTR uploadId,
                              int64_t *size) override;
    uint32_t DeleteChunkFile(const PathRequest &destination, LPCTSTR uploadId) override;
    uint32_t CopyFileFromPath(LPCTSTR localPath, const std::wstring &relativePath,
                              const Transfer &transfer, int64_t *expectedSize);
    uint32_t CopyMoveTo(CVFile *source, const DownloadTarget &target,
                        const Transfer &transfer) override;
    uint32_t ResumeCopyMoveTo(CVFile *source, const DownloadTarget &target, int64_t offset,
                              const Transfer &transfer) override;

private:
    friend class KeepAliveThread;
    friend class Portlex::Request;
    using CVConnectionBase::Close;
    using CVConnectionBase::Open;

    // These four are called with the mutex held.
    void logOut(bool entirely = true);
    void install(Portlex::Login &login);
    /// False when the login has asked for a slave id and none is held. Without one, the session
    /// is installed only when it does not `needsSlaveId`.
    bool replaceSession(Portlex::Login &login, bool needsSlaveId);
    uint32_t publishUrl();

    uint32_t beginFirstSession(Portlex::Login &login, const ConnectRequest &request,
                               const std::wstring &rootPath);
    void keepAliveIfAsked();
    void endKeepAliveThread();

    std::atomic<bool> m_bStopKeepAlive = false;
    QWaitCondition m_keepAliveWait;
    QMutex m_keepAliveMutex;
    KeepAliveThread m_keepAliveThread;

    mutable std::mutex m_mutex; ///< Guards the two below, and the base's path.
    std::shared_ptr<Portlex::Session> m_pSession;
    Portlex::State m_state;
};
