#pragma once

/// The vocabulary of sync jobs: flags, progress reports, the client's answers, and the job record.

#include "melkodef.h"

/// Characters of a path buffer, the terminator included. A longer path is refused, never cut.
inline constexpr std::size_t TOLVA_MAX_PATH = 2048;
inline constexpr std::size_t TOLVA_MAX_JOB_NAME = 64;
inline constexpr uint32_t TOLVA_NO_DEPTH_LIMIT = 0xFFFFFFFF;

using TOLVA_PATH = wchar_t[TOLVA_MAX_PATH];

// ---- Statuses of reports, besides the result codes of melkodef.h --------------------------------

inline constexpr uint32_t ERROR_STACK_OVERFLOW = 1001;    ///< A folder beyond the depth limit.
inline constexpr uint32_t ERROR_INTERNAL_DB_ERROR = 1383; ///< A record disagrees with its file.
inline constexpr uint32_t TOLVA_ERROR_IDENTICAL = 5003;   ///< There was nothing to copy.
inline constexpr uint32_t TOLVA_STATUS_NONE = 0xFFFFFFFF; ///< The item was left as it was.

// ---- Job flags ----------------------------------------------------------------------------------

// What the roots name. A job with neither does nothing; with both it is a directory job.
inline constexpr uint32_t TOLVA_JOB_DIRECTORY = 0x1;
inline constexpr uint32_t TOLVA_JOB_FILE = 0x2;

// The passes, which run in this order.
inline constexpr uint32_t TOLVA_OP_CALC = 0x4;  ///< Counts folders, files and bytes.
inline constexpr uint32_t TOLVA_OP_COPY = 0x8;  ///< Copies from the source to the destination.
inline constexpr uint32_t TOLVA_OP_SCAN = 0x10; ///< Reports each item's sync status.

// In place of the passes: repeats at the destination what the client saw happen to the source.
inline constexpr uint32_t TOLVA_OP_RENAME = 0x20;
inline constexpr uint32_t TOLVA_OP_REMOVE = 0x40; ///< Wins over TOLVA_OP_RENAME.

// The client's marks for a job's direction, exchanged while a conflict file is copied back.
inline constexpr uint32_t TOLVA_FLOW_FORWARD = 0x200;
inline constexpr uint32_t TOLVA_FLOW_REVERSE = 0x400;

/// With TOLVA_KEEP_EXISTING: the existing file takes a conflict name and the new one its place.
inline constexpr uint32_t TOLVA_CONFLICT_RENAME = 0x800;

/// Items are judged by presence alone: nothing is compared, and removals do not test the source.
inline constexpr uint32_t TOLVA_PRESENCE_ONLY = 0x2000;
/// The same, and the scan takes a source folder that holds only ".keldo" as removed.
inline constexpr uint32_t TOLVA_PRESENCE_SYNC_FOLDER = 0x4000;
/// The same again, unless that ".keldo" holds an ".archivefolder".
inline constexpr uint32_t TOLVA_PRESENCE_ARCHIVE_FOLDER = 0x8000;
inline constexpr uint32_t TOLVA_PRESENCE_MASK = 0xE000;

