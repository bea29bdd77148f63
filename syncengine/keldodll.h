#pragma once

/// libKeldoDll: the sync engine.
///
/// A client opens connections, creates a job over them, runs it on a thread of its own, and steers
/// it from the progress callback of keldodlldef.h.
///
/// - A function answers a result code of melkodef.h unless it says otherwise. A null required
///   argument gives ERROR_INVALID_PARAMETER, a null job ERROR_INVALID_HANDLE.
/// - Paths are full paths. A null connection is the local file system, and `scheme` is the one that
///   the connection reports.
/// - `extra` is a string of the caller's that goes with each request to a NAS, and `cancel` a flag
///   that any thread may set to end a wait. Both may be null.
/// - The engine starts no thread and keeps no state outside its jobs. Any thread may call anything;
///   a job or a file handle serves one thread at a time.

#include "keldodlldef.h"
#include "keldodllutils.h"

#include <string>

class QString;

#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif

extern "C" {

// ---- Start-up and the log -----------------------------------------------------------------------

/// Called once before anything else; it starts libMelko too. Lines of `level` and above are logged
/// (1 trace, 4 debug, 8 info, 32 error, 0 none), with `toFile` also to "KeldoDllLog.log" in
/// `logDir`.
uint32_t TolvaInitialize(int level, const QString &logDir, bool toFile, bool append);
/// Closes the log. It closes no connection and no job.
uint32_t TolvaUnInitialize();
uint32_t TolvaUpdateDebugLevel(int level);
uint32_t TolvaReOpenLogFile();
uint32_t TolvaClearLog();
/// Does nothing; a client can tell by it that the library is loaded.
uint32_t TolvaTest(LPCTSTR text);

// ---- Jobs ---------------------------------------------------------------------------------------

/// Creates a job, which the caller closes. The connections must outlive it.
///
/// The five roots are folders or files, as `flags` says; the five old paths are where they were
/// before a rename. The view counts only with TOLVA_USE_VIEW, and its records are named like their
/// files plus `viewFileSuffix`. A cache counts only with both a root and a connection.
///
/// With `destTempDir` a file arrives there first, and replaces the old one only when it is whole.
/// Files of `resumeThresholdMiB` and more (0: none) can be resumed under TOLVA_COPY_AND_MOVE.
/// A `maxFileSize` or `reserveBytes` of 0 sets no limit. `conflictTag` names this side in conflict
/// names.
///
/// Without a callback the passes find each folder's counterparts themselves, and replays refuse to
/// run. A path of TOLVA_MAX_PATH characters or more gives ERROR_FILENAME_EXCED_RANGE.
uint32_t TolvaCreateJob(HANDLE *phJob, LPCTSTR name, LPCTSTR srcPath, LPCTSTR viewPath,
                        LPCTSTR destPath, LPCTSTR srcCachePath, LPCTSTR destCachePath,
                        LPCTSTR oldSrcPath, LPCTSTR oldViewPath, LPCTSTR oldDestPath,
                        LPCTSTR oldSrcCachePath, LPCTSTR oldDestCachePath, LPCTSTR viewFileSuffix,
                        LPCTSTR srcTempDir, LPCTSTR destTempDir, uint32_t resumeThresholdMiB,
                        uint32_t flags, uint32_t maxDepth, int64_t maxFileSize,
                        int64_t reserveBytes, LPTOLVA_PROGRESS_CALLBACK callback, void *context,
                        HANDLE srcConnection, HANDLE viewConnection, HANDLE destConnection,
                        HANDLE srcCacheConnection, HANDLE destCacheConnection, bool checkCase,
                        LPCTSTR extra, LPCTSTR conflictTag);
/// Runs the job to its end on the calling thread. What became of each item is in the reports, not
/// in the result. A job may be run again.
uint32_t TolvaExecuteJob(HANDLE job);
/// Ends a run soon, and every later one at once. Any thread may call it while the job runs.
uint32_t TolvaCancelJob(HANDLE job);
/// Frees a job that is not running.
uint32_t TolvaCloseJob(HANDLE job);
/// Sets the job's pause mark, which does not hold up a run.
uint32_t TolvaPauseJob(HANDLE job, bool pause);
/// Clears the pause mark. It starts nothing.
uint32_t TolvaStartJob(HANDLE job);
/// Checks the handle, and writes nothing.
uint32_t TolvaQueryJob(HANDLE job, wchar_t *, wchar_t *, wchar_t *, uint32_t *, uint32_t *,
                       uint32_t *);

// ---- Copies and changes without a job -----------------------------------------------------------

/// Copies a local file, with its times, to a connection that is not null. A failed copy to a new
/// name leaves nothing there.
uint32_t TolvaCopyFile(LPCTSTR localSource, LPCTSTR destPath, HANDLE destConnection,
                       uint32_t destScheme, bool checkCase, LPCTSTR extra, bool *cancel);
/// Copies a local file or tree as a copy pass without views does. Answers the status of its last
/// report or, where that is 0, the last failure within the tree. Only the callback, which may be
/// null, can cancel it.
uint32_t TolvaCopyPath(LPCTSTR source, LPCTSTR dest, uint32_t maxDepth, HANDLE destConnection,
                       uint32_t destScheme, void *context, bool checkCase, LPCTSTR extra,
                       bool *cancel, LPTOLVA_PROGRESS_CALLBACK callback);
/// Makes the counterparts of one source folder: at the destination and, where their paths are
/// given, in the view and the destination cache. The source and destination connections must not be
/// null, and the callback gets a null job.
///
/// False when the destination folder is not to be had, or when the view says that it was removed.
/// `destExisted` tells whether it was there before, and `lastResult` what went wrong, if anything;
/// both may be null.
bool TolvaUpdateDir(LPCTSTR srcDir, LPCTSTR viewDir, LPCTSTR destDir, LPCTSTR srcCacheDir,
                    LPCTSTR destCacheDir, HANDLE srcConnection, uint32_t srcScheme,
                    HANDLE viewConnection, uint32_t viewScheme, HANDLE destConnection,
                    uint32_t destScheme, HANDLE srcCacheConnection, uint32_t srcCacheScheme,
                    HANDLE destCacheConnection, uint32_t destCacheScheme, bool checkCase,
                    LPCTSTR extra, bool *cancel, LPTOLVA_PROGRESS_CALLBACK callback, void *context,
                    uint32_t speedDelay, bool *destExisted, uint32_t *lastResult);
/// Deletes a file, or a folder with all it holds, and tries five times while access is denied.
uint32_t TolvaDeleteFileByPath(HANDLE connection, LPCTSTR path, bool checkCase, LPCTSTR extra,
                               bool *cancel);
/// The same in one attempt, for an item that exists and can be opened for writing.
uint32_t TolvaRemovePath(LPCTSTR path, HANDLE connection, uint32_t scheme, bool checkCase,
                         LPCTSTR extra, bool *cancel);
/// Moves an open item. The handle is used up: afterwards `*file` is null or one to close.
uint32_t TolvaMoveFileToPath(HANDLE *file, HANDLE destConnection, LPCTSTR destPath, uint32_t flags,
                             bool checkCase, LPCTSTR extra, bool *cancel);
/// Renames a file or folder to a name known to be free; ERROR_FILE_EXISTS when it is taken.
uint32_t TolvaRenamePath(LPCTSTR oldPath, LPCTSTR newPath, HANDLE connection, uint32_t scheme,
                         bool checkCase, LPCTSTR extra, bool *cancel);

// ---- Comparisons; no content is read ------------------------------------------------------------

/// Whether the sizes are equal and the write times at most 2 seconds apart.
bool TolvaAreFilesEqual(HANDLE file1, HANDLE file2);
/// The same by path. With `useSrcInfo` or `useDestInfo`, a record that has a write time stands for
/// its file.
bool TolvaCompareTwoFileEqual(HANDLE srcConnection, HANDLE destConnection, uint32_t srcScheme,
                              uint32_t destScheme, LPCTSTR srcPath, LPCTSTR destPath,
                              _MELKO_FILE_INFO *srcInfo, _MELKO_FILE_INFO *destInfo,
                              bool useSrcInfo, bool useDestInfo, bool checkCase, LPCTSTR extra,
                              bool *cancel);
/// Whether the write times of two folders are less than 2 seconds apart; if so, `viewPath` is made
/// where it is missing. A local destination folder tells no time, and is never equal.
bool TolvaCompareTwoDirectoryEqual(HANDLE srcConnection, HANDLE viewConnection,
                                   HANDLE destConnection, uint32_t srcScheme, uint32_t viewScheme,
                                   uint32_t destScheme, LPCTSTR srcDir, LPCTSTR viewPath,
                                   LPCTSTR destDir, bool checkCase, LPCTSTR extra, bool *cancel);
/// What a two-way job would do with a file. A null destination does not exist; a record that is
/// given stands for its file. Without a view record the status is TOLVA_SYNC_SKIP or
/// TOLVA_SYNC_TO_DEST.
uint32_t TolvaGetFileSyncStatus(HANDLE srcFile, HANDLE destFile, HANDLE viewFile,
                                _MELKO_FILE_INFO *srcInfo, _MELKO_FILE_INFO *destInfo, bool *cancel,
                                uint32_t *syncStatus);

// ---- View and cache records ---------------------------------------------------------------------

/// Writes the flagged fields at the start of an open record file, without truncating it. A text of
/// more than 2047 bytes is refused with ERROR_INSUFFICIENT_BUFFER.
uint32_t TolvaSetViewFileInfo(_VIEW_FILE_INFO *info, HANDLE file, uint32_t flags);
/// Reads the flagged fields of an open record file; false when it lacks one.
bool TolvaGetViewFileInfo(HANDLE file, uint32_t flags, _VIEW_FILE_INFO *info);
/// Reads a record's write time and size, whatever `flags` says. Once the record is open, the whole
/// of `info` is zeroed first: a read that fails leaves zeros but for the fields read before the
/// one that is missing. A record that does not open leaves `info` as it was.
bool TolvaGetViewFileInfoByPath(HANDLE connection, uint32_t pathFlags, LPCTSTR path, uint32_t flags,
                                bool checkCase, _VIEW_FILE_INFO *info);
/// Makes a missing cache folder and its missing parents, each marked as built: its records then
/// stand for the files. An existing folder is left as it is.
uint32_t TolvaBuildCacheDirectory(LPCTSTR dir, HANDLE connection, uint32_t pathFlags,
                                  uint32_t scheme, bool checkCase);
/// Takes that mark away. True also when the folder had none.
bool TolvaRemoveBuiltFile(LPCTSTR dir, HANDLE connection, uint32_t pathFlags, uint32_t scheme,
                          bool checkCase);

// ---- Connections --------------------------------------------------------------------------------
// From here on the functions pass on to their namesakes in melkoapi.h, which says what they do.
// The comments tell only what differs.

/// A connection still held in `*connection` is closed first.
uint32_t TolvaOpenConnection(uint32_t type, uint32_t flags, LPCTSTR path, LPCTSTR user,
                             LPCTSTR password, uint32_t proxyType, LPCTSTR proxyServer,
                             LPCTSTR proxyUser, LPCTSTR proxyPassword, LPCTSTR computerName,
                             LPCTSTR userUid, uint32_t deviceType, uint32_t openParam,
                             LPCTSTR nasUid, LPCTSTR nasSuid, bool *sameNas, bool *cancel,
                             LPCTSTR appVersion, LPCTSTR loginStringB, LPCTSTR agentName,
                             LPCTSTR loginStringA, LPCTSTR sessionString1, LPCTSTR sessionString2,
                             uint32_t *timeoutMs, HANDLE *connection, _MELKO_PROXY_INFO *proxyInfo,
                             _MELKO_NAS_DOMAIN_LIST_INFO *domainList);
/// Leaves `*connection` null, whatever the result.
uint32_t TolvaCloseConnection(HANDLE *connection, bool slaveAware);
/// 0 exactly when the connection is valid, as a null one is. Otherwise the error, or
/// ERROR_ACCESS_DENIED when there was none.
uint32_t TolvaValidateConnection(HANDLE connection, bool allowReconnect, bool forceReconnect,
                                 LPCTSTR sessionId, bool *cancel, uint32_t *error,
                                 bool *reconnected);
/// Answers as TolvaValidateConnection does.
uint32_t TolvaReopenConnection(HANDLE connection, LPCTSTR loginStringA, LPCTSTR extra, LPCTSTR host,
                               uint32_t *timeoutMs, bool *cancel, uint64_t callbackContext,
                               uint32_t *error, LPMELKO_TUNNEL_CALLBACK tunnelCallback);
uint32_t TolvaAccessNASInfo(HANDLE connection, uint32_t flags, bool get, _MELKO_NAS_INFO *info);
uint32_t TolvaUpdateUserPassword(HANDLE connection, LPCTSTR password);
uint32_t TolvaUpdateSecureConnection(HANDLE connection, bool useSsl);
/// MelkoComputerName.
uint32_t TolvaUpdateComputerName(HANDLE connection, LPCTSTR computerName);
/// MelkoUpdateIsAdmin.
uint32_t TolvaIsAdmin(HANDLE connection, bool isAdmin);
uint32_t TolvaUpdatePort(HANDLE connection, uint32_t port);
uint32_t TolvaUpdateIPConnectType(HANDLE connection, uint32_t type);
uint32_t TolvaCloneConnectionInstance(HANDLE connection, void **instance);
uint32_t TolvaDestroyConnectionInstance(HANDLE connection, void *instance);
bool TolvaIsConnectionSupportSetFileTime(HANDLE connection);
bool TolvaIsConnectionSupportGetFileTime(HANDLE connection);
uint32_t TolvaGetConnectionInformation(HANDLE connection, uint32_t flags, LPCTSTR extra,
                                       bool *cancel, _MELKO_CONNECTION_INFO *info);
uint32_t TolvaGetConnectionPathName(HANDLE connection, std::wstring &out);
/// "/" for a null connection.
std::wstring TolvaGetConnectionPathSymbol(HANDLE connection);
bool TolvaGetProxyInfo(HANDLE connection, _MELKO_PROXY_INFO *info);
/// Answers 1 when the connection took the settings, else 0.
uint32_t TolvaSetProxyInfo(HANDLE connection, uint32_t type, LPCTSTR server, LPCTSTR user,
                           LPCTSTR password);
bool TolvaSetTeamFolderInfo(HANDLE connection, int count, LPCTSTR *names, LPCTSTR *paths,
                            LPCTSTR *third);

// ---- Opening and listing ------------------------------------------------------------------------

/// Opens a file or, with `isDir`, a folder. A handle still held in `*file` is closed first.
uint32_t TolvaOpenFile(LPCTSTR path, uint32_t pathFlags, uint32_t access, uint32_t share,
                       uint32_t disposition, uint32_t attributes, HANDLE connection, bool isDir,
                       bool checkCase, LPCTSTR extra, bool *cancel, HANDLE *file);
/// The same, and fills `info`.
uint32_t TolvaOpenFile3(LPCTSTR path, uint32_t pathFlags, uint32_t access, uint32_t share,
                        uint32_t disposition, uint32_t attributes, HANDLE connection, bool isDir,
                        uint32_t infoFlags, bool checkCase, LPCTSTR extra, bool openHandle,
                        bool *cancel, _MELKO_FILE_INFO *info, HANDLE *file);
/// TolvaOpenFile in up to three attempts, unless the item is absent or exists already.
uint32_t TolvaOpenFile4(LPCTSTR path, uint32_t pathFlags, uint32_t access, uint32_t share,
                        uint32_t disposition, uint32_t attributes, HANDLE connection, bool isDir,
                        bool checkCase, LPCTSTR extra, bool *cancel, HANDLE *file);
/// TolvaOpenFile, and fills `info` and `existed`.
uint32_t TolvaOpenFile5(LPCTSTR path, uint32_t pathFlags, uint32_t access, uint32_t share,
                        uint32_t disposition, uint32_t attributes, HANDLE connection, bool isDir,
                        uint32_t infoFlags, bool checkCase, LPCTSTR extra, bool *cancel,
                        _MELKO_FILE_INFO *info, bool *existed, HANDLE *file);
/// Leaves `*file` null; one that is null already is no error.
uint32_t TolvaCloseFile(HANDLE *file);
uint32_t TolvaFindFirstFile(HANDLE directory, uint32_t infoFlags, LPCTSTR pattern, int pageSize,
                            bool listFlag, bool *cancel, _MELKO_FILE_INFO *info);
uint32_t TolvaFindNextFile(HANDLE directory, uint32_t infoFlags, int pageSize, bool listFlag,
                           bool *cancel, _MELKO_FILE_INFO *info);
uint32_t TolvaFindClose(HANDLE directory);

// ---- Open files ---------------------------------------------------------------------------------

uint32_t TolvaGetFileInformation(HANDLE file, uint32_t infoFlags, bool *cancel,
                                 _MELKO_FILE_INFO *info);
uint32_t TolvaGetFilePathName(HANDLE file, bool full, std::wstring &out);
uint32_t TolvaGetFileDisplayName(HANDLE file, uint32_t form, std::wstring &out);
uint32_t TolvaGetFileAccessRight(HANDLE file, bool *cancel, uint32_t *right);
uint32_t TolvaGetFileTime(HANDLE file, bool *cancel, int64_t *creation, int64_t *lastAccess,
                          int64_t *lastWrite);
uint32_t TolvaSetFileTime(HANDLE file, const int64_t *creation, const int64_t *lastAccess,
                          const int64_t *lastWrite, bool *cancel);
std::wstring TolvaGetFilePermission(HANDLE file);
uint32_t TolvaSetFilePermission(HANDLE file, LPCTSTR permission);
uint32_t TolvaGetFileAttributes(HANDLE file, uint32_t *attributes);
uint32_t TolvaSetFileAttributes(HANDLE file, uint32_t attributes);
/// MelkoSetEndofFile.
uint32_t TolvaEndofFile(HANDLE file);
uint32_t TolvaSetFilePointer(HANDLE file, const int64_t *distance, uint32_t method);
uint32_t TolvaReadFile(HANDLE file, void *buffer, uint32_t length, uint32_t *read);
uint32_t TolvaWriteFile(HANDLE file, const void *buffer, uint32_t length, uint32_t *written);
uint32_t TolvaGetFileSize(HANDLE file, bool *cancel, int64_t *size);
/// MelkoIsDirectory.
uint32_t TolvaIsDirectoryfromHandle(HANDLE file, bool *isDirectory);
/// MelkoGetEXIFInfo.
uint32_t TolvaGetFileEXIFInfo(HANDLE file, uint32_t exifFlags, _MELKO_FILE_EXIF_INFO *exif);
/// MelkoCopyFileToPath. A handle still held in `*newFile` is closed first.
uint32_t TolvaFileCopyToPath(HANDLE source, HANDLE destConnection, LPCTSTR destPath,
                             LPMELKO_PROGRESS_ROUTINE routine, void *routineContext, bool *cancel,
                             uint32_t copyFlags, bool checkCase, LPCTSTR extra, HANDLE *newFile);

// ---- Paths --------------------------------------------------------------------------------------

uint32_t TolvaGetFileAttributeByPath(HANDLE connection, LPCTSTR path, bool checkCase,
                                     uint32_t *attributes);
uint32_t TolvaSetFileAttributeByPath(HANDLE connection, LPCTSTR path, uint32_t attributes,
                                     bool checkCase);
/// MelkoIsPathDirectoryEx.
uint32_t TolvaIsPathDirectory(HANDLE connection, uint32_t pathFlags, LPCTSTR path, bool checkCase,
                              LPCTSTR extra, bool *cancel, bool *isDirectory);
/// MelkoIsPathPresentEx.
uint32_t TolvaIsPathPresent(HANDLE connection, uint32_t pathFlags, LPCTSTR path, bool wantDirectory,
                            bool checkCase, LPCTSTR extra, bool *cancel, bool *present);
/// MelkoIsPhyPathPresentEx.
uint32_t TolvaIsPhyPathPresent(HANDLE connection, uint32_t pathFlags, LPCTSTR path,
                               bool wantDirectory, bool checkCase, LPCTSTR extra, bool *cancel,
                               bool *present);

} // extern "C"

#ifdef __clang__
#pragma clang diagnostic pop
#endif
