// The exported copies and moves between handles, paths and connections.

#include "melkoapi.h"

#include "copyloop.h"
#include "dklog.h"
#include "dkwait.h"
#include "handles.h"
#include "local/VQtFile.h"
#include "melkoutils.h"

#include <optional>
#include <utility>

using namespace Dravik;

namespace {

/// Runs `operation(source, destination)` for two open files.
template <typename Operation>
uint32_t onFiles(HANDLE source, HANDLE destination, Operation operation)
{
    // Both handles are tested before fileOf() is used, because the next check already calls
    // through the files.
    if (!source || !destination)
        return ERROR_INVALID_PARAMETER;
    // Helpers such as isLocal() call through GetConnection() without a test of their own, so a
    // file without a connection has to be turned away here.
    if (!fileOf(source)->GetConnection() || !fileOf(destination)->GetConnection())
        return MELKO_ERROR_UNKNOWN;
    // The operation gets references, so the lambdas passed in need no null checks. Its return
    // value becomes the result of the exported call.
    return guarded([&] { return operation(*fileOf(source), *fileOf(destination)); });
}

bool isLocal(const CVFile &file)
{
    return file.GetConnection()->GetScheme() == MELKO_SCHEME_LOCAL;
}

/// Two local connections can reach one file under different paths.
bool isSameLocalFile(const CVFile &file, const LocalFs::Item &other)
{
    // The scheme is tested first, so a NAS file's path is never looked up on the local disk. A
    // missing item counts as different from everything.
    return isLocal(file) && other.exists() && other.isSameAs(LocalFs::Item(file.GetPathName(true)));
}

bool isSameLocalFile(const CVFile &file, std::wstring_view localPath)
{
    // The scheme test is repeated here so that nothing is resolved on disk for a source that is
    // not local. The caller's path is made canonical before it is compared.
    return isLocal(file) && isSameLocalFile(file, LocalFs::Item(canonicalPath(localPath, false)));
}

uint32_t seekToChunk(CVFile &file, const Chunk &chunk, int64_t &start)
{
    // The index is unsigned, so a negative size is the only way to a negative start. With a size
    // of 4096 and index 3 the start is 12288; a product that does not fit 64 bits is refused. A
    // size of 0 passes and gives start 0 for every index.
    if (chunk.size < 0 || __builtin_mul_overflow(chunk.size, chunk.index, &start))
        return ERROR_INVALID_PARAMETER;
    return file.GetConnection()->SetFilePointer(&file, start, FILE_BEGIN);
}

/// A full path on another connection than the source's.
class Destination
{
public:
    // The connection is held by reference and the path by pointer, so both must outlive the
    // object. The exported functions create it as a temporary for a single call.
    Destination(CVConnection &connection, LPCTSTR path, bool checkCase, const Transfer &transfer)
        : m_connection(connection), m_path(path), m_checkCase(checkCase), m_transfer(transfer)
    {}

    /// `copy` receives the open destination when `wantsCopy`. What is at the path stays until the
    /// copy is whole, unless the copy may replace nothing.
    uint32_t receiveCopyOf(CVFile &source, OwnedFile &copy, bool wantsCopy) const
    {
        // A NAS backend writes to its final path itself, so no temporary file is used. `wantsCopy`
        // has no say here: `copy` takes whatever file the backend hands back.
        if (isNas())
            return readUnchanged(source, [&] { return upload(source, m_transfer, copy); });
        // This follows the NAS branch on purpose: upload() turns a folder down without creating
        // anything, while refuseFolder() first makes an empty one.
        if (source.IsDirectory())
            return refuseFolder();
        int64_t size = 0;
        if (const uint32_t result = checkReadable(source, size))
            return result;
        if (m_transfer.failsIfExists()) {
            // Only a new file is made, and what a failure leaves of it is the caller's to remove.
            if (const uint32_t result = open(m_path, CREATE_NEW, copy))
                return result;
            // copyWhole() runs while the arguments of checkedCopy() are evaluated, so the version
            // to compare with must be taken in a statement of its own beforehand.
            const std::optional<LocalFs::Item> before = versionOf(source);
            return checkedCopy(source, before,
                               stopIfCancelled(source, copyWhole(source, *copy, m_transfer, size)));
        }
        if (const uint32_t result = checkReplaceableBy(source))
            return result;
        // A copy gets the times of its own writing, hence KeepTimes::No; a move passes Yes.
        if (const uint32_t result =
                replaceThroughTemporaryFile(source, m_transfer, KeepTimes::No, size))
            return result;
        // For reading only, as a copy within the connection: the copy may not be writable.
        if (!wantsCopy)
            return ERROR_SUCCESS;
        // The temporary file's handle ended with the replacement, so the finished file is opened
        // anew by its path. The result of this open is the result of the whole call, although the
        // new file is already in place.
        OpenRequest reopen = m_transfer.openRequest(m_path, OPEN_EXISTING, 0, m_checkCase);
        reopen.access = GENERIC_READ;
        return openOwned(m_connection, reopen, copy);
    }

