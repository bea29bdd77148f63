#pragma once

/// The engine's table of contents. Everything here runs on the thread of its caller.

#include "dklog.h"
#include "dkwait.h"
#include "keldodll.h"
#include "melkoapi.h"
#include "passes/walker.h"
#include "store/reports.h"
#include "store/upkeep.h"

class QStringList;

namespace Keldo {

/// The fields of a record that the engine keeps.
inline constexpr uint32_t kRecordFields =
    TOLVA_VIEW_FILE_INFO_FLAG_MODIFY_TIME | TOLVA_VIEW_FILE_INFO_FLAG_FILE_SIZE;

/// One side of a comparison. Without a file it does not exist; without information the file is
/// asked. A repaired time is written back into the information.
struct Side
{
    HANDLE file = nullptr;
    FileInfo *info = nullptr;
    /// Where the contents may be read, in the job's tree of that side; else the job's current path.
    LPCTSTR path = nullptr;
};

/// The files that the three-way decision looks at.
struct Sides
{
    Side src;
    Side dest;
    HANDLE view = nullptr;
    std::optional<int64_t> viewSize; ///< As the record's open found it.
};

struct Decision
{
    uint32_t syncStatus = TOLVA_SYNC_UNKNOWN;
    uint32_t result = ERROR_SUCCESS; ///< The failure that made the status unknown.
    /// The destination holds the version that kept the name in a keep-both copy, which stands
    /// nowhere else: no direction lets the source's replace it.
    bool keepsDestination = false;
};

/// An item to open for a comparison; a record stands for the file that it describes.
struct ComparedPath
{
    Tree tree;
    LPCTSTR path;
    bool isRecord = false;
};

/// An open item, with the scheme of its tree.
struct SchemedFile
{
    HANDLE file;
    uint32_t scheme;
};

/// What is updated after a copy. A null handle is left out.
struct CopyTargets
{
    SchemedFile dest;
    HANDLE viewRecord = nullptr;
    HANDLE cacheRecord = nullptr;
};

struct TreePath
{
    Tree tree;
    LPCTSTR path;
};

} // namespace Keldo

class KeldoDllPrivateFunction
{
    using Job = Keldo::Job;
    using Tree = Keldo::Tree;
    using PathRef = Keldo::PathRef;
    using FileInfo = Keldo::FileInfo;
    using Finding = Keldo::Finding;
    using Side = Keldo::Side;
    using TreePath = Keldo::TreePath;
    using CopyTargets = Keldo::CopyTargets;
    using ProgressRoutine = std::remove_pointer_t<LPMELKO_PROGRESS_ROUTINE>;
    using WalkCallback = std::remove_pointer_t<LPDIRWALK_CALLBACK>;

public:
    // ---- Jobs: job.cpp --------------------------------------------------------------------------

    // A job's handle is the address of its record.
    static HANDLE map_add(LPBACKUP_JOB job) { return job; }
    static LPBACKUP_JOB map_query(HANDLE handle) { return static_cast<LPBACKUP_JOB>(handle); }
    static LPBACKUP_JOB map_remove(HANDLE handle) { return map_query(handle); }

    /// The job's begin report, its work and its end report.
    static void run_job(Job &job);
    /// Runs a job, frees it, and answers its last status.
    static uint32_t copy_thread(void *job);
    /// The same, but the passes run only with TOLVA_OP_COPY, and then win over a replay.
    static uint32_t monitor_copy_thread(void *job);
    static void tolva_close_job(LPBACKUP_JOB job);

    // ---- Reports: store/reports.cpp -------------------------------------------------------------

    /// Every report goes through here.
    static TOLVA_PROGRESS set_backup_progress_state(Job &job, uint32_t state, uint32_t status,
                                                    const Keldo::PathGroup &paths);
    /// For opens that create a folder; the context is the job.
    static ProgressRoutine create_dir_progress_callback;

    // ---- Opening: keldodllfiles.cpp -------------------------------------------------------------

