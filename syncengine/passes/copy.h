#pragma once

/// What the steps of one file's copy share. They work on the job's current files.

#include "keldodllprivate.h"

#include <span>
#include <vector>

namespace Keldo {

inline constexpr OpenMode kSourceToCopy{.access = GENERIC_READ,
                                        .attributes = FILE_FLAG_BACKUP_SEMANTICS};

/// What to ask about a file in order to learn the user's right to it as well.
inline uint32_t infoWithRight(const Job &job)
{
    return kTimeAndSize | MELKO_FILE_INFO_FLAG_CHECK_ACCESS
           | (hasFlag(job, TOLVA_CHECK_DEST_RIGHT) ? MELKO_FILE_INFO_FLAG_CHECK_ACCESS_EX : 0);
}

/// Where the job's current file lies in each tree. Passes and part groups make other files
/// current in the job's buffers, and put these back afterwards.
struct FilePaths
{
    std::wstring src, view, dest, srcCache, destCache;

    static FilePaths current(const Job &job)
    {
        return {job.tszSrcFile, job.tszViewFile, job.tszDestFile, job.tszSrcCacheFile,
                job.tszDestCacheFile};
    }
    /// Beside the job's current files, in the trees that a part group touches: the source cache
    /// stays as it is. A tree without a current file has no path for it either.
    static FilePaths of(Job &job, const _MELKO_MULTI_PART_FILE_INFO &part);

    bool allFit() const
    {
        return fits(src) && fits(view) && fits(dest) && fits(srcCache) && fits(destCache);
    }

    void makeCurrent(Job &job) const
    {
        Dravik::copyToField(job.tszSrcFile, src);
        Dravik::copyToField(job.tszViewFile, view);
        Dravik::copyToField(job.tszDestFile, dest);
        Dravik::copyToField(job.tszSrcCacheFile, srcCache);
        Dravik::copyToField(job.tszDestCacheFile, destCache);
    }
};

// ---- Attempts: copyattempts.cpp -----------------------------------------------------------------

/// Transfers the file, as often as the client asks, and makes the end reports. `compared` is the
/// destination file as it was compared, if known, and a file of size -1 where there was none: a
/// local copy replaces only that version.
TOLVA_PROGRESS transferWithRetries(Job &job, const FileInfo &source, bool destExists,
                                   const FileInfo *compared);

/// A second look after a transfer whose answer timed out.
struct Arrival
{
    uint32_t syncStatus = TOLVA_SYNC_UNKNOWN;
    FileInfo source;

    static Arrival check(Job &job, PathRef srcPath, PathRef destPath);
    bool isConfirmed() const { return syncStatus == TOLVA_SYNC_IDENTICAL; }
};

// ---- One transfer: copytransfer.cpp -------------------------------------------------------------

struct Transferred
{
    uint32_t result = ERROR_SUCCESS;
    std::wstring conflictPath; ///< Of a former destination file that is to be copied back.
    /// Where a former destination file went to make way for the copy, copied back or not.
    std::wstring movedAside;
    /// The copy took the source's times before it took its name. Setting them again would hide
    /// an edit made to it since it arrived.
    bool hasTimes = false;
};

/// Whether the file goes as the part group that the client named, and not by transferFile().
bool travelsInParts(const Job &job, const FileInfo &source);
/// Brings the job's open source to the destination, on the path that the job's options choose.
Transferred transferFile(Job &job, const FileInfo &source, const FileInfo *compared);
/// MelkoCopyFileToPath; `copy` receives the open copy.
uint32_t copyOver(HANDLE source, const Tree &dest, PathRef path, Job *job, HANDLE *copy);
/// Ends the writing of a copy: a network file system tells of a failed write only then.
uint32_t finishWriting(const Tree &dest, HANDLE copy);
/// Deletes what a failed copy has left under a name that was free. A folder there is not its work.
void removePartialCopy(const Tree &dest, PathRef path);

// ---- Keeping both versions: copyconflict.cpp ----------------------------------------------------

/// The result of a copy that would overwrite a file for want of a second name.
inline constexpr uint32_t kNoSecondName = ERROR_FILE_NOT_FOUND;

/// A free path beside a destination file: a conflict name or a numbered one, as the job asks.
std::optional<std::wstring> secondNameFor(Job &job, PathRef path);
/// Makes `path`, in the same folder, the job's destination file. False when it does not fit.
[[nodiscard]] bool redirectCopy(Job &job, PathRef path);

/// Whether a job that gives the new version a numbered name has done so for this very version of
/// the source before: then there is nothing to copy.
bool hasNumberedCopy(Job &job);
/// Whether the three-way decision leaves a transfer open: the copy may then make a numbered copy.
inline bool mayLeadToTransfer(uint32_t syncStatus)
{
    return syncStatus == TOLVA_SYNC_TO_DEST || syncStatus == TOLVA_SYNC_CONFLICT
           || syncStatus == TOLVA_SYNC_UNKNOWN;
}

/// Spares the destination files that are in the way of a job with TOLVA_KEEP_EXISTING.
class KeptFiles
{
public:
    explicit KeptFiles(Job &job) : m_job(job) {}