    /// Brings the source's data here and deletes the source. What is at the path stays until the
    /// new file is whole.
    uint32_t receiveMoveOf(CVFile &source) const
    {
        // Unlike in receiveCopyOf(), folders are refused before the kind of destination matters,
        // so a NAS destination gets the empty folder too.
        if (source.IsDirectory())
            return refuseFolder();
        int64_t size = 0;
        if (const uint32_t result = checkReadable(source, size))
            return result;
        // This comes before the test for the same file, so a transfer that must not replace
        // reports ERROR_ALREADY_EXISTS even when source and destination are one file.
        if (const uint32_t result = checkReplaceable())
            return result;
        // A file moved onto itself is already where it belongs. Going on would end in deleting the
        // source, which here is also the destination.
        if (!isNas() && isSameLocalFile(source, m_path))
            return ERROR_SUCCESS;

        OwnedFile uploaded;
        // Only the context is passed on: the data moves without progress calls, cancel flag or
        // copy flags. The flags have done their work in checkReplaceable(), which reads
        // m_transfer.
        const Transfer silently{.context = m_transfer.context};
        const std::optional<LocalFs::Item> before = versionOf(source);
        if (const uint32_t result =
                isNas() ? checkedCopy(source, before, upload(source, silently, uploaded))
                        : replaceThroughTemporaryFile(source, silently, KeepTimes::Yes, size))
            return result;
        // Reached only when the new file is whole and in place. A delete that fails is reported as
        // the failure of the move, with the destination already written.
        return source.GetConnection()->DeleteFile(&source);
    }

private:
    bool isNas() const { return isNasScheme(m_connection.GetScheme()); }

    // `kind` is 0 for a file and FILE_LIST_DIRECTORY for a folder.
    uint32_t open(LPCTSTR path, uint32_t disposition, OwnedFile &file, uint32_t kind = 0) const
    {
        return openOwned(m_connection, m_transfer.openRequest(path, disposition, kind, m_checkCase),
                         file);
    }

    /// Folders do not travel between connections; only an empty one of that name is made.
    uint32_t refuseFolder() const
    {
        OwnedFile folder;
        // OPEN_ALWAYS accepts a folder that is already there, while CREATE_NEW reports it as an
        // error when nothing may be replaced.
        const uint32_t disposition = m_transfer.failsIfExists() ? CREATE_NEW : OPEN_ALWAYS;
        const uint32_t result = open(m_path, disposition, folder, FILE_LIST_DIRECTORY);
        // This never returns success: a folder that was made or opened gives ERROR_NOT_SUPPORTED,
        // and a failed open keeps its own code.
        return result == ERROR_SUCCESS ? ERROR_NOT_SUPPORTED : result;
    }

    /// Asked before the destination is touched; `size` is the source's.
    uint32_t checkReadable(CVFile &source, int64_t &size) const
    {
        if (const uint32_t result =
                source.GetConnection()->GetFileSize(&source, m_transfer.cancel, size))
            return result;
        // A local source is rewound because its copy starts at the current file position. For
        // other schemes no seek is tried here and the size query alone decides.
        return !isLocal(source) || seekToStart(source) ? ERROR_SUCCESS : ERROR_NOT_SUPPORTED;
    }