    /// One attempt that tells of its progress, and whether the item existed.
    static Keldo::Opened TolvaOpenFile2(const Tree &tree, PathRef path, const Keldo::OpenMode &mode,
                                        LPMELKO_PROGRESS_ROUTINE routine, void *routineContext);
    /// With retries, and the information that the open gives.
    static Keldo::Opened TolvaOpenFile4(const Tree &tree, PathRef path, const Keldo::OpenMode &mode,
                                        uint32_t infoFlags);

    // ---- Paths: store/paths.cpp -----------------------------------------------------------------

    /// Nothing for a path without a '/'.
    static std::optional<std::wstring_view> get_dir_name_from_path(std::wstring_view path);
    static std::wstring_view get_file_name_from_path(std::wstring_view path);
    /// Whether the path is the connection's root or a leading part of it.
    static bool is_root_dir(HANDLE connection, std::wstring_view path);
    static bool is_child_dir(const _MELKO_FILE_INFO &entry);
    /// A folder that lists only files is closed.
    static bool find_first_child_dir(HANDLE *phDir, _MELKO_FILE_INFO *entry);
    static bool find_next_child_dir(HANDLE *phDir, _MELKO_FILE_INFO *entry);
    static bool is_path_valid(HANDLE file, bool allowDirectory);
    static bool should_ignore_dir(const Tree &tree, LPCTSTR path);
    /// Whether a path with a drive letter is spelled otherwise on disk.
    static bool CheckCaseDisMatch(PathRef path);

    // ---- Second names: store/names.cpp ----------------------------------------------------------
    // Nothing, or false, when the names cannot be looked up or grow too long.

    /// The first free one of "name-1.ext", "name-2.ext" and so on.
    static std::optional<std::wstring> get_new_file_name_from_path(const Tree &tree, PathRef path);
    /// Whether one of those names holds a file equal to `source`.
    static bool compare_new_file_name_from_path(HANDLE source, const Tree &tree, PathRef path);
    /// The first free "name(Conflicted copy 2024-05-01 from tag).ext".
    static std::optional<std::wstring> get_conflict_file_name_from_path(const Tree &tree,
                                                                        PathRef path, LPCTSTR tag);

    // ---- Records: store/records.cpp -------------------------------------------------------------

    static uint32_t update_view_file(const FileInfo *info, HANDLE record, int errorCount = 0,
                                     uint32_t flags = Keldo::kRecordFields);
    static uint32_t update_view_file_with_handle(HANDLE source, HANDLE record, int errorCount = 0,
                                                 uint32_t flags = Keldo::kRecordFields);
    static uint32_t delete_view_file(const Tree &tree, PathRef path);
    /// Writes a cache record, making room for it. An ignored file gets none.
    static uint32_t addCacheFile(const Tree &cache, PathRef path, const FileInfo &info);

    // ---- Folders of records: store/cachefolders.cpp ---------------------------------------------

    static uint32_t build_view_directory(const Tree &tree, PathRef dir);
    /// TolvaBuildCacheDirectory.
    static uint32_t build_cache_directory(const Tree &cache, PathRef dir);
    /// The path of the file that marks `dir` as built.
    static std::wstring built_file_path(const Tree &cache, PathRef dir);
    static bool AddBuiltFile(const Tree &cache, PathRef dir);
    static bool IsBuiltFilePresent(const Tree &cache, PathRef dir);
    /// Clears a cache folder that is not built of its records, and of the subfolders that the
    /// folder it mirrors is known not to have.
    static void checkandrefreshCacheFolder(const TreePath &cache, const TreePath &mirrored);

    // ---- After a copy: store/filetimes.cpp ------------------------------------------------------
    // They give the destination the source's times and then, if that worked, write the records.
    // The post_copy forms answer the failure to set the times, which fails the copy.

