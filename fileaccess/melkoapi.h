#pragma once

/// libMelko: one interface to local files and to a NAS.
///
/// - A function answers a result code of melkodef.h unless it says otherwise. A null handle or a
///   null or empty required argument gives ERROR_INVALID_PARAMETER.
/// - Only ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND mean that an item does not exist, and only
///   ERROR_NO_MORE_FILES that a listing is complete.
/// - Where paths are given, a null connection is the local file system and they are used as they
///   stand. A backslash in a path reads as a separator.
/// - `context` is a string of the caller's that goes with each request to a NAS, and `cancel` a
///   flag that any thread may set to end a wait. Both may be null.
/// - A connection may be used by several threads at once, a file handle by one at a time.

#include "melkodef.h"

#include <string>

class QString;

#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif

extern "C" {

// ---- Start-up and the log -----------------------------------------------------------------------

/// Called once before anything else. Lines of `debugLevel` and above are logged (1 trace, 4 debug,
/// 8 info, 32 error, 0 none), with `enableLogFile` also to "KeldoFileDllLog.log" in `logFolder`,
/// unless the process has a log file already.
uint32_t MelkoInitialize(int debugLevel, const QString &logFolder, bool enableLogFile, bool append);
/// Closes the log. It closes no connection.
uint32_t MelkoUninitialize();
uint32_t MelkoReOpenLogFile();
uint32_t MelkoClearLog();
uint32_t MelkoUpdateDebugLevel(int level);

// ---- Disk space ---------------------------------------------------------------------------------

/// The bytes believed free where downloads keep their temporary files; -1: to be measured.
extern int64_t freeSpace;
/// The downloads since `freeSpace` was measured.
extern int64_t downloadFileCount;

/// Has the next download with a reserve measure the disk. Answers the address of `freeSpace`.
int64_t *MelkoInitDiskFreeSpace();
/// The size of the file system that holds `path`, and the bytes of it that a user may still fill.
/// False, with both untouched, when it cannot be asked.
bool GetFreeTotalSpace(const QString &path, int64_t &total, int64_t &available);

// ---- Connections --------------------------------------------------------------------------------

/// Opens a local folder (`path`), or logs in to a NAS (`path` is its URL, with the root folder).
/// A local connection needs `type`, `path` and `connection` only.
///
/// `*connection` must be null and receives the handle, which the caller closes. `sameNas` tells
/// whether the NAS is the one with `nasUid`. `proxyInfo` is filled on MELKO_ERROR_PROXY_AUTH_REQ
/// and `domainList` on MELKO_ERROR_USE_ALTERNATE_ADDRESS.
uint32_t MelkoOpenConnection(uint32_t type, uint32_t flags, LPCTSTR path, LPCTSTR user,
                             LPCTSTR password, uint32_t proxyType, LPCTSTR proxyServer,
                             LPCTSTR proxyUser, LPCTSTR proxyPassword, LPCTSTR computerName,
                             LPCTSTR userUid, uint32_t deviceType, uint32_t openParam,
                             LPCTSTR nasUid, LPCTSTR nasSuid, bool *sameNas, bool *cancel,
                             LPCTSTR appVersion, LPCTSTR loginStringB, LPCTSTR agentName,
                             LPCTSTR loginStringA, LPCTSTR sessionString1, LPCTSTR sessionString2,
                             uint32_t *timeoutMs, HANDLE *connection, _MELKO_PROXY_INFO *proxyInfo,
                             _MELKO_NAS_DOMAIN_LIST_INFO *domainList);
/// Ends the connection and every file still open on it. After a failure the handle stays valid.
uint32_t MelkoCloseConnection(HANDLE connection, bool slaveAware);
uint32_t MelkoGetConnectionInformation(HANDLE connection, uint32_t flags, LPCTSTR context,
                                       bool *cancel, _MELKO_CONNECTION_INFO *info);
/// Whether the connection's root can be read and written, after logging in again where that is
/// allowed and needed, or forced. `error` is 0 also for a root that merely lacks the right.
bool MelkoValidateConnection(HANDLE connection, bool allowReconnect, bool forceReconnect,
                             LPCTSTR sessionId, bool *cancel, uint32_t *error, bool *reconnected);
/// Logs in again, on `host` or else on whichever of the NAS's addresses answers, at last through
/// the client's tunnel. True when the root can then be read and written. May take minutes.
bool MelkoReopenConnection(HANDLE connection, LPCTSTR loginStringA, LPCTSTR context, LPCTSTR host,
                           uint32_t *timeoutMs, bool *cancel, uint64_t callbackContext,
                           uint32_t *error, LPMELKO_TUNNEL_CALLBACK tunnelCallback);
bool MelkoIsConnectionSupportSetFileTime(HANDLE connection);
bool MelkoIsConnectionSupportGetFileTime(HANDLE connection);
/// The root folder, or the URL of it; empty for a null connection.
std::wstring MelkoGetConnectionPathName(HANDLE connection);
/// The path separator; empty for a null connection.
std::wstring MelkoGetConnectionPathSymbol(HANDLE connection);

// ---- Settings of a NAS connection; most take effect at the next login ---------------------------

uint32_t MelkoUpdateUserPassword(HANDLE connection, LPCTSTR password);
uint32_t MelkoUpdateSecureConnection(HANDLE connection, bool useSsl);
uint32_t MelkoComputerName(HANDLE connection, LPCTSTR computerName);
uint32_t MelkoUpdateIsAdmin(HANDLE connection, bool isAdmin);
uint32_t MelkoUpdatePort(HANDLE connection, uint32_t port);
/// Reads (`get`) or writes the addresses and ports that MelkoReopenConnection tries.
uint32_t MelkoAccessNASInfo(HANDLE connection, uint32_t flags, bool get, _MELKO_NAS_INFO *info);
uint32_t MelkoUpdateIPConnectType(HANDLE connection, _MELKO_IP_CONNECTION_TYPE type);
/// A copy of the session, for a caller that talks to the NAS client library itself. The caller
/// hands it back to MelkoDestroyConnectionInstance.
uint32_t MelkoCloneConnectionInstance(HANDLE connection, void **instance);
uint32_t MelkoDestroyConnectionInstance(HANDLE connection, void *instance);
/// Answers 1 when it filled the record, else 0.
uint32_t MelkoGetProxyInfo(HANDLE connection, _MELKO_PROXY_INFO *info);
/// Answers 1 when the connection took the settings, else 0.
uint32_t MelkoSetProxyInfo(HANDLE connection, uint32_t type, LPCTSTR server, LPCTSTR user,
                           LPCTSTR password);
/// Hands the session three parallel lists of `count` strings. Answers 0 or 1.
uint32_t MelkoSetTeamFolderInfo(HANDLE connection, int count, LPCTSTR *names, LPCTSTR *paths,
                                LPCTSTR *third);

// ---- Opening and listing ------------------------------------------------------------------------

/// Opens a file or, with FILE_LIST_DIRECTORY in `access`, a folder. `*file` must be null and
/// receives the handle, which the caller closes.
///
/// Without `openHandle` a local file is opened by name only, and cannot be read or written.
/// `info`, when given, receives the fields of `infoFlags`. `existed` tells whether a folder was
/// there before.
uint32_t MelkoOpenFile(HANDLE connection, uint32_t pathFlags, LPCTSTR path, uint32_t access,
                       uint32_t shareMode, uint32_t disposition, uint32_t flagsAndAttributes,
                       uint32_t infoFlags, bool checkCase, LPCTSTR context, bool openHandle,
                       bool *cancel, LPMELKO_PROGRESS_ROUTINE routine, void *routineContext,
                       _MELKO_FILE_INFO *info, bool *existed, HANDLE *file);
uint32_t MelkoCloseFile(HANDLE file);
/// Starts listing an open folder. Every entry is listed, whatever the pattern; links are not.
uint32_t MelkoFindFirstFile(HANDLE directory, uint32_t infoFlags, LPCTSTR pattern, int pageSize,
                            bool listFlag, bool *cancel, _MELKO_FILE_INFO *info);
uint32_t MelkoFindNextFile(HANDLE directory, uint32_t infoFlags, int pageSize, bool listFlag,
                           bool *cancel, _MELKO_FILE_INFO *info);
/// Tells a NAS listing that `count` of the entries it gave have been deleted, so that the next
/// page starts at the right place.
uint32_t MelkoUpdateFindFileIndex(HANDLE directory, uint32_t count);
/// Ends the listing. The folder stays open.
uint32_t MelkoFindClose(HANDLE directory);

// ---- Open files ---------------------------------------------------------------------------------

uint32_t MelkoGetFileInformation(HANDLE file, uint32_t infoFlags, bool *cancel,
                                 _MELKO_FILE_INFO *info);
/// During a local listing, the right of the current entry. A null file gives MELKO_ERROR_UNKNOWN.
uint32_t MelkoGetFileAccessRight(HANDLE file, bool *cancel, uint32_t *right);
/// No backend supports it. A null file gives MELKO_ERROR_UNKNOWN.
uint32_t MelkoSetFilePermission(HANDLE file, LPCTSTR permission);
uint32_t MelkoGetFileAttributes(HANDLE file, uint32_t *attributes);
/// No backend supports it.
uint32_t MelkoSetFileAttributes(HANDLE file, uint32_t attributes);
/// A NAS gives the write time only.
uint32_t MelkoGetFileTime(HANDLE file, int64_t *creation, int64_t *lastAccess, int64_t *lastWrite,
                          bool *cancel);
/// The creation time is ignored. A local file takes a negative time as now, and cannot be read or
/// written afterwards.
uint32_t MelkoSetFileTime(HANDLE file, const int64_t *creation, const int64_t *lastAccess,
                          const int64_t *lastWrite, bool *cancel);
uint32_t MelkoGetEXIFInfo(HANDLE file, uint32_t exifFlags, _MELKO_FILE_EXIF_INFO *exif);
uint32_t MelkoGetFileSize(HANDLE file, bool *cancel, int64_t *size);
/// Reads less than `length` only at the end of the file. Local files only.
uint32_t MelkoReadFile(HANDLE file, void *buffer, uint32_t length, uint32_t *read);
/// Writes everything or fails; `written` is the true count either way. Local files only.
uint32_t MelkoWriteFile(HANDLE file, const void *buffer, uint32_t length, uint32_t *written);
uint32_t MelkoSetFilePointer(HANDLE file, const int64_t *distance, uint32_t method);
/// Ends reading and writing through the handle. It truncates nothing.
uint32_t MelkoSetEndofFile(HANDLE file);
/// Deletes what the handle names, a folder with all it holds, as MelkoDeleteFileByPath does. The
/// handle must still be closed.
uint32_t MelkoDeleteFile(HANDLE file);
bool MelkoIsDirectory(HANDLE file);
std::wstring MelkoGetFilePermission(HANDLE file);
/// The path as it was opened, or with `full` behind the connection's path.
std::wstring MelkoGetFilePathName(HANDLE file, bool full);
std::wstring MelkoGetFileDisplayName(HANDLE file, uint32_t form);

// ---- Paths --------------------------------------------------------------------------------------

/// False means absent, or not to be asked: a path outside the root, one too long, or one that may
/// not be looked at. MelkoIsPathPresentEx tells the two apart.
bool MelkoIsPathPresent(HANDLE connection, uint32_t pathFlags, LPCTSTR path, bool checkCase,
                        LPCTSTR context, bool *cancel);
/// Whether a folder (`wantDirectory`) or a file is at the path.
uint32_t MelkoIsPathPresentEx(HANDLE connection, uint32_t pathFlags, LPCTSTR path,
                              bool wantDirectory, bool checkCase, LPCTSTR context, bool *cancel,
                              bool *present);
/// The same for a NAS's physical path. A local connection leaves `present` as it is.
uint32_t MelkoIsPhyPathPresentEx(HANDLE connection, uint32_t pathFlags, LPCTSTR path,
                                 bool wantDirectory, bool checkCase, LPCTSTR context, bool *cancel,
                                 bool *present);
/// An empty path gives MELKO_ERROR_UNKNOWN.
uint32_t MelkoIsPathDirectoryEx(HANDLE connection, uint32_t pathFlags, LPCTSTR path, bool checkCase,
                                LPCTSTR context, bool *cancel, bool *isDirectory);
/// `mask` holds file-info flags for a local connection, and the NAS client's request bits for a
/// NAS.
uint32_t MelkoGetPathInformation(HANDLE connection, uint32_t pathFlags, uint32_t mask, LPCTSTR path,
                                 bool checkCase, LPCTSTR context, bool *cancel,
                                 _MELKO_FILE_INFO *info);
uint32_t MelkoGetFileAttributesByPath(HANDLE connection, LPCTSTR path, bool checkCase,
                                      uint32_t *attributes);
/// No backend supports it.
uint32_t MelkoSetFileAttributesByPath(HANDLE connection, LPCTSTR path, uint32_t attributes,
                                      bool checkCase);
/// Deletes a file, or a folder with all it holds; `path` is a full path. Links are not followed: a
/// link named is deleted as a link, and a folder that holds one or a special file, at any depth,
/// stays whole (ERROR_ACCESS_DENIED).
uint32_t MelkoDeleteFileByPath(HANDLE connection, LPCTSTR path, bool checkCase, LPCTSTR context,
                               bool *cancel);
/// Deletes only what still has that time and size, else ERROR_INVALID_DATA. A local file is
/// looked at once more just before it goes; a local folder goes only while it is empty, whatever
/// its times, and so does a NAS folder of size -1, which no folder has.
uint32_t MelkoDeleteFileByPathWithCheckProfile(HANDLE connection, LPCTSTR path,
                                               int64_t lastWriteTime, int64_t size,
                                               bool isDirectory, LPCTSTR context, bool *cancel);

// ---- Copies and moves ---------------------------------------------------------------------------

/// Copies between two open files. A cancelled local copy answers ERROR_SUCCESS: look at the flag.
/// A local destination of a local source is readable by its owner alone while the data arrive, and
/// then has the source's permissions, without the set-id bits.
uint32_t MelkoCopyFile(HANDLE source, HANDLE destination, LPMELKO_PROGRESS_ROUTINE routine,
                       void *routineContext, bool *cancel, uint32_t copyFlags, LPCTSTR context);
/// Copies one chunk of `source` to the start of `chunk`. Cancelling is as in MelkoCopyFile.
uint32_t MelkoCopyFileToChunk(HANDLE source, HANDLE chunk, LPMELKO_PROGRESS_ROUTINE routine,
                              void *routineContext, bool *cancel, uint32_t copyFlags,
                              LPCTSTR context, int64_t chunkSize, uint32_t chunkIndex);
/// Copies `chunk` to its place in `destination`. Cancelling is as in MelkoCopyFile.
uint32_t MelkoCopyFileFromChunk(HANDLE chunk, HANDLE destination, LPMELKO_PROGRESS_ROUTINE routine,
                                void *routineContext, bool *cancel, uint32_t copyFlags,
                                LPCTSTR context, int64_t totalSize, int64_t chunkSize,
                                uint32_t chunkIndex);
/// Copies a file to a full path. When `newFile` points to null it receives the open copy, which
/// the caller closes. A local destination holds the old file until the copy is whole, and has the
/// permissions of a local source, else those of the file it replaces. Only with
/// COPY_FILE_FAIL_IF_EXISTS between two connections can a failure leave a partly written file.
/// Within the local connection there is neither progress nor cancelling.
uint32_t MelkoCopyFileToPath(HANDLE source, HANDLE destConnection, LPCTSTR destPath,
                             LPMELKO_PROGRESS_ROUTINE routine, void *routineContext, bool *cancel,
                             uint32_t copyFlags, bool checkCase, LPCTSTR context, HANDLE *newFile);
/// Moves one open file onto another. Both handles must still be closed. Between two connections,
/// a local source stays where it was written to during the copy, or where its path names another
/// file by then: ERROR_INVALID_DATA. MelkoMoveFileToPath() does the same.
uint32_t MelkoMoveFile(HANDLE source, HANDLE destination, uint32_t copyFlags, LPCTSTR context,
                       bool *cancel);
/// Moves an item to a full path; a local move replaces a file there. The handle is used up:
/// afterwards `*file` is null or a handle that the caller closes. Folders move within one
/// connection only.
uint32_t MelkoMoveFileToPath(HANDLE *file, HANDLE destConnection, LPCTSTR destPath,
                             uint32_t copyFlags, bool checkCase, LPCTSTR context, bool *cancel);
/// MelkoMoveFileToPath() within the local disk, for a file that replaces only a file that still has
/// that time and size: else ERROR_INVALID_DATA, and both stay as they were. The look at the file
/// there is the last call before the move; an edit made in between is lost. Where no file is, the
/// move takes the free name. ERROR_NOT_SUPPORTED for any other connection.
uint32_t MelkoReplaceFileWithCheckProfile(HANDLE *file, HANDLE destConnection, LPCTSTR destPath,
                                          int64_t lastWriteTime, int64_t size, LPCTSTR context,
                                          bool *cancel);
/// The same within one NAS, for an item that still has that time and size.
uint32_t MelkoMoveFileToPathWithCheckProfile(HANDLE *file, HANDLE destConnection, LPCTSTR destPath,
                                             uint32_t copyFlags, int64_t lastWriteTime,
                                             int64_t size, bool isDirectory, LPCTSTR context,
                                             bool *cancel);

// ---- Transfers between local files and a NAS ----------------------------------------------------

/// Uploads or downloads a file so that `destPath` never holds half of it. With `conflictName`, an
/// existing destination is first given that name in its folder.
///
/// A download goes through a file in `tempFolder`, and fails with ERROR_DISK_FULL unless
/// `reserve` bytes stay free there. One that replaces a file keeps that file's permissions.
uint32_t MelkoCopyandMoveFileToPath(HANDLE source, HANDLE destConnection, LPCTSTR tempFolder,
                                    LPCTSTR tempName, LPCTSTR destPath, LPCTSTR conflictName,
                                    int64_t reserve, LPMELKO_PROGRESS_ROUTINE routine,
                                    void *routineContext, bool *cancel, uint32_t copyFlags,
                                    int64_t size, int64_t creationTime, int64_t lastAccessTime,
                                    int64_t lastWriteTime, LPCTSTR context);
/// The same, resumable. `tempName` holds the key of an earlier attempt, or is empty, and receives
/// this attempt's: after ERROR_RETRY, call again with it and the `offset` reached.
uint32_t MelkoResumeCopyandMoveFileToPath(HANDLE source, HANDLE destConnection, LPCTSTR tempFolder,
                                          wchar_t *tempName, LPCTSTR destPath, LPCTSTR conflictName,
                                          int64_t offset, int64_t reserve,
                                          LPMELKO_PROGRESS_ROUTINE routine, void *routineContext,
                                          bool *cancel, uint32_t copyFlags, int64_t size,
                                          int64_t creationTime, int64_t lastAccessTime,
                                          int64_t lastWriteTime, LPCTSTR context);
/// MelkoCopyandMoveFileToPath() for a download that replaces only the version that was compared:
/// a file of that time and size, or nothing where `destSize` is -1. Anything else there by the
/// move's last look stays, and the download ends with ERROR_INVALID_DATA. Without it, a download
/// replaces what stands there as it begins. An upload is as without the check.
uint32_t MelkoCopyandMoveFileToPathWithCheckProfile(
    HANDLE source, HANDLE destConnection, LPCTSTR tempFolder, LPCTSTR tempName, LPCTSTR destPath,
    LPCTSTR conflictName, int64_t reserve, LPMELKO_PROGRESS_ROUTINE routine, void *routineContext,
    bool *cancel, uint32_t copyFlags, int64_t size, int64_t creationTime, int64_t lastAccessTime,
    int64_t lastWriteTime, LPCTSTR context, int64_t destLastWriteTime, int64_t destSize);
/// MelkoResumeCopyandMoveFileToPath() with the same check.
uint32_t MelkoResumeCopyandMoveFileToPathWithCheckProfile(
    HANDLE source, HANDLE destConnection, LPCTSTR tempFolder, wchar_t *tempName, LPCTSTR destPath,
    LPCTSTR conflictName, int64_t offset, int64_t reserve, LPMELKO_PROGRESS_ROUTINE routine,
    void *routineContext, bool *cancel, uint32_t copyFlags, int64_t size, int64_t creationTime,
    int64_t lastAccessTime, int64_t lastWriteTime, LPCTSTR context, int64_t destLastWriteTime,
    int64_t destSize);
/// Uploads a group of local files into one NAS folder; each part receives its own result.
uint32_t MelkoCopyandMoveMultiPartFileToPath(_MELKO_MULTI_PART_FILE_INFO **parts, uint32_t count,
                                             LPCTSTR destFolder, HANDLE destConnection,
                                             LPMELKO_PROGRESS_ROUTINE routine, void *routineContext,
                                             LPCTSTR context, bool *cancel);
/// Drops what a resumable upload has left on the NAS.
uint32_t MelkoDeleteChunkFile(HANDLE connection, LPCTSTR destPath, LPCTSTR uploadId,
                              LPCTSTR context, bool *cancel);
/// How much of a resumable upload the NAS holds.
uint32_t MelkoGetChunkFileSize(HANDLE connection, LPCTSTR destPath, LPCTSTR uploadId,
                               LPCTSTR context, bool *cancel, int64_t *size);

} // extern "C"

#ifdef __clang__
#pragma clang diagnostic pop
#endif