    /// Refuses the source itself, which the open of what is there tells; only where nothing
    /// opens is the path looked at.
    uint32_t checkReplaceableBy(const CVFile &source) const
    {
        OwnedFile existing;
        const uint32_t result = open(m_path, OPEN_EXISTING, existing);
        // The cast gives null both when nothing was opened and when the open file is not a local
        // one; both cases fall back to comparing by path.
        const auto *opened = dynamic_cast<const CVQtFile *>(existing.get());
        // When a local file did open, its own status is compared, so the answer is about the very
        // file that was opened and not about what the path names a moment later. An absent
        // destination cannot be the source, so no path is compared then.
        const bool isSource = opened ? isSameLocalFile(source, opened->status())
                                     : !isAbsent(result) && isSameLocalFile(source, m_path);
        if (isSource)
            return ERROR_CANNOT_COPY;
        // Absent and openable destinations may both be replaced. Anything else, such as a denied
        // access, is returned before a temporary file is made.
        return isAbsent(result) || existing ? ERROR_SUCCESS : result;
    }

    uint32_t checkReplaceable() const
    {
        OwnedFile existing;
        const uint32_t result = open(m_path, OPEN_EXISTING, existing);
        // Only a file that really opened counts as existing; other open errors fall through and
        // are returned as they are.
        if (existing && m_transfer.failsIfExists())
            return ERROR_ALREADY_EXISTS;
        return isAbsent(result) ? ERROR_SUCCESS : result;
    }

    uint32_t upload(CVFile &source, const Transfer &transfer, OwnedFile &copy) const
    {
        if (source.IsDirectory() || !seekToStart(source))
            return ERROR_NOT_SUPPORTED;
        CVFile *uploaded = nullptr;
        const uint32_t result =
            m_connection.CopyFileToPath(&source, m_path, transfer, m_checkCase, uploaded);
        // Ownership is taken before the result is examined, so a file handed back together with an
        // error is still released.
        copy.reset(uploaded);
        return result;
    }

    // Yes carries the source's times over to the new file, as a move should; No leaves those of
    // the writing.
    enum class KeepTimes { No, Yes };

    /// The local loop stops at a cancel without saying so.
    static uint32_t stopIfCancelled(CVFile &source, uint32_t result, const Transfer &transfer)
    {
        // Only a success is turned into an abort, so a real error keeps its code. A cancel raised
        // just after the last byte counts as well.
        const bool stopped =
            result == ERROR_SUCCESS && isLocal(source) && isCancelled(transfer.cancel);
        return stopped ? ERROR_REQUEST_ABORTED : result;
    }
    uint32_t stopIfCancelled(CVFile &source, uint32_t result) const
    {
        return stopIfCancelled(source, result, m_transfer);
    }

    /// Writes a file beside the destination, closed and whole, and renames it into place. On any
    /// failure it is deleted and the destination is as it was. `size` is the source's.
    uint32_t replaceThroughTemporaryFile(CVFile &source, const Transfer &transfer,
                                         KeepTimes keepTimes, int64_t size) const
    {
        const std::wstring destination = canonicalPath(m_path, false);
        const std::optional<LocalFs::Item> before = versionOf(source);
        // Settled before the temporary file exists, since whether there are permissions to apply
        // later decides if that file is created private.
        const std::optional<mode_t> permissions = permissionsFor(before, destination);
        std::wstring path;
        OwnedFile temporary;
        // Nobody else reads along while the data arrives.
        if (const uint32_t result =
                createBeside(destination, permissions.has_value(), path, temporary))
            return result;

        FileTimes times{.lastAccess = -1};
        // The times are read before the data is. For a copy the 0 is ERROR_SUCCESS and lets the
        // chain below start; each later step runs only if all before it succeeded, and a failure
        // anywhere ends in the deletion at the bottom.
        uint32_t result = keepTimes == KeepTimes::Yes ? source.GetTime(times, nullptr) : 0;
        if (result == ERROR_SUCCESS)
            result = checkedCopy(
                source, before,
                stopIfCancelled(source, copyWhole(source, *temporary, transfer, size), transfer));
        // Either ends the writing, and so hears of a write that did not arrive.
        if (result == ERROR_SUCCESS)
            result = keepTimes == KeepTimes::Yes ? temporary->SetTime(times, nullptr)
                                                 : temporary->SetEndofFile();
        // Permissions are set while the file still has its temporary name, so the destination
        // never shows up with the private ones.
        if (result == ERROR_SUCCESS) {
            if (permissions)
                LocalFs::setPermissions(path, *permissions);
            // The backend may close or replace the file object through the pointer it is given, so
            // the owner lets go first and then takes back whatever is left. Keeping ownership
            // during the call could release the object twice.
            CVFile *moving = temporary.release();
            result = m_connection.MoveFileToPath(moving, m_path, transfer);
            temporary.reset(moving);
        }
        // Deleted by path, because the file object may be gone after a failed move. The outcome of
        // the deletion is ignored so that the first error reaches the caller.
        if (result != ERROR_SUCCESS)
            m_connection.DeletePath({.path = path.c_str()});
        return result;
    }

