// The pass-throughs for files, listings and paths.

#include "keldodllprivate.h"

using namespace Dravik;
using namespace Keldo;
using namespace std::chrono_literals;

namespace {

constexpr int kOpenAttempts = 3;
constexpr auto kOpenPause = 50ms;

/// What the five ways to open have in common: everything but their log lines.
struct OpenCall
{
    LPCTSTR path;
    Tree tree;
    OpenMode mode;
    HANDLE *file;
    uint32_t infoFlags = 0;
    _MELKO_FILE_INFO *info = nullptr;
    bool *existed = nullptr;
    LPMELKO_PROGRESS_ROUTINE routine = nullptr;
    void *routineContext = nullptr;

    bool isValid() const { return path && file; }

    uint32_t access() const
    {
        return mode.folder ? mode.access | FILE_LIST_DIRECTORY : mode.access & ~FILE_LIST_DIRECTORY;
    }

    uint32_t run() const
    {
        TolvaCloseFile(file);
        return MelkoOpenFile(tree.connection, tree.pathFlags, path, access(), mode.share,
                             mode.disposition, mode.attributes, infoFlags, tree.checkCase,
                             tree.extra, !mode.byNameOnly, tree.cancel, routine, routineContext,
                             info, existed, file);
    }

    uint32_t runLoggingDenial(LogFormat<LPCTSTR, uint32_t, uint32_t, uint32_t, bool> line) const
    try {
        if (!isValid())
            return ERROR_INVALID_PARAMETER;
        const uint32_t result = run();
        if (result == ERROR_ACCESS_DENIED)
            logError(line, path, access(), mode.share, mode.disposition, mode.folder);
        return result;
    } catch (const std::exception &) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
};

/// Whether the result tells something about the item, and is not a failure to look.
bool isAnAnswer(uint32_t result)
{
    return isDoneOrAbsent(result) || result == ERROR_ALREADY_EXISTS;
}

/// TolvaOpenFile4.
uint32_t runWithRetries(const OpenCall &call)
{
    uint32_t result = ERROR_INVALID_PARAMETER;
    for (int left = kOpenAttempts; left > 0 && call.isValid(); --left) {
        result = call.run();
        if (isAnAnswer(result))
            break;
        logError(
            "[KeldoDLL] TolvaOpenFile4: TolvaOpenFile failed(retry=%d)(lpSrcPath=%s)(dwDesiredAccess=%d)(dwShareMode=%d)(dwCreationDisposition=%d)(bIsDir=%d)(dwRetVal=%d)!",
            left, call.path, call.access(), call.mode.share, call.mode.disposition,
            call.mode.folder, result);
        pauseFor(kOpenPause, call.tree.cancel);
    }
    return result;
}

} // namespace

uint32_t TolvaOpenFile(LPCTSTR path, uint32_t pathFlags, uint32_t access, uint32_t share,
                       uint32_t disposition, uint32_t attributes, HANDLE connection, bool isDir,
                       bool checkCase, LPCTSTR extra, bool *cancel, HANDLE *file)
try {
    const OpenCall call{path,
                        {connection, pathFlags, checkCase, extra, cancel},
                        {access, share, disposition, attributes, isDir},
                        file};
    if (!call.isValid())
        return ERROR_INVALID_PARAMETER;
    const uint32_t result = call.run();
    if (!isAnAnswer(result)) {
        logAt(
            result == ERROR_ACCESS_DENIED ? Logger::Debug : Logger::Error,
            "[KeldoDll] TolvaOpenFile: MelkoOpenFile failed(lpSrcPath=%s)(dwDesiredAccess=%d)(dwShareMode=%d)(dwCreationDisposition=%d)(bIsDir=%d)(dwRetVal=%d)!",
            path, call.access(), share, disposition, isDir, result);
    }
    return result;
} catch (const std::exception &) {
    return ERROR_NOT_ENOUGH_MEMORY;
}

Opened Engine::TolvaOpenFile2(const Tree &tree, PathRef path, const OpenMode &mode,
                              LPMELKO_PROGRESS_ROUTINE routine, void *routineContext)
{
    Opened opened;
    const OpenCall call{.path = path,
                        .tree = tree,
                        .mode = mode,
                        .file = opened.file.slot(),
                        .existed = &opened.existed,
                        .routine = routine,
                        .routineContext = routineContext};
    opened.result = call.runLoggingDenial(
        "[KeldoDLL] TolvaCreateJob: TolvaOpenFile2 failed(lpSrcPath=%s)(dwDesiredAccess=%d)(dwShareMode=%d)(dwCreationDisposition=%d)(bIsDir=%d)!");
    return opened;
}