/// Keeps a record of each file's last synchronisation, and tells by it which side has changed.
inline constexpr uint32_t TOLVA_USE_VIEW = 0x10000;
/// No destination file is overwritten: the new one takes a free name, "name-1.ext".
inline constexpr uint32_t TOLVA_KEEP_EXISTING = 0x40000;
/// A conflict is copied like a change of the source.
inline constexpr uint32_t TOLVA_COPY_CONFLICT = 0x80000;
/// With a destination temp folder, between local files and a NAS: uses the transfers that can be
/// resumed and can carry part groups.
inline constexpr uint32_t TOLVA_COPY_AND_MOVE = 0x100000;
inline constexpr uint32_t TOLVA_SCAN_DIRS_ONLY = 0x200000;
/// The scan fills the source cache of one folder, and marks it as built.
inline constexpr uint32_t TOLVA_BUILD_FULL_CACHE = 0x1000000;
/// The scan reports a folder that is new on the source side as TOLVA_SYNC_UNKNOWN.
inline constexpr uint32_t TOLVA_SCAN_NO_DIR_TO_DEST = 0x2000000;
/// The source's files are cache records, which stand for the files they describe.
inline constexpr uint32_t TOLVA_FIX_CACHE = 0x4000000;
/// Replays go by the caches, and a NAS deletes or moves only what has the expected time and size.
inline constexpr uint32_t TOLVA_SUPPORT_CHECK_PROFILE = 0x8000000;
/// The right to write on a NAS is checked also for a file that is not there yet.
inline constexpr uint32_t TOLVA_CHECK_DEST_RIGHT = 0x40000000;

// ---- Sync statuses: what an item needs ----------------------------------------------------------

inline constexpr uint32_t TOLVA_SYNC_UNKNOWN = 0;
inline constexpr uint32_t TOLVA_SYNC_SKIP = 1;      ///< Nothing, or the client skipped it.
inline constexpr uint32_t TOLVA_SYNC_TO_SRC = 2;    ///< The destination holds the change.
inline constexpr uint32_t TOLVA_SYNC_TO_DEST = 3;   ///< The source holds the change.
inline constexpr uint32_t TOLVA_SYNC_REMOVED = 4;   ///< It was in step, and is gone on one side.
inline constexpr uint32_t TOLVA_SYNC_CONFLICT = 5;  ///< Both sides changed, or it cannot be told.
inline constexpr uint32_t TOLVA_SYNC_TOO_LARGE = 6; ///< It exceeds the job's maximum file size.
inline constexpr uint32_t TOLVA_SYNC_IDENTICAL = 7; ///< Only its view record is out of date.
inline constexpr uint32_t TOLVA_SYNC_SKIP_COPY = 8; ///< After TOLVA_PROGRESS_SKIP_COPY.

// ---- Sync directions, which the client sets for an item or a folder -----------------------------
// What it sets on entering a folder holds for that folder's files. A client that varies the
// direction sets it for every folder.

inline constexpr uint32_t TOLVA_SYNC_DIRECTION_BOTH = 0;
inline constexpr uint32_t TOLVA_SYNC_DIRECTION_TO_DEST = 1;
inline constexpr uint32_t TOLVA_SYNC_DIRECTION_TO_SRC = 2; ///< The destination is left alone.

// ---- Update types: what was just done to the destination ----------------------------------------

inline constexpr uint32_t TOLVA_UPDATE_NONE = 0;
inline constexpr uint32_t TOLVA_UPDATE_ADD = 1;
inline constexpr uint32_t TOLVA_UPDATE_REPLACE = 2;
inline constexpr uint32_t TOLVA_UPDATE_REMOVE = 3;

// ---- Progress states ----------------------------------------------------------------------------

/// Any answer but TOLVA_PROGRESS_CONTINUE skips the job's work.
inline constexpr uint32_t TOLVA_STATE_JOB_BEGIN = 0x00;
inline constexpr uint32_t TOLVA_STATE_JOB_END = 0x01;

// A pass enters and leaves each subfolder twice: once while its parent is listed, when the answer
// at leaving decides whether it is walked, and once around its contents.
//
// On leaving a folder, any status but 0 and TOLVA_STATUS_NONE means that some of it was not seen:
// it lies too deep, its listing failed, or a subfolder could not be opened. A failure without a
// code of its own is ERROR_READ_FAULT there, and in the end report of a pass that cannot open its
// root.
inline constexpr uint32_t TOLVA_STATE_CALC_BEGIN = 0x70;
inline constexpr uint32_t TOLVA_STATE_CALC_END = 0x71;
inline constexpr uint32_t TOLVA_STATE_CALC_ENTER_DIR = 0x73;
inline constexpr uint32_t TOLVA_STATE_CALC_FILE_BEGIN = 0x74;
inline constexpr uint32_t TOLVA_STATE_CALC_FILE_END = 0x75;