    /// A file that is not there, or that the job may overwrite, is not in the way.
    static Finding isInTheWay(Job &job, PathRef path);
    /// For the job's destination file, which exists: gives either it or the copy a second name.
    uint32_t makeWay();
    /// Gives the existing file its second name.
    uint32_t moveAside(PathRef path);
    /// After a failure: a file whose own name is still free gets it back.
    void putBack() const;
    /// The second name of the file that moved aside last; empty when none did.
    std::wstring movedAside() const { return m_moved.empty() ? L"" : m_moved.back().to; }

private:
    struct Moved
    {
        std::wstring from, to;
    };

    Job &m_job;
    std::vector<Moved> m_moved;
};

// ---- The records of a copy: copyrecords.cpp -----------------------------------------------------

struct RecordLines
{
    FolderLines folder;
    OpenLines open;
};

/// The emptied records of a file that has arrived, where the job keeps them and they can be made.
struct NewRecords
{
    File cache, view;
    /// Why a record that the job keeps could not be made, or ERROR_SUCCESS.
    uint32_t failure = ERROR_SUCCESS;

    /// For the view and destination-cache paths of `paths`.
    NewRecords(Job &job, const PathGroup &paths, const RecordLines &cacheLines,
               const RecordLines &viewLines);
};

/// Rewrites the view record of a file that is equal on both sides. Answers the open's or the
/// write's failure.
uint32_t recordIdentical(Job &job, const FileInfo &source, uint32_t status);
/// Rewrites the view record of a file whose source's version stands beside the destination's
/// under a number. Answers the open's or the write's failure.
uint32_t recordKeptPair(Job &job, const KeptPair &pair);
/// Gives the open destination, if any, and the two records the time of the source. When the
/// destination's times cannot be set, that failure is the result; the records then stay empty,
/// or, for a file that `replaced` the one there, describe the destination as it is. A copy that
/// `hasTimes` keeps its own. With `keptPath`, where the file that kept the name stands after the
/// copy took a numbered one, the view record holds the pair of the two (KeptPair), and a pair
/// that cannot be written fails the copy like any record.
uint32_t recordCopy(Job &job, FileInfo &source, bool replaced, bool hasTimes,
                    PathRef keptPath = L"");
void countCopy(Job &job, int64_t size);

// ---- Part groups and thumbnails: copyparts.cpp, copythumbnails.cpp ------------------------------

using Part = _MELKO_MULTI_PART_FILE_INFO;

/// The group that the client named. Its slots may be null.
inline std::span<Part *> partsOf(const Job &job)
{
    const _MULTI_PART_FILE_INFO &group = job.MultiPartFileInfo;
    return {group.lppParts, group.lppParts ? group.dwCount : 0};
}

/// Makes the part of that name, if there is one, the job's current file.
void switchToPart(Job &job, std::wstring_view name);

/// Uploads the thumbnails that the client named, and deletes the local files of those that went up.
void uploadThumbnails(Job &job, const FileInfo &source);

} // namespace Keldo