uint32_t TolvaOpenFile3(LPCTSTR path, uint32_t pathFlags, uint32_t access, uint32_t share,
                        uint32_t disposition, uint32_t attributes, HANDLE connection, bool isDir,
                        uint32_t infoFlags, bool checkCase, LPCTSTR extra, bool openHandle,
                        bool *cancel, _MELKO_FILE_INFO *info, HANDLE *file)
{
    const Tree tree{connection, pathFlags, checkCase, extra, cancel};
    const OpenMode mode{access, share, disposition, attributes, isDir, !openHandle};
    return OpenCall{path, tree, mode, file, infoFlags, info}.runLoggingDenial(
        "[KeldoDLL] TolvaCreateJob: TolvaOpenFile3 failed(lpSrcPath=%s)(dwDesiredAccess=%d)(dwShareMode=%d)(dwCreationDisposition=%d)(bIsDir=%d)!");
}

uint32_t TolvaOpenFile4(LPCTSTR path, uint32_t pathFlags, uint32_t access, uint32_t share,
                        uint32_t disposition, uint32_t attributes, HANDLE connection, bool isDir,
                        bool checkCase, LPCTSTR extra, bool *cancel, HANDLE *file)
try {
    const Tree tree{connection, pathFlags, checkCase, extra, cancel};
    return runWithRetries({path, tree, {access, share, disposition, attributes, isDir}, file});
} catch (const std::exception &) {
    return ERROR_NOT_ENOUGH_MEMORY;
}

Opened Engine::TolvaOpenFile4(const Tree &tree, PathRef path, const OpenMode &mode,
                              uint32_t infoFlags)
{
    _MELKO_FILE_INFO info;
    clearInfo(info);
    Opened opened;
    opened.result = runWithRetries({path, tree, mode, opened.file.slot(), infoFlags, &info});
    opened.info = FileInfo::of(info);
    return opened;
}

uint32_t TolvaOpenFile5(LPCTSTR path, uint32_t pathFlags, uint32_t access, uint32_t share,
                        uint32_t disposition, uint32_t attributes, HANDLE connection, bool isDir,
                        uint32_t infoFlags, bool checkCase, LPCTSTR extra, bool *cancel,
                        _MELKO_FILE_INFO *info, bool *existed, HANDLE *file)
{
    const Tree tree{connection, pathFlags, checkCase, extra, cancel};
    const OpenMode mode{access, share, disposition, attributes, isDir};
    return OpenCall{path, tree, mode, file, infoFlags, info, existed}.runLoggingDenial(
        "[KeldoDLL] TolvaCreateJob: TolvaOpenFile5 failed(lpSrcPath=%s)(dwDesiredAccess=%d)(dwShareMode=%d)(dwCreationDisposition=%d)(bIsDir=%d)!");
}

uint32_t TolvaCloseFile(HANDLE *file)
{
    if (!file)
        return ERROR_INVALID_PARAMETER;
    return *file ? MelkoCloseFile(std::exchange(*file, nullptr)) : ERROR_SUCCESS;
}

uint32_t TolvaFindFirstFile(HANDLE directory, uint32_t infoFlags, LPCTSTR pattern, int pageSize,
                            bool listFlag, bool *cancel, _MELKO_FILE_INFO *info)
{
    if (!directory || !pattern || !info)
        return ERROR_INVALID_PARAMETER;
    return MelkoFindFirstFile(directory, infoFlags, pattern, pageSize, listFlag, cancel, info);
}

// Where a function only passes on, the file layer refuses the same null arguments with the same
// code.

uint32_t TolvaFindNextFile(HANDLE directory, uint32_t infoFlags, int pageSize, bool listFlag,
                           bool *cancel, _MELKO_FILE_INFO *info)
{
    return MelkoFindNextFile(directory, infoFlags, pageSize, listFlag, cancel, info);
}

uint32_t TolvaFindClose(HANDLE directory)
{
    return MelkoFindClose(directory);
}

uint32_t TolvaGetFileInformation(HANDLE file, uint32_t infoFlags, bool *cancel,
                                 _MELKO_FILE_INFO *info)
{
    return MelkoGetFileInformation(file, infoFlags, cancel, info);
}

uint32_t TolvaGetFilePathName(HANDLE file, bool full, std::wstring &out)
{
    if (!file)
        return ERROR_INVALID_PARAMETER;
    out = MelkoGetFilePathName(file, full);
    return ERROR_SUCCESS;
}

uint32_t TolvaGetFileDisplayName(HANDLE file, uint32_t form, std::wstring &out)
{
    if (!file)
        return ERROR_INVALID_PARAMETER;
    out = MelkoGetFileDisplayName(file, form);
    return ERROR_SUCCESS;
}

uint32_t TolvaGetFileAccessRight(HANDLE file, bool *cancel, uint32_t *right)
{
    return file ? MelkoGetFileAccessRight(file, cancel, right) : ERROR_INVALID_PARAMETER;
}

