#pragma once

/// The directory walker's record and callback, and what the callbacks of the passes share.

#include "store/loglines.h"
#include "store/reports.h"

/// A skipping answer leaves the folder unlisted; after TOLVA_PROGRESS_ABORT it is not left either.
inline constexpr uint32_t WALK_ENTER_DIR = 0;
/// After a pre-visit TOLVA_PROGRESS_CONTINUE has the folder walked; after its walk
/// TOLVA_PROGRESS_RETRY has it walked again.
inline constexpr uint32_t WALK_LEAVE_DIR = 1;
/// Without recursion, a subfolder too.
inline constexpr uint32_t WALK_MEET_FILE = 2;

/// The slots in which a callback keeps the current folder's counterparts.
enum LevelSlot {
    kSrcSlot,
    kViewSlot,
    kDestSlot,
    kSrcCacheSlot,
    kDestCacheSlot,
    kOldSrcSlot,
    kOldDestSlot,
    kOldViewSlot,
    kOldSrcCacheSlot,
    kOldDestCacheSlot,
    kLevelSlots,
};

/// One record serves a whole walk. What a callback writes into the slots and the per-level fields
/// on entering a folder, it finds there again on leaving it.
struct _DIRWALKDATA
{
    /// For the leave report: ERROR_STACK_OVERFLOW at the depth limit, the failure to list the
    /// folder or to open one of its subfolders, or what the callback put there.
    uint32_t dwStatus;
    int32_t nDepth; ///< -1 on entering and leaving the root, 0 at the root's entries.
    bool bRecursive;
    TOLVA_PATH tszPath; ///< The folder, or the file met.
    TOLVA_PATH tszLevelDir[kLevelSlots];
    uint32_t dwIndent;
    bool bFindOk;
    bool bIsDir;
    _MELKO_FILE_INFO FindData;   ///< The current entry.
    HANDLE *phConnection;        ///< Of the walked tree.
    uint32_t dwSyncDirection;    ///< Per level.
    uint32_t dwOldSyncDirection; ///< Per level.
    bool bSkipDir;               ///< On leaving a folder that was skipped.
    bool bSkipOld;               ///< Per level.
    bool bComplete;              ///< Set by the callback; cleared by a cancel or a failed listing.
    uint32_t dwDirLevel;         ///< Per level.
    bool bLeaveFlag;             ///< Per level.
    bool bReindex;               ///< Set by a callback that deleted the file it met.
    bool bDirCheckCase;          ///< Per level.
};

using LPDIRWALK_CALLBACK = TOLVA_PROGRESS (*)(uint32_t event, void *context, _DIRWALKDATA *walk);

namespace Keldo {

/// What stays the same throughout a walk.
struct WalkPlan
{
    Tree tree;
    LPDIRWALK_CALLBACK lpFileCallback;
    void *context;
    uint32_t dwFlags = 0;                  ///< The job's.
    const uint32_t *pdwMaxDepth = nullptr; ///< Null: no limit.
    bool bRecursive = true;
    bool bReverse = false; ///< Only carried along.

    /// With the job as the context.
    static WalkPlan of(Job &job, const Tree &tree, LPDIRWALK_CALLBACK callback);
};

// ---- For the callbacks: level.cpp ---------------------------------------------------------------

struct WalkHandlers
{
    using Handler = TOLVA_PROGRESS (&)(Job &, _DIRWALKDATA &);
    Handler enterFolder, meetFile, leaveFolder;
};

/// Runs the event's handler. Once the job is cancelled, every answer is TOLVA_PROGRESS_ABORT.
TOLVA_PROGRESS dispatchEvent(Job &job, uint32_t event, _DIRWALKDATA &walk,
                             const WalkHandlers &handlers);

/// Of a subfolder that is being entered or left: its path from the root on.
std::wstring_view pathBelowRoot(const _DIRWALKDATA &walk);

/// The path contract of a walk over the source: hands the client the walked folder and the roots of
/// the trees in use, and keeps the counterparts that it writes there, and its direction, for this
/// level.
///
/// Without a client the counterparts are worked out here; a folder whose counterpart does not fit
/// is skipped, with ERROR_FILENAME_EXCED_RANGE as the walk's status.
TOLVA_PROGRESS enterLevel(Job &job, _DIRWALKDATA &walk, uint32_t state);
/// Reports the walked folder with its counterparts and the walk's status.
TOLVA_PROGRESS leaveLevel(Job &job, _DIRWALKDATA &walk, uint32_t state);
/// Whether the client skipped the level or gave it no destination. In the second case a view folder
/// within ".keldo" is deleted.
bool dropSkippedLevel(Job &job, _DIRWALKDATA &walk);

/// The path of `name` in a level's folder. A level without a folder has no paths: they would lie
/// in "/".
std::wstring levelPath(const Tree &tree, const TOLVA_PATH &folder, std::wstring_view name,
                       std::wstring_view suffix = {});
/// Sets the job's current files for the file met. False when one of the paths does not fit.
[[nodiscard]] bool setFilePaths(Job &job, const _DIRWALKDATA &walk);
/// The two lines that name the job's current source and destination file.
void logFilePaths(const Job &job);

} // namespace Keldo
