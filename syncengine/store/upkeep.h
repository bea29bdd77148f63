#pragma once

/// Keeping view and cache records in step with their files: the procedures that the passes and
/// replays share. Each caller brings its own log lines.

#include "store/loglines.h"
#include "store/tree.h"

#include <functional>

namespace Keldo {

// ---- Reading and writing ------------------------------------------------------------------------

/// The size and write time in an open record file; of a pair's record, the version that stands
/// on both sides (ViewRecord::shared()).
std::optional<FileInfo> readRecord(HANDLE record);
/// TolvaGetViewFileInfoByPath, and the same of a pair's record.
std::optional<FileInfo> readRecord(const Tree &tree, PathRef path);

/// After a keep-both copy that gave the new version a number, the two sides hold different versions
/// under one name, and each side is measured against its own.
struct KeptPair
{
    /// Kept the name on the side that held it, and stands nowhere else.
    FileInfo named;
    /// Stands under the name on the other side, and beside `named` under a number.
    FileInfo beside;
};

/// A view record as the three-way decision reads it.
struct ViewRecord
{
    FileInfo stamp;
    /// While the record's own stamp is one of the pair's: what is left of an older, longer text
    /// after a shorter one was written over it counts not.
    std::optional<KeptPair> keptPair;

    /// What both sides are measured against where the sides are not told apart: for a pair, the
    /// version that stands on both.
    const FileInfo &shared() const { return keptPair ? keptPair->beside : stamp; }
};
/// `size` is the record's, where it is known, as its open found it.
std::optional<ViewRecord> readViewRecord(HANDLE record, std::optional<int64_t> size = {});
/// Records a pair in an open view record. Its stamp is `beside`, which both sides hold: so a
/// reader that knows no pair takes the version that kept the name for a change, which it keeps.
uint32_t writeKeptPair(HANDLE record, const KeptPair &pair);

// ---- Making room for a record -------------------------------------------------------------------

/// A new cache folder is marked as built; a view folder has no marks.
enum class RecordKind { View, Cache };

struct FolderLines
{
    ResultLine noParent;    ///< The record's path.
    PathsLine fileInTheWay; ///< The record's path and its folder.
};

struct OpenLines
{
    ResultLine failed;   ///< After each failed attempt.
    ResultLine inTheWay; ///< A folder where a record belongs, or a file where a folder does.
    ResultLine gaveUp;
};

inline constexpr OpenMode kNewRecord{GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS,
                                     FILE_FLAG_BACKUP_SEMANTICS};

/// Deletes the file, if it is one, that stands where `folder` belongs. True when a folder is there.
bool clearWayForFolder(const Tree &tree, PathRef folder, const PathsLine &fileInTheWay,
                       PathRef record = L"");
/// Makes sure of the folder that holds `record`, deleting a file in its place.
void makeRecordFolder(const Tree &tree, RecordKind kind, PathRef record, const FolderLines &lines);
/// After an open with `mode` has failed: deletes an item of the other kind that was the reason.
/// True when there was one.
bool removeObstacle(const Tree &tree, PathRef path, const OpenMode &mode, uint32_t failure,
                    const ResultLine &inTheWay);
/// Opens a record, or a folder of records, in up to five attempts, and deletes an item of the other
/// kind that is in the way. `reportInvalid` runs after each ERROR_INVALID_ACCESS.
Opened openMakingRoom(const Tree &tree, PathRef path, const OpenMode &mode, const OpenLines &lines,
                      const std::function<void()> &reportInvalid);

/// Rewrites the view record of the job's current file, which is equal on both sides, from `source`
/// or else from the job's open source. `status` goes into a TOLVA_STATE_VIEW_INVALID report.
/// Answers the result of the open or the write. With `pair`, the record holds the pair instead
/// (writeKeptPair).
uint32_t refreshViewRecord(Job &job, const Tree &view, const FileInfo *source, uint32_t status,
                           const FolderLines &folderLines, const OpenLines &openLines,
                           const KeptPair *pair = nullptr);

// ---- Cache records ------------------------------------------------------------------------------

struct CacheLines
{
    PathsLine adding; ///< The file and its record.
    ResultLine addFailed;
    PathsLine dropping; ///< The file and its record.
    ResultLine dropFailed;
};

/// An open that went by a cache record, or kept one in step.
struct CachedOpen : Opened
{
    bool fromRecord = false; ///< The information is the record's; the file was not looked at.
    std::optional<uint32_t> upkeep; ///< The result of writing or deleting the record, if that ran.
};

/// A file and the cache record that mirrors it. It keeps no copy of the two paths.
struct CachedFile
{
    Tree tree;
    PathRef path;
    Tree cache;
    PathRef record;

    /// Of the job's current file.
    static CachedFile source(Job &job);
    static CachedFile destination(Job &job);

    /// Whether the record's folder is marked as built, so that its records stand for the files.
    bool isTrusted() const;
    /// What the record says, when it is trusted and can be read.
    std::optional<FileInfo> trustedInfo() const;

    uint32_t writeRecord(const FileInfo &info, const CacheLines &lines) const;
    /// Deletes the record; nothing when none is found.
    std::optional<uint32_t> dropRecord(const CacheLines &lines) const;

    /// Opens the file, and writes its record, or drops that of a file which is gone.
    CachedOpen openAndMirror(const CacheLines &lines, uint32_t infoFlags = kTimeAndSize) const;
    /// Lets a trusted record stand for the file; without one it is openAndMirror().
    CachedOpen open(const CacheLines &lines, uint32_t infoFlags = kTimeAndSize) const;
};

} // namespace Keldo