uint32_t TolvaGetFileTime(HANDLE file, bool *cancel, int64_t *creation, int64_t *lastAccess,
                          int64_t *lastWrite)
{
    return MelkoGetFileTime(file, creation, lastAccess, lastWrite, cancel);
}

uint32_t TolvaSetFileTime(HANDLE file, const int64_t *creation, const int64_t *lastAccess,
                          const int64_t *lastWrite, bool *cancel)
{
    return MelkoSetFileTime(file, creation, lastAccess, lastWrite, cancel);
}

std::wstring TolvaGetFilePermission(HANDLE file)
{
    return MelkoGetFilePermission(file);
}

uint32_t TolvaSetFilePermission(HANDLE file, LPCTSTR permission)
{
    return MelkoSetFilePermission(file, permission);
}

uint32_t TolvaGetFileAttributes(HANDLE file, uint32_t *attributes)
{
    return MelkoGetFileAttributes(file, attributes);
}

uint32_t TolvaSetFileAttributes(HANDLE file, uint32_t attributes)
{
    return MelkoSetFileAttributes(file, attributes);
}

uint32_t TolvaEndofFile(HANDLE file)
{
    return MelkoSetEndofFile(file);
}

uint32_t TolvaSetFilePointer(HANDLE file, const int64_t *distance, uint32_t method)
{
    return MelkoSetFilePointer(file, distance, method);
}

uint32_t TolvaReadFile(HANDLE file, void *buffer, uint32_t length, uint32_t *read)
{
    return MelkoReadFile(file, buffer, length, read);
}

uint32_t TolvaWriteFile(HANDLE file, const void *buffer, uint32_t length, uint32_t *written)
{
    return MelkoWriteFile(file, buffer, length, written);
}

uint32_t TolvaGetFileSize(HANDLE file, bool *cancel, int64_t *size)
{
    return MelkoGetFileSize(file, cancel, size);
}

uint32_t TolvaIsDirectoryfromHandle(HANDLE file, bool *isDirectory)
{
    if (!file || !isDirectory)
        return ERROR_INVALID_PARAMETER;
    *isDirectory = MelkoIsDirectory(file);
    return ERROR_SUCCESS;
}

uint32_t TolvaGetFileEXIFInfo(HANDLE file, uint32_t exifFlags, _MELKO_FILE_EXIF_INFO *exif)
{
    return MelkoGetEXIFInfo(file, exifFlags, exif);
}

uint32_t TolvaFileCopyToPath(HANDLE source, HANDLE destConnection, LPCTSTR destPath,
                             LPMELKO_PROGRESS_ROUTINE routine, void *routineContext, bool *cancel,
                             uint32_t copyFlags, bool checkCase, LPCTSTR extra, HANDLE *newFile)
{
    if (!source || !destPath)
        return ERROR_INVALID_PARAMETER;
    TolvaCloseFile(newFile);
    return MelkoCopyFileToPath(source, destConnection, destPath, routine, routineContext, cancel,
                               copyFlags, checkCase, extra, newFile);
}

uint32_t TolvaGetFileAttributeByPath(HANDLE connection, LPCTSTR path, bool checkCase,
                                     uint32_t *attributes)
{
    return attributes ? MelkoGetFileAttributesByPath(connection, path, checkCase, attributes)
                      : ERROR_INVALID_PARAMETER;
}

uint32_t TolvaSetFileAttributeByPath(HANDLE connection, LPCTSTR path, uint32_t attributes,
                                     bool checkCase)
{
    return MelkoSetFileAttributesByPath(connection, path, attributes, checkCase);
}

uint32_t TolvaIsPathDirectory(HANDLE connection, uint32_t pathFlags, LPCTSTR path, bool checkCase,
                              LPCTSTR extra, bool *cancel, bool *isDirectory)
{
    if (isEmpty(path))
        return ERROR_INVALID_PARAMETER;
    return MelkoIsPathDirectoryEx(connection, pathFlags, path, checkCase, extra, cancel,
                                  isDirectory);
}

uint32_t TolvaIsPathPresent(HANDLE connection, uint32_t pathFlags, LPCTSTR path, bool wantDirectory,
                            bool checkCase, LPCTSTR extra, bool *cancel, bool *present)
{
    return MelkoIsPathPresentEx(connection, pathFlags, path, wantDirectory, checkCase, extra,
                                cancel, present);
}

uint32_t TolvaIsPhyPathPresent(HANDLE connection, uint32_t pathFlags, LPCTSTR path,
                               bool wantDirectory, bool checkCase, LPCTSTR extra, bool *cancel,
                               bool *present)
{
    return MelkoIsPhyPathPresentEx(connection, pathFlags, path, wantDirectory, checkCase, extra,
                                   cancel, present);
}
