/*
 * Copies bytes between two open files, whatever connections they belong to. copyWhole() first
 * finds out whether both files can seek: if so it runs copyRange(), which moves one block after
 * another through copyBlock(), and if just one can, the other file does the transfer by its own
 * means. Both files' current positions are the shared state, so nothing else may move them during
 * a copy. For a local source, versionOf() before the transfer and checkedCopy() after it tell
 * whether the file changed meanwhile.
 */
#include "copyloop.h"

#include "dklog.h"
#include "dkwait.h"
#include "local/VQtFile.h"

#include <algorithm>

namespace {

constexpr int64_t kLargestBuffer = 1 << 20;
constexpr uint32_t kOnlyStream = 1;

/// Between two local files the kernel moves what it can; the rest is read and written.
uint32_t copyBlock(CVFile &source, CVFile &destination, char *buffer, uint32_t length)
{
    auto *const from = dynamic_cast<CVQtFile *>(&source);
    auto *const to = dynamic_cast<CVQtFile *>(&destination);
    // What copyFrom() has moved is taken off, and the read and write below must go on from where
    // it left both files. If it moves 300 of 1000 bytes, 700 are left for the buffer.
    if (from && to)
        length -= to->copyFrom(*from, length);
    if (length == 0)
        return ERROR_SUCCESS;

    uint32_t count = 0;
    if (const uint32_t result = source.GetConnection()->ReadFile(&source, buffer, length, count))
        return result;
    if (count != length)
        return ERROR_READ_FAULT;
    if (const uint32_t result =
            destination.GetConnection()->WriteFile(&destination, buffer, length, count))
        return result;
    return count == length ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

} // namespace

bool seekToStart(CVFile &file)
{
    return file.GetConnection()->SetFilePointer(&file, 0, FILE_BEGIN) == ERROR_SUCCESS;
}

uint32_t copyRange(CVFile &source, CVFile &destination, const CopyRange &range,
                   const Transfer &transfer)
{
    const auto buffer =
        std::make_unique_for_overwrite<char[]>(std::min(range.length, kLargestBuffer));
    int64_t done = 0;
    // `done` is captured by reference, so each report gives the current position. A run that
    // begins at 10 MiB of 50 reports 11 of 50 after its first full block.
    const auto report = [&](uint32_t reason) {
        const int64_t total = range.reportedTotal, position = range.reportedStart + done;
        if (transfer.routine) {
            transfer.routine(total, position, total, position, kOnlyStream, reason, &source,
                             &destination, transfer.routineContext);
        }
    };

    report(CALLBACK_STREAM_SWITCH);
    // An empty run never enters the loop, yet the routine still gets one finished chunk.
    if (range.length == 0)
        report(CALLBACK_CHUNK_FINISHED);
    while (done < range.length && !Dravik::isCancelled(transfer.cancel)) {
        // At most 1 MiB, so the cast loses nothing: 2.5 MiB goes as 1, 1 and 0.5.
        const auto length = uint32_t(std::min(range.length - done, kLargestBuffer));
        if (const uint32_t result = copyBlock(source, destination, buffer.get(), length))
            return result;
        done += length;
        report(CALLBACK_CHUNK_FINISHED);
    }
    return ERROR_SUCCESS;
}

uint32_t copyWhole(CVFile &source, CVFile &destination, const Transfer &transfer,
                   std::optional<int64_t> knownSize)
{
    // Both are tried before either result is used, so two seekable files both stand at their start
    // when copyRange() begins.
    const bool sourceSeeks = seekToStart(source);
    const bool destinationSeeks = seekToStart(destination);
    if (!sourceSeeks)
        return destinationSeeks ? source.CopyTo(&destination, transfer) : ERROR_NOT_SUPPORTED;
    if (!destinationSeeks)
        return destination.CopyFrom(&source, transfer);

    int64_t size = knownSize.value_or(0);
    if (!knownSize) {
        if (const uint32_t result =
                source.GetConnection()->GetFileSize(&source, transfer.cancel, size))
            return result;
    }
    return copyRange(source, destination, {.length = size, .reportedTotal = size}, transfer);
}

std::optional<LocalFs::Item> versionOf(CVFile &source)
{
    const auto *const local = dynamic_cast<const CVQtFile *>(&source);
    return local ? std::optional(local->status()) : std::nullopt;
}

uint32_t checkedCopy(CVFile &source, const std::optional<LocalFs::Item> &before, uint32_t result)
{
    if (result != ERROR_SUCCESS || !before)
        return result;
    // Where the path cannot be looked at, nothing can be done through it either, and the open
    // file tells whether it was written to.
    const LocalFs::Item atPath(source.GetPathName(true));
    // The dereference holds because `before` has a value only for a local source, and for such a
    // source versionOf() always returns one.
    const LocalFs::Item now = atPath.isUnknown() ? *versionOf(source) : atPath;
    if (now.isSameVersionAs(*before))
        return result;
    Dravik::logError("[MelkoAPI] MelkoCopyFile: source changed during the copy (%s)",
                     source.GetPathName(true));
    return ERROR_INVALID_DATA;
}
