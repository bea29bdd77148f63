// After a copy the destination and both records carry the source's time, so that the next decision
// sees the pair as unchanged.

#include "keldodllprivate.h"

#include <ctime>

using namespace Dravik;
using namespace Keldo;

namespace {

// The call takes the times in the order creation, access, write, which is not the order of the
// fields in FileInfo.
uint32_t setTimes(HANDLE file, const FileInfo &times, bool *cancel)
{
    return TolvaSetFileTime(file, &times.llCreationTime, &times.llLastAccessTime,
                            &times.llLastWriteTime, cancel);
}

// Gives the open destination the three times. Off the NAS, a read-only file is made writable for
// the call and read-only again after it. When the call fails, the write time that the file has by
// then decides whether that matters.
uint32_t stamp(SchemedFile dest, const FileInfo &times, bool *cancel)
{
    // clearAttribute() answers true only when the bit was set, so a file that was writable does
    // not come out of this read-only. On the NAS the attribute is not touched.
    const bool wasReadOnly =
        !isNasScheme(dest.scheme) && clearAttribute(dest.file, FILE_ATTRIBUTE_READONLY);
    if (wasReadOnly) {
        logDebug("[KeldoDLL] sync_file_time_with_handle: file %s is read only, take it carefully.",
                 pathOf(dest.file));
    }
    const uint32_t result = setTimes(dest.file, times, cancel);
    // Done before the result is looked at, so that a failed call also leaves the file read-only
    // again.
    if (wasReadOnly)
        addAttribute(dest.file, FILE_ATTRIBUTE_READONLY);
    if (result == ERROR_SUCCESS)
        return result;
    logError("[KeldoDLL] sync_file_time_with_handle: SetFileTime (%s) error with code %d!",
             pathOf(dest.file), result);
    // A transfer that hands the NAS the source's time has done the work already.
    const Queried now = queryFile(dest.file, cancel, MELKO_FILE_INFO_FLAG_TIME);
    // Only the write time counts here, and it must be equal to the second, without the 2 seconds
    // that matches() allows. If the query fails or the time differs, the caller gets the error of
    // the setting, not that of the query.
    return now.ok() && now.info.llLastWriteTime == times.llLastWriteTime ? ERROR_SUCCESS : result;
}

// Writes `info` into one open record. A null handle means that the job has no such record:
// `missing` logs that, and it counts as success. The two lines let the caller word both cases for
// its kind of record.
uint32_t writeRecord(HANDLE record, const FileInfo &info, const ResultLine &missing,
                     const ResultLine &failed)
{
    if (!record) {
        missing(L"");
        return ERROR_SUCCESS;
    }
    const uint32_t result = Engine::update_view_file(&info, record);
    if (result != ERROR_SUCCESS)
        failed(pathOf(record), result);
    return result;
}

/// The failure to give the destination the source's times, which leaves both records unwritten,
/// or else the first record that could not be written: a file whose record is cut looks
/// unsynchronised to the next run, which would then undo a removal.
uint32_t stampAndRecord(const FileInfo &source, const CopyTargets &targets, bool *cancel)
{
    // Without a destination handle only the records are written.
    if (targets.dest.file) {
        if (const uint32_t failure = stamp(targets.dest, source, cancel)) {
            logError("[KeldoDLL] sync_file_time: update dest failure(%s).",
                     pathOf(targets.dest.file));
            return failure;
        }
    }
    const uint32_t view = writeRecord(
        targets.viewRecord, source, {kDebug, "[KeldoDLL] sync_file_time: hOpenViewFile==NULL(%s)."},
        {kError, "[KeldoDLL] sync_file_time: update view file time failure(%s)(%d)."});
    // Tried even when the view record has failed, so that one bad record does not keep the other
    // from being brought up to date.
    const uint32_t cache = writeRecord(
        targets.cacheRecord, source,
        {kDebug, "[KeldoDLL] sync_file_time: hOpenDestCacheFile==NULL(%s)."},
        {kDebug, "[KeldoDLL] sync_file_time: update dest cache file time failure(%s)(%d)."});
    // With view 5 and cache 32 the answer is 5; with view 0 and cache 32 it is 32.
    return view != ERROR_SUCCESS ? view : cache;
}

/// The same with the times read from the open source, which a record that cannot be written fails
/// as well.
uint32_t stampAndRecordByHandle(SchemedFile source, const CopyTargets &targets, bool *cancel)
{
    // The source is asked for its times only for the destination's sake. For the records,
    // update_view_file_with_handle() asks it again, as they need the size too.
    if (targets.dest.file) {
        markAsCopied(source);
        const Queried times = queryTimes(source.file, cancel);
        if (!times.ok()) {
            logError("[KeldoDLL] sync_file_time_with_handle: GetFileTime (%s) error with code %d!",
                     pathOf(source.file), times.result);
            return times.result;
        }
        if (const uint32_t failure = stamp(targets.dest, times.info, cancel))
            return failure;
    }
    // The first failure is kept while the loop goes on, so the second record gets its turn and a
    // later error does not hide the earlier one.
    uint32_t failure = ERROR_SUCCESS;
    for (const HANDLE record : {targets.viewRecord, targets.cacheRecord}) {
        if (!record)
            continue;
        if (const uint32_t result = Engine::update_view_file_with_handle(source.file, record)) {
            logError(
                "[KeldoDLL] sync_file_time_with_handle: udpate view file time (%s) error with code %d!",
                pathOf(record), result);
            if (failure == ERROR_SUCCESS)
                failure = result;
        }
    }
    return failure;
}

/// Takes a folder's attributes away while it lives, as they may forbid setting its times.
class PlainFolder
{
public:
    // Saves the attributes and then sets the folder to normal. A NAS folder is not asked: it gets
    // the value that also stands for unreadable attributes, and with it set() does nothing at
    // either end.
    explicit PlainFolder(SchemedFile folder)
        : m_folder(folder.file), m_attributes(isNasScheme(folder.scheme) ? INVALID_FILE_ATTRIBUTES
                                                                         : attributesOf(m_folder))
    {
        set(FILE_ATTRIBUTE_NORMAL);
    }
    // The handle is only borrowed, so the folder must still be open when this runs.
    ~PlainFolder() { set(m_attributes); }

private:
    // Tests the saved attributes and not the argument: what could not be read could not be put
    // back, so it is not changed in the first place.
    void set(uint32_t attributes) const
    {
        if (m_attributes != INVALID_FILE_ATTRIBUTES)
            TolvaSetFileAttributes(m_folder, attributes);
    }