    /// A new temporary file beside `destination`, under a name that was free.
    uint32_t createBeside(const std::wstring &destination, bool isPrivate, std::wstring &path,
                          OwnedFile &temporary) const
    {
        // Starting with the "name taken" error lets the loop make its first draw.
        uint32_t result = ERROR_ALREADY_EXISTS;
        // Only a taken name leads to another draw; success or any other error ends the loop. If
        // every draw hits a taken name, the caller gets ERROR_ALREADY_EXISTS.
        for (int draw = 0; draw < LocalFs::kTemporaryNameDraws && result == ERROR_ALREADY_EXISTS;
             ++draw) {
            path = LocalFs::temporaryPathBeside(destination);
            // CREATE_NEW makes a name in use fail instead of opening somebody else's file. `path`
            // is left holding the last name drawn, which on success is that of the new file.
            OpenRequest request = m_transfer.openRequest(path.c_str(), CREATE_NEW, 0, m_checkCase);
            // Private only if the caller has permissions to set before the rename; otherwise
            // nothing would lift the restriction again.
            request.isPrivate = isPrivate;
            result = openOwned(m_connection, request, temporary);
        }
        return result;
    }

    /// Those of a local source, else those of the file that is replaced; none for a new file from
    /// a NAS, which keeps what it was created with.
    static std::optional<mode_t> permissionsFor(const std::optional<LocalFs::Item> &localSource,
                                                const std::wstring &destination)
    {
        return localSource ? LocalFs::permissionsOf(*localSource)
                           : LocalFs::permissionsOfFile(destination);
    }

    CVConnection &m_connection;
    const LPCTSTR m_path;
    const bool m_checkCase;
    const Transfer m_transfer;
};

/// Runs a backend's own move, which closes or replaces the file object, and keeps the caller's
/// handle true.
template <typename Move>
uint32_t moveWithinConnection(HANDLE *handle, Move move)
{
    // The caller's handle is null while the backend works, since the object behind it may not
    // survive the move.
    CVFile *file = fileOf(std::exchange(*handle, nullptr));
    const uint32_t result = move(file);
    // `left` owns what the backend left behind. On success it goes back to the caller, possibly as
    // a different object; on failure it is released at the end of the if statement and the
    // caller's handle stays null.
    if (OwnedFile left(file); result == ERROR_SUCCESS)
        *handle = left.release();
    return result;
}

/// Copies between two open files. A local copy of a local file gets the source's permissions, and
/// until its data is whole only its owner may read it; one from a NAS keeps its own. A local source
/// must stay as it was until the last byte.
uint32_t copyBetween(CVFile &source, CVFile &destination, const Transfer &transfer)
{
    auto *const to = dynamic_cast<CVQtFile *>(&destination);
    const std::optional<LocalFs::Item> before = versionOf(source);
    // Set only when source and destination are both local. A value here therefore implies that
    // `to` is not null, which the uses of `to` below rely on.
    const std::optional<mode_t> permissions =
        before && to ? LocalFs::permissionsOf(*before) : std::nullopt;
    // A copy that fails gives the file back with the permissions it had.
    const std::optional<mode_t> earlier =
        permissions ? LocalFs::permissionsOf(to->status()) : std::nullopt;
    // Example: a source with 0644 is copied over a file with 0640. The destination is 0600 while
    // data arrives, then 0644 after a success or 0640 again after a failure.
    if (permissions)
        to->setPermissions(S_IRUSR | S_IWUSR);
    const uint32_t result = checkedCopy(source, before, copyWhole(source, destination, transfer));
    if (const auto kept = result == ERROR_SUCCESS ? permissions : earlier)
        to->setPermissions(*kept);
    return result;
}

/// After a shorter source, what the destination held before must not stay behind it.
uint32_t cutAtPosition(CVFile &destination)
{
    auto *local = dynamic_cast<CVQtFile *>(&destination);
    // For a destination that is not local nothing is cut and the call counts as done.
    return local ? local->cutAtPosition() : ERROR_SUCCESS;
}

} // namespace