    static bool sync_file_time(const FileInfo *source, const CopyTargets &targets, bool *cancel);
    static bool sync_file_time_with_handle(Keldo::SchemedFile source, const CopyTargets &targets,
                                           bool *cancel);
    static bool sync_folder_time(const FileInfo *source, Keldo::SchemedFile dest, bool *cancel);
    static bool sync_folder_time_with_handle(Keldo::SchemedFile source, Keldo::SchemedFile dest,
                                             bool *cancel);
    static uint32_t post_copy_file(const FileInfo *source, const CopyTargets &targets,
                                   bool *cancel);
    static uint32_t post_copy_file_with_handle(Keldo::SchemedFile source,
                                               const CopyTargets &targets, bool *cancel);
    static uint32_t post_copy_dir(const TreePath &src, const TreePath &view, const TreePath &dest,
                                  uint32_t jobFlags);

    // ---- The walker: passes/walker.cpp ----------------------------------------------------------

    /// Walks the open folder `path`, depth first. Answers what the callback answered on leaving it,
    /// or TOLVA_PROGRESS_ABORT after an abort or a cancel.
    static TOLVA_PROGRESS dir_walk(PathRef path, Keldo::File directory, Keldo::WalkPlan plan);
    /// One folder, `level` below the root. Without an open `directory` it is a pre-visit: the
    /// folder is entered and left, and not listed.
    static TOLVA_PROGRESS dir_walk_recurse(PathRef path, Keldo::File directory, _DIRWALKDATA &walk,
                                           Keldo::WalkPlan &plan, uint32_t level);
    static void find_file_list2(QStringList &list, uint32_t *count, uint32_t *count2, LPCTSTR path);
    /// The same on a plain array that grows; the caller frees it and its entries with delete[].
    static wchar_t **find_file_list(wchar_t **list, uint32_t *count, uint32_t *capacity,
                                    LPCTSTR path);

    // ---- The decision: passes/decision.cpp, passes/compare.cpp ----------------------------------

    /// The three-way decision. With a job, a file without a usable time is stamped now.
    static Keldo::Decision compare_scan_files(Job *job, const Keldo::Sides &sides,
                                              uint32_t direction, bool *cancel);
    /// The same by presence alone where the flags ask for that.
    static Keldo::Decision pre_calc_file(const Keldo::Sides &sides, PathRef srcFile,
                                         uint32_t jobFlags, uint32_t direction, bool *cancel);
    /// TolvaGetFileSyncStatus.
    static Keldo::Decision get_file_sync_status(const Keldo::Sides &sides, bool *cancel);
    /// A missing destination is no failure: it differs.
    static Finding compare_files(Side src, Side dest, bool *cancel, int64_t *srcSize = nullptr);
    static Finding compare_directories(const FileInfo *src, Side dest, bool *cancel);
    static Finding compare_directories_with_handle(HANDLE src, HANDLE dest, bool *cancel);
    static bool compareTwoFileEqual(const Keldo::ComparedPath &src,
                                    const Keldo::ComparedPath &dest);
    /// Of a local file.
    static uint32_t get_file_size(PathRef path, int64_t *size);

    // ---- Drivers and the calc pass: passes/drivers.cpp, passes/calc.cpp -------------------------
    // A per-file step takes what is known of the job's current source file, or null.

    static TOLVA_PROGRESS tolva_dir(Job &job);
    static TOLVA_PROGRESS tolva_file(Job &job);
    static WalkCallback calc_dir_progress_callback;
    static TOLVA_PROGRESS calc_file(Job &job, const FileInfo *source);

    // ---- The copy pass: passes/folders.cpp, passes/copy*.cpp ------------------------------------

    /// Makes the job's current folders at the destination, in its cache and in the view.
    static uint32_t pre_copy_dir(Job &job);
    /// Makes one destination folder between two reports. ERROR_ALREADY_EXISTS is no failure.
    static uint32_t build_directory(Job &job, PathRef srcDir, PathRef destDir);
    /// build_directory for the job's current file and, when that leaves the folder there, the
    /// folders of its two records.
    static uint32_t build_file_directories(Job &job);

