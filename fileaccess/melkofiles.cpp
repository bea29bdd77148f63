// The exported functions on file handles, listings and paths.

#include "melkoapi.h"

#include "dkstrings.h"
#include "handles.h"

using namespace Dravik;

namespace {

/// A connection of scheme 4 gets a second try, after logging in again.
template <typename Operation>
uint32_t withReconnect(CVConnection &connection, Operation operation)
{
    return guarded([&] {
        const uint32_t result = operation(connection);
        if (result == ERROR_SUCCESS || connection.GetScheme() != MELKO_SCHEME_4)
            return result;
        const uint32_t reconnected = connection.Reconnect(nullptr);
        return reconnected == ERROR_SUCCESS ? operation(connection) : reconnected;
    });
}

template <typename Operation>
uint32_t onPath(HANDLE connection, LPCTSTR path, Operation operation)
{
    if (isEmpty(path))
        return ERROR_INVALID_PARAMETER;
    return withReconnect(connectionOf(connection), operation);
}

} // namespace

uint32_t MelkoOpenFile(HANDLE connection, uint32_t pathFlags, LPCTSTR path, uint32_t access,
                       uint32_t shareMode, uint32_t disposition, uint32_t flagsAndAttributes,
                       uint32_t infoFlags, bool checkCase, LPCTSTR context, bool openHandle,
                       bool *cancel, LPMELKO_PROGRESS_ROUTINE routine, void *routineContext,
                       _MELKO_FILE_INFO *info, bool *existed, HANDLE *file)
{
    const bool needsPath = !(pathFlags & MELKO_PATH_FLAG_ABSOLUTE);
    if ((needsPath && isEmpty(path)) || !file || *file)
        return ERROR_INVALID_PARAMETER;

    const OpenRequest request{
        pathFlags,      path,      access,  shareMode,  disposition, flagsAndAttributes,
        infoFlags,      checkCase, context, openHandle, cancel,      routine,
        routineContext, info,      existed};
    return withReconnect(connectionOf(connection), [&](auto &c) {
        CVFile *opened = nullptr;
        const uint32_t result = c.OpenFile(request, opened);
        if (result == ERROR_SUCCESS)
            *file = opened;
        return result;
    });
}

uint32_t MelkoCloseFile(HANDLE file)
{
    return onFile(file, [](auto &c, auto *f) { return c.CloseFile(f); });
}

uint32_t MelkoFindFirstFile(HANDLE directory, uint32_t infoFlags, LPCTSTR pattern, int pageSize,
                            bool listFlag, bool *cancel, _MELKO_FILE_INFO *info)
{
    if (!info)
        return ERROR_INVALID_PARAMETER;
    const FindRequest request{infoFlags, pageSize, listFlag, pattern, cancel};
    return onFile(directory, [&](auto &connection, auto *f) {
        return withReconnect(connection,
                             [&](auto &c) { return c.FindFirstFile(f, request, *info); });
    });
}

uint32_t MelkoFindNextFile(HANDLE directory, uint32_t infoFlags, int pageSize, bool listFlag,
                           bool *cancel, _MELKO_FILE_INFO *info)
{
    if (!info)
        return ERROR_INVALID_PARAMETER;
    const FindRequest request{infoFlags, pageSize, listFlag, nullptr, cancel};
    return onFile(directory, [&](auto &c, auto *f) { return c.FindNextFile(f, request, *info); });
}

uint32_t MelkoUpdateFindFileIndex(HANDLE directory, uint32_t count)
{
    return directory ? fileOf(directory)->UpdateFindFileIndex(count) : ERROR_INVALID_PARAMETER;
}

uint32_t MelkoFindClose(HANDLE directory)
{
    return onFile(directory, [](auto &c, auto *f) { return c.FindFileClose(f); });
}

uint32_t MelkoGetFileInformation(HANDLE file, uint32_t infoFlags, bool *cancel,
                                 _MELKO_FILE_INFO *info)
{
    if (!info)
        return ERROR_INVALID_PARAMETER;
    return onFile(
        file, [&](auto &c, auto *f) { return c.GetFileInformation(f, infoFlags, cancel, *info); });
}

uint32_t MelkoGetFileAccessRight(HANDLE file, bool *cancel, uint32_t *right)
{
    if (!file)
        return MELKO_ERROR_UNKNOWN;
    if (!right)
        return ERROR_INVALID_PARAMETER;
    return guarded([&] { return fileOf(file)->GetFolderAccessRight(cancel, *right); });
}

uint32_t MelkoSetFilePermission(HANDLE file, LPCTSTR permission)
{
    return file ? fileOf(file)->SetPermission(permission) : MELKO_ERROR_UNKNOWN;
}