inline constexpr uint32_t TOLVA_STATE_COPY_BEGIN = 0x10;
inline constexpr uint32_t TOLVA_STATE_COPY_END = 0x11;
inline constexpr uint32_t TOLVA_STATE_COPY_ENTER_DIR = 0x13;
inline constexpr uint32_t TOLVA_STATE_COPY_LEAVE_DIR = 0x14;
/// The client may hand back a resume key, or name a part group.
inline constexpr uint32_t TOLVA_STATE_COPY_FILE_BEGIN = 0x15;
inline constexpr uint32_t TOLVA_STATE_COPY_FILE_PROGRESS = 0x16;
/// Once for each attempt. A file is copied when both the status is 0 and the update type is set.
/// Every status but 0 and TOLVA_ERROR_IDENTICAL tells why it is not: here 0xFFFFFFFF is
/// MELKO_ERROR_UNKNOWN, never TOLVA_STATUS_NONE.
inline constexpr uint32_t TOLVA_STATE_COPY_FILE_END = 0x17;
inline constexpr uint32_t TOLVA_STATE_CREATE_DIR_BEGIN = 0x19;
/// TOLVA_STATUS_NONE: the folder was there already, or could not be made.
inline constexpr uint32_t TOLVA_STATE_CREATE_DIR_END = 0x20;
inline constexpr uint32_t TOLVA_STATE_CREATE_DIR_PROGRESS = 0x82;

inline constexpr uint32_t TOLVA_STATE_SCAN_BEGIN = 0x21;
inline constexpr uint32_t TOLVA_STATE_SCAN_END = 0x22;
inline constexpr uint32_t TOLVA_STATE_SCAN_ENTER_DIR = 0x24;
inline constexpr uint32_t TOLVA_STATE_SCAN_LEAVE_DIR = 0x25; ///< With the folder's sync status.
inline constexpr uint32_t TOLVA_STATE_SCAN_FILE_BEGIN = 0x26;
inline constexpr uint32_t TOLVA_STATE_SCAN_FILE_END = 0x27; ///< With the file's sync status.

inline constexpr uint32_t TOLVA_STATE_REMOVE_DIR_BEGIN = 0x33;
inline constexpr uint32_t TOLVA_STATE_REMOVE_DIR_END = 0x34;
inline constexpr uint32_t TOLVA_STATE_REMOVE_FILE_BEGIN = 0x35;
inline constexpr uint32_t TOLVA_STATE_REMOVE_FILE_END = 0x36;
inline constexpr uint32_t TOLVA_STATE_DELETE_DIR_BEGIN = 0x37;
inline constexpr uint32_t TOLVA_STATE_DELETE_DIR_END = 0x38;
// A folder to delete still holds the item in the first path. TOLVA_PROGRESS_SKIP lets the item be
// deleted with the folder; any other answer keeps both.
inline constexpr uint32_t TOLVA_STATE_DELETE_DIR_FOUND_DIR = 0x77;
inline constexpr uint32_t TOLVA_STATE_DELETE_DIR_FOUND_FILE = 0x78;

