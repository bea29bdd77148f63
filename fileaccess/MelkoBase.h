/*
 * Gives backends a default for nearly everything the file and connection interfaces ask, so that
 * each overrides just what it can do. A call on a connection that concerns an open file is passed
 * on to the file object, which does the work. Operations without a default implementation answer
 * ERROR_NOT_SUPPORTED, or an empty or false value where there is no status to return. A file keeps
 * a plain pointer to its connection, and the connection keeps a list of its open files, so the
 * connection has to outlive them.
 */
#pragma once

/// What the backends share.

#include "Melko.h"

#include <map>
#include <mutex>

/// Holds a file object's names. It counts as open while it has both.
class CVFileBase : public CVFile
{
public:
    // Both values are fixed for the object's life. The connection is borrowed, not owned; with a
    // null one the object can be built, but the base Open() refuses it.
    CVFileBase(bool isDirectory, CVConnection *connection);

    // Forgets both names, after which the object can be opened again. Fails when either name is
    // empty, as it is for an object that was never opened or is already closed.
    uint32_t Close() override;
    CVConnection *GetConnection() const override { return m_connection; }
    // The relative name is the path exactly as given to Open(); the full one has the connection's
    // path in front unless the path was opened as absolute.
    std::wstring GetPathName(bool full) const override
    {
        return full ? m_fullPathName : m_relativePathName;
    }
    bool IsDirectory() const override { return m_isDirectory; }

    // What a backend does not offer.
    std::wstring GetDisplayName(uint32_t) const override { return {}; }
    uint32_t GetFileSFAttributes(uint32_t *) override { return ERROR_NOT_SUPPORTED; }
    uint32_t UpdateFindFileIndex(uint32_t) override { return ERROR_NOT_SUPPORTED; }
    uint32_t GetFolderAccessRight(bool *, uint32_t &) override { return ERROR_NOT_SUPPORTED; }
    std::wstring GetPermission() override { return {}; }
    uint32_t SetPermission(LPCTSTR) override { return ERROR_NOT_SUPPORTED; }
    // The connection's GetFileAttributes() and SetFileAttributes() end in this pair, so a backend
    // that overrides them here serves both ways of asking.
    uint32_t GetAttributes(uint32_t &) override { return ERROR_NOT_SUPPORTED; }
    uint32_t SetAttributes(uint32_t) override { return ERROR_NOT_SUPPORTED; }
    // copyWhole() calls this on the destination when the source can seek to its start and the
    // destination cannot. A backend that uploads by its own means overrides it.
    uint32_t CopyFrom(CVFile *, const Transfer &) override { return ERROR_NOT_SUPPORTED; }
    uint32_t CopyFromToChunk(CVFile *, const Transfer &, const Chunk &) override
    {
        return ERROR_NOT_SUPPORTED;
    }
    // The opposite direction: copyWhole() calls this on the source when the source cannot seek and
    // the destination can.
    uint32_t CopyTo(CVFile *, const Transfer &) override { return ERROR_NOT_SUPPORTED; }
    uint32_t CopyToFromChunk(CVFile *, const Transfer &, int64_t, const Chunk &) override
    {
        return ERROR_NOT_SUPPORTED;
    }

protected:
    using CVFile::Open;
    /// Records the names; a backend's full Open calls it.
    virtual uint32_t Open(std::wstring_view path, uint32_t pathFlags);

    const bool m_isDirectory;
    // Open() asks it for the path to put in front, and copyBlock() and seekToStart() reach the
    // connection's calls through it, so it must stay valid as long as the file is in use.
    CVConnection *const m_connection;
    std::wstring m_fullPathName;     ///< The connection's path, then the path as it was opened.
    std::wstring m_relativePathName; ///< The path as it was opened.
};

/// Holds a connection's path and open files, and hands calls on a file to that file.
///
/// OpenFile() opens the object that `file` already holds and CloseFile() deletes nothing; a backend
/// overrides them with adoptFile() and disposeFile().
class CVConnectionBase : public CVConnection
{
public:
    /// Deletes the files that are still open.
    ~CVConnectionBase() override;