    static WalkCallback copy_dir_progress_callback;
    /// Copies the job's current file, if it needs it. The job's open files are closed afterwards.
    static TOLVA_PROGRESS copy_file(Job &job, const FileInfo *source);
    /// Compares the job's open files and makes the folders that a copy will need. Answers
    /// TOLVA_ERROR_IDENTICAL or the comparison's result; with views it sets the sync status too.
    /// `keepsDestination`, when given, receives Decision::keepsDestination. `viewSize` is the
    /// view record's, where its open found it.
    static uint32_t pre_copy_file(Job &job, FileInfo *source, FileInfo *dest,
                                  bool *keepsDestination = nullptr,
                                  std::optional<int64_t> viewSize = {});
    /// Copies the job's open source through a file in the temp folder, which replaces the
    /// destination only once it is whole and the source is still as `source` says. After a copy,
    /// `movedAside` holds where a destination file that made way for it went. A local file there
    /// is replaced only while it still has the size and write time of `compared`, if given; else
    /// ERROR_INVALID_DATA.
    static uint32_t copy_file_with_locked(Job &job, const FileInfo &source,
                                          std::wstring *movedAside = nullptr,
                                          const FileInfo *compared = nullptr);
    /// Brings a destination file that took a conflict name to the source side.
    static TOLVA_PROGRESS copy_conflict_file(Job &job, PathRef conflictPath);
    /// Uploads the job's part group and reports its end.
    static TOLVA_PROGRESS copy_multi_part_file(Job &job, const FileInfo &source);
    /// Writes the records of a part that has arrived.
    static uint32_t post_copy_multi_file(Job &job, const _MELKO_MULTI_PART_FILE_INFO &part);
    /// The thumbnail gets the times of `source`.
    static uint32_t UploadThumbnail(Job &job, PathRef localPath, PathRef remotePath,
                                    const FileInfo &source);
    // The context of both is the job.
    static ProgressRoutine copy_file_progress_callback;
    static ProgressRoutine copy_multi_part_file_progress_callback;

    // ---- The scan pass: passes/scan*.cpp --------------------------------------------------------

    static WalkCallback scan_dir_progress_callback;
    /// Reports what the job's current file needs. The job's open files are closed afterwards.
    static TOLVA_PROGRESS scan_file(Job &job, const FileInfo *source);
    /// The decision for that file, by presence alone where the job asks for that.
    static Keldo::Decision pre_scan_file(Job &job, const Keldo::Sides &sides);

    // ---- Replays: replay/ -----------------------------------------------------------------------

    static TOLVA_PROGRESS tolva_monitor_removepath(Job &job);
    static WalkCallback remove_dir_progress_callback;

    static TOLVA_PROGRESS tolva_monitor_renamepath(Job &job);
    static WalkCallback rename_dir_progress_callback;
    /// Whether a rename changes the parent folder, other than in letter case.
    static bool IsMoveAction(PathRef newPath, PathRef oldPath, PathRef separator);
};

namespace Keldo {

using Engine = KeldoDllPrivateFunction;

/// Whether the two files hold the same bytes, read through to the end of the first difference.
Finding haveSameContents(const Tree &oneTree, PathRef one, const Tree &otherTree, PathRef other);
/// A name for a temporary file, such as "2f1c9a3b.tmp".
bool GenerateRandomFileName(QString &out);
/// The path "dir/id.new" for a new version of a file. False for an empty text, or when it does not
/// fit.
bool get_new_file_name_from_version_id(PathRef versionId, PathRef dir, PathRef separator,
                                       TOLVA_PATH &out);
/// Takes the archive attribute off a source that has been copied.
void markAsCopied(SchemedFile source);
/// Stamps a file with the current time, and reads `info` again. It needs a connection.
uint32_t SetCurFileTime(const Tree &tree, PathRef path, FileInfo *info);

} // namespace Keldo