uint32_t MelkoGetFileAttributes(HANDLE file, uint32_t *attributes)
{
    if (!attributes)
        return ERROR_INVALID_PARAMETER;
    return onFile(file, [&](auto &c, auto *f) { return c.GetFileAttributes(f, *attributes); });
}

uint32_t MelkoSetFileAttributes(HANDLE file, uint32_t attributes)
{
    return onFile(file, [&](auto &c, auto *f) { return c.SetFileAttributes(f, attributes); });
}

uint32_t MelkoGetFileTime(HANDLE file, int64_t *creation, int64_t *lastAccess, int64_t *lastWrite,
                          bool *cancel)
{
    if (!creation || !lastAccess || !lastWrite)
        return ERROR_INVALID_PARAMETER;
    return onFile(file, [&](auto &c, auto *f) {
        // A time that the backend does not know keeps the caller's value.
        FileTimes times{*creation, *lastAccess, *lastWrite};
        const uint32_t result = c.GetFileTime(f, times, cancel);
        *creation = times.creation;
        *lastAccess = times.lastAccess;
        *lastWrite = times.lastWrite;
        return result;
    });
}

uint32_t MelkoSetFileTime(HANDLE file, const int64_t *creation, const int64_t *lastAccess,
                          const int64_t *lastWrite, bool *cancel)
{
    if (!creation || !lastAccess || !lastWrite)
        return ERROR_INVALID_PARAMETER;
    const FileTimes times{*creation, *lastAccess, *lastWrite};
    return onFile(file, [&](auto &c, auto *f) { return c.SetFileTime(f, times, cancel); });
}

uint32_t MelkoGetEXIFInfo(HANDLE file, uint32_t exifFlags, _MELKO_FILE_EXIF_INFO *exif)
{
    if (exifFlags == 0 || !exif)
        return ERROR_INVALID_PARAMETER;
    return onFile(file, [&](auto &c, auto *f) { return c.GetFileEXIF(f, exifFlags, *exif); });
}

uint32_t MelkoGetFileSize(HANDLE file, bool *cancel, int64_t *size)
{
    if (!size)
        return ERROR_INVALID_PARAMETER;
    return onFile(file, [&](auto &c, auto *f) { return c.GetFileSize(f, cancel, *size); });
}

uint32_t MelkoReadFile(HANDLE file, void *buffer, uint32_t length, uint32_t *read)
{
    if (!buffer || length == 0 || !read)
        return ERROR_INVALID_PARAMETER;
    return onFile(file, [&](auto &c, auto *f) { return c.ReadFile(f, buffer, length, *read); });
}

uint32_t MelkoWriteFile(HANDLE file, const void *buffer, uint32_t length, uint32_t *written)
{
    if (!buffer || length == 0 || !written)
        return ERROR_INVALID_PARAMETER;
    return onFile(file, [&](auto &c, auto *f) { return c.WriteFile(f, buffer, length, *written); });
}

uint32_t MelkoSetFilePointer(HANDLE file, const int64_t *distance, uint32_t method)
{
    if (!distance)
        return ERROR_INVALID_PARAMETER;
    return onFile(file, [&](auto &c, auto *f) { return c.SetFilePointer(f, *distance, method); });
}

uint32_t MelkoSetEndofFile(HANDLE file)
{
    return onFile(file, [](auto &c, auto *f) { return c.SetEndofFile(f); });
}

uint32_t MelkoDeleteFile(HANDLE file)
{
    return onFile(file, [](auto &c, auto *f) { return c.DeleteFile(f); });
}

bool MelkoIsDirectory(HANDLE file)
{
    return file && fileOf(file)->IsDirectory();
}

std::wstring MelkoGetFilePermission(HANDLE file)
{
    return guarded([&] { return file ? fileOf(file)->GetPermission() : L""; });
}

std::wstring MelkoGetFilePathName(HANDLE file, bool full)
{
    return guarded([&] { return file ? fileOf(file)->GetPathName(full) : L""; });
}

std::wstring MelkoGetFileDisplayName(HANDLE file, uint32_t form)
{
    return guarded([&] { return file ? fileOf(file)->GetDisplayName(form) : L""; });
}

bool MelkoIsPathPresent(HANDLE connection, uint32_t pathFlags, LPCTSTR path, bool checkCase,
                        LPCTSTR context, bool *cancel)
{
    const PathRequest request{pathFlags, path, checkCase, context, cancel};
    return !isEmpty(path)
           && guarded([&] { return connectionOf(connection).IsPathPresent(request); });
}

