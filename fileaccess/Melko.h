#pragma once

/// The objects behind the handles: what every backend offers. Melko handles are pointers to these.

#include "melkorequests.h"

#include <memory>
#include <span>
#include <string>

class CVConnection;

/// An open file or folder. Its connection creates and deletes it; one thread at a time uses it.
class CVFile
{
public:
    virtual ~CVFile() = default;

    virtual uint32_t Open(const OpenRequest &request) = 0;
    virtual uint32_t Close() = 0;
    virtual CVConnection *GetConnection() const = 0;
    virtual std::wstring GetPathName(bool full) const = 0;
    virtual std::wstring GetDisplayName(uint32_t form) const = 0;
    virtual uint32_t GetFileSFAttributes(uint32_t *attributes) = 0;
    virtual bool IsDirectory() const = 0;
    virtual uint32_t FindFirst(const FindRequest &request, _MELKO_FILE_INFO &info) = 0;
    virtual uint32_t FindNext(const FindRequest &request, _MELKO_FILE_INFO &info) = 0;
    virtual uint32_t UpdateFindFileIndex(uint32_t count) = 0;
    virtual uint32_t FindClose() = 0;
    virtual uint32_t GetInformation(uint32_t infoFlags, bool *cancel, _MELKO_FILE_INFO &info) = 0;
    virtual uint32_t GetFolderAccessRight(bool *cancel, uint32_t &right) = 0;
    virtual std::wstring GetPermission() = 0;
    virtual uint32_t SetPermission(LPCTSTR permission) = 0;
    virtual uint32_t GetAttributes(uint32_t &attributes) = 0;
    virtual uint32_t SetAttributes(uint32_t attributes) = 0;
    virtual uint32_t GetTime(FileTimes &times, bool *cancel) = 0;
    virtual uint32_t SetTime(const FileTimes &times, bool *cancel) = 0;
    virtual uint32_t GetEXIF(uint32_t exifFlags, _MELKO_FILE_EXIF_INFO &exif) = 0;
    virtual uint32_t GetSize(bool *cancel, int64_t &size) = 0;
    virtual uint32_t Read(void *buffer, uint32_t length, uint32_t &read) = 0;
    virtual uint32_t Write(const void *buffer, uint32_t length, uint32_t &written) = 0;
    virtual uint32_t SetPointer(int64_t distance, uint32_t method) = 0;
    virtual uint32_t SetEndofFile() = 0;
    virtual uint32_t Delete() = 0;
    virtual uint32_t CopyFrom(CVFile *source, const Transfer &transfer) = 0;
    virtual uint32_t CopyFromToChunk(CVFile *source, const Transfer &transfer,
                                     const Chunk &chunk) = 0;
    virtual uint32_t CopyTo(CVFile *destination, const Transfer &transfer) = 0;
    virtual uint32_t CopyToFromChunk(CVFile *destination, const Transfer &transfer,
                                     int64_t totalSize, const Chunk &chunk) = 0;
};

/// A tree of files: a local folder or a NAS account.
class CVConnection
{
public:
    virtual ~CVConnection() = default;

    // The session.
    virtual uint32_t Open(const ConnectRequest &request) = 0;
    virtual uint32_t Close(bool slaveAware) = 0;
    virtual uint32_t Reconnect(bool *cancel) = 0;
    virtual uint32_t Activate(LPCTSTR sessionId) = 0;

    // Presence, and what the connection is.
    virtual bool IsPathPresent(const PathRequest &request) = 0;
    virtual uint32_t IsPathPresent(const PathRequest &request, bool wantDirectory,
                                   bool *present) = 0;
    virtual uint32_t IsPhyPathPresent(const PathRequest &request, bool wantDirectory,
                                      bool *present) = 0;
    virtual bool IsSupportSetFileTime() const = 0;
    virtual bool IsSupportGetFileTime() const = 0;
    virtual std::wstring GetPathName() const = 0;
    virtual uint32_t GetType() const = 0;
    virtual void SetType(uint32_t type) = 0;
    virtual uint32_t GetScheme() const = 0;
    virtual void SetScheme(uint32_t scheme) = 0;

    // Open files.
    virtual uint32_t OpenFile(const OpenRequest &request, CVFile *&file) = 0;
    virtual uint32_t CloseFile(CVFile *file) = 0;
    virtual uint32_t FindFirstFile(CVFile *file, const FindRequest &request,
                                   _MELKO_FILE_INFO &info) = 0;
    virtual uint32_t FindNextFile(CVFile *file, const FindRequest &request,
                                  _MELKO_FILE_INFO &info) = 0;
    virtual uint32_t FindFileClose(CVFile *file) = 0;
    virtual uint32_t GetInformation(uint32_t flags, LPCTSTR context, bool *cancel,
                                    _MELKO_CONNECTION_INFO &info) = 0;
    virtual uint32_t GetFileInformation(CVFile *file, uint32_t infoFlags, bool *cancel,
                                        _MELKO_FILE_INFO &info) = 0;
    virtual uint32_t GetFileAttributes(CVFile *file, uint32_t &attributes) = 0;
    virtual uint32_t SetFileAttributes(CVFile *file, uint32_t attributes) = 0;
    virtual uint32_t GetFileTime(CVFile *file, FileTimes &times, bool *cancel) = 0;
    virtual uint32_t SetFileTime(CVFile *file, const FileTimes &times, bool *cancel) = 0;
    virtual uint32_t GetFileEXIF(CVFile *file, uint32_t exifFlags, _MELKO_FILE_EXIF_INFO &exif) = 0;
    virtual uint32_t GetFileSize(CVFile *file, bool *cancel, int64_t &size) = 0;
    virtual uint32_t ReadFile(CVFile *file, void *buffer, uint32_t length, uint32_t &read) = 0;
    virtual uint32_t WriteFile(CVFile *file, const void *buffer, uint32_t length,
                               uint32_t &written) = 0;
    virtual uint32_t SetFilePointer(CVFile *file, int64_t distance, uint32_t method) = 0;
    virtual uint32_t SetEndofFile(CVFile *file) = 0;
    virtual uint32_t DeleteFile(CVFile *file) = 0;

