// The scan pass of a directory job: it tells the client what each folder needs, and keeps the
// source cache in step on the way.

#include "keldodllprivate.h"

using namespace Dravik;
using namespace Keldo;

namespace {

// OPEN_ALWAYS accepts a folder that exists and makes one that does not. Windows gives out a handle
// to a directory only with FILE_FLAG_BACKUP_SEMANTICS.
constexpr OpenMode kRecordFolder{
    .disposition = OPEN_ALWAYS, .attributes = FILE_FLAG_BACKUP_SEMANTICS, .folder = true};

/// The job holds what the client wrote last, which may have been meant for a subfolder.
void resumeLevel(Job &job, const _DIRWALKDATA &walk)
{
    job.dwSyncDirection = walk.dwSyncDirection;
    job.bDirCheckCase = walk.bDirCheckCase;
}

// ---- Entering a folder --------------------------------------------------------------------------

/// The source-cache folder of a level, while the cache is being built. It is looked for before the
/// enter report, because one that the client makes during the report is still new.
class CacheLevel
{
public:
    // Must run before the enter report, since it takes the early look that isKnown() relies on.
    CacheLevel(Job &job, const _DIRWALKDATA &walk);

    /// Whether an earlier scan has dealt with the job's current cache folder.
    bool isKnown() const;
    bool create() const;

private:
    const PathRef m_folder;
    const Tree m_cache;
    const bool m_isRoot;
    // The path worked out from the walk before the report. It stays empty at the root, which is
    // never looked up.
    std::wstring m_expected;
    // Holds MELKO_ERROR_UNKNOWN until a look succeeds, so isKnown() can tell "was not there" from
    // "was not asked".
    Finding m_wasThere{MELKO_ERROR_UNKNOWN};
};

CacheLevel::CacheLevel(Job &job, const _DIRWALKDATA &walk)
    : m_folder(job.tszSrcCacheDir), m_cache(Tree::sourceCache(job)), m_isRoot(walk.nDepth < 0)
{
    if (m_isRoot)
        return;
    m_expected = joinPath(job.tszSrcCachePath, pathBelowRoot(walk));
    m_wasThere = m_cache.hasFolder(m_expected);
}

// A mark that the folder is built settles it at any level. Below the root, the mere existence of
// the folder is enough as well.
bool CacheLevel::isKnown() const
{
    if (Engine::IsBuiltFilePresent(m_cache, m_folder))
        return true;
    // A root folder without the mark may be left from a scan that did not finish, so its existence
    // proves nothing and it is walked again.
    if (m_isRoot)
        return false;
    // The early look is valid only for the path it was made for. If the job now names another
    // folder, or that look failed, the folder is looked up now. Example: the folder was absent
    // before the report and the client made it meanwhile; the early "no" stands, and the folder is
    // walked.
    const bool isExpected = withoutTrailing(m_folder) == withoutTrailing(m_expected);
    return (isExpected && m_wasThere.ok() ? m_wasThere : m_cache.hasFolder(m_folder)).yes();
}

// Clears a file out of the way first, since no folder can be made under a taken name. The result
// becomes the level's bComplete, so a failure keeps the level from counting as complete.
bool CacheLevel::create() const
{
    clearWayForFolder(
        m_cache, m_folder,
        {kError,
         "[KeldoDLL] scan_dir_progress_callback: WALK_LEAVE_DIR tszSrcCacheDir(%s) is a file"});
    const Opened folder = m_cache.openWithRetries(m_folder, kRecordFolder);
    if (!folder.ok()) {
        logDebug(
            "[KeldoDLL] scan_dir_progress_callback: WALK_LEAVE_DIR:build source cache folder failed = %d.",
            folder.result);
    }
    return folder.ok();
}

// Looks for the cache folder, reports, and only then creates it. With the report after the
// creation, a level the client skips would leave behind an empty cache folder that the next scan
// takes for a known one.
TOLVA_PROGRESS enterFolder(Job &job, _DIRWALKDATA &walk)
{
    std::optional<CacheLevel> cache;
    if (buildsSourceCache(job))
        cache.emplace(job, walk);

    const TOLVA_PROGRESS answer = enterLevel(job, walk, TOLVA_STATE_SCAN_ENTER_DIR);
    // Read back after the report, because the client may have changed it there. resumeLevel()
    // later restores this value for the files of the level.
    walk.bDirCheckCase = job.bDirCheckCase;
    // The starting value for a job that builds no cache, or whose level is not entered. Otherwise
    // create() decides below.
    walk.bComplete = job.bUseSrcCache;
    if (!cache || answer == TOLVA_PROGRESS_SKIP || answer == TOLVA_PROGRESS_ABORT)
        return answer;
    // Skipping spares the walk through a subtree that an earlier scan has covered. The enter
    // report has already gone out by then.
    if (cache->isKnown())
        return TOLVA_PROGRESS_SKIP;
    walk.bComplete = cache->create();
    return answer;
}

// ---- Meeting a file -----------------------------------------------------------------------------

/// A job that goes by presence may walk view records, whose names are their files' plus this.
void cutRecordSuffix(TOLVA_PATH &path)
{
    constexpr std::wstring_view kSuffix = L".file";
    const std::wstring_view text = fieldText(path);
    // The text must be longer than the suffix, so one that is nothing but ".file" stays.
    // "a.txt.file" has 10 characters and is cut at 10 - 5 = 5, which leaves "a.txt".
    if (text.size() > kSuffix.size()
        && equalsIgnoringCase(text.substr(text.size() - kSuffix.size()), kSuffix))
        path[text.size() - kSuffix.size()] = L'\0';
}

/// Building the cache goes by the listing, and looks at no file.
Opened openListed(const Job &job, const CachedFile &source, _DIRWALKDATA &walk)
{
    constexpr CacheLines kLines{
        .adding =
            {kDebug,
             "[KeldoDLL] scan_dir_progress_callback: WALK_MEET_FILE: KeldoDllPrivateFunction::addCacheFile src file exist(%s), src cache not exist and add it(%s)(2)!"},
        .addFailed = {
            kError,
            "[KeldoDLL] scan_dir_progress_callback: WALK_MEET_FILE: KeldoDllPrivateFunction::addCacheFile cache file(%s) failed = %d."}};

    Opened opened = source.tree.open(source.path, kAsIs);
    // The listing entry replaces whatever info the open brought, so the record and the comparison
    // both use the listed size and times.
    opened.info = FileInfo::of(walk.FindData);
    // One missing record makes the cache level incomplete, since a folder marked as built is later
    // taken at its word about what it lacks.
    if (job.bUseSrcCache && source.writeRecord(opened.info, kLines) != ERROR_SUCCESS)
        walk.bComplete = false;
    return opened;
}

/// The source is a record, and stands for the file that it describes.
Opened openRecorded(const Job &job, const CachedFile &source)
{
    const auto recorded = readRecord(source.tree.withCheckCase(scanChecksCase(job)), source.path);
    if (!recorded) {
        logDebug(
            "[KeldoDLL] scan_dir_progress_callback: Open destcache file failure(TOLVA_FIX_CACHE)(%s) failed.",
            source.path);
        // Comes back without info. takeGivenSource() ends a TOLVA_FIX_CACHE file that has no info
        // with this same code, so the client gets to hear of it.
        return {{ERROR_INTERNAL_DB_ERROR}};
    }
    Opened opened = source.tree.open(source.path);
    // Size and times must be those of the described file; those of the record file itself would
    // make every comparison wrong.
    opened.info = *recorded;
    return opened;
}

// Opens the source and brings its record in line in one go. Trouble with the record is only logged
// and does not change the result of the open.
Opened openMirrored(const CachedFile &source)
{
    constexpr CacheLines kLines{
        .adding =
            {kDebug,
             "[KeldoDLL] scan_dir_progress_callback: WALK_MEET_FILE: KeldoDllPrivateFunction::addCacheFile src file exist(%s), src cache not exist and add it(%s)!"},
        .addFailed =
            {kDebug,
             "[KeldoDLL] scan_dir_progress_callback: WALK_MEET_FILE: KeldoDllPrivateFunction::addCacheFile cache file(%s) failed = %d."},
        .dropping = {
            kDebug,
            "[KeldoDLL] scan_dir_progress_callback Srcfile(%s) not exist, SrcCacheFile exist, delete tszSrcCacheFile(%s))"}};

    CachedOpen opened = source.openAndMirror(kLines, kFullInfo);
    // An empty upkeep means that no record had to be dealt with, and a record that was already
    // absent is no failure either. What remains is a source that did not open and a record that
    // could not be removed.
    if (!opened.ok() && opened.upkeep && !isDoneOrAbsent(*opened.upkeep)) {
        logError(
            "[KeldoDLL] tolva_monitor_renamepath: can't delete SrcCacheDir(%s) SrcDir(%s)(%d)!",
            source.record, source.path, *opened.upkeep);
    }
    return opened;
}

// The flags are tested in a fixed order: a job that builds the full cache goes by the listing even
// if it also carries TOLVA_FIX_CACHE. Without flags, the cache is kept in step if the job uses
// one.
Opened openSource(Job &job, _DIRWALKDATA &walk)
{
    // The name comes from the listing, so its letter case is right.
    const CachedFile source{Tree::source(job).withCheckCase(false), job.tszSrcFile,
                            Tree::sourceCache(job).withCheckCase(scanChecksCase(job)),
                            job.tszSrcCacheFile};
    if (hasFlag(job, TOLVA_BUILD_FULL_CACHE))
        return openListed(job, source, walk);
    if (hasFlag(job, TOLVA_FIX_CACHE))
        return openRecorded(job, source);
    return job.bUseSrcCache ? openMirrored(source)
                            : source.tree.openWithInfo(source.path, kFullInfo);
}

// Prepares the job for one listed file and passes it to scan_file(). The paths must be set before
// the source is opened, and the source must be in the job before the scan begins.
TOLVA_PROGRESS meetFile(Job &job, _DIRWALKDATA &walk)
{
    // Files pass without any report, and without a record in the cache.
    if (hasFlag(job, TOLVA_SCAN_DIRS_ONLY))
        return TOLVA_PROGRESS_CONTINUE;
    resumeLevel(job, walk);
    if (!setFilePaths(job, walk)) {
        // A file whose path does not fit gets no record, so the cache level cannot be complete.
        // The client still receives a begin and an end report for it.
        walk.bComplete = false;
        return reportFileTooLong(job, TOLVA_STATE_SCAN_FILE_BEGIN, TOLVA_STATE_SCAN_FILE_END);
    }
    if (hasFlag(job, TOLVA_PRESENCE_MASK))
        cutRecordSuffix(job.tszDestFile);

    Opened source = openSource(job, walk);
    // From here on the job holds the handle. FileScan then does not open the source again, and
    // closes it before its end report.
    source.file.moveTo(job.hSrcOpenFile);
    logFilePaths(job);
    // The info points into the local source, which lives until the scan returns.
    return Engine::scan_file(job, source.validInfo());
}

// ---- Leaving a folder ---------------------------------------------------------------------------

/// Works out what a folder needs, and does the upkeep that is due on leaving it.
class FolderScan
{
public:
    FolderScan(Job &job, _DIRWALKDATA &walk) : m_job(job), m_walk(walk) {}

