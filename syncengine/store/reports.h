#pragma once

/// Talking to the client, and the small questions that every pass asks of its job.

#include "dklog.h"
#include "dkwait.h"
#include "store/tree.h"

namespace Keldo {

/// An item's paths in the five trees, in the order in which the client gets them.
struct PathGroup
{
    wchar_t *src = nullptr;
    wchar_t *view = nullptr;
    wchar_t *dest = nullptr;
    wchar_t *srcCache = nullptr;
    wchar_t *destCache = nullptr;

    static PathGroup roots(Job &job);
    static PathGroup dirs(Job &job);
    static PathGroup files(Job &job);
    static PathGroup oldDirs(Job &job);
    static PathGroup oldFiles(Job &job);

    PathGroup withoutCaches() const { return {src, view, dest}; }
};

/// A copy of a path for a report. The client may write into whatever it is handed.
class ReportedPath
{
public:
    explicit ReportedPath(std::wstring_view path) { std::ignore = setPath(m_buffer, path); }
    operator wchar_t *() { return m_buffer; }

private:
    TOLVA_PATH m_buffer;
};

/// Short for set_backup_progress_state.
TOLVA_PROGRESS report(Job &job, uint32_t state, uint32_t status, const PathGroup &paths = {});
/// With the job's current files.
TOLVA_PROGRESS reportFile(Job &job, uint32_t state, uint32_t status = ERROR_SUCCESS);
/// With the job's current folders.
TOLVA_PROGRESS reportDir(Job &job, uint32_t state, uint32_t status = ERROR_SUCCESS);
/// The two reports of a file that is left alone because one of its paths does not fit.
TOLVA_PROGRESS reportFileTooLong(Job &job, uint32_t beginState, uint32_t endState);

/// A failure to open or list a folder, as a status. The file layer's unknown failure has the value
/// of TOLVA_STATUS_NONE, which tells the client that all is well.
constexpr uint32_t folderStatusOf(uint32_t result)
{
    return result == MELKO_ERROR_UNKNOWN ? ERROR_READ_FAULT : result;
}

/// The answers that leave a folder, or a file to count or scan, alone.
constexpr bool skipsItem(TOLVA_PROGRESS answer)
{
    return answer == TOLVA_PROGRESS_SKIP || answer == TOLVA_PROGRESS_SKIP_PATH
           || answer == TOLVA_PROGRESS_SKIP_SYNC || answer == TOLVA_PROGRESS_ABORT;
}

/// The answers that refuse the copy or the removal of a file.
constexpr bool skipsChange(TOLVA_PROGRESS answer)
{
    return skipsItem(answer) || answer == TOLVA_PROGRESS_SKIP_COPY;
}

/// Whether the job has any of these flags.
inline bool hasFlag(const Job &job, uint32_t flags)
{
    return (job.dwFlags & flags) != 0;
}

inline bool isCancelled(const Job &job)
{
    return Dravik::isCancelled(&job.bCancel);
}

inline bool buildsSourceCache(const Job &job)
{
    return job.bUseSrcCache && hasFlag(job, TOLVA_BUILD_FULL_CACHE);
}

/// In the scan the client may ask for the letter-case check folder by folder.
inline bool scanChecksCase(const Job &job)
{
    return job.bCheckCase || job.bDirCheckCase;
}

inline bool exceedsSizeLimit(const Job &job, const FileInfo *info)
{
    return info && job.llMaxFileSize > 0 && info->llFileSize > job.llMaxFileSize;
}

/// Waits as long as the client has asked for before each change, unless the job goes by presence.
void limitSpeed(Job &job, Dravik::LogFormat<uint32_t> line);
/// Closes the five open files of the current item.
void closeOpenFiles(Job &job);

} // namespace Keldo