uint32_t MelkoCopyFile(HANDLE source, HANDLE destination, LPMELKO_PROGRESS_ROUTINE routine,
                       void *routineContext, bool *cancel, uint32_t copyFlags, LPCTSTR context)
{
    const Transfer transfer{routine, routineContext, cancel, copyFlags, context};
    return onFiles(source, destination,
                   [&](CVFile &from, CVFile &to) { return copyBetween(from, to, transfer); });
}

uint32_t MelkoCopyFileToChunk(HANDLE source, HANDLE chunk, LPMELKO_PROGRESS_ROUTINE routine,
                              void *routineContext, bool *cancel, uint32_t copyFlags,
                              LPCTSTR context, int64_t chunkSize, uint32_t chunkIndex)
{
    const Transfer transfer{routine, routineContext, cancel, copyFlags, context};
    const Chunk place{chunkSize, chunkIndex};
    return onFiles(source, chunk, [&](CVFile &from, CVFile &to) {
        // A chunk that cannot be rewound does not end the call, whereas the source has to be
        // seekable, as the chunk is read from its middle.
        seekToStart(to);
        if (!seekToStart(from))
            return ERROR_NOT_SUPPORTED;
        // This backend gets the chunk's size and index and does the placing itself, so the range
        // below is not computed.
        if (isScheme23(to.GetConnection()->GetScheme()))
            return to.CopyFromToChunk(&from, transfer, place);

        int64_t size = 0, start = 0;
        if (const uint32_t result = from.GetConnection()->GetFileSize(&from, cancel, size))
            return result;
        // For a source of 10 bytes and chunks of 4, indexes 0 to 2 start at 0, 4 and 8, while
        // index 3 would start at 12 and is refused. An empty source has no valid chunk, not even
        // index 0.
        if (seekToChunk(from, place, start) != ERROR_SUCCESS || start >= size)
            return ERROR_INVALID_PARAMETER;
        // The last chunk may be short: with 10 bytes and start 8 the length is min(2, 4) = 2.
        // Total and start are reported for the whole file, so progress continues from one chunk to
        // the next.
        const CopyRange range{.length = std::min(size - start, chunkSize),
                              .reportedTotal = size,
                              .reportedStart = start};
        return copyRange(from, to, range, transfer);
    });
}

uint32_t MelkoCopyFileFromChunk(HANDLE chunk, HANDLE destination, LPMELKO_PROGRESS_ROUTINE routine,
                                void *routineContext, bool *cancel, uint32_t copyFlags,
                                LPCTSTR context, int64_t totalSize, int64_t chunkSize,
                                uint32_t chunkIndex)
{
    const Transfer transfer{routine, routineContext, cancel, copyFlags, context};
    const Chunk place{chunkSize, chunkIndex};
    return onFiles(chunk, destination, [&](CVFile &from, CVFile &to) {
        seekToStart(from);
        if (!seekToStart(to))
            return ERROR_NOT_SUPPORTED;
        if (isScheme23(from.GetConnection()->GetScheme())) {
            // On this route the destination is positioned at its end, not at a place computed from
            // the chunk index as below.
            to.GetConnection()->SetFilePointer(&to, 0, FILE_END);
            return from.CopyToFromChunk(&to, transfer, totalSize, place);
        }

        int64_t size = 0, start = 0;
        if (const uint32_t result = from.GetConnection()->GetFileSize(&from, cancel, size))
            return result;
        // Here the seek is in the destination: with chunks of 4 bytes, index 2 is written from
        // offset 8.
        if (const uint32_t result = seekToChunk(to, place, start))
            return result;
        // The length is the chunk file's own size, so a short last chunk needs no special case.
        // `totalSize` comes from the caller and is used only for reporting.
        const CopyRange range{.length = size, .reportedTotal = totalSize, .reportedStart = start};
        return copyRange(from, to, range, transfer);
    });
}