    uint32_t syncStatus();
    void finishCache();

private:
    uint32_t lookForDestination() const;
    uint32_t destinationPresent() const;
    uint32_t destinationDenied();
    uint32_t destinationMissing() const;
    uint32_t statusByContents() const;
    bool keepsFolder(const Tree &source, const _MELKO_FILE_INFO &entry) const;
    bool isNasHome() const;
    bool isInView() const;

    Tree checked(const Tree &tree) const { return tree.withCheckCase(scanChecksCase(m_job)); }
    PathRef slot(LevelSlot which) const { return m_walk.tszLevelDir[which]; }
    bool goesByPresence() const { return hasFlag(m_job, TOLVA_PRESENCE_MASK); }
    // Asks the walk and not the job, so the direction is that of this very level.
    bool goes(uint32_t direction) const { return m_walk.dwSyncDirection == direction; }

    Job &m_job;
    _DIRWALKDATA &m_walk;
};

// The result code of a single look picks the case. A failure that is neither absence nor denied
// access leaves the status unknown, so the folder is never called removed because of a passing
// error.
uint32_t FolderScan::syncStatus()
{
    const uint32_t look = lookForDestination();
    if (look == ERROR_SUCCESS)
        return destinationPresent();
    if (isAbsent(look))
        return destinationMissing();
    if (look == ERROR_ACCESS_DENIED)
        return destinationDenied();
    logDebug(
        "[KeldoDLL] scan_dir_progress_callback: WALK_LEAVE_DIR:open destination folder failed = %d.",
        look);
    return TOLVA_SYNC_UNKNOWN;
}

/// Within a built cache folder, the cache tells which subfolders the destination has.
uint32_t FolderScan::lookForDestination() const
{
    const Tree cache = checked(Tree::destinationCache(m_job));
    const PathRef cached = slot(kDestCacheSlot);
    // Only the parent's mark makes absence in the cache mean absence at the destination. Without
    // it, the subfolder may simply not have been recorded yet.
    if (m_job.bUseDestCache && Engine::IsBuiltFilePresent(cache, parentOf(cached))) {
        const uint32_t result = cache.openWithRetries(cached, kExistingFolder).result;
        // A failure is believed too, unless the cached path clashes in letter case with what is on
        // disk. Then the cache cannot answer for this spelling, and the destination itself is
        // asked.
        if (result == ERROR_SUCCESS || !Engine::CheckCaseDisMatch(cached))
            return result;
    }
    return checked(Tree::destination(m_job)).open(slot(kDestSlot), kExistingFolder).result;
}

// An existing folder needs no transfer, hence the unknown status. The view folder is made on the
// way, so that isInView() can later tell a removed folder from a new one. A failure to make it
// does not change the status.
uint32_t FolderScan::destinationPresent() const
{
    if (goesByPresence())
        return statusByContents();
    if (!slot(kViewSlot).empty() && !goes(TOLVA_SYNC_DIRECTION_TO_SRC)) {
        const Tree view = Tree::view(m_job).withCheckCase(false);
        if (!clearWayForFolder(
                view, slot(kViewSlot),
                {kError,
                 "[KeldoDLL] scan_dir_progress_callback: lpWalkData->tszView(%s) is a file"}))
            view.openWithRetries(slot(kViewSlot), kRecordFolder);
    }
    return TOLVA_SYNC_UNKNOWN;
}

/// A folder that cannot be looked at may well be there, so it never counts as removed.
uint32_t FolderScan::destinationDenied()
{
    // A one-way job sends the folder regardless and records no error. Otherwise the walk's status
    // carries the denial.
    if (!goesByPresence() && goes(TOLVA_SYNC_DIRECTION_TO_DEST))
        return TOLVA_SYNC_TO_DEST;
    m_walk.dwStatus = ERROR_ACCESS_DENIED;
    return TOLVA_SYNC_UNKNOWN;
}

// Absence alone does not tell a new folder from a removed one; the view does. In a two-way job
// with a view, a folder found there was synchronised before and counts as removed, and one not
// found there goes to the destination. Without a view, the two-way answer is removal.
uint32_t FolderScan::destinationMissing() const
{
    // A missing folder counts as removed straight away in a presence job, except the NAS home
    // folder, which is first judged by what the source holds.
    if (goesByPresence())
        return isNasHome() ? statusByContents() : TOLVA_SYNC_REMOVED;
    if (goes(TOLVA_SYNC_DIRECTION_TO_DEST))
        return TOLVA_SYNC_TO_DEST;
    if (goes(TOLVA_SYNC_DIRECTION_TO_SRC) || !hasFlag(m_job, TOLVA_USE_VIEW) || isInView())
        return TOLVA_SYNC_REMOVED;
    return TOLVA_SYNC_TO_DEST;
}

/// A source folder that is known to hold nothing but its own metadata counts as removed.
uint32_t FolderScan::statusByContents() const
{
    if (!hasFlag(m_job, TOLVA_PRESENCE_SYNC_FOLDER | TOLVA_PRESENCE_ARCHIVE_FOLDER))
        return TOLVA_SYNC_UNKNOWN;
    const Tree source = checked(Tree::source(m_job));
    const Opened folder = source.open(m_walk.tszPath, kExistingFolder);
    if (!folder.ok())
        return TOLVA_SYNC_UNKNOWN;

    // Reads into the walk's own FindData, so the entry that stood there is overwritten.
    Listing listing(folder.file, m_walk.FindData, source.cancel, {kEntryName});
    while (listing.next()) {
        if (keepsFolder(source, m_walk.FindData))
            return TOLVA_SYNC_UNKNOWN;
    }
    // An empty listing leads to removal as well. It must have been read to its end without
    // cancelling, because an unread entry might have kept the folder.
    return listing.reachedEnd() && !isCancelled(m_job) ? TOLVA_SYNC_REMOVED : TOLVA_SYNC_UNKNOWN;
}

// Any file, and any folder other than the metadata folder, keeps the source folder at once. The
// metadata folder itself counts only for archive folders, and only by the mark inside it.
bool FolderScan::keepsFolder(const Tree &source, const _MELKO_FILE_INFO &entry) const
{
    if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        || nameOf(entry.tszPathName) != kMetadataFolder)
        return true;
    if (!hasFlag(m_job, TOLVA_PRESENCE_ARCHIVE_FOLDER))
        return false;
    const std::wstring mark = source.join(entry.tszPathName, L".archivefolder");
    // Only two definite answers of "no" let the folder go. A look that fails keeps it, since the
    // mark may be there unseen.
    return !source.hasFile(mark).no() || !source.hasFolder(mark).no();
}