// A rename reports its new paths and its old ones; the client may skip either side.
inline constexpr uint32_t TOLVA_STATE_RENAME_DIR_BEGIN = 0x43;
inline constexpr uint32_t TOLVA_STATE_RENAME_DIR_END = 0x44;
inline constexpr uint32_t TOLVA_STATE_RENAME_OLD_DIR_BEGIN = 0x45;
inline constexpr uint32_t TOLVA_STATE_RENAME_OLD_DIR_END = 0x49;
inline constexpr uint32_t TOLVA_STATE_RENAME_FILE_BEGIN = 0x46;
inline constexpr uint32_t TOLVA_STATE_RENAME_FILE_END = 0x47;
inline constexpr uint32_t TOLVA_STATE_RENAME_OLD_FILE_BEGIN = 0x48;
inline constexpr uint32_t TOLVA_STATE_RENAME_OLD_FILE_END = 0x50;
inline constexpr uint32_t TOLVA_STATE_MOVE_DIR_BEGIN = 0x51;
inline constexpr uint32_t TOLVA_STATE_MOVE_DIR_END = 0x52;
inline constexpr uint32_t TOLVA_STATE_MOVE_OLD_DIR_BEGIN = 0x53;
inline constexpr uint32_t TOLVA_STATE_MOVE_OLD_DIR_END = 0x54;
/// A rename is about to copy or delete, where it cannot move.
inline constexpr uint32_t TOLVA_STATE_RENAME_COPY_BEGIN = 0x84;

inline constexpr uint32_t TOLVA_STATE_VIEW_INVALID = 0x79;       ///< A record cannot be opened.
inline constexpr uint32_t TOLVA_STATE_DEST_CACHE_INVALID = 0x80; ///< The same, of the cache.
/// A destination file is about to be written, deleted or moved. Before a copy the client may name
/// thumbnails.
inline constexpr uint32_t TOLVA_STATE_BEFORE_DEST_CHANGE = 0x81;

// ---- The client's callback ----------------------------------------------------------------------

enum _TOLVA_PROGRESS : uint32_t {
    TOLVA_PROGRESS_CONTINUE = 0,
    /// At an item's begin report: leaves the file, or the folder with all it holds, alone.
    TOLVA_PROGRESS_SKIP = 1,
    /// The same, except for the old side of a folder in a rename walk.
    TOLVA_PROGRESS_SKIP_PATH = 2,
    /// The same, except in renames.
    TOLVA_PROGRESS_SKIP_SYNC = 3,
    /// Skips the copy or the removal of a file, and nothing else.
    TOLVA_PROGRESS_SKIP_COPY = 4,
    /// Ends the pass or replay; during a transfer it cancels the job.
    TOLVA_PROGRESS_ABORT = 5,
    /// After a failed copy: tries again in half a second, unless the source changed or the job was
    /// cancelled. On leaving a subfolder: walks it again.
    TOLVA_PROGRESS_RETRY = 6,
};
using TOLVA_PROGRESS = _TOLVA_PROGRESS;

/// A job's counters. The totals are those of the calc pass.
struct _PROGRESS_UPDATE
{
    uint8_t bCanRetry;    ///< Whether TOLVA_PROGRESS_RETRY is still worth answering.
    uint32_t dwTotalDirs; ///< Each subfolder counts twice, as it is entered twice.
    uint32_t dwCountedDirs;
    uint32_t dwReserved;
    uint32_t dwTotalFiles;
    uint32_t dwCountedFiles;
    uint32_t dwCopiedFiles;
    uint32_t dwDoneFiles;   ///< Files that the copy pass is through with, copied or not.
    uint32_t dwFailedFiles; ///< Failed attempts.
    int64_t llDestFileSize; ///< Of the file that the current copy replaces.
    int64_t llFileSize;
    int64_t llTransferred; ///< Of the current file.
    int64_t llTotalBytes;
    int64_t llCountedBytes; ///< In the scan, the size of the current file.
    int64_t llCopiedBytes;
    int64_t llDoneBytes;
    int64_t llFileTime;
    int64_t llResumeOffset; ///< Where the current transfer took up an earlier one.
    int64_t llReserved;
};

/// The key of a transfer that ended with ERROR_RETRY. The client saves it at that end report and
/// writes it back at the file's next TOLVA_STATE_COPY_FILE_BEGIN.
struct _RESUME_FILE_INFO
{
    TOLVA_PATH tszTempFileName; ///< The partial file's name, or the id of an upload.
    int64_t llSrcFileTime;
    uint32_t dwSrcScheme;
    int64_t llSrcFileSize;
};