    // Paths, copies and moves. An operation that takes `CVFile *&file` may close or replace it.
    virtual uint32_t DeletePath(const PathRequest &request) = 0;
    virtual uint32_t DeletePathWithCheckProfile(const PathRequest &request,
                                                const Profile &expected) = 0;
    virtual uint32_t GetFileAttribute(LPCTSTR path, bool checkCase, uint32_t &attributes) = 0;
    virtual uint32_t SetFileAttribute(LPCTSTR path, uint32_t attributes, bool checkCase) = 0;
    virtual uint32_t CopyFile(CVFile *source, CVFile *destination, const Transfer &transfer) = 0;
    virtual uint32_t CopyFileToPath(CVFile *source, LPCTSTR destPath, const Transfer &transfer,
                                    bool checkCase, CVFile *&newFile) = 0;
    virtual uint32_t MoveFile(CVFile *source, CVFile *destination, const Transfer &transfer) = 0;
    virtual uint32_t MoveFileToPath(CVFile *&file, LPCTSTR destPath, const Transfer &transfer) = 0;
    virtual uint32_t MoveFileToPathWithCheckProfile(CVFile *&file, LPCTSTR destPath,
                                                    const Transfer &transfer,
                                                    const Profile &expected) = 0;
    virtual uint32_t IsPathDirectory(const PathRequest &request, bool *isDirectory) = 0;
    virtual uint32_t GetPathInformation(const PathRequest &request, uint32_t mask,
                                        _MELKO_FILE_INFO &info) = 0;

    // Uploads (…From) and downloads (…To).
    virtual uint32_t ResumeCopyMoveFrom(CVFile *source, const UploadTarget &target,
                                        wchar_t *uploadId, int64_t offset,
                                        const Transfer &transfer) = 0;
    virtual uint32_t ResumeCopyMoveTo(CVFile *source, const DownloadTarget &target, int64_t offset,
                                      const Transfer &transfer) = 0;
    virtual uint32_t CopyMoveFrom(CVFile *source, const UploadTarget &target,
                                  const Transfer &transfer) = 0;
    virtual uint32_t CopyMoveMultiPartFrom(std::span<_MELKO_MULTI_PART_FILE_INFO *> parts,
                                           LPCTSTR destFolder, const Transfer &transfer) = 0;
    virtual uint32_t CopyMoveTo(CVFile *source, const DownloadTarget &target,
                                const Transfer &transfer) = 0;
    virtual uint32_t GetChunkFileSize(const PathRequest &destination, LPCTSTR uploadId,
                                      int64_t *size) = 0;
    virtual uint32_t DeleteChunkFile(const PathRequest &destination, LPCTSTR uploadId) = 0;

    // Settings and failover.
    virtual uint32_t CloneConnectionInstance(void **instance) = 0;
    virtual uint32_t DestroyConnectionInstance(void *instance) = 0;
    virtual uint32_t UpdateIPConnectType(_MELKO_IP_CONNECTION_TYPE type) = 0;
    virtual uint32_t AccessNASInfo(uint32_t flags, bool get, _MELKO_NAS_INFO &info) = 0;
    virtual uint32_t ReopenConnection(const ReopenRequest &request) = 0;
    virtual uint32_t UpdateUserPassword(LPCTSTR password) = 0;
    virtual uint32_t UpdateConnectionInfo() = 0;
    virtual uint32_t UpdateSecureConnection(bool useSsl) = 0;
    virtual uint32_t UpdateUpdatePort(uint16_t port) = 0;
    virtual uint32_t UpdateUpdateIsAdmin(bool isAdmin) = 0;
    virtual uint32_t UpdateComputerName(LPCTSTR name) = 0;
    virtual uint32_t GetProxyInfo(_MELKO_PROXY_INFO *info) = 0;
    virtual uint32_t SetProxyInfo(const ProxySettings &proxy) = 0;
    virtual uint32_t SetTeamFolderInfo(int count, LPCTSTR *names, LPCTSTR *paths,
                                       LPCTSTR *third) = 0;
};

struct FileCloser
{
    void operator()(CVFile *file) const { file->GetConnection()->CloseFile(file); }
};

/// An open file that closes itself.
using OwnedFile = std::unique_ptr<CVFile, FileCloser>;

/// Opens `file` on `connection`, closing what it held before.
inline uint32_t openOwned(CVConnection &connection, const OpenRequest &request, OwnedFile &file)
{
    file.reset();
    CVFile *opened = nullptr;
    const uint32_t result = connection.OpenFile(request, opened);
    if (result == ERROR_SUCCESS)
        file.reset(opened);
    return result;
}