    // Files opened later take this as the front part of their full names; those already open keep
    // the name they recorded.
    std::wstring GetPathName() const override { return m_pathName; }
    uint32_t GetType() const override { return m_type; }
    void SetType(uint32_t type) override { m_type = type; }
    uint32_t GetScheme() const override { return m_scheme; }
    void SetScheme(uint32_t scheme) override { m_scheme = scheme; }
    // A null `file` is refused with ERROR_INVALID_HANDLE, since this version has no object to
    // open. The file enters the list only once its own Open() has succeeded.
    uint32_t OpenFile(const OpenRequest &request, CVFile *&file) override;
    uint32_t CloseFile(CVFile *file) override;
    // The two find calls test for null and answer ERROR_INVALID_HANDLE. The calls below that use
    // `file` without a test need an object from the caller.
    uint32_t FindFirstFile(CVFile *file, const FindRequest &request,
                           _MELKO_FILE_INFO &info) override
    {
        return file ? file->FindFirst(request, info) : ERROR_INVALID_HANDLE;
    }
    uint32_t FindNextFile(CVFile *file, const FindRequest &request, _MELKO_FILE_INFO &info) override
    {
        return file ? file->FindNext(request, info) : ERROR_INVALID_HANDLE;
    }
    uint32_t FindFileClose(CVFile *file) override { return file->FindClose(); }
    // Clears `info`, then fills the fields the flags ask for; the others stay zero. The context
    // and the cancel flag are not used here, but an override can use them, as the local connection
    // does with `cancel`.
    uint32_t GetInformation(uint32_t flags, LPCTSTR context, bool *cancel,
                            _MELKO_CONNECTION_INFO &info) override;
    uint32_t GetFileInformation(CVFile *file, uint32_t infoFlags, bool *cancel,
                                _MELKO_FILE_INFO &info) override
    {
        return file->GetInformation(infoFlags, cancel, info);
    }
    uint32_t GetFileAttributes(CVFile *file, uint32_t &attributes) override
    {
        return file->GetAttributes(attributes);
    }
    uint32_t SetFileAttributes(CVFile *file, uint32_t attributes) override
    {
        return file->SetAttributes(attributes);
    }
    uint32_t GetFileTime(CVFile *file, FileTimes &times, bool *cancel) override
    {
        return file->GetTime(times, cancel);
    }
    uint32_t SetFileTime(CVFile *file, const FileTimes &times, bool *cancel) override
    {
        return file->SetTime(times, cancel);
    }
    // Null gives ERROR_INVALID_PARAMETER here, not the ERROR_INVALID_HANDLE of the find calls.
    uint32_t GetFileEXIF(CVFile *file, uint32_t exifFlags, _MELKO_FILE_EXIF_INFO &exif) override
    {
        return file ? file->GetEXIF(exifFlags, exif) : ERROR_INVALID_PARAMETER;
    }
    uint32_t GetFileSize(CVFile *file, bool *cancel, int64_t &size) override
    {
        return file->GetSize(cancel, size);
    }
    // The count comes back apart from the status. A successful call may have read less than
    // `length`, so a caller that needs all of it must compare, as copyBlock() does.
    uint32_t ReadFile(CVFile *file, void *buffer, uint32_t length, uint32_t &read) override
    {
        return file->Read(buffer, length, read);
    }
    uint32_t WriteFile(CVFile *file, const void *buffer, uint32_t length,
                       uint32_t &written) override
    {
        return file->Write(buffer, length, written);
    }
    // seekToStart() takes success here as the sign that a file can be read or written in a loop. A
    // backend that answers ERROR_SUCCESS without moving the position would have copyWhole() copy
    // from or to the wrong place.
    uint32_t SetFilePointer(CVFile *file, int64_t distance, uint32_t method) override
    {
        return file->SetPointer(distance, method);
    }
    uint32_t SetEndofFile(CVFile *file) override { return file->SetEndofFile(); }
    uint32_t DeleteFile(CVFile *file) override { return file->Delete(); }