/// Room for the client's own notes on the current file. Zeroed before each copy, and never read.
struct _DELTA_FILE_INFO
{
    TOLVA_PATH tszPaths[2];
    uint64_t llValues[4];
};

/// Local files to upload before the current file, and then to delete. The client fills it at
/// TOLVA_STATE_BEFORE_DEST_CHANGE, and keeps the strings until the file's end report.
struct _THUMBNAIL_INFO
{
    uint8_t bRemoteDest; ///< Set by the engine: the destination is a NAS.
    wchar_t *lpszLocalThumbnail[3];
    wchar_t *lpszRemoteThumbnail[3];
};

/// Files of the current source folder to upload as one group, in place of the current file. The
/// client fills it at TOLVA_STATE_COPY_FILE_BEGIN, and keeps the parts until the end report.
struct _MULTI_PART_FILE_INFO
{
    uint32_t dwCount;
    _MELKO_MULTI_PART_FILE_INFO **lppParts;
};

/// Called on the job's thread at every step; it must not close the job or throw. A path that a
/// report does not have is null or empty.
///
/// The path contract: on entering a folder, `src` is that folder and the other four paths hold the
/// roots of their trees. The client rewrites them in place (TOLVA_MAX_PATH characters each) into
/// the folder's counterparts. A removal walks the destination: there `src` is the destination
/// folder, and `dest` holds the source root.
///
/// The client may write through every pointer but `progress`. `dirLevel` is the depth of a folder
/// to remove, `dirCheckCase` turns on the letter-case check for a scanned folder, and `speedDelay`
/// is a pause in milliseconds before each change. `moveAction` tells that a rename changes the
/// parent folder, and `dirMoved` that a folder was moved whole.
using LPTOLVA_PROGRESS_CALLBACK = TOLVA_PROGRESS (*)(
    HANDLE job, void *context, uint32_t state, uint32_t status, uint32_t syncStatus, wchar_t *src,
    wchar_t *view, wchar_t *dest, wchar_t *srcCache, wchar_t *destCache, _PROGRESS_UPDATE *progress,
    uint32_t *syncDirection, uint32_t *dirLevel, _RESUME_FILE_INFO *resume, _DELTA_FILE_INFO *delta,
    uint32_t updateType, bool *cancel, bool leaveFlag, bool moveAction, bool dirMoved,
    bool *dirCheckCase, uint32_t *speedDelay, _THUMBNAIL_INFO *thumbnails,
    _MULTI_PART_FILE_INFO *parts);

// ---- View and cache records ---------------------------------------------------------------------

inline constexpr uint32_t TOLVA_VIEW_FILE_INFO_FLAG_MODIFY_TIME = 0x01;
inline constexpr uint32_t TOLVA_VIEW_FILE_INFO_FLAG_FILE_SIZE = 0x02;
inline constexpr uint32_t TOLVA_VIEW_FILE_INFO_FLAG_ERROR_COUNT = 0x04;
inline constexpr uint32_t TOLVA_VIEW_FILE_INFO_FLAG_UPDATE_MODIFY_TIME = 0x08;
inline constexpr uint32_t TOLVA_VIEW_FILE_INFO_FLAG_TEMP_FILE_NAME = 0x10;
inline constexpr uint32_t TOLVA_VIEW_FILE_INFO_FLAG_SRC_SCHEME = 0x20;
inline constexpr uint32_t TOLVA_VIEW_FILE_INFO_FLAG_VERSION_ID = 0x40;
inline constexpr uint32_t TOLVA_VIEW_FILE_INFO_FLAG_VERSION_LOCK_ID = 0x80;

/// What a record file holds. The engine itself keeps the write time and the size.
struct _VIEW_FILE_INFO
{
    int64_t llModifyTime;
    int64_t llUpdateModifyTime;
    int64_t llFileSize;
    uint32_t dwErrorCnt;
    uint32_t dwSrcScheme;
    TOLVA_PATH tszTempFile;
    TOLVA_PATH tszVersionID;
    TOLVA_PATH tszVersionLockID;
};

