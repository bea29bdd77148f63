#pragma once

/// What the replays of a file's rename and of a folder's share.

#include "replay/replay.h"

namespace Keldo {

// ---- Both kinds: rename.cpp ---------------------------------------------------------------------

struct SideLines
{
    /// The five paths, and whether it is a move.
    Dravik::LogFormat<wchar_t *, wchar_t *, wchar_t *, wchar_t *, wchar_t *, bool> starting;
    const char *aborted; ///< A `%s` in it is the source path.
    Dravik::LogFormat<> skipped;
};

struct SkippedSides
{
    bool bNewPathSkip, bOldPathSkip;
};

/// Reports the begin of both sides, and answers which are not replayed. Nothing after an abort.
std::optional<SkippedSides> beginRename(const Item &item, const Item &old,
                                        const SideLines &newLines, const SideLines &oldLines);
/// Before the end report of a side that was not replayed.
void endAsSkipped(const Item &side);

/// Moves the old destination, which is open, to the job's new destination; the handle is used up.
uint32_t movePlainly(const Item &old, Opened &opened);
/// The same for an item that is still as it was opened; movePlainly() may follow. With a
/// destination cache, another profile is ERROR_INTERNAL_DB_ERROR.
uint32_t moveByProfile(const Item &old, Opened &opened);

// ---- Files --------------------------------------------------------------------------------------

inline constexpr ResultLine kOldCacheRecordStays{
    kError,
    "[KeldoDLL] tolva_monitor_renamepath: can't delete destcache file(tszOldDestCacheFile=%s)(%d)!"};
inline constexpr ResultLine kOldViewRecordStays{
    kError, "[KeldoDLL] tolva_monitor_renamepath: can't delete view file(tszOldViewFile=%s)(%d)!"};

struct MoveOutcome
{
    enum Kind { Settled, FoundDone, NeedsCopy };

    uint32_t status;
    Kind kind = Settled;
};

/// Gives the old destination file, and its records, the job's new name: movefile.cpp.
MoveOutcome moveFile(Job &job);
/// The file mode of tolva_monitor_renamepath: renamefile.cpp.
TOLVA_PROGRESS replayFileRename(Job &job);

// ---- Folders ------------------------------------------------------------------------------------

/// Moves the old destination folder whole, with its records: movefolder.cpp. Nothing when that may
/// not be tried, else the result.
std::optional<uint32_t> moveFolder(Job &job, bool bOldPathSkip);
/// The folder mode of tolva_monitor_renamepath: renamefolder.cpp.
TOLVA_PROGRESS replayFolderRename(Job &job);

} // namespace Keldo