uint32_t MelkoIsPathPresentEx(HANDLE connection, uint32_t pathFlags, LPCTSTR path,
                              bool wantDirectory, bool checkCase, LPCTSTR context, bool *cancel,
                              bool *present)
{
    if (!present)
        return ERROR_INVALID_PARAMETER;
    const PathRequest request{pathFlags, path, checkCase, context, cancel};
    return guarded(
        [&] { return connectionOf(connection).IsPathPresent(request, wantDirectory, present); });
}

uint32_t MelkoIsPhyPathPresentEx(HANDLE connection, uint32_t pathFlags, LPCTSTR path,
                                 bool wantDirectory, bool checkCase, LPCTSTR context, bool *cancel,
                                 bool *present)
{
    if (!present)
        return ERROR_INVALID_PARAMETER;
    const PathRequest request{pathFlags, path, checkCase, context, cancel};
    return guarded(
        [&] { return connectionOf(connection).IsPhyPathPresent(request, wantDirectory, present); });
}

uint32_t MelkoIsPathDirectoryEx(HANDLE connection, uint32_t pathFlags, LPCTSTR path, bool checkCase,
                                LPCTSTR context, bool *cancel, bool *isDirectory)
{
    if (isEmpty(path))
        return MELKO_ERROR_UNKNOWN;
    if (!isDirectory)
        return ERROR_INVALID_PARAMETER;
    const PathRequest request{pathFlags, path, checkCase, context, cancel};
    return guarded([&] { return connectionOf(connection).IsPathDirectory(request, isDirectory); });
}

uint32_t MelkoGetPathInformation(HANDLE connection, uint32_t pathFlags, uint32_t mask, LPCTSTR path,
                                 bool checkCase, LPCTSTR context, bool *cancel,
                                 _MELKO_FILE_INFO *info)
{
    if (!info)
        return ERROR_INVALID_PARAMETER;
    const PathRequest request{pathFlags, path, checkCase, context, cancel};
    return guarded(
        [&] { return connectionOf(connection).GetPathInformation(request, mask, *info); });
}

uint32_t MelkoGetFileAttributesByPath(HANDLE connection, LPCTSTR path, bool checkCase,
                                      uint32_t *attributes)
{
    uint32_t found = 0;
    const uint32_t result = onPath(
        connection, path, [&](auto &c) { return c.GetFileAttribute(path, checkCase, found); });
    if (result == ERROR_SUCCESS && attributes)
        *attributes = found;
    return result;
}

uint32_t MelkoSetFileAttributesByPath(HANDLE connection, LPCTSTR path, uint32_t attributes,
                                      bool checkCase)
{
    return onPath(connection, path,
                  [&](auto &c) { return c.SetFileAttribute(path, attributes, checkCase); });
}

uint32_t MelkoDeleteFileByPath(HANDLE connection, LPCTSTR path, bool checkCase, LPCTSTR context,
                               bool *cancel)
{
    const PathRequest request{
        .path = path, .checkCase = checkCase, .context = context, .cancel = cancel};
    return onPath(connection, path, [&](auto &c) { return c.DeletePath(request); });
}

uint32_t MelkoDeleteFileByPathWithCheckProfile(HANDLE connection, LPCTSTR path,
                                               int64_t lastWriteTime, int64_t size,
                                               bool isDirectory, LPCTSTR context, bool *cancel)
{
    const PathRequest request{.path = path, .context = context, .cancel = cancel};
    const Profile expected{lastWriteTime, size, isDirectory};
    return onPath(connection, path,
                  [&](auto &c) { return c.DeletePathWithCheckProfile(request, expected); });
}

uint32_t MelkoDeleteChunkFile(HANDLE connection, LPCTSTR destPath, LPCTSTR uploadId,
                              LPCTSTR context, bool *cancel)
{
    if (isEmpty(uploadId))
        return ERROR_INVALID_PARAMETER;
    const PathRequest request{.path = destPath, .context = context, .cancel = cancel};
    return onConnection(connection, [&](auto &c) { return c.DeleteChunkFile(request, uploadId); });
}

uint32_t MelkoGetChunkFileSize(HANDLE connection, LPCTSTR destPath, LPCTSTR uploadId,
                               LPCTSTR context, bool *cancel, int64_t *size)
{
    if (isEmpty(uploadId) || !size)
        return ERROR_INVALID_PARAMETER;
    const PathRequest request{.path = destPath, .context = context, .cancel = cancel};
    return onConnection(connection,
                        [&](auto &c) { return c.GetChunkFileSize(request, uploadId, size); });
}
