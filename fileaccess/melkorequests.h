#pragma once

/// The long argument lists of the exported functions, as they travel inside the library.
/// The records own nothing; every pointer in them may be null unless it says otherwise.

#include "melkodef.h"

struct ConnectRequest
{
    LPCTSTR path = nullptr; ///< The root folder, or the URL of it.
    LPCTSTR user = nullptr;
    LPCTSTR password = nullptr;
    uint32_t openParam = 0; ///< The client's own; only recorded.
    uint32_t flags = 0;     ///< MELKO_OPEN_CONNECTION_FLAG_…
    LPCTSTR sessionString1 = nullptr;
    LPCTSTR sessionString2 = nullptr;
    bool *sameNas = nullptr;
    bool *cancel = nullptr;
    uint32_t *timeoutMs = nullptr;
    _MELKO_NAS_DOMAIN_LIST_INFO *domainList = nullptr;
};

struct ReopenRequest
{
    LPCTSTR loginStringA = nullptr;
    LPCTSTR host = nullptr;
    uint32_t *timeoutMs = nullptr;
    bool *cancel = nullptr;
    uint64_t callbackContext = 0;
    LPMELKO_TUNNEL_CALLBACK tunnelCallback = nullptr;
};

struct ProxySettings
{
    uint32_t type = 0;
    uint32_t port = 0;
    LPCTSTR server = nullptr;
    LPCTSTR extra = nullptr;
    LPCTSTR user = nullptr;
    LPCTSTR password = nullptr;
};

/// Who the client is and which NAS it expects; they go with every login.
struct NasSettings
{
    LPCTSTR computerName = nullptr;
    LPCTSTR userUid = nullptr;
    LPCTSTR nasUid = nullptr;
    LPCTSTR nasSuid = nullptr;
    uint32_t deviceType = 0;
    LPCTSTR appVersion = nullptr;
    LPCTSTR loginStringB = nullptr;
    LPCTSTR agentName = nullptr;
    ProxySettings proxy; ///< Its port and second string are not used.
    LPCTSTR loginStringA = nullptr;
};

/// A question about, or a change to, one path.
struct PathRequest
{
    uint32_t pathFlags = MELKO_PATH_FLAG_FULL_PATH;
    LPCTSTR path = nullptr;
    bool checkCase = false;
    LPCTSTR context = nullptr;
    bool *cancel = nullptr;
};

struct OpenRequest
{
    uint32_t pathFlags = MELKO_PATH_FLAG_FULL_PATH;
    LPCTSTR path = nullptr;
    uint32_t access = 0;
    uint32_t shareMode = FILE_SHARE_ALL;
    uint32_t disposition = OPEN_EXISTING;
    uint32_t flagsAndAttributes = 0;
    uint32_t infoFlags = 0;
    bool checkCase = false;
    LPCTSTR context = nullptr;
    bool openHandle = true;
    bool *cancel = nullptr;
    LPMELKO_PROGRESS_ROUTINE routine = nullptr;
    void *routineContext = nullptr;
    _MELKO_FILE_INFO *info = nullptr;
    bool *existed = nullptr;
    /// A local file that the open makes is readable and writable by its owner alone.
    bool isPrivate = false;

    bool wantsDirectory() const { return access & FILE_LIST_DIRECTORY; }
    bool wantsInfo() const { return info && infoFlags != 0; }
};

/// One step of a listing.
struct FindRequest
{
    uint32_t infoFlags = 0;
    int pageSize = 0;
    bool listFlag = false;
    LPCTSTR context = nullptr; ///< At the first step only: the caller's pattern.
    bool *cancel = nullptr;
};

struct FileTimes
{
    int64_t creation = 0;
    int64_t lastAccess = 0;
    int64_t lastWrite = 0;
};

/// What an item must still be for a checked deletion or move to go ahead.
struct Profile
{
    int64_t lastWriteTime = 0;
    int64_t size = 0;
    bool isDirectory = false;
};

/// What goes with every copy and move.
struct Transfer
{
    LPMELKO_PROGRESS_ROUTINE routine = nullptr;
    void *routineContext = nullptr;
    bool *cancel = nullptr;
    uint32_t copyFlags = 0;
    LPCTSTR context = nullptr;
    /// For a local move: what a file at the destination must still be for it to be replaced.
    const Profile *replaces = nullptr;

    bool failsIfExists() const { return copyFlags & COPY_FILE_FAIL_IF_EXISTS; }

    /// How it opens what it writes to. `kind` is FILE_LIST_DIRECTORY for a folder.
    OpenRequest openRequest(LPCTSTR path, uint32_t disposition, uint32_t kind, bool checkCase) const
    {
        return {.path = path,
                .access = GENERIC_READ | GENERIC_WRITE | kind,
                .disposition = disposition,
                .flagsAndAttributes = FILE_FLAG_BACKUP_SEMANTICS,
                .checkCase = checkCase,
                .context = context,
                .cancel = cancel};
    }
};

struct Chunk
{
    int64_t size = 0;
    uint32_t index = 0;
};

struct UploadTarget
{
    LPCTSTR tempFolder = nullptr;
    LPCTSTR tempName = nullptr;
    LPCTSTR destPath = nullptr;
    LPCTSTR conflictName = nullptr;
    int64_t size = 0;
    int64_t lastWriteTime = 0;
};

class CVFile;

struct DownloadTarget
{
    CVFile *file = nullptr;
    LPCTSTR path = nullptr;
    int64_t size = 0;
};
