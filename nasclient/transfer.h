#pragma once

/// Moving bytes in either direction, with the caller's routine looking on.

#include "server.h"

namespace NasClient {

/// Reports the files of one transfer to the caller's routine, and refuses when told to end it.
class Progress
{
public:
    Progress(const Visit &visit, PLX_PROGRESS_ROUTINE routine, void *routineContext)
        : m_visit(visit), m_routine(routine), m_routineContext(routineContext)
    {}

    /// Makes the transfer a group of files with that many bytes in all.
    void expectGroup(int64_t totalSize) { m_groupSize = totalSize; }
    void beginFile(int64_t size, int64_t offset, wchar_t *partName = nullptr);
    void advanceTo(int64_t position);
    /// Has the caller look whether the current file is still what it was.
    void askForCheck() const { report(PLX_STREAM_CHECK, PLX_CALLBACK_CHUNK_FINISHED); }

private:
    void report(uint32_t stream, uint32_t reason) const;

    const Visit &m_visit;
    const PLX_PROGRESS_ROUTINE m_routine;
    void *const m_routineContext;
    std::optional<int64_t> m_groupSize;
    int64_t m_earlierFiles = 0;
    int64_t m_size = 0;
    int64_t m_position = 0;
    wchar_t *m_partName = nullptr;
};

/// A file that is read to be copied. It refuses to yield a mixture of two versions.
class Source
{
public:
    /// Refuses a file of another size than the expected. An empty one needs no descriptor.
    Source(int descriptor, std::optional<int64_t> expectedSize);

    int64_t size() const { return m_status.st_size; }
    int64_t lastWriteTime() const { return m_status.st_mtime; }
    /// Cuts `destination` to `offset` and writes the rest behind it.
    void copyTo(int destination, int64_t offset, Progress &progress,
                wchar_t *partName = nullptr) const;

private:
    void checkUnchanged() const;

    const int m_descriptor;
    struct stat m_status = {};
};

/// Whether a refusal leaves what has arrived so far good for a later attempt.
constexpr bool isResumable(uint32_t status)
{
    return status == PLX_ERROR_CANCELLED || status == PLX_ERROR_INTERRUPTED;
}

} // namespace NasClient