/// Whether the destination is the user's own sync folder on a NAS.
bool FolderScan::isNasHome() const
{
    constexpr std::wstring_view kHome = L"/home/.Keldo";
    const std::wstring_view path = withoutTrailing(slot(kDestSlot));
    const auto home = path.find(kHome);
    // The path has to end with the home part: "/x/home/.Keldo/" matches once the trailing
    // separator is cut, while "/x/home/.Keldo/sub" does not.
    return isNasScheme(m_job.dwDestScheme) && home != path.npos && path.substr(home) == kHome;
}

/// Whether the folder was synchronised before, under exactly this spelling.
bool FolderScan::isInView() const
{
    const auto opens = [&](bool checkCase) {
        const Tree view = Tree::view(m_job).withCheckCase(checkCase);
        return view.openWithRetries(slot(kViewSlot), kExistingFolder).ok();
    };
    // The first look accepts any spelling and the second only the exact one. If nothing is there
    // under any spelling, the second is spared.
    return opens(false) && opens(true);
}

/// Marks the cache folder as built, or tells in the walk's status why not.
void FolderScan::finishCache()
{
    const Tree cache = checked(Tree::sourceCache(m_job));
    const PathRef folder = slot(kSrcCacheSlot);
    if (m_walk.bComplete) {
        // The mark lets later scans skip this folder and believe what it lacks, so it is set only
        // if no step cleared bComplete.
        Engine::AddBuiltFile(cache, folder);
    } else if (Engine::CheckCaseDisMatch(folder)
               || cache.withCheckCase(true).isFolder(folder).no()) {
        logDebug(
            "[KeldoDLL] scan_dir_progress_callback: TOLVA_BUILD_FULL_CACHE failure(%s)(ERROR_INVALID_ACCESS).",
            folder);
        // Tells a folder whose name is taken, by a file or in another letter case, from one that
        // merely missed some records.
        m_walk.dwStatus = ERROR_INVALID_ACCESS;
    } else {
        logDebug(
            "[KeldoDLL] scan_dir_progress_callback: TOLVA_BUILD_FULL_CACHE failure(%s)(ERROR_INTERNAL_DB_ERROR).",
            folder);
        m_walk.dwStatus = ERROR_INTERNAL_DB_ERROR;
    }
}