    // What a backend does not offer.
    uint32_t Reconnect(bool *) override { return ERROR_NOT_SUPPORTED; }
    uint32_t Activate(LPCTSTR) override { return ERROR_NOT_SUPPORTED; }
    // This overload has no status to return, so a backend that does not override it reports each
    // path as absent.
    bool IsPathPresent(const PathRequest &) override { return false; }
    // Success here says nothing about the path: the result pointer is not written. A caller that
    // may meet this default has to set its flag beforehand.
    uint32_t IsPathPresent(const PathRequest &, bool, bool *) override { return ERROR_SUCCESS; }
    uint32_t IsPhyPathPresent(const PathRequest &, bool, bool *) override { return ERROR_SUCCESS; }
    bool IsSupportSetFileTime() const override { return false; }
    bool IsSupportGetFileTime() const override { return false; }
    uint32_t DeletePath(const PathRequest &) override { return ERROR_NOT_SUPPORTED; }
    uint32_t DeletePathWithCheckProfile(const PathRequest &, const Profile &) override
    {
        return ERROR_NOT_SUPPORTED;
    }
    uint32_t GetFileAttribute(LPCTSTR, bool, uint32_t &) override { return ERROR_NOT_SUPPORTED; }
    uint32_t SetFileAttribute(LPCTSTR, uint32_t, bool) override { return ERROR_NOT_SUPPORTED; }
    uint32_t CopyFile(CVFile *, CVFile *, const Transfer &) override { return ERROR_NOT_SUPPORTED; }
    // The new file's pointer is left as the caller set it.
    uint32_t CopyFileToPath(CVFile *, LPCTSTR, const Transfer &, bool, CVFile *&) override
    {
        return ERROR_NOT_SUPPORTED;
    }
    uint32_t MoveFile(CVFile *, CVFile *, const Transfer &) override { return ERROR_NOT_SUPPORTED; }
    // The source pointer is a reference because a move may use up the object: the local backend
    // closes the file and sets the pointer to null. This default leaves it alone.
    uint32_t MoveFileToPath(CVFile *&, LPCTSTR, const Transfer &) override
    {
        return ERROR_NOT_SUPPORTED;
    }
    uint32_t MoveFileToPathWithCheckProfile(CVFile *&, LPCTSTR, const Transfer &,
                                            const Profile &) override
    {
        return ERROR_NOT_SUPPORTED;
    }
    uint32_t IsPathDirectory(const PathRequest &, bool *) override { return ERROR_NOT_SUPPORTED; }
    uint32_t GetPathInformation(const PathRequest &, uint32_t, _MELKO_FILE_INFO &) override
    {
        return ERROR_NOT_SUPPORTED;
    }
    uint32_t ResumeCopyMoveFrom(CVFile *, const UploadTarget &, wchar_t *, int64_t,
                                const Transfer &) override
    {
        return ERROR_NOT_SUPPORTED;
    }
    uint32_t ResumeCopyMoveTo(CVFile *, const DownloadTarget &, int64_t, const Transfer &) override
    {
        return ERROR_NOT_SUPPORTED;
    }
    uint32_t CopyMoveFrom(CVFile *, const UploadTarget &, const Transfer &) override
    {
        return ERROR_NOT_SUPPORTED;
    }
    uint32_t CopyMoveMultiPartFrom(std::span<_MELKO_MULTI_PART_FILE_INFO *>, LPCTSTR,
                                   const Transfer &) override
    {
        return ERROR_NOT_SUPPORTED;
    }
    uint32_t CopyMoveTo(CVFile *, const DownloadTarget &, const Transfer &) override
    {
        return ERROR_NOT_SUPPORTED;
    }
    uint32_t GetChunkFileSize(const PathRequest &, LPCTSTR, int64_t *) override
    {
        return ERROR_NOT_SUPPORTED;
    }
    uint32_t DeleteChunkFile(const PathRequest &, LPCTSTR) override { return ERROR_NOT_SUPPORTED; }
    uint32_t CloneConnectionInstance(void **) override { return ERROR_NOT_SUPPORTED; }
    uint32_t DestroyConnectionInstance(void *) override { return ERROR_NOT_SUPPORTED; }
    uint32_t UpdateIPConnectType(_MELKO_IP_CONNECTION_TYPE) override { return ERROR_NOT_SUPPORTED; }
    uint32_t AccessNASInfo(uint32_t, bool, _MELKO_NAS_INFO &) override
    {
        return ERROR_NOT_SUPPORTED;
    }
    uint32_t ReopenConnection(const ReopenRequest &) override { return ERROR_NOT_SUPPORTED; }
    uint32_t UpdateUserPassword(LPCTSTR) override { return ERROR_NOT_SUPPORTED; }
    uint32_t UpdateConnectionInfo() override { return ERROR_NOT_SUPPORTED; }
    uint32_t UpdateSecureConnection(bool) override { return ERROR_NOT_SUPPORTED; }
    uint32_t UpdateUpdatePort(uint16_t) override { return ERROR_NOT_SUPPORTED; }
    uint32_t UpdateUpdateIsAdmin(bool) override { return ERROR_NOT_SUPPORTED; }
    uint32_t UpdateComputerName(LPCTSTR) override { return ERROR_NOT_SUPPORTED; }
    // The proxy and team folder calls answer 0, which is ERROR_SUCCESS, so setting up a connection
    // does not fail where these settings have no meaning. Nothing is stored or filled in.
    uint32_t GetProxyInfo(_MELKO_PROXY_INFO *) override { return 0; }
    uint32_t SetProxyInfo(const ProxySettings &) override { return 0; }
    uint32_t SetTeamFolderInfo(int, LPCTSTR *, LPCTSTR *, LPCTSTR *) override { return 0; }

protected:
    using CVConnection::Close;
    using CVConnection::Open;
    /// Records the connection's path; a backend's full Open calls it.
    virtual uint32_t Open(std::wstring_view path);
    /// Forgets the connection's path.
    virtual uint32_t Close();

    /// Opens a new object. On success the connection owns it and `file` points to it.
    uint32_t adoptFile(std::unique_ptr<CVFile> object, const OpenRequest &request, CVFile *&file);
    /// Closes the object and, when that succeeds, deletes it.
    uint32_t disposeFile(CVFile *file);

    // Written by the protected Open() and Close(); a backend may read it directly, others go
    // through GetPathName().
    std::wstring m_pathName;

private:
    // A connection counts as local until a backend sets its own type and scheme.
    uint32_t m_type = MELKO_CONNECTION_TYPE_LOCAL;
    uint32_t m_scheme = MELKO_SCHEME_LOCAL;
    // The key is the object's address, so an object is listed once; opening it again replaces the
    // path.
    std::map<CVFile *, std::wstring> m_openFiles; ///< Each with the path it was opened with.
    std::mutex m_openFilesLock;                   ///< Never held while a backend works.
};
