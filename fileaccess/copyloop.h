#pragma once

/// Moving bytes between two open files of any connections.

#include "Melko.h"
#include "local/localfs.h"

#include <optional>

/// Seeks to the start. Only open local files can; the others transfer by their own means.
bool seekToStart(CVFile &file);

/// A run of bytes to copy from where the source stands to where the destination stands.
struct CopyRange
{
    int64_t length = 0;
    int64_t reportedTotal = 0; ///< What the progress routine is told of the whole transfer,
    int64_t reportedStart = 0; ///< and of where in it this run begins.
};

/// Fails on a short read or write. The cancel flag stops it with ERROR_SUCCESS.
uint32_t copyRange(CVFile &source, CVFile &destination, const CopyRange &range,
                   const Transfer &transfer);

/// Copies the whole source, by the loop or by whichever of the two files can upload or download.
/// `knownSize` spares the question when the caller has just asked the source's size.
uint32_t copyWhole(CVFile &source, CVFile &destination, const Transfer &transfer,
                   std::optional<int64_t> knownSize = std::nullopt);

/// What a local source is as its data start to move; nothing for another source.
std::optional<LocalFs::Item> versionOf(CVFile &source);

/// The result of a transfer of `source` that started as `before`. One that was written to
/// meanwhile may have given the copy parts of two versions, which must not pass for either; where
/// its path names another file by now, that one is newer, and a move would delete it with the
/// source. ERROR_INVALID_DATA then.
uint32_t checkedCopy(CVFile &source, const std::optional<LocalFs::Item> &before, uint32_t result);

/// Runs `transfer()`, which reads all of `source`, and answers its result as checkedCopy() does.
template <typename Operation>
uint32_t readUnchanged(CVFile &source, Operation transfer)
{
    const std::optional<LocalFs::Item> before = versionOf(source);
    return checkedCopy(source, before, transfer());
}
