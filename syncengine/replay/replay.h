#pragma once

/// What the replays of removals and renames share. Each caller brings its own log lines.
///
/// One rule holds throughout: what could not be looked at is not absent, empty or unchanged.

#include "keldodllprivate.h"

namespace Keldo {

// ---- The job: replay.cpp ------------------------------------------------------------------------

/// Whether the job is to replay `operation`. A replay lives on its client's answers and paths, so
/// a job without a callback gets ERROR_INVALID_PARAMETER as its status.
bool mayReplay(Job &job, uint32_t operation);

/// Whether the destination deletes and moves only what has the expected time and size.
bool checksProfile(const Job &job);
/// Whether a cache is walked, and believed, in place of its tree.
bool goesBySourceCache(const Job &job);
bool goesByDestCache(const Job &job);

/// limitSpeed(), for a NAS destination only.
void limitNasSpeed(Job &job, Dravik::LogFormat<uint32_t> line);

/// The status of an item that stays. A cache that knew better is out of step.
constexpr uint32_t keptStatus(bool isCached)
{
    return isCached ? ERROR_INTERNAL_DB_ERROR : TOLVA_STATUS_NONE;
}

/// What `path` on `tree` holds below `root`, without a leading '/'. Nothing when it lies elsewhere.
/// Letter case counts unless the tree takes both spellings for one folder.
std::optional<std::wstring_view> relativePath(const Tree &tree, std::wstring_view path,
                                              std::wstring_view root);

/// Walks the open folder `root`. The job's current folders are the same afterwards.
TOLVA_PROGRESS walkFolder(Job &job, const Tree &tree, PathRef root, File folder,
                          LPDIRWALK_CALLBACK callback);
/// Within a walk: replays the job's current file as a file job would.
TOLVA_PROGRESS replayMetFile(Job &job, TOLVA_PROGRESS (&replay)(Job &));

// ---- An item and its records: replay.cpp --------------------------------------------------------

struct DropLines
{
    PathsLine dropping; ///< The item and its record.
    ResultLine failed;
};

struct OutcomeLines
{
    ResultLine succeeded, failed;

    void operator()(PathRef path, uint32_t result) const
    {
        (result == ERROR_SUCCESS ? succeeded : failed)(path, result);
    }
};

/// A file or folder under one of its names, in all five trees. It keeps no copy of the paths.
struct Item
{
    Job &job;
    PathGroup paths;
    bool isFolder;

    static Item file(Job &job) { return {job, PathGroup::files(job), false}; }
    static Item oldFile(Job &job) { return {job, PathGroup::oldFiles(job), false}; }
    static Item folder(Job &job) { return {job, PathGroup::dirs(job), true}; }
    static Item oldFolder(Job &job) { return {job, PathGroup::oldDirs(job), true}; }

    TOLVA_PROGRESS report(uint32_t state, uint32_t status = ERROR_SUCCESS) const;

    Finding isInSource() const;
    Finding isInDestination() const;
    bool isGoneOnBothSides() const { return isInDestination().no() && isInSource().no(); }
    /// Its view record, or folder of records, for reading. A job without a view finds none.
    Opened openView() const;

    // These delete the item's record, or folder of records, in a tree that the job uses, and answer
    // the result. Nothing when none is found.
    std::optional<uint32_t> dropSourceCache(const DropLines &lines) const;
    std::optional<uint32_t> dropDestCache(const DropLines &lines) const;
    std::optional<uint32_t> dropView(const DropLines &lines = {}) const;
    /// For an item that was not replayed: its view is deleted where that lies within ".keldo".
    std::optional<uint32_t> dropMetadataView() const;
};

// ---- Looking before a change: inspection.cpp ----------------------------------------------------

/// The page size of a listing that its first entry will most likely end.
inline constexpr int kFewEntries = 5;

/// Asked about the entry in the walk's `FindData`: true lets it be deleted with its folder.
using Disregard = std::function<bool()>;

/// What a folder that may go was found to hold, which goes with it: each file as it was seen.
struct TakenAlong
{
    std::wstring path;
    bool isFolder;
    FileInfo seen;
};

/// Whether an open folder holds nothing but ignored files, ".keldo" and what is disregarded. What
/// its listing passes over, such as a link, is never disregarded. `takenAlong` receives what it
/// holds when it holds nothing to keep.
Finding holdsNothingToKeep(HANDLE folder, _DIRWALKDATA &walk, bool *cancel, int firstPageSize,
                           const Disregard &disregard = {},
                           std::vector<TakenAlong> *takenAlong = nullptr);
/// Whether the folder holds, at any depth, what its listings pass over. Such an item keeps every
/// folder above it, whatever the client answers about them: nobody was shown it.
Finding holdsPassedOver(const Tree &tree, PathRef folder);
/// Whether the folder at `path` is reached through a link: its parent's listing passes over what
/// stands there. A folder that is not there is no link, and nor is one on a NAS, which does not
/// open links.
Finding isLinkToFolder(const Tree &tree, PathRef path);
/// Whether every file below the destination's `folder`, at any depth, equals its record below
/// `viewFolder`. Ignored files and ".keldo" do not count; a link or the like is a change.
bool isUnchangedSinceSync(Job &job, PathRef folder, PathRef viewFolder);
/// Whether two paths that both answer are one item on a tree that ignores letter case. They are not
/// where a folder on the way lists both spellings.
bool areSpellingsOfOneItem(const Tree &tree, PathRef a, PathRef b);

// ---- Deleting at the destination: deletion.cpp --------------------------------------------------

struct FileDeletionLines
{
    ResultLine retrying, timedOut;
};

/// The status of a file whose destination path cannot be deleted as a file: TOLVA_STATUS_NONE where
/// a folder is there, or the failure of the look. Nothing where a file is there, or nothing.
std::optional<uint32_t> objectionOfFolder(const Item &file);
/// Deletes the destination file, and answers the item's status. Where the job checks profiles, only
/// a file that is still as `expected`, if that is given. A folder is never deleted for a file.
uint32_t deleteFile(const Item &file, const FileInfo *expected, const FileDeletionLines &lines);

struct FolderDeletionLines
{
    Dravik::LogFormat<uint32_t> slowing;
    OutcomeLines plain, byProfile;
    ResultLine profileDiffers, timedOut;
    Dravik::LogFormat<bool, uint32_t> failedWithCache;
    Dravik::LogFormat<PathRef, uint32_t, bool> failedWithoutCache;
};

/// Deletes the destination folder with all it holds, and answers the item's status: the folder is
/// gone when that isDoneOrAbsent(). `seen` is the outcome of opening it. A local folder that a
/// two-way walk emptied goes with only what it was found to hold, `takenAlong`, and only once that
/// leaves it empty: what has appeared or changed in it since stays, and so does the folder.
uint32_t deleteFolder(const Item &folder, const Queried &seen,
                      const std::vector<TakenAlong> &takenAlong, const FolderDeletionLines &lines);
/// Deletes the cache folder of a folder that was deleted.
void dropCacheOfDeleted(const Item &folder, const PathsLine &dropping,
                        Dravik::LogFormat<PathRef, uint32_t, uint32_t> failed);
/// Deletes the view of a folder that was deleted with `status`, or is gone on both sides. False
/// when it is neither, or the job has no view.
bool dropViewOfGone(const Item &folder, uint32_t status, const OutcomeLines &lines);

// ---- Removals -----------------------------------------------------------------------------------

/// The file mode of tolva_monitor_removepath: removefile.cpp.
TOLVA_PROGRESS replayFileRemoval(Job &job);

} // namespace Keldo