uint32_t scanFolder(Job &job, _DIRWALKDATA &walk)
{
    FolderScan folder(job, walk);
    // Comes before finishCache(), as both may write the walk's status and the cache failure is to
    // have the last word.
    const uint32_t status = folder.syncStatus();
    // Only the root is marked, once the walk is through. A cancelled walk has not seen everything,
    // and a mark would make isKnown() skip the rest next time.
    if (buildsSourceCache(job) && walk.nDepth < 0 && !isCancelled(job))
        folder.finishCache();
    // The client asked not to be told of folders to create, so it sees an unknown status instead.
    const bool isHidden = status == TOLVA_SYNC_TO_DEST && hasFlag(job, TOLVA_SCAN_NO_DIR_TO_DEST);
    return isHidden ? TOLVA_SYNC_UNKNOWN : status;
}

TOLVA_PROGRESS leaveFolder(Job &job, _DIRWALKDATA &walk)
{
    // Must come first, because the reports of subfolders may have left other settings in the job,
    // and the status and the leave report belong to this level.
    resumeLevel(job, walk);
    // A level that was skipped on entering is only reported as such: no destination is looked for
    // and no cache is marked.
    job.dwSyncStatus = dropSkippedLevel(job, walk) ? TOLVA_SYNC_SKIP : scanFolder(job, walk);
    return leaveLevel(job, walk, TOLVA_STATE_SCAN_LEAVE_DIR);
}

} // namespace

// The context must be the Job itself, and the walk data must not be null. The handlers are passed
// in the order enter, file, leave.
TOLVA_PROGRESS Engine::scan_dir_progress_callback(uint32_t event, void *context, _DIRWALKDATA *walk)
{
    Job &job = *static_cast<Job *>(context);
    return dispatchEvent(job, event, *walk, {enterFolder, meetFile, leaveFolder});
}