uint32_t MelkoCopyFileToPath(HANDLE source, HANDLE destConnection, LPCTSTR destPath,
                             LPMELKO_PROGRESS_ROUTINE routine, void *routineContext, bool *cancel,
                             uint32_t copyFlags, bool checkCase, LPCTSTR context, HANDLE *newFile)
{
    if (!source || !fileOf(source)->GetConnection() || isEmpty(destPath))
        return ERROR_INVALID_PARAMETER;

    const Transfer transfer{routine, routineContext, cancel, copyFlags, context};
    return onFile(source, [&](CVConnection &from, CVFile *file) {
        CVConnection &to = connectionOf(destConnection);
        OwnedFile copy;
        uint32_t result = ERROR_SUCCESS;
        // Connections are compared by address. Two separate connections of the same kind still
        // take the route through Destination.
        if (&from == &to) {
            CVFile *copied = nullptr;
            result = to.CopyFileToPath(file, destPath, transfer, checkCase, copied);
            copy.reset(copied);
        } else {
            // The last argument is true only if the caller gave a place for the handle and that
            // place is still null.
            result = Destination(to, destPath, checkCase, transfer)
                         .receiveCopyOf(*file, copy, newFile && !*newFile);
        }
        // A handle already stored in `*newFile` is never overwritten. A copy that is not handed
        // over is released when `copy` goes out of scope.
        if (result == ERROR_SUCCESS && newFile && !*newFile)
            *newFile = copy.release();
        return result;
    });
}

uint32_t MelkoMoveFile(HANDLE source, HANDLE destination, uint32_t copyFlags, LPCTSTR context,
                       bool *cancel)
{
    return onFiles(source, destination, [&](CVFile &from, CVFile &to) {
        CVConnection *connection = from.GetConnection();
        // Within one connection the backend does the whole move, with the cancel flag and copy
        // flags; the steps below are for two different connections.
        if (connection == to.GetConnection())
            return connection->MoveFile(
                &from, &to, {.cancel = cancel, .copyFlags = copyFlags, .context = context});
        // Unlike a move to a path, this makes no empty folder at the destination.
        if (from.IsDirectory())
            return ERROR_NOT_SUPPORTED;
        // Two connections can hold the same file open. Copying it onto itself and then deleting
        // the source would lose it, so the move counts as done.
        if (isLocal(to) && isSameLocalFile(from, to.GetPathName(true)))
            return ERROR_SUCCESS;

        // The source goes afterwards, so a version of it made meanwhile would go with it.
        const std::optional<LocalFs::Item> before = versionOf(from);
        // Of the caller's settings only the context is passed to the copy, so it runs without the
        // cancel flag.
        if (const uint32_t result =
                checkedCopy(from, before, copyWhole(from, to, {.context = context})))
            return result;
        // If 3 bytes were copied over a file of 10, the old 7 behind them are cut off. This
        // precedes the delete, so a failed cut leaves the source in place.
        if (const uint32_t result = isLocal(from) ? cutAtPosition(to) : ERROR_SUCCESS)
            return result;
        return connection->DeleteFile(&from);
    });
}

uint32_t MelkoMoveFileToPath(HANDLE *file, HANDLE destConnection, LPCTSTR destPath,
                             uint32_t copyFlags, bool checkCase, LPCTSTR context, bool *cancel)
{
    if (!file || isEmpty(destPath))
        return ERROR_INVALID_PARAMETER;

    const Transfer transfer{.cancel = cancel, .copyFlags = copyFlags, .context = context};
    return onFile(*file, [&](CVConnection &from, CVFile *source) {
        CVConnection &to = connectionOf(destConnection);
        if (&from == &to) {
            // The pointer is taken by reference so that the backend can change it and
            // moveWithinConnection() sees what is left.
            return moveWithinConnection(file, [&](CVFile *&moving) {
                return to.MoveFileToPath(moving, destPath, transfer);
            });
        }
        uint32_t result = Destination(to, destPath, checkCase, transfer).receiveMoveOf(*source);
        // The source's file object is still open after the move and is closed here, even if source
        // and destination were one file. The caller's handle is cleared only after a successful
        // close, so after an error it keeps its value.
        if (result == ERROR_SUCCESS)
            result = from.CloseFile(source);
        if (result == ERROR_SUCCESS)
            *file = nullptr;
        return result;
    });
}