    // Declared ahead of m_attributes, whose initialiser reads it; members are initialised in the
    // order of declaration.
    const HANDLE m_folder;
    const uint32_t m_attributes;
};

} // namespace

// Clears the archive bit of a source that is not on the NAS. Best effort: the caller does not
// learn whether it worked.
void Keldo::markAsCopied(SchemedFile source)
{
    if (!isNasScheme(source.scheme))
        clearAttribute(source.file, FILE_ATTRIBUTE_ARCHIVE);
}

// Sets all three times of an existing item to the present second. With `info`, the item is then
// asked for its size and times, and a failure of that question is the result although the times
// are already set; `info` then stays as it was.
uint32_t Keldo::SetCurFileTime(const Tree &tree, PathRef path, FileInfo *info)
{
    if (!tree.connection || path.empty())
        return MELKO_ERROR_UNKNOWN;
    logError("[KeldoDLL] SetCurFileTime(%s)", path);

    const Opened item = tree.open(path, {.access = kReadWrite});
    if (!item.ok()) {
        logError("[KeldoDLL] SetCurFileTime: TolvaOpenFile failed(%s)(%d)", path, item.result);
        return item.result;
    }
    // Read once, so that the three times are equal.
    const int64_t now = std::time(nullptr);
    if (const uint32_t result = TolvaSetFileTime(item.file, &now, &now, &now, tree.cancel)) {
        logError("[KeldoDLL] SetCurFileTime: MelkoSetFileTime failed(%s)(%d)", path, result);
        return result;
    }
    if (!info)
        return ERROR_SUCCESS;

    // Asked of the item and not filled in from `now`, as the caller gets the size too, and the
    // times as the item has kept them.
    const Queried stamped = queryFile(item.file, tree.cancel);
    if (stamped.ok())
        *info = stamped.info;
    else
        logError("[KeldoDLL] SetCurFileTime: MelkoGetFileInformation failed(%s)(%d)", path,
                 stamped.result);
    return stamped.result;
}