// ---- The job record -----------------------------------------------------------------------------

/// Everything that a run needs. It belongs to the engine; a job's handle is its address.
struct _BACKUP_JOB
{
    wchar_t tszJobName[TOLVA_MAX_JOB_NAME];

    // The five trees: their roots, the current folder and file, and those before a rename.
    TOLVA_PATH tszSrcPath, tszViewPath, tszDestPath, tszSrcCachePath, tszDestCachePath;
    TOLVA_PATH tszSrcDir, tszViewDir, tszDestDir, tszSrcCacheDir, tszDestCacheDir;
    TOLVA_PATH tszSrcFile, tszViewFile, tszDestFile, tszSrcCacheFile, tszDestCacheFile;
    TOLVA_PATH tszOldSrcDir, tszOldSrcCacheDir, tszOldViewDir, tszOldDestDir, tszOldDestCacheDir;
    TOLVA_PATH tszOldSrcFile, tszOldSrcCacheFile, tszOldViewFile, tszOldDestFile,
        tszOldDestCacheFile;

    TOLVA_PATH tszViewFileSuffix;
    TOLVA_PATH tszSrcTempDir;  ///< For copying a conflict file back.
    TOLVA_PATH tszDestTempDir; ///< Empty: files are copied directly.

    uint32_t dwFlags;
    uint32_t dwState;  ///< Of the last report.
    uint32_t dwStatus; ///< Of the last report.
    uint32_t dwSyncStatus;
    uint32_t dwSyncDirection;
    uint32_t dwMaxDepth;
    int64_t llMaxFileSize;

    uint32_t dwSrcScheme, dwViewScheme, dwDestScheme, dwSrcCacheScheme, dwDestCacheScheme;
    uint32_t dwSrcPathFlags, dwViewPathFlags, dwDestPathFlags, dwSrcCachePathFlags,
        dwDestCachePathFlags;

    HANDLE hJob;
    HANDLE hCopySrcFile, hCopyDestFile; ///< Of the transfer in progress; not owned.
    bool bCancel;                       ///< Written by any thread, and never cleared.
    bool bPause;                        ///< Written by any thread; the engine does not read it.
    LPTOLVA_PROGRESS_CALLBACK lpProgressCallback;
    void *lpContext;

    HANDLE hSrcConnection, hViewConnection, hDestConnection, hSrcCacheConnection,
        hDestCacheConnection;
    /// The open files of the current item, which the job owns.
    HANDLE hSrcOpenFile, hDestOpenFile, hViewOpenFile, hSrcCacheOpenFile, hDestCacheOpenFile;

    uint32_t dwUpdateType;
    _PROGRESS_UPDATE ProgressUpdate;
    _RESUME_FILE_INFO ResumeFileInfo;
    uint32_t dwResumeThreshold; ///< In bytes; 0: no transfer is resumable.
    _DELTA_FILE_INFO DeltaFileInfo;
    uint32_t dwDirLevel;
    int64_t llReserveBytes;
    bool bLeaveFlag, bMoveAction, bDirMoved;
    bool bEntryDeleted; ///< The removal of the current file deleted it.
    bool bUseSrcCache, bUseDestCache;
    int64_t llNextCheckBytes; ///< How far a transfer gets before its source is looked at again.
    bool bCheckCase, bDirCheckCase;
    uint32_t dwSpeedDelay;
    wchar_t tszConflictTag[MELKO_MAX_NAME];
    _THUMBNAIL_INFO ThumbnailInfo;
    _MULTI_PART_FILE_INFO MultiPartFileInfo;
    int64_t llLastCheckClock; ///< When a transfer's source was last looked at.
    wchar_t tszExtraString[MELKO_MAX_NAME];
    uint32_t dwCopyFailure; ///< Of the last item that a walking copy pass could not copy.
};
using LPBACKUP_JOB = _BACKUP_JOB *;