uint32_t MelkoReplaceFileWithCheckProfile(HANDLE *file, HANDLE destConnection, LPCTSTR destPath,
                                          int64_t lastWriteTime, int64_t size, LPCTSTR context,
                                          bool *cancel)
{
    if (!file || isEmpty(destPath))
        return ERROR_INVALID_PARAMETER;

    const Profile expected{lastWriteTime, size, false};
    // `replaces` points at the local `expected`, which lives until this function returns, so the
    // backend must not keep the pointer longer than the call.
    const Transfer transfer{.cancel = cancel, .context = context, .replaces = &expected};
    return onFile(*file, [&](CVConnection &from, CVFile *source) {
        // Refusals here leave the caller's handle as it was. Once moveWithinConnection() has
        // started, a failure leaves it null.
        if (&from != &connectionOf(destConnection) || !isLocal(*source))
            return ERROR_NOT_SUPPORTED;
        return moveWithinConnection(
            file, [&](CVFile *&moving) { return from.MoveFileToPath(moving, destPath, transfer); });
    });
}

uint32_t MelkoMoveFileToPathWithCheckProfile(HANDLE *file, HANDLE destConnection, LPCTSTR destPath,
                                             uint32_t copyFlags, int64_t lastWriteTime,
                                             int64_t size, bool isDirectory, LPCTSTR context,
                                             bool *cancel)
{
    if (!file || isEmpty(destPath))
        return ERROR_INVALID_PARAMETER;

    const Transfer transfer{.cancel = cancel, .copyFlags = copyFlags, .context = context};
    const Profile expected{lastWriteTime, size, isDirectory};
    return onFile(*file, [&](CVConnection &from, CVFile *) {
        // Only the connection is compared; unlike in MelkoReplaceFileWithCheckProfile() the file
        // need not be local. The expected profile is passed as an argument of its own and not
        // through the transfer.
        if (&from != &connectionOf(destConnection))
            return ERROR_NOT_SUPPORTED;
        return moveWithinConnection(file, [&](CVFile *&moving) {
            return from.MoveFileToPathWithCheckProfile(moving, destPath, transfer, expected);
        });
    });
}

uint32_t MelkoCopyandMoveMultiPartFileToPath(_MELKO_MULTI_PART_FILE_INFO **parts, uint32_t count,
                                             LPCTSTR destFolder, HANDLE destConnection,
                                             LPMELKO_PROGRESS_ROUTINE routine, void *routineContext,
                                             LPCTSTR context, bool *cancel)
{
    // A count of 0, a null array and a null first entry all end up as a null `first`, so the next
    // check covers them together. The checks in this function look at the first part alone.
    const CVFile *first = count > 0 && parts && parts[0] ? fileOf(parts[0]->hFile) : nullptr;
    if (!first || !first->GetConnection() || isEmpty(destFolder))
        return ERROR_INVALID_PARAMETER;

    return onConnection(destConnection, [&](CVConnection &to) {
        // The only direction supported is from local parts to a NAS connection.
        if (first->IsDirectory() || !isLocal(*first) || !isNasScheme(to.GetScheme()))
            return ERROR_NOT_SUPPORTED;
        const Transfer transfer{.routine = routine,
                                .routineContext = routineContext,
                                .cancel = cancel,
                                .context = context};
        const uint32_t result = to.CopyMoveMultiPartFrom({parts, count}, destFolder, transfer);
        // The failure is only logged here; its code goes back to the caller unchanged.
        if (result != ERROR_SUCCESS) {
            logError(
                "[MelkoAPI] MelkoCopyandMoveMultiPartFileToPath(CopyMoveMultiPartFrom)(%d)(DestPathName=%s)",
                result, destFolder);
        }
        return result;
    });
}