// The answer says only whether there was a source to take the times from. What fails after that
// goes to the log; post_copy_file() is the one that returns it.
bool Engine::sync_file_time(const FileInfo *source, const CopyTargets &targets, bool *cancel)
{
    if (!source)
        return false;
    stampAndRecord(*source, targets, cancel);
    return true;
}

// Unlike sync_file_time(), this answers false when the destination's times or a record could not
// be written.
bool Engine::sync_file_time_with_handle(SchemedFile source, const CopyTargets &targets,
                                        bool *cancel)
{
    return source.file && stampAndRecordByHandle(source, targets, cancel) == ERROR_SUCCESS;
}

bool Engine::sync_folder_time(const FileInfo *source, SchemedFile dest, bool *cancel)
{
    // Lives until the times are set, as the return value is worked out before the destructor puts
    // the attributes back.
    const PlainFolder plain(dest);
    return sync_file_time(source, {dest}, cancel);
}

bool Engine::sync_folder_time_with_handle(SchemedFile source, SchemedFile dest, bool *cancel)
{
    const PlainFolder plain(dest);
    return sync_file_time_with_handle(source, {dest}, cancel);
}

// Setting the times is part of the copy: a copy without them would pass for an edit of the
// destination in the next run. So their failure is the result.
uint32_t Engine::post_copy_file(const FileInfo *source, const CopyTargets &targets, bool *cancel)
{
    // No source information means nothing to apply, which is not an error of the copy.
    return source ? stampAndRecord(*source, targets, cancel) : ERROR_SUCCESS;
}

uint32_t Engine::post_copy_file_with_handle(SchemedFile source, const CopyTargets &targets,
                                            bool *cancel)
{
    return source.file ? stampAndRecordByHandle(source, targets, cancel) : ERROR_SUCCESS;
}

// Passes the source folder's times on to the destination folder and, with TOLVA_USE_VIEW, to the
// view's folder. Only a missing path is an error. A folder that does not open or take the times is
// passed over, and the result is still success.
uint32_t Engine::post_copy_dir(const TreePath &src, const TreePath &view, const TreePath &dest,
                               uint32_t jobFlags)
{
    const bool useView = jobFlags & TOLVA_USE_VIEW;
    if (!src.path || !dest.path || (useView && !view.path))
        return ERROR_PATH_NOT_FOUND;

    bool *const cancel = src.tree.cancel;
    const Opened folder =
        src.tree.openWithInfo(src.path, MELKO_FILE_INFO_FLAG_TIME, kExistingFolder);
    if (!folder.ok())
        return ERROR_SUCCESS;
    const SchemedFile source{folder.file, src.tree.scheme};
    // Uses what came with the open if its write time is valid, and asks the handle otherwise.
    // Queried(folder) copies only the base part, so the file stays with `folder`, which keeps the
    // handle in `source` open.
    const Queried times = folder.validInfo()
                              ? Queried(folder)
                              : queryFile(folder.file, cancel, MELKO_FILE_INFO_FLAG_TIME);
    if (times.ok())
        markAsCopied(source);

    // `target` is a temporary of the calling statement, so its file is open throughout and closes
    // as that statement ends.
    const auto giveTimes = [&](const Opened &target, uint32_t scheme) {
        if (!target.ok())
            return;
        logDebug("[KeldoDLL] post_copy_dir: src: %s, dest: %s.", pathOf(folder.file),
                 pathOf(target.file));
        // When the query has failed, the way by handle is still left: it reads the times with
        // queryTimes(), which is another call.
        if (times.ok())
            sync_folder_time(&times.info, {target.file, scheme}, cancel);
        else
            sync_folder_time_with_handle(source, {target.file, scheme}, cancel);
    };
    giveTimes(dest.tree.open(dest.path, {.access = kReadWrite, .folder = true}), dest.tree.scheme);
    if (useView) {
        // Here alone, the view's path is relative to its connection.
        Tree relative = view.tree;
        // Changed on a copy, so the job's own tree keeps its flag.
        relative.pathFlags &= ~MELKO_PATH_FLAG_FULL_PATH;
        const OpenMode mode{kReadWrite, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, true};
        giveTimes(relative.openWithRetries(view.path, mode), relative.scheme);
    }
    return ERROR_SUCCESS;
}
